/*
 * Gathers strings that describe the theming inputs, sorts and joins them, and hashes the result,
 * so unchanged inputs give an unchanged value. The helpers append to one shared Items list: small
 * files go in by their bytes, directory trees by file metadata, and applications by presence. A
 * file hashed by content that exists but cannot be read fails the whole call, while a tree or
 * install location that cannot be opened adds nothing. Sorting comes last, so the helpers may run
 * in any order.
 */
#include "accel/theming/app_theming/fingerprint.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "accel/theming/app_theming/editor_targets.h"
#include "accel/theming/app_theming/files.h"
#include "accel/theming/app_theming/firefox_target.h"
#include "accel/theming/app_theming/paths.h"
#include "accel/theming/app_theming/targets.h"
#include "accel/theming/app_theming/terminal_target.h"
#include "accel/runtime/quote/quote.h"
#include "accel/vision/region/script.h"

namespace accel::app_theming {

namespace {

constexpr std::string_view kGeneratedInputs[] = {
    "colors.json",        "palette.json", "app-palette.json", "terminal.json",
    "theme-meta.json",    "material_colors.scss", "color.txt", "nexil-surface.json",
};

// Chromium-family programs: any name of a group counts as its first.
constexpr std::string_view kChromiumGroups[][2] = {
    {"google-chrome-stable", "google-chrome"},
    {"google-chrome-beta", ""},
    {"google-chrome-unstable", ""},
    {"chromium", "chromium-browser"},
    {"brave", "brave-browser"},
    {"helium", "helium-browser"},
    {"thorium-browser", "thorium"},
};

constexpr std::string_view kChromiumFlatpaks[] = {
    "com.google.Chrome",
    "com.brave.Browser",
    "org.chromium.Chromium",
    "io.github.ungoogled_software.ungoogled_chromium",
};

// An absent candidate is skipped, so installing, updating or removing one of these alters the
// list. For the skins directories the modification time moves when an entry directly inside is
// added or removed, not when a nested file is edited.
void stamps(Items& items, const Paths& paths) {
  const std::string xpui = "share/spotify/Apps/xpui/index.html";
  const std::string flatpak = "app/com.spotify.Client/current/active/files/extra/" + xpui;
  const std::string candidates[] = {
      "/opt/spotify/Apps/xpui/index.html",
      "/usr/share/spotify/Apps/xpui/index.html",
      join(paths.home, ".local/share/spotify-launcher/install/usr/" + xpui),
      join(paths.home, ".local/share/flatpak/" + flatpak),
      "/var/lib/flatpak/" + flatpak,
      join(paths.home, ".local/share/Steam/steamui/skins"),
      join(paths.home, ".steam/steam/steamui/skins"),
  };
  for (const auto& p : candidates) {
    struct stat st{};
    if (::stat(p.c_str(), &st) != 0) continue;
    items.push_back(quote::path(p) + ":" + std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec));
  }
}

void chromium(Items& items, const Paths& paths) {
  for (const auto& group : kChromiumGroups) {
    for (std::string_view program : group) {
      // With only chromium-browser on the path the item is still "chromium:chromium", and the
      // break keeps a second name of the group from adding it again. Empty names merely pad groups
      // that have one name.
      if (program.empty() || !command_path(program)) continue;
      items.push_back("chromium:" + std::string(group[0]));
      break;
    }
  }
  for (std::string_view id : kChromiumFlatpaks) {
    std::string sub = "flatpak/app/" + std::string(id);
    // A per-user and a system-wide install yield the same item, so moving between them leaves it
    // as it was.
    if (is_dir(join(paths.data, sub)) || is_dir("/var/lib/" + sub)) items.push_back("chromium:" + std::string(id));
  }
}

std::string flag(bool b) { return b ? "true" : "false"; }

}  // namespace

Result<void> content(Items& items, const std::string& path) {
  auto bytes = read_input(path, kSettingsCap);
  if (!bytes) {
    // Absence is a normal state and adds no item. Other errors are passed up, since treating an
    // unreadable file as absent would give a valid-looking but wrong fingerprint.
    if (bytes.error().code == ENOENT) return {};
    return fail_os(bytes.error().os_code());
  }
  items.push_back(quote::path(path) + ":" + region::script::sha1_hex(*bytes));
  return {};
}

