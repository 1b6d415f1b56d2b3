// The accelerator's named build settings (accel/runtime/build_settings/CMakeLists.txt
// holds the table and the defaults).
#pragma once

#include <string>
#include <string_view>

namespace accel::build_settings {

// The value of the setting `name`. In builds with the test hooks a set
// NEXIL_TEST_<NAME> (upper case, "-" as "_") stands in for it. A name the
// build does not define is a programming error (std::logic_error).
std::string get(std::string_view name);

}  // namespace accel::build_settings
