// The settings pages' compositor operations (`nexil __compositor-settings`).
// The pages never touch compositor files or tools themselves: they name an
// operation, and read back plain texts. Reads are lenient (an unreadable
// file or a failed query is an empty part, so the pages always get a
// well-formed answer); writes are strict and go through the change-checked
// compositor writer.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/writer.h"

namespace nexil::session {

// Runs the operation named by the first word of `args`. Every tool one
// call runs shares one limit of 15 seconds from its start; their standard
// error goes to `err`.
//
// Texts: "files" and "kelbo-binds-read" print, for each file, the header
// "\n#@@nexil-file <path>\n" followed by its bytes as they are;
// "hypr-read" and "umbriel-state" print their parts joined by "\n@@\n".
std::expected<void, std::string> CompositorSettings(std::span<const std::string> args, base::proc::Writer& out,
                                                    base::proc::Writer& err);

// Makes Umbriel's main configuration at the absolute `path` include
// config.d/95-settings.toml: beside the user's extra file where an include
// list names it, else through an appended include table. A configuration
// with an include table of its own is left to the user.
std::expected<void, std::string> linkUmbrielSettings(const std::string& path);

// The `.toml` entries of `dir` that are regular files (links followed), in
// name order; none for a missing directory.
std::expected<std::vector<std::string>, std::string> compositorTOMLFiles(const std::string& dir);

// A configuration file as read before deciding to replace it: its bytes
// and the status of what was read, never through a link at the last step.
struct compositorSnapshot {
  std::string bytes;
  struct stat facts {};
};

// Nothing when the file does not exist; a link or any other non-regular
// entry is "refusing nonregular compositor config: <path>".
std::expected<std::optional<compositorSnapshot>, std::string> compositorSettingsSnapshot(const std::string& path);

namespace detail {
// Test builds only: the tools' shared limit instead of 15 seconds, for
// the tests of a tool that never answers; zero puts it back.
void setCompositorSettingsLimit(std::chrono::milliseconds limit);
}  // namespace detail

}  // namespace nexil::session
