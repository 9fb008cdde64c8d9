#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// A loopback HTTP server that speaks the chat-completions protocol the way the service does,
// scripted by the test: streamed and whole answers, pieces with delays, error statuses, stalls.
// It records every request it gets and when clients hang up.
class ChatCompletionsServer {
public:
    struct Piece {
        QByteArray bytes;
        int delayMs = 0; // waited before the piece is written
    };
    struct Response {
        int status = 200;
        QByteArray contentType = "text/event-stream";
        QList<Piece> pieces;
        bool stall = false;    // after the pieces keep the connection open, writing nothing
        bool cutShort = false; // announces a longer body than the pieces, then closes: a dropped connection
        std::function<void(int piece)> written;       // called right after each piece went out (benchmarks)
        QList<QPair<QByteArray, QByteArray>> headers; // more header lines (Location for a redirect)
        // After the pieces, endless(n) for n = 0, 1, ... is written, each after endlessDelayMs, until
        // the client hangs up: an answer that never ends.
        std::function<QByteArray(int n)> endless;
        int endlessDelayMs = 0;
    };
    struct Request {
        QByteArray method;
        QByteArray path;
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
        QJsonObject json() const;
    };
    using Handler = std::function<Response(const Request&)>;

    // Streamed answer: one "data:" event per fragment, then "data: [DONE]".
    static Response streamed(const QStringList& fragments, int delayMs = 0, const QByteArray& lineEnd = "\n");
    // One streamed event line, as the service writes it.
    static QByteArray contentEvent(const QString& fragment, const QByteArray& lineEnd = "\n");
    // A whole (non-streamed) answer with choices[0].message.content.
    static Response whole(const QString& content);
    static Response error(int status, const QByteArray& body,
                          const QByteArray& contentType = "application/json");
    static Response raw(const QByteArray& body, int status = 200);
    // A redirect to `location` with a small body.
    static Response redirect(int status, const QByteArray& location);
    // An endless stream of content events, each carrying `fragment`.
    static Response endlessContent(const QString& fragment, int delayMs = 0);
    // One byte every delayMs for `bytes` bytes, none of them ending a line, then a whole answer.
    static Response trickle(int bytes, int delayMs, const QString& content = QStringLiteral("late"));

    ChatCompletionsServer();
    ~ChatCompletionsServer();
    ChatCompletionsServer(const ChatCompletionsServer&) = delete;
    ChatCompletionsServer& operator=(const ChatCompletionsServer&) = delete;

    quint16 port() const { return port_; }
    QString url() const;     // http://127.0.0.1:PORT/api/v1/chat/completions
    QString baseUrl() const; // http://127.0.0.1:PORT/v1, as an OpenAI-compatible server is named

    // GET requests for a path ending in /models are answered with these ids in the OpenAI shape
    // ({"object":"list","data":[{"id":...}]}), unless a scripted answer waits; they are recorded too.
    void setModels(const QStringList& ids);
    static Response modelList(const QStringList& ids);

    // Scripted answers are used in order; after them (or without them) the handler answers.
    void enqueue(const Response& response);
    void setHandler(Handler handler);

    // While held, answers wait before their first byte until release() (or the client goes): a test
    // can move its fake clock knowing that no answer arrives meanwhile.
    void hold();
    void release();

    QList<Request> requests() const;
    bool waitForRequests(int count, int timeoutMs) const;
    // When a client last closed its connection while we were still serving it.
    std::optional<std::chrono::steady_clock::time_point> lastClientHangUp() const;
    bool waitForHangUp(int timeoutMs) const;

private:
    void acceptLoop();
    void serve(int socket);
    Response responseFor(const Request& request);

    int listener_ = -1;
    int wakePipe_[2] = {-1, -1};
    quint16 port_ = 0;
    std::thread acceptThread_;
    std::vector<std::thread> workers_;

    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    QList<Response> queue_;
    Handler handler_;
    std::optional<QStringList> models_;
    QList<Request> requests_;
    std::optional<std::chrono::steady_clock::time_point> hangUp_;
    bool stopping_ = false;
    bool held_ = false;
};
