#pragma once
// The game's end of a browser sign-in: a one-time verifier with its S256 challenge, and a listener on
// 127.0.0.1 at a port the system picks. The browser comes back with a GET of "/callback?..." carrying
// the outcome; Poll, called once per frame on the game thread, answers it with a small result page and
// hands over the query. Every other request gets "404 Not Found". Nothing blocks and nothing logs.
//
//   BrowserSignIn signIn;
//   if (signIn.Start({done, doneText, failed}))  // then open the start page with signIn.port, .challenge
//   ...
//   std::string query;
//   if (signIn.Poll(query)) { code = BrowserSignIn::QueryValue(query, "code"); signIn.Stop(); }
#include <Quillfern/Net/Sockets.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Base64Url
{
// The URL-safe alphabet without padding: 32 bytes give 43 characters.
std::string Encode(std::span<const uint8_t> bytes);
}

class BrowserSignIn
{
public:
    struct PageTexts
    {
        std::string doneTitle;
        std::string doneText;
        std::string failTitle;
    };

    // Limits on what a browser (or anything else on this machine) may make the listener hold.
    static constexpr uint32_t ListenBacklog = 16;
    static constexpr size_t MaxPending = 8;
    static constexpr size_t ReadChunk = 2048;
    static constexpr size_t MaxRequestBytes = 16384;
    static constexpr std::chrono::nanoseconds HeadTimeLimit{5'000'000'000};

    BrowserSignIn() = default;
    ~BrowserSignIn();
    BrowserSignIn(const BrowserSignIn&) = delete;
    BrowserSignIn& operator=(const BrowserSignIn&) = delete;

    // A fresh verifier, challenge and listener; false without random bytes or a listener.
    bool Start(const PageTexts& texts);
    // True when the callback was answered in this call; query then holds what followed its '?'.
    bool Poll(std::string& query);
    // Poll at a given steady-clock time (tests step the clock).
    bool PollAt(std::string& query, std::chrono::steady_clock::time_point now);
    // Closes the pending connections without an answer and the listener; the verifier stays readable.
    void Stop();
    bool IsListening() const { return Listening != nullptr; }
    size_t PendingCount() const { return Pending.size(); }

    static bool HasQueryParam(std::string_view query, std::string_view name);
    // The parameter's value with '+' and %XX decoded; empty when absent.
    static std::string QueryValue(std::string_view query, std::string_view name);
    static std::string EscapeHtml(std::string_view text);
    std::string ResultPage(std::string_view query) const;

    // What a complete request head asks for: the callback (query filled), or anything else.
    enum class RequestKind : uint8_t { Callback, Other };
    static RequestKind ReadRequest(std::string_view request, std::string& query);

    uint16_t port = 0;
    std::string verifier;
    std::string challenge;

private:
    struct PendingConnection
    {
        std::unique_ptr<Quillfern::Net::Connection> connection;
        std::string request;
        std::chrono::steady_clock::time_point acceptedAt;
    };

    static bool FindQueryParam(std::string_view query, std::string_view name, std::string_view& value);
    static void WriteResponse(Quillfern::Net::Connection& connection, std::string_view status, std::string_view body);

    PageTexts Texts;
    std::unique_ptr<Quillfern::Net::Listener> Listening;
    std::vector<PendingConnection> Pending;
};
