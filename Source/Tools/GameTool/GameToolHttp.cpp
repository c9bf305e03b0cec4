// qfgametool's web commands: the browser sign-in listener and one request through the game's HTTP
// client, as the load screen makes them.
//   browser-signin [--wait S]: "port=", "verifier=", "challenge=" at once, then "query=" once the
//     browser's callback arrived; exit 1 when none came within S seconds (default 120).
//   http METHOD URL [--content-type T] [--authorization A] [--cookie C] [--data T] [--timeout-ms N]:
//     "status=", "error=", a "cookie=" line per Set-Cookie value, then the body; exit 1 on an error.
#include "GameToolNet.h"
#include "Net/BrowserSignIn.h"
#include "Net/HttpClient.h"

#include <Quillfern/Net/Watch.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace
{
bool GameToolHttpNumber(const std::string& text, double& value)
{
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return !text.empty() && end == text.c_str() + text.size() && value >= 0.0 && value < 1e9;
}
} // namespace

int GameToolBrowserSignIn(const std::vector<std::string>& args)
{
    double wait = 120.0;
    for (size_t i = 0; i < args.size(); ++i)
    {
        if (args[i] == "--wait" && i + 1 < args.size() && GameToolHttpNumber(args[i + 1], wait))
            ++i;
        else
        {
            std::fputs("usage: qfgametool browser-signin [--wait SECONDS]\n", stderr);
            return 2;
        }
    }
    BrowserSignIn signIn;
    if (!signIn.Start({"Signed in", "You can close this tab and return to the game.", "Sign-in failed"}))
    {
        std::fputs("browser-signin: the loopback listener could not be opened\n", stderr);
        return 1;
    }
    std::cout << "port=" << signIn.port << "\nverifier=" << signIn.verifier << "\nchallenge=" << signIn.challenge
              << std::endl;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(wait);
    std::string query;
    while (!signIn.Poll(query))
    {
        if (std::chrono::steady_clock::now() >= end)
        {
            std::fprintf(stderr, "browser-signin: no callback within %g s\n", wait);
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::cout << "query=" << query << std::endl;
    return 0;
}

int GameToolHttp(const std::vector<std::string>& args)
{
    const auto usage = [] {
        std::fputs("usage: qfgametool http METHOD URL [--content-type T] [--authorization A] [--cookie C] [--data T]"
                   " [--timeout-ms N]\n",
                   stderr);
        return 2;
    };
    if (args.size() < 2)
        return usage();
    HttpRequest request;
    request.method = args[0];
    request.url = args[1];
    for (size_t i = 2; i < args.size(); i += 2)
    {
        if (i + 1 >= args.size())
            return usage();
        const std::string& value = args[i + 1];
        double number = 0.0;
        if (args[i] == "--content-type")
            request.contentType = value;
        else if (args[i] == "--authorization")
            request.authorization = value;
        else if (args[i] == "--cookie")
            request.cookie = value;
        else if (args[i] == "--data")
            request.body = value;
        else if (args[i] == "--timeout-ms" && GameToolHttpNumber(value, number) && number <= 4294967295.0)
            request.timeoutMs = static_cast<uint32_t>(number);
        else
            return usage();
    }

    HttpClient client;
    bool done = false;
    HttpResponse answer;
    client.Send(request, [&](const HttpResponse& response) {
        answer = response;
        done = true;
    });
    // The frame loop of the game in miniature: the poll delivers, the client's update hands over.
    while (!done)
    {
        Quillfern::Net::PollWatchedCores();
        client.Update();
        if (!done)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    Quillfern::Net::ShutdownWorkers();
    std::cout << "status=" << answer.status << "\nerror=" << answer.error << "\n";
    size_t start = 0;
    while (start < answer.cookies.size())
    {
        const size_t end = answer.cookies.find('\n', start);
        std::cout << "cookie=" << answer.cookies.substr(start, end - start) << "\n";
        start = end + 1;
    }
    std::cout << answer.body << std::flush;
    return answer.error.empty() ? 0 : 1;
}
