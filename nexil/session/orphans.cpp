/*
 * Ends stray shell, helper and thumbnail processes of the current user and clears stale entries
 * from the quickshell index in the runtime directory. Cleanup prunes the index, then walks the
 * process table twice, first for shells and helpers, then for thumbnail generators. Under systemd
 * the service's cgroup decides what goes; otherwise helpers and generators are judged by their
 * descent from process 1. Process facts are text read below procRoot, and an unreadable file
 * counts as empty, so a process that ends midway matches nothing.
 */
#include "nexil/session/orphans.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "base/clock.h"
#include "base/read_file.h"
#include "nexil/session/runit.h"
#include "nexil/text/text.h"

namespace nexil::session {

namespace {

namespace fs = std::filesystem;

// Searched for anywhere in the cgroup text. The leading slash keeps "/x-nexil.service" from
// matching, while groups below the service still do.
constexpr std::string_view kServiceMarker = "/nexil.service";
constexpr auto kGrace = std::chrono::milliseconds(200);

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// `what` at the start of the command line, or right after an absolute
// directory path ("/usr/bin/swayidle -w").
bool atStartOrAfterPath(std::string_view cmd, std::string_view what) {
  if (cmd.starts_with(what)) return true;
  if (!cmd.starts_with('/')) return false;
  size_t firstBlank = cmd.find(' ');
  // The match must follow a slash inside the first word. In "/usr/bin/swayidle -w" it is at 9 with
  // the first blank at 17, so it counts. In "/bin/sh /usr/bin/swayidle -w" it is at 17 with the
  // blank at 7, so a mere argument does not.
  for (size_t at = cmd.find(what, 2); at != std::string_view::npos && at <= firstBlank; at = cmd.find(what, at + 1)) {
    if (cmd[at - 1] == '/') return true;
  }
  return false;
}

// The digits of a `tail` that only waits for one process to end, as the
// shell starts it; empty for anything else.
std::string_view tailDigits(std::string_view cmd) {
  constexpr std::string_view head = "tail -s 2 --pid=", tail = " -f /dev/null";
  // The size check demands at least one character between the two parts, 16 and 13 long, and so
  // keeps the subtraction below from wrapping. "tail -s 2 --pid=4242 -f /dev/null" gives "4242".
  if (!cmd.starts_with(head) || !cmd.ends_with(tail) || cmd.size() <= head.size() + tail.size()) return {};
  std::string_view digits = cmd.substr(head.size(), cmd.size() - head.size() - tail.size());
  if (digits.find_first_not_of("0123456789") != std::string_view::npos) return {};
  return digits;
}

bool decimalName(std::string_view name, pid_t& pid) {
  // Ten digits are the width of INT_MAX, 2147483647, so stoll cannot overflow; 4294967295 gets
  // through here and fails the range check. Zero is refused because kill would take it as the
  // caller's whole process group. pid is written only on success.
  if (name.empty() || name.size() > 10 || name.find_first_not_of("0123456789") != std::string_view::npos) return false;
  long long v = std::stoll(std::string(name));
  if (v <= 0 || v > INT_MAX) return false;
  pid = static_cast<pid_t>(v);
  return true;
}

bool isShellRuntime(std::string_view comm) { return comm == "quickshell" || comm == "qs" || comm == "nexil-shell"; }

// A real directory, not a link to one: what lies under it is inside the
// index.
bool realDir(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() == fs::file_type::directory;
}

// Lists everything before returning, so callers can delete entries without disturbing an open
// iteration. A directory that cannot be read gives an empty list.
std::vector<fs::path> entriesOf(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) out.push_back(it->path());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

// Returns the errno value itself, so ESRCH (no such process) can be told from EPERM (it exists but
// is not ours to signal).
int sendSignal(pid_t pid, int sig) { return ::kill(pid, sig) == 0 ? 0 : errno; }

std::string ProcRoot() {
  const char* root = std::getenv("NEXIL_PROC_ROOT");
  return root && *root ? root : "/proc";
}

bool helperCommand(std::string_view cmd) {
  return contains(cmd, "keyboard_lock_state_daemon.py") || contains(cmd, "nexil-accel keyboard-lock-daemon") ||
         contains(cmd, "nmcli monitor") || atStartOrAfterPath(cmd, "swayidle -w") ||
         atStartOrAfterPath(cmd, "udevadm monitor --udev --subsystem-match=usb/usb_device") || !tailDigits(cmd).empty();
}

bool thumbnailCommand(std::string_view cmd) {
  return contains(cmd, "scripts/thumbnails/thumbgen-venv.sh") || contains(cmd, "scripts/thumbnails/thumbgen.py") ||
         contains(cmd, "scripts/thumbnails/generate-thumbnails-magick.sh") || contains(cmd, "nexil-accel thumbgen");
}

// 0 stands both for "not such a tail" and for digits out of range: helperCommand accepts a tail on
// 99999999999, but here it gives 0 and ownedHelper turns it down.
pid_t tailWatchedPID(std::string_view cmd) {
  pid_t pid = 0;
  std::string_view digits = tailDigits(cmd);
  return !digits.empty() && decimalName(digits, pid) ? pid : 0;
}

bool wallpaperDaemonName(std::string_view comm) {
  return comm.starts_with("awww-daemon") || comm.starts_with(".awww-daemon");
}

std::string Orphans::read(pid_t pid, std::string_view name) const {
  auto data = base::read_file(procRoot + "/" + std::to_string(pid) + "/" + std::string(name));
  return data ? std::move(*data) : std::string();
}

std::string Orphans::cmdline(pid_t pid) const {
  std::string cmd = read(pid, "cmdline");
  // Arguments are separated and ended by NUL in /proc, so "swayidle\0-w\0" becomes "swayidle -w",
  // the form the matchers compare with. Where one argument ended is lost.
  std::replace(cmd.begin(), cmd.end(), '\0', ' ');
  while (!cmd.empty() && cmd.back() == ' ') cmd.pop_back();
  return cmd;
}

pid_t Orphans::ppid(pid_t pid) const {
  std::string stat = read(pid, "stat");
  // The name in parentheses may itself hold blanks and parentheses, so counting starts after the
  // last one. From "42 (a) b) S 17 42" the rest is " S 17 42": the state is the first field and
  // the parent, 17, the second.
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::string_view rest = std::string_view(stat).substr(close + 1);
  int field = 0;
  size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && std::isspace(static_cast<unsigned char>(rest[i]))) ++i;
    size_t start = i;
    while (i < rest.size() && !std::isspace(static_cast<unsigned char>(rest[i]))) ++i;
    if (i == start) break;
    if (++field == 2) {
      pid_t parent = 0;
      return decimalName(rest.substr(start, i - start), parent) ? parent : 0;
    }
  }
  return 0;
}

