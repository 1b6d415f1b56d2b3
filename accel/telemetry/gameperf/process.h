// The process side of the game-performance monitor: a game's process
// family under and above a pid, its command lines and memory maps, and
// the facts derived from them (graphics API, Wine or Proton, FEX); which
// processes hold a file open; whether a pid is an Xwayland server; the
// identity tokens of an application id or title. Everything reads /proc
// and nothing fails: what cannot be read counts as empty.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "accel/runtime/jsonvalue/json.h"

namespace accel::gameperf {

// The pid and its descendants, depth first, each process's children in
// the reverse of the kernel's order; empty for a pid of 0 or below.
std::vector<std::int32_t> process_tree(std::int32_t pid);

// The command line's non-empty arguments joined with one space.
std::string process_command(std::int32_t pid);

// {fexStats, graphicsApi, sourcePid, wineProton}; empty for pid <= 0.
jsonvalue::Value process_details(std::int32_t pid);

// The pids holding exactly `path` (byte for byte) open, in /proc order.
std::vector<std::int32_t> log_owner_pids(const std::string& path);

bool is_xwayland_process(std::int32_t pid);

// Lower-case runs of letters and digits of at least three characters
// with a letter, stop words left out.
std::set<std::string> identity_tokens(const std::vector<std::string>& sources);

// Text reading of /proc: the file as UTF-8, none when unreadable or not
// UTF-8; lossy reads the bytes with U+FFFD for what is not UTF-8.
std::optional<std::string> read_text(const std::string& path);
std::string read_lossy(const std::string& path);
// Link targets of the entries of /proc/<pid>/fd; none when it cannot be
// listed.
std::optional<std::vector<std::string>> open_files(std::int32_t pid);

}  // namespace accel::gameperf
