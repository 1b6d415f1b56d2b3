/*
 * Builds the Nexil and NexilTUI themes from the published palette and gets the active one into the
 * Spotify client through the `spicetify` program. run drives it all under the target's lock: it
 * finds the configuration, has both themes written, corrects the settings that differ, then takes
 * one of two roads. A client that is already patched gets the stylesheet copied in and, if it
 * changed, a reload; otherwise Spicetify applies, and the copy is tried again afterwards. The
 * configuration text read by ini decides the active theme, the settings to write and the client
 * folder. The process list taken before applying decides who is reloaded or ended.
 */
#include "accel/theming/app_theming/spicetify_target.h"

#include <signal.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "accel/theming/app_theming/editor_targets.h"
#include "accel/theming/app_theming/files.h"
#include "accel/theming/app_theming/media_targets.h"
#include "accel/theming/app_theming/paths.h"
#include "accel/theming/app_theming/targets.h"
#include "accel/theming/app_theming/terminal_target.h"
#include "accel/theming/app_theming/workers.h"
#include "accel/theming/spicetify/spicetify.h"
#include "base/hooks.h"
#include "base/read_file.h"
#include "base/utf8.h"

namespace accel::spicetify_target {

namespace {

using app_theming::join;

// Both markers must be in index.html for a client to count as patched; this one alone is enough
// for wrapper to see to the script.
constexpr std::string_view kWrapperMarker = "helper/spicetifyWrapper.js";
constexpr std::string_view kCssMarker = "class='userCSS' href='user.css'";

// The result is a view into the argument, so a caller passing a temporary must copy it within the
// same expression.
std::string_view trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Folds ASCII letters only and ignores the locale; other bytes must match exactly.
bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A failed read and invalid UTF-8 both give nullopt, for callers to whom the difference does not
// matter.
std::optional<std::string> read_utf8(const std::string& path) {
  auto r = app_theming::read_input(path);
  if (!r || !base::utf8::valid(*r)) return std::nullopt;
  return std::move(*r);
}

// Where the system's own Spicetify lives; a test build can move it.
std::string opt_root() {
  if constexpr (base::kTestHooks) return app_theming::env_text("NEXIL_TEST_SPICETIFY_ROOT");
  return "";
}

// Walks the tree with an explicit stack, the root being depth 0. Directories down to depth 4 are
// listed, which bounds the work in a large clone.
std::vector<std::string> cache_matches(const std::string& root) {
  std::vector<std::string> out;
  std::vector<std::pair<std::string, int>> stack{{root, 0}};
  while (!stack.empty()) {
    auto [dir, depth] = stack.back();
    stack.pop_back();
    for (const std::string& entry : app_theming::entries(dir)) {
      struct stat st{};
      // lstat keeps symbolic links out: they are neither entered nor matched, so a link cycle
      // cannot trap the walk.
      if (::lstat(entry.c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        if (depth < 4) stack.emplace_back(entry, depth + 1);
      } else if (S_ISREG(st.st_mode) && entry.ends_with("/jsHelper/spicetifyWrapper.js")) {
        out.push_back(entry);
      }
    }
  }
  // The swapped arguments sort in descending order, so the highest version comes first; wrapper
  // relies on this when it takes the front.
  std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) { return detail::natural_less(b, a); });
  return out;
}

}  // namespace

namespace detail {

// Compares runs of digits as numbers and everything else byte by byte. "v2.9" sorts before
// "v2.10": the prefixes match, then "9" has fewer digits than "10". Leading zeros do not count, so
// "a01" and "a1" are equivalent.
bool natural_less(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  while (i < a.size() && j < b.size()) {
    if (digit(a[i]) && digit(b[j])) {
      std::size_t ie = i, je = j;
      while (ie < a.size() && digit(a[ie])) ++ie;
      while (je < b.size() && digit(b[je])) ++je;
      std::string_view x = a.substr(i, ie - i), y = b.substr(j, je - j);
      while (x.size() > 1 && x.front() == '0') x.remove_prefix(1);
      while (y.size() > 1 && y.front() == '0') y.remove_prefix(1);
      // With leading zeros gone, the longer run is the larger number, and runs of equal length
      // compare correctly as text. Nothing is converted, so a run of any length cannot overflow.
      if (x.size() != y.size()) return x.size() < y.size();
      if (x != y) return x < y;
      i = ie;
      j = je;
      continue;
    }
    // The casts give bytes above 0x7f the same place, after ASCII, whether or not char is signed.
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
    ++i;
    ++j;
  }
  // At least one side is used up here, so a string that is a prefix of the other sorts first.
  return a.size() - i < b.size() - j;
}

}  // namespace detail

