// Small outside programs the wallpaper switch and the upscale offer ask
// (gsettings, the compositors' tools, magick), each bounded by the outside
// `timeout` so that a hung one costs at most its limit plus 2 s; and which
// compositor runs the session.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accel/runtime/jsonvalue/json.h"

namespace accel::switchwall {

using jsonvalue::Value;

// The trimmed standard output (invalid UTF-8 replaced) of a run that
// exited with 0; nothing for any other end, a time-out included.
std::optional<std::string> output(const std::string& program, const std::vector<std::string>& args,
                                  std::string_view limit_seconds);

// output() with the 3 s limit, parsed as one JSON document.
std::optional<Value> compositor_json(const std::string& program, const std::vector<std::string>& args);

// "kelbo", "jay", "niri", "umbriel", "hyprland", or "".
std::string compositor();

// The name of the focused output as the compositor tells it, or "".
std::string focused_output(std::string_view compositor);

// Trims ASCII white space at both ends.
std::string_view trim(std::string_view s);

}  // namespace accel::switchwall
