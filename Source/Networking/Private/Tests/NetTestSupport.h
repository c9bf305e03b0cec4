#pragma once
// Helpers of the Net tests: a controllable clock, pumping the frame poll until a condition holds, and
// a small blocking HTTP responder on 127.0.0.1 that answers from a handler in the test.

#include <Quillfern/Net/SocketBackend.h>
#include <Quillfern/Net/Watch.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Quillfern::Net::Testing
{
// A test clock the stagger and limit tests step by hand. Each scope starts it afresh, so a test that
// moved it near the end of its range leaves nothing behind for the next one (or a repeated run).
inline constexpr int64_t NetTestClockStart = 1'000'000'000;
inline std::atomic<int64_t> NetTestNow{NetTestClockStart};
inline int64_t NetTestClockRead() { return NetTestNow.load(); }

struct ScopedTestClock
{
    ScopedTestClock()
    {
        NetTestNow = NetTestClockStart;
        SetClockForTesting(&NetTestClockRead);
    }
    ~ScopedTestClock() { SetClockForTesting(nullptr); }
    void Advance(int64_t nanoseconds) { NetTestNow += nanoseconds; }
};

// Runs the frame poll until the condition holds or about five seconds of real time pass.
inline bool PumpUntil(const std::function<bool()>& condition, int milliseconds = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end)
    {
        PollWatchedCores();
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    PollWatchedCores();
    return condition();
}

// Proxies from the environment must not route loopback test traffic elsewhere.
inline void ClearProxyEnvironment()
{
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        unsetenv(name);
}

struct ReceivedRequest
{
    std::string method;
    std::string target;
    std::string head; // request line and headers, as received
    std::string body;
};

// A one-thread HTTP/1.1 responder: reads each request (head and Content-Length body), hands it to the
// handler and writes back what the handler returns, then closes the connection. The handler may also
// hold the connection by sleeping; Stop ends the thread.
class LoopbackHttpServer
{
public:
    using Handler = std::function<std::string(const ReceivedRequest&)>;

    explicit LoopbackHttpServer(Handler handler) : RequestHandler(std::move(handler))
    {
        ListenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        ::setsockopt(ListenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(ListenFd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ::listen(ListenFd, 16);
        socklen_t length = sizeof(address);
        ::getsockname(ListenFd, reinterpret_cast<sockaddr*>(&address), &length);
        Port = ntohs(address.sin_port);
        Thread = std::thread([this] { Serve(); });
    }
    ~LoopbackHttpServer() { Stop(); }

    void Stop()
    {
        if (!Thread.joinable())
            return;
        Stopping = true;
        ::shutdown(ListenFd, SHUT_RDWR);
        Thread.join();
        ::close(ListenFd);
    }

    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(Port) + path; }
    uint16_t GetPort() const { return Port; }
    std::atomic<int> Requests{0};
    std::atomic<bool> Stopping{false};

private:
    void Serve()
    {
        while (!Stopping)
        {
            const int client = ::accept4(ListenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                return;
            std::string data;
            char buffer[4096];
            size_t headEnd = std::string::npos;
            while (headEnd == std::string::npos)
            {
                const ssize_t n = ::recv(client, buffer, sizeof(buffer), 0);
                if (n <= 0)
                    break;
                data.append(buffer, size_t(n));
                headEnd = data.find("\r\n\r\n");
            }
            if (headEnd == std::string::npos)
            {
                ::close(client);
                continue;
            }
            ReceivedRequest request;
            request.head = data.substr(0, headEnd + 2);
            size_t length = 0;
            for (const char* key : {"\r\nContent-Length:", "\r\ncontent-length:"})
            {
                const size_t at = request.head.find(key);
                if (at != std::string::npos)
                    length = size_t(std::strtoull(request.head.c_str() + at + std::strlen(key), nullptr, 10));
            }
            request.body = data.substr(headEnd + 4);
            while (request.body.size() < length)
            {
                const ssize_t n = ::recv(client, buffer, sizeof(buffer), 0);
                if (n <= 0)
                    break;
                request.body.append(buffer, size_t(n));
            }
            const size_t space = request.head.find(' ');
            request.method = request.head.substr(0, space);
            request.target = request.head.substr(space + 1, request.head.find(' ', space + 1) - space - 1);
            ++Requests;
            const std::string answer = RequestHandler(request);
            size_t sent = 0;
            while (sent < answer.size())
            {
                const ssize_t n = ::send(client, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += size_t(n);
            }
            ::close(client);
        }
    }

    Handler RequestHandler;
    int ListenFd = -1;
    uint16_t Port = 0;
    std::thread Thread;
};

inline std::string HttpAnswer(int status, const std::string& body, const std::string& extraHeaders = "")
{
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n" + extraHeaders + "\r\n" + body;
}
} // namespace Quillfern::Net::Testing
