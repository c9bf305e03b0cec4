// The game's HTTP values, the asynchronous client over the engine's transfers (a stand-in backend), and
// the blocking session against a responder on 127.0.0.1.
#include "Net/HttpClient.h"
#include "NetTestSupport.h"

#include <Quillfern/Net/HTTP.h>
#include <Quillfern/Net/Watch.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

namespace
{
namespace HTTP = Quillfern::Net::HTTP;
namespace HTTPBackend = Quillfern::Net::HTTPBackend;
using Quillfern::Net::Testing::HttpAnswer;
using Quillfern::Net::Testing::LoopbackHttpServer;
using Quillfern::Net::Testing::PumpUntil;

TEST(HttpRequestToNet, MethodHeadersBodyAndTimeLimit)
{
    const std::pair<const char*, uint8_t> methods[] = {
        {"POST", HTTP::Post}, {"PUT", HTTP::Put}, {"GET", HTTP::Get}, {"post", HTTP::Get},
        {"DELETE", HTTP::Get}, {"PATCH", HTTP::Get}, {"", HTTP::Get}, {"POSTX", HTTP::Get}};
    for (const auto& [method, code] : methods)
    {
        HttpRequest request;
        request.method = method;
        EXPECT_EQ(HttpRequest::ToNet(request).method, code) << method;
    }

    HttpRequest bare;
    bare.url = "http://127.0.0.1:1/x";
    bare.body = std::string("a\0b", 3);
    const HTTP::Request plain = HttpRequest::ToNet(bare);
    EXPECT_TRUE(plain.headers.empty());
    EXPECT_EQ(plain.url, bare.url);
    EXPECT_EQ(std::string(plain.body.begin(), plain.body.end()), bare.body); // a GET keeps its body
    EXPECT_FLOAT_EQ(plain.timeoutSeconds, 10.0f);
    EXPECT_EQ(plain.maxRedirects, 8u);
    EXPECT_TRUE(plain.downloadPath.empty());

    HttpRequest full;
    full.cookie = "refreshToken=r";
    full.authorization = "Bearer t";
    full.contentType = "application/json";
    full.timeoutMs = 2500;
    const HTTP::Request sent = HttpRequest::ToNet(full);
    ASSERT_EQ(sent.headers.size(), 3u);
    EXPECT_EQ(sent.headers[0], (std::pair<std::string, std::string>{"Content-Type", "application/json"}));
    EXPECT_EQ(sent.headers[1], (std::pair<std::string, std::string>{"Authorization", "Bearer t"}));
    EXPECT_EQ(sent.headers[2], (std::pair<std::string, std::string>{"Cookie", "refreshToken=r"}));
    EXPECT_FLOAT_EQ(sent.timeoutSeconds, 2.5f);
}

TEST(HttpResponseFrom, CookiesAndErrorTexts)
{
    HTTP::Response answer;
    answer.result = HTTP::Ok;
    answer.status = 201;
    answer.body = {'h', 'i'};
    answer.headers = {{"Set-Cookie", "a=1; Path=/"}, {"Content-Type", "text/plain"}, {"set-cookie", "b=2"},
                      {"SET-COOKIE", "c=3; HttpOnly"}, {"Set-Cookie2", "d=4"}, {"X-Set-Cookie", "e=5"}};
    const HttpResponse ok = HttpResponse::From(answer);
    EXPECT_EQ(ok.status, 201);
    EXPECT_EQ(ok.body, "hi");
    EXPECT_EQ(ok.cookies, "a=1; Path=/\nb=2\nc=3; HttpOnly\n");
    EXPECT_EQ(ok.error, "");

    const std::tuple<uint8_t, const char*, const char*> rows[] = {
        {HTTP::Cancelled, "ignored", "cancelled"},
        {HTTP::TimedOut, "", "no answer in time"},
        {HTTP::Failed, "Couldn't connect to server", "Couldn't connect to server"},
        {HTTP::Failed, "", "no answer"},
    };
    for (const auto& [result, text, expected] : rows)
    {
        HTTP::Response failed;
        failed.result = result;
        failed.error = text;
        EXPECT_EQ(HttpResponse::From(failed).error, expected);
        EXPECT_EQ(HttpResponse::From(failed).cookies, "");
    }
}

// A backend stand-in that answers each URL with its path as the body, after the test lets it.
class HttpClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        HTTPBackend::SetPerformForTesting([](const HTTP::Request& request, HTTP::Response& response,
                                             HTTPBackend::Control&) {
            response.result = HTTP::Ok;
            response.status = 200;
            response.body.assign(request.url.begin(), request.url.end());
            response.headers = {{"Set-Cookie", "n=" + request.url}};
        });
    }
    void TearDown() override
    {
        PumpUntil([] { return HTTP::GetRegisteredCount() == 0; });
        HTTPBackend::SetPerformForTesting(nullptr);
    }
    static HttpRequest To(const char* url)
    {
        HttpRequest request;
        request.url = url;
        return request;
    }
    // Runs the frame poll until every transfer has been delivered to the client.
    static void Deliver() { EXPECT_TRUE(PumpUntil([] { return HTTP::GetRegisteredCount() == 0; })); }
};

