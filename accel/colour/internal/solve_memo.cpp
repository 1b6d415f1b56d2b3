#include "accel/colour/solve.h"

#include <bit>
#include <cstdint>
#include <memory>

namespace accel::colour {

namespace {

// 1024 sets of 4 ways (about 230 KB per thread): a scheme needs a few
// hundred solves, the light and dark schemes of every variant of one
// source under two thousand.
constexpr std::size_t kSets = 1024;  // a power of two
constexpr std::size_t kWays = 4;

struct Slot {
  std::uint64_t hue = 0, chroma = 0, tone = 0;
  bool used = false;
  Hct value;
};

struct Set {
  Slot ways[kWays];
  unsigned next = 0;  // the way replaced on the next miss (oldest first)
};

// Whole doubles such as tone 50 have all-zero low bits, so the mix must
// carry the high bits down (splitmix64's finaliser).
std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ull;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

std::size_t slot_of(std::uint64_t h, std::uint64_t c, std::uint64_t t) {
  std::uint64_t x = mix(h);
  x = mix(x ^ c);
  x = mix(x ^ t);
  return static_cast<std::size_t>(x >> 54) & (kSets - 1);
}

}  // namespace

Hct solve(double hue, double chroma, double tone) {
  thread_local std::unique_ptr<Set[]> sets;
  if (!sets) sets = std::make_unique<Set[]>(kSets);
  // Keys compare by bits: -0.0 and 0.0, or two NaNs, are kept apart.
  auto h = std::bit_cast<std::uint64_t>(hue);
  auto c = std::bit_cast<std::uint64_t>(chroma);
  auto t = std::bit_cast<std::uint64_t>(tone);
  Set& set = sets[slot_of(h, c, t)];
  for (const Slot& s : set.ways)
    if (s.used && s.hue == h && s.chroma == c && s.tone == t) return s.value;
  Slot& s = set.ways[set.next];
  set.next = (set.next + 1) % kWays;
  s.value = Hct::from_hct(hue, chroma, tone);
  s.hue = h;
  s.chroma = c;
  s.tone = t;
  s.used = true;
  return s.value;
}

}  // namespace accel::colour
