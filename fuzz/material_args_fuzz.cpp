// The material-colors option parser on arbitrary argument lists (the input
// split at NUL bytes): it must never crash, and a second parse of the same
// arguments must give the same answer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "accel/material/args.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace accel::material::script;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\0') {
      args.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  ParseResult a = parse_args(args);
  ParseResult b = parse_args(args);
  if (a.index() != b.index()) std::abort();
  if (auto* e = std::get_if<UsageError>(&a)) {
    if (e->message != std::get<UsageError>(b).message || e->message.empty()) std::abort();
    if (!usage_error_text(e->message).starts_with(usage_text())) std::abort();
  } else if (auto* p = std::get_if<Args>(&a)) {
    if (!(*p == std::get<Args>(b)) && p->harmony == p->harmony) std::abort();
  }
  return 0;
}
