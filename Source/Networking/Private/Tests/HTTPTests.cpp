// HTTP transfers over libcurl against a responder thread on 127.0.0.1, plus the header handling,
// downloads, deadlines and callback detaching.
#include "NetTestSupport.h"

#include <Quillfern/Core/CoreEvents.h>
#include <Quillfern/Core/EventBus.h>
#include <Quillfern/Core/FrameStages.h>
#include <Quillfern/Net/HTTP.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>

namespace Quillfern::Net
{
namespace
{
using Testing::HttpAnswer;
using Testing::LoopbackHttpServer;
using Testing::PumpUntil;
using Testing::ReceivedRequest;

struct HttpOutcome
{
    bool done = false;
    HTTP::Response response;
};

// Sends and pumps the frame poll until the completion arrives (at most `milliseconds`).
HTTP::Response HttpTestRun(HTTP::Request request, HTTP::ProgressFunction progress = nullptr, int milliseconds = 10000)
{
    auto outcome = std::make_shared<HttpOutcome>();
    HTTP::Send(std::move(request), [outcome](const HTTP::Response& r) {
        outcome->response = r;
        outcome->done = true;
    }, std::move(progress));
    EXPECT_TRUE(PumpUntil([&] { return outcome->done; }, milliseconds));
    return outcome->response;
}

std::string HttpTestBody(const HTTP::Response& response) { return std::string(response.body.begin(), response.body.end()); }

class HttpTest : public ::testing::Test
{
protected:
    void SetUp() override { Testing::ClearProxyEnvironment(); }
    void TearDown() override
    {
        PumpUntil([] { return HTTP::GetRegisteredCount() == 0; }, 5000);
    }
};

TEST_F(HttpTest, GetsAndPostsWithHeadersInOrderAndIncreasingIds)
{
    std::vector<ReceivedRequest> seen;
    std::mutex mutex;
    LoopbackHttpServer server([&](const ReceivedRequest& request) {
        std::lock_guard lock(mutex);
        seen.push_back(request);
        return HttpAnswer(201, "made:" + request.body, "X-Mixed-Case: yes\r\n");
    });
    HTTP::Request request;
    request.method = HTTP::Post;
    request.url = server.Url("/items?x=1");
    request.headers = {{"X-First", "1"}, {"X-Second", "2"}, {"X-Empty", ""}};
    request.body = {'a', 'b', 'c'};

    bool calledInsideSend = false;
    bool inSend = true;
    bool onPlatformTag = false;
    const uint64_t first = HTTP::Send(request, [&](const HTTP::Response& r) {
        calledInsideSend = inSend;
        // The response's lists stay charged to the Platform tag all the way from the worker.
        onPlatformTag = !r.body.empty() && !r.headers.empty() &&
                        r.body.get_allocator().resource() == HTTP::GetHttpMemory() &&
                        r.headers.get_allocator().resource() == HTTP::GetHttpMemory();
    }, nullptr);
    inSend = false;
    const uint64_t second = HTTP::Send(request, nullptr, nullptr);
    EXPECT_EQ(second, first + 1);
    PumpUntil([] { return HTTP::GetRegisteredCount() == 0; });
    EXPECT_FALSE(calledInsideSend);
    EXPECT_TRUE(onPlatformTag);

    const HTTP::Response response = HttpTestRun(request);
    EXPECT_EQ(response.result, HTTP::Ok);
    EXPECT_EQ(response.status, 201u);
    EXPECT_EQ(HttpTestBody(response), "made:abc");
    EXPECT_EQ(response.FindHeader("x-mixed-CASE"), "yes");
    EXPECT_EQ(response.FindHeader("X-Mixed"), "");
    EXPECT_EQ(response.url, request.url);

    std::lock_guard lock(mutex);
    ASSERT_FALSE(seen.empty());
    const ReceivedRequest& got = seen.back();
    EXPECT_EQ(got.method, "POST");
    EXPECT_EQ(got.target, "/items?x=1");
    EXPECT_EQ(got.body, "abc");
    EXPECT_NE(got.head.find("User-Agent: Quillfern\r\n"), std::string::npos);
    EXPECT_NE(got.head.find("Accept-Encoding: gzip, deflate\r\n"), std::string::npos);
    EXPECT_EQ(got.head.find("Expect:"), std::string::npos) << "no 100-continue wait";
    EXPECT_LT(got.head.find("X-First: 1"), got.head.find("X-Second: 2"));
    EXPECT_NE(got.head.find("X-Empty:"), std::string::npos);
}

TEST_F(HttpTest, MethodsGoOutByName)
{
    std::vector<std::string> methods;
    std::mutex mutex;
    LoopbackHttpServer server([&](const ReceivedRequest& request) {
        std::lock_guard lock(mutex);
        methods.push_back(request.method);
        return HttpAnswer(200, "");
    });
    for (uint8_t code : {0, 2, 3, 4, 5, 77})
    {
        HTTP::Request request;
        request.method = code;
        request.url = server.Url("/");
        EXPECT_EQ(HttpTestRun(request).result, HTTP::Ok);
    }
    std::lock_guard lock(mutex);
    EXPECT_EQ(methods, (std::vector<std::string>{"GET", "PUT", "DELETE", "PATCH", "HEAD", "GET"}));
    EXPECT_STREQ(HTTP::MethodName(1), "POST");
}

TEST_F(HttpTest, RedirectsFollowUpToTheLimitAndKeepOnlyTheFinalHeaders)
{
    LoopbackHttpServer server([&](const ReceivedRequest& request) {
        if (request.target == "/old")
            return std::string("HTTP/1.1 302 Found\r\nLocation: /new\r\nX-Hop: 1\r\nContent-Length: 0\r\n\r\n");
        return HttpAnswer(200, "arrived", "X-Final: 1\r\n");
    });
    HTTP::Request request;
    request.url = server.Url("/old");
    request.maxRedirects = 0;
    HTTP::Response stopped = HttpTestRun(request);
    EXPECT_EQ(stopped.result, HTTP::Ok);
    EXPECT_EQ(stopped.status, 302u);
    EXPECT_EQ(stopped.url, request.url);
    EXPECT_EQ(stopped.FindHeader("Location"), "/new");

    request.maxRedirects = 8;
    HTTP::Response followed = HttpTestRun(request);
    EXPECT_EQ(followed.status, 200u);
    EXPECT_EQ(followed.url, server.Url("/new"));
    EXPECT_EQ(HttpTestBody(followed), "arrived");
    EXPECT_EQ(followed.FindHeader("X-Hop"), "") << "the redirect's headers do not mix into the final ones";
    EXPECT_EQ(followed.FindHeader("X-Final"), "1");
}

TEST_F(HttpTest, GzipBodiesArriveDecoded)
{
    const uint8_t packed[] = {31, 139, 8, 0, 22, 34, 32, 107, 2, 255, 203, 72, 205, 201, 201, 87, 200, 64, 39,
                              117, 20, 82, 82, 147, 243, 83, 82, 83, 0, 37, 207, 139, 13, 32, 0, 0, 0};
    LoopbackHttpServer server([&](const ReceivedRequest&) {
        return HttpAnswer(200, std::string(reinterpret_cast<const char*>(packed), sizeof(packed)),
                          "Content-Encoding: gzip\r\n");
    });
    HTTP::Request request;
    request.url = server.Url("/packed");
    const HTTP::Response response = HttpTestRun(request);
    EXPECT_EQ(response.result, HTTP::Ok);
    EXPECT_EQ(HttpTestBody(response), "hello hello hello hello, decoded");
}

TEST_F(HttpTest, RefusesOtherSchemesAndHeadersThatWouldInjectLines)
{
    LoopbackHttpServer server([&](const ReceivedRequest&) { return HttpAnswer(200, ""); });
    for (const char* url : {"ftp://127.0.0.1/file", "not a url", "file:///etc/passwd"})
    {
        SCOPED_TRACE(url);
        HTTP::Request request;
        request.url = url;
        const HTTP::Response response = HttpTestRun(request);
        EXPECT_EQ(response.result, HTTP::Failed);
        EXPECT_EQ(response.error, std::string("not an http/https URL: ") + url);
    }
    {
        HTTP::Request request;
        request.url = "ftp://player:hunter2@127.0.0.1/file";
        EXPECT_EQ(HttpTestRun(request).error, "not an http/https URL: ftp://***@127.0.0.1/file");
    }
    struct Case
    {
        std::string Name, Value, Shown;
    };
    const Case cases[] = {{"X-Test", "a\r\nX-Evil: 1", "X-Test"},
                          {"Authorization", std::string("secret\0tail", 11), "Authorization"},
                          {"X-Bad\nName", "v", "X-Bad\\nName"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Shown);
        HTTP::Request request;
        request.url = server.Url("/");
        request.headers = {{c.Name, c.Value}};
        const HTTP::Response response = HttpTestRun(request);
        EXPECT_EQ(response.result, HTTP::Failed);
        EXPECT_EQ(response.error, "invalid request header: " + c.Shown);
        EXPECT_EQ(response.error.find("secret"), std::string::npos) << "header values never reach error texts";
    }
    EXPECT_EQ(server.Requests.load(), 0) << "nothing was sent";
}

// A responder that holds each request until released, so a transfer is blocked inside the backend.
struct HeldServer
{
    std::atomic<bool> release{false};
    LoopbackHttpServer server{[this](const ReceivedRequest&) {
        while (!release && !server.Stopping)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return HttpAnswer(200, "late");
    }};
    ~HeldServer()
    {
        release = true;
        server.Stop();
    }
};

TEST_F(HttpTest, CancelWakesABlockedTransferAtOnce)
{
    HeldServer held;
    HTTP::Request request;
    request.url = held.server.Url("/slow");
    request.timeoutSeconds = 0;
    auto outcome = std::make_shared<HttpOutcome>();
    const uint64_t id = HTTP::Send(request, [outcome](const HTTP::Response& r) {
        outcome->response = r;
        outcome->done = true;
    }, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return held.server.Requests.load() == 1; }));
    const auto start = std::chrono::steady_clock::now();
    HTTP::Cancel(id);
    ASSERT_TRUE(PumpUntil([&] { return outcome->done; }));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(800)) << "not at the next 1 s tick";
    EXPECT_EQ(outcome->response.result, HTTP::Cancelled);
    EXPECT_EQ(outcome->response.error, "cancelled");
    HTTP::Cancel(id); // delivered: ignored
    HTTP::Cancel(999999);
}

