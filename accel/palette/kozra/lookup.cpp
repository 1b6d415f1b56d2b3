/*
 * Turns the language strings of a request into entries of the shared tables from langs().
 * lang_by_key matches exactly, language_of adds the fallbacks, and scheme_language may then hand a
 * single scheme to kozra.
 */
#include "accel/palette/kozra/lookup.h"

#include <string>

namespace accel::kozra {

const Language* lang_by_key(std::string_view key) {
  const Languages& t = langs();
  if (key == "kozra") return &t.kozra;
  if (key == "nexil") return &t.nexil;
  if (key == "olvena") return &t.olvena;
  constexpr std::string_view prefix = "material:";
  if (key.starts_with(prefix)) {
    const auto& v = material_variants();
    for (std::size_t i = 0; i < v.size(); ++i) {
      // The index is shared, so material_variants() and t.material have to keep the same order.
      if (key.substr(prefix.size()) == v[i].name) return &t.material[i];
    }
  }
  return nullptr;
}

const Language& language_of(const Request& request) {
  const Languages& t = langs();
  if (request.language == "material") {
    const Language* l = lang_by_key("material:" + request.variant);
    return l ? *l : t.material.front();
  }
  const Language* l = lang_by_key(request.language);
  return l ? *l : t.kozra;
}

const Language& scheme_language(const Request& request, std::string_view scheme) {
  const Language& l = language_of(request);
  if (l.keepsInkSchemes) return l;
  if (scheme == "dark" && request.darkStyle == "ink") return langs().kozra;
  // The defaults are opposite: darkStyle must say "ink" to switch to kozra, while inkStyle must
  // say "style" to stay.
  if (scheme == "ink" && request.inkStyle != "style") return langs().kozra;
  return l;
}

}  // namespace accel::kozra
