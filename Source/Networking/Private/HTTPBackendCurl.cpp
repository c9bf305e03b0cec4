// The HTTP backend over libcurl: one easy handle per transfer, driven through a multi handle so that a
// cancel or deadline wakes a blocked transfer at once instead of at curl's next progress tick.
#include <Quillfern/Net/HTTP.h>

#include <fmt/format.h>

#include <curl/curl.h>

#include <algorithm>
#include <climits>
#include <strings.h>
#include <mutex>

namespace Quillfern::Net::HTTPBackend
{
namespace
{
// Everything the curl callbacks of one transfer need.
struct CurlTransferState
{
    Control* control = nullptr;
    HeaderBlock headers;
    uint64_t received = 0;
    uint64_t total = 0;
    bool totalKnown = false;
    bool bodyRefused = false;
};

size_t CurlOnHeader(char* data, size_t size, size_t count, void* user)
{
    auto* state = static_cast<CurlTransferState*>(user);
    state->headers.AddLine(std::string_view(data, size * count));
    return size * count;
}

size_t CurlOnBody(char* data, size_t size, size_t count, void* user)
{
    auto* state = static_cast<CurlTransferState*>(user);
    const size_t length = size * count;
    if (state->control->cancelled)
        return 0; // a short count makes curl stop with a write error; the cancel decides the result
    if (!state->totalKnown)
    {
        // Read when the body starts, so it is the final response's length even after redirects.
        state->totalKnown = true;
        HTTP::Response parsed;
        parsed.headers = state->headers.Parse();
        state->total = HTTP::ParseContentLength(parsed.FindHeader("Content-Length"));
    }
    if (state->control->onBody &&
        !state->control->onBody(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data), length)))
    {
        state->bodyRefused = true;
        return 0;
    }
    state->received += length;
    if (state->control->onProgress)
        state->control->onProgress(state->received, state->total);
    return length;
}

bool CurlIsHttpUrl(const std::string& url)
{
    if (url.find('\0') != std::string::npos)
        return false;
    CURLU* parsed = curl_url();
    if (parsed == nullptr)
        return false;
    bool ok = false;
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK)
    {
        char* scheme = nullptr;
        if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme != nullptr)
        {
            const std::string_view text(scheme);
            ok = text == "http" || text == "https";
            curl_free(scheme);
        }
    }
    curl_url_cleanup(parsed);
    return ok;
}

// A header whose name or value holds CR, LF or NUL would end the header early and let its tail
// become headers or a body of its own; such a request is refused before anything is sent.
bool CurlHeaderIsSafe(const std::pair<std::string, std::string>& header)
{
    constexpr std::string_view breaking("\r\n\0", 3);
    return header.first.find_first_of(breaking) == std::string::npos &&
           header.second.find_first_of(breaking) == std::string::npos;
}

// The header's name for the error text, with its breaking characters shown as escapes. The value is
// never shown: it may be a credential.
std::string CurlPrintableName(std::string_view name)
{
    std::string text;
    for (char c : name)
    {
        if (c == '\r')
            text += "\\r";
        else if (c == '\n')
            text += "\\n";
        else if (c == '\0')
            text += "\\0";
        else
            text += c;
    }
    return text;
}

void CurlSetError(HTTP::Response& response, Control& control, CURLcode code)
{
    if (control.cancelled)
    {
        response.result = control.timedOut ? HTTP::TimedOut : HTTP::Cancelled;
        response.error = control.timedOut ? "timed out" : "cancelled";
        return;
    }
    response.result = code == CURLE_OPERATION_TIMEDOUT ? HTTP::TimedOut : HTTP::Failed;
    response.error = fmt::format("{} ({})", curl_easy_strerror(code), int(code));
}

void CurlGlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlHandles
{
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    curl_slist* headers = nullptr;
    bool added = false;
    ~CurlHandles()
    {
        if (added)
            curl_multi_remove_handle(multi, easy);
        if (easy != nullptr)
            curl_easy_cleanup(easy);
        if (multi != nullptr)
            curl_multi_cleanup(multi);
        curl_slist_free_all(headers);
    }
};

void CurlRemoveAbort(Control& control)
{
    std::lock_guard lock(control.mutex);
    control.abort = nullptr;
}
} // namespace

bool IsAvailable() { return true; }

void HeaderBlock::AddLine(std::string_view line)
{
    // Every response of a transfer (interim, redirect, proxy, final) starts with its status line.
    if (line.size() >= 5 && line.substr(0, 5) == "HTTP/")
    {
        Text.clear();
        Status = 0;
        const size_t blank = line.find(' ');
        if (blank != std::string_view::npos)
        {
            uint32_t code = 0;
            size_t digits = 0;
            for (size_t i = blank + 1; i < line.size() && digits < 3 && line[i] >= '0' && line[i] <= '9'; ++i, ++digits)
                code = code * 10 + uint32_t(line[i] - '0');
            if (digits == 3)
                Status = code;
        }
    }
    Text.append(line);
    if (Text.size() < 2 || Text.compare(Text.size() - 2, 2, "\r\n") != 0)
    {
        if (!Text.empty() && Text.back() == '\n')
            Text.pop_back();
        Text += "\r\n";
    }
}

