#pragma once

#include "ax/AXText.h"
#include "ax/ChatContext.h"
#include "core/AppSettings.h"
#include "monitor/Moments.h"
#include "monitor/ReplyDrafter.h"
#include "monitor/SuggestionPause.h"
#include "panel/CardPanel.h"
#include "platform/Desktop.h"

#include <QDateTime>
#include <QList>
#include <QRectF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class Cancellation;
class QTimer;
struct TypingMonitorProbe;

// The controller at the centre of the program: watches the focused text field, runs the model
// requests for rewrites and reply drafts, and reacts to the user taking or dismissing a card.
// Everything here lives on the main thread; requests run on worker threads and hand their
// results back through the main queue.
class TypingMonitor {
public:
    // One model request of a suggestion. Shared with its worker, so it outlives its removal from
    // `streams` while the request winds down.
    struct ModelStream {
        QString model;
        QString label;
        QString buffer;
        std::optional<QString> final; // the screened text; present means the card is complete
        bool failed = false;
        std::shared_ptr<Cancellation> task; // cancels the request; cleared when the stream ends
        QDateTime startedAt;
        std::optional<QDateTime> completedAt;

        std::optional<double> secondsTaken() const
        {
            return completedAt ? std::optional<double>(secondsBetween(startedAt, *completedAt))
                               : std::nullopt;
        }
    };

    // What the monitor is doing, for the tray: whether a request is streaming and why the last one
    // failed (empty when it did not).
    struct Activity {
        bool working = false;
        QString failure;
        bool operator==(const Activity&) const = default;
    };

    TypingMonitor(Desktop& desktop, CardPanel& panel);
    ~TypingMonitor();
    TypingMonitor(const TypingMonitor&) = delete;
    TypingMonitor& operator=(const TypingMonitor&) = delete;

    // Registers the panel's callbacks and starts the 0.1-second poll timer.
    void start();

    // One poll of the focused field.
    void tick();

    // Cards go at once and nothing is requested until the pause ends or is resumed; a new pause
    // replaces the one running. Without `seconds` it lasts until resumed.
    void pauseSuggestions(std::optional<double> seconds);
    void resumeSuggestions();
    const std::optional<SuggestionPause>& pause() const { return pause_; }
    // Told when a pause begins or ends, also when it runs out by itself.
    void setPauseHandler(std::function<void()> handler) { pauseChanged_ = std::move(handler); }
    // The user asks for a suggestion now: a rewrite of the draft in the focused message box
    // without waiting for the typing pause, or a reply when the box is empty.
    void suggestNow();

    CardPanel& panel() { return panel_; }
    // A chat field in a browser the session keeps out of reach (Wayland-native on KDE) was focused.
    bool unreachableBrowserSeen() const { return unreachableBrowserSeen_; }
    // Told on the main thread each time the activity changes.
    void setActivityObserver(std::function<void(const Activity&)> observer)
    {
        observer_ = std::move(observer);
    }

private:
    friend struct TypingMonitorProbe;
    using StreamRef = std::shared_ptr<ModelStream>;

    void cancelStreams();
    void resetTracking();

    void trackSameElement(const AXElement& el);
    bool fieldIsQuiet(const AXElement& el);
    std::optional<QString> readField(const AXElement& el);
    void waitOrRequest(const AXElement& el, const QString& value);
    void dropSuggestionNotFor(const QString& value, bool noText);
    // Scrivlo's latest insertion has neither shown in the box nor had time to fail.
    bool insertionUnderWay();
    void trackNewElement(const AXElement& el);
    bool adoptRecreatedField(const AXElement& el);
    void logFocus(const AXElement& el, bool textElement);
    void noteSessionProblem(const AXElement& el);

