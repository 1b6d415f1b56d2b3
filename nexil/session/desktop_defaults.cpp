#include "nexil/session/desktop_defaults.h"

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string_view>
#include <vector>

#include "base/hooks.h"
#include "base/proc.h"
#include "base/xdg.h"
#include "nexil/session/integration.h"
#include "nexil/session/launch.h"
#include "nexil/session/systemd.h"

namespace nexil::session {

namespace {

using namespace std::chrono_literals;
using Words = std::vector<std::string>;

constexpr std::string_view kPortalAsset = "dots/.config/xdg-desktop-portal/niri-portals.conf";
constexpr std::string_view kKvantum = "[General]\ntheme=MaterialAdw\n";

// A setting program that never answers (a gsettings waiting on a bus that
// is not there) must not hold the setup script for ever.
constexpr std::chrono::milliseconds kSettingLimit = 60s;

std::chrono::milliseconds& limitOverride() {
  static std::chrono::milliseconds limit{0};
  return limit;
}

std::chrono::milliseconds settingLimit() {
  if constexpr (base::kTestHooks) {
    if (limitOverride() > 0ms) return limitOverride();
  }
  return kSettingLimit;
}

std::string limitText(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + "s";
  return std::to_string(limit.count()) + "ms";
}

// Where installed themes are looked for: the user's data directory, the
// system's, then the session's data directories (the freedesktop default
// where it names none). Relative entries name nothing reliable.
std::vector<std::string> themeRoots(const Env& env) {
  std::vector<std::string> roots = {env.home("XDG_DATA_HOME", ".local/share"), systemPath("/usr/share")};
  const std::string dirs = env.Get("XDG_DATA_DIRS");
  if (dirs.empty()) {
    roots.push_back(systemPath("/usr/local/share"));
    roots.push_back(systemPath("/usr/share"));
  } else {
    for (std::string& dir : base::xdg_dirs(dirs)) roots.push_back(std::move(dir));
  }
  std::erase_if(roots, [](const std::string& r) { return r.empty() || r[0] != '/'; });
  return roots;
}

// The preferred theme where any root holds it (links followed, whatever
// it is), else the one every desktop has.
std::string theme(const std::vector<std::string>& roots, std::string_view kind, std::string_view preferred) {
  struct stat st;
  for (const std::string& root : roots) {
    const std::string path = root + "/" + std::string(kind) + "/" + std::string(preferred);
    if (::stat(path.c_str(), &st) == 0) return std::string(preferred);
  }
  return "Adwaita";
}

std::vector<Words> settingCommands(const std::vector<std::string>& roots) {
  const std::string icons = theme(roots, "icons", "WhiteSur-dark");
  const std::string gtk = theme(roots, "themes", "adw-gtk3-dark");
  const std::string cursor = theme(roots, "icons", "capitaine-cursors-light");
  const std::string iface = "org.gnome.desktop.interface";
  auto kde = [](std::string group, std::string key, std::string value) {
    return Words{"kwriteconfig6", "--file", "kdeglobals", "--group", std::move(group), "--key", std::move(key),
                 std::move(value)};
  };
  auto dconf = [](std::string key, std::string value) {
    return Words{"dconf", "write", "/org/gnome/nautilus/" + key, std::move(value)};
  };
  return {
      {"gsettings", "set", iface, "color-scheme", "prefer-dark"},
      {"gsettings", "set", iface, "gtk-theme", gtk},
      {"gsettings", "set", iface, "icon-theme", icons},
      {"gsettings", "set", iface, "cursor-theme", cursor},
      {"gsettings", "set", iface, "cursor-size", "24"},
      {"gsettings", "set", iface, "font-name", "Rubik 11"},
      kde("KDE", "widgetStyle", "Darkly"),
      kde("General", "ColorScheme", "Darkly"),
      kde("Icons", "Theme", icons),
      dconf("preferences/default-folder-viewer", "'list-view'"),
      dconf("list-view/use-tree-view", "true"),
      dconf("list-view/default-zoom-level", "'small'"),
      dconf("list-view/default-visible-columns", "['name', 'size', 'type', 'date_modified']"),
      dconf("list-view/default-column-order",
            "['name', 'size', 'type', 'owner', 'group', 'permissions', 'date_modified', 'date_accessed', "
            "'date_created', 'recency', 'detailed_type']"),
      dconf("preferences/show-hidden-files", "false"),
      dconf("preferences/date-time-format", "'simple'"),
      dconf("window-state/initial-size", "(1100, 700)"),
  };
}

// Why a setting program did not do its work, or nothing when it did. A
// program that never started has neither timed out nor been waited for.
std::optional<std::string> failure(const base::proc::Result& r, std::chrono::milliseconds limit) {
  if (r.timed_out) return "timed out after " + limitText(limit);
  if (r.wait_error != 0) return "wait: " + base::proc::ErrnoText(r.wait_error);
  if (r.started && r.exited && r.code == 0) return std::nullopt;
  return detail::failureText(r);
}

void runSetting(const Words& command, const Env& env, const std::optional<std::string>& bus,
                base::proc::Writer& notes) {
  auto program = base::proc::LookPath(command[0], base::proc::PathVar());
  if (!program) return;
  base::proc::Spec spec;
  spec.path = *program;
  spec.argv = command;
  // KDE's writer edits a file and needs no bus; the others would start a
  // bus of their own for every call, or fail, without one.
  if (bus && command[0] != "kwriteconfig6") {
    spec.path = *bus;
    spec.argv.insert(spec.argv.begin(), {"dbus-run-session", "--"});
  }
  spec.env = env.List();
  spec.in = base::proc::Input::Null;
  spec.out = base::proc::Output::Discard;
  spec.err = base::proc::Output::Discard;
  spec.timeout = settingLimit();
  spec.session = true;
  if (auto why = failure(base::proc::Run(spec), spec.timeout)) notes.write(spec.argv[0] + " " + *why + "\n");
}

// A copy of the file's bytes and permission under the first free
// `<file>.old`, `<file>.old.1`, … name; a name that appears meanwhile is
// never replaced.
std::expected<std::string, std::string> keepCopy(const integrationEntry& file, mode_t mode) {
  integrationEntry copy;
  copy.path = file.path + ".old";
  struct stat st;
  for (int n = 1; ::lstat(copy.path.c_str(), &st) == 0; ++n) copy.path = file.path + ".old." + std::to_string(n);
  if (errno != ENOENT) return std::unexpected("lstat " + copy.path + ": " + base::proc::ErrnoText(errno));
  if (auto put = copy.publish(file.data, "", mode); !put) return std::unexpected(put.error().text);
  return copy.path;
}

std::expected<void, std::string> writeConfig(const std::string& path, std::string_view body,
                                             base::proc::Writer& notes) {
  auto target = integrationSnapshot(path);
  if (!target) return std::unexpected(target.error().text);
  if (target->info && S_ISLNK(target->info->st_mode)) {
    notes.write("Preserving linked configuration: " + path + "\n");
    return {};
  }
  const mode_t mode = target->info ? target->info->st_mode & 0777 : 0644;
  if (target->info && target->data != body) {
    auto copy = keepCopy(*target, mode);
    if (!copy) return std::unexpected(copy.error());
    notes.write("Keeping previous configuration: " + *copy + "\n");
  }
  if (auto put = target->publish(body, "", mode); !put) return std::unexpected(put.error().text);
  return {};
}

}  // namespace

namespace detail {
void setSettingLimit(std::chrono::milliseconds limit) { limitOverride() = limit; }
}  // namespace detail

std::expected<void, std::string> SetupDesktop(Env& env, const std::string& payload, base::proc::Writer& notes) {
  auto config = integrationPath(env, "XDG_CONFIG_HOME", ".config");
  if (!config) return std::unexpected(config.error());
  auto portal = integrationAsset(payload, std::string(kPortalAsset));
  if (!portal) return std::unexpected(portal.error().text);

  if (auto done = writeConfig(*config + "/Kvantum/kvantum.kvconfig", kKvantum, notes); !done) return done;
  if (auto still = portal->unchanged(); !still) return std::unexpected(still.error().text);
  if (auto done = writeConfig(*config + "/xdg-desktop-portal/niri-portals.conf", portal->data, notes); !done)
    return done;

  std::optional<std::string> bus;
  if (env.Get("DBUS_SESSION_BUS_ADDRESS").empty()) bus = base::proc::LookPath("dbus-run-session", base::proc::PathVar());
  for (const Words& command : settingCommands(themeRoots(env))) runSetting(command, env, bus, notes);
  return {};
}

}  // namespace nexil::session
