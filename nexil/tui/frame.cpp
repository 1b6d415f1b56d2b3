#include "nexil/tui/frame.h"

#include <fmt/format.h>

#include "nexil/tui/cut.h"

namespace nexil::tui {

std::string FrameWriter::Render(std::string_view frame, int cols, int rows) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    std::size_t nl = frame.find('\n', start);
    std::string_view line = frame.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(cols > 0 ? Cut(line, cols) : std::string(line));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  if (rows > 0 && lines.size() > static_cast<std::size_t>(rows)) {
    lines.erase(lines.begin(), lines.end() - rows);
  }

  std::string out;
  if (full_) out += "\x1b[H\x1b[2J";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    bool same = !full_ && i < lines_.size() && lines_[i] == lines[i];
    if (same || (full_ && lines[i].empty())) continue;
    // Each line is placed and cleared on its own: a line that fills the
    // last column leaves no wrap pending that could eat the next one.
    out += fmt::format("\x1b[{};1H\x1b[2K", i + 1);
    out += lines[i];
  }
  if (!full_ && lines.size() < lines_.size()) out += fmt::format("\x1b[{};1H\x1b[J", lines.size() + 1);
  full_ = false;
  lines_ = std::move(lines);
  return out;
}

void FrameWriter::Invalidate() {
  full_ = true;
  lines_.clear();
}

}  // namespace nexil::tui
