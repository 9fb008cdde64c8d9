// Choosing the models, running one request per card, feeding the cards.
#include "monitor/TypingMonitor.h"

#include "core/FileLog.h"
#include "core/Graphemes.h"
#include "monitor/ModelChoice.h"
#include "service/OpenRouterClient.h"

#include <QStringList>

#include <mutex>

namespace {

constexpr double cardFlushInterval = 0.08;

// Text on its way from a request's thread to the main thread. However fast the service writes, at
// most one hand-off per stream waits in the main queue, and it carries only the text that is new
// since the last one: neither the queue nor the copying grows with the number of events.
struct ChunkHandOff {
    std::mutex lock;
    QString more;
    bool queued = false;
};

bool isAllZero(const QRectF& rect)
{
    return rect.x() == 0 && rect.y() == 0 && rect.width() == 0 && rect.height() == 0;
}

} // namespace

void TypingMonitor::startStreams(const QString& source, const AXElement& element, bool showPanel,
                                 SuggestionKind kind)
{
    std::optional<QString> context;
    if (kind == SuggestionKind::rewrite && field_.isChatApp) {
        const std::optional<ChatConversation> conversation = chat_.extract(element);
        // A prefetch waits for a whole conversation (the next poll reads again); the request at
        // the pause goes with what there is.
        if (!conversation && chat_.lastReadWasIncomplete() && !showPanel)
            return;
        if (conversation && !conversation->text.isEmpty())
            context = conversation->text;
    }

    lastRequestedSource_ = source;
    streamSource_ = source;
    streamKind_ = kind;

    // Whoever calls this has cancelled the previous streams or found none.
    streams_.clear();
    QStringList labels;
    for (const ModelChoice& choice : activeModels()) {
        auto stream = std::make_shared<ModelStream>();
        stream->model = choice.id;
        stream->label = choice.label;
        stream->startedAt = now();
        streams_.append(stream);
        labels.append(choice.label);
    }

    const QString what = kind == SuggestionKind::reply ? QStringLiteral("reply")
                         : showPanel                   ? QStringLiteral("rewrite requested")
                                                       : QStringLiteral("prefetch started");
    FileLog::log(what + QStringLiteral(" (") + QString::number(Graphemes::count(source)) +
                 QStringLiteral(" chars, ") + labels.join(QStringLiteral(" vs ")) + u')');

    if (showPanel)
        presentStreams(element);
    const QList<StreamRef> started = streams_;
    for (int i = 0; i < started.size(); ++i)
        launch(started[i], i, source, context, kind);
    reportActivity();
}

void TypingMonitor::launch(const StreamRef& stream, int index, const QString& source,
                           const std::optional<QString>& context, SuggestionKind kind)
{
    // Requests that have ended are forgotten here, so the list does not grow.
    std::erase_if(workers_, [](const Worker& worker) { return worker.job->finished(); });

    auto cancellation = std::make_shared<Cancellation>();
    stream->task = cancellation;
    // The card throttle's stamp, touched only on the main thread.
    auto lastFlush = std::make_shared<QDateTime>(distantPast());

    const QString model = stream->model;
    const QString label = stream->label;
    std::weak_ptr<int> alive = alive_;
    MainQueue& queue = desktop_.mainQueue;
    auto onMain = [alive, &queue](std::function<void()> work) {
        queue.post([alive, work = std::move(work)] {
            if (alive.lock())
                work();
        });
    };

    auto handOff = std::make_shared<ChunkHandOff>();
    auto takeMore = [handOff] {
        std::lock_guard guard(handOff->lock);
        handOff->queued = false;
        return std::exchange(handOff->more, QString());
    };

    std::shared_ptr<Background::Job> job = desktop_.background.run([=, this] {
        qsizetype handedOver = 0; // how much of the accumulated text has gone to the hand-off
        auto failed = [&](const QString& description, const QString& shown) {
            if (cancellation->isCancelled())
                return; // an aborted transfer may surface as a transport error
            FileLog::log(label + QStringLiteral(" failed: ") + description);
            onMain([=, this] { streamFailed(stream, index, source, shown); });
        };
        try {
            const QString final = OpenRouterClient::stream(
                kind, source, context, model,
                [&](const QString& accumulated) {
                    const QStringView more = QStringView(accumulated).sliced(handedOver);
                    handedOver = accumulated.size();
                    std::lock_guard guard(handOff->lock);
                    handOff->more.append(more);
                    if (std::exchange(handOff->queued, true))
                        return;
                    onMain([=, this] { chunkArrived(stream, index, source, takeMore(), *lastFlush); });
                },
                cancellation.get());
            if (!cancellation->isCancelled())
                onMain([=, this] { handleCompletion(stream, index, source, kind, final); });
        } catch (const CancelledError&) {
        } catch (const OverlongAnswerError& error) {
            // Judged as the screening judges an answer read whole, not as a failure to connect.
            if (!cancellation->isCancelled())
                onMain([=, this, reason = error.reason()] { streamRejected(stream, index, source, reason); });
        } catch (const UserError& error) {
            failed(error.logDescription(), error.description());
        } catch (const std::exception& error) {
            failed(QString::fromUtf8(error.what()), QString::fromUtf8(error.what()));
        }
    });
    workers_.push_back({std::move(job), cancellation});
}

