// HTTP transfers: registration, the worker-side run with its optional download file, the deadline
// watcher, cancellation and the main-thread deliveries.
#include "NetInternal.h"

#include <Quillfern/Core/StringUtils.h>
#include <Quillfern/Net/HTTP.h>
#include <Quillfern/Net/SocketBackend.h>
#include <Quillfern/Net/Watch.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <thread>
#include <unordered_map>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Quillfern::Net::HTTP
{
namespace
{
struct Transfer
{
    uint64_t id = 0;
    Request request;
    DoneFunction onDone;
    ProgressFunction onProgress;
    HTTPBackend::Control control;
    std::atomic<uint64_t> progressDone{0};
    std::atomic<uint64_t> progressTotal{0};
    std::atomic<bool> progressPending{false};
    std::atomic<bool> progressWanted{false};
};

struct HttpRegistry
{
    std::mutex mutex;
    std::unordered_map<uint64_t, std::shared_ptr<Transfer>> transfers;
    uint64_t nextId = 1;

    // Deliveries run the callbacks under this lock and DetachCallbacks clears them under it, so once
    // DetachCallbacks returns no callback of an unloading image is running or will run. Recursive: a
    // callback may send, cancel or detach on the same thread.
    std::recursive_mutex callbackMutex;

    std::mutex watcherMutex;
    std::condition_variable watcherWake;
    std::multimap<int64_t, std::weak_ptr<Transfer>> deadlines;
    std::thread watcher;
    bool watcherStop = false;
};

HttpRegistry& GetHttpRegistry()
{
    static HttpRegistry registry;
    return registry;
}

std::mutex& HttpPerformSeamMutex()
{
    static std::mutex mutex;
    return mutex;
}
HTTPBackend::PerformFunction& HttpPerformSeam()
{
    static HTTPBackend::PerformFunction perform;
    return perform;
}

// Runs the abort hook once, under the control's lock, as Cancel and the deadline watcher both do.
void HttpAbortControl(HTTPBackend::Control& control)
{
    std::lock_guard lock(control.mutex);
    if (control.abort)
    {
        std::function<void()> abort = std::move(control.abort);
        control.abort = nullptr;
        abort();
    }
}

void HttpRunWatcher()
{
    HttpRegistry& registry = GetHttpRegistry();
    std::unique_lock lock(registry.watcherMutex);
    while (!registry.watcherStop)
    {
        if (registry.deadlines.empty())
        {
            registry.watcherWake.wait(lock);
            continue;
        }
        auto earliest = registry.deadlines.begin();
        const int64_t now = NowNanoseconds();
        if (earliest->first > now)
        {
            registry.watcherWake.wait_for(lock, std::chrono::nanoseconds(earliest->first - now));
            continue;
        }
        std::weak_ptr<Transfer> weak = std::move(earliest->second);
        registry.deadlines.erase(earliest);
        lock.unlock();
        if (std::shared_ptr<Transfer> transfer = weak.lock())
        {
            transfer->control.timedOut = true;
            transfer->control.cancelled = true;
            HttpAbortControl(transfer->control);
        }
        lock.lock();
    }
}

// The deadline of a limit, or nothing when the limit is off or lies past the clock's range (no limit).
bool HttpDeadline(float timeoutSeconds, int64_t now, int64_t& deadline)
{
    if (!(timeoutSeconds > 0.0f))
        return false;
    const float nanoseconds = timeoutSeconds * 1e9f;
    if (!(nanoseconds < 9.2e18f))
        return false;
    const int64_t span = int64_t(nanoseconds);
    if (now > INT64_MAX - span)
        return false;
    deadline = now + span;
    return true;
}

void HttpAddDeadline(const std::shared_ptr<Transfer>& transfer)
{
    int64_t deadline = 0;
    if (!HttpDeadline(transfer->request.timeoutSeconds, NowNanoseconds(), deadline))
        return;
    HttpRegistry& registry = GetHttpRegistry();
    std::lock_guard lock(registry.watcherMutex);
    registry.deadlines.emplace(deadline, transfer);
    if (!registry.watcher.joinable())
        registry.watcher = std::thread(&HttpRunWatcher);
    registry.watcherWake.notify_all();
}

void HttpDeliverProgress(const std::shared_ptr<Transfer>& transfer)
{
    transfer->progressPending = false;
    std::lock_guard lock(GetHttpRegistry().callbackMutex);
    ProgressFunction callback = transfer->onProgress;
    if (callback)
        callback(transfer->progressDone.load(), transfer->progressTotal.load());
}

void HttpDeliverDone(const std::shared_ptr<Transfer>& transfer, const Response& response)
{
    HttpRegistry& registry = GetHttpRegistry();
    // Unregistered only under the callback lock: DetachCallbacks either finds the transfer still
    // registered or waits here until its callback has returned.
    std::lock_guard lock(registry.callbackMutex);
    {
        std::lock_guard registryLock(registry.mutex);
        registry.transfers.erase(transfer->id);
    }
    DoneFunction callback = transfer->onDone;
    if (callback)
        callback(response);
}

// The ".download" file of a download: written chunk by chunk, moved over the target only after a
// complete 2xx answer, deleted in every other case (also when the run is left by an exception). It is
// held under an exclusive lock from opening to the move: a second download to the same target while
// one runs would otherwise truncate and write into the same file, and keep writing into the target
// after the first one moved it in. A lock left by a killed process dies with it.
class HttpDownloadFile
{
public:
    explicit HttpDownloadFile(const std::string& target) : Target(target), Partial(target + ".download") {}
    // Removed while still locked, so a download that starts next never loses its fresh file to this
    // one's clean-up. After a good flush and sync the close's outcome changes nothing.
    ~HttpDownloadFile()
    {
        if (Opened)
            std::remove(Partial.c_str());
        if (File != nullptr)
            std::fclose(File);
    }

    bool Open()
    {
        const int fd = ::open(Partial.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0)
            return false;
        struct stat status{};
        // Emptied only once the lock is held, so a running download's file is never cut short.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &status) != 0 ||
            (S_ISREG(status.st_mode) && ::ftruncate(fd, 0) != 0))
        {
            ::close(fd);
            return false;
        }
        File = ::fdopen(fd, "wb");
        if (File == nullptr)
        {
            ::close(fd);
            return false;
        }
        Opened = true;
        return true;
    }

    bool Write(std::span<const uint8_t> chunk)
    {
        if (WriteFailed)
            return false;
        if (!chunk.empty() && std::fwrite(chunk.data(), 1, chunk.size(), File) != chunk.size())
            WriteFailed = true;
        return !WriteFailed;
    }

    // Bytes still buffered reach the disk only here: a failed flush or sync means the file is short.
    // The file stays open (and locked) for the move.
    void Flush()
    {
        if (File == nullptr)
            return;
        if (std::fflush(File) != 0 || std::ferror(File) != 0)
            WriteFailed = true;
        else if (::fsync(::fileno(File)) != 0 && errno != EINVAL && errno != EROFS)
            WriteFailed = true; // EINVAL, EROFS: a file that cannot be synced (a device), not a lost write
    }

    // Moves the flushed file into place while the lock is still held; false with the system's reason
    // when the move fails.
    bool Commit(std::string& error)
    {
        if (std::rename(Partial.c_str(), Target.c_str()) != 0)
        {
            error = "can't move download into place: " + SocketBackend::ErrorText(errno);
            return false;
        }
        Opened = false;
        return true;
    }

    bool HasWriteFailed() const { return WriteFailed; }
    const std::string& GetPartialPath() const { return Partial; }

private:
    std::string Target;
    std::string Partial;
    FILE* File = nullptr;
    bool Opened = false;
    bool WriteFailed = false;
};

void HttpRunSteps(const std::shared_ptr<Transfer>& transfer, Response& response)
{
    const Request& request = transfer->request;
    HTTPBackend::Control& control = transfer->control;
    HttpAddDeadline(transfer);

    // A small compressed answer can decode to any size: the count stops it before the bytes past the limit
    // are kept, so memory stays within the limit and one chunk of the backend.
    const uint64_t limit = request.maxBodyBytes != 0           ? request.maxBodyBytes
                           : request.downloadPath.empty() ? DefaultMaxBodyBytes
                                                          : UINT64_MAX;
    uint64_t bodyBytes = 0;
    bool overLimit = false;
    const auto admit = [&](size_t count) {
        overLimit = overLimit || count > limit - bodyBytes;
        if (!overLimit)
            bodyBytes += count;
        return !overLimit;
    };
    std::unique_ptr<HttpDownloadFile> download;
    if (!request.downloadPath.empty())
    {
        download = std::make_unique<HttpDownloadFile>(request.downloadPath);
        if (!download->Open())
        {
            response.error = "can't open " + download->GetPartialPath() + " for writing";
            return;
        }
        control.onBody = [&admit, file = download.get()](std::span<const uint8_t> chunk) {
            return admit(chunk.size()) && file->Write(chunk);
        };
    }
    else
        control.onBody = [&admit, &response](std::span<const uint8_t> chunk) {
            if (!admit(chunk.size()))
                return false;
            response.body.insert(response.body.end(), chunk.begin(), chunk.end());
            return true;
        };
    Transfer* raw = transfer.get();
    std::weak_ptr<Transfer> weak = transfer;
    control.onProgress = [raw, weak](uint64_t done, uint64_t total) {
        raw->progressDone = done;
        raw->progressTotal = total;
        if (raw->progressWanted && !raw->progressPending.exchange(true))
            if (std::shared_ptr<Transfer> held = weak.lock())
                PostToMainThread([held] { HttpDeliverProgress(held); });
    };

    if (control.cancelled)
    {
        response.result = control.timedOut ? TimedOut : Cancelled;
        response.error = control.timedOut ? "timed out" : "cancelled";
    }
    else
    {
        HTTPBackend::PerformFunction seam;
        {
            std::lock_guard lock(HttpPerformSeamMutex());
            seam = HttpPerformSeam();
        }
        if (seam)
            seam(request, response, control);
        else if (HTTPBackend::IsAvailable())
            HTTPBackend::Perform(request, response, control);
        else
            response.error = "no HTTP backend on this system";
    }

    if (overLimit && response.result != Cancelled && response.result != TimedOut)
    {
        response.result = Failed;
        response.error = fmt::format("the response body is larger than {} bytes", limit);
        response.body.clear();
        response.body.shrink_to_fit();
    }
    if (download != nullptr)
    {
        download->Flush();
        const bool complete = response.result == Ok && !download->HasWriteFailed() && response.status >= 200 &&
                              response.status <= 299;
        std::string moveError;
        if (complete && !download->Commit(moveError))
        {
            response.result = Failed;
            response.error = std::move(moveError);
        }
        if (download->HasWriteFailed())
        {
            response.result = Failed;
            response.error = "can't write " + request.downloadPath;
        }
    }
}

void HttpRun(const std::shared_ptr<Transfer>& transfer)
{
    Response response;
    response.url = transfer->request.url;
    // Anything thrown inside the run (a deadline watcher that cannot start, memory) completes the
    // transfer as failed instead of ending the worker, and the caller still hears back.
    try
    {
        HttpRunSteps(transfer, response);
    }
    catch (const std::exception& exception)
    {
        response.result = Failed;
        response.error = exception.what();
    }
    catch (...)
    {
        response.result = Failed;
        response.error = "unknown error";
    }
    transfer->control.onBody = nullptr;
    transfer->control.onProgress = nullptr;
    PostToMainThread([transfer, done = std::move(response)] { HttpDeliverDone(transfer, done); });
}
} // namespace

