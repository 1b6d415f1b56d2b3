// The outputs listing on arbitrary reports of niri: the input is
// "<managed outputs file>\0<what niri msg -j outputs printed>", or, with no
// NUL, the report alone. The listing either raises one of the exceptions
// the former script died of (a report nested past the interpreter's depth
// among them), or gives a list with one 15-key entry per
// output whose rate strings carry exactly three decimals.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "accel/niri/niriconfig/outputs.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "outputs listing: %s\n", what);
  std::abort();
}

void check_rate_string(const accel::py::Json& s) {
  if (!s.is_str()) fail("a rate string is no string");
  const std::string& t = s.str();
  if (t.empty() || t == "nan" || t == "inf" || t == "-inf") return;
  const std::size_t dot = t.find('.');
  if (dot == std::string::npos || t.size() - dot != 4) fail("a rate string without three decimals");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view managed, report = input;
  if (const std::size_t nul = input.find('\0'); nul != std::string_view::npos) {
    managed = input.substr(0, nul);
    report = input.substr(nul + 1);
  }
  auto listed = accel::niriconfig::detail::output_list(report, managed);
  if (!listed) {
    static const std::set<std::string> raised = {"json.decoder.JSONDecodeError", "AttributeError", "KeyError",
                                                 "TypeError", "ValueError", "IndexError",
                                                 "RecursionError"};
    if (!raised.contains(listed.error().type)) fail("an exception the listing cannot raise");
    return 0;
  }
  if (!listed->is_list()) fail("the listing is no list");
  for (const auto& entry : listed->items()) {
    if (!entry.is_object() || entry.entries().size() != 15) fail("an entry without its 15 keys");
    check_rate_string(*entry.get("current_rate_string"));
    const std::string& vrr = entry.get("vrr_mode")->str();
    if (vrr != "off" && vrr != "on" && vrr != "on-demand") fail("an unknown VRR mode");
    for (const auto& res : entry.get("resolutions")->items()) {
      for (const auto& rate : res.get("rates")->items()) check_rate_string(*rate.get("rate_string"));
    }
  }
  return 0;
}