// Results of requests that are no longer current are dropped. Besides the source, the stream itself
// must still be listed: a cancelled request for the same text, typed again, must not write into
// the new request's card.
bool TypingMonitor::isCurrent(const StreamRef& stream, const QString& source) const
{
    return streamSource_ && *streamSource_ == source && streams_.contains(stream);
}

void TypingMonitor::chunkArrived(const StreamRef& stream, int index, const QString& source,
                                 const QString& more, QDateTime& lastFlush)
{
    if (!isCurrent(stream, source))
        return;
    stream->buffer += more;
    if (panel_.isVisible() && secondsSince(lastFlush) > cardFlushInterval) {
        lastFlush = now();
        panel_.updateCard(index, stream->buffer);
    }
}

void TypingMonitor::streamFailed(const StreamRef& stream, int index, const QString& source,
                                 const QString& why)
{
    if (!isCurrent(stream, source))
        return;
    activity_.failure = why;
    // The failed streams stay listed, so the same text is not requested again until it changes.
    dropStream(stream, index, QStringLiteral("Couldn't reach ") + stream->label);
}

void TypingMonitor::presentStreams(const AXElement& element)
{
    if (!streamSource_ || streams_.isEmpty())
        return;
    QRectF frame;
    const bool byCaret = ax_.isWaylandNative(element);
    if (auto read = ax_.screenFrame(element)) {
        frame = *read;
    } else if (byCaret) {
        return; // no card in the wrong place: the next poll looks again once a caret came
    } else if (!isAllZero(field_.frame)) {
        frame = ax_.cocoaRect(field_.frame);
    } else {
        FileLog::log(QStringLiteral("no AX frame for element, cannot show panel"));
        return;
    }

    const QString title = streamKind_ == SuggestionKind::reply ? QStringLiteral("Suggested reply")
                                                               : QStringLiteral("Suggested rewrite");
    QList<SuggestionCardData> cards;
    for (int i = 0; i < streams_.size(); ++i) {
        const ModelStream& stream = *streams_[i];
        SuggestionCardData card;
        // In compare mode the cards stay anonymous, so the user judges the texts, not the names.
        card.label = streams_.size() >= 2 ? QStringLiteral("Option ") + QString::number(i + 1) : title;
        if (stream.final)
            card.text = stream.final;
        else if (!stream.buffer.isEmpty())
            card.text = stream.buffer;
        card.isComplete = stream.final.has_value();
        if (stream.completedAt)
            card.elapsedText = elapsedText(*stream.secondsTaken());
        card.failed = stream.failed;
        cards.append(card);
    }
    panel_.show(cards, frame, element);
}
