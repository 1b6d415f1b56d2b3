// The two read-only reports on niri's configuration as a whole: whether
// niri accepts it (`validate`) and what the user changed or added against
// the defaults the shell ships (`detect-customizations`).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "accel/niri/niriconfig/cli.h"
#include "accel/runtime/py/json.h"

namespace accel::niriconfig {

// `validate`: {"valid", "config_path", "output"}; always exit 0.
Outcome validate(Words args);
// `detect-customizations`: the summary and the file entries; exit 0, or
// the error of a file that is there but cannot be read.
Outcome detect_customizations(Words args);

// The lines that count: none blank, none a `//` comment line, trailing
// white space removed, indentation kept.
std::vector<std::string> meaningful_lines(std::string_view text);
py::Json lines_json(std::span<const std::string> lines);

// At most eight lines: each changed region of `ours` (the user's lines)
// against `shipped`, "-" and the shipped lines then "+" and ours, lines
// that would read as a diff header ("---", "+++") left out; the first
// eight of `ours` when that leaves nothing.
std::vector<std::string> diff_preview(std::span<const std::string> shipped, std::span<const std::string> ours);

}  // namespace accel::niriconfig
