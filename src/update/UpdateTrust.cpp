#include "update/UpdateTrust.h"

#include "core/LoopbackHost.h"

#include <QUrl>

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

bool isAllowedUrl(const QString& url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty())
        return false;
    if (parsed.scheme() == QStringLiteral("https"))
        return true;
    if (parsed.scheme() != QStringLiteral("http"))
        return false;
    return isLoopbackHost(parsed.host());
}

void setForTesting(const UpdateSigner& signer)
{
    std::lock_guard guard(lock);
    replacement = signer;
}

} // namespace UpdateTrust
