#pragma once
// The engine's asynchronous HTTP client. Send hands a request to an HTTP worker and returns its id at
// once; progress (at most once per frame) and the response arrive on the main thread in the frame poll.
// A request may stream its body into a file, which replaces the target only after a complete 2xx answer.
//
//   Net::HTTP::Request request;
//   request.url = "https://example.org/status";
//   uint64_t id = Net::HTTP::Send(std::move(request), [](const Net::HTTP::Response& r) { ... }, nullptr);
//   Net::HTTP::Cancel(id);   // completes with Result::Cancelled unless it already finished

#include <Quillfern/Core/Memory.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory_resource>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Quillfern::Net::HTTP
{
enum Method : uint8_t { Get = 0, Post = 1, Put = 2, Delete = 3, Patch = 4, Head = 5 };
enum Result : uint8_t { Ok = 0, Cancelled = 1, TimedOut = 2, Failed = 3 };

// Requests and responses keep their lists on the Platform memory tag. As with every pmr container, a
// copy-constructed one falls back to the default resource; assigning into a default-made one keeps the tag.
using HeaderList = std::pmr::vector<std::pair<std::string, std::string>>;
using ByteList = std::pmr::vector<uint8_t>;
inline std::pmr::memory_resource* GetHttpMemory() { return Memory::GetResource(MemoryTag::Platform); }

// The largest body an answer held in memory may decode to unless its request says otherwise: 64 MiB.
inline constexpr uint64_t DefaultMaxBodyBytes = 64ull << 20;

struct Request
{
    uint8_t method = Get;
    std::string url;             // absolute http or https URL
    HeaderList headers{GetHttpMemory()}; // sent in order
    ByteList body{GetHttpMemory()};      // empty sends none
    float timeoutSeconds = 30.0f; // whole transfer and each network step; 0 or less: no limit
    uint32_t maxRedirects = 8;    // 0 follows none
    // When set, the body goes to this file instead of memory, through downloadPath + ".download", which
    // stays locked until it is moved in: a second download to a target whose download runs fails.
    std::string downloadPath;
    // The largest body, counted after gzip or deflate decoding, the answer may bring. Past it the transfer
    // stops at once, Failed with "the response body is larger than {} bytes", its body dropped (a download
    // leaves its target as it was). 0: DefaultMaxBodyBytes in memory, no limit for a download.
    uint64_t maxBodyBytes = 0;
};

struct Response
{
    uint8_t result = Failed; // Ok means the exchange completed; the caller judges the status
    uint32_t status = 0;     // 0 when no response arrived
    HeaderList headers{GetHttpMemory()}; // of the final response, in order, duplicates kept
    ByteList body{GetHttpMemory()};
    std::string url;         // the final URL after redirects
    std::string error;

    // The first header of that name, ignoring ASCII case; empty when none.
    std::string_view FindHeader(std::string_view name) const;
};

using DoneFunction = std::function<void(const Response&)>;
using ProgressFunction = std::function<void(uint64_t done, uint64_t total)>;

// "GET", "POST", "PUT", "DELETE", "PATCH", "HEAD"; any other code is "GET".
const char* MethodName(uint8_t method);

// Either callback may be empty; both run only on the main thread, never inside Send. Ids start at 1.
uint64_t Send(Request request, DoneFunction onDone, ProgressFunction onProgress);
// Unknown or already delivered ids are ignored.
void Cancel(uint64_t id);
void CancelAll();
// Stops and joins the deadline watcher and forgets every deadline; a later deadline starts a new one.
void StopTimeoutWatcher();
// Drops every transfer's callbacks and cancels it; after it returns none of them is called again.
void DetachCallbacks();
bool IsAvailable();
// Transfers registered and not yet delivered, for tests and tools.
uint64_t GetRegisteredCount();
// Wakes the deadline watcher so it re-reads the clock; tests call it after moving their clock on.
void PokeTimeoutWatcher();

// Header lines after the status line: "Name: value" with leading blanks and tabs of the value removed.
HeaderList ParseRawHeaders(std::string_view block);
// Content-Length as a progress total: leading blanks skipped, digits up to the first other character;
// 0 when absent, without digits, or past 64 bits.
uint64_t ParseContentLength(std::string_view value);
// The URL as it may be shown or logged: a user name and password before the host become "***", so a
// credential given in the URL never reaches a log or a terminal.
std::string WithoutCredentials(std::string_view url);
} // namespace Quillfern::Net::HTTP

namespace Quillfern::Net::HTTPBackend
{
// The part of a transfer the backend sees.
struct Control
{
    std::atomic<bool> cancelled{false};
    std::atomic<bool> timedOut{false};
    std::mutex mutex;              // guards abort
    std::function<void()> abort;   // installed while the backend blocks; interrupts it
    std::function<void(uint64_t done, uint64_t total)> onProgress;
    std::function<bool(std::span<const uint8_t> chunk)> onBody; // false stops the transfer
};

bool IsAvailable();
// Carries out one request on the calling thread. On entry the response holds Failed, status 0 and the
// request's URL; on return the outcome, with the abort hook removed again.
void Perform(const HTTP::Request& request, HTTP::Response& response, Control& control);

// Collects response header lines as the transfer reads them. A status line starts a new block, so the
// headers of interim (1xx) and redirect (3xx) answers never mix with the final one.
class HeaderBlock
{
public:
    // One line as the transfer delivers it, line end included or not.
    void AddLine(std::string_view line);
    const std::string& GetText() const { return Text; }
    uint32_t GetStatus() const { return Status; }
    HTTP::HeaderList Parse() const { return HTTP::ParseRawHeaders(Text); }

private:
    std::string Text;
    uint32_t Status = 0;
};

// A seam for tests: replaces Perform for every transfer (null restores the real one).
using PerformFunction = std::function<void(const HTTP::Request&, HTTP::Response&, Control&)>;
void SetPerformForTesting(PerformFunction perform);
} // namespace Quillfern::Net::HTTPBackend
