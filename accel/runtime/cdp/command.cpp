#include "accel/runtime/cdp/command.h"

#include <fmt/format.h>

namespace accel::cdp {

std::string command(std::uint64_t id, std::string_view method, const py::Json& params) {
  std::string out = fmt::format("{{\"id\":{},\"method\":", id);
  py::compact_sorted_into(py::Json(method), out);
  out += ",\"params\":";
  // JSON has no NaN or infinity.
  py::compact_sorted_into(params, out, py::NonFinite::Null);
  out.push_back('}');
  return out;
}

}  // namespace accel::cdp
