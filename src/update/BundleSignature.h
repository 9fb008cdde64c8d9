#pragma once

#include "update/BundleManifest.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

// Ed25519 signatures of application bundles. A bundle is valid when its signature file verifies
// with the trusted public key and the tree on disk is exactly the one its manifest lists. Checked
// with Nettle, whose few pages the resident program can afford; signing is BundleSigner's.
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

// The bundle's manifest, only when the signature verifies with `publicKey` (the raw 32 bytes) and
// the files on disk are exactly the manifest's.
std::optional<BundleManifest> verifiedManifest(const QString& bundle, const QByteArray& publicKey);

// The team the bundle's manifest names, only when the signature verifies with `publicKey` (the raw
// 32 bytes) and the files on disk are exactly the manifest's.
std::optional<QString> verifiedTeam(const QString& bundle, const QByteArray& publicKey);

} // namespace BundleSignature
