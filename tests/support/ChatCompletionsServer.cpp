#include "support/ChatCompletionsServer.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

namespace {

QByteArray statusText(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 403:
        return "Forbidden";
    default:
        return "Status";
    }
}

bool writeAll(int socket, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(socket, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Waits up to `ms` for the client; true when it hung up meanwhile.
bool clientHungUp(int socket, int ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const int left = int(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count());
        pollfd pfd{socket, POLLIN | POLLRDHUP, 0};
        const int ready = ::poll(&pfd, 1, std::max(0, left));
        if (ready <= 0)
            return false;
        char buffer[512];
        const ssize_t n = ::recv(socket, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) ||
            (pfd.revents & (POLLRDHUP | POLLHUP)))
            return true;
        if (left <= 0)
            return false;
    }
}

} // namespace

QJsonObject ChatCompletionsServer::Request::json() const
{
    return QJsonDocument::fromJson(body).object();
}

QByteArray ChatCompletionsServer::contentEvent(const QString& fragment, const QByteArray& lineEnd)
{
    const QJsonObject event{{QStringLiteral("id"), QStringLiteral("gen-1")},
                            {QStringLiteral("choices"),
                             QJsonArray{QJsonObject{{QStringLiteral("index"), 0},
                                                    {QStringLiteral("delta"),
                                                     QJsonObject{{QStringLiteral("content"), fragment}}}}}}};
    return "data: " + QJsonDocument(event).toJson(QJsonDocument::Compact) + lineEnd + lineEnd;
}

ChatCompletionsServer::Response ChatCompletionsServer::streamed(const QStringList& fragments, int delayMs,
                                                                const QByteArray& lineEnd)
{
    Response response;
    response.pieces.append({": OPENROUTER PROCESSING" + lineEnd + lineEnd, 0});
    for (const QString& fragment : fragments)
        response.pieces.append({contentEvent(fragment, lineEnd), delayMs});
    response.pieces.append({"data: [DONE]" + lineEnd + lineEnd, 0});
    return response;
}

ChatCompletionsServer::Response ChatCompletionsServer::whole(const QString& content)
{
    const QJsonObject body{
        {QStringLiteral("choices"),
         QJsonArray{QJsonObject{
             {QStringLiteral("message"), QJsonObject{{QStringLiteral("role"), QStringLiteral("assistant")},
                                                     {QStringLiteral("content"), content}}}}}}};
    return raw(QJsonDocument(body).toJson(QJsonDocument::Compact));
}

ChatCompletionsServer::Response ChatCompletionsServer::error(int status, const QByteArray& body,
                                                             const QByteArray& contentType)
{
    Response response;
    response.status = status;
    response.contentType = contentType;
    response.pieces.append({body, 0});
    return response;
}

ChatCompletionsServer::Response ChatCompletionsServer::raw(const QByteArray& body, int status)
{
    return error(status, body, "application/json");
}

ChatCompletionsServer::Response ChatCompletionsServer::redirect(int status, const QByteArray& location)
{
    Response response = error(status, "moved", "text/plain");
    response.headers.append({"Location", location});
    return response;
}

ChatCompletionsServer::Response ChatCompletionsServer::endlessContent(const QString& fragment, int delayMs)
{
    Response response;
    response.pieces.append({": OPENROUTER PROCESSING\n\n", 0});
    const QByteArray event = contentEvent(fragment);
    response.endless = [event](int) { return event; };
    response.endlessDelayMs = delayMs;
    return response;
}

ChatCompletionsServer::Response ChatCompletionsServer::trickle(int bytes, int delayMs, const QString& content)
{
    Response response;
    for (int i = 0; i < bytes; ++i)
        response.pieces.append({":", delayMs});
    response.pieces.append({"\n\n" + contentEvent(content) + "data: [DONE]\n\n", 0});
    return response;
}

ChatCompletionsServer::ChatCompletionsServer()
{
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(quint16(qEnvironmentVariableIntValue("SCRIVLO_TEST_SERVER_PORT")));
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 64);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    if (::pipe2(wakePipe_, O_CLOEXEC) != 0)
        wakePipe_[0] = wakePipe_[1] = -1;
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

ChatCompletionsServer::~ChatCompletionsServer()
{
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (wakePipe_[1] >= 0)
        (void)::write(wakePipe_[1], "x", 1);
    acceptThread_.join();
    for (std::thread& worker : workers_)
        worker.join();
    ::close(listener_);
    ::close(wakePipe_[0]);
    ::close(wakePipe_[1]);
}

QString ChatCompletionsServer::url() const
{
    return QStringLiteral("http://127.0.0.1:%1/api/v1/chat/completions").arg(port_);
}

QString ChatCompletionsServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1/v1").arg(port_);
}

void ChatCompletionsServer::setModels(const QStringList& ids)
{
    std::lock_guard guard(lock_);
    models_ = ids;
}

