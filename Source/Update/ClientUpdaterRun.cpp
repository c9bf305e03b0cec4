// The client updater's threads: the main thread's tick, the update run, the eight chunk workers, the
// background check and the handoff to the installed build with the rollback of a crash.
#include "Update/ClientUpdater.h"
#include "Update/OfflineInstall.h"
#include "Update/StagedUpdate.h"

#include "Net/Endpoints.h"
#include "Net/HttpSession.h"

#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Platform.h>
#include <Quillfern/Core/Time.h>
#include <Quillfern/Core/Window.h>
#include <Quillfern/Core/WindowSystem.h>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <deque>
#include <filesystem>
#include <sys/statvfs.h>
#include <utility>

namespace
{
using UpdaterClock = std::chrono::steady_clock;
constexpr auto UpdaterCheckInterval = std::chrono::seconds(900);
constexpr int UpdaterWorkerCount = 8;
constexpr int32_t UpdaterFailureBudget = 30;

std::string UpdaterTrimBaseUrl(std::string url)
{
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    return url;
}

int64_t UpdaterUnixMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void UpdaterSleep(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }
} // namespace

std::string FormatMiB(int64_t bytes) { return fmt::format("{:.1f}", static_cast<double>(bytes) / 1048576.0); }

std::string CommandLineValueOf(const std::vector<std::string>& arguments, std::string_view word)
{
    for (size_t i = 0; i < arguments.size(); ++i)
        if (arguments[i] == word)
            return i + 1 < arguments.size() ? arguments[i + 1] : std::string();
    return {};
}

bool HasCommandLineFlag(std::string_view word)
{
    for (const std::string& argument : OS::CommandLineArguments())
        if (argument == word)
            return true;
    return false;
}

std::string CommandLineValue(std::string_view word) { return CommandLineValueOf(OS::CommandLineArguments(), word); }

std::vector<std::string> HandoffArgumentList(const std::vector<std::string>& arguments, const std::string& word,
                                             const std::string& value)
{
    std::vector<std::string> list;
    for (size_t i = 0; i < arguments.size(); ++i)
    {
        if (!word.empty() && arguments[i] == word)
        {
            ++i; // and the argument after it
            continue;
        }
        list.push_back(arguments[i]);
    }
    if (!word.empty() && !value.empty())
    {
        list.push_back(word);
        list.push_back(value);
    }
    return list;
}

bool ParseLatestSerial(std::string_view body, int64_t& serial)
{
    constexpr std::string_view blanks = "\t\n\r ";
    const size_t first = body.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return false;
    body = body.substr(first, body.find_last_not_of(blanks) - first + 1);
    if (body[0] < '0' || body[0] > '9')
        return false;
    int64_t value = 0;
    const auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value);
    if (error != std::errc() || end != body.data() + body.size())
        return false;
    serial = value;
    return true;
}

bool ClientUpdater::Enabled() { return !Endpoints::UpdateUrl().empty(); }

ClientUpdater::ClientUpdater()
    : ClientUpdater(std::filesystem::path(Quillfern::Platform::GetExecutablePath()).parent_path().string(),
                    Endpoints::UpdateUrl(), Endpoints::UpdateKey())
{
}

ClientUpdater::ClientUpdater(std::string installFolder, std::string updateUrl, std::string key)
    : Folder(std::move(installFolder)), baseUrl(UpdaterTrimBaseUrl(updateUrl)), publicKey(std::move(key)),
      configured(!updateUrl.empty())
{
    Connect();
}

void ClientUpdater::Connect()
{
    nextCheck = UpdaterClock::now() + UpdaterCheckInterval;
    arguments = OS::CommandLineArguments();
    if (!configured)
        return;
    Share();
    UpdateManifest manifest;
    if (ReadInstalledManifest(manifest))
        startedSerial = manifest.serial;
}

