#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>
#include <vector>

// The signed description of an application bundle: every file, folder and link below the bundle's
// top folder, with its permission bits, its SHA-256 and its link target. Its text form is
// canonical (one way to write each manifest), so what is signed is exactly what is compared.
//
//   scrivlo-bundle-manifest 2
//   team ABCDE12345
//   bundle app.scrivlo.Scrivlo
//   version 1.4.2
//   d 0755 - bin
//   f 0755 <64 hex digits> bin/scrivlo
//   l 0777 - lib/libx.so.1 libx.so.1.2
//
// Paths and targets are percent-encoded bytes (everything but letters, digits, "-._~/"), sorted by
// their bytes, each after its folder. Format 1, written before bundles named what they are, has
// no "bundle" and "version" lines; it still parses, with both left empty.
struct ManifestEntry {
    enum class Type : char { file = 'f', directory = 'd', link = 'l' };
    Type type = Type::file;
    int mode = 0;          // permission bits, at most 0777 (0777 for links)
    QByteArray path;       // relative, "/"-separated
    QByteArray sha256;     // files: 64 lower-case hex digits
    QByteArray linkTarget; // links: relative, staying inside the bundle

    bool operator==(const ManifestEntry&) const = default;
};

struct BundleManifest {
    QString team;       // the signer's 10-character team identifier
    QString identifier; // what the bundle is, e.g. app.scrivlo.Scrivlo; empty only in format 1
    QString version;    // its version, dotted numbers; empty only in format 1
    std::vector<ManifestEntry> entries;

    bool operator==(const BundleManifest&) const = default;
};

// The signature file at the top of a bundle: the Ed25519 signature and the manifest it signs.
//
//   scrivlo-bundle-signature 1
//   ed25519 <base64 of the 64-byte signature>
//   <the manifest text>
struct SignedManifest {
    QByteArray signature;
    QByteArray manifestText;
};

namespace BundleManifestFormat {

// Name of the signature file in the bundle's top folder; the manifest does not list it.
inline constexpr const char* signatureFileName = "CodeSignature";

QByteArray serialize(const BundleManifest& manifest);
// Only canonical, well-formed manifests parse: serialize(*parse(text)) == text.
std::optional<BundleManifest> parse(QByteArrayView text);

QByteArray serializeSignatureFile(const SignedManifest& signedManifest);
std::optional<SignedManifest> parseSignatureFile(QByteArrayView text);

// Ten upper-case letters or digits.
bool isValidTeam(QStringView team);
// Letters, digits, "-" and "." (not first), at most 100 characters.
bool isValidIdentifier(QStringView identifier);
// One to five numbers of one to nine digits joined by "." (at most 49 characters): all a version
// from outside may be, so that it can be compared, shown and logged as it is.
bool isValidVersion(QStringView version);
// Relative, no empty, "." or ".." component, no NUL.
bool isSafeRelativePath(QByteArrayView path);
// Whether the link at `linkPath` (relative to a top folder) names a place inside that folder,
// whatever the other links of the tree point to: leading ".." components, no more than the link's
// depth, then plain names.
bool linkStaysInside(QByteArrayView linkPath, QByteArrayView target);

} // namespace BundleManifestFormat
