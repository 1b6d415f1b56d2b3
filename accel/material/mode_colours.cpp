/*
 * Builds the colour dictionary of one theme: every role's colour as hex text under its role name,
 * then the source colour and the success colours, and last the application palette laid over the
 * top. The order matters, because the application palette takes its inputs back out of the
 * dictionary that the earlier steps filled, and its results replace entries that have the same
 * key.
 */
#include "accel/material/mode_colours.h"

#include <string_view>

#include "accel/material/app_palette.h"
#include "accel/material/colour_text.h"
#include "accel/material/role.h"
#include "accel/material/scheme.h"

namespace accel::material::script {

namespace {

// The application palette's input: its snake-case key and the role it is
// filled from.
struct AppInput {
  std::string_view key;
  std::string_view role;
};
constexpr AppInput kAppInputs[] = {
    {"primary", "primary"},
    {"on_primary", "onPrimary"},
    {"primary_container", "primaryContainer"},
    {"on_primary_container", "onPrimaryContainer"},
    {"background", "background"},
    {"on_background", "onBackground"},
    {"surface", "surface"},
    {"on_surface", "onSurface"},
    {"surface_dim", "surfaceDim"},
    {"surface_bright", "surfaceBright"},
    {"surface_container_lowest", "surfaceContainerLowest"},
    {"surface_container_low", "surfaceContainerLow"},
    {"surface_container", "surfaceContainer"},
    {"surface_container_high", "surfaceContainerHigh"},
    {"surface_container_highest", "surfaceContainerHighest"},
    {"on_surface_variant", "onSurfaceVariant"},
    {"outline", "outline"},
    {"outline_variant", "outlineVariant"},
};

}  // namespace

std::optional<Dict> mode_colours(bool dark, const Hct& source, Variant variant, bool soften,
                                 std::uint32_t source_argb) {
  Scheme scheme = Scheme::create(source, variant, dark);
  auto colours = all_colors(scheme);
  Dict out;
  for (int i = 0; i < kRoleCount; ++i) {
    Hct c = colours[static_cast<size_t>(i)];
    // Softening keeps hue and tone and asks for 60 % of the chroma, so 50 becomes 30.
    if (soften) c = Hct::from_hct(c.hue, c.chroma * 0.6, c.tone);
    out.set(role_name(static_cast<Role>(i)), rgb_hex(c.argb));
  }
  // The source colour is written as given, even when the roles are softened.
  out.set("source_color", rgb_hex(source_argb));
  success_colours(out, dark);

  Dict input;
  for (const auto& row : kAppInputs) input.set(row.key, out.get_or(row.role));
  std::optional<Dict> app = build_app_palette(input);
  // Without an application palette the whole result is dropped, not returned half filled.
  if (!app) return std::nullopt;
  for (const auto& [k, v] : *app) out.set(k, v);
  return out;
}

}  // namespace accel::material::script
