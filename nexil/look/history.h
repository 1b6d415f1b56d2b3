// The looks saved before each import and restore, so that every change of
// look can be undone: look files named by the local time of saving in one
// directory of the user's state, the newest thirty kept, listed newest
// first. Any *.look.json file there counts, however it got there.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "nexil/look/file.h"
#include "nexil/look/stamp.h"

namespace nexil::look {

inline constexpr std::size_t kHistoryKeep = 30;

// $XDG_STATE_HOME/nexil/looks, else ~/.local/state/nexil/looks.
std::string HistoryDir();

struct Snapshot {
  std::string Path;
  File Look;
  std::string Bytes() { return Look.Bytes(); }
};

// The snapshot files, by name descending (newest first for stamped names);
// a missing directory has none.
std::expected<std::vector<std::string>, std::string> names();

// Saves the look as a new snapshot (YYYYMMDD-HHMMSS.NNNNNNNNN.look.json,
// 0644) and prunes all past the newest thirty. The file is whole before it
// takes its name, and a name already taken, by this process or another,
// is made again from a later time: no save replaces another.
std::expected<std::string, std::string> Save(File look);

// The snapshots that read as looks, newest first; the others are left out.
std::expected<std::vector<Snapshot>, std::string> History();

// How long ago `t` was: "just now", "5 min ago", "3 h ago", "yesterday",
// then the date and time in its own offset ("Jan 5 09:30").
std::string ago(const Time& t);

}  // namespace nexil::look
