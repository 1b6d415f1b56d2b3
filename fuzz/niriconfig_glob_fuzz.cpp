// The translation of a glob component into a regular expression: it must
// never end the program, whatever the component holds, and a component
// without magic characters must match exactly the name it spells.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "accel/niri/niriconfig/include.h"
#include "accel/runtime/py/py.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "glob translation: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  // "<component>\0<name>", or the component alone matched against itself.
  const std::size_t nul = in.find('\0');
  const std::string component(in.substr(0, nul));
  const std::string name(nul == std::string_view::npos ? in : in.substr(nul + 1));
  namespace d = accel::niriconfig::detail;
  const std::string pattern = d::translate(component);
  if (!pattern.starts_with("^(?s:") || !pattern.ends_with(")\\z")) fail("the translation is not anchored");
  (void)d::component_matches(component, name);
  // A component longer than a path can be names no file, and the regular
  // expression engine refuses patterns that long: it then matches nothing.
  if (component.find_first_of("*?[") == std::string::npos && accel::py::valid_utf8(component) &&
      component.size() <= 4096) {
    if (!d::component_matches(component, component)) fail("a plain component does not match itself");
    if (d::component_matches(component, component + "x")) fail("a plain component matches a longer name");
  }
  if (d::component_matches("*" + component, name) != false && !d::component_matches("*", name) &&
      accel::py::valid_utf8(name))
    fail("a name matches *component but not *");
  return 0;
}
