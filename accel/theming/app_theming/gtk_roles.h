// The colour vocabulary of the GTK/KDE target: the role map every GTK,
// KDE and Qt file of the target is rendered from, filled from the
// application palette and up to eight colour words, every missing role
// derived from a few base colours so that a sparse palette still themes
// everything.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "accel/theming/app_theming/paths.h"

namespace accel::gtk_target {

using app_theming::Json;
using app_theming::Result;

// Role name to text in the order the roles were first set; names compare
// byte for byte. An empty text is a role that is not set.
class RoleMap {
 public:
  // The role's text; empty for a role that is missing.
  const std::string& get(std::string_view role) const;
  bool has(std::string_view role) const;
  // Replaces the text, or adds the role at the end.
  void set(std::string_view role, std::string text);
  const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

struct Rgb {
  int r = 0, g = 0, b = 0;
};

// The channels of "#rrggbb" (either case); the caller has checked it.
Rgb rgb(std::string_view colour);
// Sets the role only when it is missing or empty.
void fallback(RoleMap& map, std::string_view role, std::string text);
// Copies the source role's text, always.
void alias(RoleMap& map, std::string_view role, std::string_view source);

// The 92 roles from the palette (anything but an object gives none of its
// colours) and the colour words: "too many GTK colour arguments", "invalid
// colour for value".
Result<RoleMap> roles(const Json& palette, const std::vector<std::string>& words);

// <colors root>/templates/<name> rendered with the map: the read error,
// "unresolved template field <name>", "unterminated template field".
Result<std::string> template_(const std::string& colors_root, std::string_view name, const RoleMap& map);

}  // namespace accel::gtk_target