// Returns the first match, trimmed. Keys ignore ASCII case but section names do not, and a null
// section searches the whole text. "Replace_Colors=1" answers "1" for replace_colors. A key with
// nothing after the separator gives an empty string, not nullopt.
std::optional<std::string> ini(std::string_view text, std::string_view key, std::optional<std::string_view> section) {
  std::string current;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    line = trim(line);
    if (!line.empty()) {
      if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
        current = std::string(line.substr(1, line.size() - 2));
      } else if (line.front() != '#' && line.front() != ';' && (!section || current == *section)) {
        // Only the first separator splits the line, so a value may itself contain '=' or ':'.
        std::size_t cut = line.find_first_of("=:");
        if (cut != std::string_view::npos && iequal(trim(line.substr(0, cut)), key))
          return std::string(trim(line.substr(cut + 1)));
      }
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return std::nullopt;
}

// Only a program that could not be started is an error here. One that fails or is cut off by the
// time limit is logged with its output and still returned as a result, so callers must check it
// with ran_well.
Result<base::proc::Result> command(const std::string& log_dir, const std::vector<std::string>& args) {
  auto program = app_theming::command_path("spicetify");
  base::proc::Spec spec;
  spec.path = program ? *program : "spicetify";
  spec.argv = {"spicetify"};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.in = base::proc::Input::Null;
  spec.out = base::proc::Output::Capture;
  spec.err = base::proc::Output::Capture;
  spec.session = true;
  // A hung apply (it restarts Spotify) must not hold the target's lock and
  // every later palette change behind it.
  spec.timeout = app_theming::child_limit(app_theming::kModuleTimeLimit);
  auto r = base::proc::Run(spec);
  if (!r.started) return std::unexpected(app_theming::os_error(r.error_code ? r.error_code : ENOENT));
  if (!r.exited || r.code != 0) {
    std::string joined;
    for (std::size_t i = 0; i < args.size(); ++i) joined += (i ? " " : "") + args[i];
    app_theming::log(log_dir, "Spicetify " + joined + ": " +
                                  base::utf8::lossy(r.out, base::utf8::Replace::MaximalSubpart) +
                                  base::utf8::lossy(r.err, base::utf8::Replace::MaximalSubpart));
  }
  return r;
}

// A leading "~" is expanded here because no shell sees the value: "~/spotify" becomes spotify
// under home, while a form such as "~name" is taken literally. A folder counts only if it holds
// index.html, and Apps/xpui is tried before xpui.
std::optional<std::string> xpui(std::string_view home, std::string_view config_text) {
  auto value = ini(config_text, "spotify_path", "Setting");
  if (!value) return std::nullopt;
  std::string folder = *value == "~" ? std::string(home) : value->starts_with("~/") ? join(home, value->substr(2)) : *value;
  for (const char* sub : {"Apps/xpui", "xpui"}) {
    std::string candidate = folder.empty() ? std::string(sub) : join(folder, sub);
    if (app_theming::is_file(join(candidate, "index.html"))) return candidate;
  }
  return std::nullopt;
}

// A page that cannot be read counts as unpatched, which sends run down the apply road instead of
// failing it.
bool patched(const std::string& folder) {
  auto text = read_utf8(join(folder, "index.html"));
  return text && text->find(kWrapperMarker) != std::string::npos && text->find(kCssMarker) != std::string::npos;
}

