// The seam through which every package tool runs: `Query` for read-only
// questions whose output is parsed, `Run` for commands that change the
// system and talk to the user. The drivers, the repository classification,
// the group setup and the package browser take a System, so that tests can
// answer for the machine; RealSystem runs the programs.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace nexil::deps {

// What a query printed on standard output, and its exit code: 124 when it
// ran out of time (with no output), 127 when it could not be started (no
// output either), -1 when a signal ended it.
struct QueryResult {
  std::string output;
  int code = 0;
  bool operator==(const QueryResult&) const = default;
};

using QueryFunc = std::function<QueryResult(std::string_view name, const std::vector<std::string>& args)>;
// Nothing exactly when the program exited with status 0.
using RunFunc =
    std::function<std::expected<void, std::string>(std::string_view name, const std::vector<std::string>& args)>;

struct System {
  QueryFunc Query;
  RunFunc Run;
};

inline constexpr std::chrono::milliseconds kQueryLimit = std::chrono::seconds(30);

// Query: `name args…` in the C locale (LC_ALL=C over the environment's),
// with empty standard input and standard error dropped, in a session of
// its own that is killed whole at `queryLimit`.
// Run: `sudo MANAGER ARG…`, MANAGER a supported package manager, goes to
// RunPackageCommand in mode auto on this program's own streams, and a code
// other than 0 gives "package transaction failed (exit %d)"; anything else
// runs as it is on this program's streams with
// DEBIAN_FRONTEND=noninteractive, failing with Go's words for the end
// ("exit status 1") or for a start that failed.
System RealSystem(std::chrono::milliseconds queryLimit = kQueryLimit);

}  // namespace nexil::deps