std::vector<pid_t> Orphans::pids() const {
  std::vector<std::pair<std::string, pid_t>> named;
  DIR* dir = opendir(procRoot.c_str());
  if (!dir) return {};
  while (struct dirent* ent = readdir(dir)) {
    pid_t pid = 0;
    if (decimalName(ent->d_name, pid)) named.emplace_back(ent->d_name, pid);
  }
  closedir(dir);
  // Sorts by name as text, so "10" comes before "9"; the order is stable but not numeric.
  std::sort(named.begin(), named.end());
  std::vector<pid_t> out;
  out.reserve(named.size());
  for (const auto& [name, pid] : named) out.push_back(pid);
  return out;
}

bool Orphans::ownedHelper(std::string_view cmd) const {
  if (!tailDigits(cmd).empty()) {
    // A tail is judged by the process it watches. Once that one has ended its name reads as empty,
    // and the tail is not claimed.
    pid_t watched = tailWatchedPID(cmd);
    return watched > 0 && wallpaperDaemonName(text::trimSpace(read(watched, "comm")));
  }
  // The blank after -w asks for a further argument, since only a script path among the arguments
  // ties swayidle to a shell directory.
  bool idle = cmd.starts_with("swayidle -w ") || contains(cmd, "/swayidle -w ");
  for (const auto& dir : shellDirs) {
    if (contains(cmd, dir + "/scripts/daemon/keyboard_lock_state_daemon.py")) return true;
    // Independent of dir, yet it still needs at least one entry in shellDirs to be reached.
    if (contains(cmd, "nexil-accel keyboard-lock-daemon")) return true;
    if (idle && contains(cmd, dir + "/scripts/nexil")) return true;
  }
  return false;
}

