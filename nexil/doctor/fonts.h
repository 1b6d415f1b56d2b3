// What the font check reads: the families the shell's configuration and
// its modules select, and fontconfig's family listing searched with the
// patterns grep would take.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace nexil::doctor {

// One configurable font setting: a dotted path into config.json, and the
// family used when the configuration leaves it empty (only a non-empty
// text counts).
struct font {
  std::string Key;
  nlohmann::json Fallback;
};

// The distinct families `configPath` and the modules of `runtimeDir`
// select, in byte order; none when the configuration does not read as a
// JSON object.
std::vector<std::string> configuredFonts(const std::string& configPath, const std::string& runtimeDir);

// A basic regular expression as grep takes it, in the extended syntax of
// this program's matcher: `\|` separates alternatives, and the characters
// the basic syntax keeps literal stay literal.
std::string bre(std::string_view pattern);

// The basic pattern, ignoring case, matches somewhere in `listing`; a
// pattern that does not compile matches nothing.
bool fontInstalled(std::string_view pattern, std::string_view listing);

}  // namespace nexil::doctor
