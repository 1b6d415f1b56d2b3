// The icon theme that suits a colour mode: a light theme's installed dark
// sibling in dark mode, a dark theme's light one in light mode, by the
// "-dark"/"-light" names icon themes go by.
#pragma once

#include <string>
#include <string_view>

namespace accel::apps {

// Only the exact word "dark" is dark mode. The name comes back trimmed
// when no sibling is installed; empty for a name of white space alone.
// Never fails: a directory that cannot be looked at holds no theme.
std::string icon_theme_for_mode(std::string_view theme, std::string_view mode);

}  // namespace accel::apps
