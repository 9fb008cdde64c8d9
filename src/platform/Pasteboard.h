#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// The user's clipboard, saved and restored around a paste.
class Pasteboard {
public:
    // Every real format of what the clipboard held, MIME type and bytes, in its own order.
    using Items = QList<QPair<QString, QByteArray>>;

    virtual ~Pasteboard() = default;
    virtual Items save() = 0;
    virtual void putString(const QString& text) = 0;
    virtual void restore(const Items& items) = 0;
};