// Restores the script that a patched index.html loads. Nothing happens when the page does not
// mention it or the script is there with some content; an empty file is treated like a missing
// one.
Result<void> wrapper(const Paths& paths, const std::string& folder) {
  auto index = app_theming::read_text(join(folder, "index.html"));
  if (!index) return std::unexpected(index.error());
  if (index->find(kWrapperMarker) == std::string::npos) return {};
  const std::string script = join(folder, "helper/spicetifyWrapper.js");
  struct stat st{};
  if (::stat(script.c_str(), &st) == 0 && st.st_size > 0) return {};
  std::vector<std::string> sources;
  // Sources are gathered in order of preference and only the first is used: the /opt copy, then
  // paru's cache, then yay's. A paru match therefore wins over a higher version in yay's cache.
  const std::string opt = opt_root() + "/opt/spicetify-cli/jsHelper/spicetifyWrapper.js";
  if (app_theming::is_file(opt)) sources.push_back(opt);
  for (const char* tool : {"paru", "yay"})
    for (auto& m : cache_matches(join(paths.home, ".cache/" + std::string(tool) + "/clone/spicetify-cli")))
      sources.push_back(std::move(m));
  if (sources.empty()) {
    // Having no source is logged but is not an error, so the caller can still copy the stylesheet.
    app_theming::log(paths.generated,
                     "Spicetify wrapper missing; dependency provisioning must supply jsHelper/spicetifyWrapper.js");
    return {};
  }
  auto bytes = app_theming::files::read(sources.front());
  if (!bytes) return std::unexpected(bytes.error());
  auto current = app_theming::files::read(script);
  if (!current) return std::unexpected(current.error());
  if (auto w = app_theming::files::write(script, *current, bytes->value_or("")); !w) return std::unexpected(w.error());
  return {};
}

// Maps each owned Spotify process to its debugging port, or to nullopt when its command line gives
// no usable one. Processes without a port must stay in the map, since run also uses it to tell
// whether a client was running at all.
std::map<std::int32_t, std::optional<std::string>> processes(const Paths& paths) {
  std::map<std::int32_t, std::optional<std::string>> out;
  for (const std::string& entry : app_theming::entries("/proc")) {
    if (!terminal_target::owned_process(paths.home, entry)) continue;
    base::ReadOptions options;
    options.max_bytes = 1u << 20;
    auto cmdline = base::read_file(join(entry, "cmdline"), options);
    if (!cmdline) continue;
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < cmdline->size()) {
      // /proc separates the arguments with NUL bytes; the last piece is taken even without a
      // closing one.
      std::size_t nul = cmdline->find('\0', start);
      if (nul == std::string::npos) nul = cmdline->size();
      std::string piece = cmdline->substr(start, nul - start);
      if (base::utf8::valid(piece)) args.push_back(std::move(piece));
      start = nul + 1;
    }
    if (args.empty() || app_theming::file_name(args[0]) != "spotify") continue;
    std::optional<std::string> port;
    for (const std::string& a : args) {
      if (!a.starts_with("--remote-debugging-port=")) continue;
      // 24 is the length of "--remote-debugging-port=".
      std::string rest = a.substr(24);
      std::string_view digits = rest;
      if (digits.starts_with('+')) digits.remove_prefix(1);
      // The limit of five digits is checked before std::stoul runs, so the conversion cannot
      // overflow; 70000 passes that limit but fails the range check.
      bool ok = !digits.empty() && digits.size() <= 5 &&
                std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
                std::stoul(std::string(digits)) <= 65535;
      if (ok) port = rest;
      // The first such argument settles it: if its value is unusable, later ones are not
      // consulted.
      break;
    }
    std::string name = app_theming::file_name(entry);
    // At most ten digits reach std::stoll, which therefore cannot throw; the next check drops
    // numbers too large for the 32-bit key.
    if (name.empty() || name.size() > 10 || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    long long pid = std::stoll(name);
    if (pid > 2147483647LL) continue;
    out[static_cast<std::int32_t>(pid)] = port;
  }
  return out;
}

