// `nexil __commands`: the help groups' commands as JSON, for the shell.
#pragma once

#include <span>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace nexil::cli {

// The groups with their listed commands, flags (without --help) and
// sub-commands, as the JSON object written by RunCommands.
nlohmann::ordered_json CommandList();
// The text RunCommands prints: one blank of indent per level and a newline.
std::string CommandListText();

// The handler of `nexil __commands` (arguments ignored): 0, or 1 without a
// message when standard output cannot be written.
int RunCommands(std::span<const std::string> args);

}  // namespace nexil::cli
