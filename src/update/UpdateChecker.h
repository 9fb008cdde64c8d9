#pragma once

#include "update/UpdateDecision.h"

#include <QString>

#include <optional>

// The version feed and where this program and its updates live. A namespace without state;
// the offers and the periodic checks are the tray program's (UpdatePrompter).
namespace UpdateChecker {

bool isNewer(const QString& version, const QString& than);

// The running build's version.
QString currentVersion();

// The build's feed and the install path: the bundle this program runs from (<X>/Scrivlo.app, in
// any folder; fixed at the first call, so that it stays once an update moved this copy aside),
// else the build's default (~/.local/opt/Scrivlo.app). The environment's SCRIVLO_UPDATE_FEED and
// SCRIVLO_INSTALL_PATH replace them.
QString feedURL();
QString installPath();

// The blocking part of a check: the feed request, its evaluation and the log line. Any thread.
CheckOutcome fetchOutcome();

// Whether this program was installed by the package manager (it runs from under /usr, not
// /usr/local): such a program never installs bundles; it tells the user to update through the
// package manager.
bool isPackaged();
// Whether this program was installed from a build folder into a prefix (or runs in one): it is
// updated by building the new version, never by a bundle put elsewhere.
bool isBuiltFromSource();
inline constexpr const char* builtFromSourceAdvice =
    "This Scrivlo was installed from a build folder: update it by building and installing the new "
    "version, or use the bundle, which updates itself.";
// For tests: the program's path as isPackaged() sees it (empty: the real one).
void setProgramPathForTesting(const QString& path);

// The signing team of the bundle at `path`: only a bundle whose signature verifies with the
// build's key and whose files are exactly the signed ones has one.
std::optional<QString> teamID(const QString& path);

} // namespace UpdateChecker