ClientUpdater::~ClientUpdater()
{
    stopping = true;
    {
        std::lock_guard lock(mutex);
        if (pendingRequest != nullptr)
            pendingRequest->Cancel();
    }
    if (runThread.joinable())
        runThread.join();
    if (checkThread.joinable())
        checkThread.join();
    OS::CloseProcess(process);
}

void ClientUpdater::Share()
{
    runningLock.Reset();
    int32_t error = 0;
    runningLock = OpenRunningShared(error);
    if (!runningLock)
        QF_LOG_INFO("Updater", "No {}: error {}", ".running", error);
}

bool ClientUpdater::TakeAlone()
{
    runningLock.Reset();
    int32_t error = 0;
    runningLock = OpenRunningExclusive(error);
    if (runningLock)
        return true;
    if (!OS::IsSharingViolation(error))
        QF_LOG_INFO("Updater", "No {}: error {}", ".running", error);
    Share();
    return false;
}

bool ClientUpdater::ReadInstalledManifest(UpdateManifest& manifest) const
{
    std::string text;
    manifest = UpdateManifest{};
    return ReadWholeFile(JoinPath(Folder, "version.txt"), text) && ManifestReader::Verify(text, publicKey, manifest);
}

void ClientUpdater::SetStatus(std::string key, std::vector<std::string> details)
{
    UpdateStatus copy;
    {
        std::lock_guard lock(mutex);
        status.key = std::move(key);
        status.details = std::move(details);
        statusPending = true;
        if (onStatus)
            copy = status;
    }
    if (onStatus)
        onStatus(copy);
}

void ClientUpdater::ReportFailure(const char* key)
{
    SetStatus(key);
    (void)Pause(5.0);
    SetStatus("");
}

bool ClientUpdater::Pause(double seconds) const
{
    const auto end = UpdaterClock::now() + std::chrono::duration<double>(seconds * pauseScale);
    while (!stopping)
    {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - UpdaterClock::now()).count();
        if (left <= 0)
            break;
        UpdaterSleep(int(std::min<int64_t>(left, 50)));
    }
    return !stopping;
}

void ClientUpdater::SetCloseAfter(double seconds)
{
    std::lock_guard lock(mutex);
    closeAfter = seconds;
}

bool ClientUpdater::PollStatus(UpdateStatus& out)
{
    std::lock_guard lock(mutex);
    if (!statusPending)
        return false;
    statusPending = false;
    out = status;
    return true;
}

std::string ClientUpdater::TakeNotice()
{
    std::lock_guard lock(mutex);
    return std::exchange(notice, std::string());
}

void ClientUpdater::SetHandoffArguments(std::string word, std::string value)
{
    std::lock_guard lock(mutex);
    handoffWord = std::move(word);
    handoffValue = std::move(value);
}

void ClientUpdater::Update(bool mayCheck)
{
    if (!configured)
        return;
    ++frameCount;
    using namespace Quillfern;
    const uint64_t mainHandle = WindowSystem::IsInitialized() ? WindowSystem::GetMainWindow() : 0;
    Window* window = mainHandle != 0 ? WindowSystem::FindWindow(mainHandle) : nullptr;
    if (window != nullptr)
    {
        windowFocused = window->HasFocus() ? 1 : 0;
        const uint8_t action = windowAction.exchange(0);
        if (action == 2)
        {
            window->Restore();
            if (!OS::StartupShowState())
                window->Focus();
        }
        else if (action == 1)
            window->Minimize();
    }

    const double now = Time::GetRealtime();
    if (!startedLogged && frameCount >= 30 && now >= 3.0)
    {
        startedLogged = true;
        QF_LOG_INFO("Updater", "Started {}", Endpoints::ClientVersion());
        if (!handedOff && startedSerial != 0)
            MarkStarted(startedSerial);
    }

    {
        std::lock_guard lock(mutex);
        if (closeAfter >= 0.0)
        {
            closeAt = now + closeAfter;
            closeAfter = -1.0;
        }
    }
    if (closeAt >= 0.0 && now >= closeAt)
    {
        closeAt = -1.0;
        if (mainHandle != 0)
            WindowSystem::Close(mainHandle);
    }

    if (mayCheck && !running && !handedOff && !checking && installedValid && UpdaterClock::now() >= nextCheck)
    {
        nextCheck = UpdaterClock::now() + UpdaterCheckInterval;
        if (checkThread.joinable())
            checkThread.join();
        checking = true;
        StartChecking();
    }
}

