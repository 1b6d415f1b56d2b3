#include "accel/session/apps/desktop_entries.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "accel/session/apps/scan_steps.h"
#include "accel/runtime/unitext/text.h"
#include "base/path.h"
#include "base/read_file.h"
#include "base/utf8.h"
#include "base/xdg.h"

namespace accel::apps {

namespace {

constexpr std::string_view kDefaultDataDirs = "/usr/local/share:/usr/share:/var/lib/flatpak/exports/share";

// A desktop entry is a few kilobytes, a heavily translated one a few
// hundred; past this a "file" is something else and is passed over.
constexpr std::size_t kMaxEntryBytes = 16u << 20;

// A variable's value, or none when it is unset or not UTF-8.
const char* utf8_env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && base::utf8::valid(v) ? v : nullptr;
}

std::vector<std::string> application_dirs() {
  // Only absolute folders are searched: a relative one would list what
  // lies below the working directory.
  const std::string data_home =
      base::xdg_dir_if_home(utf8_env("XDG_DATA_HOME"), base::home_dir(utf8_env("HOME")), ".local/share");
  const char* dirs_env = utf8_env("XDG_DATA_DIRS");
  const std::string_view data_dirs = dirs_env ? std::string_view(dirs_env) : kDefaultDataDirs;

  std::vector<std::string> dirs;
  if (!data_home.empty())
    dirs = {base::join_path(data_home, "applications"), base::join_path(data_home, "flatpak/exports/share/applications")};
  for (const std::string& dir : base::xdg_dirs(data_dirs)) dirs.push_back(base::join_path(dir, "applications"));
  return dirs;
}

// The directory's qualifying entries in byte order; none when it cannot
// be listed.
std::vector<std::string> list_entries(const std::string& dir) {
  std::vector<std::string> paths;
  for (const std::string& path : desktop_entry_files(dir)) paths.push_back(path);
  std::sort(paths.begin(), paths.end());
  return paths;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return low(x) == low(y);
         });
}

std::vector<std::string> split_list(std::string_view value) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i <= value.size();) {
    std::size_t semi = value.find(';', i);
    if (semi == std::string_view::npos) semi = value.size();
    if (semi > i) out.emplace_back(value.substr(i, semi - i));
    i = semi + 1;
  }
  return out;
}

// The main group's keys of one file; none when the entry is not shown.
std::optional<DesktopEntryInfo> parse_entry(std::string_view text, std::string id) {
  DesktopEntryInfo info;
  info.id = std::move(id);
  std::string type;
  bool hidden = false, no_display = false, in_main = false;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) lf = text.size();
    std::string_view line = text.substr(start, lf - start);
    start = lf + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = unitext::strip(line);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      in_main = line == "[Desktop Entry]";
      continue;
    }
    if (!in_main) continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = unitext::strip(line.substr(0, eq));
    const std::string_view value = unitext::strip(line.substr(eq + 1));
    auto first_wins = [&](std::string& field) {
      if (field.empty()) field = value;
    };
    if (key == "Name") {
      first_wins(info.name);
    } else if (key == "GenericName") {
      first_wins(info.generic_name);
    } else if (key == "Comment") {
      first_wins(info.comment);
    } else if (key == "Type") {
      type = value;
    } else if (key == "Exec") {
      info.exec = value;
    } else if (key == "Icon") {
      info.icon = value;
    } else if (key == "StartupWMClass") {
      info.wm_class = value;
    } else if (key == "Hidden") {
      hidden = ascii_iequals(value, "true");
    } else if (key == "NoDisplay") {
      no_display = ascii_iequals(value, "true");
    } else if (key == "Terminal") {
      info.terminal = ascii_iequals(value, "true");
    } else if (key == "Categories") {
      info.categories = split_list(value);
    } else if (key == "Keywords") {
      info.keywords = split_list(value);
    }
  }
  if (no_display || hidden || !(type.empty() || type == "Application") || info.name.empty()) return std::nullopt;
  return info;
}

}  // namespace

std::vector<DesktopEntryInfo> scan_desktop_entries() {
  std::vector<DesktopEntryInfo> found;
  std::unordered_set<std::string> claimed;
  base::ReadOptions read;
  // Only regular files, links to them included: a FIFO or a device under
  // a .desktop name must not stall the launcher, which scans on every
  // keystroke.
  read.regular_only = true;
  read.follow_link = true;
  read.max_bytes = kMaxEntryBytes;
  for (const std::string& dir : application_dirs()) {
    for (const std::string& path : list_entries(dir)) {
      std::string id = base::utf8::lossy(base::base_name(path), base::utf8::Replace::MaximalSubpart);
      if (!claimed.insert(id).second) continue;
      auto text = base::read_file(path, read);
      if (!text || !base::utf8::valid(*text)) continue;
      if (auto info = parse_entry(*text, std::move(id))) found.push_back(std::move(*info));
    }
  }
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(found.size());
  for (std::size_t i = 0; i < found.size(); ++i) keys.emplace_back(unitext::lower(found[i].name), i);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<DesktopEntryInfo> sorted;
  sorted.reserve(found.size());
  for (const auto& [key, i] : keys) sorted.push_back(std::move(found[i]));
  return sorted;
}

}  // namespace accel::apps
