/*
 * Builds one mode's colour dictionary in layers: the scheme's roles in enum order, the source
 * colour, the success roles, then an application palette computed from the entries already there.
 * Every layer writes into the same dictionary, so the order of the steps fixes the entry order and
 * decides which value a repeated key ends with.
 */
#include "accel/palette/material/mode_colours.h"

#include <string_view>

#include "accel/palette/material/app_palette.h"
#include "accel/palette/material/colour_text.h"
#include "accel/palette/material/files.h"
#include "accel/palette/scheme/role.h"
#include "accel/palette/scheme/scheme.h"

namespace accel::material::script {

using colour::Hct;
using scheme::Role;
using scheme::Scheme;
using scheme::Variant;
using scheme::all_colors;
using scheme::kRoleCount;
using scheme::role_name;

namespace {

// What the application palette is built from: these palette.json entries.
constexpr std::string_view kAppInputs[] = {
    "primary",
    "on_primary",
    "primary_container",
    "on_primary_container",
    "background",
    "on_background",
    "surface",
    "on_surface",
    "surface_dim",
    "surface_bright",
    "surface_container_lowest",
    "surface_container_low",
    "surface_container",
    "surface_container_high",
    "surface_container_highest",
    "on_surface_variant",
    "outline",
    "outline_variant",
};

}  // namespace

std::optional<Dict> mode_colours(bool dark, const Hct& source, Variant variant, bool soften,
                                 std::uint32_t source_argb) {
  Scheme scheme = Scheme::create(source, variant, dark);
  auto colours = all_colors(scheme);
  Dict out;
  for (int i = 0; i < kRoleCount; ++i) {
    Hct c = colours[static_cast<size_t>(i)];
    // Hue and tone pass through unchanged; a chroma of 50 is requested as 30.
    if (soften) c = Hct::from_hct(c.hue, c.chroma * 0.6, c.tone);
    out.set(role_name(static_cast<Role>(i)), rgb_hex(c.argb));
  }
  out.set("source_color", rgb_hex(source_argb));
  success_colours(out, dark);

  // Has to follow the loop: the application palette is derived from the role colours as stored,
  // softened ones included.
  const Dict palette = palette_dict(out);
  Dict input;
  for (std::string_view key : kAppInputs) input.set(key, palette.get_or(key));
  std::optional<Dict> app = build_app_palette(input);
  if (!app) return std::nullopt;
  // A key already present, such as "primary", takes this value but keeps its earlier position.
  for (const auto& [k, v] : *app) out.set(k, v);
  return out;
}

}  // namespace accel::material::script
