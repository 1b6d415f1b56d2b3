/*
 * Dispatches theming targets through tables indexed by the numeric value of the enumeration: one
 * row holds a target's strings and lock wait, the matching row in the other table holds the
 * function that does the work. Callers find a target by name, by script name or through
 * declared(), which checks a manifest against those same strings, and hand it to run(). The tables
 * are constant, so lookups share no mutable state. The dispatcher takes no lock itself; a body
 * takes its own through lock(), as the SDDM body here does.
 */
#include "accel/theming/app_theming/targets.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "accel/theming/app_theming/cava_target.h"
#include "accel/theming/app_theming/chrome_target.h"
#include "accel/theming/app_theming/claude_target.h"
#include "accel/theming/app_theming/compositor_targets.h"
#include "accel/theming/app_theming/editor_targets.h"
#include "accel/theming/app_theming/files.h"
#include "accel/theming/app_theming/firefox_target.h"
#include "accel/theming/app_theming/gtk_target.h"
#include "accel/theming/app_theming/media_targets.h"
#include "accel/theming/app_theming/pear_target.h"
#include "accel/theming/app_theming/spicetify_target.h"
#include "accel/theming/app_theming/steam_target.h"
#include "accel/theming/app_theming/terminal_target.h"
#include "accel/runtime/py/json.h"
#include "accel/theming/sddm/sddm.h"

