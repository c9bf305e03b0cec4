// The browser sign-in's verifier and challenge, its query and page texts, and the loopback listener
// driven by plain sockets standing in for browser tabs.
#include "Net/BrowserSignIn.h"
#include "OS/OS.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <string>
#include <thread>

namespace
{
std::string BrowserTestEncode(std::string_view text)
{
    return Base64Url::Encode(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

std::string BrowserTestChallengeOf(const std::string& verifier)
{
    std::array<uint8_t, 32> digest{};
    OS::Sha256::Holder* hash = nullptr;
    EXPECT_EQ(OS::Sha256::Begin(hash), 0);
    OS::Sha256::Update(hash, std::span(reinterpret_cast<const uint8_t*>(verifier.data()), verifier.size()));
    EXPECT_EQ(OS::Sha256::Finish(hash, digest), 0);
    OS::Sha256::Destroy(hash);
    return Base64Url::Encode(digest);
}

TEST(Base64Url, UrlAlphabetWithoutPaddingAndTheProofKeyPair)
{
    const std::pair<std::string_view, const char*> rows[] = {
        {"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"foob", "Zm9vYg"}, {"\xfb\xff", "-_8"},
        {"\xff\xff\xfe", "___-"}};
    for (const auto& [in, out] : rows)
        EXPECT_EQ(BrowserTestEncode(in), out);

    // The worked example of the proof-key standard (RFC 7636, appendix B).
    const std::array<uint8_t, 32> octets = {116, 24, 223, 180, 151, 153, 224, 37, 79, 250, 96, 125, 216, 173, 187, 186,
                                            22, 212, 37, 77, 105, 214, 191, 240, 91, 88, 5, 88, 83, 132, 141, 121};
    const std::string verifier = Base64Url::Encode(octets);
    EXPECT_EQ(verifier, "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
    EXPECT_EQ(BrowserTestChallengeOf(verifier), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(BrowserSignInQuery, ParametersAndDecoding)
{
    const std::tuple<const char*, const char*, bool, const char*> rows[] = {
        {"code=abc&state=1", "code", true, "abc"},
        {"code=abc&state=1", "state", true, "1"},
        {"code=abc&state=1", "Code", false, ""},
        {"=x&code=y", "code", true, "y"},
        {"code&code=z", "code", true, "z"},
        {"a=1&&code=2", "code", true, "2"},
        {"code=1&code=2", "code", true, "1"},
        {"error=", "error", true, ""},
        {"message=Sign+in%20was%20cancelled", "message", true, "Sign in was cancelled"},
        {"v=%4", "v", true, "%4"},
        {"v=%zz", "v", true, "%zz"},
        {"v=%4g1", "v", true, "%4g1"},
        {"v=%e2%9C%93%", "v", true, "\xe2\x9c\x93%"},
        {"v=a=b", "v", true, "a=b"},
        {"", "code", false, ""},
    };
    for (const auto& [query, name, has, value] : rows)
    {
        EXPECT_EQ(BrowserSignIn::HasQueryParam(query, name), has) << query << " " << name;
        EXPECT_EQ(BrowserSignIn::QueryValue(query, name), value) << query << " " << name;
    }
}

TEST(BrowserSignInPage, SuccessAndFailurePages)
{
    BrowserSignIn signIn;
    ASSERT_TRUE(signIn.Start({"All <b>done</b>", "You may close \"this\" tab & return", "It didn't work"}));
    const std::string head = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Tarnholm</title><style>"
                             "body{margin:0;background:#121018;color:#ece9f3;font:16px/1.5 system-ui,sans-serif}"
                             "main{max-width:520px;margin:4rem auto;padding:1.5rem 2rem;background:#1d1a26;"
                             "border:1px solid #2e2a3a;border-radius:12px}h1{font-size:1.4rem;margin:0 0 .8rem}";
    EXPECT_EQ(signIn.ResultPage("code=1"),
              head + "</style></head><body><main><h1>All &lt;b&gt;done&lt;/b&gt;</h1><p>You may close &quot;this&quot; "
                     "tab &amp; return</p></main></body></html>");
    EXPECT_EQ(signIn.ResultPage(""), signIn.ResultPage("code=1"));
    const std::string failHead = head + "p{color:#ffb3bc}</style></head><body><main><h1>It didn&#39;t work</h1><p>";
    EXPECT_EQ(signIn.ResultPage("error=access_denied&message=Sign+in%20was%20cancelled"),
              failHead + "Sign in was cancelled</p></main></body></html>");
    EXPECT_EQ(signIn.ResultPage("error=access_denied"), failHead + "access_denied</p></main></body></html>");
    EXPECT_EQ(signIn.ResultPage("code=abc&error="), failHead + "</p></main></body></html>");
    EXPECT_EQ(signIn.ResultPage("error=x&message=%3Cscript%3E"), failHead + "&lt;script&gt;</p></main></body></html>");
}

TEST(BrowserSignInRequest, OnlyAGetOfTheCallbackPathCounts)
{
    const std::tuple<const char*, bool, const char*> rows[] = {
        {"GET /callback?code=1 HTTP/1.1\r\nHost: x\r\n\r\n", true, "code=1"},
        {"GET /callback HTTP/1.1\r\n\r\n", true, ""},
        {"GET /callbackX?code=1 HTTP/1.1\r\n\r\n", true, "code=1"},
        {"GET /callback?a?b HTTP/1.1\r\n\r\n", true, "a?b"},
        {"GET /callback?q=1", true, "q=1"},
        {"GET /favicon.ico HTTP/1.1\r\n\r\n", false, ""},
        {"POST /callback?code=1 HTTP/1.1\r\n\r\n", false, ""},
        {"get /callback HTTP/1.1\r\n\r\n", false, ""},
        {"GET /callbac HTTP/1.1\r\n\r\n", false, ""},
        {"GET/callback\r\n\r\n", false, ""},
        {"", false, ""},
    };
    for (const auto& [request, callback, query] : rows)
    {
        std::string found = "untouched";
        const bool isCallback = BrowserSignIn::ReadRequest(request, found) == BrowserSignIn::RequestKind::Callback;
        EXPECT_EQ(isCallback, callback) << request;
        if (callback)
        {
            EXPECT_EQ(found, query) << request;
        }
    }
}

// One browser tab: a blocking socket to the listener.
class BrowserTab
{
public:
    explicit BrowserTab(uint16_t port)
    {
        Socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        Connected = ::connect(Socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        timeval wait{5, 0};
        ::setsockopt(Socket, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    }
    ~BrowserTab() { ::close(Socket); }
    void Send(const std::string& text) { ::send(Socket, text.data(), text.size(), MSG_NOSIGNAL); }
    // Everything up to the server's close (or the receive time-out).
    std::string ReadAll()
    {
        std::string all;
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::recv(Socket, buffer, sizeof(buffer), 0)) > 0)
            all.append(buffer, size_t(n));
        return all;
    }
    bool Connected = false;

private:
    int Socket = -1;
};

// Polls until the listener has looked at the sockets' bytes (a few milliseconds on loopback).
bool BrowserTestPollFor(BrowserSignIn& signIn, std::string& query, int rounds = 50)
{
    for (int i = 0; i < rounds; ++i)
    {
        if (signIn.Poll(query))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

TEST(BrowserSignInListener, StartMakesAFreshProofKeyAndListener)
{
    BrowserSignIn signIn;
    std::string query;
    EXPECT_FALSE(signIn.Poll(query)); // nothing open yet
    ASSERT_TRUE(signIn.Start({}));
    const std::string firstVerifier = signIn.verifier;
    const uint16_t firstPort = signIn.port;
    EXPECT_NE(firstPort, 0);
    for (const std::string* text : {&signIn.verifier, &signIn.challenge})
    {
        EXPECT_EQ(text->size(), 43u);
        EXPECT_EQ(text->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos);
    }
    EXPECT_EQ(signIn.challenge, BrowserTestChallengeOf(signIn.verifier));

    ASSERT_TRUE(signIn.Start({}));
    EXPECT_NE(signIn.verifier, firstVerifier);
    EXPECT_EQ(signIn.challenge, BrowserTestChallengeOf(signIn.verifier));
    if (signIn.port != firstPort)
    {
        EXPECT_FALSE(BrowserTab(firstPort).Connected); // the first listener is gone
    }
    signIn.Stop();
    EXPECT_FALSE(signIn.IsListening());
    EXPECT_EQ(signIn.challenge, BrowserTestChallengeOf(signIn.verifier)); // still readable
    signIn.Stop();
}

TEST(BrowserSignInListener, AnswersOtherRequestsWithNotFoundAndTheCallbackWithThePage)
{
    BrowserSignIn signIn;
    ASSERT_TRUE(signIn.Start({"Done", "Close this tab", "Failed"}));
    std::string query = "untouched";

    BrowserTab icon(signIn.port);
    icon.Send("GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_FALSE(BrowserTestPollFor(signIn, query, 20));
    EXPECT_EQ(query, "untouched");
    const std::string contentType = "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
    const std::string closing = "\r\nConnection: close\r\nCache-Control: no-store\r\n\r\n";
    EXPECT_EQ(icon.ReadAll(), "HTTP/1.1 404 Not Found" + contentType + "9" + closing + "Not found");

    // The request line first, the blank line later: answered once the head is complete.
    BrowserTab tab(signIn.port);
    tab.Send("GET /callback?code=a%2Bb&state=s HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    EXPECT_FALSE(BrowserTestPollFor(signIn, query, 20));
    EXPECT_EQ(signIn.PendingCount(), 1u);
    tab.Send("\r\n");
    ASSERT_TRUE(BrowserTestPollFor(signIn, query));
    EXPECT_EQ(query, "code=a%2Bb&state=s");
    EXPECT_EQ(BrowserSignIn::QueryValue(query, "code"), "a+b");
    const std::string page = signIn.ResultPage(query);
    EXPECT_EQ(tab.ReadAll(), "HTTP/1.1 200 OK" + contentType + std::to_string(page.size()) + closing + page);
}

TEST(BrowserSignInListener, EightPendingAtOnceAndUnfinishedHeadsAreDropped)
{
    BrowserSignIn signIn;
    ASSERT_TRUE(signIn.Start({}));
    std::string query;
    std::vector<std::unique_ptr<BrowserTab>> tabs;
    for (int i = 0; i < 9; ++i)
        tabs.push_back(std::make_unique<BrowserTab>(signIn.port));
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 20 && signIn.PendingCount() < 8; ++i)
    {
        EXPECT_FALSE(signIn.PollAt(query, start));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(signIn.PendingCount(), 8u);

    // The first tab's head grows past the byte limit without its blank line: dropped without an answer.
    tabs[0]->Send("GET /callback?code=1 HTTP/1.1\r\nX: " + std::string(BrowserSignIn::MaxRequestBytes, 'a'));
    for (int i = 0; i < 20 && signIn.PendingCount() == 8; ++i)
    {
        EXPECT_FALSE(signIn.PollAt(query, start));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(tabs[0]->ReadAll(), "");
    // The slot it freed takes the ninth tab on the next call.
    EXPECT_EQ(signIn.PendingCount(), 7u);
    EXPECT_FALSE(signIn.PollAt(query, start));
    EXPECT_EQ(signIn.PendingCount(), 8u);

    // Just short of the time limit the rest wait; at it they are closed without an answer.
    EXPECT_FALSE(signIn.PollAt(query, start + BrowserSignIn::HeadTimeLimit - std::chrono::nanoseconds(1)));
    EXPECT_EQ(signIn.PendingCount(), 8u);
    EXPECT_FALSE(signIn.PollAt(query, start + BrowserSignIn::HeadTimeLimit));
    EXPECT_EQ(signIn.PendingCount(), 0u);
    EXPECT_EQ(tabs[8]->ReadAll(), "");

    // A tab that closes before its head is complete is dropped too.
    {
        BrowserTab gone(signIn.port);
        gone.Send("GET /callback");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(BrowserTestPollFor(signIn, query, 5));
    EXPECT_EQ(signIn.PendingCount(), 0u);
}
} // namespace