TEST_F(HttpTest, DeadlinesFireOnTheClockAndOneBeyondItsRangeIsNoLimit)
{
    Testing::ScopedTestClock clock;
    {
        HeldServer held;
        HTTP::Request request;
        request.url = held.server.Url("/slow");
        request.timeoutSeconds = 5.0f;
        auto outcome = std::make_shared<HttpOutcome>();
        HTTP::Send(request, [outcome](const HTTP::Response& r) {
            outcome->response = r;
            outcome->done = true;
        }, nullptr);
        ASSERT_TRUE(PumpUntil([&] { return held.server.Requests.load() == 1; }));
        clock.Advance(4'000'000'000);
        HTTP::PokeTimeoutWatcher();
        EXPECT_FALSE(PumpUntil([&] { return outcome->done; }, 100));
        clock.Advance(1'000'000'001);
        HTTP::PokeTimeoutWatcher();
        ASSERT_TRUE(PumpUntil([&] { return outcome->done; }));
        EXPECT_EQ(outcome->response.result, HTTP::TimedOut);
        EXPECT_EQ(outcome->response.error, "timed out");
    }
    // now + limit would wrap past the clock's largest value into the past: no limit instead of an
    // immediate time-out.
    LoopbackHttpServer server([&](const ReceivedRequest&) { return HttpAnswer(200, "ok"); });
    Testing::NetTestNow = INT64_MAX - 1000;
    for (float limit : {1.0f, 1e30f})
    {
        HTTP::Request request;
        request.url = server.Url("/");
        request.timeoutSeconds = limit;
        const HTTP::Response response = HttpTestRun(request);
        EXPECT_EQ(response.result, HTTP::Ok) << limit;
    }
    HTTP::StopTimeoutWatcher();
}

TEST_F(HttpTest, ProgressArrivesWithTheTotalAndOnlyWhenAsked)
{
    const std::string big(300000, 'x');
    LoopbackHttpServer server([&](const ReceivedRequest& request) {
        if (request.target == "/unsized")
            return std::string("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n") + big;
        return HttpAnswer(200, big);
    });
    for (const char* path : {"/sized", "/unsized"})
    {
        SCOPED_TRACE(path);
        uint64_t lastDone = 0, lastTotal = 99, calls = 0;
        HTTP::Request request;
        request.url = server.Url(path);
        const HTTP::Response response = HttpTestRun(request, [&](uint64_t done, uint64_t total) {
            ++calls;
            lastDone = done;
            lastTotal = total;
        });
        EXPECT_EQ(response.body.size(), big.size());
        EXPECT_GE(calls, 1u);
        EXPECT_EQ(lastDone, big.size());
        EXPECT_EQ(lastTotal, std::string(path) == "/sized" ? big.size() : 0u);
    }
    // Without a progress callback nothing but the completion is queued.
    HTTP::Request request;
    request.url = server.Url("/sized");
    bool done = false;
    HTTP::Send(request, [&](const HTTP::Response&) { done = true; }, nullptr);
    uint64_t mostQueued = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (mostQueued == 0 && std::chrono::steady_clock::now() < end)
        mostQueued = std::max(mostQueued, GetWatchCounts().deferred);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(mostQueued, 1u);
    EXPECT_EQ(GetWatchCounts().deferred, 1u) << "only the completion";
    PumpUntil([&] { return done; });
}

class HttpDownloadTest : public HttpTest
{
protected:
    void SetUp() override
    {
        HttpTest::SetUp();
        Dir = std::filesystem::temp_directory_path() /
              ("qf-net-download-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(Dir);
        std::filesystem::create_directories(Dir);
        Target = (Dir / "file.bin").string();
        std::ofstream(Target) << "old";
    }
    void TearDown() override
    {
        HttpTest::TearDown();
        std::filesystem::remove_all(Dir);
    }
    std::string ReadTarget()
    {
        std::ifstream in(Target, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::filesystem::path Dir;
    std::string Target;
};

TEST_F(HttpDownloadTest, OnlyACompleteTwoHundredReplacesTheTarget)
{
    LoopbackHttpServer server([&](const ReceivedRequest& request) {
        return request.target == "/missing" ? HttpAnswer(404, "nope") : HttpAnswer(200, "new contents");
    });
    HTTP::Request request;
    request.url = server.Url("/missing");
    request.downloadPath = Target;
    HTTP::Response response = HttpTestRun(request);
    EXPECT_EQ(response.result, HTTP::Ok);
    EXPECT_EQ(response.status, 404u);
    EXPECT_EQ(ReadTarget(), "old");
    EXPECT_FALSE(std::filesystem::exists(Target + ".download"));

    request.url = server.Url("/file");
    response = HttpTestRun(request);
    EXPECT_EQ(response.result, HTTP::Ok);
    EXPECT_TRUE(response.body.empty()) << "the body went to the file";
    EXPECT_EQ(ReadTarget(), "new contents");
    EXPECT_FALSE(std::filesystem::exists(Target + ".download"));

    request.downloadPath = (Dir / "no-such-dir" / "x").string();
    response = HttpTestRun(request);
    EXPECT_EQ(response.result, HTTP::Failed);
    EXPECT_EQ(response.error, "can't open " + request.downloadPath + ".download for writing");
}

// A small compressed answer may decode to any size: the body stops at the request's limit, by default
// DefaultMaxBodyBytes in memory, with a size error; a download past its limit leaves the target as it was.
TEST_F(HttpDownloadTest, DecodedBodiesStopAtTheirLimit)
{
    const auto deflated = [](size_t size) {
        const std::string zeros(size, '\0');
        uLongf length = compressBound(static_cast<uLong>(size));
        std::string packed(length, '\0');
        EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(packed.data()), &length,
                            reinterpret_cast<const Bytef*>(zeros.data()), static_cast<uLong>(size), 9),
                  Z_OK);
        packed.resize(length);
        return packed;
    };
    constexpr uint64_t MiB = 1u << 20;
    const std::map<std::string, std::string> answers = {
        {"/exact", deflated(MiB)}, {"/over", deflated(MiB + 1)}, {"/huge", deflated(HTTP::DefaultMaxBodyBytes + 1)}};
    LoopbackHttpServer server([&](const ReceivedRequest& request) {
        return HttpAnswer(200, answers.at(request.target), "Content-Encoding: deflate\r\n");
    });
    struct Case
    {
        const char* Path;
        uint64_t Limit;
        bool Download;
        uint64_t Kept; // body bytes of a good answer; 0: refused past Shown
        uint64_t Shown;
    };
    const Case cases[] = {{"/exact", MiB, false, MiB, 0},
                          {"/over", MiB, false, 0, MiB},
                          {"/huge", 0, false, 0, HTTP::DefaultMaxBodyBytes},
                          {"/huge", HTTP::DefaultMaxBodyBytes + 1, false, HTTP::DefaultMaxBodyBytes + 1, 0},
                          {"/exact", MiB, true, MiB, 0},
                          {"/over", MiB, true, 0, MiB}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.Path) + (c.Download ? " to a file" : " in memory"));
        std::ofstream(Target) << "old";
        HTTP::Request request;
        request.url = server.Url(c.Path);
        request.maxBodyBytes = c.Limit;
        if (c.Download)
            request.downloadPath = Target;
        // 64 MiB decoded through a sanitizer build on a loaded machine takes far longer than a small answer,
        // longer at times than the request's default 30 s limit, which is not what this test is about.
        request.timeoutSeconds = 170.0f;
        const HTTP::Response response = HttpTestRun(request, nullptr, 180000);
        if (c.Kept != 0)
        {
            EXPECT_EQ(response.result, HTTP::Ok) << response.error;
            EXPECT_EQ(c.Download ? std::filesystem::file_size(Target) : response.body.size(), c.Kept);
            continue;
        }
        EXPECT_EQ(response.result, HTTP::Failed);
        EXPECT_EQ(response.error, "the response body is larger than " + std::to_string(c.Shown) + " bytes");
        EXPECT_TRUE(response.body.empty());
        EXPECT_EQ(ReadTarget(), "old");
        EXPECT_FALSE(std::filesystem::exists(Target + ".download"));
    }
}

// Two downloads to one target at once: the second must not truncate or share the first one's file,
// which would let the first keep writing into the target after the second moved it in.
TEST_F(HttpDownloadTest, ASecondDownloadToARunningOnesTargetIsRefused)
{
    HeldServer held;
    LoopbackHttpServer fast([](const ReceivedRequest&) { return HttpAnswer(200, "second contents"); });
    HTTP::Request first;
    first.url = held.server.Url("/first");
    first.downloadPath = Target;
    auto outcome = std::make_shared<HttpOutcome>();
    HTTP::Send(first, [outcome](const HTTP::Response& r) {
        outcome->response = r;
        outcome->done = true;
    }, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return held.server.Requests.load() == 1; }));

    HTTP::Request second;
    second.url = fast.Url("/second");
    second.downloadPath = Target;
    const HTTP::Response refused = HttpTestRun(second);
    EXPECT_EQ(refused.result, HTTP::Failed);
    EXPECT_EQ(refused.error, "can't open " + Target + ".download for writing");
    EXPECT_EQ(ReadTarget(), "old");

    held.release = true;
    ASSERT_TRUE(PumpUntil([&] { return outcome->done; }));
    EXPECT_EQ(outcome->response.result, HTTP::Ok) << outcome->response.error;
    EXPECT_EQ(ReadTarget(), "late");
    EXPECT_FALSE(std::filesystem::exists(Target + ".download"));

    // A ".download" left behind by a killed run holds no lock: the next download takes it over.
    std::ofstream(Target + ".download") << "stale partial bytes";
    const HTTP::Response after = HttpTestRun(second);
    EXPECT_EQ(after.result, HTTP::Ok) << after.error;
    EXPECT_EQ(ReadTarget(), "second contents");
}

