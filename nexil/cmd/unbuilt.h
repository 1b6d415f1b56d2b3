// Services of parts of nexil this build does not have yet. Each one fails
// where it is called, on standard error with a message naming what is
// missing and status 1, so the flows that call it are complete and a later
// build only replaces the function.
#pragma once

#include <string>

#include "nexil/cmd/common.h"

namespace nexil::cmd {

// The anime player's helper programs (the file names rofi and nexil-mpv).
int runAniMenu(Args args);
int runAniMpv(Args args);

// Making the running shell lock before sleep.
int runPrepareSleep(const std::string& configPath);

// Starting, stopping and restarting the shell (through its service, runit
// or directly).
Handled runLifecycleOptions(const std::string& command, const std::string& configDir, bool foreground, bool quiet,
                            bool debug);

// The guided installer.
int installerMain(Args args);

// The installer's maintenance commands reached through `setup <word>`.
int runMaintenance(const std::string& word, Args args);

// The setup directory and stored repository checkout of the installation
// environment.
[[noreturn]] void setupDirUnavailable();

}  // namespace nexil::cmd