    void startStreams(const QString& source, const AXElement& element, bool showPanel, SuggestionKind kind);
    void launch(const StreamRef& stream, int index, const QString& source,
                const std::optional<QString>& context, SuggestionKind kind);
    void presentStreams(const AXElement& element);
    bool isCurrent(const StreamRef& stream, const QString& source) const;
    // `more` is the text that arrived since the previous hand-off of this stream.
    void chunkArrived(const StreamRef& stream, int index, const QString& source, const QString& more,
                      QDateTime& lastFlush);
    void streamFailed(const StreamRef& stream, int index, const QString& source, const QString& why);
    void reportActivity();
    // An answer that ran past its bound, stopped before its end: went off script.
    void streamRejected(const StreamRef& stream, int index, const QString& source, const QString& reason);
    void reject(const StreamRef& stream, int index, const QString& reason);
    void handleCompletion(const StreamRef& stream, int index, const QString& source, SuggestionKind kind,
                          const QString& rawFinal);
    void dropStream(const StreamRef& stream, int index, const QString& cardMessage);
    void autoAcceptIfAsked();

    void assistantTick(const AXElement& element);

    // Whether suggestions are paused now; ends a pause whose time is up.
    bool pausedNow();
    void endPause(const QString& why);
    void rewriteNow(const AXElement& element, const QString& value);
    void replyNow(const AXElement& element);

    void accept(int index);
    bool boxHoldsSource(const AXElement& target);
    void dismiss();

    bool allStreamsFailed() const;
    double secondsSince(const QDateTime& stamp);
    QDateTime now();
    // Runs `work` on the main queue unless the monitor is gone by then.
    void postToMain(std::function<void()> work, double delaySeconds = 0);

    Desktop& desktop_;
    AXText ax_;
    ChatContext chat_;
    AppSettings& settings_;
    CardPanel& panel_;
    std::unique_ptr<QTimer> pollTimer_;
    std::optional<bool> lastTrusted_;

    // The field the polls follow, as it was when adopted. What kind of field it was outlives its
    // loss of focus.
    struct Field {
        std::optional<AXElement> element;
        QRectF frame;
        // The owner, read when the field was adopted: a field its application has just replaced
        // may no longer answer the question.
        qint32 pid = 0;
        bool isBrowserUI = false;
        bool isChatApp = false;
    };
    Field field_;
    int restingTicks_ = 0; // polls since the resting focus was last asked of its application
    // A chat field's value as last read, with its application's event count before that read:
    // while the count stays and no card is shown, the field is at rest and is not read again.
    struct QuietField {
        AXElement element;
        quint64 events = 0;
        QString value;
    };
    std::optional<QuietField> quiet_;
    std::optional<QDateTime> focusFlapSince_; // since when the focus has rested off the field
    QString lastText_;
    // The last value read and whether it shows no text: the placeholder is read again only when
    // the value changes (a box that reads as its placeholder reads as the new one when it changes).
    std::optional<std::pair<QString, bool>> noTextOf_;
    std::optional<QDateTime> lastChangeAt_;
    bool unreachableBrowserSeen_ = false;
    bool inactiveInputSourceLogged_ = false;

    std::optional<QString> lastRequestedSource_;
    std::optional<QString> lastInsertedText_;
    QDateTime lastInsertAt_;
    QDateTime landedInsertAt_; // the insertion (by its lastInsertAt_) the box last showed
    QList<StreamRef> streams_;
    std::optional<QString> streamSource_;
    SuggestionKind streamKind_ = SuggestionKind::rewrite;
    ReplyDrafter reply_;
    std::function<void(const Activity&)> observer_;
    Activity activity_;
    Activity reported_; // what the observer was last told
    std::optional<SuggestionPause> pause_;
    std::function<void()> pauseChanged_;

    // The background job of every request that may still be winding down; waited for when the
    // monitor goes.
    struct Worker {
        std::shared_ptr<Background::Job> job;
        std::shared_ptr<Cancellation> cancellation;
    };
    std::vector<Worker> workers_;
    // Posted work checks this before touching the monitor.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