TEST_F(HttpClientTest, AnswersArriveFromUpdateInSendingOrder)
{
    HttpClient client;
    std::vector<std::string> order;
    for (const char* url : {"u:1", "u:2", "u:3"})
        client.Send(To(url), [&order](const HttpResponse& r) { order.push_back(r.body + "|" + r.cookies); });
    Deliver();
    EXPECT_TRUE(order.empty()); // never from the engine's delivery itself
    client.Update();
    EXPECT_EQ(order, (std::vector<std::string>{"u:1|n=u:1\n", "u:2|n=u:2\n", "u:3|n=u:3\n"}));
    EXPECT_EQ(client.PendingCount(), 0u);
}

TEST_F(HttpClientTest, ACallbacksOwnSendIsAnsweredByALaterUpdate)
{
    HttpClient client;
    std::vector<std::string> order;
    client.Send(To("u:first"), [&](const HttpResponse& r) {
        order.push_back(r.body);
        client.Send(To("u:second"), [&](const HttpResponse& s) { order.push_back(s.body); });
    });
    client.Send(To("u:other"), [&](const HttpResponse& r) { order.push_back(r.body); });
    Deliver();
    client.Update();
    EXPECT_EQ(order, (std::vector<std::string>{"u:first", "u:other"}));
    EXPECT_EQ(client.PendingCount(), 1u);
    Deliver();
    client.Update();
    EXPECT_EQ(order, (std::vector<std::string>{"u:first", "u:other", "u:second"}));
}

TEST_F(HttpClientTest, CancelledJobsNeverCallBackAndReleaseTheirCaptures)
{
    HttpClient client;
    auto captured = std::make_shared<int>(0);
    int calls = 0;
    client.Send(To("u:a"), [&calls, captured](const HttpResponse&) { ++calls; });
    client.Send(To("u:b"), [&calls](const HttpResponse&) { ++calls; });
    Deliver(); // both finished, not yet handed over
    client.CancelAll();
    EXPECT_EQ(captured.use_count(), 1);
    client.Update();
    EXPECT_EQ(calls, 0);

    // A callback that cancels: the rest of its batch is still delivered, the unfinished job is not.
    std::vector<std::string> order;
    client.Send(To("u:c"), [&](const HttpResponse& r) {
        order.push_back(r.body);
        client.CancelAll();
    });
    client.Send(To("u:d"), [&](const HttpResponse& r) { order.push_back(r.body); });
    Deliver();
    client.Send(To("u:e"), [&](const HttpResponse& r) { order.push_back(r.body); });
    client.Update();
    Deliver();
    client.Update();
    EXPECT_EQ(order, (std::vector<std::string>{"u:c", "u:d"}));
}

// A responder whose answers the test picks by path.
class HttpSessionTest : public ::testing::Test
{
protected:
    void SetUp() override { Quillfern::Net::Testing::ClearProxyEnvironment(); }
    std::map<std::string, std::string> answers;
    LoopbackHttpServer server{[this](const Quillfern::Net::Testing::ReceivedRequest& request) {
        const auto found = answers.find(request.target);
        return found != answers.end() ? found->second : HttpAnswer(500, "unknown");
    }};
};

TEST_F(HttpSessionTest, SizeLimitComesBeforeTheStatus)
{
    answers["/65"] = HttpAnswer(200, std::string(65, 'x'));
    answers["/64"] = HttpAnswer(200, std::string(64, 'y'));
    answers["/404"] = HttpAnswer(404, "not there!");
    answers["/404long"] = HttpAnswer(404, std::string(100, 'z'));
    answers["/204"] = HttpAnswer(204, "");
    const std::tuple<const char*, uint64_t, const char*, int32_t> rows[] = {
        {"/65", 64, "an answer past the size limit", 200},
        {"/65", 0, "", 200},
        {"/64", 64, "", 200},
        {"/404", 64, "HTTP 404", 404},
        {"/404long", 64, "an answer past the size limit", 404},
        {"/204", 64, "HTTP 204", 204},
    };
    HttpSession session(5000);
    for (const auto& [path, limit, error, status] : rows)
    {
        const HttpResponse answer = session.Get(server.Url(path), limit);
        EXPECT_EQ(answer.error, error) << path << " " << limit;
        EXPECT_EQ(answer.status, status) << path;
    }
    EXPECT_EQ(session.Get(server.Url("/65"), 0).body, std::string(65, 'x'));
    EXPECT_EQ(session.Get(server.Url("/404"), 0).body, "not there!"); // kept as received
}

TEST(HttpSessionCancel, WakesTheWaitingGetAndRefusesLaterOnes)
{
    // A listener that never answers: the Get waits until the cancel.
    const int quiet = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(quiet, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(quiet, 4), 0);
    socklen_t length = sizeof(address);
    ::getsockname(quiet, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/slow";

    HttpSession session(60000);
    std::thread canceller([&session] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        session.Cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    const HttpResponse answer = session.Get(url, 0);
    canceller.join();
    EXPECT_EQ(answer.error, "cancelled");
    EXPECT_EQ(answer.status, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(session.Get(url, 0).error, "cancelled");
    ::close(quiet);
}
} // namespace
