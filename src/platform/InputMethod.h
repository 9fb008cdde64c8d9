#pragma once

#include <QRect>
#include <QString>

#include <functional>
#include <optional>

// Scrivlo's own input method engine, the desktop's channel to the focused field of a
// Wayland-native window: it knows where that field's caret is on screen and puts text into it.
// Its Tab / Esc hook is a KeyTap of its own.
class InputMethod {
public:
    // Where the engine stands, as far as the user can do something about it.
    enum class Status {
        active,    // it runs and is the input source of the focused field
        notChosen, // its input source is not the one in use (never added, or switched away)
        stopped,   // its input source is chosen but the engine does not serve it (ended or killed)
        noIbus,    // no ibus-daemon runs in this session: the engine cannot serve at all
    };

    virtual ~InputMethod() = default;
    // Whether the engine runs and is the input source in use.
    virtual bool isActive() = 0;
    // Asks the desktop, when it is not active (for advice, not for every poll).
    virtual Status status() { return isActive() ? Status::active : Status::notChosen; }
    // The caret of the field that has the engine's focus, in global screen coordinates; absent until
    // the field reported one.
    virtual std::optional<QRect> caret() = 0;
    // Deletes up to `before` characters before the caret and `after` after it, or commits `text` at
    // the caret, in the focused field. `done` gets whether the engine took the request, on the main
    // thread; the field may show the result a little later.
    virtual void deleteAround(qint64 before, qint64 after, std::function<void(bool)> done) = 0;
    virtual void commit(const QString& text, std::function<void(bool)> done) = 0;
};
