#pragma once
// Shared pieces of the source-tree tests: a temporary project per test, and a small ".note" importer
// whose behaviour each test steers through the lines of the source file.
//
// A ".note" file: the first line is the main asset's text; further lines are commands:
//   part <key> <text>   offers a NotePart product under "Parts/<key>" named <key>
//   ref <guid text>     resolves an asset reference during the import (the import then holds it)
//   fail                the importer returns null
//   self                the importer asks the database for its own source
// The importer prefixes the main text with its "prefix" setting.

#include "AssetTestSupport.h"

#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/AssetImporter.h>
#include <Quillfern/Core/FileSystem.h>
#include <Quillfern/Core/ImportArtifactStore.h>
#include <Quillfern/Core/ImportContext.h>
#include <Quillfern/Core/Json.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/Path.h>
#include <Quillfern/Core/PathSchemes.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace Quillfern::AssetTest
{
// The one note source most source-tree tests import.
inline const std::string NotePath = "project://Assets/a.note";

class NoteAsset : public Asset
{
    QF_REFLECTED(NoteAsset, Asset)
public:
    bool Export(std::string_view path) override
    {
        if (FailExport)
        {
            // A failing writer may leave a truncated file behind.
            FileSystem::WriteText(path, "trunc");
            return false;
        }
        return FileSystem::WriteText(path, text);
    }
    bool CanAdoptReimport() const override { return Adoptable; }
    void AdoptReimport(Asset& fresh) override
    {
        text = static_cast<NoteAsset&>(fresh).text;
        ++Adoptions;
    }

    std::string text;
    static inline bool Adoptable = false;
    static inline bool FailExport = false;
    static inline int Adoptions = 0;
};

class NotePart : public Asset
{
    QF_REFLECTED(NotePart, Asset)
public:
    bool Export(std::string_view path) override { return FileSystem::WriteText(path, text); }
    std::string text;
};

inline std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

class NoteImporter final : public IAssetImporter
{
public:
    uint64_t GetAssetTypeHash() const override { return NoteAsset::StaticType()->Hash; }
    Asset* ImportPath(std::string_view) override { return nullptr; }
    Asset* Import(std::string_view absolutePath, std::string_view projectPath, const JSON::Value& settings,
                  ImportContext& context) override
    {
        ++Imports;
        const std::vector<std::string> lines = SplitLines(FileSystem::ReadText(absolutePath));
        if (DuringImport)
            DuringImport();
        auto* note = static_cast<NoteAsset*>(TypeRegistry::CreateInstance(NoteAsset::StaticType(), MemoryTag::Asset));
        note->text = std::string(settings.Get("prefix").AsString()) + (lines.empty() ? std::string() : lines[0]);
        for (size_t i = 1; i < lines.size(); ++i)
        {
            std::istringstream words(lines[i]);
            std::string command, argument, rest;
            words >> command >> argument;
            std::getline(words >> std::ws, rest);
            if (command == "part")
            {
                auto* part = static_cast<NotePart*>(TypeRegistry::CreateInstance(NotePart::StaticType(), MemoryTag::Asset));
                part->text = rest;
                ImportContext::AddProduct(&context.handle, "Parts/" + argument, part, argument);
            }
            else if (command == "ref")
                AssetReferenceResolver::FromGuid(Guid::Parse(argument), 0);
            else if (command == "self")
                SelfLoad = AssetDatabase::LoadByPath(std::string(projectPath));
            else if (command == "fail")
            {
                TypeRegistry::DestroyInstance(note);
                return nullptr;
            }
        }
        return note;
    }
    uint32_t GetVersion() const override { return Version; }
    void FillDefaultSettings(std::string_view, JSON::Value& settings) override { settings.Add("prefix", JSON::Value("")); }
    bool IsUserCreatable() const override { return true; }
    // Variant 0 writes a template; variant 1 has none, so a draft is exported instead.
    uint32_t GetVariantCount() const override { return 2; }
    bool WriteNewFile(uint32_t variant, MemoryBlock& out) override
    {
        if (variant != 0)
            return false;
        if (EmptyTemplate)
            return true;
        static constexpr std::string_view Template = "fresh note";
        out.Reset(Template.size(), MemoryTag::Asset);
        std::copy(Template.begin(), Template.end(), out.Data());
        return true;
    }
    Asset* CreateDraft() override
    {
        if (!DraftAvailable)
            return nullptr;
        auto* note = static_cast<NoteAsset*>(TypeRegistry::CreateInstance(NoteAsset::StaticType(), MemoryTag::Asset));
        note->text = "draft note";
        return note;
    }

    int Imports = 0;
    std::function<void()> DuringImport; // runs after the importer has read its source
    uint32_t Version = 1;
    bool DraftAvailable = true;
    bool EmptyTemplate = false;
    Asset* SelfLoad = reinterpret_cast<Asset*>(1);
};

// Reads ".part" files, so an extracted product loads again from its own file.
class PartImporter final : public IAssetImporter
{
public:
    uint64_t GetAssetTypeHash() const override { return NotePart::StaticType()->Hash; }
    Asset* ImportPath(std::string_view absolutePath) override
    {
        ++Imports;
        auto* part = static_cast<NotePart*>(TypeRegistry::CreateInstance(NotePart::StaticType(), MemoryTag::Asset));
        part->text = FileSystem::ReadText(absolutePath);
        return part;
    }
    int Imports = 0;
};

inline std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

inline void WriteFile(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A fresh project directory registered as "project://", the database started over it and the note
// importers registered. Everything goes again at the end of the test.
class SourceTreeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        Root = std::filesystem::temp_directory_path() /
               ("qf-source-tree-" + std::to_string(::getpid()) + "-" + test->test_suite_name() + "-" + test->name());
        std::filesystem::remove_all(Root);
        std::filesystem::create_directories(Root / "Assets");
        PathSchemes::Register("project", Path::Normalize(Root.string()));
        Log::AddSink(Sink);
        AssetDatabase::Initialize();
        ImporterRegistry::Register(NoteAsset::StaticType()->Hash, &Notes, {".note"});
        ImporterRegistry::Register(NotePart::StaticType()->Hash, &Parts, {".part"});
        NoteAsset::Adoptable = false;
        NoteAsset::FailExport = false;
        NoteAsset::Adoptions = 0;
        MinImportMicros = ImportArtifactStore::GetMinImportMicros();
        // Whether an import is slow enough to leave an artifact depends on the machine; tests that
        // want artifacts lower this themselves.
        ImportArtifactStore::SetMinImportMicros(~uint64_t(0));
    }
    void TearDown() override
    {
        ImportArtifactStore::SetMinImportMicros(MinImportMicros);
        AssetDatabase::Terminate();
        ImporterRegistry::Unregister(&Notes);
        ImporterRegistry::Unregister(&Parts);
        Log::Flush();
        Log::RemoveSink(Sink.get());
        PathSchemes::Unregister("project");
        std::error_code error;
        std::filesystem::remove_all(Root, error);
    }

    // Restarts the database over the same project, as a new session of the tool would.
    void Restart()
    {
        AssetDatabase::Terminate();
        AssetDatabase::Initialize();
        ImporterRegistry::Register(NoteAsset::StaticType()->Hash, &Notes, {".note"});
        ImporterRegistry::Register(NotePart::StaticType()->Hash, &Parts, {".part"});
    }

    std::filesystem::path File(const std::string& relative) const { return Root / relative; }
    void WriteSource(const std::string& relative, const std::string& text) { WriteFile(Root / relative, text); }
    std::string ReadSource(const std::string& relative) const { return ReadFile(Root / relative); }

    // The parsed sidecar of a source (relative to the project root); the arena lives with the test.
    const JSON::Value& Sidecar(const std::string& relative)
    {
        SidecarTexts.push_back(ReadFile(Root / (relative + ".meta")));
        Arenas.push_back(std::make_unique<Arena>(SidecarTexts.back().size() + 64, MemoryTag::Core));
        Documents.push_back(std::make_unique<JSON::Value>());
        JSON::Parse(*Documents.back(), SidecarTexts.back(), *Arenas.back());
        return *Documents.back();
    }
    // The product guid of key in the sidecar; zero when the sidecar does not list it.
    Guid ProductGuid(const std::string& relative, const std::string& key)
    {
        for (const JSON::Value& product : Sidecar(relative).Get("products").Elements())
            if (product.Get("key").AsString() == key)
                return Guid::Parse(product.Get("guid").AsString());
        return Guid{};
    }

    // Records of one level and category whose message is exactly text.
    size_t Count(const std::vector<Record>& records, LogLevel level, const std::string& text) const
    {
        size_t count = 0;
        for (const Record& record : records)
            if (record.Level == level && record.Category == "Asset" && record.Message == text)
                ++count;
        return count;
    }

    std::filesystem::path Root;
    NoteImporter Notes;
    PartImporter Parts;
    std::shared_ptr<CaptureSink> Sink = std::make_shared<CaptureSink>();
    uint64_t MinImportMicros = 1000;
    std::deque<std::string> SidecarTexts; // documents view into these; a deque never moves them
    std::vector<std::unique_ptr<Arena>> Arenas;
    std::vector<std::unique_ptr<JSON::Value>> Documents;
};
} // namespace Quillfern::AssetTest
