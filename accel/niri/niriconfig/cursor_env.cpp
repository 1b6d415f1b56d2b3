/*
 * Carries a cursor theme and size to programs outside niri in a fixed order: the values are
 * checked, the environment file is chosen, read and rewritten, gsettings is told, the variables go
 * to the user manager or else the session bus, and the default icon theme comes last. Failures of
 * the helper programs are dropped, while those of the environment file end the sync. Nothing is
 * rolled back, so an error in the icon theme leaves all the earlier steps in effect.
 */
#include "accel/niri/niriconfig/cursor_env.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "accel/niri/keybinds/config_text.h"
#include "accel/niri/niriconfig/child.h"
#include "accel/niri/niriconfig/managed.h"
#include "accel/niri/niriconfig/values.h"
#include "accel/runtime/py/py.h"
#include "accel/runtime/pyrt/files.h"
#include "accel/runtime/pyrt/text.h"
#include "base/file_writer.h"
#include "base/xdg.h"

namespace accel::niriconfig {

namespace {

// Every program here gets this limit: a wedged settings daemon or bus
// must not hang the command, nor the editor's lock it may hold.
constexpr int kLimit = 10;

void run_ignored(const std::vector<std::string>& args) { (void)run(args, kLimit); }

bool found(std::string_view program) { return pyrt::which(program).has_value(); }

// An absent file reads as empty text, so a first sync starts from no lines; one that exists but
// cannot be read is still an error.
std::expected<std::string, pyrt::Exc> read_if_there(const std::string& path) {
  if (!pyrt::exists(path)) return std::string();
  return keybinds::read_config_text(path);
}

// The environment file the session already carries our cursor in, else
// the one of our own; read here as the former script did, so that an
// unreadable one ends the sync before anything is written.
std::expected<std::string, pyrt::Exc> choose_env_file(const std::string& dir) {
  const std::string ours = py::join(dir, "nexil.conf");
  if (pyrt::exists(ours)) {
    auto text = keybinds::read_config_text(ours);
    if (!text) return std::unexpected(std::move(text.error()));
    // The names count anywhere in the text, even in a comment: "# XCURSOR_THEME= was here" is
    // enough to choose this file, though cursor_env_text then appends a new line instead of
    // rewriting that one.
    if (text->find("XCURSOR_THEME=") != std::string::npos || text->find("XCURSOR_SIZE=") != std::string::npos)
      return ours;
  }
  const std::string plain = py::join(dir, "cursor.conf");
  // Only a failure matters here; sync_cursor_env reads the chosen file again for its text.
  if (auto text = read_if_there(plain); !text) return std::unexpected(std::move(text.error()));
  return plain;
}

// Goes from cheap checks to the costly one: the socket, the two programs, then a real query. The
// query gets 3 seconds, well inside kLimit's 10, so a stuck manager costs little before publish
// turns to the bus.
bool manager_reachable() {
  std::string dir = base::xdg_dir("XDG_RUNTIME_DIR");
  if (!py::valid_utf8(dir)) dir.clear();
  const std::string socket = py::join(dir, "systemd/private");
  struct stat st{};
  if (::stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  if (!found("systemctl") || !found("timeout")) return false;
  auto probe = run({"timeout", "3s", "systemctl", "--user", "show-environment"}, kLimit);
  // timeout exits with 124 when it has to stop the query, so a manager that is too slow counts as
  // unreachable, like one that fails.
  return probe && probe->returncode == 0;
}

// Picks one receiver, the manager before the bus tool, and never uses both. Each takes the
// NAME=value pairs as its last arguments, so one append serves either.
void publish(const std::vector<std::string>& pairs) {
  if (pairs.empty()) return;
  std::vector<std::string> args;
  if (manager_reachable()) {
    args = {"systemctl", "--user", "set-environment"};
  } else if (found("dbus-update-activation-environment")) {
    args = {"dbus-update-activation-environment"};
  } else {
    return;
  }
  args.insert(args.end(), pairs.begin(), pairs.end());
  run_ignored(args);
}

std::expected<void, pyrt::Exc> write_icon_theme(const std::string& theme) {
  const std::string dir = py::join(py::expanduser("~"), ".local/share/icons/default");
  if (auto made = pyrt::makedirs(dir); !made) return std::unexpected(std::move(made.error()));
  const std::string file = py::join(dir, "index.theme");
  const std::string content =
      "[Icon Theme]\nName=Default\nComment=Default cursor theme\nInherits=" + theme + "\n";
  if (pyrt::exists(file)) {
    auto old = keybinds::read_config_text(file);
    if (!old) {
      // A system error, such as a directory standing at this path, skips the step quietly; text
      // that does not decode is returned and ends the sync.
      if (is_os_error(old.error().type)) return {};
      return std::unexpected(std::move(old.error()));
    }
    if (*old == content) return {};
  }
  // Others read it; its own failure does not matter to the sync.
  (void)base::write_file(file, content, {.mode = base::WriteMode::Replace, .durable = true});
  return {};
}

}  // namespace

std::string detail::cursor_env_text(const std::string& old, const std::optional<std::string>& theme,
                                    const std::optional<std::string>& size) {
  std::vector<std::string> lines;
  bool theme_written = false, size_written = false;
  for (std::string_view line : pyrt::splitlines(old)) {
    const std::string_view stripped = py::strip(line);
    // The name is looked for on the stripped line but the whole line is replaced: with the theme
    // Bibata, "  XCURSOR_THEME=old" becomes "XCURSOR_THEME=Bibata". A leading # or a longer name
    // such as XCURSOR_THEMES does not match. Repeated lines are each rewritten and stay repeated.
    if (theme && stripped.starts_with("XCURSOR_THEME=")) {
      lines.push_back("XCURSOR_THEME=" + *theme);
      theme_written = true;
    } else if (size && stripped.starts_with("XCURSOR_SIZE=")) {
      lines.push_back("XCURSOR_SIZE=" + *size);
      size_written = true;
    } else {
      lines.emplace_back(line);
    }
  }
  if (theme && !theme_written) lines.push_back("XCURSOR_THEME=" + *theme);
  if (size && !size_written) lines.push_back("XCURSOR_SIZE=" + *size);
  std::string text;
  // Whatever ended the old lines, \n joins them now, so \r\n turns into \n. No lines at all give a
  // single newline.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) text += '\n';
    text += lines[i];
  }
  return text + "\n";
}

std::optional<std::string> cursor_refusal(const std::optional<std::string>& theme,
                                          const std::optional<std::string>& size) {
  if (theme) {
    // The theme goes first, so when both values are bad only its message is returned.
    if (auto why = refusal("cursor theme", *theme, Stands::Own)) return why;
  }
  if (size) return refusal("cursor size", *size, Stands::Own);
  return std::nullopt;
}

std::expected<void, pyrt::Exc> sync_cursor_env(const std::optional<std::string>& theme,
                                               const std::optional<std::string>& size) {
  if (auto why = cursor_refusal(theme, size)) return std::unexpected(pyrt::exc("ValueError", *why));
  const std::string dir = py::join(py::expanduser("~"), ".config/environment.d");
  if (auto made = pyrt::makedirs(dir); !made) return std::unexpected(std::move(made.error()));
  auto file = choose_env_file(dir);
  if (!file) return std::unexpected(std::move(file.error()));
  auto old = read_if_there(*file);
  if (!old) return std::unexpected(std::move(old.error()));

  const std::string text = detail::cursor_env_text(*old, theme, size);
  auto written = base::write_file(*file, text, {.mode = base::WriteMode::Replace, .durable = true});
  // A failure that carries no error code is reported as EIO, so the exception has an errno either
  // way.
  if (!written) return std::unexpected(pyrt::os_exc(written.error().code ? written.error().code : EIO, *file));

  if (found("gsettings")) {
    if (theme) run_ignored({"gsettings", "set", "org.gnome.desktop.interface", "cursor-theme", *theme});
    if (size) run_ignored({"gsettings", "set", "org.gnome.desktop.interface", "cursor-size", *size});
  }

  std::vector<std::string> pairs;
  if (theme) pairs.push_back("XCURSOR_THEME=" + *theme);
  if (size) pairs.push_back("XCURSOR_SIZE=" + *size);
  publish(pairs);

  // The file lives in the icon directory named default, so Inherits=default would make that theme
  // inherit from itself.
  if (theme && !theme->empty() && *theme != "default") {
    if (auto icons = write_icon_theme(*theme); !icons) return icons;
  }
  return {};
}

}  // namespace accel::niriconfig
