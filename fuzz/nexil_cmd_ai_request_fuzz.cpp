// The AI relay's readers of outside JSON, fed any bytes: the request on
// standard input decodes or is refused, and a payload that is one JSON
// value is rewritten into valid JSON or refused with a message, never a
// crash or a walk without end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "nexil/cmd/ai_request.h"
#include "nexil/gofmt/gofmt.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto req = nexil::cmd::decodeAIRequest(bytes);
  std::string_view payload = req && req->payload ? std::string_view(*req->payload) : bytes;
  if (!nexil::gofmt::Compact(payload)) return 0;
  auto rewritten = nexil::cmd::aiAttachmentPayload(payload, "https://files.example/a", "image/png");
  if (rewritten && !nexil::gofmt::Compact(*rewritten)) std::abort();
  if (!rewritten && rewritten.error().empty()) std::abort();
  return 0;
}
