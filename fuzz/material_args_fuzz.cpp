// The material-colors option parser on arbitrary argument lists (the input
// split at NUL bytes): it must never crash, and a second parse of the same
// arguments must give the same answer.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "accel/palette/material/args.h"

namespace {

using accel::material::script::Args;

// `--harmony nan` (or `--harmoni nan`, the threshold) parses to NaN both
// times, and NaN never equals itself: the numbers compare by their bits,
// the rest with ==.
bool same(Args a, Args b) {
  auto bits = [](double& x, double& y) {
    const bool equal = std::bit_cast<std::uint64_t>(x) == std::bit_cast<std::uint64_t>(y);
    x = y = 0.0;
    return equal;
  };
  return bits(a.harmony, b.harmony) && bits(a.harmonize_threshold.real, b.harmonize_threshold.real) &&
         bits(a.term_fg_boost, b.term_fg_boost) && bits(a.term_saturation, b.term_saturation) &&
         bits(a.term_brightness, b.term_brightness) && bits(a.term_bg_brightness, b.term_bg_brightness) &&
         bits(a.color_strength, b.color_strength) && a == b;
}

}  // namespace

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
    if (!same(*p, std::get<Args>(b))) std::abort();
  }
  return 0;
}
