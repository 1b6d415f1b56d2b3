/*
 * Switches an editor's settings to the theme and back, and keeps the extension's entry in the
 * editor's registry. Settings are read through the comment stripper into a map, changed there, and
 * written back only if something changed. Applying the theme records the user's previous choice in
 * the settings themselves, and restoring reads it from there. Colour customizations are taken out
 * in both directions and backed up before the settings are rewritten. The registry functions
 * follow the same read, change and replace pattern on a list, and the last two functions delete
 * extension directories.
 */
#include "accel/theming/vscode/settings.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <vector>

#include "accel/runtime/gojsonv/decode.h"
#include "accel/theming/gotheme/write.h"
#include "accel/theming/vscode/files.h"
#include "accel/theming/vscode/forks.h"
#include "accel/theming/vscode/jsonc.h"
#include "accel/theming/vscode/package.h"
#include "base/file_writer.h"
#include "base/output.h"

namespace accel::vscode {

namespace {

using gotheme::J;

constexpr std::string_view kThemeKey = "workbench.colorTheme";
// Holds the user's own theme name inside the settings file while ours is active, so restoring
// needs no other state.
constexpr std::string_view kPreviousKey = "nexil.previousColorTheme";
constexpr std::string_view kCustomizations[] = {"workbench.colorCustomizations", "editor.tokenColorCustomizations",
                                                "editor.semanticTokenColorCustomizations"};

bool is_dir(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Missing also covers a file that holds just null. Failed means the content is unknown, and
// callers must not write over it.
enum class Read { Map, Missing, Failed };
struct Settings {
  Read state = Read::Missing;
  J::Members map;
  std::string error;
  // Set when the file was read but did not parse, which restore_settings treats differently from a
  // file it could not read.
  bool undecodable = false;
};

// The settings decoded once after one pass of the comment stripper; the
// literal null reads as no settings at all.
Settings read_settings(const std::string& path) {
  Settings s;
  auto bytes = read_file(path);
  if (!bytes) {
    if (bytes.error().missing) return s;
    s.state = Read::Failed;
    s.error = bytes.error().text;
    return s;
  }
  auto decoded = gojsonv::unmarshal_map(strip_jsonc_comments(*bytes));
  if (decoded.error) {
    s.state = Read::Failed;
    s.undecodable = true;
    s.error = "parse " + path + ": " + *decoded.error;
    return s;
  }
  if (decoded.map) {
    s.state = Read::Map;
    s.map = std::move(*decoded.map);
  }
  return s;
}

// An absent key and a value that is not a string both give an empty string, so a theme setting of
// 5 is handled as if none were set.
std::string string_member(const J::Members& map, std::string_view key) {
  auto it = map.find(std::string(key));
  return it != map.end() && it->second.kind() == J::String ? it->second.text() : std::string();
}

// Removes the customization keys; true when one was there. Those holding
// anything go into `kept`.
bool take_customizations(J::Members& map, J::Members& kept) {
  bool changed = false;
  for (std::string_view key : kCustomizations) {
    auto it = map.find(std::string(key));
    if (it == map.end()) continue;
    changed = true;
    const J& v = it->second;
    // Each kind has its own empty form. Such values are removed without a backup, since they hold
    // nothing to lose; a number or a boolean counts as content.
    const bool empty = v.kind() == J::Null || (v.kind() == J::String && v.text().empty()) ||
                       (v.kind() == J::Map && v.members().empty()) || (v.kind() == J::Object && v.pairs().empty()) ||
                       (v.kind() == J::Array && v.items().empty());
    // The value is moved out before the erase destroys it, and the emptiness test above has to
    // come before the move.
    if (!empty) kept.emplace(it->first, std::move(it->second));
    map.erase(it);
  }
  return changed;
}

// The user's own colour overrides, saved beside the settings before they
// leave it: the first backup name nobody holds, never one overwritten.
std::expected<std::string, std::pair<std::string, std::string>> save_customizations(const std::string& settings_path,
                                                                                     const J::Members& kept) {
  std::string text;
  gotheme::write(text, J::map(kept), "  ", 0);
  text += '\n';
  const std::string dir = dir_of(settings_path);
  base::WriteOptions opts;
  opts.durable = true;
  opts.exclusive = true;
  struct stat st{};
  // The backup takes the permission bits of the settings file, so values from a private file don't
  // end up in a more widely readable one.
  if (::stat(settings_path.c_str(), &st) == 0) opts.file_mode = st.st_mode & 07777;
  for (int n = 1;; ++n) {
    // The first name has no number and the second ends in -2.
    const std::string name = n == 1 ? "settings.nexil-backup.json" : "settings.nexil-backup-" + std::to_string(n) + ".json";
    const std::string path = join({dir, name});
    struct stat taken{};
    // lstat also sees a dangling link, so a name held by one counts as taken.
    if (::lstat(path.c_str(), &taken) == 0) continue;
    auto written = base::write_file(path, text, opts);
    if (written) return path;
    // The name was free at the lstat but taken by the time the file was put in place, so the next
    // number is tried. Other failures end the loop.
    if (written.error().step == base::WriteStep::Link && written.error().code == EEXIST) continue;
    return std::unexpected(std::make_pair(path, writer_text(path, written.error())));
  }
}

// Writes the settings, their customizations saved first when they held
// anything; the failure as the generators word it, with its path.
std::expected<void, std::pair<std::string, std::string>> store(const std::string& path, const J::Members& map,
                                                               const J::Members& kept) {
  // The backup comes first: if it fails, the settings are not written and still hold the
  // customizations.
  if (!kept.empty()) {
    auto saved = save_customizations(path, kept);
    if (!saved) return std::unexpected(saved.error());
    (void)base::err("  note: saved the removed colour customizations to " + *saved + "\n");
  }
  if (auto w = write_settings(path, map); !w) return std::unexpected(std::make_pair(path, w.error()));
  return {};
}

// A registry written whole: a temporary of its own beside it, then one
// rename.
std::expected<void, std::string> write_registry(const std::string& registry, const J::Items& entries) {
  const J list = J::array(entries);
  // JSON has no form for infinity or NaN, so such a list is refused before the registry is
  // touched.
  if (auto finite = gotheme::check_finite(list); !finite) return std::unexpected(finite.error());
  std::string text;
  gotheme::write_compact(text, list);
  return replace_file(registry, text);
}

}  // namespace

std::expected<void, std::string> write_settings(const std::string& path, const J::Members& settings) {
  // The editor may not have been started yet, in which case its settings folder does not exist.
  if (auto made = mkdir_all(dir_of(path)); !made) return made;
  std::string text;
  gotheme::write(text, J::map(settings), "  ", 0);
  text += '\n';
  // An editor's whole configuration: never left half written.
  base::WriteOptions opts;
  opts.mode = base::WriteMode::Direct;
  opts.durable = true;
  opts.create_mode = 0644;
  opts.temp_prefix = ".settings.json.";
  if (auto written = base::write_file(path, text, opts); !written)
    return std::unexpected(writer_text(path, written.error()));
  return {};
}

// A settings file that can't be read or parsed is left alone and reported. A missing one starts as
// an empty map, so the theme key is written to a new file.
std::expected<void, std::string> apply_theme(const std::string& settings_path, std::string_view label) {
  Settings s = read_settings(settings_path);
  if (s.state == Read::Failed) return std::unexpected(s.error);
  const std::string current = string_member(s.map, kThemeKey);
  bool changed = false;
  // One of our own labels is not recorded as the previous theme. Going from "Foo" to the dark
  // variant stores "Foo", and going on to the light one leaves it there, so a restore still finds
  // the user's choice.
  if (!current.empty() && !is_our_label(current)) {
    s.map.insert_or_assign(std::string(kPreviousKey), J::string(current));
    changed = true;
  }
  J::Members kept;
  // The call stands first because || would skip it once changed is true, and the customizations
  // would stay in the map.
  changed = take_customizations(s.map, kept) || changed;
  if (current != label) {
    s.map.insert_or_assign(std::string(kThemeKey), J::string(std::string(label)));
    changed = true;
  }
  // A rewrite would drop the user's comments and formatting, so settings that already match are
  // not written.
  if (!changed) return {};
  if (auto w = store(settings_path, s.map, kept); !w) return std::unexpected(w.error().second);
  return {};
}

bool restore_settings(const std::string& settings_path) {
  Settings s = read_settings(settings_path);
  // A file that could not be read counts as done, with nothing changed; one that does not parse is
  // reported as a failure.
  if (s.state == Read::Failed) return !s.undecodable;
  if (s.state == Read::Missing) return true;
  const std::string current = string_member(s.map, kThemeKey);
  bool changed = false;
  // If the user has since picked another theme, that choice stays and just the leftover keys are
  // removed below.
  if (is_our_label(current)) {
    const std::string previous = string_member(s.map, kPreviousKey);
    // Without a recorded theme the key is erased, which leaves the editor on its default.
    if (!previous.empty()) s.map.insert_or_assign(std::string(kThemeKey), J::string(previous));
    else s.map.erase(std::string(kThemeKey));
    changed = true;
  }
  // The erase must run before the || for the same reason as the call below: otherwise a changed
  // theme would leave the recorded name behind.
  changed = s.map.erase(std::string(kPreviousKey)) > 0 || changed;
  J::Members kept;
  changed = take_customizations(s.map, kept) || changed;
  if (!changed) return true;
  if (auto w = store(settings_path, s.map, kept); !w) {
    (void)base::err("Failed to write " + w.error().first + ": " + w.error().second + "\n");
    return false;
  }
  return true;
}

std::expected<void, std::string> register_extension(std::string_view key) {
  const std::string extensions = get_extensions_dir(key);
  const std::string registry = join({extensions, "extensions.json"});
  J::Items entries;
  auto bytes = read_file(registry);
  // A missing registry starts as an empty list, but another read failure stops here, since writing
  // would discard entries that could not be seen.
  if (!bytes && !bytes.error().missing) return std::unexpected(bytes.error().text);
  if (bytes) {
    auto decoded = gojsonv::unmarshal_map_slice(*bytes);
    if (decoded.error) return std::unexpected(*decoded.error);
    if (decoded.list) entries = std::move(*decoded.list);
  }
  // An existing entry ends the call without a write, so registering twice adds one entry.
  for (const J& e : entries)
    if (entry_id(e) == kExtensionId) return {};
  entries.push_back(registry_entry(join({extensions, kExtensionName})));
  return write_registry(registry, entries);
}

void unregister_extension(std::string_view key) {
  const std::string registry = join({get_extensions_dir(key), "extensions.json"});
  auto bytes = read_file(registry);
  if (!bytes) return;
  auto decoded = gojsonv::unmarshal_map_slice(*bytes);
  if (decoded.error) return;
  J::Items kept;
  bool removed = false;
  if (decoded.list)
    for (J& e : *decoded.list) {
      // The identifier is read before the entry is moved, and each matching entry goes, duplicates
      // included. The others keep their order.
      if (entry_id(e) == kExtensionId) removed = true;
      else kept.push_back(std::move(e));
    }
  // The file is replaced only when an entry was dropped. This is best effort: here and on the
  // early returns above the caller is not told of a failure.
  if (removed) (void)write_registry(registry, kept);
}

void clean_legacy_extensions(std::string_view key) {
  const std::string legacy = join({get_extensions_dir(key), kLegacyExtensionDir});
  if (!is_dir(legacy)) return;
  std::error_code ec;
  // The error_code overload reports through ec instead of throwing, and the result is ignored, so
  // a leftover directory does not stop the caller.
  std::filesystem::remove_all(legacy, ec);
}

void remove_extension(std::string_view key) {
  const std::string dir = join({get_extensions_dir(key), kExtensionName});
  if (!is_dir(dir)) return;
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  // Unlike the legacy cleanup, a failure here is printed, though it is not returned. A directory
  // that was absent from the start is not an error.
  if (ec)
    (void)base::err("Failed to remove extension dir " + dir + ": unlinkat " + dir + ": " + reason(ec.value()) + "\n");
}

}  // namespace accel::vscode