namespace accel::targets {

using app_theming::ErrorKind;
using app_theming::fail;
using app_theming::fail_os;
using app_theming::is_dir;
using app_theming::is_file_nofollow;
using app_theming::join;

namespace {

// Row i belongs to the enumerator with value i, so a new target needs the same position here, in
// the enumeration and in kBodies, and a larger kCount; two swapped rows would still compile. The
// number in a script name is not the position: gtk-kde has "20-" but index 2. Lock names cannot be
// built from target names either, since zed uses .zed-themegen.lock.
constexpr Properties kProperties[kCount] = {
    {"chrome", "40-chrome.sh", ".chrome-theme.lock", 120},
    {"spicetify", "50-spicetify.sh", ".spicetify-theme.lock", 180},
    {"gtk-kde", "20-gtk-kde.sh", "app-theme.lock", 15},
    {"cava", "90-cava.sh", ".cava-theme.lock", 30},
    {"umbriel", "15-umbriel.sh", ".umbriel-theme.lock", 15},
    {"kelbo", "16-kelbo.sh", ".kelbo-theme.lock", 15},
    {"hyprland", "17-hyprland.sh", ".hyprland-theme.lock", 15},
    {"pear-desktop", "80-pear-desktop.sh", ".pear-theme.lock", 15},
    {"limusic", "85-limusic.sh", ".limusic-theme.lock", 15},
    {"steam", "70-steam.sh", ".steam-theme.lock", 120},
    {"sddm", "60-sddm.sh", ".sddm-theme.lock", 60},
    {"terminals", "10-terminals.sh", ".terminal-theme.lock", 15},
    {"editors", "30-editors.sh", ".editors-theme.lock", 15},
    {"zed", "31-zed.sh", ".zed-themegen.lock", 15},
    {"claude-code", "95-claude-code.sh", ".claude-code-theme.lock", 15},
    {"firefox", "45-firefox.sh", ".firefox-theme.lock", 15},
};

// Casting 0 to 15 gives the right targets only while the enumerators keep their default
// consecutive values.
constexpr std::array<Target, kCount> kAll = [] {
  std::array<Target, kCount> a{};
  for (std::size_t i = 0; i < kCount; ++i) a[i] = static_cast<Target>(i);
  return a;
}();

bool on_path(std::string_view program) { return app_theming::command_path(program).has_value(); }

// The login-screen theme: its code works on the Python-compatible value,
// so the configuration crosses over as compact text.
Result<void> sddm(const Paths& paths, const Json& config) {
  // Without a theme directory there is nothing to sync, which counts as success and takes no lock.
  if (!is_dir(sddm::theme_dir())) return {};
  // The lock object stays in scope until the function returns, so the sync below runs while it is
  // held.
  auto held = lock(Target::Sddm, paths);
  if (!held) return std::unexpected(held.error());
  std::string text = jsonvalue::compact(config);
  py::Parser parser(text);
  parser.skip_ws();
  auto snapshot = parser.value();
  parser.skip_ws();
  // A parsed value is not enough: the text must also be used up, so anything but whitespace behind
  // the value is refused.
  if (!snapshot || !parser.at_end()) return fail(ErrorKind::Other, "invalid SDDM config snapshot");
  // The shell root as the payload lays it out, two levels above the
  // colours root, not the installed shell the command would ask for.
  if (sddm::sync(paths.home, paths.generated, *snapshot, paths.colors + "/../..") != 0)
    return fail(ErrorKind::Other, "SDDM theme sync failed");
  return {};
}

using Body = Result<void> (*)(const Paths&, const Json&);

// In the order of the enumeration.
constexpr Body kBodies[kCount] = {
    chrome_target::chrome,
    [](const Paths& p, const Json& c) { return spicetify_target::run(p, c, {}); },  // spicetify
    [](const Paths& p, const Json& c) { return gtk_target::run(p, c, {}); },  // gtk-kde
    cava_target::run,
    [](const Paths& p, const Json& c) { return compositor_targets::umbriel(p, c, std::nullopt); },  // umbriel
    compositor_targets::kelbo,
    compositor_targets::hyprland,
    pear_target::pear_desktop,
    pear_target::limusic,
    steam_target::steam,
    sddm,
    terminal_target::run,
    editor_targets::editors,
    editor_targets::zed,
    editor_targets::claude,
    firefox::run_with_config,
};

}  // namespace

// The value is used as an index without a range check, so it must be one of the enumerators.
const Properties& properties(Target t) { return kProperties[static_cast<std::size_t>(t)]; }

const std::array<Target, kCount>& all() { return kAll; }

// The whole word must match, case included: "gtk-kde" finds a target, "GtkKde" does not.
std::optional<Target> by_name(std::string_view word) {
  for (Target t : kAll)
    if (name(t) == word) return t;
  return std::nullopt;
}

// Expects the bare file name with its number, so "40-chrome.sh" matches while "chrome.sh" or a
// full path gives none.
std::optional<Target> by_legacy_script(std::string_view script) {
  for (Target t : kAll)
    if (properties(t).legacy_script == script) return t;
  return std::nullopt;
}

Result<app_theming::ThemeLock> lock(Target t, const Paths& paths) {
  return app_theming::lock_for(join(paths.generated, properties(t).lock_file), properties(t).wait_seconds);
}

// Does not ask installed() first; a body has to cope with a missing application itself, as sddm
// does by returning early.
Result<void> run(Target t, const Paths& paths, const Json& config) {
  return kBodies[static_cast<std::size_t>(t)](paths, config);
}

// For Chrome and a root of /c this gives /c/targets/chrome.json, the one location declared()
// accepts for that target.
std::string manifest(Target t, std::string_view colors_root) {
  return join(join(colors_root, "targets"), std::string(name(t)) + ".json");
}

bool installed(Target t, const Paths& paths) {
  switch (t) {
    case Target::Chrome: return !chrome_target::browsers(paths).empty();
    case Target::Firefox: return !firefox::firefox_profiles(paths).empty();
    case Target::Spicetify: return on_path("spicetify");
    // These two always count as present; the terminals body looks for the individual programs
    // itself.
    case Target::GtkKde:
    case Target::Terminals: return true;
    case Target::Cava: return on_path("cava");
    // A configuration file has to pass managed() with this header text; having the program on PATH
    // plays no part here or for Hyprland.
    case Target::Umbriel:
      return compositor_targets::managed(join(paths.config, "umbriel/config.toml"),
                                         "# nexil \u2014 Umbriel configuration");
    // Both are required: a non-empty socket variable and the program on PATH.
    case Target::Kelbo: return !app_theming::env_text("KELBO_SOCKET").empty() && on_path("kelbo");
    case Target::Hyprland:
      return compositor_targets::managed(join(paths.config, "hypr/hyprland.lua"),
                                         "-- nexil \u2014 Hyprland configuration");
    case Target::PearDesktop:
      return is_dir(join(paths.config, "YouTube Music")) || on_path("pear-desktop") || on_path("youtube-music");
    case Target::Limusic:
      return is_dir(join(paths.config, "limusic")) || is_dir(join(paths.config, "com.limusic.desktop")) ||
             is_dir(join(paths.data, "com.limusic.desktop")) || on_path("limusic") || on_path("limusic-app");
    case Target::Steam: return media_targets::steam_installed(paths.home);
    case Target::Sddm: return is_dir(sddm::theme_dir());
    case Target::Editors:
      for (const auto& fork : editor_targets::kVscodeForks)
        if (is_dir(join(paths.config, fork.name))) return true;
      return is_dir(join(paths.config, "nvim")) || on_path("nvim") || on_path("opencode");
    case Target::Zed: return on_path("zed") || on_path("zeditor");
    case Target::ClaudeCode: {
      // An empty variable counts as unset. When it names a directory, only that one is tried, not
      // ~/.claude as well, before falling back to PATH.
      std::string dir = app_theming::env_text("CLAUDE_CONFIG_DIR");
      if (dir.empty()) dir = join(paths.home, ".claude");
      return is_dir(dir) || on_path("claude");
    }
  }
  return false;
}

// Each check that fails gives none, so a manifest becomes native only when its path, id and native
// name all agree on one target.
std::optional<Target> declared(std::string_view colors_root, std::string_view manifest_path, const Json& doc) {
  bool defaults = app_theming::is_defaults_tree(colors_root);
  // The environment switch turns native targets off for other colour roots only; the defaults tree
  // ignores it.
  if (!defaults && !app_theming::env_text("NEXIL_APP_TARGETS_LEGACY").empty()) return std::nullopt;
  const Json* native = doc.get("native");
  if (!native || !native->is_string()) return std::nullopt;
  auto t = by_name(native->str());
  if (!t) return std::nullopt;
  if (!app_theming::same_path(manifest_path, manifest(*t, colors_root))) return std::nullopt;
  const Json* id = doc.get("id");
  if (!id || !id->is_string() || id->str() != name(*t)) return std::nullopt;
  // Outside the defaults tree the manifest must also name the target's own script, and that script
  // must exist under modules, so a manifest pointing at a different script stays a script
  // manifest.
  if (!defaults) {
    const Json* module = doc.get("module");
    if (!module || !module->is_string() || module->str() != properties(*t).legacy_script) return std::nullopt;
    if (!is_file_nofollow(join(join(colors_root, "modules"), properties(*t).legacy_script))) return std::nullopt;
  }
  if (!is_file_nofollow(std::string(manifest_path))) return std::nullopt;
  return t;
}

Result<std::string> binary_identity() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  if (n < 0) return fail_os(errno);
  // readlink cuts a long path silently and adds no terminator, so a completely filled buffer may
  // be truncated; 4095 bytes is the longest path accepted.
  if (static_cast<std::size_t>(n) >= sizeof buf) return fail_os(ENAMETOOLONG);
  std::string exe(buf, static_cast<std::size_t>(n));
  struct stat st{};
  // The file now at the path the process started from: once the program is
  // replaced this is the new one, and every target runs again.
  if (::stat(exe.c_str(), &st) != 0) return fail_os(errno);
  // The separators keep neighbouring numbers apart, and the nanoseconds tell apart two builds
  // written to the same inode with equal size within one second.
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
         std::to_string(st.st_mtim.tv_sec) + ":" + std::to_string(st.st_mtim.tv_nsec);
}

}  // namespace accel::targets
