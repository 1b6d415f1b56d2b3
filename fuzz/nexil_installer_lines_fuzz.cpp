// The line splitter of the setup script's output and events, fed a stream
// in reads of the sizes the first bytes choose: the lines must not depend
// on where the reads end, output pieces must together give back every byte
// but the line ends, and no line may pass the limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "nexil/installer/internal/lines.h"

using nexil::installer::detail::LineSplitter;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t max = 1 + data[0] % 16;
  const size_t step = 1 + data[1] % 32;
  std::string_view in(reinterpret_cast<const char*>(data) + 2, size - 2);

  struct Split {
    std::vector<std::string> pieces, events;
  };
  auto split = [&](size_t readSize) {
    LineSplitter pieces(max, LineSplitter::Overlong::Pieces);
    LineSplitter cut(max, LineSplitter::Overlong::Cut);
    Split out;
    auto piece = [&](std::string_view l) { out.pieces.emplace_back(l); };
    auto event = [&](std::string_view l) { out.events.emplace_back(l); };
    for (size_t at = 0; at < in.size(); at += readSize) {
      pieces.feed(in.substr(at, readSize), piece);
      cut.feed(in.substr(at, readSize), event);
    }
    pieces.finish(piece);
    cut.finish(event);
    return out;
  };
  Split stepped = split(step);
  Split whole = split(in.size() + 1);
  if (stepped.pieces != whole.pieces || stepped.events != whole.events) std::abort();
  size_t kept = 0;
  for (auto& l : stepped.pieces) {
    if (l.size() > max || l.find('\n') != std::string::npos) std::abort();
    kept += l.size();
  }
  for (auto& l : stepped.events) {
    if (l.size() > max || l.find('\n') != std::string::npos) std::abort();
  }

  // Every byte but a line feed and a carriage return just before one (or
  // at the very end) is handed on.
  size_t expected = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '\n') continue;
    if (in[i] == '\r' && (i + 1 == in.size() || in[i + 1] == '\n')) continue;
    ++expected;
  }
  if (kept != expected) std::abort();
  return 0;
}
