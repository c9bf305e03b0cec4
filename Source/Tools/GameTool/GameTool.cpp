// qfgametool: the game's OS layer, endpoints and DEFLATE decoder from the command line.
//   sha256 [F] | hmac KEYHEX [F] | verify-rsa --modulus-hex H|--modulus-base64 B MSG SIG
//   inflate [--limit N] IN OUT | endpoints | lock PATH --shared|--exclusive [--hold S] | mkdirs PATH
//   spawn [--inactive] -- PROG ARGS... | startup-state
//   movemath ... | collision FILE [--ray ...]... [--cook OUT] | move WORLD|none [...] (GameToolMovement.cpp)
//   prefs get KEY [DEFAULT] | prefs set KEY VALUE | prefs remove KEY | frames FILE (GameToolPrefs.cpp,
//   GameToolFrames.cpp) | look-json [FILE] (GameToolLook.cpp)
//   browser-signin [--wait S] | http METHOD URL [--content-type T] [--authorization A] [--cookie C]
//   [--data T] [--timeout-ms N] (GameToolHttp.cpp)
// Exit codes: 0 ok, 1 failure, 2 usage. F absent or "-" reads standard input.
#include "GameToolMovement.h"
#include "GameToolNet.h"
#include "Net/Endpoints.h"
#include "Net/Inflate.h"
#include "OS/OS.h"
#include "Update/UpdateManifest.h" // Base64::Decode, the update key's reader

#include <Quillfern/Core/StringUtils.h>
#include <Quillfern/Tools/ToolSupport.h>

#include <fmt/format.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr int GameToolOk = 0;
constexpr int GameToolFailed = 1;
constexpr int GameToolUsage = 2;

int GameToolUsageError()
{
    std::fputs("usage: qfgametool sha256 [F] | hmac KEYHEX [F] | verify-rsa --modulus-hex H|--modulus-base64 B MSG SIG\n"
               "       | inflate [--limit N] IN OUT | endpoints | lock PATH --shared|--exclusive [--hold S]\n"
               "       | mkdirs PATH | spawn [--inactive] -- PROG ARGS... | startup-state\n"
               "       | movemath OP ARGS... | collision FILE [--ray ...]... [--cook OUT] | move WORLD|none [...]\n"
               "       | prefs get KEY [DEFAULT] | prefs set KEY VALUE | prefs remove KEY | frames FILE\n"
               "       | look-json [FILE] | browser-signin [--wait S] | http METHOD URL [--content-type T]\n"
               "         [--authorization A] [--cookie C] [--data T] [--timeout-ms N]\n",
               stderr);
    return GameToolUsage;
}

std::string GameToolHex(std::span<const uint8_t> bytes)
{
    std::string hex;
    for (uint8_t b : bytes)
        hex += fmt::format("{:02x}", b);
    return hex;
}

