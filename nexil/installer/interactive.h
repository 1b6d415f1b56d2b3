// Whether a run may ask the user questions: standard input and output are
// terminals, TERM is not "dumb", and no argument asks for no questions.
#pragma once

#include <span>
#include <string>

namespace nexil::installer {

bool Interactive(std::span<const std::string> args);

}  // namespace nexil::installer
