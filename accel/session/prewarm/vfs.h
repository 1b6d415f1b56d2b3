// The VFS mirror of the shell's QML tree, brought up to date ahead of the
// shell runtime: a directory tree of links to the shell's files, with a
// qmldir in every QML directory that has none and the root: imports
// rewritten, kept in place where it is already right so that an unchanged
// tree writes nothing.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <filesystem>

namespace accel::prewarm {

struct PrewarmReport {
  std::string root_dir;
  std::string vfs_dir;
  std::uint64_t directories_scanned = 0;
  std::uint64_t qml_files_scanned = 0;
  std::uint64_t rewritten_files = 0;
  std::uint64_t synthesized_qmldirs = 0;
  unsigned __int128 elapsed_ms = 0;
};

// The report, or the text of the first error that ended the run.
std::expected<PrewarmReport, std::string> build_and_prewarm_vfs(const std::string& root,
                                                                 const std::optional<std::string>& vfs);

// Everything under `dir` whose path is not kept goes.
std::expected<void, std::string> prune(const std::filesystem::path& dir, const std::set<std::filesystem::path>& kept);

// Whatever is at the path, never following a link there: a directory with
// everything in it, anything else unlinked. Failures are ignored.
void remove_any(const std::filesystem::path& path);

// The default mirror: $XDG_RUNTIME_DIR (else /tmp)/quickshell/by-shell/nexil/vfs/qs.
std::string default_vfs();

// The report as the command prints it: two-space JSON in field order.
std::string report_json(const PrewarmReport& report);

// prewarm [--root DIR] [--vfs DIR]
int cmd_prewarm(std::span<const std::string> args);

}  // namespace accel::prewarm
