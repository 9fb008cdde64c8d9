#pragma once

#include "update/BundleManifest.h"
#include "update/UpdateTrust.h"

#include <QString>

#include <functional>

// The blocking steps of installing an update, run off the main thread. Every failure throws
// UserError whose description is shown to the user.
namespace UpdateInstaller {

// Tests make a step fail on purpose: the hook is called once the archive's sizes were checked and
// before it is unpacked ("unpack"), before each file the copy writes ("copy"),
// before the new bundle takes the installed one's place ("swap", then "exchange"), after the old
// bundle was renamed aside when the exchange is refused ("moved-aside") and once the new bundle is
// in place ("swapped"); throwing fails that step.
using FaultHook = std::function<void(const char* step)>;
// Thrown by a hook at "exchange": the file system refuses to exchange two names, as some do.
struct ExchangeRefused {};

// The largest archive we download and what it may unpack to. A relocatable Scrivlo bundle (the
// program, Qt 6 with ICU, plugins) is about 80 MB unpacked; these leave three times that.
inline constexpr qint64 maxDownloadBytes = qint64(256) << 20;

// Downloads `url`, unpacks it into a fresh private "ScrivloUpdate-<UUID>" folder in the
// temporary folder, checks the first bundle at its top (signed by `signer`, Scrivlo, exactly
// the `version` the feed announced and newer than the running one) and puts it at
// `destination`. On success the previous bundle is gone; on any failure `destination` is as it
// was. The work folder is removed in every case.
// `running` is the version it must be newer than (default: this build's).
void install(const QString& url, const QString& version, const QString& destination,
             const UpdateSigner& signer, const FaultHook& fault = {}, const QString& running = {});

// What a start and every install do first: when a death between the steps of an install left
// the destination missing and one copy of it aside, that copy comes back; copies left aside or
// half made are removed. Does nothing while another process installs.
void recover(const QString& destination);

// The pieces of install().
QString createWorkFolder();
void download(const QString& url, const QString& file);
QString firstBundle(const QString& folder); // the first name ending in ".app", in name order
// The manifest of a bundle that verifies with `signer` and names itself Scrivlo; throws otherwise.
BundleManifest verify(const QString& bundle, const UpdateSigner& signer);
// Throws unless the signed version is the `announced` one and newer than `running`.
void checkVersion(const BundleManifest& manifest, const QString& announced, const QString& running);
// Throws unless `folder`'s file system has `bytes` free for us.
void ensureRoom(const QString& folder, qint64 bytes);
// Whether `destination` may be replaced at all: never the home folder, a folder above it, the
// root or a system folder.
bool isForbiddenDestination(const QString& destination);
// Whether `path` is absent or a Scrivlo bundle verified with `signer`: the only destinations an
// install replaces.
bool isReplaceable(const QString& path, const UpdateSigner& signer);
// Copies `candidate` next to `destination`, checks the copy, then swaps it in; the old bundle
// waits beside it until the new one is in place and comes back on any failure.
void replace(const QString& candidate, const QString& destination, const UpdateSigner& signer,
             const FaultHook& fault = {});

// Starts `destination`/bin/scrivlo a second from now from a detached shell, so the running copy
// can exit first. The new program knows it was relaunched (SCRIVLO_RELAUNCHED=1).
void relaunch(const QString& destination);

} // namespace UpdateInstaller
