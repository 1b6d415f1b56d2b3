// File steps shared by the journal, the batch and the retained copies:
// each failure worded as the system's own error for that step, and the
// crash seam of the journal's steps.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "nexil/hub/env.h"
#include "nexil/hub/internal/files.h"
#include "nexil/hub/journal.h"

namespace nexil::hub::detail {

// The text of the link at `path`; nothing when it is not a readable link.
std::optional<std::string> readLink(const std::string& path);
// Whether `path` is a link whose text is exactly `text`.
bool linksTo(const std::string& path, const std::string& text);

Result<> renamePath(const std::string& from, const std::string& to);
Result<> removePath(const std::string& path);
// The tree at `path` removed without following links; nothing there is fine.
Result<> removeTree(const std::string& path);
// Every directory flushed, so renames inside them outlive a power loss.
Result<> flushDirs(const std::set<std::string>& dirs);

// The file's bytes following links, read bounded; nothing when it does
// not exist. What is no regular file within the cap fails with
// `unreadable` when given (the caller's words for a damaged file), else
// with the read error.
Result<std::optional<std::string>> readIfPresent(const std::string& path, std::size_t cap = kStateCap,
                                                 const std::optional<Error>& unreadable = std::nullopt);

// `second` behind `first`: both messages, the first one's code unless it
// carries only the generic one.
Error joinErrors(const Error& first, const Error& second);

// The directories whose entries the change's renames touch.
void touchedDirs(const transaction& change, std::set<std::string>& dirs);

// One "nexil hub: " line on standard error.
void warn(const std::string& line);

// The process dies here, as a crash would, when the seam names this point.
void crashPoint(std::string_view name);

// Whether `temp` sits in the parent directory of `target` and its name
// begins ".hub-<id>-".
bool privateBeside(const std::string& temp, const std::string& target, const std::string& id);

}  // namespace nexil::hub::detail
