/*
 * Holds the flag parser to the answers of a Go program given the same words, and the match check
 * to its limits of size and shape. The parser test sends its whole table to that program in one
 * run, then compares text, success and options case by case. The match test needs no outside
 * program.
 */
#include "nexil/cmd/songrec.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/fixtures/go/oracle.h"

namespace nexil::cmd {
namespace {

using nlohmann::json;
using V = std::vector<std::string>;

TEST(SongRecOptions, ReadAsGosFlagPackageReadsThem) {
  const V cases[] = {
      {},
      {"-i", "10", "-t", "5"},
      {"-x"},
      {"-i"},
      {"-i", "abc"},
      {"-h"},
      {"--help"},
      {"-s", "mic"},
      {"--t=7", "rest", "-i", "3"},
      {"-i=0x10", "-t", "0o17"},
      {"-t", "017"},
      {"-t", "1_000"},
      {"-t", "_1"},
      {"-t", "99999999999999999999"},
      {"-t", "-4"},
      {"--", "-i", "4"},
      {"-", "-i"},
      {"---i", "2"},
      {"-=x"},
      {"-i", "+5", "-s="},
  };
  std::string input;
  for (const auto& c : cases) input += json(c).dump() + "\n";
  auto answers = testkit::split_lines(testkit::go_run("songrec_flags.go", input));
  // Answers are paired with cases by position, so a missing or extra line must stop the test
  // before the loop indexes them.
  ASSERT_EQ(answers.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    json want = json::parse(answers[i]);
    SongRecParse got = parseSongRecOptions(cases[i]);
    std::string label = json(cases[i]).dump();
    EXPECT_EQ(got.text, want["text"].get<std::string>()) << label;
    ASSERT_EQ(got.options.has_value(), want["ok"].get<bool>()) << label;
    if (!got.options) continue;
    EXPECT_EQ(got.options->interval, want["interval"].get<long long>()) << label;
    EXPECT_EQ(got.options->total, want["total"].get<long long>()) << label;
    EXPECT_EQ(got.options->source, want["source"].get<std::string>()) << label;
    // A nil Go slice is encoded as null, so null here stands for no positional words.
    EXPECT_EQ(got.options->rest, want["rest"].is_null() ? V{} : want["rest"].get<V>()) << label;
  }
}

TEST(SongRecMatch, LongAnswersWithAMatchesArray) {
  std::string pad(300, ' ');
  EXPECT_TRUE(songrecMatch(R"({"matches":[],"x":")" + pad + "\"}"));
  EXPECT_FALSE(songrecMatch(R"({"matches":[]})"));
  // The object takes 14 bytes, so 286 spaces bring it to exactly 300, which is refused; one more
  // space makes 301, which passes.
  std::string exactly = R"({"matches":[]})";
  exactly += std::string(300 - exactly.size(), ' ');
  EXPECT_EQ(exactly.size(), 300u);
  EXPECT_FALSE(songrecMatch(exactly));
  EXPECT_TRUE(songrecMatch(exactly + " "));
  EXPECT_FALSE(songrecMatch(R"({"matches":null,"x":")" + pad + "\"}"));
  EXPECT_FALSE(songrecMatch(R"({"x":")" + pad + "\"}"));
  EXPECT_FALSE(songrecMatch("not json " + pad));
}

}  // namespace
}  // namespace nexil::cmd