void EnsureRegistry() { (void)GetHttpRegistry(); }

const char* MethodName(uint8_t method)
{
    switch (method)
    {
    case Post: return "POST";
    case Put: return "PUT";
    case Delete: return "DELETE";
    case Patch: return "PATCH";
    case Head: return "HEAD";
    default: return "GET";
    }
}

std::string_view Response::FindHeader(std::string_view name) const
{
    for (const auto& [key, value] : headers)
        if (String::EqualsIgnoreAsciiCase(key, name))
            return value;
    return {};
}

HeaderList ParseRawHeaders(std::string_view block)
{
    HeaderList headers(GetHttpMemory());
    bool first = true;
    while (!block.empty())
    {
        const size_t end = block.find("\r\n");
        const std::string_view line = block.substr(0, end);
        block = end == std::string_view::npos ? std::string_view() : block.substr(end + 2);
        if (first)
        {
            first = false;
            continue;
        }
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return headers;
}

uint64_t ParseContentLength(std::string_view value)
{
    size_t i = 0;
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t'))
        ++i;
    uint64_t total = 0;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i)
    {
        const uint64_t digit = uint64_t(value[i] - '0');
        // A length past 64 bits is no usable total: report none rather than a wrapped number.
        if (total > (UINT64_MAX - digit) / 10)
            return 0;
        total = total * 10 + digit;
    }
    return total;
}

