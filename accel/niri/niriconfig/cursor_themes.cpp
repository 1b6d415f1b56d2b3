/*
 * Prints the installed cursor themes as a JSON list, and reads the cursor theme and size out of
 * niri's configuration to hand them to the session's environment. Listing walks the icon
 * directories in turn, gathers the names into one shared vector and sorts it at the end. Syncing
 * reads the text, finds the cursor block, matches both settings by pattern and checks the theme
 * before anything is handed on. A refusal or a missing setting is printed as an error with status
 * 1, while an exception value goes back to the caller unprinted.
 */
#include "accel/niri/niriconfig/cursor_themes.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "accel/niri/keybinds/config_text.h"
#include "accel/niri/niriconfig/cursor_env.h"
#include "accel/niri/niriconfig/document.h"
#include "accel/niri/niriconfig/files.h"
#include "accel/niri/niriconfig/kdl.h"
#include "accel/niri/niriconfig/managed.h"
#include "accel/niri/niriconfig/numbers.h"
#include "accel/niri/niriconfig/pathlib.h"
#include "accel/niri/niriconfig/pattern.h"
#include "accel/niri/niriconfig/values.h"
#include "accel/runtime/py/py.h"
#include "accel/runtime/pyrt/files.h"
#include "base/xdg.h"

namespace accel::niriconfig {

namespace {

// stat follows symbolic links, so a linked theme counts; a dangling link or any other failure
// reads as no directory.
bool is_dir(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> icon_dirs() {
  std::string data = base::xdg_absolute(std::getenv("XDG_DATA_HOME"));
  if (data.empty()) data = py::expanduser("~/.local/share");
  const std::string home = pathlib_bytes(data);
  return {pathlib_bytes(home + "/icons"), "/usr/share/icons", py::expanduser("~/.icons")};
}

// The theme names in `dir`, added to `names` unless already there.
std::expected<void, pyrt::Exc> add_themes(const std::string& dir, std::vector<std::string>& names) {
  // The caller has passed over missing directories, so a failure here is mostly one that exists
  // but may not be read; it ends the whole listing.
  DIR* d = ::opendir(dir.c_str());
  if (!d) return std::unexpected(pyrt::os_exc(errno, dir));
  while (const dirent* e = ::readdir(d)) {
    const std::string_view entry = e->d_name;
    if (entry == "." || entry == "..") continue;
    const std::string path = dir + "/" + std::string(entry);
    if (!is_dir(path) || !is_dir(path + "/cursors")) continue;
    std::string name = path_str(entry);
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  }
  ::closedir(d);
  return {};
}

}  // namespace

Outcome list_cursor_themes(Words) {
  std::vector<std::string> names;
  for (const std::string& dir : icon_dirs()) {
    if (!is_dir(dir)) continue;
    if (auto added = add_themes(dir, names); !added) return std::unexpected(added.error());
  }
  std::sort(names.begin(), names.end());
  Json list = Json::list();
  for (const std::string& name : names) list.push(s(name));
  emit(list);
  return 0;
}

Outcome sync_cursor(Words) {
  constexpr std::string_view kNotFound = "No cursor theme/size found in niri config";
  const auto text = keybinds::read_config_text(section_file("config.d/10-input-and-cursor.kdl"));
  if (!text) {
    // A file that cannot be opened counts as nothing found, but text that cannot be decoded goes
    // up as an exception.
    if (!is_os_error(text.error().type)) return std::unexpected(text.error());
    error(kNotFound);
    return 1;
  }
  std::optional<std::string> theme, size;
  std::optional<Int> size_value;
  if (const auto bounds = find_block_bounds(*text, "cursor", true)) {
    // Searched as it stands: a commented theme line inside the block counts.
    const std::string_view body =
        std::string_view(*text).substr(bounds->body_start, bounds->body_end - bounds->body_start);
    theme = cap(R"re(xcursor-theme\s+"([^"]*)")re", body);
    if (const auto digits = cap(R"re(xcursor-size\s+([0-9]+))re", body)) {
      // The digits become a number and are written out anew, so 0024 is handed on as 24.
      const auto number = int_of(*digits);
      if (!number) return std::unexpected(number.error());
      size_value = *number;
      size.emplace();
      py::dumps_into(Json(*number), *size);
    }
  }
  // Presence is tested, not content: an empty theme string still goes on to be synced.
  if (!theme && !size) {
    error(kNotFound);
    return 1;
  }
  // The same rule as for a theme the settings pages set: a KDL string may
  // span lines and hold escapes, and the theme goes into environment files
  // and the manager's variables as it is.
  if (theme) {
    if (auto why = refusal("cursor theme", *theme, Stands::Quoted)) {
      error(*why);
      return 1;
    }
  }
  if (auto synced = sync_cursor_env(theme, size); !synced) return std::unexpected(synced.error());
  emit(obj({{"synced", Json(true)},
            {"theme", theme ? s(*theme) : Json()},
            {"size", size_value ? Json(*size_value) : Json()}}));
  return 0;
}

}  // namespace accel::niriconfig
