#include "Net/HttpClient.h"

#include <Quillfern/Net/HTTP.h>

namespace HTTP = Quillfern::Net::HTTP;

HTTP::Request HttpRequest::ToNet(const HttpRequest& request)
{
    HTTP::Request out;
    if (request.method == "POST")
        out.method = HTTP::Post;
    else if (request.method == "PUT")
        out.method = HTTP::Put;
    else
        out.method = HTTP::Get;
    out.url = request.url;
    out.body.assign(request.body.begin(), request.body.end());
    for (const auto& [name, value] : {std::pair<const char*, const std::string*>{"Content-Type", &request.contentType},
                                      {"Authorization", &request.authorization},
                                      {"Cookie", &request.cookie}})
        if (!value->empty())
            out.headers.emplace_back(name, *value);
    out.timeoutSeconds = static_cast<float>(request.timeoutMs / 1000.0);
    return out;
}

namespace
{
bool HttpIsSetCookie(std::string_view name)
{
    constexpr std::string_view setCookie = "set-cookie";
    if (name.size() != setCookie.size())
        return false;
    for (size_t i = 0; i < name.size(); ++i)
    {
        const char c = (name[i] >= 'A' && name[i] <= 'Z') ? char(name[i] - 'A' + 'a') : name[i];
        if (c != setCookie[i])
            return false;
    }
    return true;
}
} // namespace

HttpResponse HttpResponse::From(const HTTP::Response& response)
{
    HttpResponse out;
    out.status = static_cast<int32_t>(response.status);
    out.body.assign(response.body.begin(), response.body.end());
    for (const auto& [name, value] : response.headers)
        if (HttpIsSetCookie(name))
        {
            out.cookies += value;
            out.cookies += '\n';
        }
    switch (response.result)
    {
    case HTTP::Ok:
        break;
    case HTTP::Cancelled:
        out.error = "cancelled";
        break;
    case HTTP::TimedOut:
        out.error = "no answer in time";
        break;
    default:
        out.error = response.error.empty() ? "no answer" : response.error;
        break;
    }
    return out;
}

HttpClient::~HttpClient() { CancelAll(); }

void HttpClient::Send(HttpRequest request, DoneFunction onDone)
{
    auto job = std::make_shared<Job>();
    job->onDone = std::move(onDone);
    Jobs.push_back(job);
    job->transferId = HTTP::Send(HttpRequest::ToNet(request), [job](const HTTP::Response& response) {
        HttpResponse converted = HttpResponse::From(response);
        std::lock_guard lock(job->mutex);
        job->response = std::move(converted);
        job->done = true;
    }, nullptr);
}

void HttpClient::Update()
{
    std::vector<std::shared_ptr<Job>> finished;
    for (size_t i = 0; i < Jobs.size();)
    {
        bool done = false;
        {
            std::lock_guard lock(Jobs[i]->mutex);
            done = Jobs[i]->done;
        }
        if (done)
        {
            finished.push_back(std::move(Jobs[i]));
            Jobs.erase(Jobs.begin() + std::ptrdiff_t(i));
        }
        else
            ++i;
    }
    // The list is settled before any callback runs, so a callback may Send or CancelAll.
    for (const auto& job : finished)
        if (job->onDone && !job->cancelled)
            job->onDone(job->response);
}

void HttpClient::CancelAll()
{
    std::vector<std::shared_ptr<Job>> jobs = std::move(Jobs);
    Jobs.clear();
    for (const auto& job : jobs)
    {
        job->cancelled = true;
        job->onDone = nullptr;
        HTTP::Cancel(job->transferId);
    }
}