bool GameToolFromHex(const std::string& text, std::vector<uint8_t>& bytes)
{
    if (text.size() % 2 != 0)
        return false;
    bytes.clear();
    for (size_t i = 0; i < text.size(); i += 2)
    {
        const int high = Quillfern::String::HexDigitValue(text[i]);
        const int low = Quillfern::String::HexDigitValue(text[i + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes.push_back(uint8_t(high << 4 | low));
    }
    return true;
}

int GameToolSha256(const std::vector<std::string>& args)
{
    if (args.size() > 1)
        return GameToolUsageError();
    std::vector<uint8_t> bytes;
    if (!GameToolRead(args.empty() ? "" : args[0], bytes))
    {
        std::fprintf(stderr, "sha256: '%s' can't be read. Nothing hashed\n", args.empty() ? "-" : args[0].c_str());
        return GameToolFailed;
    }
    OS::Sha256::Holder* holder = nullptr;
    if (OS::Sha256::Begin(holder) != 0)
    {
        std::fputs("sha256: the digest is unavailable. Nothing hashed\n", stderr);
        return GameToolFailed;
    }
    uint8_t digest[32];
    OS::Sha256::Update(holder, bytes);
    const int32_t status = OS::Sha256::Finish(holder, digest);
    OS::Sha256::Destroy(holder);
    if (status != 0)
        return GameToolFailed;
    std::printf("%s\n", GameToolHex(digest).c_str());
    return GameToolOk;
}

int GameToolHmac(const std::vector<std::string>& args)
{
    if (args.empty() || args.size() > 2)
        return GameToolUsageError();
    std::vector<uint8_t> key;
    if (!GameToolFromHex(args[0], key))
    {
        // The key itself is never echoed.
        std::fputs("hmac: the key is not hex. Nothing computed\n", stderr);
        return GameToolUsage;
    }
    std::vector<uint8_t> message;
    if (!GameToolRead(args.size() > 1 ? args[1] : "", message))
    {
        std::fprintf(stderr, "hmac: '%s' can't be read. Nothing computed\n", args.size() > 1 ? args[1].c_str() : "-");
        return GameToolFailed;
    }
    uint8_t mac[32];
    if (!OS::HmacSha256(key, message, mac))
        return GameToolFailed;
    std::printf("%s\n", GameToolHex(mac).c_str());
    return GameToolOk;
}

int GameToolVerifyRsa(const std::vector<std::string>& args)
{
    if (args.size() != 4)
        return GameToolUsageError();
    std::vector<uint8_t> modulus;
    bool parsed = false;
    if (args[0] == "--modulus-hex")
        parsed = GameToolFromHex(args[1], modulus);
    else if (args[0] == "--modulus-base64")
        parsed = Base64::Decode(args[1], modulus);
    else
        return GameToolUsageError();
    if (!parsed)
    {
        std::fputs("verify-rsa: the modulus doesn't decode. Nothing verified\n", stderr);
        return GameToolUsage;
    }
    std::vector<uint8_t> message;
    std::vector<uint8_t> signature;
    if (!Quillfern::Tools::ReadWholeFile(args[2], message) || !Quillfern::Tools::ReadWholeFile(args[3], signature))
    {
        std::fputs("verify-rsa: the message or signature file can't be read. Nothing verified\n", stderr);
        return GameToolFailed;
    }
    const bool ok = OS::VerifyRsaSha256(message, signature, modulus);
    std::puts(ok ? "ok" : "bad");
    return ok ? GameToolOk : GameToolFailed;
}

int GameToolInflate(const std::vector<std::string>& args)
{
    uint64_t limit = 16u * 1024 * 1024;
    std::vector<std::string> paths;
    for (size_t i = 0; i < args.size(); ++i)
    {
        if (args[i] == "--limit" && i + 1 < args.size())
        {
            char* end = nullptr;
            limit = std::strtoull(args[++i].c_str(), &end, 10);
            if (end == nullptr || *end != '\0' || args[i].empty() || args[i][0] == '-')
                return GameToolUsageError();
        }
        else
            paths.push_back(args[i]);
    }
    if (paths.size() != 2)
        return GameToolUsageError();
    std::vector<uint8_t> packed;
    if (!Quillfern::Tools::ReadWholeFile(paths[0], packed))
    {
        std::fprintf(stderr, "inflate: '%s' can't be read. Nothing written\n", paths[0].c_str());
        return GameToolFailed;
    }
    std::pmr::vector<uint8_t> plain;
    if (!Inflate::Decode(packed, plain, limit))
    {
        std::fprintf(stderr, "inflate: '%s' is not a raw DEFLATE stream within %llu bytes. Nothing written\n",
                     paths[0].c_str(), static_cast<unsigned long long>(limit));
        return GameToolFailed;
    }
    if (!Quillfern::Tools::WriteWholeFile(paths[1], plain.data(), plain.size()))
    {
        std::fprintf(stderr, "inflate: '%s' can't be written\n", paths[1].c_str());
        return GameToolFailed;
    }
    std::printf("bytes=%zu\n", plain.size());
    return GameToolOk;
}

int GameToolEndpoints(const std::vector<std::string>& args)
{
    if (!args.empty())
        return GameToolUsageError();
    std::printf("api=%s\ngame-host=%s\nupdate=%s\nversion=%s\n", Endpoints::ApiUrl().c_str(),
                Endpoints::GameHost().c_str(), Endpoints::UpdateUrl().c_str(), Endpoints::ClientVersion().c_str());
    return GameToolOk;
}

int GameToolLock(const std::vector<std::string>& args)
{
    if (args.size() != 2 && args.size() != 4)
        return GameToolUsageError();
    double hold = 0.0;
    if (args.size() == 4)
    {
        if (args[2] != "--hold")
            return GameToolUsageError();
        char* end = nullptr;
        hold = std::strtod(args[3].c_str(), &end);
        if (end == nullptr || *end != '\0' || !(hold >= 0.0) || hold > 86400.0)
            return GameToolUsageError();
    }
    int32_t error = 0;
    OS::FileHandle file = nullptr;
    if (args[1] == "--shared")
        file = OS::OpenShared(args[0], error);
    else if (args[1] == "--exclusive")
        file = OS::OpenExclusive(args[0], false, error);
    else
        return GameToolUsageError();
    if (file == nullptr)
    {
        std::printf("error=%d sharing-violation=%d\n", error, OS::IsSharingViolation(error) ? 1 : 0);
        return GameToolFailed;
    }
    std::puts("locked");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::duration<double>(hold));
    OS::CloseFile(file);
    return GameToolOk;
}

int GameToolMkdirs(const std::vector<std::string>& args)
{
    if (args.size() != 1)
        return GameToolUsageError();
    const int32_t error = OS::CreateDirectories(args[0]);
    std::printf("error=%d\n", error);
    return error == 0 ? GameToolOk : GameToolFailed;
}

int GameToolSpawn(const std::vector<std::string>& args)
{
    size_t at = 0;
    bool activate = true;
    if (at < args.size() && args[at] == "--inactive")
    {
        activate = false;
        ++at;
    }
    if (at >= args.size() || args[at] != "--" || at + 1 >= args.size())
        return GameToolUsageError();
    const std::string program = args[at + 1];
    const std::vector<std::string> arguments(args.begin() + long(at + 2), args.end());
    OS::ProcessRecord process;
    const int32_t error = OS::StartProcess(program, arguments, {}, activate, process);
    if (error != 0)
    {
        std::fprintf(stderr, "spawn: '%s' didn't start (%d). Nothing run\n", program.c_str(), error);
        return GameToolFailed;
    }
    bool crashed = false;
    uint32_t code = 0;
    while (!OS::CrashExitCode(process, crashed, code))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    OS::CloseProcess(process);
    std::printf("ended=1 crashed=%d code=%u\n", crashed ? 1 : 0, code);
    return GameToolOk;
}

int GameToolStartupState(const std::vector<std::string>& args)
{
    if (!args.empty())
        return GameToolUsageError();
    std::printf("inactive=%d\n", OS::StartupShowState() ? 1 : 0);
    return GameToolOk;
}
} // namespace

