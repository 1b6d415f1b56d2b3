/*
 * Turns the role map into the comma-separated colour list of one palette group. Most entries are a
 * role's colour rewritten with an opaque alpha, and four are shades computed from the button
 * colour. The place in the list is the only thing that names an entry, so the order of the array
 * must not change.
 */
#include "accel/theming/app_theming/gtk_qt.h"

#include <algorithm>
#include <cctype>

namespace accel::gtk_target {

namespace {

// Drops the leading # and puts #ff in its place, so #1E1E2E becomes #ff1e1e2e. Letters are lowered
// because blended roles come with upper-case digits. An empty role gives just "#ff".
std::string qt(std::string_view colour) {
  std::string out = "#ff";
  for (char c : colour.substr(std::min<std::size_t>(1, colour.size())))
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The button colour lightened or darkened to p percent, capped at white.
std::string button_shade(const RoleMap& map, int p) {
  static constexpr char kDigits[] = "0123456789abcdef";
  Rgb c = rgb(map.get("KDE_BUTTON_BG"));
  std::string out = "#ff";
  for (int v : {c.r, c.g, c.b}) {
    // The division drops the fraction: 30 at 67 percent is 20, written 14, while 200 at 150
    // percent would be 300 and is capped at 255. The cap also keeps the index into the digits
    // below 16.
    int s = std::min(v * p / 100, 255);
    out += kDigits[s >> 4];
    out += kDigits[s & 15];
  }
  return out;
}

}  // namespace

std::string qt_roles(const RoleMap& map, bool disabled) {
  // Picks the second role for the disabled list. Entries that do not go through it are the same in
  // both lists.
  auto role = [&](const char* normal, const char* off) { return qt(map.get(disabled ? off : normal)); };
  const std::string entries[] = {
      role("FG", "FG_INACTIVE"),                              // WindowText
      qt(map.get("KDE_BUTTON_BG")),                           // Button
      button_shade(map, 150),                                 // Light
      button_shade(map, 125),                                 // Midlight
      button_shade(map, 67),                                  // Dark
      button_shade(map, 80),                                  // Mid
      role("FG", "FG_INACTIVE"),                              // Text
      role("KDE_SELECTION_FG", "KDE_SELECTION_FG_INACTIVE"),  // BrightText
      role("FG", "FG_INACTIVE"),                              // ButtonText
      qt(map.get("KDE_VIEW_BG")),                             // Base
      qt(map.get("KDE_WINDOW_BG")),                           // Window
      "#ff000000",                                            // Shadow
      role("KDE_SELECTION_BG", "KDE_VIEW_ALT"),               // Highlight
      role("KDE_SELECTION_FG", "FG_INACTIVE"),                // HighlightedText
      role("PRIMARY", "FG_INACTIVE"),                         // Link
      role("PRIMARY", "FG_INACTIVE"),                         // LinkVisited
      qt(map.get("KDE_VIEW_ALT")),                            // AlternateBase
      qt(map.get("KDE_WINDOW_BG")),                           // NoRole
      qt(map.get("KDE_TOOLTIP_BG")),                          // ToolTipBase
      role("FG", "FG_INACTIVE"),                              // ToolTipText
      qt(map.get("FG_INACTIVE")),                             // PlaceholderText
      role("PRIMARY", "FG_INACTIVE"),                         // Accent
  };
  std::string out;
  for (const auto& e : entries) {
    // The separator goes before each entry but the first, so none trails at the end.
    if (!out.empty()) out += ", ";
    out += e;
  }
  return out;
}

}  // namespace accel::gtk_target
