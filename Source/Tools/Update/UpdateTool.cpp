// qfupdate: the self-updater's staged update engine on an install folder, without a network.
//
//   qfupdate verify FILE [--key B64]         serial S version V exe E files F chunks C | refused (exit 1)
//   qfupdate install DIR RELEASE S [--key B64]  install release S from RELEASE/manifests, RELEASE/chunks
//   qfupdate recover DIR                     finish an interrupted swap ("nothing to recover" without one)
//   qfupdate rollback DIR S                  roll the swap to S back and mark S bad
//   qfupdate pending DIR                     the serial of an unfinished rollback, or 0
//   qfupdate cleanup DIR KEPT [--full]       remove backups no longer needed; prints what went
//   qfupdate mark-started DIR S              mark release S as started
//   qfupdate client [--frames N] [-resume X] the updater as the load screen runs it, in a headless window:
//                                            prints "status KEY DETAIL..." per status, "resume X" when
//                                            started with one, and ends when its window closes (or after
//                                            N frames). Copied into a release as its executable, it
//                                            plays both the old and the new build of an update.
//
// The key defaults to TARNHOLM_UPDATE_KEY, else the client's built-in key. The Updater lines go to
// standard output as "Updater: <message>".
#include "Net/Endpoints.h"
#include "Update/ClientUpdater.h"
#include "Update/OfflineInstall.h"
#include "Update/StagedUpdate.h"

#include "OS/OS.h"

#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/WindowSystem.h>

#include <fmt/format.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <memory>
#include <string>
#include <vector>

