#pragma once

// Scrivlo as a user starts it: the status item, the typing monitor and the settings window,
// until "Quit Scrivlo". Returns the process exit status.
// `madePrivate`: how many of its files an older version had left readable, made private at start.
int runStatusBarProgram(int argc, char** argv, int madePrivate);
// Logs that many files made private, if any.
void noteMadePrivate(int madePrivate);
