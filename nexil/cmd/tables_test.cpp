/*
 * Pins down what the shared expressions accept and which file each window word gives, using
 * samples close to the limits of each rule.
 */
#include "nexil/cmd/tables.h"

#include <gtest/gtest.h>

namespace nexil::cmd {
namespace {

TEST(StartupTables, CompileAndMatchWithGoSyntax) {
  // ASSERT ends the test here, since matching with an expression that did not compile would only
  // add misleading failures.
  const StartupTables& t = tables();
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(&t, &tables());

  std::string ep;
  EXPECT_TRUE(re2::RE2::PartialMatch("Frieren Episode 12.5 ", t.episode, &ep));
  EXPECT_EQ(ep, "12.5");
  EXPECT_FALSE(re2::RE2::PartialMatch("Episode 3 of 4", t.episode));
  std::string key = "kaguya-sama: love is war!";
  // Each run becomes one blank: ": " shrinks to a single one, and the final "!" leaves one at the
  // end.
  re2::RE2::GlobalReplace(&key, t.titleKeyRun, " ");
  EXPECT_EQ(key, "kaguya sama love is war ");
  std::string line = "\x1b[31mWARN\x1b[0m at 0xDEADbeef";
  re2::RE2::GlobalReplace(&line, t.logColor, "");
  re2::RE2::GlobalReplace(&line, t.logAddress, "0x_");
  EXPECT_EQ(line, "WARN at 0x_");
  EXPECT_TRUE(re2::RE2::PartialMatch("qml: binding LOOP detected", t.logIssue));
  EXPECT_FALSE(re2::RE2::PartialMatch("all fine", t.logIssue));
  int x, y, w, h;
  EXPECT_TRUE(re2::RE2::FullMatch("-10,20 1920x1080", t.screenRegion, &x, &y, &w, &h));
  EXPECT_EQ(x, -10);
  // Sizes must start with a digit from 1 to 9, so a zero width is refused, while the offsets may
  // be zero or negative.
  EXPECT_FALSE(re2::RE2::FullMatch("10,20 0x1080", t.screenRegion));
  EXPECT_TRUE(re2::RE2::FullMatch(std::string(64, 'a') + ".png", t.coverFile));
  EXPECT_FALSE(re2::RE2::FullMatch("-pkg", t.packageName));
  EXPECT_TRUE(re2::RE2::FullMatch("gcc-c++", t.packageName));
  EXPECT_TRUE(re2::RE2::FullMatch("-1.5", t.eqNumber));
  EXPECT_FALSE(re2::RE2::FullMatch("1.", t.eqNumber));
  // $ matches only at the very end, as in Go: no trailing newline slips in.
  EXPECT_FALSE(re2::RE2::FullMatch("12\n", t.eqInteger));
  // PartialMatch is used on purpose: the anchors in the expression have to do the refusing.
  EXPECT_FALSE(re2::RE2::PartialMatch("eng\n", t.ocrLanguage));
}

TEST(StartupTables, Windows) {
  EXPECT_EQ(windowFile("ferrow-settings-window"), "settings.qml");
  EXPECT_EQ(windowFile("kill-dialog"), "killDialog.qml");
  EXPECT_EQ(windowFile("settings"), "");
}

}  // namespace
}  // namespace nexil::cmd