namespace
{
class UpdateToolSink final : public Quillfern::ILogSink
{
public:
    void Write(const Quillfern::LogEvent& event) override
    {
        if (event.Category != "Updater")
            return;
        std::fputs(fmt::format("{}: {}\n", event.Category, event.Message).c_str(), stdout);
    }
    void Flush() override { std::fflush(stdout); }
};

int UpdateToolUsage()
{
    std::fputs("usage: qfupdate verify FILE [--key B64] | install DIR RELEASE S [--key B64] | recover DIR |\n"
               "       rollback DIR S | pending DIR | cleanup DIR KEPT [--full] | mark-started DIR S |\n"
               "       client [--frames N] [-resume X]\n",
               stderr);
    return 2;
}

// The load screen's use of the updater, frame by frame, in a headless window.
int UpdateToolClient(const std::vector<std::string>& args)
{
    int64_t frames = 0; // 0: until the window closes
    for (size_t i = 1; i < args.size(); ++i)
    {
        if (args[i] == "--frames" && i + 1 < args.size() && ManifestReader::ParseInteger(args[i + 1], frames) &&
            frames >= 0)
            ++i;
        else if (args[i] == "-resume" && i + 1 < args.size())
            ++i;
        else
            return UpdateToolUsage();
    }
    const std::string resume = CommandLineValue("-resume");
    if (!resume.empty())
        std::fputs(fmt::format("resume {}\n", resume).c_str(), stdout);
    if (!ClientUpdater::Enabled())
    {
        std::puts("updating is off");
        return 0;
    }
    Quillfern::WindowSystemConfig config;
    config.headless = true;
    if (!Quillfern::WindowSystem::Initialize(config) || Quillfern::WindowSystem::Create({}) == 0)
    {
        std::fputs("qfupdate: no window\n", stderr);
        return 1;
    }
    {
        ClientUpdater updater;
        updater.SetHandoffArguments("-resume", "");
        (void)updater.Start();
        for (int64_t frame = 0; frames == 0 || frame < frames; ++frame)
        {
            Quillfern::WindowSystem::PumpEvents();
            if (Quillfern::WindowSystem::GetWindowCount() == 0)
                break;
            updater.Update(false);
            UpdateStatus status;
            if (updater.PollStatus(status))
            {
                std::string line = "status " + (status.key.empty() ? std::string("-") : status.key);
                for (const std::string& detail : status.details)
                    line += " " + detail;
                std::fputs((line + "\n").c_str(), stdout);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    Quillfern::WindowSystem::Terminate();
    return 0;
}

bool UpdateToolSerial(const std::string& text, int64_t& serial)
{
    return ManifestReader::ParseInteger(text, serial) && serial >= 0;
}

int UpdateToolRun(std::vector<std::string> args)
{
    std::string key;
    bool full = false;
    for (size_t i = 0; i < args.size();)
    {
        if (args[i] == "--key" && i + 1 < args.size())
        {
            key = args[i + 1];
            args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
                       args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
        }
        else if (args[i] == "--full")
        {
            full = true;
            args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
        }
        else
            ++i;
    }
    if (key.empty())
    {
        const char* variable = std::getenv("TARNHOLM_UPDATE_KEY");
        key = variable != nullptr && *variable != '\0' ? std::string(variable) : Endpoints::UpdateKey();
    }
    if (args.empty())
        return UpdateToolUsage();
    const std::string& command = args[0];
    if (command == "client")
        return UpdateToolClient(args);
    int64_t serial = 0;

    if (command == "verify" && args.size() == 2)
    {
        std::string text;
        UpdateManifest manifest;
        if (!ReadWholeFile(args[1], text) || !ManifestReader::Verify(text, key, manifest))
        {
            std::puts("refused");
            return 1;
        }
        size_t chunks = 0;
        for (const UpdateFile& file : manifest.files)
            chunks += file.chunks.size();
        std::fputs(fmt::format("serial {} version {} exe {} files {} chunks {}\n", manifest.serial, manifest.version,
                               manifest.exe, manifest.files.size(), chunks)
                       .c_str(),
                   stdout);
        return 0;
    }
    // Every other command works on an install folder; a mistyped one is not made into a new installation.
    if (args.size() >= 2 && !OS::IsDirectoryAttr(args[1]))
    {
        std::fputs(fmt::format("qfupdate: {} is not a folder\n", args[1]).c_str(), stderr);
        return 1;
    }
    if (command == "install" && args.size() == 4 && UpdateToolSerial(args[3], serial))
    {
        const OfflineResult result = InstallFromFolder(args[1], args[2], serial, key);
        return result == OfflineResult::Installed || result == OfflineResult::UpToDate ||
                       result == OfflineResult::Finished
                   ? 0
                   : 1;
    }
    if (args.size() < 2)
        return UpdateToolUsage();
    // With the key, a recovery checks the release it would finish against its signature.
    const ClientUpdater updater(args[1], "", key);
    if (command == "recover" && args.size() == 2)
    {
        int32_t code = 0;
        UniqueHandle alone = updater.OpenRunningExclusive(code);
        if (!alone)
        {
            QF_LOG_INFO("Updater", "Another window is installing an update");
            return 1;
        }
        if (!updater.HasJournal())
        {
            std::puts("nothing to recover");
            return 0;
        }
        std::string error;
        if (!updater.Recover(error))
        {
            if (updater.HasJournal())
                QF_LOG_INFO("Updater", "Update recovery failed: {}", error);
            else
                QF_LOG_INFO("Updater", "Interrupted update undone: {}", error);
            return 1;
        }
        QF_LOG_INFO("Updater", "Finished an interrupted update");
        return 0;
    }
    if (command == "rollback" && args.size() == 3 && UpdateToolSerial(args[2], serial))
    {
        int32_t code = 0;
        UniqueHandle alone = updater.OpenRunningExclusive(code);
        std::string error;
        if (!alone || !updater.RollBack(serial, error))
        {
            QF_LOG_INFO("Updater", "Rollback failed: {}", alone ? error : fmt::format("no lock (error {})", code));
            return 1;
        }
        QF_LOG_INFO("Updater", "Rolled back {}", serial);
        return 0;
    }
    if (command == "pending" && args.size() == 2)
    {
        std::fputs(fmt::format("{}\n", updater.PendingRollback()).c_str(), stdout);
        return 0;
    }
    if (command == "cleanup" && args.size() == 3 && UpdateToolSerial(args[2], serial))
    {
        for (const std::string& name : updater.CleanUp(full, serial))
            std::fputs(fmt::format("{}\n", name).c_str(), stdout);
        return 0;
    }
    if (command == "mark-started" && args.size() == 3 && UpdateToolSerial(args[2], serial))
    {
        updater.MarkStarted(serial);
        return updater.HasStarted(serial) ? 0 : 1;
    }
    return UpdateToolUsage();
}
} // namespace

int main(int argc, char** argv)
{
    Quillfern::LogConfig config;
    config.ConsoleSink = false;
    config.FileSink = false;
    Quillfern::Log::Initialize(config);
    Quillfern::Log::AddSink(std::make_shared<UpdateToolSink>());
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // a started build shares this output
    const int status = UpdateToolRun(std::vector<std::string>(argv + 1, argv + argc));
    Quillfern::Log::Flush();
    Quillfern::Log::Terminate();
    std::fflush(stdout);
    return status;
}
