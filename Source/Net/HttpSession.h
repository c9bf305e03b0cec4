#pragma once
// A blocking HTTP GET for worker threads (the self-updater's requests): one request at a time, with the
// session's time-out, an optional body limit and a cancel that another thread may call at any moment.
// Bodies come back exactly as sent (no Accept-Encoding is offered, nothing is decoded).
//
//   HttpSession session(6000);
//   HttpResponse answer = session.Get(url, 64);
//   if (!answer.error.empty()) ...          // "HTTP 404", "no answer in time", "cancelled", ...
//   // elsewhere: session.Cancel();        // wakes the waiting Get within a few milliseconds
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

struct HttpResponse
{
    std::string body;
    std::string error; // empty on success
    long status = 0;
};

class HttpSession
{
public:
    explicit HttpSession(int32_t timeoutMilliseconds);
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    // limit 0: no limit. Errors: the transfer's ("no answer in time" after the time-out), "cancelled",
    // "an answer past the size limit", or "HTTP {}" for any status but 200.
    HttpResponse Get(const std::string& url, uint64_t limit);
    // Ends the running transfer and refuses every later one with "cancelled".
    void Cancel();

    struct State;

private:
    int32_t Timeout;
    std::shared_ptr<State> Shared;
};
