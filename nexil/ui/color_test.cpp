/*
 * Checks text conversion, the SGR parameters for each profile, the reduction to the xterm
 * palettes, and the choice of a profile for a descriptor. The colour tests work on constants
 * alone. The profile test depends on process state, so its fixture opens a pseudo-terminal and
 * clears the three environment variables first, then puts them back. The test body sets those
 * variables anew for each case and asks for the profile of the terminal end.
 */
#include "nexil/ui/color.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace nexil::ui {
namespace {

// Four of the bad strings are exactly seven bytes long ("6B50FF0", "#6B50FG", "#12345 ",
// "#-12345"), so a length check alone would let them through: the '#' and each digit must be
// checked too.
TEST(Color, HexTakesExactlySixDigits) {
  EXPECT_EQ(Color::Hex("#6B50ff"), Color::RGB(0x6b, 0x50, 0xff));
  EXPECT_EQ(Color::Hex("#000000"), Color::RGB(0, 0, 0));
  for (const char* bad : {"#fff", "#ffffffff", "6B50FF0", "#6B50FG", "", "#", "#12345 ", "#-12345"}) {
    EXPECT_FALSE(Color::Hex(bad).has_value()) << bad;
  }
  EXPECT_EQ(Color::RGB(1, 2, 255).String(), "#0102ff");
  EXPECT_EQ(Color::None().String(), "");
}

TEST(Color, SGRPerProfile) {
  Color c = Color::RGB(0x6b, 0x50, 0xff);
  EXPECT_EQ(ColorSGR(c, false, Profile::TrueColor), "38;2;107;80;255");
  EXPECT_EQ(ColorSGR(c, true, Profile::TrueColor), "48;2;107;80;255");
  EXPECT_EQ(ColorSGR(c, false, Profile::NoTTY), "");
  EXPECT_EQ(ColorSGR(c, false, Profile::Ascii), "");
  EXPECT_EQ(ColorSGR(Color::None(), false, Profile::TrueColor), "");
  // Pure red reduces to bright entry 9, written as 90 + (9 - 8) = 91; black as a background is
  // entry 0, written as 40 + 0.
  EXPECT_EQ(ColorSGR(Color::RGB(255, 0, 0), false, Profile::ANSI), "91");
  EXPECT_EQ(ColorSGR(Color::RGB(0, 0, 0), true, Profile::ANSI), "40");
  // Black gives 16 and not 0, because the 256-colour reduction stays within 16..255.
  EXPECT_EQ(ColorSGR(Color::RGB(0, 0, 0), false, Profile::ANSI256), "38;5;16");
}

TEST(Color, ReductionPicksNearbyEntries) {
  // White is the last cube entry, 16 + 36*5 + 6*5 + 5 = 231.
  EXPECT_EQ(detail::nearest256(Color::RGB(255, 255, 255)), 231);
  EXPECT_EQ(detail::nearest256(Color::RGB(0x87, 0xaf, 0xd7)), 16 + 36 * 2 + 6 * 3 + 4);  // exact cube entry
  EXPECT_EQ(detail::nearest256(Color::RGB(128, 128, 128)), 244);                      // grey ramp: 8 + 10*12
  EXPECT_EQ(detail::nearest16(Color::RGB(250, 250, 250)), 15);
  EXPECT_EQ(detail::nearest16(Color::RGB(10, 200, 10)), 2);
  EXPECT_EQ(detail::nearest16(Color::RGB(0x6b, 0x50, 0xff)), 12);
}

class ProfileEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* n : {"NO_COLOR", "TERM", "COLORTERM"}) {
      // The value is copied before the variable is removed; nullopt keeps "was not set" apart from
      // "was set to an empty string".
      const char* v = getenv(n);
      saved_.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
      unsetenv(n);
    }
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    // The terminal end can be opened only after both grantpt and unlockpt.
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    tty_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    ASSERT_GE(tty_, 0);
  }
  void TearDown() override {
    for (auto& [n, v] : saved_) v ? setenv(n.c_str(), v->c_str(), 1) : unsetenv(n.c_str());
    // Runs even when an assertion in SetUp failed, so either descriptor may still be -1.
    if (tty_ >= 0) close(tty_);
    if (master_ >= 0) close(master_);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  int master_ = -1, tty_ = -1;
};

TEST_F(ProfileEnv, TerminalAndEnvironmentDecide) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  setenv("COLORTERM", "truecolor", 1);
  EXPECT_EQ(ProfileFor(p[1]), Profile::NoTTY);  // not a terminal: no escapes at all
  close(p[0]);
  close(p[1]);
  EXPECT_EQ(ProfileFor(-1), Profile::NoTTY);

  struct Case {
    const char* term;
    const char* colorterm;
    const char* nocolor;
    Profile want;
  };
  const Case cases[] = {
      {"xterm-256color", "truecolor", nullptr, Profile::TrueColor},
      {"xterm-256color", "24bit", nullptr, Profile::TrueColor},
      {"xterm-256color", nullptr, nullptr, Profile::ANSI256},
      {"xterm-kitty", nullptr, nullptr, Profile::TrueColor},
      {"foot", nullptr, nullptr, Profile::TrueColor},
      {"xterm", nullptr, nullptr, Profile::ANSI},
      {"xterm-256color", "truecolor", "1", Profile::Ascii},
      {"xterm-256color", "truecolor", "", Profile::TrueColor},  // an empty NO_COLOR does not count
      {"dumb", "truecolor", nullptr, Profile::NoTTY},
  };
  for (const auto& c : cases) {
    setenv("TERM", c.term, 1);
    // A null entry removes the variable, so nothing carries over from the row before.
    c.colorterm ? setenv("COLORTERM", c.colorterm, 1) : unsetenv("COLORTERM");
    c.nocolor ? setenv("NO_COLOR", c.nocolor, 1) : unsetenv("NO_COLOR");
    EXPECT_EQ(ProfileFor(tty_), c.want) << c.term << " " << (c.colorterm ? c.colorterm : "-") << " "
                                        << (c.nocolor ? c.nocolor : "-");
  }
}

}  // namespace
}  // namespace nexil::ui
