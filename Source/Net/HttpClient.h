#pragma once
// The game thread's asynchronous HTTP client (load screen, sign-in). Callbacks never run inside Send:
// Update, called once per frame by the owner, hands every finished answer to its callback in the order
// the requests were sent. CancelAll (and the destructor) drops every request; none of their callbacks
// runs afterwards, and whatever they captured is released at once.
//
//   HttpClient http;
//   http.Send({.method = "POST", .url = api + "/auth/token", .body = json, .contentType = "application/json"},
//             [](const HttpResponse& answer) { ... answer.status, answer.body, answer.cookies ... });
//   http.Update();   // each frame
#include "Net/HttpSession.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class HttpClient
{
public:
    using DoneFunction = std::function<void(const HttpResponse&)>;

    HttpClient() = default;
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    void Send(HttpRequest request, DoneFunction onDone);
    // A callback may Send (answered by a later Update) or CancelAll (the other answers of this Update
    // are still delivered).
    void Update();
    void CancelAll();
    size_t PendingCount() const { return Jobs.size(); }

    struct Job
    {
        DoneFunction onDone;
        uint64_t transferId = 0;
        std::mutex mutex; // done and response: the completion fills them
        bool done = false;
        bool cancelled = false;
        HttpResponse response;
    };

private:
    std::vector<std::shared_ptr<Job>> Jobs; // oldest first
};
