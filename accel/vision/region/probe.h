// Where the shell's OpenCV lives, and `nexil-accel __region-probe`: the
// size and digest of decoded or screen pixels, for comparing with the
// Python packages.
#pragma once

#include <optional>
#include <span>
#include <string>

namespace accel::region {

// <venv>/lib/<entry>/site-packages of the first listed entry holding a cv2
// directory; none when lib cannot be listed or no entry has one.
std::optional<std::string> site_packages();

// imread PATH [1] | screen PATH GREY W H MODE: "W H C SHA1" or "none",
// exit 0; 2 for anything else.
int probe(std::span<const std::string> args);

}  // namespace accel::region
