#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>
#include <optional>

// The user's clipboard, saved and restored around a paste.
class Pasteboard {
public:
    // Every real format of what the clipboard held, MIME type and bytes, in its own order.
    using Items = QList<QPair<QString, QByteArray>>;
    // nullopt: the clipboard could not be read in time (its owner does not answer), so what it holds
    // is unknown and must be left alone rather than replaced by a guess.
    using Saved = std::optional<Items>;

    virtual ~Pasteboard() = default;
    // Reads the clipboard without holding up the main thread for long; `done` gets what was read,
    // on the main thread, possibly before save() returns.
    virtual void save(std::function<void(Saved)> done) = 0;
    // Puts `text` on the clipboard. `fetched` runs on the main thread each time another application
    // reads the text, while that read is being served: it must not change the clipboard then, only
    // post that for later.
    virtual void putString(const QString& text, std::function<void()> fetched) = 0;
    virtual void restore(const Items& items) = 0;
};
