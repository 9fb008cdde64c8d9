#pragma once

#include "update/UpdateTrust.h"

#include <QString>

#include <functional>

// The blocking steps of installing an update, run off the main thread. Every failure throws
// RewriteError (or TransportError for the download) whose description is shown to the user.
namespace UpdateInstaller {

// Tests make a step fail on purpose: the hook is called before each file the copy writes ("copy")
// and before the new bundle takes the installed one's place ("swap"); throwing fails that step.
using FaultHook = std::function<void(const char* step)>;

// Downloads `url`, unpacks it into a fresh private "ScrivloUpdate-<UUID>" folder in the
// temporary folder, checks the first bundle at its top and puts it at `destination`. On success
// the previous bundle is gone; on any failure `destination` is as it was.
void install(const QString& url, const QString& destination, const UpdateSigner& signer,
             const FaultHook& fault = {});

// The pieces of install().
QString createWorkFolder();
void download(const QString& url, const QString& file);
QString firstBundle(const QString& folder); // the first name ending in ".app", in name order
void verify(const QString& bundle, const UpdateSigner& signer);
// Copies `candidate` next to `destination`, checks the copy, then swaps it in; the old bundle
// waits beside it (renamed) until the new one is in place and comes back on any failure.
void replace(const QString& candidate, const QString& destination, const UpdateSigner& signer,
             const FaultHook& fault = {});

// Starts `destination`/bin/scrivlo a second from now from a detached shell, so the running copy
// can exit first.
void relaunch(const QString& destination);

} // namespace UpdateInstaller
