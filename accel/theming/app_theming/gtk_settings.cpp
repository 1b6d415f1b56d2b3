/*
 * Edits INI text line by line without building a model of it: views are cut from the text, lines
 * are compared, copied or dropped, and values go in through inifile::set. sync_settings ties most
 * helpers together: it reads settings.ini, takes that or the shipped defaults as a base, cleans
 * it, sets the keys and writes the result. merge_ini walks generated text in the same way and lays
 * it over the user's. Returned string_views point into the caller's data, which must outlive them.
 */
#include "accel/theming/app_theming/gtk_settings.h"

#include "accel/theming/app_theming/files.h"
#include "accel/theming/app_theming/media_targets.h"
#include "accel/runtime/inifile/inifile.h"
#include "accel/runtime/pyrt/text.h"
#include "accel/theming/app_theming/paths.h"
#include "accel/vision/region/script.h"
#include "base/utf8.h"

namespace accel::gtk_target {

using app_theming::join;

namespace {

// A shipped defaults file is small; anything larger is not one.
constexpr std::size_t kDefaultsCap = 4u << 20;

// Unicode's White_Space characters. A zero width space (U+200B) or a byte order mark (U+FEFF) is
// not among them and stays part of a key.
bool space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// Decoding runs from the front, and end moves past each character that is not white space, so
// whatever follows the last one falls away: "a b  " ends at 3, an all-blank text at 0. A byte that
// does not decode counts as one kept byte.
std::string_view trim_end(std::string_view s) {
  std::size_t end = 0;
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    std::size_t n = base::utf8::decode_at(s, i, cp);
    bool ws = n != 0 && space(cp);
    if (n == 0) n = 1;
    if (!ws) end = i + n;
    i += n;
  }
  return s.substr(0, end);
}

// Lines for their meaning: split at line feeds, a carriage return before
// one dropped, no empty last line after a final line feed.
template <class F>
void for_lines(std::string_view text, F&& f) {
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    f(line);
  }
}

constexpr std::string_view kFontKeys[] = {"font", "fixed", "menuFont", "toolBarFont"};

}  // namespace

// An absent key and an empty one look the same to the caller; of duplicates the first wins.
std::string_view setting(const Interface& current, std::string_view key) {
  for (const auto& [k, v] : current)
    if (k == key) return v;
  return {};
}

std::string_view trim(std::string_view s) {
  s = trim_end(s);
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t cp = 0;
    std::size_t n = base::utf8::decode_at(s, i, cp);
    // A byte that does not decode ends the trimming; its length of 0 would otherwise hold i in
    // place forever.
    if (n == 0 || !space(cp)) break;
    i += n;
  }
  return s.substr(i);
}

std::optional<std::string_view> ini_value(std::string_view text, std::string_view key) {
  std::optional<std::string_view> found;
  for_lines(text, [&](std::string_view line) {
    // for_lines has no early exit, so once a value is found the later lines are passed over here.
    if (found) return;
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return;
    if (trim(line.substr(0, eq)) != key) return;
    // Only the first equals sign splits the line, so a=b=c has the value b=c.
    std::string_view right = trim(line.substr(eq + 1));
    if (!right.empty()) found = right;
  });
  return found;
}

std::string merge_ini(std::string_view existing, std::string_view generated) {
  if (existing.empty()) return std::string(generated);
  std::string result(existing);
  std::string section;
  for_lines(generated, [&](std::string_view line) {
    // Tested before the search for an equals sign, so a section name may contain one.
    if (!line.empty() && line.front() == '[' && line.back() == ']' && line.size() >= 2) {
      section = std::string(line.substr(1, line.size() - 2));
      return;
    }
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return;
    // A key written with spaces around it would never match the line it
    // set last time and be appended again on every merge.
    std::string_view key = trim(line.substr(0, eq));
    std::string_view value = line.substr(eq + 1);
    if (section == "General") {
      // This asks the user's original text, not result, so a font set during this merge is not
      // taken for the user's own. The section plays no part: font=X under [Other] also keeps the
      // generated font out.
      for (std::string_view font : kFontKeys)
        if (key == font && ini_value(existing, key)) return;
    }
    result = inifile::set(result, section, key, value);
  });
  return result;
}

// An indented header does not count; sync_settings then backs the file up and starts from another
// base.
bool settings_section(std::string_view text) {
  bool found = false;
  for_lines(text, [&](std::string_view line) { found = found || trim_end(line) == "[Settings]"; });
  return found;
}