uint64_t Send(Request request, DoneFunction onDone, ProgressFunction onProgress)
{
    auto transfer = std::make_shared<Transfer>();
    transfer->request = std::move(request);
    transfer->progressWanted = static_cast<bool>(onProgress);
    transfer->onDone = std::move(onDone);
    transfer->onProgress = std::move(onProgress);
    HttpRegistry& registry = GetHttpRegistry();
    {
        std::lock_guard lock(registry.mutex);
        transfer->id = registry.nextId++;
        registry.transfers.emplace(transfer->id, transfer);
    }
    const uint64_t id = transfer->id;
    try
    {
        SubmitWork(1, [transfer] { HttpRun(transfer); });
    }
    catch (const std::exception& exception)
    {
        // No worker could start; unless one already exists to take the queued job, answer now.
        if (GetWorkerThreadCount(1) == 0)
        {
            Response response;
            response.url = transfer->request.url;
            response.error = exception.what();
            PostToMainThread([transfer, done = std::move(response)] { HttpDeliverDone(transfer, done); });
        }
    }
    return id;
}

void Cancel(uint64_t id)
{
    std::shared_ptr<Transfer> transfer;
    {
        HttpRegistry& registry = GetHttpRegistry();
        std::lock_guard lock(registry.mutex);
        auto found = registry.transfers.find(id);
        if (found == registry.transfers.end())
            return;
        transfer = found->second;
    }
    transfer->control.cancelled = true;
    HttpAbortControl(transfer->control);
}

