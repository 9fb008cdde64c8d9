#include "ax/AXText.h"

#include "ax/EngineInsertion.h"
#include "core/FileLog.h"
#include "core/Graphemes.h"

#include <algorithm>
#include <cmath>
#include <utility>

const QStringList AXText::textRoles = {
    QStringLiteral("AXTextField"),
    QStringLiteral("AXTextArea"),
    QStringLiteral("AXComboBox"),
    QStringLiteral("AXSearchField"),
};

// The reverse-DNS identifiers of the common browsers; the last two are the Linux builds' own ids
// that no entry above already covers as a prefix.
const QStringList AXText::browserIdentifierPrefixes = {
    QStringLiteral("com.apple.Safari"),
    QStringLiteral("com.google.Chrome"),
    QStringLiteral("org.chromium"),
    QStringLiteral("com.microsoft.edgemac"),
    QStringLiteral("com.brave.Browser"),
    QStringLiteral("company.thebrowser.Browser"),
    QStringLiteral("org.mozilla.firefox"),
    QStringLiteral("com.vivaldi.Vivaldi"),
    QStringLiteral("com.operasoftware.Opera"),
    QStringLiteral("com.microsoft.Edge"),
    QStringLiteral("com.opera.Opera"),
};

namespace {

const int webAreaAncestorLimit = 30;

} // namespace

std::optional<AXElement> AXText::focusedElement()
{
    return desktop_.accessibility.focusedElement();
}

bool AXText::isTextElement(const AXElement& element)
{
    const QString role = attribute<QString>(element, QStringLiteral("AXRole")).value_or(QString());
    if (role == QStringLiteral("AXSecureTextField"))
        return false;
    if (textRoles.contains(role))
        return true;
    if (!desktop_.accessibility.isAttributeSettable(element, QStringLiteral("AXValue")))
        return false;
    return attribute<QString>(element, QStringLiteral("AXValue")).has_value();
}

bool AXText::isBrowserApp(const AXElement& element)
{
    const qint32 pid = desktop_.accessibility.pid(element);
    const std::optional<RunningApp> app = desktop_.apps.application(pid);
    if (!app || app->identifier.isEmpty())
        return false;
    for (const QString& prefix : browserIdentifierPrefixes) {
        if (app->identifier.startsWith(prefix))
            return true;
    }
    return false;
}

bool AXText::isBrowserUIField(const AXElement& element)
{
    return isBrowserApp(element) && !isInWebArea(element);
}

bool AXText::isInWebArea(const AXElement& element)
{
    AXElement current = element;
    for (int level = 1; level <= webAreaAncestorLimit; ++level) {
        const std::optional<AXElement> parent = attribute<AXElement>(current, QStringLiteral("AXParent"));
        if (!parent)
            return false;
        const QString role = attribute<QString>(*parent, QStringLiteral("AXRole")).value_or(QString());
        if (role == QStringLiteral("AXWebArea"))
            return true;
        current = *parent;
    }
    return false;
}

std::optional<QRectF> AXText::frame(const AXElement& element)
{
    return desktop_.accessibility.frame(element);
}

bool AXText::isWaylandNative(const AXElement& element)
{
    DisplaySession& session = desktop_.session;
    return DisplaySession::isWayland(session.kind()) &&
           session.backendOf(desktop_.accessibility.pid(element)) == DisplaySession::Backend::wayland;
}

std::optional<QRectF> AXText::screenFrame(const AXElement& element)
{
    const std::optional<QRectF> relative = frame(element);
    if (!relative)
        return std::nullopt;
    if (!isWaylandNative(element))
        return cocoaRect(*relative);
    const std::optional<QRect> caret = desktop_.inputMethod.caret();
    if (!caret)
        return std::nullopt;
    // Without a caret of its own (an empty field), the field's left edge is taken to be at the caret
    // and its middle on the caret's line.
    const std::optional<QPointF> drawn =
        attribute<QPointF>(element, QStringLiteral("AXInsertionPointPosition"));
    const QPointF offset = drawn && relative->adjusted(-1, -1, 1, 1).contains(*drawn)
                               ? QPointF(caret->topLeft()) - *drawn
                               : QPointF(caret->x() - relative->x(),
                                         caret->y() + caret->height() / 2.0 - relative->center().y());
    return cocoaRect(relative->translated(offset));
}

QRectF AXText::cocoaRect(const QRectF& fromAXRect)
{
    return QRectF(fromAXRect.x(), fromAXRect.y(), std::abs(fromAXRect.width()),
                  std::abs(fromAXRect.height()));
}