std::string clean_settings(std::string_view base, bool gtk4) {
  std::string out;
  out.reserve(base.size());
  while (!base.empty()) {
    std::size_t nl = base.find('\n');
    // The piece includes its line feed, if it has one, so that copying it back changes no byte.
    std::string_view piece = base.substr(0, nl == std::string_view::npos ? base.size() : nl + 1);
    base.remove_prefix(piece.size());
    std::string_view line = piece;
    while (line.ends_with('\n')) line.remove_suffix(1);
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      out += piece;
      continue;
    }
    std::string_view key = trim(line.substr(0, eq));
    if (key == "gtk-modules") {
      std::vector<std::string_view> kept;
      bool removed = false;
      std::string_view items = line.substr(eq + 1);
      while (true) {
        std::size_t colon = items.find(':');
        std::string_view item = items.substr(0, colon);
        if (trim(item) == "colorreload-gtk-module")
          removed = true;
        else
          kept.push_back(item);
        if (colon == std::string_view::npos) break;
        items.remove_prefix(colon + 1);
      }
      if (!removed) {
        out += piece;
      } else if (!kept.empty()) {
        // The key and the kept items go back untrimmed: "gtk-modules = foo: colorreload-gtk-module
        // :bar" keeps " foo" and "bar" and becomes "gtk-modules = foo:bar". When no item is kept,
        // the whole line goes.
        out += line.substr(0, eq);
        out += '=';
        for (std::size_t i = 0; i < kept.size(); ++i) {
          if (i) out += ':';
          out += kept[i];
        }
        out += '\n';
      }
      continue;
    }
    // This applies in every section. For GTK 3 the line may stay, because sync_settings sets its
    // value afterwards.
    if (gtk4 && key == "gtk-application-prefer-dark-theme") continue;
    out += piece;
  }
  return out;
}

Result<bool> sync_settings(const Paths& paths, std::string_view dir, const Interface& current,
                           std::string_view icon_theme, std::string_view mode) {
  const std::string folder = join(paths.config, dir);
  const std::string path = join(folder, "settings.ini");
  // The text as first read is kept until the end, where write gets it as the expected old content
  // and fails if the file has changed since.
  auto read = app_theming::files::read(path);
  if (!read) return std::unexpected(read.error());
  std::string_view text = *read ? std::string_view(**read) : std::string_view();
  // Checked before anything is written, so a file that is not UTF-8 is neither backed up nor
  // replaced.
  if (!base::utf8::valid(text)) return media_targets::not_utf8(text);

  std::string base_text;
  if (settings_section(text)) {
    base_text = text;
  } else {
    if (!text.empty()) {
      // A file that lost its section is kept beside it before it is
      // replaced; the same damage in the same second is one backup.
      std::string backup = join(folder, "settings.ini.corrupt-" + pyrt::now_strftime("%Y%m%d-%H%M%S") + "-" +
                                            region::script::sha1_hex(text).substr(0, 12) + ".bak");
      // With the old backup in hand, write can leave an identical one as it is. A failure here
      // returns before settings.ini is touched.
      auto old = app_theming::files::read(backup);
      if (!old) return std::unexpected(old.error());
      if (auto w = app_theming::files::write(backup, *old, text); !w) return std::unexpected(w.error());
    }
    std::string defaults = join(join(join(paths.colors, "../../defaults"), dir), "settings.ini");
    // Defaults that cannot be read or are not UTF-8 are no error: a bare section header is base
    // enough for the keys below.
    auto shipped = app_theming::read_input(defaults, kDefaultsCap);
    if (shipped && base::utf8::valid(*shipped))
      base_text = std::move(*shipped);
    else
      base_text = "[Settings]\n";
  }

  const bool gtk4 = dir == "gtk-4.0";
  std::string next = clean_settings(base_text, gtk4);
  const std::pair<std::string_view, std::string_view> keys[] = {
      {"gtk-icon-theme-name", icon_theme},
      {"gtk-cursor-theme-name", setting(current, "cursor-theme")},
      {"gtk-font-name", setting(current, "font-name")},
      {"gtk-theme-name", setting(current, "gtk-theme")},
  };
  // An empty value means the desktop has nothing to say, so a line already in the file keeps its
  // value.
  for (const auto& [key, value] : keys)
    if (!value.empty()) next = inifile::set(next, "Settings", key, value);
  if (dir == "gtk-3.0") {
    std::string_view scheme = setting(current, "color-scheme");
    // The mode decides only when the scheme is empty: "default" with mode "dark" gives 0. The
    // comparison is exact, so mode "Dark" gives 0 too.
    bool dark = scheme == "prefer-dark" || (scheme.empty() && mode == "dark");
    next = inifile::set(next, "Settings", "gtk-application-prefer-dark-theme", dark ? "1" : "0");
  }
  return app_theming::files::write(path, *read, next);
}

}  // namespace accel::gtk_target
