#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

// Shared between a request and whoever may cancel it. Cancelling wakes a transfer that waits on
// the network, so the connection closes at once instead of at the next byte.
class Cancellation {
public:
    void cancel();
    bool isCancelled() const { return cancelled_.load(); }

    // Used by the transfer while it runs.
    void setWaker(std::function<void()> wake);

private:
    std::atomic_bool cancelled_{false};
    std::mutex lock_;
    std::function<void()> wake_;
};

struct HttpRequest {
    QByteArray method = "GET";
    QString url;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    int idleTimeoutSeconds = 20; // give up after this long without progress
    int deadlineSeconds = 0;     // the whole transfer, first byte to last; 0: none
    bool noCache = false;
    bool followRedirects = true; // off: a redirect is an answer with its own status
    // What counts as progress for the idle rule, as a count that grows; without it every byte of
    // the answer does. Called on the transfer's thread, between reads.
    std::function<quint64()> progress;
};

struct HttpOutcome {
    enum class Result { completed, stopped, cancelled, transportError };
    Result result = Result::completed;
    long status = 0; // 0: the answer was no HTTP response
    QString error;   // the transport's description for transportError
};

// One HTTP transfer, waited for on the calling thread. `onBody` gets the status and each piece of the
// body as it arrives; returning false stops the transfer (Result::stopped). libcurl runs in a helper
// process of its own (scrivlo-http, one per transfer), so the resident program carries neither it
// nor its TLS and protocol libraries; a stopped or cancelled transfer ends the helper, and with it
// the connection. When a transfer ends, the helper for the next one is started ahead; it waits a
// few seconds for its request.
HttpOutcome performHttp(const HttpRequest& request,
                        const std::function<bool(long status, QByteArrayView piece)>& onBody,
                        Cancellation* cancellation = nullptr);

// Runs `program` instead of the installed helper; empty goes back to it. Either way the helper
// started ahead for the next transfer is ended: the next one starts its own.
void setHttpHelperForTesting(const QString& program);
