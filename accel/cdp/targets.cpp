/*
 * Fetches a JSON document over HTTP from a loopback port; a failed request or a status from 400 up
 * gives none.
 */
#include "accel/cdp/targets.h"

#include <fmt/format.h>

#include "accel/net/request.h"

namespace accel::cdp {

std::optional<py::Json> targets(std::uint16_t port, std::string_view path) {
  auto r = net::request(fmt::format("http://127.0.0.1:{}/{}", port, path), {}, {}, 2.0);
  if (!r || r->status >= 400) return std::nullopt;
  return py::parse_document(r->body);
}

}  // namespace accel::cdp
