// qfnet: the Net module from the command line, pumped the way the player pumps it (the frame poll).
//
// qfnet connect HOST PORT [--send T] [--out F] [--wait S]
// qfnet listen PORT [--echo] [--once] [--wait S]
// qfnet udp BIND [--to A --send T] [--echo] [--once] [--wait S]
// qfnet tls HOST PORT [--pin B64|--pin-hex HEX] [--name N] [--send T] [--out F] [--wait S]
// qfnet tls --listen PORT --p12 F [--password P] [--echo] [--wait S]
// qfnet http METHOD URL [--header H]... [--data T] [--timeout S] [--max-redirects N] [--download P]
//                       [--out F] [--progress] [--cancel-after S] [--max-body N]
//
// One flushed "key=value ..." line per event. The last line is "state=N error=TEXT" for sockets
// (N: 0 connecting, 1 open, 2 closed, 3 failed) or "result=R status=S url=URL error=TEXT" for HTTP
// (R: 0 ok, 1 cancelled, 2 timed out, 3 failed). Exit 0 when the connection opened or the transfer
// completed, 1 otherwise, 2 for bad arguments. A TLS client prints "opened peer-sha256=HEX" (the SHA-256 of
// the server's DER leaf certificate); without a pin the certificate is checked against the system trust
// and the name. A TLS listener prints "listening port=P", or a last line "error=TEXT" and exits 1. --wait bounds a run in seconds (connect and udp: 5 by
// default; listen: none). Header values are never printed.
#include <Quillfern/Net/HTTP.h>
#include <Quillfern/Net/Sockets.h>
#include <Quillfern/Net/TLS.h>
#include <Quillfern/Net/Watch.h>

#include <fmt/format.h>

#include <openssl/evp.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

using namespace Quillfern;

namespace
{
constexpr int NetToolUsageExit = 2;

std::atomic<bool> NetToolInterrupted{false};

int Usage(const std::string& problem = {})
{
    if (!problem.empty())
        std::fprintf(stderr, "qfnet: %s\n", problem.c_str());
    std::fprintf(stderr,
                 "usage: qfnet connect HOST PORT [--send T] [--out F] [--wait S]\n"
                 "       qfnet listen PORT [--echo] [--once] [--wait S]\n"
                 "       qfnet udp BIND [--to A --send T] [--echo] [--once] [--wait S]\n"
                 "       qfnet tls HOST PORT [--pin B64|--pin-hex HEX] [--name N] [--send T] [--out F] [--wait S]\n"
                 "       qfnet tls --listen PORT --p12 F [--password P] [--echo] [--wait S]\n"
                 "       qfnet http METHOD URL [--header H]... [--data T] [--timeout S] [--max-redirects N]\n"
                 "                  [--download P] [--out F] [--progress] [--cancel-after S] [--max-body N]\n");
    return NetToolUsageExit;
}

// Text from outside (a URL, a system or server error) shown in a line: control characters are written
// as \xNN, so a line break inside it can never start a line of its own in the key=value output.
std::string Printable(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text)
    {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f)
            out += fmt::format("\\x{:02x}", byte);
        else
            out += c;
    }
    return out;
}

