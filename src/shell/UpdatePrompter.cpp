#include "shell/UpdatePrompter.h"

#include "core/AppSettings.h"
#include "shell/AppIcon.h"

#include "core/FileLog.h"
#include "core/UserError.h"
#include "update/UpdateChecker.h"
#include "update/UpdateInstaller.h"
#include "update/UpdateTransfer.h"
#include "update/UpdateTrust.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <functional>
#include <mutex>

namespace UpdatePrompter {
namespace {

QTimer* timer = nullptr;
QPointer<QMessageBox> openOffer; // one offer at a time, however many checks find the update
std::once_flag quitHooked;
std::function<void(const QString&)> updateFound;

// Transfers still running when the program quits end at once instead of holding up its exit.
void cancelTransfersAtQuit()
{
    std::call_once(quitHooked, [] {
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                         [] { UpdateTransfer::cancelAll(); });
    });
}

Preferences& preferences()
{
    return AppSettings::shared().d();
}

void present(Background& background, MainQueue& mainQueue, const CheckOutcome& outcome, bool userInitiated)
{
    // A version the user skipped is offered again only when they ask.
    if (outcome.kind == CheckOutcome::Kind::updateAvailable && !userInitiated &&
        preferences().string(Pref::skippedUpdateVersion.id()) == outcome.version) {
        FileLog::log(QStringLiteral("update ") + UpdateDecision::printable(outcome.version) +
                     QStringLiteral(" skipped, as the user chose"));
        return;
    }
    const auto dialog = UpdateDecision::dialogFor(outcome, UpdateChecker::currentVersion(), userInitiated);
    if (outcome.kind == CheckOutcome::Kind::updateAvailable && updateFound)
        updateFound(outcome.version);
    if (!dialog)
        return;
    if (outcome.kind != CheckOutcome::Kind::updateAvailable) {
        showDialog(*dialog);
        return;
    }
    if (openOffer)
        return;
    if (UpdateChecker::isPackaged()) {
        openOffer = showDialog(UpdateDecision::packagedOfferDialog(outcome.version, outcome.notes));
        return;
    }
    const QString url = outcome.url;
    const QString version = outcome.version;
    openOffer = showDialog(*dialog, [&background, &mainQueue, url, version](int button) {
        if (button == UpdateDecision::installButton)
            install(background, mainQueue, url, version);
        else if (button == UpdateDecision::skipButton)
            preferences().setString(Pref::skippedUpdateVersion.id(), version);
    });
}

} // namespace

// A modal message box that does not block the main loop; `chosen` gets the index of the button.
// Its texts are plain text: versions and notes come from the feed and must not become links.
QMessageBox* showDialog(const DialogText& text, std::function<void(int)> chosen)
{
    auto* box = new QMessageBox;
    box->setObjectName(QStringLiteral("scrivlo-update-dialog"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    box->setWindowTitle(QStringLiteral("Scrivlo"));
    box->setTextFormat(Qt::PlainText);
    box->setText(text.message);
    box->setIconPixmap(appIcon().pixmap(64, 64)); // not the blank space of a box without an icon
    const QString installed = UpdateChecker::currentVersion();
    box->setInformativeText(text.informative.contains(installed)
                                ? text.informative
                                : text.informative + QStringLiteral("\n\nInstalled: Scrivlo ") + installed);
    if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        informative->setTextFormat(Qt::PlainText);
        informative->setOpenExternalLinks(false);
    }
    QList<QAbstractButton*> buttons;
    if (text.buttons.isEmpty())
        buttons << box->addButton(QMessageBox::Ok);
    // The first accepts, the last is what Esc and closing the box choose, any between is an action.
    for (qsizetype i = 0; i < text.buttons.size(); ++i)
        buttons << box->addButton(text.buttons[i], i == 0                         ? QMessageBox::AcceptRole
                                                   : i == text.buttons.size() - 1 ? QMessageBox::RejectRole
                                                                                  : QMessageBox::ActionRole);
    box->setDefaultButton(qobject_cast<QPushButton*>(buttons.first()));
    box->setEscapeButton(buttons.last());
    QObject::connect(box, &QMessageBox::buttonClicked, box, [buttons, chosen](QAbstractButton* button) {
        if (chosen)
            chosen(int(buttons.indexOf(button)));
    });
    // Qt sizes a message box to its longest word: notes and versions read better on wider lines.
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout()))
        grid->addItem(new QSpacerItem(dialogWidth, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
    box->open();
    box->raise();
    box->activateWindow(); // the program has no window of its own in front
    return box;
}

void setUpdateFoundObserver(std::function<void(const QString& version)> observer)
{
    updateFound = std::move(observer);
}

void startPeriodicChecks(Background& background, MainQueue& mainQueue)
{
    if (timer)
        return;
    // Read at every check, so that switching them off (or on) takes effect without a restart.
    const auto automaticCheck = [&background, &mainQueue] {
        if (preferences().boolean(Pref::automaticUpdateChecks.id()))
            check(background, mainQueue, false);
        else
            FileLog::log(QStringLiteral("update check: automatic checks are off"));
    };
    automaticCheck();
    timer = new QTimer(QCoreApplication::instance());
    // A packaged program only says that its package manager has an update: once a week is enough.
    timer->setInterval((UpdateChecker::isPackaged() ? packagedCheckIntervalSeconds : checkIntervalSeconds) *
                       1000);
    QObject::connect(timer, &QTimer::timeout, automaticCheck);
    timer->start();
}

void stopPeriodicChecksForTesting()
{
    delete timer;
    timer = nullptr;
}

void check(Background& background, MainQueue& mainQueue, bool userInitiated)
{
    cancelTransfersAtQuit();
    background.run([&background, &mainQueue, userInitiated] {
        const CheckOutcome outcome = UpdateChecker::fetchOutcome();
        mainQueue.post([&background, &mainQueue, outcome, userInitiated] {
            present(background, mainQueue, outcome, userInitiated);
        });
    });
}

void install(Background& background, MainQueue& mainQueue, const QString& url, const QString& version)
{
    if (UpdateChecker::isPackaged()) {
        showDialog(UpdateDecision::packagedOfferDialog(version, {}));
        return;
    }
    cancelTransfersAtQuit();
    const QString destination = UpdateChecker::installPath();
    const UpdateSigner signer = UpdateTrust::expected();
    background.run([&mainQueue, url, version, destination, signer] {
        QString error;
        try {
            UpdateInstaller::install(url, version, destination, signer);
            FileLog::log(QStringLiteral("update installed, relaunching"));
            UpdateInstaller::relaunch(destination);
            mainQueue.post([] { QCoreApplication::quit(); });
            return;
        } catch (const UserError& failure) {
            error = failure.description();
        }
        FileLog::log(QStringLiteral("update install failed: ") + UpdateDecision::printable(error));
        mainQueue.post([error] { showDialog(UpdateDecision::installFailedDialog(error)); });
    });
}

} // namespace UpdatePrompter