bool ClientUpdater::Start()
{
    if (!configured || running || handedOff || checking)
        return false;
    if (runThread.joinable())
        runThread.join();
    running = true;
    runThread = std::thread([this] {
        RunSteps();
        running = false;
    });
    return true;
}

void ClientUpdater::StartChecking()
{
    checkThread = std::thread([this] {
        CheckNotice();
        checking = false;
    });
}

void ClientUpdater::CheckNotice()
{
    const int64_t installedSerial = installed.serial;
    int64_t latest = 0;
    std::string error;
    if (!FetchLatest(10000, latest, error))
        return;
    if (latest <= installedSerial || latest == noticedSerial)
        return;
    UpdateManifest manifest;
    if (!FetchManifest(latest, manifest))
        return;
    QF_LOG_INFO("Updater", "Update {} is out", manifest.version);
    noticedSerial = latest;
    std::lock_guard lock(mutex);
    notice = manifest.version;
}

bool ClientUpdater::GetCancellable(int32_t timeoutMilliseconds, const std::string& url, uint64_t limit,
                                   HttpResponse& answer)
{
    HttpSession session(timeoutMilliseconds);
    {
        std::lock_guard lock(mutex);
        if (stopping)
            return false;
        pendingRequest = &session;
    }
    answer = session.Get(url, limit);
    std::lock_guard lock(mutex);
    pendingRequest = nullptr;
    return true;
}

bool ClientUpdater::FetchLatest(int32_t timeoutMilliseconds, int64_t& serial, std::string& error)
{
    HttpResponse answer;
    if (!GetCancellable(timeoutMilliseconds, fmt::format("{}/latest?t={}", baseUrl, UpdaterUnixMilliseconds()), 64,
                        answer))
        return false;
    if (!answer.error.empty())
    {
        error = answer.error;
        return false;
    }
    if (!ParseLatestSerial(answer.body, serial))
    {
        error = "unreadable";
        return false;
    }
    return true;
}

bool ClientUpdater::FetchManifest(int64_t serial, UpdateManifest& manifest)
{
    HttpResponse answer;
    if (!GetCancellable(30000, fmt::format("{}/manifests/{}", baseUrl, serial), 16777216, answer))
        return false;
    if (!answer.error.empty())
    {
        QF_LOG_INFO("Updater", "No manifest {}: {}", serial, answer.error);
        return false;
    }
    if (!ManifestReader::Verify(answer.body, publicKey, manifest) || manifest.serial != serial)
    {
        QF_LOG_INFO("Updater", "Manifest {} refused (signature or contents)", serial);
        return false;
    }
    return true;
}

// One DownloadChunks call's pool, shared by its workers.
struct ClientUpdaterDownload
{
    ClientUpdaterDownload(ClientUpdater& owner, const StagedUpdate& staged) : updater(owner), update(staged) {}

    ClientUpdater& updater;
    const StagedUpdate& update;
    std::deque<UpdateChunk> queue;
    std::mutex queueMutex;
    std::atomic<int64_t> downloadedBytes{0};
    std::atomic<int32_t> failures{0};
    std::atomic<int32_t> activeWorkers{0};
    std::atomic<bool> failed{false};
    std::vector<std::unique_ptr<HttpSession>> workerRequests;

