#pragma once

#include <QByteArrayView>
#include <QString>

#include <variant>

// The version feed published next to the download: {"version": ..., "url": ..., "notes": ...}.
struct VersionFeed {
    QString version;
    QString url;   // the update archive
    QString notes; // empty when absent or not text
};

namespace VersionFeedFormat {

// The feed, or the description of why it cannot be used (the JSON parser's own text, or
// "bad version feed" for a document without the required keys or a version that is not dotted
// numbers, as BundleManifestFormat::isValidVersion has them).
std::variant<VersionFeed, QString> parse(QByteArrayView body);

// Whether version `a` is strictly newer than `b`, compared number by number after splitting at
// every "."; pieces that are not plain (signed) 64-bit numbers count as 0, missing pieces as 0.
bool isNewer(const QString& a, const QString& b);

} // namespace VersionFeedFormat
