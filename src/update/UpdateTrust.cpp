#include "update/UpdateTrust.h"

#include <mutex>
#include <optional>

namespace {

std::mutex lock;
std::optional<UpdateSigner> replacement;

} // namespace

namespace UpdateTrust {

UpdateSigner expected()
{
    std::lock_guard guard(lock);
    if (replacement)
        return *replacement;
    return UpdateSigner{QStringLiteral(SCRIVLO_UPDATE_TEAM),
                        QByteArray::fromBase64(QByteArrayLiteral(SCRIVLO_UPDATE_PUBLIC_KEY))};
}

void setForTesting(const UpdateSigner& signer)
{
    std::lock_guard guard(lock);
    replacement = signer;
}

} // namespace UpdateTrust