TEST_F(HttpDownloadTest, AFailedFlushFailsTheDownloadAndKeepsTheTarget)
{
    // The ".download" file leads to a device that takes writes into the buffer but fails the flush,
    // the way a full disk does: the short file must not move in as a good download.
    std::error_code error;
    std::filesystem::create_symlink("/dev/full", Target + ".download", error);
    if (error)
        GTEST_SKIP() << "no /dev/full link: " << error.message();
    LoopbackHttpServer server([&](const ReceivedRequest&) { return HttpAnswer(200, "short"); });
    HTTP::Request request;
    request.url = server.Url("/file");
    request.downloadPath = Target;
    const HTTP::Response response = HttpTestRun(request);
    EXPECT_EQ(response.result, HTTP::Failed);
    EXPECT_EQ(response.error, "can't write " + Target);
    EXPECT_EQ(ReadTarget(), "old");
    EXPECT_FALSE(std::filesystem::is_symlink(Target + ".download"));
    EXPECT_FALSE(std::filesystem::exists(Target + ".download"));
}

TEST_F(HttpTest, DetachedCallbacksAreNeverCalled)
{
    HeldServer held;
    bool called = false;
    bool progressed = false;
    HTTP::Request request;
    request.url = held.server.Url("/slow");
    for (int i = 0; i < 2; ++i)
        HTTP::Send(request, [&](const HTTP::Response&) { called = true; }, [&](uint64_t, uint64_t) { progressed = true; });
    ASSERT_TRUE(PumpUntil([&] { return held.server.Requests.load() >= 1; }));
    // The module's unload watcher hears the event; it is published from another thread, as an
    // unloading image may be, while the main thread is between passes.
    static int ownerTag = 0;
    NetworkImpl::Register(&ownerTag);
    std::thread([] { EventBus::Get().Publish(ImageUnloadingEvent{}); }).join();
    held.release = true;
    ASSERT_TRUE(PumpUntil([] { return HTTP::GetRegisteredCount() == 0; }));
    EXPECT_FALSE(called);
    EXPECT_FALSE(progressed);
    FrameStages::Unregister(&ownerTag);
    NetworkImpl::Unregister();
}

