#include "update/UpdateChecker.h"

#include "core/FileLog.h"
#include "service/HttpTransfer.h"
#include "update/BundleSignature.h"
#include "update/UpdateTransfer.h"
#include "update/UpdateTrust.h"
#include "update/VersionFeed.h"

#include <QCoreApplication>
#include <QDir>

namespace UpdateChecker {
namespace {

QString programPathOverride;

constexpr int feedTimeoutSeconds = 15;

QString programPath()
{
    return programPathOverride.isEmpty() ? QCoreApplication::applicationFilePath() : programPathOverride;
}

// <X>/Scrivlo.app when the program is <X>/Scrivlo.app/bin/scrivlo outside /usr; empty otherwise.
QString bundleOf(const QString& program)
{
    const QString tail = QStringLiteral("/Scrivlo.app/bin/scrivlo");
    if (!program.endsWith(tail) || !QDir::isAbsolutePath(program) ||
        program.startsWith(QStringLiteral("/usr/")))
        return {};
    return program.chopped(QStringLiteral("/bin/scrivlo").size());
}

QString runningBundle()
{
    if (!programPathOverride.isEmpty())
        return bundleOf(programPathOverride);
    static const QString own = bundleOf(QCoreApplication::applicationFilePath());
    return own;
}
constexpr qsizetype maxFeedBytes = 1 << 20;

} // namespace

bool isNewer(const QString& version, const QString& than)
{
    return VersionFeedFormat::isNewer(version, than);
}

QString currentVersion()
{
    return QStringLiteral(SCRIVLO_VERSION);
}

QString feedURL()
{
    const QString override = qEnvironmentVariable("SCRIVLO_UPDATE_FEED");
    return override.isEmpty() ? QStringLiteral(SCRIVLO_UPDATE_FEED_URL) : override;
}

QString installPath()
{
    const QString override = qEnvironmentVariable("SCRIVLO_INSTALL_PATH");
    if (!override.isEmpty())
        return override;
    if (const QString bundle = runningBundle(); !bundle.isEmpty())
        return bundle;
    const QString built = QStringLiteral(SCRIVLO_UPDATE_INSTALL_PATH);
    return built.startsWith(QStringLiteral("~/")) ? QDir::homePath() + built.mid(1) : built;
}

bool isPackaged()
{
    const QString path = programPath();
    return path.startsWith(QStringLiteral("/usr/")) && !path.startsWith(QStringLiteral("/usr/local/"));
}

bool isBuiltFromSource()
{
    return qEnvironmentVariableIsEmpty("SCRIVLO_INSTALL_PATH") && !isPackaged() && runningBundle().isEmpty();
}

void setProgramPathForTesting(const QString& path)
{
    programPathOverride = path;
}

CheckOutcome fetchOutcome()
{
    const QString current = currentVersion();
    if (!UpdateTrust::isAllowedUrl(feedURL())) {
        CheckOutcome refused;
        refused.error = QStringLiteral("the version feed must come over https");
        FileLog::log(UpdateDecision::logLine(refused, current));
        return refused;
    }
    HttpRequest request;
    request.url = feedURL();
    request.noCache = true;
    request.idleTimeoutSeconds = feedTimeoutSeconds;
    FeedFetch fetch;
    const HttpOutcome http =
        UpdateTransfer::perform(request, UpdateTransfer::feedLimits, [&](long, QByteArrayView piece) {
            fetch.body += piece;
            return fetch.body.size() <= maxFeedBytes; // no feed is that long; the cut body fails to parse
        });
    if (http.result == HttpOutcome::Result::transportError)
        fetch.transportError = http.error;

    const CheckOutcome outcome = UpdateDecision::evaluate(fetch, current);
    FileLog::log(UpdateDecision::logLine(outcome, current));
    return outcome;
}

std::optional<QString> teamID(const QString& path)
{
    return BundleSignature::verifiedTeam(path, UpdateTrust::expected().publicKey);
}

} // namespace UpdateChecker
