/*
 * Seeds 34 words, then makes each further one the sum, modulo 2^32, of those 31 and 3 places back.
 */
#include "accel/palette/quantize/glibc_rand.h"

namespace accel::quantize {

namespace {
constexpr std::size_t kCompactAt = 4096;
constexpr std::size_t kKeep = 64;
}  // namespace

GlibcRand::GlibcRand(std::int32_t seed) {
  r_.reserve(kCompactAt + 1);
  std::int64_t prev = seed == 0 ? 1 : seed;
  r_.push_back(static_cast<std::uint32_t>(prev));
  for (int i = 1; i < 31; ++i) {
    std::int64_t hi = prev / 127773;
    std::int64_t next = 16807 * prev - hi * 2147483647;
    // hi can overshoot the true quotient, which leaves next negative by less than the modulus.
    if (next < 0) next += 2147483647;
    r_.push_back(static_cast<std::uint32_t>(next));
    prev = next;
  }
  for (int i = 31; i < 34; ++i) r_.push_back(r_[static_cast<std::size_t>(i - 31)]);
  for (int i = 34; i < 344; ++i) next_raw();
}

std::uint32_t GlibcRand::next_raw() {
  // No word more than 31 back is read again, so the sequence survives the cut.
  if (r_.size() > kCompactAt) r_.erase(r_.begin(), r_.end() - kKeep);
  const std::size_t n = r_.size();
  std::uint32_t v = r_[n - 31] + r_[n - 3];
  r_.push_back(v);
  return v;
}

}  // namespace accel::quantize