    void ChunkWorker(HttpSession& session)
    {
        while (!updater.stopping && !failed)
        {
            UpdateChunk chunk;
            {
                std::lock_guard lock(queueMutex);
                if (queue.empty())
                    break;
                chunk = queue.front();
                queue.pop_front();
            }
            HttpResponse answer = session.Get(fmt::format("{}/chunks/{}", updater.baseUrl, chunk.sha256),
                                              static_cast<uint64_t>(chunk.packedSize));
            std::string error = answer.error;
            if (error.empty())
            {
                std::string refusal;
                const auto* bytes = reinterpret_cast<const uint8_t*>(answer.body.data());
                if (!update.UnpackChunk(chunk, std::span(bytes, answer.body.size()), refusal))
                    error = "refused, " + refusal;
            }
            if (error.empty())
            {
                downloadedBytes += chunk.packedSize;
                continue;
            }
            if (updater.stopping)
            {
                std::lock_guard lock(queueMutex);
                queue.push_back(chunk);
                break;
            }
            QF_LOG_INFO("Updater", "Chunk {}: {}", chunk.sha256, error);
            {
                std::lock_guard lock(queueMutex);
                queue.push_back(chunk);
            }
            if (failures.fetch_add(1) < UpdaterFailureBudget)
                (void)updater.Pause(1.0);
            else
            {
                failed = true;
                break;
            }
        }
        --activeWorkers;
    }
};

bool ClientUpdater::DownloadChunks(StagedUpdate& update, const std::string& version)
{
    ClientUpdaterDownload pool(*this, update);
    pool.queue.assign(update.downloads.begin(), update.downloads.end());
    std::vector<std::thread> workers;
    pool.activeWorkers = UpdaterWorkerCount;
    for (int i = 0; i < UpdaterWorkerCount; ++i)
        pool.workerRequests.push_back(std::make_unique<HttpSession>(60000));
    for (int i = 0; i < UpdaterWorkerCount; ++i)
        workers.emplace_back([&pool, i] { pool.ChunkWorker(*pool.workerRequests[i]); });
    const auto progress = [&] {
        SetStatus("UpdateDownloading",
                  {version, FormatMiB(pool.downloadedBytes), FormatMiB(update.downloadBytes)});
    };
    while (pool.activeWorkers > 0)
    {
        progress();
        if (stopping)
            for (auto& request : pool.workerRequests)
                request->Cancel();
        UpdaterSleep(250);
    }
    for (std::thread& worker : workers)
        worker.join();
    progress();
    std::lock_guard lock(pool.queueMutex);
    return !stopping && !pool.failed && pool.queue.empty();
}

void ClientUpdater::RunSteps()
{
    if (!runningLock)
        Share();

    const int64_t pending = PendingRollback();
    if (pending != 0 && TakeAlone())
    {
        std::string error;
        const bool rolledBack = RollBack(pending, error);
        installedValid = ReadInstalledManifest(installed);
        QF_LOG_INFO("Updater", "Finished rolling back release {}{}", pending, rolledBack ? "" : ": " + error);
        Handoff(false);
        return;
    }

    if (HasJournal())
    {
        if (!TakeAlone())
        {
            QF_LOG_INFO("Updater", "Another window is installing an update");
            return;
        }
        std::string error;
        if (Recover(error))
        {
            installedValid = ReadInstalledManifest(installed);
            QF_LOG_INFO("Updater", "Finished an interrupted update");
            Handoff(true);
            return;
        }
        if (HasJournal())
        {
            QF_LOG_INFO("Updater", "Update recovery failed: {}", error);
            Share();
            ReportFailure("UpdateFailed");
            return;
        }
        // Undone: the release before is whole again, and this run plans the update afresh.
        QF_LOG_INFO("Updater", "Interrupted update undone: {}", error);
        Share();
    }

    installedValid = ReadInstalledManifest(installed);
    LogCleaned(CleanUp(false, installedValid ? installed.serial : 0));
    SetStatus("UpdateChecking");

    int64_t latest = 0;
    std::string error;
    if (!FetchLatest(6000, latest, error))
    {
        QF_LOG_INFO("Updater", "No update info: {}", error);
        SetStatus("");
        return;
    }
    nextCheck = UpdaterClock::now() + UpdaterCheckInterval;
    if (installedValid && installed.serial >= latest)
    {
        QF_LOG_INFO("Updater", "Up to date ({} serial {}, latest {})", installed.version, installed.serial, latest);
        LogCleaned(CleanUp(true, installed.serial));
        SetStatus("");
        return;
    }
    if (IsMarkedBad(latest))
    {
        QF_LOG_INFO("Updater", "Release {} didn't start here before, staying on {}", latest,
                    Endpoints::ClientVersion());
        SetStatus("");
        return;
    }
    pendingManifest = UpdateManifest{};
    if (!FetchManifest(latest, pendingManifest))
    {
        SetStatus("");
        return;
    }
    RunUpdate();
}