void Line(const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Options after the positional arguments: flags, and options that take one value (repeatable ones
// keep every value in order).
struct NetToolOptions
{
    std::map<std::string, std::vector<std::string>> values;
    std::map<std::string, bool> flags;

    bool Has(const std::string& name) const { return values.count(name) != 0 || flags.count(name) != 0; }
    std::string Get(const std::string& name) const
    {
        auto found = values.find(name);
        return found == values.end() ? std::string() : found->second.back();
    }
};

bool ParseOptions(int argc, char** argv, int first, const std::vector<std::string>& valued,
                  const std::vector<std::string>& flagged, NetToolOptions& out, std::string& problem)
{
    for (int i = first; i < argc; ++i)
    {
        const std::string option = argv[i];
        if (std::find(flagged.begin(), flagged.end(), option) != flagged.end())
        {
            out.flags[option] = true;
            continue;
        }
        if (std::find(valued.begin(), valued.end(), option) == valued.end())
        {
            problem = fmt::format("unknown option '{}'", option);
            return false;
        }
        if (i + 1 >= argc)
        {
            problem = fmt::format("'{}' wants a value", option);
            return false;
        }
        out.values[option].push_back(argv[++i]);
    }
    return true;
}

bool ParseSeconds(const std::string& text, double& out)
{
    const auto result = std::from_chars(text.data(), text.data() + text.size(), out);
    return result.ec == std::errc() && result.ptr == text.data() + text.size() && std::isfinite(out) && out >= 0;
}

bool ReadSecondsOption(const NetToolOptions& options, const std::string& name, double fallback, double& out,
                       std::string& problem)
{
    out = fallback;
    if (!options.Has(name))
        return true;
    if (!ParseSeconds(options.Get(name), out))
    {
        problem = fmt::format("{} wants seconds, not '{}'", name, options.Get(name));
        return false;
    }
    return true;
}

std::span<const uint8_t> Bytes(const std::string& text) { return {reinterpret_cast<const uint8_t*>(text.data()), text.size()}; }

// Runs the frame poll every millisecond until done() or the time (seconds; negative: none) is up.
void Pump(double seconds, const std::function<bool()>& done)
{
    const auto start = std::chrono::steady_clock::now();
    for (;;)
    {
        Net::PollWatchedCores();
        if (done() || NetToolInterrupted)
            return;
        if (seconds >= 0 && std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >= seconds)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The output file of --out, or null without one; false when it can't be opened.
bool OpenOutFile(const NetToolOptions& options, std::FILE*& out)
{
    out = nullptr;
    if (options.Has("--out") && (out = std::fopen(options.Get("--out").c_str(), "wb")) == nullptr)
    {
        std::fprintf(stderr, "qfnet: can't open %s for writing\n", options.Get("--out").c_str());
        return false;
    }
    return true;
}

// Pumps an outgoing stream (plain or TLS) until it ends or the wait is up: prints the opened line the
// caller makes, each read, sends --send once open, and ends with "state=N error=TEXT".
template <typename Stream, typename OpenedLine>
int RunStream(Stream& stream, const NetToolOptions& options, std::FILE* out, double wait, OpenedLine openedLine)
{
    bool outFailed = false;
    bool opened = false;
    bool ended = false;
    std::string pending = options.Get("--send");
    stream.SetCallback([&](Net::SocketEvent event) {
        switch (event)
        {
        case Net::SocketEvent::Opened:
            opened = true;
            Line(openedLine());
            break;
        case Net::SocketEvent::Readable:
        {
            uint8_t buffer[65536];
            const uint64_t count = stream.Receive(buffer);
            if (count > 0)
            {
                Line(fmt::format("event=readable bytes={}", count));
                if (out != nullptr && std::fwrite(buffer, 1, count, out) != count)
                    outFailed = true;
            }
            break;
        }
        case Net::SocketEvent::Closed:
            ended = true;
            Line("event=closed");
            break;
        case Net::SocketEvent::Failed:
            ended = true;
            Line("event=failed");
            break;
        }
    });
    Pump(wait, [&] {
        if (opened && !pending.empty())
        {
            const uint64_t sent = stream.Send(Bytes(pending));
            if (sent > 0)
            {
                Line(fmt::format("event=sent bytes={}", sent));
                pending.erase(0, sent);
            }
        }
        return ended;
    });
    if (out != nullptr && std::fclose(out) != 0)
        outFailed = true;
    Line(fmt::format("state={} error={}", int(stream.GetState()), Printable(stream.GetError())));
    if (outFailed)
    {
        std::fprintf(stderr, "qfnet: can't write %s, the received bytes are incomplete\n", options.Get("--out").c_str());
        return 1;
    }
    return opened ? 0 : 1;
}

int Connect(int argc, char** argv)
{
    if (argc < 4)
        return Usage("connect wants HOST and PORT");
    uint16_t port = 0;
    if (!Net::ParsePort(argv[3], port))
        return Usage(fmt::format("'{}' is not a port", argv[3]));
    NetToolOptions options;
    std::string problem;
    double wait = 0;
    if (!ParseOptions(argc, argv, 4, {"--send", "--out", "--wait"}, {}, options, problem) ||
        !ReadSecondsOption(options, "--wait", 5.0, wait, problem))
        return Usage(problem);
    std::FILE* out = nullptr;
    if (!OpenOutFile(options, out))
        return 1;
    auto connection = Net::Connect(argv[2], port);
    return RunStream(*connection, options, out, wait,
                     [&] { return fmt::format("event=opened peer={}", connection->GetPeer().ToString()); });
}

int ListenCommand(int argc, char** argv)
{
    if (argc < 3)
        return Usage("listen wants PORT");
    uint16_t port = 0;
    if (!Net::ParsePort(argv[2], port))
        return Usage(fmt::format("'{}' is not a port", argv[2]));
    NetToolOptions options;
    std::string problem;
    double wait = 0;
    if (!ParseOptions(argc, argv, 3, {"--wait"}, {"--echo", "--once"}, options, problem) ||
        !ReadSecondsOption(options, "--wait", -1.0, wait, problem))
        return Usage(problem);
    std::string error;
    auto listener = Net::Listen(Net::Endpoint::Loopback(port, 0), &error, 16);
    if (listener == nullptr)
    {
        Line(fmt::format("state={} error={}", int(Net::ConnectionState::Failed), error));
        return 1;
    }
    Line(fmt::format("listening port={}", listener->GetPort()));
    const bool echo = options.Has("--echo");
    const bool once = options.Has("--once");
    std::vector<std::unique_ptr<Net::Connection>> connections;
    bool finished = false;
    bool acceptPending = false;
    listener->SetCallback([&](Net::SocketEvent event) { acceptPending |= event == Net::SocketEvent::Readable; });
    Pump(wait, [&] {
        if (acceptPending && !(once && !connections.empty()))
        {
            acceptPending = false;
            while (auto accepted = listener->Accept())
            {
                Net::Connection* raw = accepted.get();
                Line(fmt::format("event=accepted peer={}", raw->GetPeer().ToString()));
                raw->SetCallback([&, raw](Net::SocketEvent event) {
                    if (event == Net::SocketEvent::Readable)
                    {
                        uint8_t buffer[65536];
                        const uint64_t count = raw->Receive(buffer);
                        if (count > 0)
                        {
                            Line(fmt::format("event=readable bytes={}", count));
                            if (echo)
                                raw->Send({buffer, count});
                        }
                    }
                    else if (event == Net::SocketEvent::Closed || event == Net::SocketEvent::Failed)
                    {
                        Line(fmt::format("event={} error={}", event == Net::SocketEvent::Closed ? "closed" : "failed",
                                         raw->GetError()));
                        if (once)
                            finished = true;
                    }
                });
                connections.push_back(std::move(accepted));
                if (once)
                    break;
            }
        }
        return finished;
    });
    Line(fmt::format("state={} error=", int(Net::ConnectionState::Open)));
    return 0;
}

bool ParsePinHex(const std::string& text, Net::CertificateHash& out)
{
    if (text.size() != 64)
        return false;
    for (size_t i = 0; i < 32; ++i)
    {
        const auto result = std::from_chars(text.data() + 2 * i, text.data() + 2 * i + 2, out[i], 16);
        if (result.ec != std::errc() || result.ptr != text.data() + 2 * i + 2)
            return false;
    }
    return true;
}

bool ParsePinBase64(const std::string& text, Net::CertificateHash& out)
{
    if (text.size() != 44 || text.back() != '=' || text[42] == '=')
        return false;
    unsigned char decoded[33] = {};
    if (EVP_DecodeBlock(decoded, reinterpret_cast<const unsigned char*>(text.data()), 44) != 33)
        return false;
    std::copy(decoded, decoded + 32, out.begin());
    return true;
}

std::string HexText(std::span<const uint8_t> bytes)
{
    std::string out;
    for (const uint8_t byte : bytes)
        out += fmt::format("{:02x}", byte);
    return out;
}

int TlsListen(int argc, char** argv)
{
    if (argc < 4)
        return Usage("tls --listen wants PORT");
    uint16_t port = 0;
    if (!Net::ParsePort(argv[3], port))
        return Usage(fmt::format("'{}' is not a port", argv[3]));
    NetToolOptions options;
    std::string problem;
    double wait = 0;
    if (!ParseOptions(argc, argv, 4, {"--p12", "--password", "--wait"}, {"--echo"}, options, problem) ||
        !ReadSecondsOption(options, "--wait", -1.0, wait, problem))
        return Usage(problem);
    if (!options.Has("--p12"))
        return Usage("tls --listen wants --p12 FILE");
    std::ifstream file(options.Get("--p12"), std::ios::binary);
    if (!file)
    {
        Line(fmt::format("error=can't open {}", Printable(options.Get("--p12"))));
        return 1;
    }
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::string error;
    auto identity = Net::TLSIdentity::FromPKCS12(data, options.Get("--password"), &error);
    if (identity == nullptr)
    {
        Line(fmt::format("error={}", Printable(error)));
        return 1;
    }
    auto listener = Net::Listen(Net::Endpoint::Loopback(port, 0), &error, 16);
    if (listener == nullptr)
    {
        Line(fmt::format("error={}", Printable(error)));
        return 1;
    }
    Line(fmt::format("listening port={}", listener->GetPort()));
    Line(fmt::format("identity sha256={}", HexText(identity->certificateHash)));
    const bool echo = options.Has("--echo");
    std::vector<std::unique_ptr<Net::SecureConnection>> streams;
    bool acceptPending = false;
    listener->SetCallback([&](Net::SocketEvent event) { acceptPending |= event == Net::SocketEvent::Readable; });
    Pump(wait, [&] {
        if (!acceptPending)
            return false;
        acceptPending = false;
        while (auto accepted = listener->Accept())
        {
            Line(fmt::format("event=accepted peer={}", accepted->GetPeer().ToString()));
            streams.push_back(Net::MakeSecureServer(std::move(accepted), identity));
            Net::SecureConnection* raw = streams.back().get();
            raw->SetCallback([&, raw](Net::SocketEvent event) {
                if (event == Net::SocketEvent::Opened)
                    Line("event=opened");
                else if (event == Net::SocketEvent::Readable)
                {
                    uint8_t buffer[65536];
                    const uint64_t count = raw->Receive(buffer);
                    if (count > 0)
                    {
                        Line(fmt::format("event=readable bytes={}", count));
                        if (echo && raw->Send({buffer, count}) == 0)
                            Line("event=echo-refused");
                    }
                }
                else
                    Line(fmt::format("event={} error={}", event == Net::SocketEvent::Closed ? "closed" : "failed",
                                     Printable(raw->GetError())));
            });
        }
        return false;
    });
    Line("state=1 error=");
    return 0;
}

int Tls(int argc, char** argv)
{
    if (argc >= 3 && std::string_view(argv[2]) == "--listen")
        return TlsListen(argc, argv);
    if (argc < 4)
        return Usage("tls wants HOST and PORT");
    uint16_t port = 0;
    if (!Net::ParsePort(argv[3], port))
        return Usage(fmt::format("'{}' is not a port", argv[3]));
    NetToolOptions options;
    std::string problem;
    double wait = 0;
    if (!ParseOptions(argc, argv, 4, {"--pin", "--pin-hex", "--name", "--send", "--out", "--wait"}, {}, options,
                      problem) ||
        !ReadSecondsOption(options, "--wait", 5.0, wait, problem))
        return Usage(problem);
    Net::TLSOptions tlsOptions;
    tlsOptions.serverName = options.Get("--name");
    if (options.Has("--pin") && options.Has("--pin-hex"))
        return Usage("give --pin or --pin-hex, not both");
    if (options.Has("--pin"))
    {
        tlsOptions.pinned = true;
        if (!ParsePinBase64(options.Get("--pin"), tlsOptions.pinnedHash))
            return Usage("--pin wants the base64 of 32 bytes");
    }
    if (options.Has("--pin-hex"))
    {
        tlsOptions.pinned = true;
        if (!ParsePinHex(options.Get("--pin-hex"), tlsOptions.pinnedHash))
            return Usage("--pin-hex wants 64 hexadecimal digits");
    }
    std::FILE* out = nullptr;
    if (!OpenOutFile(options, out))
        return 1;
    auto stream = Net::MakeSecureClient(argv[2], port, std::move(tlsOptions));
    return RunStream(*stream, options, out, wait, [&] {
        Net::CertificateHash hash{};
        stream->GetPeerCertificateHash(hash);
        return fmt::format("opened peer-sha256={}", HexText(hash));
    });
}

int Udp(int argc, char** argv)
{
    if (argc < 3)
        return Usage("udp wants BIND");
    Net::Endpoint bind;
    if (!Net::Endpoint::Parse(argv[2], bind))
        return Usage(fmt::format("'{}' is not a numeric endpoint", argv[2]));
    NetToolOptions options;
    std::string problem;
    double wait = 0;
    if (!ParseOptions(argc, argv, 3, {"--to", "--send", "--wait"}, {"--echo", "--once"}, options, problem) ||
        !ReadSecondsOption(options, "--wait", 5.0, wait, problem))
        return Usage(problem);
    Net::Endpoint to;
    if (options.Has("--to") != options.Has("--send"))
        return Usage("--to and --send go together");
    if (options.Has("--to") && !Net::Endpoint::Parse(options.Get("--to"), to))
        return Usage(fmt::format("'{}' is not a numeric endpoint", options.Get("--to")));
    std::string error;
    auto socket = Net::OpenDatagram(bind, &error);
    if (socket == nullptr)
    {
        Line(fmt::format("state={} error={}", int(Net::ConnectionState::Failed), error));
        return 1;
    }
    Line(fmt::format("bound port={}", socket->GetPort()));
    const bool echo = options.Has("--echo");
    const bool once = options.Has("--once");
    bool received = false;
    socket->SetCallback([&](Net::SocketEvent event) {
        if (event != Net::SocketEvent::Readable)
            return;
        uint8_t buffer[65536];
        Net::Endpoint sender;
        const uint64_t length = socket->ReceiveFrom(buffer, sender);
        if (length == 0)
            return;
        received = true;
        Line(fmt::format("event=datagram from={} bytes={}", sender.ToString(), length));
        if (echo)
            socket->SendTo(sender, {buffer, length});
    });
    if (options.Has("--to"))
    {
        const bool sent = socket->SendTo(to, Bytes(options.Get("--send")));
        Line(fmt::format("event=sent to={} ok={}", to.ToString(), sent ? 1 : 0));
    }
    Pump(wait, [&] { return once && received; });
    const std::string lastError = socket->GetError();
    Line(fmt::format("state={} error={}", int(Net::ConnectionState::Open), lastError));
    return 0;
}

bool ParseMethod(std::string_view text, uint8_t& out)
{
    for (uint8_t code = 0; code <= Net::HTTP::Head; ++code)
        if (text == Net::HTTP::MethodName(code))
        {
            out = code;
            return true;
        }
    return false;
}

int Http(int argc, char** argv)
{
    if (argc < 4)
        return Usage("http wants METHOD and URL");
    Net::HTTP::Request request;
    if (!ParseMethod(argv[2], request.method))
        return Usage(fmt::format("'{}' is not one of GET, POST, PUT, DELETE, PATCH, HEAD", argv[2]));
    request.url = argv[3];
    NetToolOptions options;
    std::string problem;
    double timeout = 0, cancelAfter = 0;
    if (!ParseOptions(argc, argv, 4,
                      {"--header", "--data", "--timeout", "--max-redirects", "--download", "--out", "--cancel-after",
                       "--max-body"},
                      {"--progress"}, options, problem) ||
        !ReadSecondsOption(options, "--timeout", 30.0, timeout, problem) ||
        !ReadSecondsOption(options, "--cancel-after", -1.0, cancelAfter, problem))
        return Usage(problem);
    request.timeoutSeconds = float(timeout);
    if (auto found = options.values.find("--header"); found != options.values.end())
        for (const std::string& header : found->second)
        {
            const size_t colon = header.find(':');
            if (colon == std::string::npos || colon == 0)
                return Usage("--header wants 'Name: value'");
            std::string_view value = std::string_view(header).substr(colon + 1);
            while (!value.empty() && value.front() == ' ')
                value.remove_prefix(1);
            request.headers.emplace_back(header.substr(0, colon), std::string(value));
        }
    const std::string data = options.Get("--data");
    request.body.assign(data.begin(), data.end());
    if (options.Has("--max-redirects"))
    {
        const std::string text = options.Get("--max-redirects");
        const auto result = std::from_chars(text.data(), text.data() + text.size(), request.maxRedirects);
        if (result.ec != std::errc() || result.ptr != text.data() + text.size())
            return Usage(fmt::format("--max-redirects wants a count, not '{}'", text));
    }
    if (options.Has("--max-body"))
    {
        const std::string text = options.Get("--max-body");
        const auto result = std::from_chars(text.data(), text.data() + text.size(), request.maxBodyBytes);
        if (result.ec != std::errc() || result.ptr != text.data() + text.size())
            return Usage(fmt::format("--max-body wants a byte count, not '{}'", text));
    }
    request.downloadPath = options.Get("--download");

    bool done = false;
    Net::HTTP::Response response;
    Net::HTTP::ProgressFunction progress;
    if (options.Has("--progress"))
        progress = [](uint64_t got, uint64_t total) { Line(fmt::format("progress done={} total={}", got, total)); };
    const uint64_t id = Net::HTTP::Send(
        std::move(request),
        [&](const Net::HTTP::Response& answer) {
            response = answer;
            done = true;
        },
        std::move(progress));
    Line(fmt::format("event=sent id={}", id));
    const auto start = std::chrono::steady_clock::now();
    bool cancelled = false;
    Pump(-1, [&] {
        if (!cancelled && cancelAfter >= 0 &&
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >= cancelAfter)
        {
            cancelled = true;
            Net::HTTP::Cancel(id);
        }
        if (NetToolInterrupted && !cancelled)
        {
            cancelled = true;
            Net::HTTP::Cancel(id);
            NetToolInterrupted = false;
        }
        return done;
    });
    if (options.Has("--out"))
    {
        std::ofstream out(options.Get("--out"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(response.body.data()), std::streamsize(response.body.size()));
        out.close();
        if (!out)
        {
            std::fprintf(stderr, "qfnet: can't write %s\n", options.Get("--out").c_str());
            return 1;
        }
    }
    Line(fmt::format("body bytes={}", response.body.size()));
    Line(fmt::format("result={} status={} url={} error={}", int(response.result), response.status,
                     Printable(Net::HTTP::WithoutCredentials(response.url)), Printable(response.error)));
    return response.result == Net::HTTP::Ok ? 0 : 1;
}
} // namespace

int main(int argc, char** argv)
{
    std::signal(SIGINT, [](int) { NetToolInterrupted = true; });
    std::signal(SIGTERM, [](int) { NetToolInterrupted = true; });
    if (argc < 2)
        return Usage("no command given");
    const std::string_view command = argv[1];
    int code = 0;
    if (command == "connect")
        code = Connect(argc, argv);
    else if (command == "listen")
        code = ListenCommand(argc, argv);
    else if (command == "udp")
        code = Udp(argc, argv);
    else if (command == "http")
        code = Http(argc, argv);
    else if (command == "tls")
        code = Tls(argc, argv);
    else
        return Usage(fmt::format("unknown command '{}'", command));
    // Workers finish (and transfers are cancelled) before the statics they use go away.
    Net::ShutdownWorkers();
    return code;
}
