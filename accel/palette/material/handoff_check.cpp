/*
 * Decides, without changing or printing anything, whether a hand-off's colours are complete and
 * whether its seed is the run's; is_hex6() sets what counts as a colour text.
 */
#include "accel/palette/material/handoff_check.h"

#include "accel/palette/material/colour_text.h"

namespace accel::material::script {

namespace {
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool kozra_roles_incomplete(std::span<const std::string_view> names, const py::Json& roles) {
  if (!roles.is_object() || roles.entries().empty()) return !names.empty();
  for (auto name : names) {
    const py::Json* v = roles.get(name);
    if (!v || !v->is_str() || !is_hex6(v->str())) return true;
  }
  return false;
}

bool kozra_seed_matches(std::string_view text, const std::optional<std::string>& seed_option) {
  // An option that seed_flag() turns down counts as absent, so an empty text matches it.
  std::optional<std::string> seed = seed_flag(seed_option);
  if (text.empty()) return !seed;
  if (!is_hex6(text) || !seed) return false;
  // The option's digits come without the #.
  std::string_view digits = text.substr(1);
  for (size_t i = 0; i < 6; ++i)
    if (ascii_lower(digits[i]) != ascii_lower((*seed)[i])) return false;
  return true;
}

}  // namespace accel::material::script
