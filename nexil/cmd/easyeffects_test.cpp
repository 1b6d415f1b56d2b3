/*
 * Checks the parts of the equaliser helper that need no running EasyEffects. The JSON state and
 * the preset text are compared with a Go program's output, the two number parsers with tables of
 * accepted and refused text, and the settings reader with files written into a sandbox.
 */
#include "nexil/cmd/easyeffects.h"

#include <gtest/gtest.h>

#include "tests/fixtures/go/oracle.h"
#include "tests/testkit/testkit.h"

namespace nexil::cmd {
namespace {

TEST(EqState, EncodesAsGosMarshalAndThePresetAsMarshalIndent) {
  std::vector<std::string> want = testkit::split_lines(testkit::go_run("eq_state.go", ""));
  ASSERT_GE(want.size(), 3u);
  eqState down;
  down.Supported = true;
  down.Error = "server_unavailable";
  EXPECT_EQ(marshalState(down), want[0]);
  eqState up;
  up.ServerAvailable = up.PluginAvailable = up.Supported = true;
  up.InstanceID = 3;
  up.NumBands = 3;
  up.Bypassed = false;
  up.Bands = {{0, 32, -4.5}, {1, 1000.5, 2.04}, {2, 16000, 1e-7}};
  EXPECT_EQ(marshalState(up), want[1]);
  std::string preset = testkit::go_run("eq_state.go", "");
  // The program prints the two state lines first, so the preset starts after both lengths plus
  // their two newlines.
  EXPECT_EQ(neutralPreset(), preset.substr(want[0].size() + want[1].size() + 2));
}

TEST(EqNumbers, OnlyPlainDecimals) {
  // INT64_MAX is the last value accepted and one more is refused, not wrapped; leading zeros pass,
  // but a sign, space or fraction does not.
  const std::pair<std::string, std::optional<std::int64_t>> integers[] = {
      {"0", 0}, {"10", 10}, {"007", 7}, {"9223372036854775807", INT64_MAX}, {"9223372036854775808", std::nullopt},
      {"", std::nullopt}, {"-1", std::nullopt}, {"+1", std::nullopt}, {" 1", std::nullopt}, {"1.0", std::nullopt},
  };
  for (const auto& [text, want] : integers) EXPECT_EQ(eqInteger(text), want) << text;
  // A point needs digits on both sides, and 400 nines lie beyond the largest double, about
  // 1.8e308.
  const std::pair<std::string, std::optional<double>> numbers[] = {
      {"2", 2},          {"-4.5", -4.5},        {"0.051", 0.051},      {"+2", std::nullopt}, {"2e1", std::nullopt},
      {"1.", std::nullopt}, {".5", std::nullopt}, {"-", std::nullopt},   {"", std::nullopt},   {"1e3", std::nullopt},
      {std::string(400, '9'), std::nullopt},
  };
  for (const auto& [text, want] : numbers) EXPECT_EQ(eqNumber(text), want) << text;
}

TEST(EqPlugins, TheOutputPipelinesLine) {
  testkit::Sandbox box;
  auto file = box.root / "easyeffectsrc";
  // The first plugins line inside [StreamOutputs] wins, without its carriage return. A section
  // lacking that line gives empty text, a missing section an error.
  const std::pair<std::string, std::string> cases[] = {
      {"[StreamInputs]\nplugins=a#0\n[StreamOutputs]\r\nplugins=limiter#0, equalizer #1\r\nplugins=x\n",
       "limiter#0, equalizer #1"},
      {"[StreamOutputs]\nvisible=true\n", ""},
      {"[StreamOutputs]\n[Other]\nplugins=x\n", ""},
      {"[StreamInputs]\nplugins=a#0\n", "error: output pipeline not found"},
      {"[StreamOutputs]\n" + std::string(70000, 'x') + "\nplugins=a\n", "error: bufio.Scanner: token too long"},
  };
  for (const auto& [text, want] : cases) {
    testkit::write_file(file, text);
    auto got = eqPlugins(file.string());
    EXPECT_EQ(got ? *got : "error: " + got.error(), want) << text.substr(0, 60);
  }
  EXPECT_FALSE(eqPlugins((box.root / "missing").string()));
}

}  // namespace
}  // namespace nexil::cmd
