#include "update/VersionFeed.h"

#include "update/BundleManifest.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QList>
#include <QUrl>

#include <limits>

namespace {

// "+12", "-3" and "7" give their values; anything else, or a number that does not fit, gives 0.
qint64 pieceValue(QStringView piece)
{
    qsizetype i = 0;
    bool negative = false;
    if (!piece.isEmpty() && (piece[0] == u'+' || piece[0] == u'-')) {
        negative = piece[0] == u'-';
        i = 1;
    }
    if (i == piece.size())
        return 0;
    // Accumulate towards the negative side: it holds one more value than the positive side.
    qint64 value = 0;
    constexpr qint64 lowest = std::numeric_limits<qint64>::min();
    for (; i < piece.size(); ++i) {
        const char16_t c = piece[i].unicode();
        if (c < u'0' || c > u'9')
            return 0;
        const int digit = c - u'0';
        if (value < (lowest + digit) / 10)
            return 0;
        value = value * 10 - digit;
    }
    if (negative)
        return value;
    return value == lowest ? 0 : -value;
}

QList<qint64> numbers(const QString& version)
{
    QList<qint64> result;
    for (QStringView piece : QStringView(version).split(u'.', Qt::SkipEmptyParts))
        result.append(pieceValue(piece));
    return result;
}

} // namespace

namespace VersionFeedFormat {

std::variant<VersionFeed, QString> parse(QByteArrayView body)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError)
        return error.errorString();
    const QString bad = QStringLiteral("bad version feed");
    if (!document.isObject())
        return bad;
    const QJsonObject object = document.object();
    const QJsonValue version = object.value(QStringLiteral("version"));
    const QJsonValue url = object.value(QStringLiteral("url"));
    if (!version.isString() || !url.isString())
        return bad;
    // Shown, logged and compared with signed versions: only what a release can carry.
    if (!BundleManifestFormat::isValidVersion(version.toString()))
        return bad;
    if (url.toString().isEmpty() || !QUrl(url.toString(), QUrl::StrictMode).isValid())
        return bad;
    const QJsonValue notes = object.value(QStringLiteral("notes"));
    return VersionFeed{version.toString(), url.toString(), notes.isString() ? notes.toString() : QString()};
}

bool isNewer(const QString& a, const QString& b)
{
    const QList<qint64> x = numbers(a);
    const QList<qint64> y = numbers(b);
    for (qsizetype i = 0; i < std::max(x.size(), y.size()); ++i) {
        const qint64 left = x.value(i, 0);
        const qint64 right = y.value(i, 0);
        if (left != right)
            return left > right;
    }
    return false;
}

} // namespace VersionFeedFormat
