#include "nexil/gofmt/verbs.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/hex.h"
#include "tests/fixtures/go/oracle.h"

namespace nexil::gofmt {
namespace {

std::string hex(std::string_view bytes) { return base::hex(bytes.data(), bytes.size()); }

// Numbers on both sides of each switch between the plain and the exponent
// form, the whole sizes a compositor reports, and random bit patterns;
// texts with multi-byte characters and bytes outside UTF-8 at each width a
// report pads to. Go's fmt prints them all.
TEST(Verbs, MatchGoFmt) {
  std::vector<double> floats = {0.0,     -0.0,    1,       1920,     1080.5,  2560.25,  123456,  999999,
                                1e6,     1234567, 1e20,    1e21,     1e100,   0.0001,   0.00001, 1.5e-5,
                                -3.75,   1e-7,    0.1,     1.0 / 3,  5e-324,  std::numeric_limits<double>::max(),
                                std::nan(""), INFINITY, -INFINITY, 4194304, 999999.5, 100000.125};
  std::mt19937_64 rng(11);
  for (int i = 0; i < 3000; ++i) floats.push_back(std::bit_cast<double>(rng()));
  for (int i = 0; i < 3000; ++i) floats.push_back(static_cast<double>(rng() % 10000000) / ((rng() % 4) == 0 ? 8 : 1));
  const std::vector<std::string> texts = {"",        "qs",        "PID",  "wallpaper daemon counted under nexil",
                                          "ändern",  "日本語のコム", "\x80z", "a\xE2\x82",
                                          "🎵cava", "possible launched app/helper inside nexil cgroup"};
  std::string requests;
  for (double x : floats) {
    char bits[17];
    std::snprintf(bits, sizeof bits, "%016llx", static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(x)));
    requests += std::string("f ") + bits + "\n";
  }
  for (const auto& t : texts)
    for (int w : {0, 5, 7, 18, 42}) requests += "s " + std::to_string(w) + " " + hex(t) + "\n";

  const auto answers = testkit::split_lines(testkit::go_run("verbs.go", requests));
  ASSERT_EQ(answers.size(), floats.size() + texts.size() * 5);
  std::size_t n = 0;
  int shown = 0;
  for (double x : floats) {
    if (FloatV(x) != answers[n] && ++shown <= 20) ADD_FAILURE() << FloatV(x) << ", Go: " << answers[n];
    ++n;
  }
  for (const auto& t : texts) {
    for (int w : {0, 5, 7, 18, 42}) {
      EXPECT_EQ(LeftAligned(t, static_cast<std::size_t>(w)) + "|", answers[n]) << hex(t) << " " << w;
      ++n;
    }
  }
}

}  // namespace
}  // namespace nexil::gofmt
