// The compositor configuration step's pieces: the includes niri reads that
// are gone (and the shell's copies that bring them back), the validator
// lines worth showing, and whether any key runs the shell.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "nexil/doctor/checker.h"
#include "nexil/doctor/records.h"

namespace nexil::doctor {

// One fixable line for every include of `main` (niri's main file in `dir`)
// that is gone and that the shell has a default copy of; the repair
// creates the file from that copy while nothing has taken its place.
void missingIncludes(checker& c, step& s, const std::string& dir, const std::string& main);

// The lines of niri's validation output that say what is wrong, colour
// sequences removed: at most four.
std::vector<std::string> niriErrors(std::string_view output);

// Some readable niri file of the user (the main one, then config.d/*.kdl)
// binds a key to the shell.
bool niriKeys(const checker& c);

}  // namespace nexil::doctor
