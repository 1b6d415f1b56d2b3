/*
 * Warns when the given runtime binary was built for another Qt than the system's. CheckABI skips a
 * runtime for which OwnQt holds, then compares a stamp of two modification times with the one kept
 * in the cache directory. Unless they match, it runs the binary with --version and looks for a
 * complaint, and failing that compares the version inside the binary with the system's. Finding no
 * mismatch writes the stamp, so later calls return early; a warning writes none and so is
 * repeated.
 */
#include "nexil/session/abi.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <re2/re2.h>
#include <vector>

#include <fmt/format.h>

#include "base/file_writer.h"
#include "base/proc.h"
#include "base/read_file.h"
#include "base/xdg.h"
#include "nexil/session/launch.h"

namespace nexil::session {

namespace {

std::string resolvedOr(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return path;
  return buf;
}

// The real file of the system's Qt core library, whose name carries the
// full version; empty without one.
std::string qtCore() {
  std::vector<std::string> dirs = {"/usr/lib", "/usr/lib64"};
  // Debian-family systems keep it only in the multiarch directory.
  if (!multiarchLibDir().empty()) dirs.emplace_back(multiarchLibDir());
  for (const auto& d : dirs) {
    std::string p = systemPath(d + "/libQt6Core.so.6");
    struct stat st {};
    // lstat accepts the link itself; resolvedOr then follows it to the file whose name carries the
    // full version, or keeps the path if that fails.
    if (::lstat(p.c_str(), &st) == 0) return resolvedOr(p);
  }
  return "";
}

std::string trimSpace(std::string_view s) {
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// Neither child is meant to take long; a hung one must not hold up the
// launch.
constexpr std::chrono::seconds kChildLimit{5};

base::proc::Result runQuiet(const std::string& path, std::vector<std::string> argv) {
  base::proc::Spec spec;
  spec.path = path;
  spec.argv = std::move(argv);
  spec.in = base::proc::Input::Null;
  spec.timeout = kChildLimit;
  return base::proc::Run(spec);
}

std::string systemQtVersion(const std::string& lib) {
  // Takes 6.7.2 from a name ending in libQt6Core.so.6.7.2; a bare .so.6 ending does not match, and
  // pkg-config is asked instead.
  static const RE2 tail(R"(([0-9]+\.[0-9]+\.[0-9]+)$)");
  std::string version;
  if (RE2::PartialMatch(lib, tail, &version)) return version;
  auto pkgConfig = base::proc::LookPath("pkg-config", base::proc::PathVar());
  if (!pkgConfig) return "";
  base::proc::Result r = runQuiet(*pkgConfig, {"pkg-config", "--modversion", "Qt6Core"});
  if (!r.exited || r.code != 0) return "";
  return trimSpace(r.out);
}

bool isExecutableFile(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && (st.st_mode & 0111) != 0;
}

}  // namespace

std::int64_t mtime(int (*examine)(const char*, struct stat*), const std::string& path) {
  struct stat st {};
  if (path.empty() || examine(path.c_str(), &st) != 0) return 0;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec);
}

void eachString(const std::string& path, const std::function<bool(std::string_view)>& fn) {
  // O_NONBLOCK keeps open from hanging should the path be a FIFO with no writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return;
  std::vector<char> buf(64 * 1024);
  // Lives outside the read loop, so a string cut by the 64 KiB buffer edge is joined again.
  std::string run;
  bool stop = false;
  auto flush = [&] {
    // Runs under 4 characters are dropped: 6.7 is, 6.7.2 is passed on. A true from fn ends the
    // scan.
    if (run.size() >= 4 && fn(run)) stop = true;
    run.clear();
  };
  while (!stop) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n && !stop; ++i) {
      auto c = static_cast<unsigned char>(buf[static_cast<size_t>(i)]);
      if (c == '\t' || (c >= 0x20 && c <= 0x7e)) run.push_back(static_cast<char>(c));
      else flush();
    }
  }
  // A run that reaches the end of the file has no closing byte to flush it.
  if (!stop) flush();
  ::close(fd);
}

std::string firstString(const std::string& path, const std::string& pattern) {
  RE2 re(pattern);
  std::string found;
  eachString(path, [&](std::string_view s) {
    if (!RE2::PartialMatch(s, re)) return false;
    // Must copy: the view points into run, which flush clears once this returns.
    found = s;
    return true;
  });
  return found;
}

