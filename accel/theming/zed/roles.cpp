/*
 * Decides which texts count as colours, filters palette and terminal maps by that test, and turns
 * a role and mode into a colour. render_template walks a value recursively and gives each string
 * to render_string, which calls resolve_material_color for each complete placeholder. That lookup
 * tries the mode's palette, then the built-in table, then starts again with a broader role.
 * Nothing is remembered between calls.
 */
#include "accel/theming/zed/roles.h"

#include <algorithm>

#include "accel/runtime/gojson/reader.h"
#include "accel/theming/gotheme/text.h"
#include "accel/theming/zed/colour.h"

namespace accel::zed {

namespace {

struct FixedRole {
  const char* name;
  const char* dark;
  const char* light;
};

// Must keep rows for primary, surface, surface_container and on_surface, because the fallback loop
// ends on them. The four accents equal the defaults in build_styles, so templates and built-in
// styles agree when a palette lacks them.
constexpr FixedRole kFixed[] = {
    {"primary", "#7aa2f7", "#7aa2f7"},
    {"secondary", "#bb9af7", "#bb9af7"},
    {"tertiary", "#9ece6a", "#9ece6a"},
    {"error", "#f7768e", "#f7768e"},
    {"surface", "#1a1b26", "#faf4f2"},
    {"surface_dim", "#14161d", "#ece2df"},
    {"surface_container_low", "#1f2230", "#f7efed"},
    {"surface_container", "#24283b", "#f0e8e6"},
    {"surface_container_high", "#2d3246", "#ece2df"},
    {"surface_container_highest", "#3a415b", "#e5d9d6"},
    {"on_surface", "#c0caf5", "#2a2022"},
    {"on_surface_variant", "#9aa5ce", "#5a4b4e"},
    {"outline", "#565f89", "#7e6e72"},
    {"outline_variant", "#434a68", "#ccb8bc"},
    {"primary_container", "#39426a", "#dbe2ff"},
    {"on_primary_container", "#d7e2ff", "#1f2a4d"},
    {"secondary_container", "#4a4064", "#e8defc"},
    {"on_secondary_container", "#e8defd", "#352d4b"},
    {"tertiary_container", "#334f2e", "#d9f4bf"},
    {"on_tertiary_container", "#d2f0b8", "#243a1e"},
    {"error_container", "#5d1f2d", "#f9d8df"},
    {"on_error_container", "#ffd9df", "#5b1b2a"},
};

bool role_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

std::string render_string(std::string_view text, const Palettes& palettes) {
  static constexpr std::string_view kOpen = "{{colors.";
  std::string out;
  while (true) {
    const std::size_t at = text.find(kOpen);
    if (at == std::string_view::npos) {
      out += text;
      return out;
    }
    // For "x{{colors.primary.dark.hex}}ff", at is 1 and end is 17; with the 11 characters of the
    // suffix, 28 are dropped and "ff" remains to be scanned.
    std::size_t end = at + kOpen.size();
    while (end < text.size() && role_char(text[end])) ++end;
    const std::string_view role = text.substr(at + kOpen.size(), end - at - kOpen.size());
    const std::string_view after = text.substr(end);
    std::string_view mode;
    std::size_t suffix = 0;
    // Without this test an empty role would be resolved as a short one and become primary.
    if (!role.empty()) {
      if (after.starts_with(".dark.hex}}")) {
        mode = "dark";
        suffix = 11;
      } else if (after.starts_with(".light.hex}}")) {
        mode = "light";
        suffix = 12;
      }
    }
    if (!mode.empty()) {
      out += text.substr(0, at);
      out += resolve_material_color(std::string(role), mode, palettes);
      text.remove_prefix(end + suffix);
    } else {
      // Moves on by a single character, so a placeholder that begins inside the rejected text is
      // still found and the loop always advances.
      out += text.substr(0, at + 1);
      text.remove_prefix(at + 1);
    }
  }
}

}  // namespace

bool valid_hex(std::string_view text) {
  const std::string_view v = gotheme::go_trim_space(text);
  // The length is tested first, so v[0] is never read from an empty text.
  if ((v.size() != 7 && v.size() != 9) || v[0] != '#') return false;
  for (char c : v.substr(1))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

StringMap sanitize_hex_map(const StringMap& map) {
  StringMap out;
  for (const auto& [key, value] : map)
    if (valid_hex(value)) out.emplace(key, gojson::lower(value));
  return out;
}

StringMap parse_term_map(const StringMap& map) {
  StringMap out;
  for (const auto& [key, value] : map) {
    const bool term_key = (key.size() == 5 || key.size() == 6) && key.starts_with("term") &&
                          std::all_of(key.begin() + 4, key.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (term_key && valid_hex(value)) out.emplace(key, gojson::lower(value));
  }
  return out;
}

std::string resolve_material_color(std::string role, std::string_view mode, const Palettes& palettes) {
  const StringMap& map = mode == "light" ? palettes.light : palettes.dark;
  // A second pass is the last: each substitute has a row in kFixed. The palette is asked again
  // under the new name, so its own primary beats the fixed one.
  while (true) {
    if (const auto it = map.find(role); it != map.end() && valid_hex(it->second)) return normalize_hex6(it->second);
    for (const FixedRole& f : kFixed)
      if (role == f.name) return mode == "dark" ? f.dark : f.light;
    if (role.size() < 3) {
      // The order of the tests matters: "on_scrim_container" becomes on_surface because "on_" is
      // tested before "_container".
      role = "primary";
    } else if (role.starts_with("on_")) {
      role = "on_surface";
    } else if (role.size() >= 10 && role.ends_with("_container")) {
      role = "surface_container";
    } else if (role.size() < 7) {
      role = "primary";
    } else if (role.starts_with("surface")) {
      role = "surface";
    } else {
      role = "primary";
    }
  }
}

J render_template(const J& value, const Palettes& palettes) {
  switch (value.kind()) {
    case J::String:
      return J::string(render_string(value.text(), palettes));
    case J::Array: {
      J out = J::array();
      for (const J& item : value.items()) out.push(render_template(item, palettes));
      return out;
    }
    case J::Map: {
      J out = J::map();
      for (const auto& [key, member] : value.members()) out.set(key, render_template(member, palettes));
      return out;
    }
    default:
      return value.clone();
  }
}

}  // namespace accel::zed
