// `__cliphist OP HISTORY …`: one operation of the shell's clipboard-history
// panel over the entries an outside history program keeps: preview, save,
// cache, copy, paste (also in sequence), and keep or restore an undo copy.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "nexil/cmd/common.h"

namespace nexil::cmd {

int runClipHistory(Args words);
std::optional<int> cliphistWord(Args words);

// Where a decoded entry goes: a descriptor, or a writer it streams through.
struct HistoryOutput {
  int fd = -1;
  std::function<int(std::string_view)> write;
};

using HistoryDeadline = std::chrono::steady_clock::time_point;

std::expected<void, std::string> clipHistoryDecode(HistoryDeadline deadline, const std::string& history,
                                                   const std::string& accel, const std::string& entry,
                                                   const HistoryOutput& dest);
std::expected<void, std::string> clipHistoryFile(HistoryDeadline deadline, const std::string& history,
                                                 const std::string& accel, const std::string& entry,
                                                 bool keepExisting, const std::string& dest);
std::expected<void, std::string> copyHistoryEntry(HistoryDeadline deadline, const std::string& history,
                                                  const std::string& accel, const std::string& entry);

// The directory of undo copies. Outside XDG_RUNTIME_DIR it and its parent
// must be the user's own private directories where they exist; with
// `create` the missing ones are made (0700).
std::expected<std::string, std::string> clipUndoDir(bool create);

// Forwards the first `left` bytes to `fd` and swallows the rest, so the
// writer before it always runs to its end: a preview never holds the
// entry, however large. 0 or the errno of a failed forward.
struct limitPreview {
  int fd;
  std::size_t left;
  int Write(std::string_view piece);
};

}  // namespace nexil::cmd