namespace {

using app_theming::ErrorKind;
using app_theming::fail;

constexpr std::uint16_t kDevToolsPort = 8976;

bool ran_well(const base::proc::Result& r) { return r.exited && r.code == 0; }

// ASCII only, which leaves multi-byte UTF-8 sequences intact.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Spicetify's configuration text: empty when the file is missing.
Result<std::string> config_text(const std::string& path) {
  auto bytes = app_theming::files::read(path);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return std::string();
  // Invalid text is an error and not an empty configuration; otherwise every setting would look
  // absent and be written again.
  if (!base::utf8::valid(**bytes)) return media_targets::not_utf8(**bytes);
  return std::move(**bytes);
}

// Copies the active stylesheet into a patched client. None when there is
// no client folder or it is not patched; else whether user.css changed.
Result<std::optional<bool>> refresh(const Paths& paths, std::string_view text, const std::string& css) {
  auto folder = xpui(paths.home, text);
  if (!folder) return std::optional<bool>();
  // The script is seen to before the patch check because that check reads only index.html and
  // would not notice that it is missing.
  if (auto w = wrapper(paths, *folder); !w) return std::unexpected(w.error());
  if (!patched(*folder)) return std::optional<bool>();
  auto changed = app_theming::files::put(join(*folder, "user.css"), css);
  if (!changed) return std::unexpected(changed.error());
  return std::optional<bool>(*changed);
}

// Ends a client through its process descriptor, which pins the process:
// the one that passes the second look is the one signalled, even if its
// id is reused meanwhile.
void terminate(const Paths& paths, std::int32_t pid) {
  long fd = ::syscall(SYS_pidfd_open, pid, 0);
  // Opening fails if the process has already ended, and then there is nothing to signal.
  if (fd < 0) return;
  if (terminal_target::owned_process(paths.home, "/proc/" + std::to_string(pid)))
    (void)::syscall(SYS_pidfd_send_signal, static_cast<int>(fd), SIGTERM, nullptr, 0);
  ::close(static_cast<int>(fd));
}

// Reloads only the first client that has a port, which is the one with the lowest process id as
// the map is ordered. The outcome is ignored, so a client that does not answer cannot fail the
// theming.
void reload(const std::map<std::int32_t, std::optional<std::string>>& clients) {
  for (const auto& [pid, port] : clients) {
    if (!port) continue;
    const std::vector<std::string> args = {*port};
    (void)spicetify::run_reload(args);
    return;
  }
}

}  // namespace

