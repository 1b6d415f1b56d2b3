/*
 * Checks the order and values of the mode dictionary by building the same scheme directly and
 * comparing it entry by entry. One test pins the position of each layer in both modes, the other
 * the effect of softening.
 */
#include "accel/palette/material/mode_colours.h"

#include <gtest/gtest.h>

#include "accel/palette/material/app_palette.h"
#include "accel/palette/material/colour_text.h"
#include "accel/palette/scheme/role.h"
#include "accel/palette/scheme/scheme.h"

namespace accel::material::script {

using colour::Hct;
using scheme::Role;
using scheme::Scheme;
using scheme::Variant;
using scheme::kRoleCount;
using scheme::role_color;
using scheme::role_name;

namespace {

TEST(ModeColours, RolesSourceSuccessThenAppPalette) {
  const Hct source = Hct::from_int(0xFF336699);
  for (bool dark : {true, false}) {
    // The last argument differs from the source colour on purpose, so entry 59 shows that
    // "source_color" comes from it and not from the HCT value.
    auto d = mode_colours(dark, source, Variant::TonalSpot, false, 0xFF123456);
    ASSERT_TRUE(d);
    Scheme scheme = Scheme::create(source, Variant::TonalSpot, dark);
    const auto& e = d->entries();
    ASSERT_GT(e.size(), 64u);
    for (int i = 0; i < kRoleCount; ++i) {
      EXPECT_EQ(e[static_cast<size_t>(i)].first, role_name(static_cast<Role>(i)));
      // Runs after the application palette was merged in, so a key shared with it must still hold
      // the role's own colour.
      EXPECT_EQ(e[static_cast<size_t>(i)].second, rgb_hex(role_color(static_cast<Role>(i), scheme).argb));
    }
    // Roles fill 0 to 58, the source colour takes 59 and the success roles 60 to 63, which puts
    // the first new application key at 64.
    EXPECT_EQ(e[59], (Dict::Entry{"source_color", "#123456"}));
    Dict success;
    success_colours(success, dark);
    for (size_t k = 0; k < success.size(); ++k) EXPECT_EQ(e[60 + k], success.entries()[k]);
    // The app palette follows, keyed in snake case; keys that read the same
    // in both cases ("primary", "background") keep their role's place.
    EXPECT_EQ(e[64].first, "on_primary");
    EXPECT_EQ(*d->get("primary"), *d->get("app_accent"));
    EXPECT_TRUE(d->has("app_thumbnail_bg"));
  }
}

TEST(ModeColours, SoftenScalesEveryRolesChroma) {
  const Hct source = Hct::from_int(0xFFCC3311);
  auto plain = mode_colours(true, source, Variant::Vibrant, false, source.argb);
  auto soft = mode_colours(true, source, Variant::Vibrant, true, source.argb);
  ASSERT_TRUE(plain && soft);
  Scheme scheme = Scheme::create(source, Variant::Vibrant, true);
  for (int i = 0; i < kRoleCount; ++i) {
    Hct c = role_color(static_cast<Role>(i), scheme);
    EXPECT_EQ(soft->entries()[static_cast<size_t>(i)].second,
              rgb_hex(Hct::from_hct(c.hue, c.chroma * 0.6, c.tone).argb));
  }
  EXPECT_NE(*plain->get("primary"), *soft->get("primary"));
}

}  // namespace
}  // namespace accel::material::script
