#include "Net/HttpSession.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <mutex>

struct HttpSession::State
{
    std::mutex mutex;
    CURLM* multi = nullptr; // the running transfer's handle, for the wake-up; null between requests
    std::atomic<bool> cancelled{false};
};

namespace
{
struct HttpSessionTransfer
{
    std::string* body = nullptr;
    uint64_t limit = 0;
    bool overLimit = false;
};

size_t HttpSessionWrite(char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<HttpSessionTransfer*>(user);
    const size_t bytes = size * count;
    if (transfer.limit != 0 && transfer.body->size() + bytes > transfer.limit)
    {
        transfer.overLimit = true;
        return CURL_WRITEFUNC_ERROR;
    }
    transfer.body->append(data, bytes);
    return bytes;
}

void HttpSessionGlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}
} // namespace

HttpSession::HttpSession(int32_t timeoutMilliseconds) : Timeout(timeoutMilliseconds), Shared(std::make_shared<State>())
{
    HttpSessionGlobalInit();
}

HttpSession::~HttpSession() { Cancel(); }

void HttpSession::Cancel()
{
    std::lock_guard lock(Shared->mutex);
    Shared->cancelled = true;
    if (Shared->multi != nullptr)
        curl_multi_wakeup(Shared->multi);
}

HttpResponse HttpSession::Get(const std::string& url, uint64_t limit)
{
    HttpResponse response;
    if (Shared->cancelled)
    {
        response.error = "cancelled";
        return response;
    }
    CURL* easy = curl_easy_init();
    CURLM* multi = curl_multi_init();
    if (easy == nullptr || multi == nullptr)
    {
        curl_easy_cleanup(easy);
        curl_multi_cleanup(multi);
        response.error = "the transfer could not be set up";
        return response;
    }
    HttpSessionTransfer transfer{&response.body, limit, false};
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(Timeout));
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(Timeout));
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, HttpSessionWrite);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    if (limit != 0)
        curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limit));
    curl_multi_add_handle(multi, easy);
    {
        std::lock_guard lock(Shared->mutex);
        Shared->multi = multi;
    }

    CURLcode result = CURLE_OK;
    bool done = false;
    while (!done && !Shared->cancelled)
    {
        int active = 0;
        if (curl_multi_perform(multi, &active) != CURLM_OK)
        {
            result = CURLE_FAILED_INIT;
            break;
        }
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued))
            if (message->msg == CURLMSG_DONE)
            {
                result = message->data.result;
                done = true;
            }
        if (!done)
            curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    }
    {
        std::lock_guard lock(Shared->mutex);
        Shared->multi = nullptr;
    }
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<int32_t>(status);
    curl_multi_remove_handle(multi, easy);
    curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);

    // The body limit stops the transfer itself, so it is told apart from the other transport failures
    // first; a status only counts once the exchange completed within the limit.
    if (!done)
        response.error = "cancelled";
    else if (transfer.overLimit || result == CURLE_FILESIZE_EXCEEDED)
        response.error = "an answer past the size limit";
    else if (result == CURLE_OPERATION_TIMEDOUT)
        response.error = "no answer in time";
    else if (result != CURLE_OK)
        response.error = curl_easy_strerror(result);
    else if (response.status != 200)
        response.error = fmt::format("HTTP {}", response.status);
    return response;
}
