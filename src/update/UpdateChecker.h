#pragma once

#include "update/UpdateDecision.h"

#include <QString>

#include <optional>

// The version feed, the offer to update and the installation. A namespace: its only state is the
// timer of the periodic checks. Checks and installs run on worker threads; their dialogs come
// back to the main thread.
namespace UpdateChecker {

inline constexpr int checkIntervalSeconds = 21600;

// One check now, then one every six hours. Called once, by the launch sequence.
void startPeriodicChecks();

// Starts one check off the main thread and returns at once. A check the user asked for always
// ends in a dialog; a background check only when an update is found.
void check(bool userInitiated);

bool isNewer(const QString& version, const QString& than);

// The running build's version.
QString currentVersion();

// The build's feed and install path (default ~/.local/opt/Scrivlo.app); the environment's
// SCRIVLO_UPDATE_FEED and SCRIVLO_INSTALL_PATH replace them.
QString feedURL();
QString installPath();

// The blocking part of a check: the feed request, its evaluation and the log line. Any thread.
CheckOutcome fetchOutcome();

// Whether this program was installed by the package manager (it runs from under /usr): such a
// program never installs bundles; it tells the user to update through the package manager.
bool isPackaged();
// For tests: the program's path as isPackaged() sees it (empty: the real one).
void setProgramPathForTesting(const QString& path);

// Downloads, verifies and installs the archive at `url`, which the feed announced as `version`,
// then relaunches; a failure ends in the "Update failed" dialog. Started on the main thread by
// the offer's "Install & Relaunch".
void install(const QString& url, const QString& version);

// The signing team of the bundle at `path`: only a bundle whose signature verifies with the
// build's key and whose files are exactly the signed ones has one.
std::optional<QString> teamID(const QString& path);

} // namespace UpdateChecker
