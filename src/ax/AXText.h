#pragma once

#include "platform/Desktop.h"

#include <QRectF>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// The program's window onto other applications' text fields: finds the focused element, tells
// editable fields from everything else and browser chrome from web content, reads frames and
// attributes, and writes text back (directly, or by select-all and paste). Every failure of the
// accessibility interface is an absent value or false. Main thread only.
class AXText {
public:
    explicit AXText(Desktop& desktop) : desktop_(desktop) {}

    // Roles that count as text fields without further questions.
    static const QStringList textRoles;
    // Identifier prefixes of web browsers (prefix test, case-sensitive).
    static const QStringList browserIdentifierPrefixes;

    std::optional<AXElement> focusedElement();
    bool isTextElement(const AXElement& element);
    bool isBrowserApp(const AXElement& element);
    bool isBrowserUIField(const AXElement& element);
    // Web content: one of the element's 30 nearest ancestors is a web area, in a browser or in an
    // application's own web view.
    bool isInWebArea(const AXElement& element);
    // The element's frame as accessibility reports it; absent when position or size cannot be read.
    // In a Wayland-native window that is relative to the window, whose place no one tells.
    std::optional<QRectF> frame(const AXElement& element);
    // Whether the element's window is Wayland-native, where only Scrivlo's input method engine
    // reaches: keys, insertion and the caret's place on screen go through it.
    bool isWaylandNative(const AXElement& element);
    // The frame where it is on screen, for placing the panel, in window-placement space. In a
    // Wayland-native window the field's frame is moved by where the engine says its caret is
    // against where accessibility draws it; absent until the engine reported a caret.
    std::optional<QRectF> screenFrame(const AXElement& element);
    // Accessibility space to window-placement space. On X11 both are the same top-left space, so
    // only the size is normalised; placement code still converts, so it reads the same everywhere.
    QRectF cocoaRect(const QRectF& fromAXRect);
    std::optional<QString> focusedWindowTitle(qint32 pid);
    // Whether a field reading `value` holds nothing the user wrote: blank, only its placeholder,
    // or only its own name while it has no children.
    bool showsNoText(const AXElement& field, const QString& value);
    bool readsItsName(const AXElement& field, const QString& value);

    // Typed read: present only when the read succeeded and the value has the requested type.
    template <typename T> std::optional<T> attribute(const AXElement& element, const QString& name);

    // Replaces the field's whole text: a direct write checked by reading back, else paste.
    void insert(const QString& text, const AXElement& into);
    bool setValue(const AXElement& element, const QString& text);
    void replaceViaPaste(const AXElement& element, const QString& text);

    // Seconds from putting the text on the clipboard to select-all and paste. The user's clipboard
    // comes back once the field shows the pasted text (looked at every readBackInterval), else, for
    // a field whose text cannot be read, fetchSettle after the target fetched it, and restoreBound
    // after the paste at the latest: a target that never fetches must not keep it from the user.
    static constexpr double pasteDelay = 0.25;
    static constexpr double readBackInterval = 0.05;
    static constexpr double fetchSettle = 0.5;
    static constexpr double restoreBound = 3.0;
    // Seconds after the keys that calls to the target are held while it has not fetched the paste,
    // and after each of its fetches.
    static constexpr double fetchWait = 1.0;
    static constexpr double fetchQuiet = 0.15;

private:
    struct PasteRun;
    using Run = std::shared_ptr<PasteRun>;
    void finishOpenPaste();
    void putText(const Run& run, Pasteboard::Saved saved);
    void pasteKeys(const Run& run);
    void awaitPaste(const Run& run);
    bool showsPastedText(const PasteRun& run);
    bool targetHasFocus(const PasteRun& run);
    void restoreClipboard(PasteRun& run);
    QString windowTitle(const AXElement& element);
    void postKey(KeySynth::Key key, KeySynth::Modifiers flags);

    Desktop& desktop_;
    // The paste whose clipboard is still out; copies share it, so a new paste puts the user's
    // clipboard back first instead of saving the previous suggestion as theirs.
    std::shared_ptr<Run> openPaste_ = std::make_shared<Run>();
};

template <typename T> std::optional<T> AXText::attribute(const AXElement& element, const QString& name)
{
    const std::optional<AXValue> value = desktop_.accessibility.copyAttribute(element, name);
    if (!value)
        return std::nullopt;
    if (const T* typed = std::get_if<T>(&*value))
        return *typed;
    return std::nullopt;
}