ChatCompletionsServer::Response ChatCompletionsServer::modelList(const QStringList& ids)
{
    QJsonArray data;
    for (const QString& id : ids)
        data.append(QJsonObject{{QStringLiteral("id"), id},
                                {QStringLiteral("object"), QStringLiteral("model")},
                                {QStringLiteral("owned_by"), QStringLiteral("library")}});
    const QJsonObject body{{QStringLiteral("object"), QStringLiteral("list")},
                           {QStringLiteral("data"), data}};
    return raw(QJsonDocument(body).toJson(QJsonDocument::Compact));
}

void ChatCompletionsServer::enqueue(const Response& response)
{
    std::lock_guard guard(lock_);
    queue_.append(response);
}

void ChatCompletionsServer::setHandler(Handler handler)
{
    std::lock_guard guard(lock_);
    handler_ = std::move(handler);
}

QList<ChatCompletionsServer::Request> ChatCompletionsServer::requests() const
{
    std::lock_guard guard(lock_);
    return requests_;
}

bool ChatCompletionsServer::waitForRequests(int count, int timeoutMs) const
{
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                             [&] { return requests_.size() >= count; });
}

void ChatCompletionsServer::hold()
{
    std::lock_guard guard(lock_);
    held_ = true;
}

void ChatCompletionsServer::release()
{
    std::lock_guard guard(lock_);
    held_ = false;
}

std::optional<std::chrono::steady_clock::time_point> ChatCompletionsServer::lastClientHangUp() const
{
    std::lock_guard guard(lock_);
    return hangUp_;
}

bool ChatCompletionsServer::waitForHangUp(int timeoutMs) const
{
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                             [&] { return hangUp_.has_value(); });
}

void ChatCompletionsServer::acceptLoop()
{
    for (;;) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0)
            continue;
        if (fds[1].revents)
            return;
        const int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0)
            continue;
        std::lock_guard guard(lock_);
        workers_.emplace_back([this, socket] {
            serve(socket);
            ::close(socket);
        });
    }
}

ChatCompletionsServer::Response ChatCompletionsServer::responseFor(const Request& request)
{
    std::lock_guard guard(lock_);
    requests_.append(request);
    changed_.notify_all();
    if (!queue_.isEmpty())
        return queue_.takeFirst();
    if (models_ && request.method == "GET" && request.path.endsWith("/models"))
        return modelList(*models_);
    if (handler_)
        return handler_(request);
    return streamed({QStringLiteral("OK")});
}

void ChatCompletionsServer::serve(int socket)
{
    // Read the head, then as much body as Content-Length says.
    QByteArray input;
    qsizetype headEnd = -1;
    char buffer[16384];
    while (headEnd < 0) {
        const ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
        if (n <= 0)
            return;
        input.append(buffer, n);
        headEnd = input.indexOf("\r\n\r\n");
    }
    Request request;
    const QList<QByteArray> lines = input.left(headEnd).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.path = first.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                   lines[i].mid(colon + 1).trimmed());
    }
    const qsizetype length = request.headers.value("content-length").toLongLong();
    request.body = input.mid(headEnd + 4);
    while (request.body.size() < length) {
        const ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
        if (n <= 0)
            return;
        request.body.append(buffer, n);
    }

    const Response response = responseFor(request);
    bool hungUp = false;
    for (;;) {
        {
            std::lock_guard guard(lock_);
            if (!held_ || stopping_)
                break;
        }
        if (clientHungUp(socket, 5)) {
            hungUp = true;
            break;
        }
    }
    QByteArray extraHeaders;
    for (const auto& [name, value] : response.headers)
        extraHeaders += name + ": " + value + "\r\n";
    if (response.cutShort) {
        qsizetype sent = 0;
        for (const Piece& piece : response.pieces)
            sent += piece.bytes.size();
        extraHeaders += "Content-Length: " + QByteArray::number(sent + 4096) + "\r\n";
    }
    const QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' +
                            statusText(response.status) + "\r\nContent-Type: " + response.contentType +
                            "\r\n" + extraHeaders + "Cache-Control: no-cache\r\nConnection: close\r\n\r\n";
    hungUp = hungUp || !writeAll(socket, head);
    for (int i = 0; i < response.pieces.size() && !hungUp; ++i) {
        const Piece& piece = response.pieces[i];
        if (piece.delayMs > 0 && clientHungUp(socket, piece.delayMs))
            hungUp = true;
        else if (!writeAll(socket, piece.bytes))
            hungUp = true;
        else if (response.written)
            response.written(i);
    }
    for (int n = 0; response.endless && !hungUp; ++n) {
        {
            std::lock_guard guard(lock_);
            if (stopping_)
                break;
        }
        if (response.endlessDelayMs > 0 && clientHungUp(socket, response.endlessDelayMs))
            hungUp = true;
        else if (!writeAll(socket, response.endless(n)))
            hungUp = true;
    }
    if (!hungUp && response.stall) {
        for (;;) {
            if (clientHungUp(socket, 50)) {
                hungUp = true;
                break;
            }
            std::lock_guard guard(lock_);
            if (stopping_)
                break;
        }
    }
    if (hungUp) {
        std::lock_guard guard(lock_);
        hangUp_ = std::chrono::steady_clock::now();
        changed_.notify_all();
    }
}
