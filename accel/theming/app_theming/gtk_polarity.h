// A dark icon theme that borrows folders of its light sibling through
// symbolic links shows the light theme's text colour in those icons. The
// overlay fixes that for the user: under the user's own icon folder, with
// the same theme name, every borrowed SVG that uses the light text colour
// is written again with the dark one. A stamp of both colours and both
// themes' times makes an unchanged run cost one look at the stamp.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "accel/theming/app_theming/error.h"

namespace accel::gtk_target {

using app_theming::Result;

// The ColorScheme-Text colour a folder.svg declares, as written.
std::optional<std::string> folder_colour(std::string_view svg);

// Builds or refreshes <data home>/icons/<name> for a theme named like
// "X-dark"/"X-Dark" whose light sibling X is installed. A borrowed SVG
// that is not UTF-8 is left out and named through `skipped`.
Result<void> polarity(const std::string& data_home, std::string_view name,
                      const std::function<void(std::string_view)>& skipped = {});

namespace detail {
// Tests and benchmarks: the directories the last call opened to walk.
std::size_t walked_for_test();
}  // namespace detail

}  // namespace accel::gtk_target
