#include "update/BundleManifest.h"

#include <QList>
#include <QSet>

#include <cctype>

namespace {

const QByteArray manifestHeaderV1 = "scrivlo-bundle-manifest 1\n";
const QByteArray manifestHeader = "scrivlo-bundle-manifest 2\n";
const QByteArray signatureHeader = "scrivlo-bundle-signature 1\n";
constexpr qsizetype ed25519SignatureSize = 64;

QByteArray encode(const QByteArray& bytes)
{
    return bytes.toPercentEncoding("/");
}

// The decoded bytes, only when `text` is exactly their canonical encoding.
std::optional<QByteArray> decodeCanonical(QByteArrayView text)
{
    if (text.isEmpty())
        return std::nullopt;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != '%')
            continue;
        if (i + 2 >= text.size() || !std::isxdigit(uchar(text[i + 1])) || !std::isxdigit(uchar(text[i + 2])))
            return std::nullopt;
    }
    const QByteArray decoded = QByteArray::fromPercentEncoding(text.toByteArray());
    if (encode(decoded) != text)
        return std::nullopt;
    return decoded;
}

bool isLowerHex(QByteArrayView text)
{
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

std::optional<int> parseMode(QByteArrayView text)
{
    if (text.size() != 4 || text[0] != '0')
        return std::nullopt;
    int mode = 0;
    for (char c : text.sliced(1)) {
        if (c < '0' || c > '7')
            return std::nullopt;
        mode = mode * 8 + (c - '0');
    }
    return mode;
}

QByteArray formatMode(int mode)
{
    return QByteArray::number(mode, 8).rightJustified(4, '0');
}

QByteArray parentOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? QByteArray() : path.left(slash);
}

std::optional<ManifestEntry> parseEntry(QByteArrayView line)
{
    const QList<QByteArray> fields = line.toByteArray().split(' ');
    if (fields.size() < 4 || fields[0].size() != 1)
        return std::nullopt;
    ManifestEntry entry;
    const char type = fields[0][0];
    const auto mode = parseMode(fields[1]);
    const auto path = decodeCanonical(fields[3]);
    if (!mode || !path || !BundleManifestFormat::isSafeRelativePath(*path))
        return std::nullopt;
    entry.mode = *mode;
    entry.path = *path;
    switch (type) {
    case 'f':
        if (fields.size() != 4 || fields[2].size() != 64 || !isLowerHex(fields[2]))
            return std::nullopt;
        entry.type = ManifestEntry::Type::file;
        entry.sha256 = fields[2];
        return entry;
    case 'd':
        if (fields.size() != 4 || fields[2] != "-")
            return std::nullopt;
        entry.type = ManifestEntry::Type::directory;
        return entry;
    case 'l': {
        if (fields.size() != 5 || fields[2] != "-" || entry.mode != 0777)
            return std::nullopt;
        const auto target = decodeCanonical(fields[4]);
        if (!target || !BundleManifestFormat::linkStaysInside(entry.path, *target))
            return std::nullopt;
        entry.type = ManifestEntry::Type::link;
        entry.linkTarget = *target;
        return entry;
    }
    default:
        return std::nullopt;
    }
}

} // namespace

