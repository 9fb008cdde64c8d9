#pragma once

#include <QString>

// The user's own files (settings, log, statistics) hold business text and may hold the service key:
// folders we create are 0700 and files 0600, whatever the umask allows others.
namespace PrivateFiles {

// Creates `folder` and any missing parents, each new one 0700. True when it exists afterwards.
bool makeFolder(const QString& folder);
// Creates `file` empty and 0600 when it does not exist (its folder too). True when it exists.
bool createFile(const QString& file);
// Opens `file` for appending, creating it 0600 (and its folder) when missing; -1 on failure.
int openForAppend(const QString& file);

// Makes `folder` and everything below it private, as an older version may have left them: folders
// 0700, files 0600. Links below it are left alone and never followed; `folder` itself may be one.
// Returns how many modes it changed.
int tighten(const QString& folder);

} // namespace PrivateFiles
