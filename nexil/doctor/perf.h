// `nexil doctor --perf`: a plain-text snapshot of how the running shell
// uses the machine, with recommendations from fixed heuristics. It
// changes nothing, and every source it reads is optional: what cannot be
// read shows as empty, zero, "unknown" or "none", and each program it asks
// has 5 s, so the report always finishes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/writer.h"
#include "nexil/doctor/env.h"
#include "nexil/session/env.h"

namespace nexil::doctor {

// Writes the report and gives 0; without a running shell, or when its
// environment cannot be read, one line on `err` and 1.
int PerfSnapshot(const Env& env, base::proc::Writer& out, base::proc::Writer& err);

// The pieces of the report, each appending its sections to `out` and
// giving the recommendations it draws, in report order.
using Recommendations = std::vector<std::string>;

// The memory sections, from `<procDir>smaps` (`procDir` ends in a slash).
Recommendations perfMemory(const std::string& procDir, std::string& out);
// The sensor, GPU, graphics and media sections of process `pid`: `maps`
// is its maps text, `fds` the paths of its descriptor links.
Recommendations perfGraphics(const std::string& pid, const session::Env& shell, std::string_view maps,
                             const std::vector<std::string>& fds, bool gpuMonitoring, std::string& out);
// The layer surfaces the shell's compositor maps, described and sorted;
// empty when it has none, cannot be asked, or answers no JSON.
std::vector<std::string> perfLayers(const std::string& pid, const session::Env& shell);
// The child processes and the shell service's control group.
Recommendations perfProcesses(const std::string& pid, std::string& out);

// The issue that tracks the shell's performance, on the project's forge:
// the build's web host "perf-tracker".
std::string perfTracker();

// The file's content without surrounding white space; empty on any error.
std::string perfRead(const std::string& path);
// The paths the glob pattern matches, directory by directory in name
// order (a `*` matches names with a leading dot too); a pattern without
// wildcards gives itself when it exists. Empty on error.
std::vector<std::string> perfFiles(const std::string& pattern);
// The program's standard output, trimmed, whatever its exit status; 5 s.
std::string perfOutput(const std::string& program, const std::vector<std::string>& args);

namespace detail {
// A decimal integer with an optional sign that fits 64 bits, as Go's
// strconv.Atoi reads one.
std::optional<std::int64_t> atoi(std::string_view text);
// How often `needle` occurs in `text`, without overlaps.
int count(std::string_view text, std::string_view needle);
// From the last dot of the path's last element on, as filepath.Ext gives
// it; empty when that element has no dot.
std::string_view extension(std::string_view path);
// A process id as /proc names it: decimal digits only.
bool pidText(std::string_view text);
}  // namespace detail

}  // namespace nexil::doctor