std::optional<QString> AXText::focusedWindowTitle(qint32 pid)
{
    const std::optional<AXElement> app = desktop_.accessibility.applicationElement(pid);
    if (!app)
        return std::nullopt;
    const std::optional<AXElement> window = attribute<AXElement>(*app, QStringLiteral("AXFocusedWindow"));
    if (!window)
        return std::nullopt;
    return attribute<QString>(*window, QStringLiteral("AXTitle"));
}

bool AXText::showsNoText(const AXElement& field, const QString& value)
{
    if (value.trimmed().isEmpty())
        return true;
    // Chromium reads an empty box as its placeholder, and as it followed by a line feed for a moment.
    const QString placeholder =
        attribute<QString>(field, QStringLiteral("AXPlaceholderValue")).value_or(QString());
    if (!placeholder.isEmpty() && (value == placeholder || value == placeholder + u'\n'))
        return true;
    return readsItsName(field, value);
}

// Qt WebEngine's bridge reads an empty box as its accessible name, its placeholder: text the user
// wrote is a child of the box there, so a box without children that reads its name holds nothing.
bool AXText::readsItsName(const AXElement& field, const QString& value)
{
    if (attribute<QString>(field, QStringLiteral("AXTitle")) != value)
        return false;
    const std::optional<QList<AXElement>> children =
        attribute<QList<AXElement>>(field, QStringLiteral("AXChildren"));
    return children && children->isEmpty();
}

void AXText::insert(const QString& text, const AXElement& into)
{
    if (isWaylandNative(into)) {
        EngineInsertion(desktop_).replace(into, text);
        return;
    }
    // Web content is pasted into, as the user would: a page's editor keeps its own model of the
    // text and learns of changes from input events, which an accessibility write need not send.
    // Neither the browsers nor the web views measured offer one for a page's field anyway.
    const bool webField = isBrowserApp(into) || isInWebArea(into);
    if (!webField && setValue(into, text)) {
        const QString readBack = attribute<QString>(into, QStringLiteral("AXValue")).value_or(QString());
        if (readBack.startsWith(Graphemes::prefix(text, 24))) {
            FileLog::log(QStringLiteral("inserted via AX set"));
            return;
        }
        FileLog::log(QStringLiteral("AX set did not stick (read back %1 chars), pasting instead")
                         .arg(Graphemes::count(readBack)));
        replaceViaPaste(into, text);
        return;
    }
    FileLog::log(webField ? QStringLiteral("web field, inserting via paste")
                          : QStringLiteral("AX write rejected, falling back to paste"));
    replaceViaPaste(into, text);
}

bool AXText::setValue(const AXElement& element, const QString& text)
{
    Accessibility& accessibility = desktop_.accessibility;
    if (!accessibility.isAttributeSettable(element, QStringLiteral("AXValue")))
        return false;
    if (!accessibility.setAttribute(element, QStringLiteral("AXValue"), text))
        return false;
    // The caret goes after the new text; a field that refuses it still took the text.
    accessibility.setAttribute(element, QStringLiteral("AXSelectedTextRange"), AXTextRange{text.size(), 0});
    return true;
}

struct AXText::PasteRun {
    AXElement target;
    qint32 pid = 0;
    QString text;
    Pasteboard::Saved saved;
    bool unreadable = false; // so what it held is unknown
    bool keysPosted = false;
    std::optional<QString> valueBeforeKeys; // absent when the field's text cannot be read
    QDateTime keysAt;
    std::optional<QDateTime> fetchedAt; // the first fetch after the keys
    bool finished = false;              // the clipboard is settled: restored, left alone, or never taken
};

void AXText::replaceViaPaste(const AXElement& element, const QString& text)
{
    finishOpenPaste();
    const qint32 pid = desktop_.accessibility.pid(element);
    if (!desktop_.apps.application(pid) || !desktop_.apps.activate(pid, windowTitle(element))) {
        FileLog::log(QStringLiteral("paste aborted: window not activated"));
        return;
    }
    auto run = std::make_shared<PasteRun>();
    run->target = element;
    run->pid = pid;
    run->text = text;
    *openPaste_ = run;
    // Copies of this object are cheap (a reference and a shared pointer); the desktop outlives them.
    AXText self = *this;
    desktop_.pasteboard.save(
        [self, run](Pasteboard::Saved saved) mutable { self.putText(run, std::move(saved)); });
}

void AXText::finishOpenPaste()
{
    if (const Run open = std::exchange(*openPaste_, nullptr))
        restoreClipboard(*open);
}