void Perform(const HTTP::Request& request, HTTP::Response& response, Control& control)
{
    if (!CurlIsHttpUrl(request.url))
    {
        response.error = "not an http/https URL: " + HTTP::WithoutCredentials(request.url);
        return;
    }
    for (const auto& header : request.headers)
    {
        if (!CurlHeaderIsSafe(header))
        {
            response.error = fmt::format("invalid request header: {}", CurlPrintableName(header.first));
            return;
        }
    }
    CurlGlobalInit();
    CurlHandles handles;
    handles.easy = curl_easy_init();
    handles.multi = curl_multi_init();
    if (handles.easy == nullptr || handles.multi == nullptr)
    {
        response.error = "can't start an HTTP transfer";
        return;
    }
    CURL* easy = handles.easy;
    CurlTransferState state;
    state.control = &control;

    const long limitMs = request.timeoutSeconds > 0.0f && request.timeoutSeconds * 1000.0f < float(INT_MAX)
                             ? long(request.timeoutSeconds * 1000.0f)
                             : 0;
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "Quillfern");
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    // curl reads 0 as its own 300 s default; no limit means the longest it accepts.
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, limitMs > 0 ? limitMs : long(INT_MAX));
    if (limitMs > 0)
    {
        // A stall of t ms (no byte at all) ends the transfer; curl counts stalls in whole seconds.
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, std::max(1L, (limitMs + 999) / 1000));
    }
    if (request.maxRedirects > 0)
    {
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, long(std::min<uint32_t>(request.maxRedirects, INT_MAX)));
    }
    else
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);

    bool hasContentType = false;
    for (const auto& [name, value] : request.headers)
    {
        hasContentType = hasContentType || (name.size() == 12 && strncasecmp(name.c_str(), "Content-Type", 12) == 0);
        // "Name;" is curl's form of a header with an empty value ("Name:" would remove the header).
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        handles.headers = curl_slist_append(handles.headers, line.c_str());
    }
    // The request goes out in one piece, without waiting for a 100-continue answer.
    handles.headers = curl_slist_append(handles.headers, "Expect:");
    if (!request.body.empty() && !hasContentType)
        handles.headers = curl_slist_append(handles.headers, "Content-Type:");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, handles.headers);

    const uint8_t method = request.method <= HTTP::Head ? request.method : uint8_t(HTTP::Get);
    if (method == HTTP::Head)
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    else if (method == HTTP::Post || !request.body.empty())
    {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.empty() ? "" : reinterpret_cast<const char*>(request.body.data()));
        if (method != HTTP::Post)
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, HTTP::MethodName(method));
    }
    else if (method != HTTP::Get)
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, HTTP::MethodName(method));

    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &CurlOnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &state);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CurlOnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &state);

    if (curl_multi_add_handle(handles.multi, easy) != CURLM_OK)
    {
        response.error = "can't start an HTTP transfer";
        return;
    }
    handles.added = true;
    {
        std::lock_guard lock(control.mutex);
        if (control.cancelled)
        {
            response.result = control.timedOut ? HTTP::TimedOut : HTTP::Cancelled;
            response.error = control.timedOut ? "timed out" : "cancelled";
            return;
        }
        CURLM* multi = handles.multi;
        control.abort = [multi] { curl_multi_wakeup(multi); };
    }

    CURLcode outcome = CURLE_OK;
    bool finished = false;
    for (;;)
    {
        int running = 0;
        const CURLMcode step = curl_multi_perform(handles.multi, &running);
        if (step != CURLM_OK)
        {
            outcome = CURLE_FAILED_INIT;
            break;
        }
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(handles.multi, &queued))
        {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
            {
                outcome = message->data.result;
                finished = true;
            }
        }
        if (finished || running == 0 || control.cancelled)
            break;
        curl_multi_poll(handles.multi, nullptr, 0, 1000, nullptr);
        if (control.cancelled)
            break;
    }
    CurlRemoveAbort(control);

    long status = 0;
    if (curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status > 0)
        response.status = uint32_t(status);
    response.headers = state.headers.Parse();
    char* effective = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr)
        response.url = effective;

    if (control.cancelled)
    {
        CurlSetError(response, control, CURLE_ABORTED_BY_CALLBACK);
        return;
    }
    if (state.bodyRefused)
    {
        response.result = HTTP::Failed;
        response.error = "the response body could not be stored";
        return;
    }
    if (!finished && outcome == CURLE_OK)
        outcome = CURLE_RECV_ERROR;
    if (outcome != CURLE_OK)
    {
        CurlSetError(response, control, outcome);
        return;
    }
    response.result = HTTP::Ok;
}
} // namespace Quillfern::Net::HTTPBackend