void ClientUpdater::RunUpdate()
{
    const UpdateManifest& manifest = pendingManifest;
    StagedUpdate update(Folder, installedValid ? &installed : nullptr, manifest);
    (void)OS::CreateDirectories(JoinPath(Folder, ".update"));
    UniqueHandle downloadLock;
    int32_t code = 0;
    if (!downloadLock.OpenExclusive(WorkPath("lock"), true, code))
    {
        if (OS::IsSharingViolation(code))
        {
            QF_LOG_INFO("Updater", "Another window is downloading the update");
            SetStatus("");
            return;
        }
        QF_LOG_INFO("Updater", "Update plan failed: {}", fmt::format("no lock (error {})", code));
        ReportFailure(OS::IsAccessDenied(code) || OS::IsPathNotFound(code) ? "UpdateNoAccess" : "UpdateFailed");
        return;
    }
    if (!update.Plan())
    {
        QF_LOG_INFO("Updater", "Update plan failed: {}", update.error);
        ReportFailure(update.accessDenied ? "UpdateNoAccess" : "UpdateFailed");
        return;
    }
    if (update.changed.empty() && update.removed.empty())
    {
        if (update.WriteInstalledManifest())
        {
            installed = manifest;
            installedValid = true;
        }
        SetStatus("");
        return;
    }
    QF_LOG_INFO("Updater", "Update {} (serial {}): {} changed files, {} removed, {} chunks to download ({} bytes)",
                manifest.version, manifest.serial, update.changed.size(), update.removed.size(),
                update.downloads.size(), update.downloadBytes);

    const int64_t needed = update.downloadBytes + update.changedBytes + 67108864;
    struct statvfs volume{};
    if (::statvfs(Folder.c_str(), &volume) == 0)
    {
        const int64_t available = static_cast<int64_t>(volume.f_bavail) * static_cast<int64_t>(volume.f_frsize);
        if (available < needed)
        {
            QF_LOG_INFO("Updater", "Update needs {} bytes, {} free", needed, available);
            SetStatus("UpdateNoSpace", {FormatMiB(needed)});
            (void)Pause(5.0);
            SetStatus("");
            return;
        }
    }

    for (int attempts = 3;;)
    {
        if (!update.downloads.empty() && (attempts == 0 || !DownloadChunks(update, manifest.version)))
        {
            if (!stopping)
                ReportFailure("UpdateFailed");
            return;
        }
        int64_t done = 0;
        auto nextReport = UpdaterClock::now();
        const bool built = update.BuildStaged([&](int64_t bytes) {
            done += bytes;
            const auto now = UpdaterClock::now();
            if (now < nextReport)
                return;
            nextReport = now + std::chrono::milliseconds(250);
            const int64_t percent = update.changedBytes < 1 ? 100 : done * 100 / update.changedBytes;
            SetStatus("UpdateInstalling", {manifest.version, fmt::format("{}", percent)});
        });
        if (!built)
        {
            QF_LOG_INFO("Updater", "Update build failed: {}", update.error);
            ReportFailure("UpdateFailed");
            return;
        }
        if (update.downloads.empty())
            break;
        QF_LOG_INFO("Updater", "{} local chunks were damaged, downloading them", update.downloads.size());
        --attempts;
    }

    if (!TakeAlone())
    {
        QF_LOG_INFO("Updater", "Waiting for the other game windows to close");
        const auto start = UpdaterClock::now();
        do
        {
            if (UpdaterClock::now() - start > std::chrono::seconds(60))
            {
                QF_LOG_INFO("Updater", "Other windows stayed open, the update waits for the next start");
                ReportFailure("UpdateFailed");
                return;
            }
            SetStatus("UpdateCloseOthers");
            if (!Pause(1.0))
                return;
        } while (!TakeAlone());
    }

    if (!update.Swap())
    {
        QF_LOG_INFO("Updater", "Update swap failed: {}", update.error);
        Share();
        ReportFailure("UpdateFailed");
        return;
    }
    installed = manifest;
    installedValid = true;
    QF_LOG_INFO("Updater", "Installed {}", manifest.version);
    downloadLock.Reset();
    Handoff(true);
}

