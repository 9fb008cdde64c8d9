// The monitor's state and its poll loop.
#include "monitor/TypingMonitor.h"

#include "core/FileLog.h"
#include "core/Graphemes.h"
#include "monitor/Normalized.h"
#include "service/HttpTransfer.h"

#include <QTimer>
#include <algorithm>

#include <cmath>

namespace {

constexpr int pollIntervalMs = 100;
constexpr int ticksPerRestingCheck = 10;
constexpr double prefetchLead = 0.25;
constexpr double earliestPrefetch = 0.2;
constexpr double postInsertQuiet = 2.0;
// Longer than any insertion path takes to show its text or give up (the engine's deletion rounds
// and read-backs, a paste's): until then the box belongs to the insertion.
constexpr double insertionBound = 6.0;
constexpr double focusGrace = 2.5;
constexpr double recreatedFieldDistance = 80;
// Window titles name other applications' documents and chat partners: the log says only whether
// the focused window's title is a chat client's (the word the chat test looks for).
const QString chatTitleWord = QStringLiteral("whatsapp");

QString yesNo(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

TypingMonitor::TypingMonitor(Desktop& desktop, CardPanel& panel)
    : desktop_(desktop), ax_(desktop), chat_(desktop), settings_(AppSettings::shared()), panel_(panel),
      lastInsertAt_(distantPast())
{
}

TypingMonitor::~TypingMonitor()
{
    alive_.reset();
    for (Worker& worker : workers_)
        worker.cancellation->cancel();
    for (Worker& worker : workers_)
        worker.job->wait();
}

void TypingMonitor::start()
{
    std::weak_ptr<int> alive = alive_;
    panel_.setHandlers(
        [this, alive](int index) {
            if (alive.lock())
                accept(index);
        },
        [this, alive] {
            if (alive.lock())
                dismiss();
        });
    pollTimer_ = std::make_unique<QTimer>();
    pollTimer_->setInterval(pollIntervalMs);
    QObject::connect(pollTimer_.get(), &QTimer::timeout, pollTimer_.get(), [this] { tick(); });
    pollTimer_->start();
}

QDateTime TypingMonitor::now()
{
    return desktop_.clock.now();
}

double TypingMonitor::secondsSince(const QDateTime& stamp)
{
    return secondsBetween(stamp, now());
}

void TypingMonitor::postToMain(std::function<void()> work, double delaySeconds)
{
    std::weak_ptr<int> alive = alive_;
    desktop_.mainQueue.postAfter(delaySeconds, [alive, work = std::move(work)] {
        if (alive.lock())
            work();
    });
}

void TypingMonitor::cancelStreams()
{
    // Late results of these requests are dropped by the streamSource comparison.
    for (const StreamRef& stream : streams_) {
        if (stream->task)
            stream->task->cancel();
    }
    streams_.clear();
    streamSource_.reset();
    reportActivity();
}

void TypingMonitor::reportActivity()
{
    activity_.working =
        std::any_of(streams_.begin(), streams_.end(), [](const StreamRef& s) { return bool(s->task); });
    if (activity_ == reported_)
        return;
    reported_ = activity_;
    if (observer_)
        observer_(activity_);
}

void TypingMonitor::resetTracking()
{
    field_.element.reset();
    quiet_.reset();
    noTextOf_.reset();
    lastText_.clear();
    lastChangeAt_.reset();
    cancelStreams();
    panel_.hide();
}

void TypingMonitor::tick()
{
    // Another application may have come to the front since the last poll, whatever it did to the
    // accessible focus: its Tab and Esc are its own.
    panel_.followFocus();
    const bool trusted = desktop_.accessibility.isTrusted();
    if (!lastTrusted_ || *lastTrusted_ != trusted) {
        lastTrusted_ = trusted;
        FileLog::log(QStringLiteral("accessibility trusted -> ") + yesNo(trusted));
    }
    const bool paused = pausedNow();
    if (!trusted || !settings_.d().get(Pref::enabled) || paused) {
        panel_.hide();
        return;
    }

    // Outside chats, and in a chat field at rest, a resting focus costs no call: the focus as the
    // events report it, asked of its application once a second (when a quiet field is read too).
    const bool resting =
        field_.element && (field_.isBrowserUI || !field_.isChatApp || fieldIsQuiet(*field_.element));
    if (resting && ++restingTicks_ < ticksPerRestingCheck &&
        desktop_.accessibility.reportedFocus() == field_.element) {
        trackSameElement(*field_.element);
        return;
    }
    restingTicks_ = 0;
    const std::optional<AXElement> el = ax_.focusedElement();
    if (!el) {
        resetTracking();
        return;
    }
    // Our own panel or settings window: leave everything as it is.
    if (desktop_.accessibility.pid(*el) == desktop_.apps.ownPid())
        return;

    if (field_.element && *field_.element == *el)
        trackSameElement(*el);
    else
        trackNewElement(*el);
}

void TypingMonitor::trackSameElement(const AXElement& el)
{
    focusFlapSince_.reset();
    // The remembered flags first: outside chats a resting focus costs no attribute read.
    if (field_.isBrowserUI || !field_.isChatApp)
        return;
    // A Wayland-native field is reached only through the engine: while it does not serve the field,
    // no card could be taken, so none is shown and nothing is sent.
    if (ax_.isWaylandNative(el) && !desktop_.inputMethod.isActive()) {
        cancelStreams();
        panel_.hide();
        return;
    }
    // A quiet field between the checks of its focus is what it was.
    const std::optional<QString> read =
        restingTicks_ > 0 && fieldIsQuiet(el) ? std::optional(quiet_->value) : readField(el);
    if (!read)
        return;
    const QString& value = *read;

    if (!noTextOf_ || noTextOf_->first != value)
        noTextOf_ = std::pair{value, ax_.showsNoText(el, value)};
    const bool noText = noTextOf_->second;
    if (!noText && lastInsertedText_ && normalized(value) == normalized(*lastInsertedText_))
        landedInsertAt_ = lastInsertAt_;
    dropSuggestionNotFor(value, noText);
    if (noText) {
        if (value != lastText_) {
            lastText_ = value;
            lastChangeAt_.reset();
            cancelStreams();
            panel_.hide();
        }
        // The box empties for a moment while Scrivlo replaces its text: that is not the user's
        // empty box, and no reply is drafted from it.
        if (settings_.d().get(Pref::assistantMode) && !insertionUnderWay())
            assistantTick(el);
        return;
    }

    if (value != lastText_) {
        lastText_ = value;
        // The field shows what we inserted, perhaps reformatted by its application: no new draft.
        if (lastInsertedText_ && normalized(value) == normalized(*lastInsertedText_)) {
            lastChangeAt_.reset();
            return;
        }
        // Every keystroke restarts the wait and drops the suggestion for the older text.
        lastChangeAt_ = now();
        cancelStreams();
        panel_.hide();
        return;
    }
    waitOrRequest(el, value);
}

// Its application sent no event since the field was last read (a letter typed or taken, a text
// put in, come with a text-changed one) and no card follows its place (a moved window sends none).
bool TypingMonitor::fieldIsQuiet(const AXElement& el)
{
    if (!quiet_ || !(quiet_->element == el) || panel_.isVisible())
        return false;
    const std::optional<quint64> events = desktop_.accessibility.eventCount(el);
    return events && *events == quiet_->events;
}

std::optional<QString> TypingMonitor::readField(const AXElement& el)
{
    quiet_.reset();
    // Counted before the reads: an event during them moves the count for the next tick.
    const std::optional<quint64> events = desktop_.accessibility.eventCount(el);
    if (!ax_.isTextElement(el))
        return std::nullopt;
    // Checked before the value is copied: a huge field is never read.
    const std::optional<double> characters =
        ax_.attribute<double>(el, QStringLiteral("AXNumberOfCharacters"));
    if (characters && *characters > double(settings_.d().get(Pref::maxChars))) {
        panel_.hide();
        return std::nullopt;
    }
    const std::optional<QString> read = ax_.attribute<QString>(el, QStringLiteral("AXValue"));
    if (!read)
        return std::nullopt;

    if (const std::optional<QRectF> frame = ax_.frame(el)) {
        field_.frame = *frame;
        const std::optional<QRectF> onScreen =
            ax_.isWaylandNative(el) ? ax_.screenFrame(el) : std::optional(ax_.cocoaRect(*frame));
        if (panel_.isVisible() && onScreen)
            panel_.position(*onScreen);
    }
    if (events)
        quiet_ = QuietField{el, *events, *read};
    return read;
}

// A card, or a request for one, answers the text the box held when it was asked for (a rewrite) or
// its emptiness (a reply). Once the box shows anything else it goes, however the box changed: an
// insertion of Scrivlo's own starts no wait that would drop it.
void TypingMonitor::dropSuggestionNotFor(const QString& value, bool noText)
{
    if (!streamSource_ && !panel_.isVisible())
        return; // nothing that could still be shown (a spent request stays listed, asking nothing)
    const bool fits = streamKind_ == SuggestionKind::reply
                          ? noText
                          : streamSource_ && normalized(value) == normalized(*streamSource_);
    if (fits)
        return;
    cancelStreams();
    panel_.hide();
}

bool TypingMonitor::insertionUnderWay()
{
    return lastInsertedText_ && landedInsertAt_ != lastInsertAt_ &&
           secondsSince(lastInsertAt_) < insertionBound;
}

void TypingMonitor::waitOrRequest(const AXElement& el, const QString& value)
{
    if (!lastChangeAt_)
        return;
    const double elapsed = secondsSince(*lastChangeAt_);
    Preferences& d = settings_.d();
    if (Graphemes::count(value.trimmed()) < d.get(Pref::minChars))
        return;
    if (Graphemes::count(value) > d.get(Pref::maxChars))
        return;
    if (lastInsertedText_ && normalized(value) == normalized(*lastInsertedText_))
        return;
    if (secondsSince(lastInsertAt_) <= postInsertQuiet)
        return;

    const double debounce = double(d.get(Pref::debounceMs)) / 1000.0;
    const double prefetchAt = std::max(debounce - prefetchLead, earliestPrefetch);
    if (elapsed >= debounce) {
        if (panel_.isVisible())
            return;
        if (streamSource_ && *streamSource_ == value) {
            presentStreams(el); // the prefetch, with whatever it has gathered
            return;
        }
        if (!streams_.isEmpty() || lastRequestedSource_ == value)
            return;
        startStreams(value, el, true, SuggestionKind::rewrite);
    } else if (elapsed >= prefetchAt) {
        if (!streams_.isEmpty() || lastRequestedSource_ == value)
            return;
        startStreams(value, el, false, SuggestionKind::rewrite);
    }
}

// Drafting a reply when the message box of a chat is empty.
void TypingMonitor::assistantTick(const AXElement& element)
{
    const QDateTime moment = now();
    if (!reply_.readDue(moment))
        return;
    const std::optional<ChatConversation> conversation = chat_.extract(element);
    if (!conversation)
        return;
    const bool suggestionActive = panel_.isVisible() || !streams_.isEmpty();
    if (!reply_.draftNow(*conversation, {moment, suggestionActive, lastInsertedText_}))
        return;
    cancelStreams();
    FileLog::log(QStringLiteral("drafting reply (") + QString::number(Graphemes::count(conversation->text)) +
                 QStringLiteral(" chars)"));
    startStreams(conversation->text, element, true, SuggestionKind::reply);
}

void TypingMonitor::trackNewElement(const AXElement& el)
{
    const bool textElement = ax_.isTextElement(el);
    if (textElement && adoptRecreatedField(el))
        return;

    // Focus resting briefly on a button or the like keeps the field tracked.
    if (!textElement && field_.element) {
        if (!focusFlapSince_) {
            focusFlapSince_ = now();
            return;
        }
        if (secondsSince(*focusFlapSince_) < focusGrace)
            return;
    }

    focusFlapSince_.reset();
    field_.element = el;
    noTextOf_.reset();
    field_.pid = desktop_.accessibility.pid(el);
    field_.frame = ax_.frame(el).value_or(QRectF());
    // Text already in the field is never sent: only a change after focusing starts the wait.
    lastText_ = ax_.attribute<QString>(el, QStringLiteral("AXValue")).value_or(QString());
    lastChangeAt_.reset();
    lastRequestedSource_.reset();
    landedInsertAt_ = lastInsertAt_; // an insertion into the field left behind is not this one's
    cancelStreams();
    panel_.hide();
    field_.isBrowserUI = textElement && ax_.isBrowserUIField(el);
    field_.isChatApp = textElement && chat_.isChatApp(el);
    logFocus(el, textElement);
    if (field_.isChatApp && !field_.isBrowserUI)
        noteSessionProblem(el);
}

// Each is logged once per run: the user can do something about it, and the log should say so.
void TypingMonitor::noteSessionProblem(const AXElement& el)
{
    if (!ax_.isWaylandNative(el))
        return;
    const DisplaySession::Kind session = desktop_.session.kind();
    if (session == DisplaySession::Kind::kdeWayland && !unreachableBrowserSeen_) {
        unreachableBrowserSeen_ = true;
        FileLog::log(
            QStringLiteral("KDE Wayland session: a Wayland-native browser cannot be served; start it on "
                           "XWayland (Chromium --ozone-platform=x11, Firefox MOZ_ENABLE_WAYLAND=0)"));
    } else if (session == DisplaySession::Kind::gnomeWayland && !desktop_.inputMethod.isActive() &&
               !inactiveInputSourceLogged_) {
        inactiveInputSourceLogged_ = true;
        FileLog::log(QStringLiteral("Wayland-native field: the Scrivlo input source is not active"));
    }
}

// Chat clients rebuild their input element in place; the same text at nearly the same place is
// the same field, and keeps its draft, streams and panel.
bool TypingMonitor::adoptRecreatedField(const AXElement& el)
{
    if (!field_.element || desktop_.accessibility.pid(el) != field_.pid)
        return false;
    if (ax_.attribute<QString>(el, QStringLiteral("AXValue")).value_or(QString()) != lastText_)
        return false;
    const std::optional<QRectF> frame = ax_.frame(el);
    if (!frame || std::abs(frame->x() - field_.frame.x()) >= recreatedFieldDistance ||
        std::abs(frame->y() - field_.frame.y()) >= recreatedFieldDistance)
        return false;

    field_.element = el;
    noTextOf_.reset();
    field_.frame = *frame;
    field_.pid = desktop_.accessibility.pid(el);
    panel_.retarget(el); // a card taken now goes into the field on screen, and is checked against it
    field_.isBrowserUI = ax_.isBrowserUIField(el);
    field_.isChatApp = chat_.isChatApp(el) || field_.isChatApp; // once a chat field, always one
    FileLog::log(QStringLiteral("field re-created, adopted (chatApp=") + yesNo(field_.isChatApp) + u')');
    return true;
}

void TypingMonitor::logFocus(const AXElement& el, bool textElement)
{
    const qint32 pid = desktop_.accessibility.pid(el);
    const std::optional<RunningApp> app = desktop_.apps.application(pid);
    const std::optional<QString> title = ax_.focusedWindowTitle(pid);
    const bool chatWindow = title && title->contains(chatTitleWord, Qt::CaseInsensitive);
    QString line = QStringLiteral("focus -> ") +
                   ax_.attribute<QString>(el, QStringLiteral("AXRole")).value_or(QString()) +
                   QStringLiteral(" in ") + (app ? app->name : QStringLiteral("?")) +
                   QStringLiteral(" [chat window: ") +
                   (chatWindow ? QStringLiteral("yes") : QStringLiteral("no")) +
                   QStringLiteral("], textElement=") + yesNo(textElement);
    if (field_.isBrowserUI)
        line += QStringLiteral(", browser UI (excluded)");
    if (field_.isChatApp)
        line += QStringLiteral(", chat app");
    FileLog::log(line);
}
