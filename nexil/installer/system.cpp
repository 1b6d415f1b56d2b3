/*
 * Collects what the install wizard needs to know about the machine. Detect drives it: it parses
 * the release file, asks the given detection for the family, looks for files and programs, and on
 * the arch family queries pacman as well. A probe that finds nothing leaves the field at its
 * default, so no error reaches the caller. Calls share nothing but constant tables.
 */
#include "nexil/installer/system.h"

#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "base/xdg.h"
#include "nexil/installer/internal/query.h"
#include "base/path.h"
#include "nexil/session/launch.h"

namespace nexil::installer {

namespace {

using namespace std::chrono_literals;

constexpr auto kPackageQueryLimit = 10s;
// A line this long or longer ends the reading of the release file.
constexpr std::size_t kMaxReleaseLine = 64 * 1024;

const std::array<std::string, 9> kOtherShells = {
    "cachyos-niri-noctalia", "noctalia-shell",      "noctalia-qs",
    "noctalia-qs-git",       "dms-shell",           "dms-shell-git",
    "caelestia-shell",       "caelestia-shell-git", "bms-shell-bin",
};

const std::array<std::string, 2> kQuickshellVariants = {"quickshell-git", "quickshell-bin"};

// The configurations an install replaces, looked for in this order.
constexpr std::array<const char*, 6> kConfigs = {"niri", "fish", "foot", "kitty", "matugen", "fuzzel"};

// Follows symbolic links, so a dangling one counts as absent, as does a path that may not be
// looked up.
bool exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

std::string configHome() {
  return base::xdg_dir("XDG_CONFIG_HOME");
}

bool onPath(const char* name) { return internal::lookPath(name).has_value(); }

// Strips runs of either quote from both ends without pairing them: '"Arch "Linux"'" becomes Arch
// "Linux, and a value of quotes alone becomes empty.
std::string trimQuotes(std::string_view v) {
  std::size_t b = v.find_first_not_of("\"'");
  if (b == std::string_view::npos) return "";
  std::size_t e = v.find_last_not_of("\"'");
  return std::string(v.substr(b, e - b + 1));
}

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// The second path is tried only when the first does not open. The "e" mode closes the file in
// programs started meanwhile.
File openRelease() {
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    if (std::FILE* f = std::fopen(session::systemPath(path).c_str(), "re")) return {f, std::fclose};
  }
  return {nullptr, std::fclose};
}

// Splits at the first =, so a value may contain more of them. Keys keep their blanks, and a
// repeated key takes the later value.
void addLine(std::map<std::string, std::string>& out, std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return;
  out.insert_or_assign(std::string(line.substr(0, eq)), trimQuotes(line.substr(eq + 1)));
}

}  // namespace

std::span<const std::string> otherShells() { return kOtherShells; }

namespace detail {

std::map<std::string, std::string> readRelease(std::FILE* f) {
  std::map<std::string, std::string> out;
  std::string line;
  char buf[8192];
  for (;;) {
    std::size_t n = std::fread(buf, 1, sizeof buf, f);
    if (n == 0) break;
    std::string_view chunk(buf, n);
    while (!chunk.empty()) {
      std::size_t nl = chunk.find('\n');
      line.append(chunk.substr(0, nl));
      // Tested before the line feed is considered, so an overlong line is dropped even when it is
      // complete; the lines before it are kept.
      if (line.size() >= kMaxReleaseLine) return out;
      // The unfinished line stays in `line` and goes on with the next block.
      if (nl == std::string_view::npos) break;
      addLine(out, line);
      line.clear();
      chunk.remove_prefix(nl + 1);
    }
  }
  // After a read error the last line may be cut short, so it is left out.
  if (std::ferror(f)) return out;
  if (!line.empty()) addLine(out, line);
  return out;
}

}  // namespace detail

std::map<std::string, std::string> osRelease() {
  File f = openRelease();
  if (!f) return {};
  return detail::readRelease(f.get());
}

std::vector<std::string> pacmanInstalled(std::span<const std::string> names) {
  std::vector<std::string> found;
  if (names.empty()) return found;  // pacman would list every package
  std::vector<std::string> args = {"-Qq"};
  args.insert(args.end(), names.begin(), names.end());
  // pacman fails when any name is missing and still prints the others.
  base::proc::Result r = internal::query("pacman", args, kPackageQueryLimit);
  // The output of a query that timed out may be incomplete and is discarded whole.
  if (!r.started || r.timed_out) return found;
  std::size_t i = 0;
  const std::string& s = r.out;
  while (i < s.size()) {
    i = s.find_first_not_of(" \t\n\r\v\f", i);
    if (i == std::string::npos) break;
    std::size_t j = s.find_first_of(" \t\n\r\v\f", i);
    if (j == std::string::npos) j = s.size();
    found.push_back(s.substr(i, j - i));
    i = j;
  }
  return found;
}

SystemFacts Detect(const std::string& confDir, const DetectDistribution& detectDistribution) {
  SystemFacts f;
  auto release = osRelease();
  if (detectDistribution) {
    if (auto distro = detectDistribution(session::systemPath("/"))) f.Family = distro->Family;
  }
  if (auto it = release.find("PRETTY_NAME"); it != release.end() && !it->second.empty()) f.PrettyName = it->second;
  // Ubuntu's codename goes first because a derivative puts its own in VERSION_CODENAME: with noble
  // and wilma, noble is taken. A missing key reads as empty.
  f.Codename = release["UBUNTU_CODENAME"];
  if (f.Codename.empty()) f.Codename = release["VERSION_CODENAME"];

  f.Fresh = !exists(base::join_path(confDir, "installed_true"));
  const std::string configs = configHome();
  for (const char* name : kConfigs) {
    if (exists(base::join_path(configs, name))) {
      f.HasConfigs = true;
      break;
    }
  }
  f.HasSDDM = onPath("sddm");
  f.SudoWithoutPassword = internal::sudoWithoutPassword();
  f.HasUmbriel = onPath("umbriel");
  f.HasJay = onPath("jay");
  f.HasHyprland = onPath("Hyprland");

  if (f.Family == "arch") {
    f.OtherShells = pacmanInstalled(kOtherShells);
    f.QuickshellVariants = pacmanInstalled(kQuickshellVariants);
  }
  return f;
}

}  // namespace nexil::installer
