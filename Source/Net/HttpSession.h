#pragma once
// The game's HTTP in two forms over the same request and answer values:
// - HttpClient (Net/HttpClient.h), asynchronous, for the load screen and sign-in on the game thread;
// - HttpSession, a blocking GET for worker threads (the self-updater's requests): one request at a time,
//   with the session's time-out, an optional body limit and a cancel that another thread may call at any
//   moment. Bodies come back exactly as sent (no Accept-Encoding is offered, nothing is decoded).
//
//   HttpSession session(6000);
//   HttpResponse answer = session.Get(url, 64);
//   if (!answer.error.empty()) ...          // "HTTP 404", "no answer in time", "cancelled", ...
//   // elsewhere: session.Cancel();        // wakes the waiting Get within a few milliseconds
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace Quillfern::Net::HTTP
{
struct Request;
struct Response;
}

// A request as the game writes it: headers are texts, and an empty one is not sent.
struct HttpRequest
{
    std::string method;        // "POST" or "PUT" exactly; anything else is GET
    std::string url;
    std::string body;          // sent as is, also with GET
    std::string contentType;   // "Content-Type"
    std::string authorization; // "Authorization", sent unchanged (the caller writes the scheme word)
    std::string cookie;        // "Cookie"
    uint32_t timeoutMs = 10000; // the whole transfer

    // Headers in the order Content-Type, Authorization, Cookie; the engine's redirect limit; body in memory.
    static Quillfern::Net::HTTP::Request ToNet(const HttpRequest& request);
};

struct HttpResponse
{
    int32_t status = 0;  // 0 when no answer arrived
    std::string body;
    std::string cookies; // every Set-Cookie value in header order, each followed by LF
    std::string error;   // empty when the exchange completed, whatever the status

    // error: "cancelled", "no answer in time", the engine's text, or "no answer" when it gave none.
    static HttpResponse From(const Quillfern::Net::HTTP::Response& response);
};

class HttpSession
{
public:
    explicit HttpSession(int32_t timeoutMilliseconds);
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    // limit 0: no limit. Errors, first that applies: "cancelled", the transfer's ("no answer in time"
    // after the time-out, a transport text), "an answer past the size limit" (whatever the status), then
    // "HTTP {}" for any status but 200. The body is kept as far as it was received.
    HttpResponse Get(const std::string& url, uint64_t limit);
    // Ends the running transfer and refuses every later one with "cancelled".
    void Cancel();

    struct State;

private:
    int32_t Timeout;
    std::shared_ptr<State> Shared;
};
