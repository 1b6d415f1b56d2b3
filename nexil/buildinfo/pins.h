// The digests and key fingerprints that downloads must match before root
// uses them. Each is a setting of the build (see this folder's
// CMakeLists.txt), kept beside the hosts that serve what it pins.
#pragma once

#include <string>
#include <string_view>

namespace nexil::buildinfo {

// The named pin: hexadecimal digits, several separated by blanks, or empty
// when the build pins nothing (which its users treat as a mismatch). In
// builds with the test hooks NEXIL_TEST_PIN_<NAME>, when set at all, stands
// for it. A name the build does not define is a programming error and
// throws std::logic_error.
std::string Pin(std::string_view name);

}  // namespace nexil::buildinfo
