// `nexil cli gsr-source`: GPU Screen Recorder where the distribution's
// package is missing or too old. `check` says whether the recorder on PATH
// is recent enough; `build` clones a release pinned by tag and commit from
// the project's upstream repository, compiles it as the desktop user and
// installs it under /usr/local/bin with root for the install steps alone.
#pragma once

#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nexil/deps/attached.h"
#include "nexil/deps/privileged.h"
#include "nexil/deps/system.h"
#include "nexil/prebuilt/context.h"

namespace nexil::deps {

// The oldest recorder whose command line the shell speaks.
inline constexpr std::string_view kMinimumGSR = "5.13.8";

// A program run as the user on the helper's streams; nothing exactly when
// it exited with status 0, else why not ("exit status 1").
using UserRun = std::function<std::expected<void, std::string>(const std::vector<std::string>& argv)>;

// Whether a `--version` text begins (white space aside) with a version
// triple not older than kMinimumGSR.
bool compatibleGSR(std::string_view version);

// Clones, checks, compiles and installs the pinned revision inside the
// private directory `work`; the first failure ends it, and nothing
// installed before it is undone. gsr-kms-server gets its capability only
// when the root-owned copy is the very file that was checked.
std::expected<void, std::string> buildGSR(const UserRun& run, const QueryFunc& query, const Privileged& privileged,
                                          const std::string& work, std::string_view version,
                                          std::string_view commit);

// The words after `cli gsr-source`: `--probe`, `check`, or
// `build VERSION COMMIT`. 0 on success, 1 on failure (for `check`: not
// compatible), 2 for other arguments.
int GSRCommand(const prebuilt::Context& ctx, std::span<const std::string> args, const Streams& streams);

}  // namespace nexil::deps
