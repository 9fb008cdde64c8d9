#pragma once

#include <QString>

// Where a companion program of Scrivlo's (one it runs, never one a user starts) sits, for each way
// the program is laid out: the build tree keeps it beside the program in bin/, the relocatable
// bundle in <bundle>/libexec/, an installed package in <prefix>/<libexecdir>/scrivlo/.
// Empty when none of them holds an executable file of that name.
QString libexecPath(const QString& name);
// The same for a program in `programDir`.
QString libexecPath(const QString& name, const QString& programDir);
