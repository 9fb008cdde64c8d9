#pragma once

#include "update/BundleManifest.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

// Ed25519 signatures of application bundles. A bundle is valid when its signature file verifies
// with the trusted public key and the tree on disk is exactly the one its manifest lists.
namespace BundleSignature {

// The tree below `bundle` as manifest entries (the signature file left out), or nothing with the
// reason in `problem`: an unreadable entry, a file that is not a plain file, folder or link, a link
// leaving the bundle, permission bits beyond 0777.
std::optional<std::vector<ManifestEntry>> scan(const QString& bundle, QString* problem = nullptr);

// Who signs a bundle and what it says the bundle is.
struct Identity {
    QString team;
    QString identifier; // empty with `version`: a format-1 manifest that names neither
    QString version;
};

// The contents of the signature file for `bundle` as it is now, signed with `privateKeyPem` (an
// Ed25519 key in PEM form, as `openssl genpkey -algorithm ed25519` writes it). Throws UserError.
QByteArray sign(const QString& bundle, const Identity& identity, const QByteArray& privateKeyPem);

// The bundle's manifest, only when the signature verifies with `publicKey` (the raw 32 bytes) and
// the files on disk are exactly the manifest's.
std::optional<BundleManifest> verifiedManifest(const QString& bundle, const QByteArray& publicKey);

// The team the bundle's manifest names, only when the signature verifies with `publicKey` (the raw
// 32 bytes) and the files on disk are exactly the manifest's.
std::optional<QString> verifiedTeam(const QString& bundle, const QByteArray& publicKey);

// The raw public key of an Ed25519 private key in PEM form; empty when it is not one.
QByteArray publicKeyOf(const QByteArray& privateKeyPem);

} // namespace BundleSignature
