/*
 * Turns a Role into its spelled name through one table indexed by the role's number. The table and
 * the enum are tied together only by position, so a role inserted, removed or moved in one must
 * change in the other at the same place.
 */
#include "accel/palette/scheme/role.h"

namespace accel::scheme {

namespace {
// Sized by kRoleCount, so one name too many fails to compile, while one too few leaves an empty
// view at the end.
constexpr std::string_view kNames[kRoleCount] = {
    "background",
    "onBackground",
    "surface",
    "surfaceDim",
    "surfaceBright",
    "surfaceContainerLowest",
    "surfaceContainerLow",
    "surfaceContainer",
    "surfaceContainerHigh",
    "surfaceContainerHighest",
    "onSurface",
    "surfaceVariant",
    "onSurfaceVariant",
    "outline",
    "outlineVariant",
    "inverseSurface",
    "inverseOnSurface",
    "shadow",
    "scrim",
    "surfaceTint",
    "primary",
    "primaryDim",
    "onPrimary",
    "primaryContainer",
    "onPrimaryContainer",
    "inversePrimary",
    "primaryFixed",
    "primaryFixedDim",
    "onPrimaryFixed",
    "onPrimaryFixedVariant",
    "secondary",
    "secondaryDim",
    "onSecondary",
    "secondaryContainer",
    "onSecondaryContainer",
    "secondaryFixed",
    "secondaryFixedDim",
    "onSecondaryFixed",
    "onSecondaryFixedVariant",
    "tertiary",
    "tertiaryDim",
    "onTertiary",
    "tertiaryContainer",
    "onTertiaryContainer",
    "tertiaryFixed",
    "tertiaryFixedDim",
    "onTertiaryFixed",
    "onTertiaryFixedVariant",
    "error",
    "errorDim",
    "onError",
    "errorContainer",
    "onErrorContainer",
    "primaryPaletteKeyColor",
    "secondaryPaletteKeyColor",
    "tertiaryPaletteKeyColor",
    "neutralPaletteKeyColor",
    "neutralVariantPaletteKeyColor",
    "errorPaletteKeyColor",
};
}  // namespace

std::string_view role_name(Role role) {
  // A Role can be cast from any byte, so the index is checked before use: 58 gives
  // "errorPaletteKeyColor", 59 an empty view.
  auto i = static_cast<unsigned>(role);
  return i < kRoleCount ? kNames[i] : std::string_view();
}

}  // namespace accel::scheme
