#pragma once
// Shared by the window and input tests: a headless window system, a log capture, a recorder of window
// events and helpers that queue SDL events for a window the way the video driver would.

#include "../../Platform/Linux/Window/Win32Window.h"

#include <Quillfern/Core/EventBus.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Object.h>
#include <Quillfern/Core/Window.h>
#include <Quillfern/Core/WindowEvents.h>
#include <Quillfern/Core/WindowSystem.h>

#include <SDL.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Quillfern::Testing
{
class CaptureSink final : public ILogSink
{
public:
    void Write(const LogEvent& event) override
    {
        std::lock_guard lock(Mutex);
        Records.push_back({event.Level, event.Category, event.Message, event.SourcePath});
    }
    void Flush() override {}

    struct Record
    {
        int32_t Level;
        std::string Category;
        std::string Message;
        std::string SourcePath;
    };
    std::vector<Record> Take()
    {
        Log::Flush();
        std::lock_guard lock(Mutex);
        return Records;
    }
    size_t Count(LogLevel level, const std::string& category, const std::string& message)
    {
        const std::vector<Record> records = Take();
        return static_cast<size_t>(std::count_if(records.begin(), records.end(), [&](const Record& record) {
            return record.Level == static_cast<int32_t>(level) && record.Category == category &&
                   record.Message == message;
        }));
    }

private:
    std::mutex Mutex;
    std::vector<Record> Records;
};

// Starts the log without console or file sinks (when nobody else did) and listens to it.
class LogCapture
{
public:
    LogCapture()
    {
        OwnsLog = !Log::IsRunning();
        if (OwnsLog)
            Log::Initialize(LogConfig{false, false, "", false});
        Log::Flush(); // records of earlier tests go out before this sink listens
        Log::AddSink(Sink);
    }
    ~LogCapture()
    {
        Log::Flush();
        Log::RemoveSink(Sink.get());
        if (OwnsLog)
            Log::Terminate();
    }
    CaptureSink& operator*() { return *Sink; }
    CaptureSink* operator->() { return Sink.get(); }

private:
    std::shared_ptr<CaptureSink> Sink = std::make_shared<CaptureSink>();
    bool OwnsLog = false;
};

// Records every window event in arrival order as "Name handle" plus details.
class EventRecorder final : public Object
{
public:
    EventRecorder()
    {
        EventBus& bus = EventBus::Get();
        bus.Subscribe<WindowCreatedEvent>(this, &EventRecorder::OnCreated);
        bus.Subscribe<WindowDestroyingEvent>(this, &EventRecorder::OnDestroying);
        bus.Subscribe<WindowDestroyedEvent>(this, &EventRecorder::OnDestroyed);
        bus.Subscribe<WindowCloseRequestedEvent>(this, &EventRecorder::OnCloseRequested);
        bus.Subscribe<WindowFocusEvent>(this, &EventRecorder::OnFocus);
        bus.Subscribe<WindowResizedEvent>(this, &EventRecorder::OnResized);
        bus.Subscribe<WindowMovedEvent>(this, &EventRecorder::OnMoved);
        bus.Subscribe<WindowStateChangedEvent>(this, &EventRecorder::OnState);
        bus.Subscribe<WindowFilesDroppedEvent>(this, &EventRecorder::OnDropped);
        bus.Subscribe<MonitorsChangedEvent>(this, &EventRecorder::OnMonitors);
    }
    ~EventRecorder() override { EventBus::Get().UnsubscribeAll(GetHandle()); }

    std::vector<std::string> Events;
    std::vector<std::vector<std::string>> DroppedPaths;

    void Clear() { Events.clear(); }
    static std::string Name(const char* kind, uint64_t window) { return std::string(kind) + " " + std::to_string(window); }

private:
    void OnCreated(const WindowCreatedEvent& e) { Events.push_back(Name("Created", e.window)); }
    void OnDestroying(const WindowDestroyingEvent& e) { Events.push_back(Name("Destroying", e.window)); }
    void OnDestroyed(const WindowDestroyedEvent& e) { Events.push_back(Name("Destroyed", e.window)); }
    void OnCloseRequested(const WindowCloseRequestedEvent& e) { Events.push_back(Name("CloseRequested", e.window)); }
    void OnFocus(const WindowFocusEvent& e) { Events.push_back(Name(e.focused ? "FocusIn" : "FocusOut", e.window)); }
    void OnResized(const WindowResizedEvent& e)
    {
        Events.push_back(Name("Resized", e.window) + " " + std::to_string(e.width) + "x" + std::to_string(e.height) +
                         (e.interactive ? " interactive" : ""));
    }
    void OnMoved(const WindowMovedEvent& e)
    {
        Events.push_back(Name("Moved", e.window) + " " + std::to_string(e.x) + "," + std::to_string(e.y));
    }
    void OnState(const WindowStateChangedEvent& e)
    {
        Events.push_back(Name("State", e.window) + " " + std::to_string(static_cast<int>(e.state)));
    }
    void OnDropped(const WindowFilesDroppedEvent& e)
    {
        Events.push_back(Name("Dropped", e.window) + " " + std::to_string(e.x) + "," + std::to_string(e.y));
        DroppedPaths.push_back(e.paths);
    }
    void OnMonitors(const MonitorsChangedEvent&) { Events.push_back("MonitorsChanged"); }
};

// A headless window system for one test.
class HeadlessWindowTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(WindowSystem::Initialize(WindowSystemConfig{true})); }
    void TearDown() override { WindowSystem::Terminate(); }

    static uint64_t CreateWindow(uint32_t flags = WindowFlags::Resizable | WindowFlags::AcceptFiles,
                                 Vec2I size = {640, 480})
    {
        WindowDesc desc;
        desc.title = "test";
        desc.size = size;
        desc.flags = flags;
        return WindowSystem::Create(desc);
    }
    static Window& Get(uint64_t window)
    {
        Window* object = WindowSystem::FindWindow(window);
        EXPECT_NE(object, nullptr);
        return *object;
    }
    static uint32_t EventId(uint64_t window)
    {
        Window* object = WindowSystem::FindWindow(window);
        return object != nullptr && object->GetNative() != nullptr ? object->GetNative()->eventWindowId : 0;
    }

    static void PushWindowEvent(uint64_t window, SDL_WindowEventID kind, int32_t data1 = 0, int32_t data2 = 0)
    {
        SDL_Event event{};
        event.type = SDL_WINDOWEVENT;
        event.window.windowID = EventId(window);
        event.window.event = static_cast<Uint8>(kind);
        event.window.data1 = data1;
        event.window.data2 = data2;
        ASSERT_EQ(SDL_PushEvent(&event), 1);
    }
    static void PushKey(uint64_t window, SDL_Scancode scancode, bool down, bool repeat = false)
    {
        SDL_Event event{};
        event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        event.key.windowID = EventId(window);
        event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        event.key.repeat = repeat ? 1 : 0;
        event.key.keysym.scancode = scancode;
        ASSERT_EQ(SDL_PushEvent(&event), 1);
    }
    static void PushText(uint64_t window, const char* utf8)
    {
        SDL_Event event{};
        event.type = SDL_TEXTINPUT;
        event.text.windowID = EventId(window);
        std::strncpy(event.text.text, utf8, sizeof(event.text.text) - 1);
        ASSERT_EQ(SDL_PushEvent(&event), 1);
    }
    static void PushMotion(uint64_t window, int32_t x, int32_t y, int32_t dx = 0, int32_t dy = 0)
    {
        SDL_Event event{};
        event.type = SDL_MOUSEMOTION;
        event.motion.windowID = EventId(window);
        event.motion.x = x;
        event.motion.y = y;
        event.motion.xrel = dx;
        event.motion.yrel = dy;
        ASSERT_EQ(SDL_PushEvent(&event), 1);
    }
    static void PushButton(uint64_t window, uint8_t sdlButton, bool down, int32_t x = 0, int32_t y = 0)
    {
        SDL_Event event{};
        event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        event.button.windowID = EventId(window);
        event.button.button = sdlButton;
        event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
        event.button.x = x;
        event.button.y = y;
        ASSERT_EQ(SDL_PushEvent(&event), 1);
    }
    static void PushWheel(uint64_t window, float x, float y)
    {
        SDL_Event event{};
        event.type = SDL_MOUSEWHEEL;
        event.wheel.windowID = EventId(window);
        event.wheel.preciseX = x;
        event.wheel.preciseY = y;
        event.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
        ASSERT_EQ(SDL_PushEvent(&event), 1);
    }
};
} // namespace Quillfern::Testing
