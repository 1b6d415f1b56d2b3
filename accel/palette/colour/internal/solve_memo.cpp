#include "accel/palette/colour/solve.h"

#include <bit>
#include <cstdint>
#include <memory>

namespace accel::colour {

namespace {

// A scheme needs a few hundred solves, the light and dark schemes of
// every variant of one source under two thousand. A fresh table is
// cleared whole as it is made, so it starts at 128 sets of 4 ways (34 KB),
// enough for one scheme; past as many misses as it has slots it grows to
// 1024 sets (270 KB), keeping what it holds.
constexpr std::size_t kFirstSets = 128, kLastSets = 1024;  // powers of two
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

std::size_t set_of(std::uint64_t h, std::uint64_t c, std::uint64_t t, std::size_t sets) {
  std::uint64_t x = mix(h);
  x = mix(x ^ c);
  x = mix(x ^ t);
  return static_cast<std::size_t>(x >> 54) & (sets - 1);
}

struct Table {
  std::unique_ptr<Set[]> sets;
  std::size_t count = 0;
  std::size_t misses = 0;

  Slot& replace(std::uint64_t h, std::uint64_t c, std::uint64_t t) {
    Set& set = sets[set_of(h, c, t, count)];
    Slot& s = set.ways[set.next];
    set.next = (set.next + 1) % kWays;
    s.hue = h;
    s.chroma = c;
    s.tone = t;
    s.used = true;
    return s;
  }

  void grow() {
    Table bigger;
    bigger.count = kLastSets;
    bigger.sets = std::make_unique<Set[]>(kLastSets);
    // Oldest first in each set, so that each keeps its order of age.
    for (std::size_t i = 0; i < count; ++i)
      for (unsigned w = 0; w < kWays; ++w)
        if (const Slot& s = sets[i].ways[(sets[i].next + w) % kWays]; s.used)
          bigger.replace(s.hue, s.chroma, s.tone).value = s.value;
    sets = std::move(bigger.sets);
    count = kLastSets;
  }
};

}  // namespace

Hct solve(double hue, double chroma, double tone) {
  thread_local Table table;
  if (!table.sets) {
    table.count = kFirstSets;
    table.sets = std::make_unique<Set[]>(kFirstSets);
  }
  // Keys compare by bits: -0.0 and 0.0, or two NaNs, are kept apart.
  auto h = std::bit_cast<std::uint64_t>(hue);
  auto c = std::bit_cast<std::uint64_t>(chroma);
  auto t = std::bit_cast<std::uint64_t>(tone);
  for (const Slot& s : table.sets[set_of(h, c, t, table.count)].ways)
    if (s.used && s.hue == h && s.chroma == c && s.tone == t) return s.value;
  if (table.count < kLastSets && ++table.misses > table.count * kWays) table.grow();
  const Hct value = Hct::from_hct(hue, chroma, tone);
  table.replace(h, c, t).value = value;
  return value;
}

}  // namespace accel::colour
