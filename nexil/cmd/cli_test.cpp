/*
 * Tests the dispatch of runCliWith over a small table of its own, then the order of the real one.
 * The fake handlers leave their arguments in a shared variable that run resets first, so a case
 * can tell whether a handler ran.
 */
#include "nexil/cmd/cli.h"

#include <gtest/gtest.h>

namespace nexil::cmd {
namespace {

using V = std::vector<std::string>;

V seen;
// Skips words[0], the word itself; 7 can't be confused with the dispatcher's own 0 or 2.
std::optional<int> record(Args words) {
  seen.assign(words.begin() + 1, words.end());
  return 7;
}

std::optional<int> declines(Args) {
  seen = {"(declined)"};
  return std::nullopt;
}

// Kept in name order, as the lookup requires; `plain` shares record with `info` but isn't marked
// for probes.
constexpr Word kTable[] = {{"declines", declines, true}, {"info", record, true}, {"plain", record}};

struct Outcome {
  int status;
  std::string out, err;
};

Outcome run(const V& rest) {
  seen = {"(not run)"};
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  int status = runCliWith(kTable, rest);
  std::string out = testing::internal::GetCapturedStdout();
  return {status, out, testing::internal::GetCapturedStderr()};
}

TEST(CliWords, ProbeOnlyInItsExactShape) {
  Outcome r = run({"info", "--probe"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "info-v1\n");
  EXPECT_EQ(seen, V{"(not run)"});

  // Each of these misses the probe's shape or mark, so it must reach record with its arguments
  // intact.
  for (const V& rest : {V{"info", "--probe", "extra"}, V{"info"}, V{"info", "-probe"}, V{"plain", "--probe"}}) {
    r = run(rest);
    EXPECT_EQ(r.status, 7) << testing::PrintToString(rest);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(seen, V(rest.begin() + 1, rest.end()));
  }
}

TEST(CliWords, UnknownWordsGiveTheUsage) {
  for (const V& rest : {V{}, V{"nosuch"}, V{"Info", "--probe"}, V{"--probe"}}) {
    Outcome r = run(rest);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "usage: nexil cli version\n");
    EXPECT_EQ(seen, V{"(not run)"});
  }
}

TEST(CliWords, ADecliningHandlerGivesTheUsage) {
  Outcome r = run({"declines", "a"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "usage: nexil cli version\n");
  EXPECT_EQ(seen, V{"(declined)"});
  r = run({"declines", "--probe"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "declines-v1\n");
}

TEST(CliWords, TableIsSortedAndVersionTakesNothing) {
  auto words = cliWords();
  EXPECT_TRUE(sortedByName(words));
  testing::internal::CaptureStderr();
  // The entry isn't marked for probes, so `--probe` reaches versionWord as an argument and it
  // declines.
  EXPECT_EQ(cliWord(V{"cli", "version", "--probe"}), 2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "usage: nexil cli version\n");
}

}  // namespace
}  // namespace nexil::cmd
