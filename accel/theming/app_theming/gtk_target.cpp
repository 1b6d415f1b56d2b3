/*
 * Takes the generated palette and the desktop's interface settings and writes the theme files made
 * from them. run checks the switches and the palette before it takes the lock, then reads the
 * settings once into an Interface that the later steps share. From the palette, the mode and the
 * icon theme it builds one RoleMap, which fills the templates and the generated colour files. KDE
 * and Qt files come first, then Pywalfox, then GTK, then the record of the GTK output. An error
 * ends the run at once, so files written before it stay in place. Running programs are touched
 * only when the GTK step reports a change.
 */
#include "accel/theming/app_theming/gtk_target.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "accel/theming/app_theming/editor_targets.h"
#include "accel/theming/app_theming/files.h"
#include "accel/theming/app_theming/gtk_outputs.h"
#include "accel/theming/app_theming/gtk_polarity.h"
#include "accel/theming/app_theming/gtk_qt.h"
#include "accel/theming/app_theming/gtk_roles.h"
#include "accel/theming/app_theming/gtk_settings.h"
#include "accel/theming/app_theming/media_targets.h"
#include "accel/theming/app_theming/paths.h"
#include "accel/theming/app_theming/targets.h"
#include "accel/session/apps/icon_theme.h"
#include "accel/runtime/inifile/inifile.h"
#include "accel/runtime/jsonvalue/json.h"
#include "base/hooks.h"
#include "base/proc.h"
#include "base/utf8.h"