// A completion is unregistered as it is delivered; a detach from another thread meanwhile must still
// wait for that callback to return, or the image could unload under it.
TEST_F(HttpTest, DetachWaitsForACompletionRunningOnTheMainThread)
{
    LoopbackHttpServer server([](const ReceivedRequest&) { return HttpAnswer(200, "ok"); });
    HTTP::Request request;
    request.url = server.Url("/");
    std::thread detacher;
    std::atomic<bool> detachReturned{false};
    bool returnedWhileRunning = true;
    bool done = false;
    HTTP::Send(request, [&](const HTTP::Response&) {
        detacher = std::thread([&] {
            HTTP::DetachCallbacks();
            detachReturned = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        returnedWhileRunning = detachReturned.load();
        done = true;
    }, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return done; }));
    detacher.join();
    EXPECT_FALSE(returnedWhileRunning);
}

TEST_F(HttpTest, AThrowingRunCompletesFailedWithItsText)
{
    HTTPBackend::SetPerformForTesting([](const HTTP::Request&, HTTP::Response&, HTTPBackend::Control&) {
        throw std::runtime_error("backend broke");
    });
    HTTP::Request request;
    request.url = "http://127.0.0.1:1/";
    const HTTP::Response response = HttpTestRun(request);
    HTTPBackend::SetPerformForTesting(nullptr);
    EXPECT_EQ(response.result, HTTP::Failed);
    EXPECT_EQ(response.error, "backend broke");
}

