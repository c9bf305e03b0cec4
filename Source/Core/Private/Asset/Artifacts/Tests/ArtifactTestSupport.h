#pragma once
// Shared helpers of the artifact tests: a small asset type with every cooked section, a scratch project
// registered as the "project" scheme, and file-time helpers.

#include <Quillfern/Core/Asset.h>
#include <Quillfern/Core/AssetSource.h>
#include <Quillfern/Core/FileSystem.h>
#include <Quillfern/Core/ImportArtifactStore.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/PathSchemes.h>
#include <Quillfern/Core/Reflect.h>
#include <Quillfern/Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace Quillfern::ArtifactTest
{
// Record: name string, u32 value. Payload: raw bytes. Import state: one string.
class SampleAsset : public Asset
{
    QF_REFLECTED(SampleAsset, Asset)
public:
    bool Cook(CookedWriter& record, CookedWriter& payload) override
    {
        if (FailCook)
            return false;
        record.WriteString(Name);
        record.Write<uint32_t>(Value);
        payload.WriteBytes(Payload.data(), Payload.size());
        return true;
    }
    bool WriteImportState(CookedWriter& writer) override
    {
        writer.WriteString(State);
        return true;
    }
    bool LoadCooked(CookedReader& record, CookedReader& payload) override
    {
        if (FailLoad)
            return false;
        Name = std::string(record.ReadString());
        record.Read(Value);
        Payload.assign(payload.Data, payload.Data + payload.Size);
        if (const PayloadStreamSource* stream = AssetSource::CurrentPayloadStream())
            Stream = *stream;
        return !record.Failed;
    }
    bool ReadImportState(CookedReader& reader) override
    {
        if (FailState)
            return false;
        State = std::string(reader.ReadString());
        return !reader.Failed;
    }

    std::string Name;
    uint32_t Value = 0;
    std::vector<uint8_t> Payload;
    std::string State;
    PayloadStreamSource Stream;
    bool FailCook = false;
    static inline bool FailLoad = false;
    static inline bool FailState = false;
};

// A project folder under the temp directory, registered as "project" for the test's lifetime.
class ScratchProject
{
public:
    explicit ScratchProject(const std::string& name)
    {
        Root = (std::filesystem::temp_directory_path() /
                ("qf-artifact-tests-" + std::to_string(::getpid()) + "-" + name))
                   .string();
        std::filesystem::remove_all(Root);
        std::filesystem::create_directories(Root + "/Assets");
        std::filesystem::create_directories(Root + "/Library");
        PathSchemes::Register("project", Root);
    }
    ~ScratchProject()
    {
        PathSchemes::Unregister("project");
        std::error_code error;
        std::filesystem::remove_all(Root, error);
    }
    std::string File(const std::string& relative) const { return Root + "/" + relative; }
    void Write(const std::string& relative, const std::string& text) const
    {
        ASSERT_TRUE(FileSystem::WriteText(File(relative), text));
    }

    std::string Root;
};

// Moves a file's last-write time by the given offset from its current one.
inline void ShiftWriteTime(const std::string& path, std::chrono::seconds offset)
{
    const auto time = std::filesystem::last_write_time(path);
    std::filesystem::last_write_time(path, time + offset);
}

inline std::vector<uint8_t> ReadAll(const std::string& path)
{
    MemoryBlock block = FileSystem::ReadBytes(path, MemoryTag::Asset);
    return std::vector<uint8_t>(block.Data(), block.Data() + block.Size());
}
} // namespace Quillfern::ArtifactTest
