#include "Net/BrowserSignIn.h"

#include "OS/OS.h"

#include <Quillfern/Net/Endpoint.h>
#include <Quillfern/Net/Sockets.h>

#include <array>

namespace Net = Quillfern::Net;

std::string Base64Url::Encode(std::span<const uint8_t> bytes)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    out.reserve((bytes.size() * 4 + 2) / 3);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3)
    {
        const uint32_t group = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6)
            out += alphabet[(group >> shift) & 63];
    }
    const size_t rest = bytes.size() - i;
    if (rest != 0)
    {
        const uint32_t group = uint32_t(bytes[i]) << 16 | (rest == 2 ? uint32_t(bytes[i + 1]) << 8 : 0);
        out += alphabet[(group >> 18) & 63];
        out += alphabet[(group >> 12) & 63];
        if (rest == 2)
            out += alphabet[(group >> 6) & 63];
    }
    return out;
}

BrowserSignIn::~BrowserSignIn() { Stop(); }

bool BrowserSignIn::Start(const PageTexts& texts)
{
    Stop();
    Texts = texts;
    std::array<uint8_t, 32> random{};
    if (!OS::RandomBytes(random))
        return false;
    const std::string freshVerifier = Base64Url::Encode(random);
    std::array<uint8_t, 32> digest{};
    OS::Sha256::Holder* hash = nullptr;
    bool hashed = OS::Sha256::Begin(hash) == 0;
    if (hashed)
    {
        const auto* text = reinterpret_cast<const uint8_t*>(freshVerifier.data());
        OS::Sha256::Update(hash, std::span(text, freshVerifier.size()));
        hashed = OS::Sha256::Finish(hash, digest) == 0;
    }
    OS::Sha256::Destroy(hash);
    // Without a digest there is no challenge to offer: the pair stays as it was, as with no random bytes.
    if (!hashed)
        return false;
    verifier = freshVerifier;
    challenge = Base64Url::Encode(digest);
    Listening = Net::Listen(Net::Endpoint::Loopback(0, 0), nullptr, ListenBacklog);
    if (Listening != nullptr)
        port = Listening->GetPort();
    return Listening != nullptr;
}

void BrowserSignIn::Stop()
{
    for (auto& pending : Pending)
        pending.connection->Close();
    Pending.clear();
    if (Listening != nullptr)
        Listening->Close();
    Listening.reset();
}

bool BrowserSignIn::Poll(std::string& query) { return PollAt(query, std::chrono::steady_clock::now()); }

BrowserSignIn::RequestKind BrowserSignIn::ReadRequest(std::string_view request, std::string& query)
{
    const std::string_view line = request.substr(0, request.find('\r'));
    const size_t space = line.find(' ');
    std::string_view method;
    std::string_view target;
    if (space != std::string_view::npos)
    {
        method = line.substr(0, space);
        const size_t end = line.find(' ', space + 1);
        target = line.substr(space + 1, end == std::string_view::npos ? std::string_view::npos : end - space - 1);
    }
    constexpr std::string_view callbackPath = "/callback";
    if (method != "GET" || target.substr(0, callbackPath.size()) != callbackPath)
        return RequestKind::Other;
    const size_t mark = target.find('?');
    query = mark == std::string_view::npos ? std::string() : std::string(target.substr(mark + 1));
    return RequestKind::Callback;
}

