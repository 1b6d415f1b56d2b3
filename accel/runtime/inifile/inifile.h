// Changes one key=value entry of an INI-style file (GTK's settings.ini and
// the like) and leaves every other line exactly as it was.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace accel::inifile {

// The text with `key` of `section` set to `value`: the section's first
// entry of the key is replaced, else a line is added at the end of the
// section, else the section is appended. Never fails.
std::string set(std::string_view text, std::string_view section, std::string_view key, std::string_view value);

// ini-set <file> <section> <key> <value> [--replace-invalid]
int run_cli(std::span<const std::string> args);

}  // namespace accel::inifile
