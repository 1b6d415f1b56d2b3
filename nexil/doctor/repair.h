// The careful helpers the doctor's repairs share: finding the user's
// processes and retiring the ones that conflict with the shell, waiting for
// a condition, keeping a dated copy of a file and replacing it in one step,
// touching a file only while it is still the one that was inspected,
// running a command as root or through the user's manager, and reading a
// value out of nested JSON.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "nexil/doctor/checker.h"
#include "nexil/doctor/error.h"
#include "nexil/doctor/helpers.h"

namespace nexil::doctor {

// One niri start-up line that runs a given program.
struct spawn {
  std::string file;
  // Counted from 0 in the file split at line feeds.
  int line = 0;
  // The whole line as it was read.
  std::string text;

  // Comments the line out with KDL's "/-", after a dated copy of the file;
  // refuses, writing nothing, when the line is no longer what was read.
  std::expected<void, Error> turnOff() const;
};

// Polls `condition` every 100 ms until it holds or `limit` has passed; its
// value once more at the end.
bool waitFor(std::chrono::milliseconds limit, const std::function<bool()>& condition);

// The user's processes, in /proc's order, never the doctor or any of its
// ancestors, each named the way the repairs compare names (a script after
// the script, a wrapped program after what it wraps). The checker's `procs`
// answers instead when it is set.
std::vector<process> processes(checker& c);
// Those of `processes` whose name is one of `names`.
std::vector<process> running(checker& c, const std::vector<std::string>& names);
// Stops the processes for good: their user units disabled, their niri
// start-up lines turned off, then the processes themselves stopped.
std::expected<void, Error> retire(checker& c, const std::vector<process>& procs);
// The niri start-up lines, in the main configuration and then config.d,
// whose program is one of `names`.
std::vector<spawn> niriSpawns(checker& c, const std::vector<std::string>& names);

// A zombie counts as gone.
bool alive(int pid);
// SIGTERM, up to 3 s, then SIGKILL, up to 3 s more.
std::expected<void, Error> stopAll(const std::vector<process>& procs);

// Adds the execute bits where the read bits are, only while `path` (not
// followed) is still the regular file `info` was taken of.
std::expected<void, Error> makeExecutable(const std::string& path, const struct stat& info);
// A copy beside the file named "<path>.bak-YYYYMMDD-HHMMSS" in local time,
// with the file's permission bits; a copy already of that name is kept and
// the next free "-2", "-3", ... taken instead.
std::expected<void, Error> keepCopy(const std::string& path);
// Replaces the file (a link's target, the link kept) whole, keeping its
// permission bits (0644 for a new one), durably.
std::expected<void, Error> replaceFile(const std::string& path, std::string_view data);
// Changes a file of niri's configuration (a link's target, the link
// kept) under niri's lock: `change` gets its text and answers the new one,
// or none when the text is no longer what was inspected; a copy is kept
// beside it (keepCopy) before it is replaced. "<path> changed meanwhile"
// when it no longer holds what was read, up to the rename.
std::expected<void, Error> editNiriFile(const std::string& path,
                                        const std::function<std::optional<std::string>(const std::string&)>& change);

// Runs the command as root: itself when the doctor is root, else through
// sudo, asking for a password only when the checker may ask.
std::expected<void, Error> sudo(checker& c, const std::vector<std::string>& command);
// Runs the command (its program searched on PATH) with both output streams
// collected; a failure reads as the output's last line, or the run's own
// error when it printed nothing.
std::expected<void, Error> commandError(const std::vector<std::string>& command);
// `systemctl --user <arguments>` within 20 s; a failure reads as the first
// line of its output.
std::expected<void, Error> userctl(const std::vector<std::string>& arguments);

// The member at the dotted `path` through nested objects; nothing when a
// member is absent or a value on the way is not an object.
std::optional<nlohmann::json> dig(const nlohmann::json& value, std::string_view path);

// The distinct names, in the order first seen.
std::vector<std::string> namesOf(const std::vector<process>& procs);
bool contains(const std::vector<std::string>& list, std::string_view text);
// runEnv with nothing added to the environment.
RunResult run(std::chrono::milliseconds limit, const std::string& program, const std::vector<std::string>& args = {});

}  // namespace nexil::doctor
