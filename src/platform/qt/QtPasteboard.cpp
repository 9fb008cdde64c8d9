#include "platform/qt/QtPasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace {

// The text as served to other applications. Qt asks the clipboard's data for a format each time
// another application reads it, which tells when the target has taken the paste.
class FetchNotingMimeData final : public QMimeData {
public:
    explicit FetchNotingMimeData(std::function<void()> fetched) : fetched_(std::move(fetched)) {}

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override
    {
        QVariant data = QMimeData::retrieveData(mimeType, type);
        // A request for a format it does not hold (a reader probing for HTML) is not the paste.
        if (fetched_ && data.isValid())
            fetched_();
        return data;
    }

private:
    std::function<void()> fetched_;
};

} // namespace

bool QtPasteboard::isRealFormat(const QString& format)
{
    static const QStringList meta = {QStringLiteral("TARGETS"), QStringLiteral("MULTIPLE"),
                                     QStringLiteral("TIMESTAMP"), QStringLiteral("SAVE_TARGETS"),
                                     QStringLiteral("application/x-qt-image")};
    return format.contains(QLatin1Char('/')) && !meta.contains(format);
}

Pasteboard::Items QtPasteboard::read()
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

void QtPasteboard::save(std::function<void(Saved)> done)
{
    if (!ownerAnswers_ || QGuiApplication::clipboard()->ownsClipboard()) {
        done(read());
        return;
    }
    background_.run([check = ownerAnswers_, &mainQueue = mainQueue_, done = std::move(done)] {
        const bool answers = check(ownerTimeoutMs);
        mainQueue.post([answers, done] { done(answers ? Saved(read()) : Saved()); });
    });
}

void QtPasteboard::putString(const QString& text, std::function<void()> fetched)
{
    auto* data = new FetchNotingMimeData(std::move(fetched));
    data->setText(text);
    QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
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
