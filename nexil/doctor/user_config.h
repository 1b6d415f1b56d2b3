// The shell's settings file, config.json in its configuration directory,
// as the doctor reads, mends and edits it: the check of the file, the
// mechanical repair of its syntax, the choice of an earlier intact copy,
// and the two accessors the other checks go through.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "nexil/doctor/checker.h"
#include "nexil/doctor/error.h"
#include "nexil/doctor/version_record.h"

namespace nexil::doctor {

// <ConfDir>/config.json.
std::string settingsFile(const Env& e);

// The settings object, numbers as doubles; nothing when the file is
// missing, cannot be read, is not JSON or holds no object.
std::optional<nlohmann::json> config(checker& c);

// Edits the settings: the file's first JSON value, numbers kept as
// written, is handed to `edit` when it is an object, and the result
// replaces the file (keys sorted, four spaces a level, `<`, `>` and `&`
// as they are, a final line feed). The lock is held from before the read
// until after the rename; nothing is written when the file cannot be
// read, holds no object (null included) or is a link into the Nix store.
// Just before the rename the file must still hold what was read: the
// running shell writes it without the lock, and what it wrote is read and
// edited again, up to five times, then "<settings> changed meanwhile".
std::expected<void, Error> setConfig(checker& c, const std::function<void(VersionObject&)>& edit);

// Runs `work` holding the exclusive lock "<settings>.lock" beside the
// settings file, which every writer of the file takes: waited for 5 s in
// the lock's queue, then base's message for a wait that ran out; any
// other flock failure is "<settings> is locked: <why>".
std::expected<void, Error> underSettingsLock(const std::string& settings,
                                             const std::function<std::expected<void, Error>()>& work);

// Standard JSON (no comments, no trailing commas) whose top-level value is
// an object.
bool isObject(std::string_view bytes);
// Why bytes that are no object are not: "line N" where the reading failed,
// or "not an object" for JSON of another kind.
std::string syntaxAt(std::string_view bytes);
// The syntax mended mechanically: a byte-order mark, comments and trailing
// commas dropped, everything after the top-level value cut off. Strings
// are copied untouched.
std::string tidyJSON(std::string_view bytes);
// An earlier copy of the settings: its file and the bytes read from it.
struct SavedConfig {
  std::string path;
  std::string bytes;
};
// The newest earlier copy of the settings that holds an object: kept
// copies, the unreadable one set aside, and those in backups; an empty
// path when none does.
SavedConfig lastGoodConfig(checker& c);

}  // namespace nexil::doctor