std::string firstMatch(const std::string& path, const std::string& pattern) {
  // The added group makes capture 1 the whole match, so found gets 0.2.1 rather than the text
  // around it.
  RE2 re("(" + pattern + ")");
  std::string found;
  eachString(path, [&](std::string_view s) { return RE2::PartialMatch(s, re, &found); });
  return found;
}

std::string staleLocalQs() {
  std::string path = base::proc::PathVar();
  auto found = base::proc::LookPath("qs", path);
  if (!found) found = base::proc::LookPath("quickshell", path);
  if (!found) return "";
  std::string local = resolvedOr(*found);
  const std::string home = base::home_dir();
  // Links are resolved by now, so a link in a user directory to a packaged binary under /usr/bin
  // does not count as local.
  const bool userBin = !home.empty() && local.starts_with(home + "/.local/bin/");
  if (!userBin && !local.starts_with("/usr/local/bin/")) return "";
  std::string system;
  for (auto p : {"/usr/bin/qs", "/usr/bin/quickshell"}) {
    if (std::string s = systemPath(p); isExecutableFile(s)) {
      system = s;
      break;
    }
  }
  if (system.empty()) return "";
  constexpr const char* kVersion = R"(\b0\.\d+\.\d+\b)";
  std::string mine = firstMatch(local, kVersion);
  std::string theirs = firstMatch(system, kVersion);
  if (!mine.empty() && !theirs.empty() && mine != theirs) return local;
  return "";
}

void CheckABI(const std::string& runtime, const std::string& cacheDir, base::proc::Writer& out) {
  if (OwnQt(runtime)) return;
  std::string lib = qtCore();
  // For example v2:1700000000:1690000000; a new mtime on either file makes the stamp differ and
  // the check run again. If runtime is a link, lstat dates the link, not its target.
  std::string stamp = fmt::format("v2:{}:{}", mtime(::lstat, runtime), mtime(::stat, lib));
  std::string stampPath = cacheDir + "/nexil/abi-check";
  base::ReadOptions ro;
  ro.max_bytes = 256;
  if (auto held = base::read_file(stampPath, ro); held && *held == stamp) return;

  std::string detail;
  base::proc::Result version = runQuiet(runtime, {runtime, "--version"});
  // The exit status is not asked for: a binary that complains and then fails still has its output
  // searched.
  if (version.started) {
    // Both streams, as one reader of the terminal would see them.
    std::string text = version.out + version.err;
    static const RE2 complaint(R"((?i)built against Qt|Qt.*mismatch|incompatible Qt)");
    size_t start = 0;
    while (start < text.size()) {
      size_t nl = text.find('\n', start);
      if (nl == std::string::npos) nl = text.size();
      std::string_view line(text.data() + start, nl - start);
      if (RE2::PartialMatch(line, complaint)) {
        detail = line;
        break;
      }
      start = nl + 1;
    }
  }
  if (detail.empty()) {
    // The anchors demand a run that is nothing but the version; "Qt 6.7.2" would not match.
    std::string built = firstString(runtime, R"(^6\.\d+\.\d+$)");
    std::string system = systemQtVersion(lib);
    if (!built.empty() && !system.empty() && built != system) {
      detail = "Quickshell built against Qt " + built + " but system has Qt " + system;
    }
  }
  if (!detail.empty()) {
    out.write(fmt::format("\nWARNING: Quickshell was built for another Qt version\n  {}\n", detail));
    if (std::string stale = staleLocalQs(); !stale.empty()) {
      out.write(fmt::format(
          "\nNOTE: A stale local quickshell binary is shadowing the system package:\n      {}\n      Remove it: rm {}\n",
          stale, stale));
    }
    out.write(
        "\nQuickshell uses Qt internals and asks to be rebuilt after every Qt update. Until then it can crash.\n"
        "Fix: nexil doctor --fix-abi\n\n");
    return;
  }
  std::string dir = cacheDir + "/nexil";
  std::string partial;
  // Creates each parent in turn: /a/b/nexil gives /a, /a/b, then the whole path at npos. Searching
  // from at + 1 skips the leading slash, and mkdir failing on an existing directory is ignored.
  size_t at = 0;
  while (at != std::string::npos) {
    at = dir.find('/', at + 1);
    partial = dir.substr(0, at);
    if (!partial.empty()) ::mkdir(partial.c_str(), 0755);
  }
  base::WriteOptions wo;
  wo.file_mode = 0644;
  (void)base::write_file(stampPath, stamp, wo);
}

}  // namespace nexil::session
