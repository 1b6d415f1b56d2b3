// `opencode-themegen [scss] [palette] [terminal] [out-dir]`: the OpenCode
// theme from the generated palette files, written as nexil.json in the
// output directory, with the earlier generator's texts and statuses.
#pragma once

#include <span>
#include <string>

namespace accel::opencode {

// The four positional words (any after them are ignored): 0 or 1.
int run_cli(std::span<const std::string> words);

}  // namespace accel::opencode
