#include "service/CurlTransfer.h"

#include "core/LoopbackName.h"

#include <curl/curl.h>

#include <mutex>

namespace {

struct Transfer {
    CURL* easy = nullptr;
    const std::function<bool(long, std::string_view)>* onBody = nullptr;
    bool stopped = false;
};

size_t writeBody(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    long status = 0;
    curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
    const size_t bytes = size * count;
    if (!(*transfer->onBody)(status, std::string_view(data, bytes))) {
        transfer->stopped = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return bytes;
}

// The URL's host as curl reads it (IPv6 without its brackets); empty when it has none.
std::string hostOf(const std::string& url)
{
    std::string host;
    CURLU* parsed = curl_url();
    char* part = nullptr;
    if (parsed && curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &part, 0) == CURLUE_OK && part) {
        host = part;
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
            host = host.substr(1, host.size() - 2);
    }
    curl_free(part);
    curl_url_cleanup(parsed);
    return host;
}

} // namespace

void prepareCurl()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

HttpWire::WireOutcome performCurl(const HttpWire::WireRequest& request,
                                  const std::function<bool(long, std::string_view)>& onBody)
{
    prepareCurl();
    HttpWire::WireOutcome outcome;
    Transfer transfer;
    transfer.onBody = &onBody;
    transfer.easy = curl_easy_init();
    char errorText[CURL_ERROR_SIZE] = {};

    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers)
        headers = curl_slist_append(headers, (name + ": " + value).c_str());
    if (request.noCache) {
        headers = curl_slist_append(headers, "Cache-Control: no-cache");
        headers = curl_slist_append(headers, "Pragma: no-cache");
    }
    headers = curl_slist_append(headers, "Expect:"); // send bodies at once, no 100-continue wait

    CURL* easy = transfer.easy;
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.method == "POST") {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, long(request.idleTimeoutSeconds));
    if (request.deadlineSeconds > 0)
        curl_easy_setopt(easy, CURLOPT_TIMEOUT, long(request.deadlineSeconds));
    curl_easy_setopt(easy, CURLOPT_TCP_NODELAY, 1L);
    // A service on this computer is reached directly: a proxy from http_proxy and the like would
    // get the request with its Authorization header.
    if (isLoopbackHostName(hostOf(request.url)))
        curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    const CURLcode result = curl_easy_perform(easy);

    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    outcome.status = int32_t(status);
    if (transfer.stopped)
        outcome.result = HttpWire::WireResult::stopped;
    else if (result != CURLE_OK) {
        outcome.result = HttpWire::WireResult::transportError;
        outcome.error = errorText[0] ? errorText : curl_easy_strerror(result);
    }

    curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
    return outcome;
}
