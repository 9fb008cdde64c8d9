#pragma once

#include <QByteArray>
#include <QString>

// Whom updates must come from: the team identifier and its Ed25519 public key fixed by the build
// (CMake cache values SCRIVLO_UPDATE_TEAM and SCRIVLO_UPDATE_PUBLIC_KEY).
struct UpdateSigner {
    QString team;
    QByteArray publicKey; // raw 32 bytes
};

namespace UpdateTrust {

// What Scrivlo's signed manifests name as the bundle; any other bundle is refused, whoever signed it.
inline constexpr const char* bundleIdentifier = "app.scrivlo.Scrivlo";

// Where archives and feeds may come from: https, or plain http to this machine (127.0.0.0/8, ::1,
// localhost) for local staging and tests.
bool isAllowedUrl(const QString& url);

// The build's signer, or the one a test put in its place.
UpdateSigner expected();

// For tests only, which sign their bundles with keys they make: replaces the build's signer in
// this process. Deliberately no environment variable, so nothing outside the process can.
void setForTesting(const UpdateSigner& signer);

} // namespace UpdateTrust