bool BrowserSignIn::PollAt(std::string& query, std::chrono::steady_clock::time_point now)
{
    if (Listening == nullptr)
        return false;
    while (Pending.size() < MaxPending)
    {
        std::unique_ptr<Net::Connection> accepted = Listening->Accept();
        if (accepted == nullptr)
            break;
        Pending.push_back({std::move(accepted), std::string(), now});
    }
    for (size_t i = 0; i < Pending.size();)
    {
        PendingConnection& pending = Pending[i];
        std::array<uint8_t, ReadChunk> buffer;
        while (const uint64_t count = pending.connection->Receive(buffer))
        {
            if (pending.request.size() >= MaxRequestBytes)
                break;
            pending.request.append(reinterpret_cast<const char*>(buffer.data()), size_t(count));
        }
        const bool complete = pending.request.find("\r\n\r\n") != std::string::npos;
        const bool open = pending.connection->GetState() == Net::ConnectionState::Open;
        const bool inTime = now - pending.acceptedAt < HeadTimeLimit;
        if (open && !complete && inTime && pending.request.size() < MaxRequestBytes)
        {
            ++i;
            continue;
        }
        if (open && complete)
        {
            std::string found;
            if (ReadRequest(pending.request, found) == RequestKind::Callback)
            {
                WriteResponse(*pending.connection, "200 OK", ResultPage(found));
                Pending.erase(Pending.begin() + std::ptrdiff_t(i));
                query = std::move(found);
                return true;
            }
            WriteResponse(*pending.connection, "404 Not Found", "Not found");
        }
        else
            pending.connection->Close();
        Pending.erase(Pending.begin() + std::ptrdiff_t(i));
    }
    return false;
}

void BrowserSignIn::WriteResponse(Net::Connection& connection, std::string_view status, std::string_view body)
{
    std::string answer = "HTTP/1.1 ";
    answer += status;
    answer += "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
    answer += std::to_string(body.size());
    answer += "\r\nConnection: close\r\nCache-Control: no-store\r\n\r\n";
    answer += body;
    connection.Send(std::span(reinterpret_cast<const uint8_t*>(answer.data()), answer.size()));
    connection.Close();
}

bool BrowserSignIn::FindQueryParam(std::string_view query, std::string_view name, std::string_view& value)
{
    while (true)
    {
        const size_t amp = query.find('&');
        const std::string_view part = query.substr(0, amp);
        const size_t equals = part.find('=');
        if (equals != std::string_view::npos && equals != 0 && part.substr(0, equals) == name)
        {
            value = part.substr(equals + 1);
            return true;
        }
        if (amp == std::string_view::npos)
            return false;
        query.remove_prefix(amp + 1);
    }
}

bool BrowserSignIn::HasQueryParam(std::string_view query, std::string_view name)
{
    std::string_view value;
    return FindQueryParam(query, name, value);
}

namespace
{
int BrowserHexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}
} // namespace

std::string BrowserSignIn::QueryValue(std::string_view query, std::string_view name)
{
    std::string_view raw;
    if (!FindQueryParam(query, name, raw))
        return {};
    std::string out;
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i)
    {
        if (raw[i] == '+')
            out += ' ';
        else if (raw[i] == '%' && i + 2 < raw.size() && BrowserHexValue(raw[i + 1]) >= 0 &&
                 BrowserHexValue(raw[i + 2]) >= 0)
        {
            out += char(BrowserHexValue(raw[i + 1]) << 4 | BrowserHexValue(raw[i + 2]));
            i += 2;
        }
        else
            out += raw[i];
    }
    return out;
}

std::string BrowserSignIn::EscapeHtml(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text)
    {
        switch (c)
        {
        case '"': out += "&quot;"; break;
        case '&': out += "&amp;"; break;
        case '\'': out += "&#39;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c; break;
        }
    }
    return out;
}

std::string BrowserSignIn::ResultPage(std::string_view query) const
{
    const bool failed = HasQueryParam(query, "error");
    const std::string& heading = failed ? Texts.failTitle : Texts.doneTitle;
    std::string paragraph;
    if (!failed)
        paragraph = Texts.doneText;
    else if (HasQueryParam(query, "message"))
        paragraph = QueryValue(query, "message");
    else
        paragraph = QueryValue(query, "error");
    std::string page = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Tarnholm</title><style>"
                       "body{margin:0;background:#121018;color:#ece9f3;font:16px/1.5 system-ui,sans-serif}"
                       "main{max-width:520px;margin:4rem auto;padding:1.5rem 2rem;background:#1d1a26;"
                       "border:1px solid #2e2a3a;border-radius:12px}"
                       "h1{font-size:1.4rem;margin:0 0 .8rem}";
    if (failed)
        page += "p{color:#ffb3bc}";
    page += "</style></head><body><main><h1>";
    page += EscapeHtml(heading);
    page += "</h1><p>";
    page += EscapeHtml(paragraph);
    page += "</p></main></body></html>";
    return page;
}