namespace {

// The walk below one opened directory. Names are looked up relative to
// its descriptor, which spares the kernel a walk of the whole path for
// every one of a payload's thousands of files.
void walk(Items& items, int dfd, const std::string& dir, bool follow_links, std::set<std::pair<dev_t, ino_t>>& seen) {
  // This function owns dfd from here on and closes it on each way out, so callers must not close
  // it themselves.
  struct stat st{};
  if (::fstat(dfd, &st) != 0) {
    ::close(dfd);
    return;
  }
  auto key = std::make_pair(st.st_dev, st.st_ino);
  // The key goes in on entry and comes out on exit, so the set holds just the chain of open
  // ancestors. A link back to an ancestor stops here, while one directory reached through two
  // siblings is walked under both names.
  if (!seen.insert(key).second) {
    ::close(dfd);
    return;
  }
  DIR* d = ::fdopendir(dfd);
  // A failed fdopendir leaves the descriptor with us; after a successful one, closedir releases
  // it.
  if (!d) {
    ::close(dfd);
    seen.erase(key);
    return;
  }
  std::vector<std::string> names;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  // readdir promises no order, so sorting gives direct callers of tree a repeatable list too.
  std::sort(names.begin(), names.end());
  // Without following, a symbolic link reports itself as a link, matches neither branch below and
  // drops out. With following, the size, inode and times are those of its target.
  int flags = follow_links ? 0 : AT_SYMLINK_NOFOLLOW;
  for (const auto& name : names) {
    struct stat es{};
    if (::fstatat(::dirfd(d), name.c_str(), &es, flags) != 0) continue;
    std::string entry = join(dir, name);
    if (S_ISREG(es.st_mode)) {
      std::string item = quote::path(entry);
      // The inode reveals a file replaced by another of equal size and modification time, which
      // the other fields would miss.
      for (auto n : {static_cast<std::uint64_t>(es.st_size), static_cast<std::uint64_t>(es.st_ino)}) {
        item += ':';
        item += std::to_string(n);
      }
      item += ':';
      item += std::to_string(es.st_mtim.tv_sec);
      item += ':';
      item += std::to_string(es.st_mtim.tv_nsec);
      items.push_back(std::move(item));
    } else if (S_ISDIR(es.st_mode)) {
      // O_NOFOLLOW also covers a directory swapped for a link after the fstatat: the open then
      // fails and the entry is skipped.
      int sub = ::openat(::dirfd(d), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW));
      if (sub >= 0) walk(items, sub, entry, follow_links, seen);
    }
  }
  ::closedir(d);
  seen.erase(key);
}

}  // namespace

void tree(Items& items, const std::string& dir, bool follow_links, std::set<std::pair<dev_t, ino_t>>& seen) {
  // The starting directory is opened through a link even when follow_links is false; the flag
  // governs the entries below it.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;
  walk(items, dfd, dir, follow_links, seen);
}

Result<std::string> fingerprint(const Paths& paths) {
  Items items;
  for (std::string_view name : kGeneratedInputs)
    if (auto r = content(items, join(paths.generated, name)); !r) return std::unexpected(r.error());
  if (auto r = content(items, paths.config_file); !r) return std::unexpected(r.error());

  std::set<std::pair<dev_t, ino_t>> seen;
  tree(items, paths.colors, false, seen);
  // For a defaults tree, the directory two levels above colors also holds a runtime script that is
  // hashed by content.
  if (is_defaults_tree(paths.colors)) {
    std::string root = *parent(*parent(paths.colors));
    if (auto r = content(items, join(root, "scripts/lib/color-module-runtime.sh")); !r)
      return std::unexpected(r.error());
  }
  for (const auto& entry : entries(paths.modules)) {
    std::string colors = join(entry, "colors");
    if (!is_dir(colors)) continue;
    std::set<std::pair<dev_t, ino_t>> fresh;
    tree(items, colors, true, fresh);
  }
  stamps(items, paths);
  for (const std::string& profile : firefox::firefox_profiles(paths)) items.push_back("firefox:" + quote::path(profile));
  chromium(items, paths);
  // Just the presence of a value counts; a different socket path gives the same item.
  if (!env_text("KELBO_SOCKET").empty()) items.push_back("kelbo");

  bool any_native = false;
  for (targets::Target t : targets::all()) {
    std::string manifest = targets::manifest(t, paths.colors);
    auto doc = config(manifest);
    if (!doc) continue;
    if (!targets::declared(paths.colors, manifest, *doc)) continue;
    items.push_back("app-target:" + std::string(targets::name(t)) + ":" + flag(targets::installed(t, paths)));
    any_native = true;
  }
  // The program's identity and the presence flags matter only to native targets, so without a
  // declared one they stay out and cannot change the fingerprint.
  if (any_native) {
    auto identity = targets::binary_identity();
    if (!identity) return std::unexpected(identity.error());
    // The resolved directory is recorded, so an unset variable and one that spells out the default
    // path give the same item.
    std::string claude = env_text("CLAUDE_CONFIG_DIR");
    if (claude.empty()) claude = join(paths.home, ".claude");
    items.push_back("app-target-native-v1:" + *identity + ":" + quote::path(paths.home) + ":" +
                    quote::path(paths.config) + ":" + quote::path(claude));
    for (const auto& fork : editor_targets::kVscodeForks)
      items.push_back("vscode:" + std::string(fork.key) + ":" + flag(is_dir(join(paths.config, fork.name))));
    for (const auto& term : terminal_target::kTerminals)
      items.push_back("terminal:" + std::string(term.name) + ":" + flag(command_path(term.program).has_value()));
  }

  std::sort(items.begin(), items.end());
  std::string joined;
  // The newline between items keeps neighbours apart: "ab","c" and "a","bc" would otherwise hash
  // alike.
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) joined += '\n';
    joined += items[i];
  }
  return "native-v1:" + region::script::sha1_hex(joined);
}

}  // namespace accel::app_theming
