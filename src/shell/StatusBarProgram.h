#pragma once

// Scrivlo as a user starts it: the status item, the typing monitor and the settings window,
// until "Quit Scrivlo". Returns the process exit status.
int runStatusBarProgram(int argc, char** argv);
