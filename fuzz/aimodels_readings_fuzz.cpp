// The model catalogue readings over arbitrary JSON: they never fail, and
// every record they make carries a non-empty id and the base record's
// members.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "accel/session/aimodels/readings.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "model readings: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using nlohmann::json;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const json answer = json::parse(text, nullptr, false);
  if (answer.is_discarded()) return 0;
  const accel::aimodels::Ctx ctx{"opencode-go", "https://x/{model}", "openai", "", false, false};
  for (auto reading : {accel::aimodels::openai, accel::aimodels::openrouter, accel::aimodels::gemini,
                       accel::aimodels::ollama, accel::aimodels::opencode}) {
    for (const json& r : reading(answer, ctx)) {
      const auto id = r.find("remoteId");
      if (id == r.end() || !id->is_string() || id->get<std::string>().empty()) fail("a record without an id");
      if (r.size() < 20) fail("a record without the base members");
      (void)r.dump(-1, ' ', false, json::error_handler_t::replace);
    }
  }
  return 0;
}
