// The printing blocks every command shares: a section header, a boxed card
// and a step line. Each writes through the destination's colour profile.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "nexil/ui/color.h"
#include "nexil/ui/theme.h"

namespace nexil::ui {

// An empty line, then the title as a bold badge (OnAccent on Accent) and
// the subtitle in Muted.
void Header(std::FILE* w, std::string_view title, std::string_view subtitle, const Theme& t);
// The text in a rounded box bordered in `border`, indented two columns.
void Card(std::FILE* w, Color border, std::string_view text);
// A new line, then "▸" in Accent and the text bold in Text.
void Step(std::FILE* w, std::string_view text, const Theme& t);

// The same blocks as text for a given profile.
std::string HeaderText(std::string_view title, std::string_view subtitle, const Theme& t, Profile p);
std::string CardText(Color border, std::string_view text, Profile p);
std::string StepText(std::string_view text, const Theme& t, Profile p);

}  // namespace nexil::ui
