/*
 * Feeds chunks to a `Meter` and compares the state left at the end, for short lines, an overlong
 * one and two threads at once. Each table case gets a fresh meter, so chunks affect one another
 * only within a case.
 */
#include "nexil/activity/meter.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace nexil::activity {
namespace {

// `1234%` matches as 234, which is above 100, so the percentage stays at -1. `12.5 %` gives only
// its whole part.
TEST(Meter, LinesAndPercentages) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    int percent;
    std::string line;
  } cases[] = {
      {"nothing yet", {}, -1, ""},
      {"a redrawn progress line", {"downloading 42%\r", "downloading 57%\r"}, 57, "downloading 57%"},
      {"a space before the sign", {"done 12.5 %\n"}, 12, "done 12.5 %"},
      {"a comma decimal", {"0,75%\n"}, 0, "0,75%"},
      {"the last of two", {"40% then 80%\n"}, 80, "40% then 80%"},
      {"above 100 keeps the earlier", {"at 30%\n", "150%\n"}, 30, "150%"},
      {"four digits read as their last three", {"1234%\n"}, -1, "1234%"},
      {"colours removed", {"\x1b[1;32mok\x1b[0m 9%\n"}, 9, "ok 9%"},
      {"only escapes and blanks change nothing", {"x 5%\n", "\x1b[2K  \x1b[0m \n"}, 5, "x 5%"},
      {"a title sequence to BEL", {"\x1b]0;title\x07 step 3%\n"}, 3, "step 3%"},
      {"a title sequence to the end", {"run\x1b]0;unfinished"}, -1, "run"},
      {"charset and keypad escapes", {"\x1b(B\x1b=\x1b" "7a\x1b" "8b\tc\x7f\n"}, -1, "abc"},
      {"a partial line counts at once", {"fetching 1", "0%"}, 10, "fetching 10%"},
      {"unicode blanks trimmed", {"\u00a0 naïve 7% \u3000\n"}, 7, "naïve 7%"},
      {"empty pieces skipped", {"a\r\n\r\n\n"}, -1, "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Meter m;
    for (const auto& chunk : c.chunks) EXPECT_EQ(m.Write(chunk), chunk.size());
    EXPECT_EQ(m.State(), (std::pair<int, std::string>{c.percent, c.line}));
  }
}

TEST(Meter, CarryStaysBounded) {
  Meter m;
  std::string long_line(100000, 'x');
  m.Write(long_line);
  m.Write(" 44%");
  auto [percent, line] = m.State();
  EXPECT_EQ(percent, 44);
  // The first write leaves its last 1024 bytes in the carry, and ` 44%` adds four.
  EXPECT_EQ(line.size(), 1024u + 4u);
}

TEST(Meter, TwoWritersAtOnce) {
  Meter m;
  std::vector<std::thread> writers;
  for (int w = 0; w < 2; ++w)
    writers.emplace_back([&m, w] {
      for (int i = 0; i < 2000; ++i) m.Write(std::to_string(w) + " " + std::to_string(i % 101) + "%\n");
    });
  for (auto& t : writers) t.join();
  auto [percent, line] = m.State();
  // 1999 % 101 is 80, so both threads end on 80%, and whichever writes last sets the line. Each
  // chunk ends in a newline, so no carry mixes the two writers' text.
  EXPECT_TRUE(line == "0 80%" || line == "1 80%") << line;
  EXPECT_EQ(percent, 80);
}

}  // namespace
}  // namespace nexil::activity
