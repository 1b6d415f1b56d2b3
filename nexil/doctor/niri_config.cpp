#include "nexil/doctor/niri_config.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <set>

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/file_writer.h"
#include "base/niri_config.h"
#include "base/path.h"
#include "base/proc.h"
#include "base/read_file.h"
#include "nexil/deps/toml.h"
#include "nexil/doctor/checks.h"
#include "nexil/doctor/helpers.h"
#include "nexil/doctor/patterns.h"
#include "nexil/doctor/repair.h"
#include "nexil/doctor/repo.h"
#include "nexil/session/env.h"
#include "nexil/session/integration.h"
#include "nexil/text/text.h"

namespace nexil::doctor {

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kShownErrors = 4;

std::string trimmed(std::string_view s) { return std::string(text::trimUnicodeSpace(s)); }

// A validator that printed nothing leaves no empty hint behind.
void hintIfAny(step& s, std::string text) {
  if (!text.empty()) s.hint(std::move(text));
}

std::string openError(const std::string& path, const base::ReadError& e) {
  return "open " + path + ": " + base::proc::ErrnoText(e.directory ? EISDIR : e.code);
}

// What the TOML decoder says of the file; nothing when it decodes.
std::optional<std::string> tomlProblem(const std::string& path) {
  auto bytes = base::read_file(path, {.follow_link = true});
  if (!bytes) return openError(path, bytes.error());
  toml::parse_result parsed = base::toml_parse(*bytes, path);
  if (parsed) return std::nullopt;
  const toml::parse_error& e = parsed.error();
  return fmt::format("{} (line {}, column {})", e.description(), e.source().begin.line, e.source().begin.column);
}

// Each compositor's own test. `session` is the compositor environment as
// extra entries for the validators that talk to the running compositor.
using Branch = void (*)(checker& c, step& s, const std::vector<std::string>& session);

void umbriel(checker& c, step& s, const std::vector<std::string>& session) {
  const std::string file = joinPath(c.e.ConfigHome, "umbriel/config.toml");
  if (!isFile(file)) return s.warn("Umbriel config not installed; using compositor defaults");
  RunResult r = runEnv(10s, session, "umbriel", {"config", "validate", "-c", file});
  if (r.code == 0) return s.pass("Umbriel config valid");
  s.fail("Umbriel config has errors");
  hintIfAny(s, trimmed(r.out));
}

void hyprland(checker&, step& s, const std::vector<std::string>& session) {
  RunResult r = runEnv(5s, session, "hyprctl", {"configerrors"});
  if (r.code != 0) return s.fail("Could not query Hyprland config errors");
  std::string errors = trimmed(r.out);
  if (errors.empty()) return s.pass("Hyprland reports no config errors");
  s.fail("Hyprland config has errors");
  s.hint(std::move(errors));
}

void jay(checker&, step& s, const std::vector<std::string>& session) {
  RunResult r = runEnv(5s, session, "jay", {"config", "path"});
  if (r.code != 0) return s.fail("Could not locate Jay config");
  const std::string path = trimmed(r.out);
  if (!isFile(path)) return s.warn("Jay is using its built-in configuration");
  if (auto problem = tomlProblem(path)) {
    s.fail("Jay config TOML is invalid");
    return s.hint(std::move(*problem));
  }
  s.pass("Jay config TOML syntax valid");
  s.hint("Jay has no standalone schema validator; use its native log for config diagnostics");
}

// niri, and every session no other branch claims.
void niri(checker& c, step& s, const std::vector<std::string>&) {
  const std::string dir = base::niri::dir_in(c.e.ConfigHome);
  const std::string main = base::niri::file_in(c.e.ConfigHome, base::niri::kMain);
  if (!isFile(main)) return s.pass("Niri config (not installed)");
  missingIncludes(c, s, dir, main);
  if (lookPath("niri").empty()) return s.pass("Niri config (niri not installed, skipping validation)");
  RunResult r = runEnv(30s, {}, "niri", {"validate", "-c", main});
  if (r.code == 0) {
    s.pass("Niri config valid");
  } else if (s.status() == "pass") {
    // A missing include already reported is what the validation tripped
    // over; its repair is the answer, not a second failure.
    s.fail("Niri config has errors: Niri keeps the last one that worked, and none at the next login");
    for (std::string& line : niriErrors(r.out)) s.hint(std::move(line));
  }
  if (!niriKeys(c)) {
    s.warn("Niri has none of the shell's keys");
    s.hint("Add them with: nexil bind");
  }
}

struct CompositorBranch {
  std::string_view compositor;
  Branch check;
};

constexpr CompositorBranch kBranches[] = {
    {"umbriel", umbriel},
    {"hyprland", hyprland},
    {"jay", jay},
};

// Only a relative text free of ".." can name a file inside the defaults'
// folder; anything else would copy some other payload file into the
// user's configuration.
bool insideDefaults(std::string_view text) {
  if (text.empty() || text.front() == '/') return false;
  size_t start = 0;
  for (;;) {
    size_t slash = text.find('/', start);
    if (text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start) == "..")
      return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// The shell's own copy of an included niri file: the checkout's first,
// then the installed payload's.
std::string defaultCopy(const checker& c, const std::string& text) {
  if (!insideDefaults(text)) return {};
  for (const std::string& base : {repoRoot(c), c.e.RuntimeDir}) {
    if (base.empty()) continue;
    if (std::string copy = joinPath(base, "defaults/niri/" + text); isFile(copy)) return copy;
  }
  return {};
}

// Nothing at all is at the path, a dangling link included.
bool gone(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// Creates `path` from the default copy, but only while nothing has taken
// its place: a file the user put there meanwhile is theirs. Under the lock
// of niri's other writers.
std::expected<void, Error> restore(const std::string& copy, const std::string& path) {
  auto edit = base::niri::Edit::begin();
  if (!edit) return std::unexpected(Error{edit.error()});
  auto bytes = base::read_file(copy, {.follow_link = true});
  if (!bytes) return std::unexpected(Error{openError(copy, bytes.error())});
  const Error changed{path + " changed meanwhile"};
  if (!gone(path)) return std::unexpected(changed);
  if (auto now = edit->read(path); !now || *now) return std::unexpected(changed);
  if (auto made = session::integrationMakeDirs(base::dir_name(path)); !made)
    return std::unexpected(Error{made.error().text});
  auto written = edit->write(path, *bytes,
                             {.durable = true, .replace_link = true, .exclusive = true, .file_mode = mode_t{0644}});
  if (written) return {};
  const base::WriteError& e = written.error().write;
  if (written.error().changed || (e.step == base::WriteStep::Link && e.code == EEXIST))
    return std::unexpected(changed);
  return std::unexpected(Error{base::describe(e)});
}

}  // namespace

void missingIncludes(checker& c, step& s, const std::string& dir, const std::string& main) {
  auto content = base::read_file(main, {.follow_link = true});
  if (!content) return;
  const std::string_view text = *content;
  const re2::RE2& include = patterns().niriInclude;
  std::set<std::string> reported;
  re2::StringPiece match[2];
  for (size_t at = 0; at < text.size() && include.Match(text, at, text.size(), re2::RE2::UNANCHORED, match, 2);
       at = static_cast<size_t>(match[0].end() - text.data())) {
    const std::string quoted(match[1]);
    if (quoted.starts_with('~')) continue;
    // The line the include stands on, to its end.
    const size_t start = static_cast<size_t>(match[0].data() - text.data());
    const size_t stop = text.find('\n', static_cast<size_t>(match[0].end() - text.data()));
    const std::string_view line = text.substr(start, stop == std::string_view::npos ? stop : stop - start);
    if (line.find("optional=") != std::string_view::npos) continue;
    const std::string path = quoted.starts_with('/') ? quoted : base::clean_path(joinPath(dir, quoted));
    // Twice the same file is one repair: the second would find the first's.
    if (!gone(path) || reported.contains(path)) continue;
    const std::string copy = defaultCopy(c, quoted);
    if (copy.empty()) continue;
    reported.insert(path);
    s.mend("Niri reads a file that is gone: " + path, "Restored " + path,
           [copy, path] { return restore(copy, path); });
  }
}

std::vector<std::string> niriErrors(std::string_view output) {
  std::string plain(output);
  re2::RE2::GlobalReplace(&plain, patterns().terminalColour, "");
  std::vector<std::string> shown;
  for (const std::string& raw : lines(plain)) {
    std::string line = trimmed(raw);
    if (text::lowerASCII(line).find("error") == std::string::npos && line.find(".kdl:") == std::string::npos)
      continue;
    shown.push_back(std::move(line));
    if (shown.size() == kShownErrors) break;
  }
  return shown;
}

bool niriKeys(const checker& c) {
  for (const std::string& file : base::niri::files_in(c.e.ConfigHome)) {
    auto text = base::read_file(file, {.follow_link = true});
    if (text && re2::RE2::PartialMatch(*text, patterns().niriNexilBind)) return true;
  }
  return false;
}

void niriConfig(checker& c, step& s) {
  const session::Env env = c.e.compositorEnvFrom(c.e.Getenv);
  const std::string compositor = session::Compositor(env);
  Branch check = niri;
  for (const CompositorBranch& branch : kBranches)
    if (branch.compositor == compositor) check = branch.check;
  check(c, s, env.List());
}

}  // namespace nexil::doctor
