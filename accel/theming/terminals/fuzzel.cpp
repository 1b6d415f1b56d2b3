/*
 * Builds fuzzel's [colors] theme from the colour dictionary, writes it, and hooks it into the
 * fuzzel.ini in the same directory. All seven colours are resolved before a file is touched, so a
 * refused value changes nothing on disk. The theme is written before the include line, so if that
 * write fails, no new include is added.
 */
#include "accel/runtime/py/py.h"
#include "accel/runtime/pyrt/files.h"
#include "accel/runtime/pyrt/stdout.h"
#include "accel/runtime/pyrt/text.h"
#include "accel/theming/terminals/colours.h"
#include "accel/theming/terminals/fileops.h"
#include "accel/theming/terminals/tools.h"

namespace accel::terminals {

// Puts a backslash before each special character, so a name can sit inside a pattern as plain
// text: "a.b" becomes "a\.b" and no longer matches "axb".
std::string re_escape(std::string_view text) {
  static constexpr std::string_view kSpecial = "()[]{}?*+-|^$\\.&~# \t\n\r\v\f";
  std::string out;
  for (char ch : text) {
    if (kSpecial.find(ch) != std::string_view::npos) out += '\\';
    out += ch;
  }
  return out;
}

// A newline in a value would end its line in the theme and start another. The bytes are read as
// unsigned because, as negative chars, those from 0x80 would fail the first comparison.
std::expected<void, Exc> check_text(std::string_view key, std::string_view text) {
  for (unsigned char ch : text)
    if (ch < 0x20 || ch == 0x7f || ch == '\'' || ch == '"' || ch == '\\')
      return std::unexpected(
          pyrt::exc("ValueError", "unsafe colour value for " + std::string(key) + ": " + pyrt::repr_str(text)));
  return {};
}

std::expected<void, Exc> fuzzel(const Dict& c, const std::string& theme_path) {
  auto colour = [&](std::string_view first, std::string_view second) -> std::expected<std::string, Exc> {
    // Follows the value actually chosen, so that an error names the right key. An empty value
    // counts as absent: the second key is tried, then the grey, which gives "808080ff".
    std::string_view key = first;
    std::string text = "#808080";
    if (const Json* v = c.get(first); v && truthy(*v)) {
      text = pyrt::str_of(*v);
    } else if (const Json* w = c.get(second); w && truthy(*w)) {
      key = second;
      text = pyrt::str_of(*w);
    }
    if (auto ok = check_text(key, text); !ok) return std::unexpected(std::move(ok.error()));
    std::string_view s = text;
    while (!s.empty() && s.front() == '#') s.remove_prefix(1);
    // The first six characters, not bytes.
    std::size_t end = 0;
    for (int n = 0; n < 6 && end < s.size(); ++n) {
      char32_t cp = 0;
      std::size_t len = py::decode_utf8_at(s, end, cp);
      // An undecodable byte has length 0 and is stepped over as one character, so the position
      // still advances.
      end += len ? len : 1;
    }
    std::string six(s.substr(0, end));
    for (char& ch : six)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return six + "ff";
  };
  struct Pair {
    std::string_view first, second;
  };
  static constexpr Pair kPairs[] = {
      {"app_foreground", "on_surface"},     {"app_subtext", "on_surface_variant"},
      {"app_accent", "primary"},            {"app_popover_bg", "surface_container"},
      {"app_selection", "secondary_container"}, {"app_on_selection", "on_secondary_container"},
      {"app_border_subtle", "outline_variant"},
  };
  // Filled in the order of kPairs. The names bound below rely on that order, so the two must
  // change together.
  std::string v[7];
  for (int i = 0; i < 7; ++i) {
    auto got = colour(kPairs[i].first, kPairs[i].second);
    if (!got) return std::unexpected(std::move(got.error()));
    v[i] = std::move(*got);
  }
  const std::string &text = v[0], &subtext = v[1], &accent = v[2], &popover = v[3], &selection = v[4],
                    &on_selection = v[5], &border = v[6];
  std::string t = "[colors]\n";
  t += "background=" + popover + "\n";
  t += "text=" + text + "\n";
  t += "input=" + text + "\n";
  t += "prompt=" + accent + "\n";
  t += "placeholder=" + subtext + "\n";
  t += "message=" + subtext + "\n";
  t += "counter=" + subtext + "\n";
  t += "match=" + accent + "\n";
  t += "selection=" + selection + "\n";
  t += "selection-text=" + on_selection + "\n";
  t += "selection-match=" + accent + "\n";
  t += "border=" + border + "\n";

  // Compares decoded text, so a theme that differs only in CRLF line ends is not rewritten.
  bool same = false;
  if (pyrt::exists(theme_path)) {
    auto old = read_config(theme_path);
    if (!old) return std::unexpected(std::move(old.error()));
    same = old->text == t;
  }
  if (!same)
    if (auto ok = write_generated(theme_path, t); !ok) return ok;
  std::string dir = py::dirname(theme_path);
  std::string name = theme_path.substr(theme_path.rfind('/') == std::string::npos ? 0 : theme_path.rfind('/') + 1);
  // The name is escaped for the pattern but written plainly in the line. Any include line
  // containing it counts, whatever its directory.
  auto wrote = ensure_line_in_file(py::join(dir, "fuzzel.ini"), "include=~/.config/fuzzel/" + name,
                                   R"((?m)^\s*include\s*=.*)" + re_escape(name), true);
  if (!wrote) return std::unexpected(std::move(wrote.error()));
  pyrt::stdout_write("✓ Generated Fuzzel theme\n");
  return {};
}

}  // namespace accel::terminals
