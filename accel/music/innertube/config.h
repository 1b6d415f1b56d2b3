// The configuration directory that holds the sign-in files, and the step
// that makes a freshly exported cookie jar the active one.
#pragma once

#include <string>

namespace accel::innertube {

// "vivid-lattice" below XDG_CONFIG_HOME (absolute, UTF-8), else
// below HOME + "/.config". Creates nothing.
std::string cfg_dir();
// The candidate at mode 0600, renamed onto "yt-cookies.txt"; false when
// either step fails.
bool promote(const std::string& candidate);

}  // namespace accel::innertube
