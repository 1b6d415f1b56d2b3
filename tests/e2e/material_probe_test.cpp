// `nexil-accel __material-probe`: the colour primitives in their fixed text
// forms, through the built program.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/testkit/testkit.h"

namespace {

using testkit::Sandbox;

// gtest builds a new fixture object for each test, so no two tests share a sandbox. Tests of
// failing calls use probe and check the status themselves; out is for calls that must succeed.
struct ProbeTest : ::testing::Test {
  Sandbox box;

  testkit::Result probe(std::vector<std::string> args) {
    args.insert(args.begin(), "__material-probe");
    return box.run("nexil-accel", args);
  }
  // ASSERT macros need a void function, so a failure here is recorded and the caller still gets
  // the output.
  std::string out(const std::vector<std::string>& args) {
    auto r = probe(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    return r.out;
  }
};

// Splits on any whitespace, newlines included, so output of several lines becomes one flat list.
std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> w;
  for (std::string s; in >> s;) w.push_back(s);
  return w;
}

TEST_F(ProbeTest, MissingOrUnknownSubcommandIs2) {
  // The cases are no subcommand at all, an unknown one, a known one in the wrong case and an empty
  // word.
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"nope"}, {"HCT", "1", "2", "3"}, {""}}) {
    auto r = probe(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
}

// The four inputs are opaque white, red, blue and black, and the output lines keep their order.
// Further down, +255 is blue with zero alpha and gives the same line as opaque blue.
TEST_F(ProbeTest, HctOfPrintsHueChromaTone) {
  EXPECT_EQ(out({"hct-of", "4294967295", "4294901760", "4278190335", "4278190080"}),
            "209.49195947383808 2.8690352036773996 100.0\n"
            "27.40822513715874 113.3578873937978 53.23288178584245\n"
            "282.78817956187277 87.23069368032536 32.302586667249486\n"
            "0.0 0.0 0.0\n");
  // Only unsigned 32-bit decimals count; alpha is ignored by the colour maths.
  EXPECT_EQ(out({"hct-of", "+255", "-1", "abc", "4294967296", "+", "-", "", "0x10", "1.0", " 7"}),
            "282.78817956187277 87.23069368032536 32.302586667249486\n");
  // Arguments that are all skipped still end in status 0 with no output; only a call without
  // arguments is an error.
  EXPECT_EQ(out({"hct-of", "junk"}), "");
  auto none = probe({"hct-of"});
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.out, "");
}

TEST_F(ProbeTest, HctSolvesTriples) {
  // The solved colour's ARGB, then its own hue, chroma and tone.
  EXPECT_EQ(out({"hct", "200", "100", "50"}), "4278224008 " + out({"hct-of", "4278224008"}));
  EXPECT_EQ(out({"hct", "282.8", "48", "40"}), "4283455145 " + out({"hct-of", "4283455145"}));
  // Nine numbers make three triples: a grey at tone 50, white at tone 100, and 10, 5, 0, which is
  // black. A negative hue and the exponent and bare-point forms are accepted.
  EXPECT_EQ(out({"hct", "0", "0", "50", "-30", "40", "100", "1e1", ".5e1", "0."}),
            "4286019447 " + out({"hct-of", "4286019447"}) + "4294967295 " + out({"hct-of", "4294967295"}) +
                "4278190080 " + out({"hct-of", "4278190080"}));
  // Non-numbers are skipped, a trailing partial group is ignored.
  EXPECT_EQ(out({"hct", "1", "x", "2", "3"}), out({"hct", "1", "2", "3"}));
  // An underscore or a space on either side makes the first three arguments non-numbers, so 30,
  // 40, 50 form the triple and 60 is left over.
  EXPECT_EQ(out({"hct", "1_0", " 2", "2 ", "30", "40", "50", "60"}), out({"hct", "30", "40", "50"}));
  EXPECT_EQ(out({"hct", "1", "2"}), "");
  EXPECT_EQ(out({"hct"}), "");
  EXPECT_EQ(out({"hct", "5.", "+40", "50"}), out({"hct", "5", "40", "50"}));
  // Infinities and NaN in any case are numbers too and still give a colour.
  std::string odd = out({"hct", "INF", "10", "50", "-Infinity", "10", "50", "nAn", "10", "50", "10", "40", "inf"});
  // Four triples print four words each, colour, hue, chroma and tone, so word 12 is the colour of
  // the last triple.
  auto lines = words(odd);
  ASSERT_EQ(lines.size(), 16u);
  EXPECT_EQ(lines[12], "4294967295");  // tone inf is white
}

TEST_F(ProbeTest, SchemePrintsRolesThenPalettes) {
  std::string text = out({"scheme", "scheme-tonal-spot", "0", "4282549748"});
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
  auto pos = text.find(" | ");
  ASSERT_NE(pos, std::string::npos);
  auto roles = words(text.substr(0, pos));
  auto palettes = words(text.substr(pos + 3));
  // The line holds 59 roles, then six palettes of 16 tones each, 96 in all.
  ASSERT_EQ(roles.size(), 59u);
  ASSERT_EQ(palettes.size(), 96u);
  // A value of at least 0xff000000 has full alpha, so every role must be opaque.
  for (const auto& w : roles) EXPECT_GE(std::stoul(w), 0xff000000ul) << w;
  for (int p = 0; p < 6; ++p) {
    EXPECT_EQ(palettes[p * 16], "4278190080");        // tone 0
    EXPECT_EQ(palettes[p * 16 + 15], "4294967295");   // tone 100
  }
  EXPECT_EQ(roles[17], "4278190080");  // shadow
  EXPECT_EQ(roles[18], "4278190080");  // scrim

  // Deterministic; dark only for the flag "1"; every colour one line.
  EXPECT_EQ(out({"scheme", "scheme-tonal-spot", "0", "4282549748"}), text);
  // An unknown scheme name gives the same colours as scheme-tonal-spot.
  EXPECT_EQ(out({"scheme", "unknown-name", "true", "4282549748"}), text);
  std::string dark = out({"scheme", "scheme-tonal-spot", "1", "4282549748"});
  EXPECT_NE(dark, text);
  // The word x is skipped and a leading plus is accepted, so two colours remain and print one line
  // each.
  EXPECT_EQ(out({"scheme", "scheme-tonal-spot", "0", "x", "4282549748", "+4282549748"}), text + text);
  for (const char* name : {"scheme-monochrome", "scheme-neutral", "scheme-vibrant", "scheme-expressive",
                           "scheme-fidelity", "scheme-content", "scheme-rainbow", "scheme-fruit-salad"}) {
    std::string line = out({"scheme", name, "1", "4282549748"});
    // The bar between roles and palettes counts as a word too, which makes 156.
    EXPECT_EQ(words(line).size(), 59u + 1 + 96) << name;
    // Both lines use the dark flag and the same colour, so only the scheme name can make them
    // differ.
    EXPECT_NE(line, dark) << name;
  }
}

TEST_F(ProbeTest, SchemeArguments) {
  auto r = probe({"scheme", "scheme-tonal-spot"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(probe({"scheme"}).status, 2);
  // Name and flag are enough for status 0; without a usable colour nothing is printed.
  EXPECT_EQ(out({"scheme", "scheme-tonal-spot", "0"}), "");
  EXPECT_EQ(out({"scheme", "scheme-tonal-spot", "0", "-5"}), "");
}

}  // namespace