bool GameToolRead(const std::string& path, std::vector<uint8_t>& bytes)
{
    if (path.empty() || path == "-")
    {
        std::cin >> std::noskipws;
        bytes.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        return !std::cin.bad();
    }
    return Quillfern::Tools::ReadWholeFile(path, bytes);
}

int main(int argc, char** argv)
{
    if (argc < 2)
        return GameToolUsageError();
    // An ignored SIGCHLD inherited from the caller would make the system reap our children itself, and
    // spawn could then never read how its child ended.
    std::signal(SIGCHLD, SIG_DFL);
    const std::string command = argv[1];
    const std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "sha256")
        return GameToolSha256(args);
    if (command == "hmac")
        return GameToolHmac(args);
    if (command == "verify-rsa")
        return GameToolVerifyRsa(args);
    if (command == "inflate")
        return GameToolInflate(args);
    if (command == "endpoints")
        return GameToolEndpoints(args);
    if (command == "lock")
        return GameToolLock(args);
    if (command == "mkdirs")
        return GameToolMkdirs(args);
    if (command == "spawn")
        return GameToolSpawn(args);
    if (command == "startup-state")
        return GameToolStartupState(args);
    if (command == "movemath")
        return GameToolMovemath(args);
    if (command == "collision")
        return GameToolCollision(args);
    if (command == "move")
        return GameToolMove(args);
    if (command == "prefs")
        return GameToolPrefs(args);
    if (command == "frames")
        return GameToolFrames(args);
    if (command == "look-json")
        return GameToolLookJson(args);
    if (command == "browser-signin")
        return GameToolBrowserSignIn(args);
    if (command == "http")
        return GameToolHttp(args);
    return GameToolUsageError();
}
