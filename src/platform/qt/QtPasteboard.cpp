#include "platform/qt/QtPasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

bool QtPasteboard::isRealFormat(const QString& format)
{
    static const QStringList meta = {QStringLiteral("TARGETS"), QStringLiteral("MULTIPLE"), QStringLiteral("TIMESTAMP"),
                                     QStringLiteral("SAVE_TARGETS"), QStringLiteral("application/x-qt-image")};
    return format.contains(QLatin1Char('/')) && !meta.contains(format);
}

Pasteboard::Items QtPasteboard::save()
{
    Items items;
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (!data)
        return items;
    for (const QString& format : data->formats()) {
        if (!isRealFormat(format))
            continue;
        const QByteArray bytes = data->data(format);
        if (!bytes.isNull())
            items.append({format, bytes});
    }
    return items;
}

void QtPasteboard::putString(const QString& text)
{
    QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
}

void QtPasteboard::restore(const Items& items)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (items.isEmpty()) {
        clipboard->clear(QClipboard::Clipboard);
        return;
    }
    auto* data = new QMimeData;
    for (const auto& [format, bytes] : items)
        data->setData(format, bytes);
    clipboard->setMimeData(data, QClipboard::Clipboard);
}
