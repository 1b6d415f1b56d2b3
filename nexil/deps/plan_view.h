// How `nexil deps plan` shows a plan: group by group, each package
// coloured by what the system says of it, laid out in columns, with a card
// that sums it up; and the plan as JSON for scripts.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "nexil/deps/catalogue.h"
#include "nexil/deps/manager.h"
#include "nexil/ui/color.h"
#include "nexil/ui/theme.h"

namespace nexil::deps {

// A group's name in capitals (a to z only), as its section heading and
// the setup script's INSTALL_<GROUP> variables write it.
std::string groupCaps(std::string_view group);

// The plan as one JSON object in the order distro, groups, packages, aur,
// first, builds (the last three only when not empty; groups null when
// none is wanted), two blanks a level, `<`, `>` and `&` escaped, and a
// final line feed.
std::string planJSON(const Plan& plan);

// The names in a grid `width` cells wide, filled column by column: each
// row starts with two blanks and every cell but a row's last is padded to
// the widest plain name plus three. `rendered` are the names as printed
// (coloured), `plain` the same names as they measure. No final line feed.
std::string columns(const std::vector<std::string>& rendered, const std::vector<std::string>& plain, int width);

// The plan view for a terminal `width` columns wide. Without a resolution
// (a plan for another distribution) the names are only listed; with one,
// each says whether it is installed, to install or nowhere to be found.
std::string planText(const Plan& plan, const Resolution* resolution, const ui::Theme& theme, ui::Profile profile,
                     int width);

// planText on `out` in the current theme, as wide as the terminal.
void printPlan(std::FILE* out, const Plan& plan, const Resolution* resolution);

}  // namespace nexil::deps