namespace BundleManifestFormat {

bool isValidTeam(QStringView team)
{
    if (team.size() != 10)
        return false;
    for (QChar c : team)
        if (!((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')))
            return false;
    return true;
}

bool isValidIdentifier(QStringView identifier)
{
    if (identifier.isEmpty() || identifier.size() > 100 || identifier[0] == u'.' || identifier[0] == u'-')
        return false;
    for (QChar c : identifier)
        if (!((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'.' ||
              c == u'-'))
            return false;
    return true;
}

bool isValidVersion(QStringView version)
{
    const QList<QStringView> parts = version.split(u'.');
    if (parts.size() > 5)
        return false;
    for (QStringView part : parts) {
        if (part.isEmpty() || part.size() > 9)
            return false;
        for (QChar c : part)
            if (c < u'0' || c > u'9')
                return false;
    }
    return true;
}

bool isSafeRelativePath(QByteArrayView path)
{
    if (path.isEmpty() || path.contains('\0'))
        return false;
    for (QByteArrayView part : QByteArrayView(path).toByteArray().split('/'))
        if (part.isEmpty() || part == "." || part == "..")
            return false;
    return true;
}

bool linkStaysInside(QByteArrayView linkPath, QByteArrayView target)
{
    if (target.isEmpty() || target.startsWith('/') || target.contains('\0'))
        return false;
    const qsizetype depth = linkPath.count('/'); // folders between the top and the link
    qsizetype ups = 0;
    bool seenName = false;
    for (QByteArrayView part : target.toByteArray().split('/')) {
        if (part.isEmpty() || part == ".")
            return false;
        if (part == "..") {
            if (seenName || ++ups > depth)
                return false;
        } else {
            seenName = true;
        }
    }
    return true;
}

QByteArray serialize(const BundleManifest& manifest)
{
    QByteArray text;
    if (manifest.identifier.isEmpty() && manifest.version.isEmpty())
        text = manifestHeaderV1 + "team " + manifest.team.toUtf8() + '\n';
    else
        text = manifestHeader + "team " + manifest.team.toUtf8() + "\nbundle " +
               manifest.identifier.toUtf8() + "\nversion " + manifest.version.toUtf8() + '\n';
    for (const ManifestEntry& entry : manifest.entries) {
        text += char(entry.type);
        text += ' ' + formatMode(entry.mode) + ' ';
        text += entry.type == ManifestEntry::Type::file ? entry.sha256 : QByteArray("-");
        text += ' ' + encode(entry.path);
        if (entry.type == ManifestEntry::Type::link)
            text += ' ' + encode(entry.linkTarget);
        text += '\n';
    }
    return text;
}

std::optional<BundleManifest> parse(QByteArrayView text)
{
    // At least the team line after the header, ending in a line feed.
    const bool named = text.startsWith(manifestHeader);
    const QByteArray& header = named ? manifestHeader : manifestHeaderV1;
    if (!text.startsWith(header) || text.size() <= header.size() || !text.endsWith('\n'))
        return std::nullopt;
    QList<QByteArray> lines = text.sliced(header.size()).chopped(1).toByteArray().split('\n');
    if (lines.isEmpty() || !lines[0].startsWith("team "))
        return std::nullopt;
    BundleManifest manifest;
    manifest.team = QString::fromLatin1(lines[0].mid(5));
    if (!isValidTeam(manifest.team))
        return std::nullopt;
    qsizetype first = 1;
    if (named) {
        if (lines.size() < 3 || !lines[1].startsWith("bundle ") || !lines[2].startsWith("version "))
            return std::nullopt;
        manifest.identifier = QString::fromLatin1(lines[1].mid(7));
        manifest.version = QString::fromLatin1(lines[2].mid(8));
        if (!isValidIdentifier(manifest.identifier) || !isValidVersion(manifest.version))
            return std::nullopt;
        first = 3;
    }
    QSet<QByteArray> folders;
    for (qsizetype i = first; i < lines.size(); ++i) {
        auto entry = parseEntry(lines[i]);
        if (!entry)
            return std::nullopt;
        if (!manifest.entries.empty() && !(manifest.entries.back().path < entry->path))
            return std::nullopt; // unsorted or twice
        const QByteArray parent = parentOf(entry->path);
        if (!parent.isEmpty() && !folders.contains(parent))
            return std::nullopt; // every entry sits in a listed folder
        if (entry->type == ManifestEntry::Type::directory)
            folders.insert(entry->path);
        manifest.entries.push_back(std::move(*entry));
    }
    return manifest;
}

QByteArray serializeSignatureFile(const SignedManifest& signedManifest)
{
    return signatureHeader + "ed25519 " + signedManifest.signature.toBase64() + '\n' +
           signedManifest.manifestText;
}

std::optional<SignedManifest> parseSignatureFile(QByteArrayView text)
{
    if (!text.startsWith(signatureHeader))
        return std::nullopt;
    text = text.sliced(signatureHeader.size());
    const qsizetype lineEnd = text.indexOf('\n');
    if (lineEnd < 0 || !text.startsWith("ed25519 "))
        return std::nullopt;
    const QByteArray encoded = text.sliced(8, lineEnd - 8).toByteArray();
    const auto decoded = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != ed25519SignatureSize || decoded.decoded.toBase64() != encoded)
        return std::nullopt;
    return SignedManifest{decoded.decoded, text.sliced(lineEnd + 1).toByteArray()};
}

} // namespace BundleManifestFormat
