// Two window actions run from key bindings: `nexil terminal` becomes the
// user's terminal emulator, and `nexil close-window` closes the focused
// window, through the running shell when there is one.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "nexil/cmd/common.h"

namespace nexil::cmd {

// The configured terminal (member "apps"/"terminal" of the config at
// `configPath`, names in any case), else the first installed of the fixed
// list, with its full path; "no terminal emulator found".
std::expected<std::string, std::string> terminalExecutable(const std::string& configPath);

struct NiriWindow {
  std::int64_t id = 0;  // 0: nothing focused
  std::string appID;
};
std::expected<NiriWindow, std::string> captureNiriWindow(const std::vector<std::string>& env);
std::vector<std::string> closeNiriArgs(std::int64_t id, const std::string& appID);

int runTerminal(Args words);
int runCloseWindow(Args words);

std::optional<int> terminalWord(Args words);
std::optional<int> closeWindowWord(Args words);

}  // namespace nexil::cmd
