#include "ax/AXText.h"

#include "common/Graphemes.h"
#include "shell/FileLog.h"

#include <cmath>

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

const int browserUIAncestorLimit = 30;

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
    if (!isBrowserApp(element))
        return false;
    AXElement current = element;
    for (int level = 1; level <= browserUIAncestorLimit; ++level) {
        const std::optional<AXElement> parent = attribute<AXElement>(current, QStringLiteral("AXParent"));
        if (!parent)
            return true;
        const QString role = attribute<QString>(*parent, QStringLiteral("AXRole")).value_or(QString());
        if (role == QStringLiteral("AXWebArea"))
            return false;
        current = *parent;
    }
    return true;
}

std::optional<QRectF> AXText::frame(const AXElement& element)
{
    const std::optional<QPointF> position = attribute<QPointF>(element, QStringLiteral("AXPosition"));
    if (!position)
        return std::nullopt;
    const std::optional<QSizeF> size = attribute<QSizeF>(element, QStringLiteral("AXSize"));
    if (!size)
        return std::nullopt;
    return QRectF(*position, *size);
}

QRectF AXText::cocoaRect(const QRectF& fromAXRect)
{
    return QRectF(fromAXRect.x(), fromAXRect.y(), std::abs(fromAXRect.width()), std::abs(fromAXRect.height()));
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

void AXText::insert(const QString& text, const AXElement& into)
{
    if (!isBrowserApp(into) && setValue(into, text)) {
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
    FileLog::log(isBrowserApp(into) ? QStringLiteral("web field, inserting via paste")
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

void AXText::replaceViaPaste(const AXElement& element, const QString& text)
{
    const qint32 pid = desktop_.accessibility.pid(element);
    if (!desktop_.apps.application(pid) || !desktop_.apps.activate(pid, windowTitle(element))) {
        FileLog::log(QStringLiteral("paste aborted: window not activated"));
        return;
    }
    Pasteboard& pasteboard = desktop_.pasteboard;
    Pasteboard::Items saved = pasteboard.save();
    pasteboard.putString(text);
    // Copies of this namespace-like object are cheap (one reference); the desktop outlives them.
    AXText self = *this;
    desktop_.mainQueue.postAfter(pasteDelay, [self, element, pid, saved = std::move(saved)]() mutable {
        Desktop& desktop = self.desktop_;
        if (!self.targetHasFocus(element, pid)) {
            FileLog::log(QStringLiteral("paste aborted: focus moved"));
            desktop.pasteboard.restore(saved);
            return;
        }
        self.postKey(KeySynth::Key::a, KeySynth::Modifier::control);
        self.postKey(KeySynth::Key::v, KeySynth::Modifier::control);
        desktop.mainQueue.postAfter(restoreDelay, [&desktop, saved = std::move(saved)] {
            desktop.pasteboard.restore(saved);
        });
    });
}

// The keys go wherever keyboard focus is, so it must still be the target, in its own window.
bool AXText::targetHasFocus(const AXElement& target, qint32 pid)
{
    const std::optional<AXElement> focused = focusedElement();
    if (!focused || !(*focused == target) || desktop_.accessibility.pid(*focused) != pid)
        return false;
    return desktop_.apps.isActive(pid, windowTitle(*focused));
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
