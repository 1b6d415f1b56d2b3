// `nexil-accel system24-themegen` (also `nexil-system24-themegen`): the
// Material, Midnight and TUI style sheets into every Vesktop, Equicord
// and Equibop theme folder, from the first generated palette file there is.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <vector>

#include "accel/runtime/pyrt/exc.h"

namespace accel::system24 {

// The outputs of one theme: the variable's own path when it is set and not
// empty; else its file name in each client theme folder that exists; else
// the default path itself.
std::vector<std::string> resolve_output_files(const char* variable, std::string_view default_path);

std::expected<void, pyrt::Exc> run();

// Arguments are ignored. 0, or 1 after a traceback.
int run_cli(std::span<const std::string> words);

}  // namespace accel::system24