void CancelAll()
{
    std::vector<uint64_t> ids;
    {
        HttpRegistry& registry = GetHttpRegistry();
        std::lock_guard lock(registry.mutex);
        for (const auto& entry : registry.transfers)
            ids.push_back(entry.first);
    }
    for (uint64_t id : ids)
        Cancel(id);
}

void StopTimeoutWatcher()
{
    HttpRegistry& registry = GetHttpRegistry();
    std::thread watcher;
    {
        std::lock_guard lock(registry.watcherMutex);
        registry.watcherStop = true;
        watcher = std::move(registry.watcher);
    }
    registry.watcherWake.notify_all();
    if (watcher.joinable())
        watcher.join();
    std::lock_guard lock(registry.watcherMutex);
    registry.watcherStop = false;
    registry.deadlines.clear();
}

void PokeTimeoutWatcher()
{
    HttpRegistry& registry = GetHttpRegistry();
    std::lock_guard lock(registry.watcherMutex);
    registry.watcherWake.notify_all();
}

void DetachCallbacks()
{
    HttpRegistry& registry = GetHttpRegistry();
    std::vector<std::shared_ptr<Transfer>> transfers;
    std::vector<DoneFunction> doneCallbacks;
    std::vector<ProgressFunction> progressCallbacks;
    {
        // Taken first and always: a delivery running on the main thread finishes before the callbacks
        // go, including one whose transfer it has just unregistered. The callbacks die outside the lock.
        std::lock_guard callbackLock(registry.callbackMutex);
        {
            std::lock_guard lock(registry.mutex);
            for (const auto& entry : registry.transfers)
                transfers.push_back(entry.second);
        }
        for (const std::shared_ptr<Transfer>& transfer : transfers)
        {
            transfer->progressWanted = false;
            doneCallbacks.push_back(std::move(transfer->onDone));
            progressCallbacks.push_back(std::move(transfer->onProgress));
            transfer->onDone = nullptr;
            transfer->onProgress = nullptr;
        }
    }
    for (const std::shared_ptr<Transfer>& transfer : transfers)
    {
        transfer->control.cancelled = true;
        HttpAbortControl(transfer->control);
    }
}

bool IsAvailable() { return HTTPBackend::IsAvailable(); }

uint64_t GetRegisteredCount()
{
    HttpRegistry& registry = GetHttpRegistry();
    std::lock_guard lock(registry.mutex);
    return registry.transfers.size();
}

std::string WithoutCredentials(std::string_view url)
{
    const size_t scheme = url.find("://");
    const size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
    const size_t end = std::min(url.find_first_of("/?#", start), url.size());
    const size_t at = url.substr(start, end - start).rfind('@');
    if (at == std::string_view::npos)
        return std::string(url);
    return std::string(url.substr(0, start)) + "***" + std::string(url.substr(start + at));
}
} // namespace Quillfern::Net::HTTP

namespace Quillfern::Net::HTTPBackend
{
void SetPerformForTesting(PerformFunction perform)
{
    std::lock_guard lock(HTTP::HttpPerformSeamMutex());
    HTTP::HttpPerformSeam() = std::move(perform);
}
} // namespace Quillfern::Net::HTTPBackend