Result<void> run(const Paths& paths, const Json& config, std::span<const std::string> args) {
  auto on = editor_targets::toggle(config, "enableSpicetify", true);
  if (!on) return std::unexpected(on.error());
  // These early returns, the argument check and the palette check all come before the lock, so a
  // run with nothing to do neither waits for another nor starts Spicetify.
  if (!*on || !app_theming::command_path("spicetify")) return {};

  if (!args.empty() && !(args.size() == 2 && args[0] == "--theme"))
    return fail(ErrorKind::Other, "invalid Spicetify arguments");
  std::string requested = "Nexil";
  if (!args.empty()) {
    requested = args[1];
  } else if (const Json* t = config.pointer("/appearance/wallpaperTheming/spicetifyTheme"); t && t->is_string()) {
    requested = t->str();
  }

  auto palette = media_targets::palette(paths.generated);
  if (!palette) return std::unexpected(palette.error());
  if (!*palette) return {};

  // Held until run returns, on every path, so the configuration read below, the theme files and
  // the apply belong to one run at a time.
  auto held = targets::lock(targets::Target::Spicetify, paths);
  if (!held) return std::unexpected(held.error());
  const std::string& logs = paths.generated;

  // The path Spicetify prints wins, then the environment variable, then the default. A failing -c
  // is not fatal: the path chosen so far stands.
  std::string config_path = app_theming::env_text("SPICETIFY_CONFIG_PATH");
  if (config_path.empty()) config_path = join(paths.config, "spicetify/config-xpui.ini");
  auto located = command(logs, {"-c"});
  if (!located) return std::unexpected(located.error());
  if (ran_well(*located)) {
    std::string printed(trim(base::utf8::lossy(located->out, base::utf8::Replace::MaximalSubpart)));
    if (!printed.empty()) config_path = std::move(printed);
  }
  auto text = config_text(config_path);
  if (!text) return std::unexpected(text.error());

  // A request that is not exactly one of the two names falls back to the configured theme.
  // "nexiltui" gives NexilTUI if the file says NexilTUI, and Nexil in all other cases.
  std::string active = requested;
  if (active != "Nexil" && active != "NexilTUI")
    active = ini(*text, "current_theme", std::nullopt) == "NexilTUI" ? "NexilTUI" : "Nexil";

  // A bare file name has the empty parent: the themes would land wherever
  // the engine happens to run.
  auto dir = app_theming::parent(config_path);
  if (!dir || dir->empty()) return fail(ErrorKind::Other, "missing Spicetify config parent");

  // Both themes are built whichever is active, and before any setting changes, so a failed build
  // never leaves the configuration pointing at themes that were not written.
  auto themes = build_themes(paths, config, **palette, *dir);
  if (!themes) return std::unexpected(themes.error());

  const std::pair<const char*, std::string> wanted[] = {
      {"inject_css", "1"}, {"replace_colors", "1"}, {"current_theme", active}, {"color_scheme", "matugen"}};
  std::vector<std::string> settings = {"config"};
  for (const auto& [key, value] : wanted) {
    // Values are compared exactly, so inject_css = true is still rewritten as 1. Settings that
    // already match are left out of the command.
    if (ini(*text, key, std::nullopt) == value) continue;
    settings.push_back(key);
    settings.push_back(value);
  }
  // A size of 1 means that only the word "config" is there and nothing has to change.
  if (settings.size() > 1) {
    auto set = command(logs, settings);
    if (!set) return std::unexpected(set.error());
    if (!ran_well(*set)) return fail(ErrorKind::Other, "Spicetify config failed");
  }

  media_targets::ElectronApp spotify{"spotify", app_theming::command_path("spotify")};
  if (auto r = media_targets::ensure_cdp_flag(paths, spotify, "spotify-flags.conf", kDevToolsPort); !r) return r;

  // Must be taken before the apply, which may start or restart Spotify; later it could not be told
  // which clients were already running.
  const auto before = processes(paths);
  const std::string& css = active == "NexilTUI" ? themes->tui : themes->nexil;

  auto copied = refresh(paths, *text, css);
  if (!copied) return std::unexpected(copied.error());
  // A value means that the client is patched and has the stylesheet, so no apply is needed. The
  // inner flag limits the reload to a real change; an empty optional goes on to the apply.
  if (*copied) {
    if (**copied) reload(before);
    return {};
  }

  auto applied = command(logs, {"-n", "apply"});
  if (!applied) return std::unexpected(applied.error());
  if (!ran_well(*applied)) {
    std::string said = lower(base::utf8::lossy(applied->out, base::utf8::Replace::MaximalSubpart)) + "\n" +
                       lower(base::utf8::lossy(applied->err, base::utf8::Replace::MaximalSubpart));
    // Spicetify asks for a backup in varying case and on either stream, hence the joined
    // lower-case text. Any other failure is not retried.
    if (said.find("backup") != std::string::npos) {
      applied = command(logs, {"-n", "backup", "apply"});
      if (!applied) return std::unexpected(applied.error());
    }
  }

  // With no client running beforehand, those found now appeared during the apply and are ended.
  // This comes before the failure check because a failed apply may have started one too.
  if (before.empty())
    for (const auto& [pid, port] : processes(paths)) terminate(paths, pid);
  if (!ran_well(*applied)) return fail(ErrorKind::Other, "Spicetify apply failed; generated themes retained");

  // The text read earlier predates the config and apply commands, which may have changed the file,
  // so the client folder is looked up in a fresh copy.
  auto again = config_text(config_path);
  if (!again) return std::unexpected(again.error());
  // Only an error matters here: a client that is absent or still unpatched after a successful
  // apply does not fail the run.
  if (auto r = refresh(paths, *again, css); !r) return std::unexpected(r.error());
  reload(before);
  return {};
}

}  // namespace accel::spicetify_target