TEST(HttpHeaders, RawHeaderBlocksAndContentLength)
{
    const HTTP::HeaderList headers =
        HTTP::ParseRawHeaders("HTTP/1.1 200 OK\r\nA: 1\r\nB:\t value \r\nno colon\r\nA: 2\r\n\r\nLast:tail");
    const HTTP::HeaderList expected = {{"A", "1"}, {"B", "value "}, {"A", "2"}, {"Last", "tail"}};
    EXPECT_EQ(headers, expected);

    struct Case
    {
        const char* Text;
        uint64_t Total;
    };
    const Case cases[] = {{"123", 123},
                          {"  42abc", 42},
                          {"", 0},
                          {"x1", 0},
                          {"18446744073709551615", UINT64_MAX},
                          {"18446744073709551616", 0},
                          {"99999999999999999999999", 0}};
    for (const Case& c : cases)
        EXPECT_EQ(HTTP::ParseContentLength(c.Text), c.Total) << c.Text;
}

TEST(HttpHeaders, EveryStatusLineStartsAFreshBlock)
{
    HTTPBackend::HeaderBlock block;
    for (const char* line : {"HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/1.1 302 Found\r\n", "Location: /b\r\n",
                             "\r\n", "HTTP/1.1 200 OK\r\n", "Content-Length: 5\r\n", "\r\n"})
        block.AddLine(line);
    EXPECT_EQ(block.GetStatus(), 200u);
    const HTTP::HeaderList expected = {{"Content-Length", "5"}};
    EXPECT_EQ(block.Parse(), expected);
}
} // namespace
} // namespace Quillfern::Net

namespace Quillfern::Net
{
TEST(HttpUrlText, CredentialsNeverShow)
{
    struct Case
    {
        const char* url;
        const char* shown;
    };
    const Case cases[] = {
        {"http://host/path", "http://host/path"},
        {"http://user:pw@host:8080/a@b", "http://***@host:8080/a@b"},
        {"https://a@b@host?q=@", "https://***@host?q=@"},
        {"user:pw@host", "***@host"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HTTP::WithoutCredentials(c.url), c.shown) << c.url;
}
} // namespace Quillfern::Net
