#pragma once

#include "update/BundleSignature.h"

#include <QByteArray>
#include <QString>

// Signs bundles for the release tool (and tests), with OpenSSL, which reads the team's PEM key.
namespace BundleSigner {

// The contents of the signature file for `bundle` as it is now, signed with `privateKeyPem` (an
// Ed25519 key in PEM form, as `openssl genpkey -algorithm ed25519` writes it). Throws UserError.
QByteArray sign(const QString& bundle, const BundleSignature::Identity& identity,
                const QByteArray& privateKeyPem);

// The raw public key of an Ed25519 private key in PEM form; empty when it is not one.
QByteArray publicKeyOf(const QByteArray& privateKeyPem);

} // namespace BundleSigner