namespace accel::gtk_target {

using app_theming::ErrorKind;
using app_theming::fail;
using app_theming::join;

namespace {

constexpr std::chrono::milliseconds kChildLimit{10000};
// 1 MiB, the most that is read of the wallpaper's path file.
constexpr std::size_t kPathCap = 1u << 20;

// The order here is the order of the child processes in read_interface; later code finds a value
// by its key, not by its place.
constexpr const char* kInterfaceKeys[] = {"icon-theme",          "cursor-theme", "font-name",
                                          "monospace-font-name", "gtk-theme",    "color-scheme"};

// A child that may hang on a stuck session bus or settings service: it
// gets a session of its own and the target's limit, then dies with its
// group.
base::proc::Result child(const std::string& path, std::vector<std::string> argv, bool capture) {
  base::proc::Spec spec;
  spec.path = path;
  spec.argv = std::move(argv);
  // With no input to read, a child cannot sit waiting on the terminal of the caller.
  spec.in = base::proc::Input::Null;
  spec.out = capture ? base::proc::Output::Capture : base::proc::Output::Discard;
  spec.err = capture ? base::proc::Output::Capture : base::proc::Output::Discard;
  spec.session = true;
  spec.timeout = child_limit();
  return base::proc::Run(spec);
}

// Standard output decoded, trimmed and unquoted ('Adwaita' is Adwaita).
std::string cleaned(std::string_view out) {
  // Bytes that are no UTF-8 become U+FFFD instead of failing the reading. The trim runs before the
  // quotes go, so blanks inside the quotes stay part of the value.
  std::string text(trim(base::utf8::lossy(out, base::utf8::Replace::MaximalSubpart)));
  std::erase(text, '\'');
  return text;
}

// One program answers for the whole list: gsettings is looked up only when there is no dconf. The
// result holds an entry for each key, with an empty string where the reading failed, so callers
// see "not set" and never an error.
Interface read_interface() {
  auto dconf = app_theming::command_path("dconf");
  auto gsettings = dconf ? std::nullopt : app_theming::command_path("gsettings");
  Interface current;
  for (const char* key : kInterfaceKeys) {
    std::string value;
    std::optional<base::proc::Result> r;
    if (dconf)
      r = child(*dconf, {"dconf", "read", std::string("/org/gnome/desktop/interface/") + key}, true);
    else if (gsettings)
      r = child(*gsettings, {"gsettings", "get", "org.gnome.desktop.interface", key}, true);
    // Output counts only from a child that ended by itself with code 0 inside the limit; what a
    // failed or cut-off one had printed is dropped.
    if (r && r->started && r->exited && r->code == 0 && !r->timed_out) value = cleaned(r->out);
    // Each reading becomes the value of one line in settings.ini and
    // kdeglobals: one that holds a line break or another control
    // character counts as not set.
    if (app_theming::has_control(value)) value.clear();
    current.emplace_back(key, std::move(value));
  }
  return current;
}

// theme-meta.json wins over the desktop's color-scheme. A file that cannot be parsed is an error,
// not a reason to fall back.
Result<std::string> mode_of(const Paths& paths, const Interface& current) {
  auto meta = app_theming::config(join(paths.generated, "theme-meta.json"));
  if (!meta) return std::unexpected(meta.error());
  // The match is exact: "Dark" is no mode, and the choice passes to color-scheme below.
  if (const Json* m = meta->get("mode"); m && m->is_string() && (m->str() == "dark" || m->str() == "light"))
    return m->str();
  // Anything but prefer-light gives dark, an empty reading included.
  return std::string(setting(current, "color-scheme") == "prefer-light" ? "light" : "dark");
}

// Sets the GNOME icon theme when it differs from the one set now.
void apply_icon_theme(const std::string& icon) {
  // gsettings is asked again here, as the Interface may have been read through dconf and the set
  // below goes through gsettings.
  auto gsettings = app_theming::command_path("gsettings");
  std::string now;
  if (gsettings) {
    auto r = child(*gsettings, {"gsettings", "get", "org.gnome.desktop.interface", "icon-theme"}, true);
    if (r.started && !r.timed_out) now = cleaned(r.out);
  }
  if (now == icon || !gsettings) return;
  // The result is dropped: a theme that cannot be set does not stop the run.
  child(*gsettings, {"gsettings", "set", "org.gnome.desktop.interface", "icon-theme", icon}, false);
}

bool is_dir(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// "key=family,size,-1,5,50,0,0,0,0,0", the family and size split at the
// font's last space.
std::string kde_font(std::string_view key, std::string_view font) {
  // For "Source Code Pro 10" the last space is at 15, so the family is the first 15 characters and
  // the size is "10". Callers must pass a font that holds a space.
  std::size_t space = font.rfind(' ');
  std::string_view whole = font.substr(0, space);
  // Trailing white space goes; a family that begins with some keeps it.
  std::string_view t = trim(whole);
  // t is a view into whole, so the pointer difference is the length of the leading white space. "
  // Inter  10" gives whole " Inter ", an offset of 1 and a size of 5, hence the family " Inter".
  std::string_view family = t.empty() ? t : whole.substr(0, static_cast<std::size_t>(t.data() - whole.data()) + t.size());
  return std::string(key) + "=" + std::string(family) + "," + std::string(font.substr(space + 1)) +
         ",-1,5,50,0,0,0,0,0";
}

void add_fonts(RoleMap& map, const Interface& current) {
  std::string_view font = setting(current, "font-name");
  std::string_view mono = setting(current, "monospace-font-name");
  // A general font without a space has no size to split off. All four roles then become empty,
  // FONT_FIXED too, even if the monospace font is complete.
  if (font.find(' ') == std::string_view::npos) {
    for (const char* role : {"FONT_FIXED", "FONT_FONT", "FONT_MENUFONT", "FONT_TOOLBARFONT"}) map.set(role, "");
    return;
  }
  // A monospace font without a size gives way to the general font.
  map.set("FONT_FIXED", kde_font("fixed", mono.find(' ') == std::string_view::npos ? font : mono));
  map.set("FONT_FONT", kde_font("font", font));
  map.set("FONT_MENUFONT", kde_font("menuFont", font));
  map.set("FONT_TOOLBARFONT", kde_font("toolBarFont", font));
}

// A file of the user's that must be text to be edited: its bytes as read
// (none when missing) and its text.
struct Edited {
  // Goes back to files::write with the new text, so it must be the reading that text was made
  // from.
  app_theming::files::Expected read;
  std::string text;
};

Result<Edited> read_edited(const std::string& path) {
  auto read = app_theming::files::read(path);
  if (!read) return std::unexpected(read.error());
  // A missing file is edited as empty text, while read still tells it apart from an empty file.
  Edited e{*read, *read ? **read : std::string()};
  if (!base::utf8::valid(e.text)) return media_targets::not_utf8(e.text);
  return e;
}

Result<void> write_edited(const std::string& path, const Edited& e, std::string_view text) {
  auto w = app_theming::files::write(path, e.read, text);
  if (!w) return std::unexpected(w.error());
  return {};
}

Result<void> put(const std::string& path, std::string_view bytes) {
  auto w = app_theming::files::put(path, bytes);
  if (!w) return std::unexpected(w.error());
  return {};
}

Result<void> qt_and_kde(const Paths& paths, const RoleMap& map, bool have_icon, const std::string& qt_icon) {
  const std::string kdeglobals = join(paths.config, "kdeglobals");
  auto existing = read_edited(kdeglobals);
  if (!existing) return std::unexpected(existing.error());
  auto generated = template_(paths.colors, "kdeglobals.ini", map);
  if (!generated) return std::unexpected(generated.error());
  // The user's text comes first in the merge: a font already set there stays, and generated keys
  // that are absent are added.
  if (auto r = write_edited(kdeglobals, *existing, merge_ini(existing->text, *generated)); !r) return r;

  auto darkly = template_(paths.colors, "darkly.colors", map);
  if (!darkly) return std::unexpected(darkly.error());
  const std::string schemes = join(paths.data, "color-schemes");
  if (auto r = put(join(schemes, "Darkly.colors"), *darkly); !r) return r;

  // Active and inactive widgets share this one list; only the disabled one is computed apart.
  const std::string active = qt_roles(map, false);
  const std::string scheme_path = join(schemes, "nexil-qtct.conf");
  const std::string scheme = "[ColorScheme]\nactive_colors=" + active + "\ndisabled_colors=" + qt_roles(map, true) +
                             "\ninactive_colors=" + active + "\n";
  // Written before the two configurations below, which refer to it by path.
  if (auto r = put(scheme_path, scheme); !r) return r;

  for (const char* dir : {"qt6ct", "qt5ct"}) {
    const std::string path = join(join(paths.config, dir), std::string(dir) + ".conf");
    auto conf = read_edited(path);
    if (!conf) return std::unexpected(conf.error());
    // Each edit works on the result of the one before, and the file is written once after the
    // last.
    std::string text = inifile::set(conf->text, "Appearance", "color_scheme_path", scheme_path);
    text = inifile::set(text, "Appearance", "custom_palette", "true");
    // A real icon theme replaces the user's; a fallback only fills a gap. With have_icon false,
    // icon_theme=Mine stays, and a file without the key gets qt_icon.
    if (have_icon || !ini_value(text, "icon_theme")) text = inifile::set(text, "Appearance", "icon_theme", qt_icon);
    if (!ini_value(text, "style")) text = inifile::set(text, "Appearance", "style", "Darkly");
    if (auto r = write_edited(path, *conf, text); !r) return r;
  }
  return {};
}

Result<void> pywalfox(const Paths& paths, const RoleMap& map) {
  auto bytes = app_theming::read_input(join(paths.generated, "wallpaper/path.txt"), kPathCap);
  // A path that is missing, unreadable or not UTF-8 becomes an empty string in the JSON rather
  // than an error.
  std::string wallpaper = bytes && base::utf8::valid(*bytes) ? std::move(*bytes) : std::string();
  std::erase(wallpaper, '\n');
  std::string text = "{\n  \"wallpaper\": ";
  jsonvalue::write_string(wallpaper, text);
  text += ",\n  \"alpha\": \"100\",\n  \"special\": {\n    \"background\": \"" + map.get("BG") +
          "\",\n    \"foreground\": \"" + map.get("FG") + "\",\n    \"cursor\": \"" + map.get("PRIMARY") +
          "\"\n  }\n}\n";
  return put(join(paths.generated, "pywalfox-colors.json"), text);
}

Result<bool> gtk(const Paths& paths, const RoleMap& map, const Interface& current, const std::string& icon,
                 const std::string& mode) {
  bool changed = false;
  for (auto [dir, name] : {std::pair{"gtk-3.0", "gtk3.css"}, std::pair{"gtk-4.0", "gtk4.css"}}) {
    const std::string folder = join(paths.config, dir);
    if (auto r = app_theming::make_dirs(folder); !r) return std::unexpected(r.error());
    auto css = template_(paths.colors, name, map);
    if (!css) return std::unexpected(css.error());
    auto wrote = app_theming::files::generated(join(folder, "gtk.css"), *css);
    if (!wrote) return std::unexpected(wrote.error());
    auto synced = sync_settings(paths, dir, current, icon, mode);
    if (!synced) return std::unexpected(synced.error());
    // Both writes are done by now, so the short circuit skips no work.
    changed = changed || *wrote || *synced;
  }
  return changed;
}

// Programs that have the old theme loaded: the file manager quits, the GTK
// portal restarts where the user's service manager runs.
void reload(const Paths& paths) {
  // Asked first, so that the quit command is started only for a file manager that is running.
  if (media_targets::process_running(paths.home, {"nautilus"}))
    if (auto nautilus = app_theming::command_path("nautilus")) child(*nautilus, {"nautilus", "-q"}, false);
  struct stat st{};
  std::string socket = join(app_theming::xdg(paths.home), "systemd/private");
  // No socket at this path means no user service manager to talk to; a plain file there does not
  // count. try-restart in turn leaves a stopped unit stopped.
  if (::stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return;
  if (auto systemctl = app_theming::command_path("systemctl"))
    child(*systemctl, {"systemctl", "--user", "try-restart", "xdg-desktop-portal-gtk.service"}, false);
}

}  // namespace

std::chrono::milliseconds child_limit() {
  if constexpr (base::kTestHooks) {
    if (const char* v = std::getenv("NEXIL_TEST_GTK_CHILD_LIMIT_MS"); v && *v)
      return std::chrono::milliseconds(std::strtoll(v, nullptr, 10));
  }
  return kChildLimit;
}

Result<void> run(const Paths& paths, const Json& config, std::vector<std::string> words) {
  // Only the first word is taken as the option. Further on it stays among the colour words, where
  // roles refuses it.
  const bool repair = !words.empty() && words.front() == "--repair-gtk";
  if (repair) words.erase(words.begin());

  auto apps = editor_targets::toggle(config, "enableAppsAndShell", true);
  if (!apps) return std::unexpected(apps.error());
  bool qt = false;
  // A repair does not read the Qt switch at all, so a bad value there cannot fail it, and qt stays
  // false.
  if (repair) {
    if (!*apps) return {};
  } else {
    auto q = editor_targets::toggle(config, "enableQtApps", true);
    if (!q) return std::unexpected(q.error());
    qt = *q;
    if (!*apps && !qt) return {};
  }

  auto palette = media_targets::palette(paths.generated);
  if (!palette) return std::unexpected(palette.error());
  // An absent palette is a quiet success for a normal run but an error for a repair. Both end
  // before the lock is taken.
  if (!*palette) {
    if (repair) return fail(ErrorKind::Other, "missing GTK palette");
    return {};
  }

  // Taken before the settings are read: a run that cannot get it starts no program and writes no
  // theme file.
  auto held = targets::lock(targets::Target::GtkKde, paths);
  if (!held) return std::unexpected(held.error());

  const Interface current = read_interface();
  auto mode = mode_of(paths, current);
  if (!mode) return std::unexpected(mode.error());

  std::string wanted;
  // A configured name holding a control character counts as none: it
  // would add lines to settings.ini and the qt5ct/qt6ct files.
  if (const Json* v = config.pointer("/appearance/iconTheme");
      v && v->is_string() && !v->str().empty() && !app_theming::has_control(v->str()))
    wanted = v->str();
  else
    wanted = std::string(setting(current, "icon-theme"));
  // In dark mode a wanted Papirus becomes Papirus-Dark where that is installed.
  std::string icon = wanted.empty() ? std::string() : apps::icon_theme_for_mode(wanted, *mode);
  if (!icon.empty()) {
    apply_icon_theme(icon);
    auto logged = [&](std::string_view line) { app_theming::log(paths.generated, line); };
    if (auto r = polarity(paths.data, icon, logged); !r) return r;
  }
  // The fallback serves the templates and Qt alone; GNOME and the GTK settings get icon, which may
  // be empty.
  std::string qt_icon = icon;
  if (qt_icon.empty()) {
    if (is_dir(join(paths.home, ".local/share/icons/WhiteSur-dark")) || is_dir("/usr/share/icons/WhiteSur-dark"))
      qt_icon = apps::icon_theme_for_mode("WhiteSur-dark", *mode);
    else
      qt_icon = "Adwaita";
  }

  auto map = roles(**palette, words);
  if (!map) return std::unexpected(map.error());
  map->set("ACTION_TINT", *mode == "light" ? "#000000" : "#ffffff");
  map->set("icon_theme", qt_icon);
  add_fonts(*map, current);

  if (qt)
    if (auto r = qt_and_kde(paths, *map, !icon.empty(), qt_icon); !r) return r;
  if (!*apps) return {};
  if (!repair)
    if (auto r = pywalfox(paths, *map); !r) return r;
  auto changed = gtk(paths, *map, current, icon, *mode);
  if (!changed) return std::unexpected(changed.error());
  // Recorded only after both GTK folders are written, so a run that failed on the way leaves no
  // new record.
  if (auto r = record(paths); !r) return r;
  if (*changed) reload(paths);
  return {};
}

}  // namespace accel::gtk_target