// The order of the three passes matters: by-pid yields the directories that are still in use,
// by-id removes those not among them, and by-shell then drops the links this left dangling.
void Orphans::pruneIndex() const {
  fs::path index = fs::path(runtimeDir) / "quickshell";
  if (!realDir(index)) return;
  std::error_code ec;
  std::set<fs::path> live;
  if (fs::path byPid = index / "by-pid"; realDir(byPid)) {
    for (const auto& entry : entriesOf(byPid)) {
      pid_t pid = 0;
      // Only ESRCH proves the process gone; after any other error the entry stays and its target
      // counts as live. So does the target of an entry whose name is not a number.
      if (decimalName(entry.filename().string(), pid) && kill(pid, 0) == ESRCH) {
        // A link goes as a link: what it leads to is not the index's.
        fs::remove_all(entry, ec);
        continue;
      }
      fs::path resolved = fs::canonical(entry, ec);
      if (!ec) live.insert(resolved);
    }
  }
  if (fs::path byId = index / "by-id"; realDir(byId)) {
    for (const auto& entry : entriesOf(byId)) {
      fs::path resolved = fs::canonical(entry, ec);
      // An entry that does not resolve, or does not lead to a directory, is left alone.
      if (ec || !fs::is_directory(resolved, ec) || live.count(resolved)) continue;
      fs::remove_all(entry, ec);
    }
  }
  if (fs::path byShell = index / "by-shell"; realDir(byShell)) {
    for (const auto& shell : entriesOf(byShell)) {
      if (!realDir(shell)) continue;
      for (const auto& entry : entriesOf(shell)) {
        if (fs::is_symlink(fs::symlink_status(entry, ec)) && !fs::exists(fs::status(entry, ec))) fs::remove(entry, ec);
      }
      if (fs::is_empty(shell, ec) && !ec) fs::remove(shell, ec);
    }
  }
}

void Orphans::Cleanup() const {
  pruneIndex();
  // An unset callback counts as "no", which selects the runit rules.
  bool underSystemd = systemdUsable && systemdUsable();
  pid_t mainPID = 0;
  if (underSystemd) {
    mainPID = serviceMainPID ? serviceMainPID() : 0;
  } else if (auto pid = Runit(runitDir, "").MainPID()) {
    mainPID = *pid;
  }
  pid_t self = getpid();
  uid_t uid = getuid();
  auto ours = [&](pid_t pid) {
    struct stat st {};
    // The owner of the process's directory tells whose it is; a process already gone fails stat
    // and is skipped.
    return stat((procRoot + "/" + std::to_string(pid)).c_str(), &st) == 0 && st.st_uid == uid;
  };
  auto inService = [&](pid_t pid) { return contains(read(pid, "cgroup"), kServiceMarker); };

  for (pid_t pid : pids()) {
    if (pid == self || pid == mainPID || !ours(pid)) continue;
    std::string comm(text::trimSpace(read(pid, "comm")));
    if (isShellRuntime(comm)) {
      // Needs the service's cgroup under either supervisor, so a quickshell the user started
      // elsewhere keeps running.
      if (inService(pid)) kill(pid, SIGTERM);
      continue;
    }
    std::string cmd = cmdline(pid);
    if (!helperCommand(cmd)) continue;
    pid_t parent = ppid(pid);
    // ppid gives 0 when the parent cannot be read, and mainPID is 0 when unknown; without the
    // first test the two would match and spare the helper.
    if (mainPID >= 1 && parent == mainPID) continue;
    // Under systemd the cgroup alone decides. Otherwise both must hold: adopted by process 1 and
    // recognized as ours.
    if (underSystemd ? inService(pid) : parent == 1 && ownedHelper(cmd)) kill(pid, SIGTERM);
  }

  std::vector<pid_t> generators;
  std::vector<pid_t> parents;
  // Lists the processes afresh, and unlike the walk above does not spare children of the main
  // process.
  for (pid_t pid : pids()) {
    if (pid == self || !ours(pid) || !thumbnailCommand(cmdline(pid))) continue;
    if (underSystemd && !inService(pid)) continue;
    generators.push_back(pid);
    parents.push_back(ppid(pid));
  }
  std::vector<bool> take(generators.size(), underSystemd);
  if (!underSystemd) {
    // Under runit only orphans go, with whatever generators they started
    // themselves: a generator whose parent lives is somebody's.
    std::set<pid_t> taken;
    // Repeats until a round adds nothing, as a child can be listed before its parent. With 50
    // started by 60 and 60 by 1, the first round takes 60, the second 50, and the third ends the
    // loop.
    for (bool grew = true; grew;) {
      grew = false;
      for (size_t i = 0; i < generators.size(); ++i) {
        if (take[i] || (parents[i] != 1 && !taken.count(parents[i]))) continue;
        take[i] = true;
        taken.insert(generators[i]);
        grew = true;
      }
    }
  }
  std::vector<pid_t> signalled;
  for (size_t i = 0; i < generators.size(); ++i) {
    if (!take[i]) continue;
    kill(generators[i], SIGTERM);
    signalled.push_back(generators[i]);
  }
  // Skips the grace period when there is nobody to wait for.
  if (signalled.empty()) return;
  base::clock::sleep_for(kGrace);
  for (pid_t pid : signalled) {
    // Signal 0 only probes, so SIGKILL goes just to those still there after the grace period.
    if (kill(pid, 0) == 0) kill(pid, SIGKILL);
  }
}

}  // namespace nexil::session
