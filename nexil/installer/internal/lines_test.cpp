#include "nexil/installer/internal/lines.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace nexil::installer::detail {
namespace {

using Overlong = LineSplitter::Overlong;

// The lines of `reads` fed one after another, the stream then ended.
std::vector<std::string> split(const std::vector<std::string>& reads, size_t max, Overlong mode) {
  LineSplitter s(max, mode);
  std::vector<std::string> out;
  auto sink = [&](std::string_view l) { out.emplace_back(l); };
  for (auto& r : reads) s.feed(r, sink);
  s.finish(sink);
  return out;
}

TEST(LineSplitter, Cases) {
  struct Case {
    std::vector<std::string> reads;
    size_t max;
    Overlong mode;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {{"a\nb\n"}, 64, Overlong::Pieces, {"a", "b"}},
      {{"a\r\n\r\n\n"}, 64, Overlong::Pieces, {"a", "", ""}},
      {{"bar\r50%\r100%\n"}, 64, Overlong::Pieces, {"bar\r50%\r100%"}},
      {{"no end\r"}, 64, Overlong::Pieces, {"no end"}},
      {{"sp", "lit\r", "\nx"}, 64, Overlong::Pieces, {"split", "x"}},
      // Longer than a limit of 4: pieces keep every byte; a line of
      // exactly the limit is still one line.
      {{"abcdefghij\n"}, 4, Overlong::Pieces, {"abcd", "efgh", "ij"}},
      {{"abc", "defghi", "j\n"}, 4, Overlong::Pieces, {"abcd", "efgh", "ij"}},
      {{"abcd", "\n"}, 4, Overlong::Pieces, {"abcd"}},
      {{"abcd\r\n"}, 4, Overlong::Pieces, {"abcd"}},
      {{"abcdefgh", "\n"}, 4, Overlong::Pieces, {"abcd", "efgh"}},
      {{"abcdefgh\r", "\n"}, 4, Overlong::Pieces, {"abcd", "efgh"}},
      {{"abcdefgh\r", "x\n"}, 4, Overlong::Pieces, {"abcd", "efgh", "\rx"}},
      // Cut: the first four bytes, and nothing of the rest becomes a line.
      {{"abcdefghij\nok\n"}, 4, Overlong::Cut, {"abcd", "ok"}},
      {{"abc", "defg", "hij", "kl\nok"}, 4, Overlong::Cut, {"abcd", "ok"}},
      {{"abcdefg"}, 4, Overlong::Cut, {"abcd"}},
      {{"abcd\n", "e\n"}, 4, Overlong::Cut, {"abcd", "e"}},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (auto& r : c.reads) joined += "[" + r + "]";
    SCOPED_TRACE(joined);
    EXPECT_EQ(split(c.reads, c.max, c.mode), c.lines);
  }
}

}  // namespace
}  // namespace nexil::installer::detail
