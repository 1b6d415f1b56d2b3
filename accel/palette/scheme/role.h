// The 59 colour roles of a dynamic scheme, in their fixed output order.
#pragma once

#include <cstdint>
#include <string_view>

namespace accel::scheme {

// Numbers each colour role, and other code computes with the numbers, so they are more than
// labels. role_name indexes its table with them, and roles.cpp relies on the accent blocks
// starting at 20, 30, 39 and 48, each in the same order of kinds, and on the palette key colours
// filling 53 to 58.
enum class Role : std::uint8_t {
  Background = 0,
  OnBackground = 1,
  Surface = 2,
  SurfaceDim = 3,
  SurfaceBright = 4,
  SurfaceContainerLowest = 5,
  SurfaceContainerLow = 6,
  SurfaceContainer = 7,
  SurfaceContainerHigh = 8,
  SurfaceContainerHighest = 9,
  OnSurface = 10,
  SurfaceVariant = 11,
  OnSurfaceVariant = 12,
  Outline = 13,
  OutlineVariant = 14,
  InverseSurface = 15,
  InverseOnSurface = 16,
  Shadow = 17,
  Scrim = 18,
  SurfaceTint = 19,
  Primary = 20,
  PrimaryDim = 21,
  OnPrimary = 22,
  PrimaryContainer = 23,
  OnPrimaryContainer = 24,
  InversePrimary = 25,
  PrimaryFixed = 26,
  PrimaryFixedDim = 27,
  OnPrimaryFixed = 28,
  OnPrimaryFixedVariant = 29,
  Secondary = 30,
  SecondaryDim = 31,
  OnSecondary = 32,
  SecondaryContainer = 33,
  OnSecondaryContainer = 34,
  SecondaryFixed = 35,
  SecondaryFixedDim = 36,
  OnSecondaryFixed = 37,
  OnSecondaryFixedVariant = 38,
  Tertiary = 39,
  TertiaryDim = 40,
  OnTertiary = 41,
  TertiaryContainer = 42,
  OnTertiaryContainer = 43,
  TertiaryFixed = 44,
  TertiaryFixedDim = 45,
  OnTertiaryFixed = 46,
  OnTertiaryFixedVariant = 47,
  Error = 48,
  ErrorDim = 49,
  OnError = 50,
  ErrorContainer = 51,
  OnErrorContainer = 52,
  PrimaryPaletteKeyColor = 53,
  SecondaryPaletteKeyColor = 54,
  TertiaryPaletteKeyColor = 55,
  NeutralPaletteKeyColor = 56,
  NeutralVariantPaletteKeyColor = 57,
  ErrorPaletteKeyColor = 58,
};

// Must stay one above the last role: it sizes the name table and the resolver's per-role storage,
// and bounds the index check in role_name.
inline constexpr int kRoleCount = 59;

// The role's name as the palette files spell it ("onPrimaryContainer").
std::string_view role_name(Role role);

}  // namespace accel::scheme
