#include "update/UpdateChecker.h"

#include "service/HttpTransfer.h"
#include "service/RewriteError.h"
#include "shell/FileLog.h"
#include "update/BundleSignature.h"
#include "update/UpdateInstaller.h"
#include "update/UpdateTrust.h"
#include "update/VersionFeed.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QThreadPool>
#include <QTimer>

#include <functional>

namespace UpdateChecker {
namespace {

QTimer* timer = nullptr;

constexpr int feedTimeoutSeconds = 15;
constexpr qsizetype maxFeedBytes = 1 << 20;

void onMainThread(std::function<void()> work)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

// A modal message box that does not block the main loop; `chosen` gets the index of the button.
void showDialog(const DialogText& text, std::function<void(int)> chosen = {})
{
    auto* box = new QMessageBox;
    box->setObjectName(QStringLiteral("scrivlo-update-dialog"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    box->setWindowTitle(QStringLiteral("Scrivlo"));
    box->setText(text.message);
    box->setInformativeText(text.informative);
    QList<QAbstractButton*> buttons;
    if (text.buttons.isEmpty())
        buttons << box->addButton(QMessageBox::Ok);
    for (qsizetype i = 0; i < text.buttons.size(); ++i)
        buttons << box->addButton(text.buttons[i], i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
    box->setDefaultButton(qobject_cast<QPushButton*>(buttons.first()));
    QObject::connect(box, &QMessageBox::buttonClicked, box, [buttons, chosen](QAbstractButton* button) {
        if (chosen)
            chosen(int(buttons.indexOf(button)));
    });
    box->open();
    box->raise();
    box->activateWindow(); // the program has no window of its own in front
}

void present(const CheckOutcome& outcome, bool userInitiated)
{
    const auto dialog = UpdateDecision::dialogFor(outcome, currentVersion(), userInitiated);
    if (!dialog)
        return;
    if (outcome.kind != CheckOutcome::Kind::updateAvailable) {
        showDialog(*dialog);
        return;
    }
    const QString url = outcome.url;
    showDialog(*dialog, [url](int button) {
        if (button == 0)
            install(url);
    });
}

} // namespace

void startPeriodicChecks()
{
    if (timer)
        return;
    check(false);
    timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(checkIntervalSeconds * 1000);
    QObject::connect(timer, &QTimer::timeout, [] { check(false); });
    timer->start();
}

void check(bool userInitiated)
{
    QThreadPool::globalInstance()->start([userInitiated] {
        const CheckOutcome outcome = fetchOutcome();
        onMainThread([outcome, userInitiated] { present(outcome, userInitiated); });
    });
}

bool isNewer(const QString& version, const QString& than) { return VersionFeedFormat::isNewer(version, than); }

QString currentVersion() { return QStringLiteral(SCRIVLO_VERSION); }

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
    const QString built = QStringLiteral(SCRIVLO_UPDATE_INSTALL_PATH);
    return built.startsWith(QStringLiteral("~/")) ? QDir::homePath() + built.mid(1) : built;
}

CheckOutcome fetchOutcome()
{
    HttpRequest request;
    request.url = feedURL();
    request.noCache = true;
    request.idleTimeoutSeconds = feedTimeoutSeconds;
    FeedFetch fetch;
    const HttpOutcome http = performHttp(request, [&](long, QByteArrayView piece) {
        fetch.body += piece;
        return fetch.body.size() <= maxFeedBytes; // no feed is that long; the cut body fails to parse
    });
    if (http.result == HttpOutcome::Result::transportError)
        fetch.transportError = http.error;

    const QString current = currentVersion();
    const CheckOutcome outcome = UpdateDecision::evaluate(fetch, current);
    FileLog::log(UpdateDecision::logLine(outcome, current));
    return outcome;
}

void install(const QString& url)
{
    const QString destination = installPath();
    const UpdateSigner signer = UpdateTrust::expected();
    QThreadPool::globalInstance()->start([url, destination, signer] {
        QString error;
        try {
            UpdateInstaller::install(url, destination, signer);
            FileLog::log(QStringLiteral("update installed, relaunching"));
            UpdateInstaller::relaunch(destination);
            onMainThread([] { QCoreApplication::quit(); });
            return;
        } catch (const RewriteError& failure) {
            error = failure.description();
        } catch (const TransportError& failure) {
            error = failure.description();
        }
        FileLog::log(QStringLiteral("update install failed: ") + error);
        onMainThread([error] { showDialog(UpdateDecision::installFailedDialog(error)); });
    });
}

std::optional<QString> teamID(const QString& path)
{
    return BundleSignature::verifiedTeam(path, UpdateTrust::expected().publicKey);
}

} // namespace UpdateChecker
