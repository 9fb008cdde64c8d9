#pragma once

#include "platform/MainQueue.h"
#include "update/UpdateDecision.h"

#include <QString>

class QMessageBox;

#include <functional>

// The tray program's side of updates: the checks every six hours, the offer to update, and the
// installation the user accepted. Checks and installs run in `background`; their dialogs come
// back through `mainQueue`; both must outlive the event loop that runs them.
namespace UpdatePrompter {

inline constexpr int checkIntervalSeconds = 21600;
inline constexpr int packagedCheckIntervalSeconds = 7 * 86400;
inline constexpr int dialogWidth = 440; // the least width of the text in an update dialog

// Shows an update dialog: modal to the application without blocking the main loop, with the icon
// and the installed version; `chosen` gets the index of the button pressed.
QMessageBox* showDialog(const DialogText& text, std::function<void(int)> chosen = {});

// Told on the main thread of each version a check finds newer than this one (the tray shows it).
void setUpdateFoundObserver(std::function<void(const QString& version)> observer);

// One check now, then one every six hours (a week for a packaged program), each only while the
// automaticUpdateChecks preference is on. Called once, by the launch sequence.
void startPeriodicChecks(Background& background, MainQueue& mainQueue);
// Ends the periodic checks, so that a test can start them again with its own background and queue.
void stopPeriodicChecksForTesting();

// Starts one check off the main thread and returns at once. A check the user asked for always
// ends in a dialog; a background check only when an update is found that the user did not skip
// ("Skip This Version" in the offer).
void check(Background& background, MainQueue& mainQueue, bool userInitiated);

// Downloads, verifies and installs the archive at `url`, which the feed announced as `version`,
// then relaunches; a failure ends in the "Update failed" dialog. Started on the main thread by
// the offer's "Install & Relaunch".
void install(Background& background, MainQueue& mainQueue, const QString& url, const QString& version);

} // namespace UpdatePrompter
