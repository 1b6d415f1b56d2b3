#include "accel/runtime/cdp/targets.h"

#include <fmt/format.h>

#include "accel/runtime/net/request.h"

namespace accel::cdp {

std::optional<py::Json> targets(std::uint16_t port, std::string_view path) {
  // A real list is a few KiB and comes at once; the shell waits on this.
  constexpr net::Limits kList{.max_bytes = std::size_t{1} << 20, .deadline = std::chrono::seconds(2)};
  auto r = net::request(fmt::format("http://127.0.0.1:{}/{}", port, path), {}, {}, 2.0, kList);
  if (!r || r->status >= 400) return std::nullopt;
  return py::parse_document(r->body);
}

}  // namespace accel::cdp
