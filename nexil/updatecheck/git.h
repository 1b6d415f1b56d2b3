// The outside git program as the update commands run it: queries whose
// output is read, and the runs that change the work tree and show the user
// what git says. Every run has a process group of its own, so ending it
// also ends the remote and credential helpers git started, and git's
// terminal prompt is off: missing credentials fail instead of waiting.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <vector>

#include "base/writer.h"
#include "nexil/prebuilt/context.h"
#include "nexil/prebuilt/error.h"

namespace nexil::updatecheck {

// All git runs of one helper command together.
inline constexpr std::chrono::seconds kCommandLimit{90};

// kCommandLimit, or in a test build the positive milliseconds that
// NEXIL_TEST_ACTION_LIMIT_MS gives.
std::chrono::milliseconds commandLimit();

// `git <large-file filters off> -c gc.auto=0 -C CHECKOUT ARGS…`: standard
// output with white space trimmed at both ends. Failing, the context's
// error once it has ended, else how git ended and its trimmed standard
// error.
std::expected<std::string, prebuilt::Error> git(const prebuilt::Context& ctx, const std::string& checkout,
                                                 const std::vector<std::string>& args);

// The same run for a question that git answers with its exit status
// (`merge-base --is-ancestor`): the status, or the error of a run that
// could not start, was killed or outlived the context.
std::expected<int, prebuilt::Error> gitStatus(const prebuilt::Context& ctx, const std::string& checkout,
                                              const std::vector<std::string>& args);

// `git -C CHECKOUT ARGS…` under LC_ALL=C, its output going to `out` and
// `err` (null: discarded).
std::expected<void, prebuilt::Error> worktreeGit(const prebuilt::Context& ctx, const std::string& checkout,
                                                 base::proc::Writer* out, base::proc::Writer* err,
                                                 const std::vector<std::string>& args);

}  // namespace nexil::updatecheck
