#pragma once
// Shared helpers of the scene document tests: a capturing log and a reflected component to carry fields.

#include <Quillfern/Core/Component.h>
#include <Quillfern/Core/Handle.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Reflect.h>
#include <Quillfern/Core/SceneDocument.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Quillfern::Testing
{
class DocTestComponent : public Component
{
    QF_REFLECTED(DocTestComponent, Component)
public:
    float speed = 1.0f;
    std::string label;
    Handle<Object> target;
};

class RecordingSink final : public ILogSink
{
public:
    void Write(const LogEvent& event) override
    {
        std::lock_guard lock(Mutex);
        Events.push_back(event);
    }
    void Flush() override {}
    std::mutex Mutex;
    std::vector<LogEvent> Events;
};

class LogRecorder
{
public:
    LogRecorder()
    {
        Log::Initialize(LogConfig{false, false, "", false});
        Log::AddSink(Sink);
        Log::Flush();
        std::lock_guard lock(Sink->Mutex);
        Sink->Events.clear();
    }
    ~LogRecorder() { Log::RemoveSink(Sink.get()); }
    LogRecorder(const LogRecorder&) = delete;
    LogRecorder& operator=(const LogRecorder&) = delete;

    // The messages written at that level in category "Scene" since the last call.
    std::vector<std::string> Take(LogLevel level)
    {
        Log::Flush();
        std::lock_guard lock(Sink->Mutex);
        std::vector<std::string> out;
        for (const LogEvent& event : Sink->Events)
        {
            if (event.Level == int32_t(level) && event.Category == "Scene")
                out.push_back(event.Message);
        }
        Sink->Events.clear();
        return out;
    }

private:
    std::shared_ptr<RecordingSink> Sink = std::make_shared<RecordingSink>();
};

inline std::unique_ptr<SceneDocument> ParseText(std::string_view text)
{
    return SceneSerializer::ParseDocument(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

inline std::vector<uint8_t> Bytes(const MemoryBlock& block)
{
    return std::vector<uint8_t>(block.Data(), block.Data() + block.Size());
}

inline std::unique_ptr<SceneDocument> ParseBytes(const std::vector<uint8_t>& bytes)
{
    return SceneSerializer::ParseDocument(std::span(bytes.data(), bytes.size()));
}

class SceneDocumentTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { TypeRegistry::Start(); }
    LogRecorder Logs;
};
} // namespace Quillfern::Testing
