/*
 * Looks for the directories the shell saves in, for entries in its trees that belong to another
 * user, and for nearly full disks. stateDirectories runs the three in that order on one step, and
 * a problem in one does not stop the next. The checks themselves change nothing: creating
 * directories and giving files back happen in repairs stored with their lines, which run later and
 * need the checker to be alive still.
 */
#include "nexil/doctor/state_directories.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/hooks.h"
#include "base/niri_config.h"
#include "nexil/doctor/checks.h"
#include "nexil/doctor/dir_names.h"
#include "nexil/doctor/helpers.h"
#include "nexil/doctor/repair.h"
#include "nexil/doctor/session_repairs.h"
#include "nexil/text/text.h"

namespace nexil::doctor {

namespace {

// The kernel's overflow id: what an owner outside the user namespace shows
// as.
constexpr uid_t kOverflowUID = 65534;
// Below this (bytes available to an unprivileged user) saving fails.
constexpr std::uint64_t kLowSpace = 200ull << 20;

// Calls `visit(path, status)` for `root` and then everything below it,
// depth first with each directory's entries in byte order, never through a
// link, until `limit` entries have been met; an entry that cannot be
// examined counts but is not visited.
template <typename Visit>
void walk(const std::string& root, std::size_t limit, Visit visit) {
  // A directory being read, with the index of its next name. A stack of these replaces recursion,
  // so a deep tree does not use up the call stack.
  struct Dir {
    std::string path;
    std::vector<std::string> names;
    std::size_t next = 0;
  };
  std::vector<Dir> open;
  std::size_t met = 0;
  auto meet = [&](const std::string& path) {
    struct stat st {};
    // lstat describes a link itself, so a link to a directory is visited but never entered.
    if (::lstat(path.c_str(), &st) != 0) return;
    visit(path, st);
    if (S_ISDIR(st.st_mode)) open.push_back({path, sortedNames(path)});
  };
  if (met++ == limit) return;
  meet(root);
  while (!open.empty()) {
    Dir& top = open.back();
    if (top.next == top.names.size()) {
      open.pop_back();
      continue;
    }
    // Counted before the entry is examined. With a limit of 3, the root and two entries are met;
    // the next attempt finds met at 3 and stops.
    if (met++ == limit) return;
    // The path is built and next advanced before meet runs, because its push_back may move the
    // stack and leave top dangling.
    meet(joinPath(top.path, top.names[top.next++]));
  }
}

// What the test builds may say a disk has left instead of asking it:
// NEXIL_TEST_FREE_BYTES, lines of "<directory>=<bytes>".
std::optional<std::uint64_t> testFreeBytes(const std::string& dir) {
  if constexpr (base::kTestHooks) {
    const char* given = std::getenv("NEXIL_TEST_FREE_BYTES");
    if (given == nullptr) return std::nullopt;
    for (const std::string& line : text::splitLines(given)) {
      // The last equals sign splits the line, so a directory may contain one: "/a=b=100" gives
      // "/a=b" and 100.
      const std::size_t eq = line.rfind('=');
      if (eq == std::string::npos || std::string_view(line).substr(0, eq) != dir) continue;
      return std::strtoull(line.c_str() + eq + 1, nullptr, 10);
    }
  }
  return std::nullopt;
}

std::optional<std::uint64_t> freeBytes(const std::string& dir) {
  if (auto given = testFreeBytes(dir)) return given;
  struct statvfs fs {};
  if (::statvfs(dir.c_str(), &fs) != 0) return std::nullopt;
  // Blocks are counted in units of f_frsize, and widening first keeps the product in 64 bits.
  return static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
}

}  // namespace

bool ownedElsewhere(const std::string& path, uid_t owner) {
  if (nixManaged(path)) return true;
  // For uid 1000, a link owned by 65534 is expected but a regular file of that owner is not.
  if (owner == kOverflowUID && ::getuid() != 0) return isSymlink(path);
  return false;
}

void foreignFiles(checker& c, step& s) {
  const Env& e = c.e;
  const std::array<std::string, 7> trees = {
      e.ConfDir,
      joinPath(e.StateHome, "quickshell"),
      joinPath(e.CacheHome, "quickshell"),
      joinPath(e.StateHome, "nexil"),
      joinPath(e.DataHome, "nexil"),
      base::niri::dir_in(e.ConfigHome),
      joinPath(e.ConfigHome, "umbriel"),
  };
  const uid_t me = ::getuid();
  int foreign = 0;
  std::vector<std::string> theirs;
  for (const std::string& tree : trees) {
    // Counted per tree, so that the chown names only trees with something to give back.
    int here = 0;
    walk(tree, kOwnershipScanLimit, [&](const std::string& path, const struct stat& st) {
      if (st.st_uid != me && !ownedElsewhere(path, st.st_uid)) ++here;
    });
    if (here == 0) continue;
    foreign += here;
    theirs.push_back(tree);
  }
  if (foreign == 0) return;
  // -h changes links themselves instead of their targets; -R also reaches entries beyond the scan
  // limit.
  std::vector<std::string> command = {"chown", "-hR", fmt::format("{}:{}", me, ::getgid())};
  command.insert(command.end(), theirs.begin(), theirs.end());
  // The command is copied into the repair, which outlives this function; the checker is only
  // referred to.
  s.mend(fmt::format("{} of the shell's files belong to another user: nothing saves there", foreign),
         "Gave the shell's files back to you", [&c, command] { return sudo(c, command); });
}

void freeSpace(checker& c, step& s) {
  for (const std::string& dir : {c.e.ConfigHome, c.e.StateHome}) {
    auto available = freeBytes(dir);
    if (!available || *available >= kLowSpace) continue;
    // The shift rounds down: 209715199 bytes show as 199 MB, while 209715200 is exactly the
    // threshold and not reported.
    s.fail(fmt::format("The disk of {} has {} MB left: settings, colours and pictures cannot be saved", dir,
                       *available >> 20));
    s.hint("Free some space; ~/.cache can always go: du -sh ~/.cache/* | sort -h");
    return;
  }
}

void stateDirectories(checker& c, step& s) {
  std::vector<std::string> missing;
  for (const std::string& dir :
       {joinPath(c.e.StateHome, "quickshell/user"), joinPath(c.e.CacheHome, "quickshell"), c.e.ConfDir}) {
    if (!isDir(dir)) missing.push_back(dir);
  }
  if (missing.empty()) {
    s.pass("State directories exist");
  } else {
    s.mend(fmt::format("{} state directory(ies) missing", missing.size()),
           fmt::format("Created {} directory(ies)", missing.size()), [missing]() -> std::expected<void, Error> {
             // Stops at the first directory that cannot be made and returns its error; those
             // before it remain.
             for (const std::string& dir : missing)
               if (auto made = makeDirs(dir); !made) return made;
             return {};
           });
  }
  foreignFiles(c, s);
  freeSpace(c, s);
}

}  // namespace nexil::doctor
