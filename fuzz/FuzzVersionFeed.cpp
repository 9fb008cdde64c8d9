// The version feed parser and the version comparison against any bytes: no crash, and the
// comparison is a strict order (never both ways, never a version newer than itself).
#include "update/UpdateDecision.h"
#include "update/VersionFeed.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const CheckOutcome outcome =
        UpdateDecision::evaluate(FeedFetch{std::nullopt, bytes}, QStringLiteral("1.2.3"));
    UpdateDecision::logLine(outcome, QStringLiteral("1.2.3"));
    UpdateDecision::dialogFor(outcome, QStringLiteral("1.2.3"), true);
    if (outcome.kind == CheckOutcome::Kind::updateAvailable && outcome.url.isEmpty())
        std::abort();

    const qsizetype cut = bytes.indexOf('\n');
    const QString a = QString::fromUtf8(bytes.left(cut < 0 ? 0 : cut));
    const QString b = QString::fromUtf8(cut < 0 ? bytes : bytes.mid(cut + 1));
    if (VersionFeedFormat::isNewer(a, a) || VersionFeedFormat::isNewer(b, b))
        std::abort();
    if (VersionFeedFormat::isNewer(a, b) && VersionFeedFormat::isNewer(b, a))
        std::abort();
    return 0;
}
