#pragma once
// A log sink for the qfeffect commands: keeps the first ERROR the engine logs, so a refusal prints the
// engine's own reason as the tool's "ERROR: " line.
#include <Quillfern/Core/Log.h>

#include <mutex>
#include <string>
#include <utility>

class EffectToolErrors final : public Quillfern::ILogSink
{
public:
    void Write(const Quillfern::LogEvent& event) override
    {
        std::lock_guard lock(Mutex);
        if (event.Level >= int32_t(Quillfern::LogLevel::Error) && First.empty())
            First = event.Message;
    }
    void Flush() override {}
    std::string Take()
    {
        Quillfern::Log::Flush();
        std::lock_guard lock(Mutex);
        return std::exchange(First, {});
    }

private:
    std::mutex Mutex;
    std::string First;
};
