#include "update/BundleSigner.h"

#include "core/UserError.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

Pkey privateKeyFrom(const QByteArray& pem)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())),
                                                  BIO_free);
    if (!bio)
        return nullptr;
    Pkey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519)
        return nullptr;
    return key;
}

} // namespace

namespace BundleSigner {

QByteArray sign(const QString& bundle, const BundleSignature::Identity& identity,
                const QByteArray& privateKeyPem)
{
    if (!BundleManifestFormat::isValidTeam(identity.team))
        throw UserError(QStringLiteral("a team identifier is ten upper-case letters or digits"));
    const bool named = !identity.identifier.isEmpty() || !identity.version.isEmpty();
    if (named && !BundleManifestFormat::isValidIdentifier(identity.identifier))
        throw UserError(QStringLiteral("a bundle identifier is letters, digits, \"-\" and \".\""));
    if (named && !BundleManifestFormat::isValidVersion(identity.version))
        throw UserError(QStringLiteral("the version must be dotted numbers, such as 1.4.2"));
    const Pkey key = privateKeyFrom(privateKeyPem);
    if (!key)
        throw UserError(QStringLiteral("not an Ed25519 private key"));
    QString problem;
    auto entries = BundleSignature::scan(bundle, &problem);
    if (!entries)
        throw UserError(problem);
    const QByteArray manifest = BundleManifestFormat::serialize(
        BundleManifest{identity.team, identity.identifier, identity.version, std::move(*entries)});

    MdCtx ctx(EVP_MD_CTX_new());
    size_t length = 0;
    const auto* message = reinterpret_cast<const unsigned char*>(manifest.constData());
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &length, message, size_t(manifest.size())) != 1)
        throw UserError(QStringLiteral("signing failed"));
    QByteArray signature(qsizetype(length), Qt::Uninitialized);
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length, message,
                       size_t(manifest.size())) != 1)
        throw UserError(QStringLiteral("signing failed"));
    signature.truncate(qsizetype(length));
    return BundleManifestFormat::serializeSignatureFile({signature, manifest});
}

QByteArray publicKeyOf(const QByteArray& privateKeyPem)
{
    const Pkey key = privateKeyFrom(privateKeyPem);
    size_t length = 32;
    QByteArray raw(32, Qt::Uninitialized);
    if (!key ||
        EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(raw.data()), &length) != 1)
        return {};
    raw.truncate(qsizetype(length));
    return raw;
}

} // namespace BundleSigner
