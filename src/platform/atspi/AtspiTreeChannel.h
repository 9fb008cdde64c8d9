#pragma once

#include "platform/atspi/AtspiTreeSource.h"

#include <QByteArray>
#include <QSet>

typedef struct DBusConnection DBusConnection;

namespace AtspiCalls {
class Pipeline;
}

// The kept tree's questions as AT-SPI calls to one application, pipelined over the application's
// own socket when it has one (opened at a walk's first call, closed when the walk is over), else
// over the bus.
class AtspiTreeChannel : public AtspiTreeSource {
public:
    explicit AtspiTreeChannel(int timeoutMs) : timeoutMs_(timeoutMs) {}
    ~AtspiTreeChannel() override;
    AtspiTreeChannel(const AtspiTreeChannel&) = delete;
    AtspiTreeChannel& operator=(const AtspiTreeChannel&) = delete;

    // The application the next calls go to (its D-Bus name) and the bus it is on.
    void target(DBusConnection* bus, const char* busName);
    // The walk is over: its socket is closed.
    void close();
    // Forgets the application too.
    void clear();

    ElementAnswers readElements(ElementQuestion question, const QStringList& paths,
                                const std::vector<qsizetype>& indices) override;
    TextAnswers readTexts(TextQuestion question, const QStringList& paths) override;

private:
    struct Route {
        DBusConnection* connection = nullptr;
        bool unanswered = false; // the application did not tell its socket in time
    };

    // One batch of calls, `add` sending them and `use` taking each reply; whether the
    // application did not answer it in time.
    template <typename Add, typename Use> bool batch(const Add& add, const Use& use);
    Route callConnection();
    // After each batch: whether its time-out counts against the application, and drops what
    // the peer sent unasked.
    bool callsDone(bool unanswered);
    void dropPeer();
    void placeRuns(const QStringList& paths, const std::vector<std::optional<QRectF>>& heads,
                   TextAnswers& read);

    int timeoutMs_;
    DBusConnection* connection_ = nullptr; // the bus the application being read is on
    QByteArray busName_;
    DBusConnection* peer_ = nullptr; // the application's own socket, open during a walk
    bool peerTried_ = false;         // in this walk
    QSet<QByteArray> withoutPeer_;   // applications whose own socket is missing or broke
};