void AXText::putText(const Run& run, Pasteboard::Saved saved)
{
    if (run->finished)
        return; // a newer paste took over while the clipboard was read
    run->unreadable = !saved;
    run->saved = std::move(saved);
    AXText self = *this;
    // Only a fetch after the keys is the target's paste: browsers and clipboard managers also read
    // a new clipboard as soon as it changes hands.
    Clock& clock = desktop_.clock;
    Accessibility& accessibility = desktop_.accessibility;
    desktop_.pasteboard.putString(run->text, [run, &clock, &accessibility] {
        if (!run->keysPosted || run->finished)
            return;
        const QDateTime now = clock.now();
        if (!run->fetchedAt)
            run->fetchedAt = now;
        // Qt's clipboard asks for the text once per name it knows it by, a few milliseconds apart:
        // the target may be waiting again right after a fetch. Others fetch too (a clipboard
        // manager), so the fetches hold the calls no longer than the wait after the keys.
        const qint64 left = qint64(fetchWait * 1000) - run->keysAt.msecsTo(now);
        accessibility.holdCalls(run->target, int(std::clamp<qint64>(left, 0, qint64(fetchQuiet * 1000))));
    });
    desktop_.mainQueue.postAfter(pasteDelay, [self, run]() mutable { self.pasteKeys(run); });
}

void AXText::pasteKeys(const Run& run)
{
    if (run->finished)
        return;
    if (!targetHasFocus(*run)) {
        FileLog::log(QStringLiteral("paste aborted: focus moved"));
        restoreClipboard(*run);
        return;
    }
    run->valueBeforeKeys = attribute<QString>(run->target, QStringLiteral("AXValue"));
    run->keysAt = desktop_.clock.now();
    run->keysPosted = true;
    // The target fetches the clipboard from this program for the paste and waits for it meanwhile
    // (Qt's clipboard answers no accessibility call until it has it): a call to it would wait on a
    // target that waits on us. Where its toolkit waits so, its reads fail at once until it fetched.
    desktop_.accessibility.holdCalls(run->target, int(fetchWait * 1000));
    postKey(KeySynth::Key::a, KeySynth::Modifier::control);
    postKey(KeySynth::Key::v, KeySynth::Modifier::control);
    AXText self = *this;
    desktop_.mainQueue.post([self, run]() mutable { self.awaitPaste(run); });
}

// Putting the user's clipboard back while the target is still taking the paste can lose it
// (Chromium drops a paste when the clipboard changes under it), so the restore waits until the
// field shows the text, or, when the field's text cannot be read, a while after the target fetched
// it. A fetch proves nothing where the text can be read: a busy browser's read of the clipboard
// that changed hands can come after the keys and long before their paste.
void AXText::awaitPaste(const Run& run)
{
    if (run->finished)
        return;
    const QDateTime now = desktop_.clock.now();
    const bool settled =
        !run->valueBeforeKeys && run->fetchedAt && run->fetchedAt->msecsTo(now) >= qint64(fetchSettle * 1000);
    if (showsPastedText(*run) || settled || run->keysAt.msecsTo(now) >= qint64(restoreBound * 1000)) {
        restoreClipboard(*run);
        return;
    }
    AXText self = *this;
    desktop_.mainQueue.postAfter(readBackInterval, [self, run]() mutable { self.awaitPaste(run); });
}

// Read back as the direct write is; a value the field held already proves nothing before a fetch.
bool AXText::showsPastedText(const PasteRun& run)
{
    const QString value = attribute<QString>(run.target, QStringLiteral("AXValue")).value_or(QString());
    if (!value.startsWith(Graphemes::prefix(run.text, 24)))
        return false;
    return run.fetchedAt || value != run.valueBeforeKeys.value_or(QString());
}

// The keys go wherever keyboard focus is, so it must still be the target, in its own window.
bool AXText::targetHasFocus(const PasteRun& run)
{
    const std::optional<AXElement> focused = focusedElement();
    if (!focused || !(*focused == run.target) || desktop_.accessibility.pid(*focused) != run.pid)
        return false;
    return desktop_.apps.isActive(run.pid, windowTitle(*focused));
}

void AXText::restoreClipboard(PasteRun& run)
{
    if (run.finished)
        return;
    run.finished = true;
    if (run.keysPosted)
        desktop_.accessibility.releaseCalls(run.target);
    if (*openPaste_ && openPaste_->get() == &run)
        openPaste_->reset();
    if (run.saved)
        desktop_.pasteboard.restore(*run.saved);
    else if (run.unreadable)
        FileLog::log(QStringLiteral("clipboard left alone: it could not be read"));
}

QString AXText::windowTitle(const AXElement& element)
{
    const std::optional<AXElement> window = attribute<AXElement>(element, QStringLiteral("AXWindow"));
    return window ? attribute<QString>(*window, QStringLiteral("AXTitle")).value_or(QString()) : QString();
}

void AXText::postKey(KeySynth::Key key, KeySynth::Modifiers flags)
{
    desktop_.keys.post(key, flags);
}
