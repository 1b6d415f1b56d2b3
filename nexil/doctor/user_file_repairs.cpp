// The repairs that edit a user's own files and session: niri's Qt platform
// theme, the old allocator tuning and the shell-profile block. Each
// inspects first and, at repair time, writes only over the bytes it
// inspected.
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/niri_config.h"
#include "base/proc.h"
#include "base/read_file.h"
#include "nexil/doctor/helpers.h"
#include "nexil/doctor/patterns.h"
#include "nexil/doctor/repair.h"
#include "nexil/doctor/service_unit.h"
#include "nexil/doctor/session_repairs.h"
#include "nexil/session/env.h"
#include "nexil/text/text.h"

namespace nexil::doctor {

namespace {

using namespace std::chrono_literals;

// A file as the inspection read it: its bytes, or that it does not exist,
// or why it could not be read.
struct Inspected {
  // Set whenever the read succeeded, so an empty file gives an engaged but empty string, not a
  // missing one.
  std::optional<std::string> bytes;
  bool missing = false;
  std::string error;
};

// Follows a symbolic link, so a linked config is judged by what it points to. ENOENT at the open
// step is the ordinary absent file; other failures become a text with the step, the path and the
// system's reason, and leave bytes unset and missing false.
Inspected inspect(const std::string& path) {
  auto read = base::read_file(path, {.follow_link = true});
  if (read) return {.bytes = std::move(*read)};
  const base::ReadError& e = read.error();
  if (e.step == base::ReadError::Step::Open && e.code == ENOENT) return {.missing = true};
  return {.error = std::string(e.step == base::ReadError::Step::Open ? "open " : "read ") + path + ": " +
                   base::proc::ErrnoText(e.code)};
}

Error changedMeanwhile(const std::string& path) { return {path + " changed meanwhile"}; }

// The tuning older installs left behind, in the order it is reported.
constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kLegacyTuning = {{
    {"MALLOC_ARENA_MAX", "2"},
    {"MALLOC_MMAP_THRESHOLD_", "131072"},
}};

// Either pattern may match anywhere in the line, and the caller then drops the whole line, not
// just the matched part.
bool tuningLine(const std::string& line) {
  const Patterns& p = patterns();
  return re2::RE2::PartialMatch(line, p.legacyAllocatorSettings) ||
         re2::RE2::PartialMatch(line, p.legacyAllocatorComment);
}

void tuningFile(checker& c, step& s) {
  const std::string file = joinPath(c.e.ConfigHome, "environment.d/quickshell-mem.conf");
  Inspected f = inspect(file);
  if (!f.bytes) {
    if (!f.missing) s.fail("Could not inspect allocator config: " + f.error);
    return;
  }
  // Looks for a setting, not for the comment that went with it: a file in which just the old
  // comment is left is not reported.
  if (!re2::RE2::PartialMatch(*f.bytes, patterns().legacyAllocatorSettings)) return;
  if (nixManaged(file)) {
    s.fail("Legacy allocator tuning in Nix-managed config: " + file);
    return;
  }
  // The repair runs after this function has returned, so it owns copies of the path and of the
  // inspected bytes. It filters those same bytes, and the replacement is refused if the file no
  // longer holds them.
  s.mend("Legacy allocator tuning in " + file, "Removed legacy allocator tuning from " + file,
         [file, inspected = std::move(*f.bytes)]() -> std::expected<void, Error> {
           std::vector<std::string> kept;
           for (std::string& line : text::splitLines(inspected))
             if (!tuningLine(line)) kept.push_back(std::move(line));
           return replaceInspectedUserFile(file, inspected, fmt::format("{}", fmt::join(kept, "\n")));
         });
}

// The manager's environment, one NAME=value a line; nothing when it
// cannot be read.
std::optional<std::vector<std::string>> managerEntries() {
  RunResult r = managerEnvironment();
  if (r.code != 0) return std::nullopt;
  return lines(r.out);
}

void tuningInManager(checker& c, step& s) {
  if (!c.systemd()) return;
  auto env = managerEntries();
  if (!env) {
    s.fail("Could not read the user manager's environment");
    return;
  }
  // The whole NAME=value pair has to match: MALLOC_ARENA_MAX=2 is reported as old tuning, while
  // MALLOC_ARENA_MAX=4 is left alone. Each pair found gets its own repair.
  for (const auto& [name, value] : kLegacyTuning) {
    std::string pair = std::string(name) + "=" + std::string(value);
    if (!contains(*env, pair)) continue;
    s.mend("Legacy user manager environment: " + pair, "Removed " + pair + " from the user manager",
           [pair, name = std::string(name)]() -> std::expected<void, Error> {
             // Read again because the unset below passes the name without its value: had the
             // variable been given another value since the inspection, the unset would drop that
             // one.
             auto now = managerEntries();
             if (!now) return std::unexpected(Error{"cannot recheck the user manager's environment"});
             // Someone else cleared it meanwhile: nothing left to do.
             if (!contains(*now, pair)) return {};
             return userctl({"unset-environment", name});
           });
  }
}

// Finds the names through c.e but clears them in two places: the real process environment and the
// resolved copy c.e may hold, each just where the old value is still present. The repair keeps a
// reference to c, so the checker must outlive it.
void tuningInProcess(checker& c, step& s) {
  for (const auto& [name, value] : kLegacyTuning) {
    if (!c.e.Getenv || c.e.Getenv(name) != value) continue;
    const std::string n(name);
    s.mend("Legacy allocator environment: " + n, "Cleared inherited " + n + " in this Doctor process",
           [&c, n, v = std::string(value)]() -> std::expected<void, Error> {
             const char* own = ::getenv(n.c_str());
             // The process environment can differ from what c.e.Getenv reported, so the value is
             // compared once more before it is unset.
             if (own && own == v && ::unsetenv(n.c_str()) != 0)
               return std::unexpected(Error{"unsetenv " + n + ": " + base::proc::ErrnoText(errno)});
             // The copy is rebuilt from the entries that stay. The "=" in the prefix keeps a
             // variable whose longer name merely begins with this one.
             if (c.e.resolved && c.e.resolved->Get(n) == v) {
               std::vector<std::string> rest;
               for (std::string& entry : c.e.resolved->List())
                 if (!entry.starts_with(n + "=")) rest.push_back(std::move(entry));
               *c.e.resolved = session::NewEnv(rest);
             }
             return {};
           });
  }
}

// A line that still sources the profile script of older installs.
bool oldProfileHook(const std::string& line) {
  // Both tests must hold. ". ~/nexil-env.sh" is a hook; a comment that mentions the script, or a
  // line that begins with a test and sources it after "&&", does not start with the command and is
  // kept.
  std::string_view t = text::trimSpace(line);
  return t.find("nexil-env.sh") != std::string_view::npos && (t.starts_with("source ") || t.starts_with(". "));
}

}  // namespace

// Writes the replacement only if the file still holds exactly the inspected bytes. The repairs
// call it long after their inspection, so everything that was true then, including who manages the
// file, is established again here.
std::expected<void, Error> replaceInspectedUserFile(const std::string& path, const std::string& inspected,
                                                    const std::string& replacement) {
  if (nixManaged(path)) return std::unexpected(Error{path + " is Nix-managed"});
  char buf[PATH_MAX];
  // Resolved first so that the write lands on the file behind a symbolic link and the link itself
  // stays a link.
  if (::realpath(path.c_str(), buf) == nullptr) {
    if (errno != ENOENT) return std::unexpected(Error{"resolve " + path + ": " + base::proc::ErrnoText(errno)});
    return std::unexpected(Error{"not a regular file: " + path});
  }
  const std::string target = buf;
  struct stat st{};
  if (::lstat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return std::unexpected(Error{"not a regular file: " + path});
  // A failed read is reported as a change too: without the current bytes there is no proof that
  // they are the inspected ones.
  auto now = base::read_file(target, {.regular_only = true});
  if (!now || *now != inspected) return std::unexpected(changedMeanwhile(path));
  return replaceFile(target, replacement);
}

namespace native {

// Picks the one niri file whose setting counts, then judges that file alone. An absent file and
// one without the qt6ct setting both pass; a file that exists but cannot be read fails, since
// nothing is known about it.
void qtPlatformTheme(checker& c, step& s) {
  const std::string main = base::niri::file_in(c.e.ConfigHome, base::niri::kMain);
  const std::string environment = base::niri::file_in(c.e.ConfigHome, "config.d/40-environment.kdl");
  std::string path = main;
  Inspected f = inspect(main);
  // The environment file counts only where niri reads it: included by the
  // main file, or with no main file that would set the theme itself.
  if (isFile(environment) &&
      (f.missing || (f.bytes && re2::RE2::PartialMatch(*f.bytes, patterns().niriEnvironmentInclude)))) {
    path = environment;
    f = inspect(environment);
  }
  if (!f.bytes && !f.missing) {
    s.fail("Could not inspect Qt platform theme: " + f.error);
    return;
  }
  if (!f.bytes || !re2::RE2::PartialMatch(*f.bytes, patterns().niriQt6ctTheme)) {
    s.pass("Qt theming OK (plasma-integration + kde platform)");
    return;
  }
  if (nixManaged(path)) {
    s.fail("QT_QPA_PLATFORMTHEME is qt6ct in a Nix-managed config");
    s.hint("Set the platform theme in the Home Manager configuration");
    return;
  }
  s.mend("QT_QPA_PLATFORMTHEME is qt6ct", "Switched QT_QPA_PLATFORMTHEME from qt6ct to kde",
         [path, inspected = std::move(*f.bytes)]() -> std::expected<void, Error> {
           if (nixManaged(path)) return std::unexpected(Error{path + " is Nix-managed"});
           // The callback gets the text as it is at edit time and gives back no new text when that
           // differs from the inspected bytes, so a newer edit by the user is not overwritten.
           return editNiriFile(path, [&](const std::string& now) -> std::optional<std::string> {
             if (now != inspected) return std::nullopt;
             std::string switched = inspected;
             // \1 and \2 put back what the pattern captured around the value, so the rest of the
             // setting keeps its spelling.
             re2::RE2::GlobalReplace(&switched, patterns().niriQt6ctTheme, R"(\1"kde"\2)");
             return switched;
           });
         });
}

// The three places are independent: tuning may sit in the file, in the running manager and in this
// process at once, and each is reported and repaired by itself.
void legacyAllocatorEnvironment(checker& c, step& s) {
  tuningFile(c, s);
  tuningInManager(c, s);
  tuningInProcess(c, s);
}

// The shell's name goes unquoted into a comment and into the starship command, so it has to be a
// plain shell name; repairShellProfile admits bash and zsh.
std::string profileBlock(const std::string& shell) {
  return "# nexil environment\n"
         "# Terminal colors (Material You from the wallpaper) and the prompt only where someone types: ssh "
         "commands, scp and\n"
         "# scripts that read this file get clean output\n"
         "case $- in *i*)\n"
         "  if [ -f ~/.local/state/quickshell/user/generated/terminal/sequences.txt ]; then\n"
         "    cat ~/.local/state/quickshell/user/generated/terminal/sequences.txt\n"
         "  fi\n"
         "  # Starship prompt (fish is wired via config.fish; " +
         shell +
         " needs its own init)\n"
         "  if command -v starship >/dev/null 2>&1; then\n"
         "    eval \"$(starship init " +
         shell +
         ")\"\n"
         "  fi\n"
         "  ;;\n"
         "esac\n"
         "# end nexil\n";
}

// The content is both the text to edit and the proof of what was inspected, so it must be the
// file's exact bytes. For example "alias a=b\n. ~/nexil-env.sh\n" loses its second line and
// becomes "alias a=b", a blank line and the block.
std::expected<void, Error> repairShellProfile(const std::string& path, const std::string& shell,
                                              const std::string& content) {
  if (shell != "bash" && shell != "zsh") return std::unexpected(Error{"unsupported shell profile: " + shell});
  std::vector<std::string> kept;
  for (std::string& line : text::splitLines(content))
    if (!oldProfileHook(line)) kept.push_back(std::move(line));
  std::string result = fmt::format("{}", fmt::join(kept, "\n"));
  while (result.ends_with('\n')) result.pop_back();
  // A profile with nothing left begins with the block itself, without blank lines above it.
  if (!result.empty()) result += "\n\n";
  result += profileBlock(shell);
  return replaceInspectedUserFile(path, content, result);
}

}  // namespace native

}  // namespace nexil::doctor
