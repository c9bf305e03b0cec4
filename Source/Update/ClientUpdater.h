#pragma once
// The client self-updater. As the load screen owns it, it holds ".running" shared for the window's life,
// runs the update (latest serial, manifest, plan, eight chunk workers, build, swap, handoff to the new
// build, rollback of a crash) on a thread of its own, checks for a newer release every 900 s while the
// player is in the world, and hands status, notice and window requests to the main thread:
//
//   if (ClientUpdater::Enabled()) { updater = std::make_unique<ClientUpdater>();
//       updater->SetHandoffArguments("-resume", ""); updater->Start(); }
//   each frame: updater->Update(inWorld); UpdateStatus s; if (updater->PollStatus(s)) show(s);
//
// Its operations on one install folder outlive a run: the ".running" lock, recovery of an interrupted
// swap, the started and bad-release markers, rollback and cleanup. Windows of the client are separate
// processes that meet only through these files. Constructed with a folder alone it does only those:
//
//   ClientUpdater updater(folder);
//   if (updater.HasJournal()) updater.Recover(error);        // holding ".running" alone
//   if (int64_t s = updater.PendingRollback()) updater.RollBack(s, error);
//   for (auto& name : updater.CleanUp(false, installedSerial)) ...   // "Cleaned up {}"
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "OS/OS.h"
#include "Update/UpdateFiles.h"
#include "Update/UpdateManifest.h"

class HttpSession;
struct HttpResponse;
class StagedUpdate;

// What the load screen shows: a status key ("UpdateDownloading", ...; empty clears) and its details.
struct UpdateStatus
{
    std::string key;
    std::vector<std::string> details;
};

// bytes / 1048576 as "{:.1f}".
std::string FormatMiB(int64_t bytes);
// Whether any process argument equals the word.
bool HasCommandLineFlag(std::string_view word);
// The argument after the first one equal to the word; empty when absent or last.
std::string CommandLineValue(std::string_view word);
std::string CommandLineValueOf(const std::vector<std::string>& arguments, std::string_view word);
// The arguments without every word and the argument after it (nothing goes while word is empty), then
// word and value when both are non-empty.
std::vector<std::string> HandoffArgumentList(const std::vector<std::string>& arguments, const std::string& word,
                                             const std::string& value);
// The latest-serial answer: a signed 64-bit decimal number starting with a digit, surrounded by TAB, LF,
// CR and space at most.
bool ParseLatestSerial(std::string_view body, int64_t& serial);

class ClientUpdater
{
public:
    // Whether updating is configured (Endpoints::UpdateUrl is not empty).
    static bool Enabled();
    // The running client's updater: the executable's folder, Endpoints::UpdateUrl and UpdateKey.
    ClientUpdater();
    // An updater of the given folder against the given server and key (an empty url: updating off).
    ClientUpdater(std::string installFolder, std::string updateUrl, std::string publicKey);
    // The folder's file operations only; no lock is taken and Start refuses.
    explicit ClientUpdater(std::string installFolder);
    ~ClientUpdater();
    ClientUpdater(const ClientUpdater&) = delete;
    ClientUpdater& operator=(const ClientUpdater&) = delete;

    // Main thread, once a frame; mayCheck while the player is in the world.
    void Update(bool mayCheck);
    bool Start();
    bool PollStatus(UpdateStatus& out);
    std::string TakeNotice();
    void SetHandoffArguments(std::string word, std::string value);
    // Set before Start: called on the setting thread with every status, so a tool or test also sees the
    // short ones a once-a-frame PollStatus can miss. It must not call back into the updater.
    std::function<void(const UpdateStatus&)> onStatus;
    // Set before Start: every pause the run takes between tries and before clearing a status lasts this many
    // times its seconds (a test of the retry budget need not wait out the real pauses).
    double pauseScale = 1.0;

    std::atomic<bool> running{false};   // the run thread is working
    std::atomic<bool> handedOff{false}; // the handoff to a new build has begun

    const std::string& InstallFolder() const { return Folder; }

    UniqueHandle OpenRunningShared(int32_t& error) const;
    UniqueHandle OpenRunningExclusive(int32_t& error) const;

    bool HasJournal() const;
    // Finishes an interrupted swap. When a file it would install no longer matches the release (changed
    // on disk since the swap began), the swap is undone instead: the release before stays whole, the
    // file's staged copy is dropped, false is returned with the reason and no journal is left, so the
    // caller plans afresh. False with the journal still there: the swap couldn't be finished.
    bool Recover(std::string& error) const;
    bool RestoreVersion(const std::string& backupFolder, std::string& error) const;

    void MarkStarted(int64_t serial) const;
    bool HasStarted(int64_t serial) const;
    bool IsMarkedBad(int64_t serial) const;
    bool RollBack(int64_t serial, std::string& error) const;
    int64_t PendingRollback() const;
    std::vector<std::string> CleanUp(bool full, int64_t keptSerial) const;

    void PruneInstallDirectories(const std::string& backupFolder, std::vector<std::string>& cleaned) const;
    void RemoveDirectoryIfEmpty(const std::string& folder, std::vector<std::string>& cleaned) const;
    void RemoveEmptyDirectories(const std::string& folder, std::vector<std::string>& cleaned) const;

    // Logs each cleaned name as "Cleaned up {}".
    static void LogCleaned(const std::vector<std::string>& cleaned);

private:
    friend struct ClientUpdaterDownload;
    std::string WorkPath(const std::string& relative) const;
    void Connect();
    void Share();
    bool TakeAlone();
    bool ReadInstalledManifest(UpdateManifest& manifest) const;
    void SetStatus(std::string key, std::vector<std::string> details = {});
    void ReportFailure(const char* key);
    bool Pause(double seconds) const;
    void SetCloseAfter(double seconds);
    void StartChecking();
    void CheckNotice();
    void RunSteps();
    void RunUpdate(); // steps 10 to 20, holding the download lock
    // One request the destructor can cancel; false without a request when stopping.
    bool GetCancellable(int32_t timeoutMilliseconds, const std::string& url, uint64_t limit, HttpResponse& answer);
    bool FetchLatest(int32_t timeoutMilliseconds, int64_t& serial, std::string& error);
    bool FetchManifest(int64_t serial, UpdateManifest& manifest);
    bool DownloadChunks(StagedUpdate& update, const std::string& version);
    void Handoff(bool wait);

    std::string Folder;
    std::string baseUrl;
    std::string publicKey;
    bool configured = false;
    UniqueHandle runningLock;
    int64_t startedSerial = 0;
    UpdateManifest installed;
    bool installedValid = false;
    std::thread runThread;
    std::thread checkThread;
    std::atomic<bool> stopping{false};
    std::atomic<bool> checking{false};
    std::mutex mutex;
    UpdateStatus status;
    bool statusPending = false;
    std::string notice;
    int64_t noticedSerial = 0;
    double closeAfter = -1.0;
    std::string handoffWord;
    std::string handoffValue;
    std::chrono::steady_clock::time_point nextCheck;
    bool startedLogged = false;
    uint32_t frameCount = 0;
    double closeAt = -1.0;
    HttpSession* pendingRequest = nullptr;
    std::atomic<uint8_t> windowAction{0};
    std::atomic<uint8_t> windowFocused{1};
    std::vector<std::string> arguments; // this process's, after the program name
    OS::ProcessRecord process;
    UpdateManifest pendingManifest; // the run's new release
};
