// `niri-config set SECTION KEY VALUE`: the one entry through which the
// settings pages change niri one value at a time. Each key of a section
// maps to one text edit of one block of the section's file, made by the
// KDL engine; the result goes through the validated write (blur's layer
// rules are written as they are).
#pragma once

#include <string_view>

#include "accel/niri/niriconfig/cli.h"

namespace accel::niriconfig {

Outcome set(Words args);

namespace detail {
// The patterns of set's own edits, "{}" standing for an escaped name; the
// tests hold each against Python's re.
inline constexpr std::string_view kAnimationsHead = R"re((animations\s*\{)\s*\n)re";
inline constexpr std::string_view kAnimationsBrace = R"re((animations\s*\{))re";
inline constexpr std::string_view kSpringLine = R"re(spring\s+(.*))re";
inline constexpr std::string_view kSpringSetting = R"re({}=[0-9.]+)re";
inline constexpr std::string_view kTypeHead = R"re(({}\s*\{))re";
inline constexpr std::string_view kBorderLine = R"re((?m)^[ \t]*draw-border-with-background[ \t]+[^\s]+[ \t]*\n?)re";
inline constexpr std::string_view kDimmedRule =
    R"re((?s)(window-rule\s*\{[^}]*match\s+is-active\s*=\s*false[^}]*)(opacity\s+[0-9.]+))re";
inline constexpr std::string_view kDimmedOpacity = R"re((match\s+is-active\s*=\s*false\s*\n\s*)(opacity\s+)[0-9.]+)re";
}  // namespace detail

}  // namespace accel::niriconfig