void ClientUpdater::Handoff(bool wait)
{
    handedOff = true;
    SetStatus("UpdateStarting", {installed.version});
    std::vector<std::string> list;
    {
        std::lock_guard lock(mutex);
        list = HandoffArgumentList(arguments, handoffWord, handoffValue);
    }
    runningLock.Reset();

    const std::string program = JoinPath(Folder, installed.exe);
    OS::CloseProcess(process);
    const int32_t code = installedValid ? OS::StartProcess(program, list, Folder, windowFocused != 0, process) : 1;
    if (code != 0)
    {
        QF_LOG_INFO("Updater", "Restart failed, error {}", code);
        SetStatus("UpdateStartAgain");
        SetCloseAfter(5.0);
        return;
    }
    if (!wait)
    {
        OS::CloseProcess(process);
        SetCloseAfter(0.5);
        return;
    }

    const int64_t serial = installed.serial;
    QF_LOG_INFO("Updater", "Launched {}, waiting for its sign-in screen", installed.version);
    const auto start = UpdaterClock::now();
    (void)Pause(1.0);
    windowAction = 1;
    bool crashed = false;
    bool failedStart = false;
    while (!stopping && !HasStarted(serial))
    {
        bool crash = false;
        uint32_t exitCode = 0;
        if (OS::CrashExitCode(process, crash, exitCode))
        {
            // A build that gives up with an error before its sign-in screen failed to start just as much
            // as one that crashed: either way the player would be left without a client.
            failedStart = !crash && exitCode != 0;
            QF_LOG_INFO("Updater", "The new window ended with 0x{:08X} before it started{}", exitCode,
                        crash ? ", a crash" : failedStart ? ", a failed start" : "");
            crashed = crash || failedStart;
            break;
        }
        if (UpdaterClock::now() - start > std::chrono::seconds(600))
        {
            QF_LOG_INFO("Updater", "The new window is still starting after {} s, leaving it be", 600);
            break;
        }
        UpdaterSleep(250);
    }
    OS::CloseProcess(process);
    if (!crashed)
    {
        SetCloseAfter(0.5);
        return;
    }

    const std::string failedVersion = installed.version;
    std::string error;
    // The files move only while no window of the new build runs: ".running" is taken alone first.
    bool rolledBack = false;
    if (TakeAlone())
        rolledBack = RollBack(serial, error);
    else
    {
        error = "another window of the new build is running";
        std::string ignored;
        (void)OS::CreateDirectories(JoinPath(Folder, ".update"));
        (void)WriteWorkFile(WorkPath(fmt::format("bad-{}", serial)), {}, false, ignored);
    }
    installedValid = ReadInstalledManifest(installed);
    windowAction = 2;
    if (rolledBack)
    {
        Share();
        handedOff = false;
        QF_LOG_INFO("Updater", "Rolled back {}, staying on {}", failedVersion, Endpoints::ClientVersion());
        SetStatus("UpdateRolledBack", {failedVersion, Endpoints::ClientVersion()});
        (void)Pause(8.0);
        SetStatus("");
        return;
    }
    runningLock.Reset();
    QF_LOG_INFO("Updater", "Rollback failed: {}", error);
    SetStatus("UpdateStartAgain");
    SetCloseAfter(5.0);
}
