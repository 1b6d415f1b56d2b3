/*
 * Solves one palette for each scheme of the request's language, adds the colour families of its
 * seeds, and then draws a swatch of each scheme in each style. solve_all_with builds on the output
 * of solve_schemes_with and borrows its palettes, so the schemes have to be solved before the
 * styles.
 */
#include "accel/palette/kozra/solve_all.h"

#include "accel/palette/kozra/build.h"
#include "accel/palette/kozra/families.h"
#include "accel/palette/kozra/lookup.h"

namespace accel::kozra {

std::vector<std::string> style_ids() {
  std::vector<std::string> ids = {"nexil", "kozra"};
  for (const auto& v : material_variants()) ids.push_back("material:" + std::string(v.name));
  return ids;
}

Output solve_schemes_with(const Request& request, const std::string& text, bool warm) {
  Output out;
  out.request = text;
  if (request.seeds.colours) {
    std::vector<std::string> hexes;
    for (LCH f : colour_families(*request.seeds.colours)) hexes.push_back(f.rgb().hex());
    out.families = std::move(hexes);
  }
  for (const Spec& spec : language_of(request).specs) out.schemes[spec.name] = build(request, spec.name, warm);
  return out;
}

Output solve_all_with(const Request& request, const std::string& text, bool warm) {
  Output out = solve_schemes_with(request, text, warm);
  StyleMap styles;
  for (const std::string& id : style_ids()) {
    Request copy = request.clone();
    copy.language = id;
    copy.variant.clear();
    // The request's own scheme overrides must not leak into a style. The default request solves
    // ink in kozra, for example, while the nexil swatch needs ink in nexil.
    copy.inkStyle = "style";
    copy.darkStyle = "style";
    constexpr std::string_view prefix = "material:";
    if (id.starts_with(prefix)) {
      copy.language = "material";
      copy.variant = id.substr(prefix.size());
    }
    auto& swatches = styles[id];
    for (const Spec& spec : language_of(copy).specs) {
      // A scheme solved in the same language for the request is reused.
      std::optional<Palette> solved;
      const Palette* p = nullptr;
      if (scheme_language(copy, spec.name).kind == scheme_language(request, spec.name).kind) {
        // at() throws for an unknown name, so languages of the same kind must offer the same
        // schemes.
        p = &out.schemes.at(spec.name);
      } else {
        // The palette is kept in a variable outside this branch because p points at it until the
        // swatch is filled.
        solved = build(copy, spec.name, warm);
        p = &*solved;
      }
      auto dot = [&](const char* name) {
        const auto it = p->identity.find(name);
        return it == p->identity.end() ? std::string() : it->second;
      };
      swatches[spec.name] =
          StyleSwatch{p->surface, p->surfaceHigh, p->text, p->accent, {dot("blue"), dot("green"), dot("orange")}};
    }
  }
  out.styles = std::move(styles);
  return out;
}

}  // namespace accel::kozra
