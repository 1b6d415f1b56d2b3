// The web hosts this program reaches. Each is a setting of the build (see
// this folder's CMakeLists.txt), so a packager or a mirror can point it
// elsewhere without touching the code that uses it.
#pragma once

#include <string>
#include <string_view>

namespace nexil::buildinfo {

// The address of the named host: scheme and host (and a path, when the
// setting holds one), never a trailing slash. In builds with the test
// hooks a non-empty NEXIL_TEST_HOST_<NAME> overrides it, so that tests can
// serve it from a local directory or server. A name the build does not
// define is a programming error and throws std::logic_error.
std::string Host(std::string_view name);

}  // namespace nexil::buildinfo
