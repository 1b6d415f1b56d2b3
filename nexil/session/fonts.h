// The payload's fonts made available to the desktop: one directory of links
// per font tree under the user's font directory, kept in step with the
// payload and recorded by a stamp so that a run with nothing to do reads
// no font and starts no process.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "nexil/session/env.h"

namespace nexil::session {

// Synchronises the font directories for the payload at `payload`; the
// number of directories staged or removed. The wait for the fonts' lock and
// the cache refresh end at `deadline` (none: no limit).
std::expected<int, std::string> SyncBundledFonts(std::optional<std::chrono::steady_clock::time_point> deadline,
                                                 const Env& env, const std::string& payload);

// One font tree of the payload and the directory that serves it under the
// user's font directory.
struct bundledFontTree {
  // "nexil", or "nexil-<module>"; also the directory's name.
  std::string name;
  // The tree as the payload names it, and with every link resolved.
  std::string path;
  std::string real;
  // Each font file by its path relative to `real`, with its lstat.
  std::map<std::string, struct stat> faces;
};

struct bundledFonts {
  std::vector<bundledFontTree> trees;  // in name order
  std::string stamp;                   // the record's whole content
};

// The payload's trees and the stamp over their names, paths and the
// status of every face (never their bytes).
std::expected<bundledFonts, std::string> bundledFontTrees(const std::string& payload);

struct fontOwnership {
  bool owned = false;
  // The lstat of the path; none when it is absent.
  std::optional<struct stat> info;
};

// Whether the name at `path` is ours to replace for the tree at
// `treePath`: absent, a link to that tree, or a directory with our marker.
std::expected<fontOwnership, std::string> fontDirectoryOwned(const std::string& path, const std::string& treePath);

// Whether the directory at `path` holds exactly the tree's links, the
// marker and nothing else but fontconfig's ".uuid" files.
bool fontDirectoryCurrent(const std::string& path, const bundledFontTree& tree);

// Builds the tree's directory beside `path` and swaps it into place,
// provided `path` is still ours and as `seen` found it.
std::expected<void, std::string> stageFontDirectory(const std::string& path, const bundledFontTree& tree,
                                                    const std::optional<struct stat>& seen);

// Removes the font cache's ".uuid" files from the tree's own directory;
// whatever fails is left as it is.
void retireFontconfigUUIDs(const bundledFontTree& tree);

namespace detail {
// Test builds only: runs in place of the exchange of a staged directory
// with the one it replaces, given both paths. A non-zero errno is taken as
// the exchange's answer; 0 lets the real exchange run. An empty function
// removes it.
void setFontExchangeHook(std::function<int(const std::string& staged, const std::string& path)> hook);
}  // namespace detail

}  // namespace nexil::session
