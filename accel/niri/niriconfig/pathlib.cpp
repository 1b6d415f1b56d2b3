#include "accel/niri/niriconfig/pathlib.h"

#include "accel/runtime/py/py.h"

namespace accel::niriconfig {

std::string pathlib_bytes(std::string_view rest) {
  std::size_t lead = 0;
  while (lead < rest.size() && rest[lead] == '/') ++lead;
  // POSIX leaves the meaning of exactly two leading slashes to the system,
  // so pathlib keeps them; three or more are the root.
  std::string out = lead == 2 ? "//" : (lead > 0 ? "/" : "");
  const std::size_t root = out.size();
  rest.remove_prefix(lead);
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
    if (part.empty() || part == ".") continue;
    if (out.size() > root) out.push_back('/');
    out.append(part);
  }
  return out.empty() ? "." : out;
}

// The replacement never makes or takes a slash or a dot, so normalising
// the text is normalising the bytes.
std::string pathlib(std::string_view path) { return pathlib_bytes(py::lossy_utf8(path)); }

}  // namespace accel::niriconfig
