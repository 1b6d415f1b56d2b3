#include "nexil/tui/frame.h"

#include <fmt/format.h>

#include "nexil/tui/cut.h"

namespace nexil::tui {

namespace {

std::vector<std::string> splitFrame(std::string_view frame, int cols, int rows, bool lastEnds) {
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
  if (lastEnds && lines.size() > 1 && lines.back().empty()) lines.pop_back();
  if (rows > 0 && lines.size() > static_cast<std::size_t>(rows)) {
    lines.erase(lines.begin(), lines.end() - rows);
  }
  return lines;
}

}  // namespace

std::string FrameWriter::Render(std::string_view frame, int cols, int rows) {
  std::vector<std::string> lines = splitFrame(frame, cols, rows, false);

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

std::string InlineWriter::Render(std::string_view frame, int cols, int rows) {
  std::vector<std::string> lines = splitFrame(frame, cols, rows, true);
  if (!full_ && lines == lines_) return {};
  std::string out;
  // Back to the first line of the last frame.
  if (lines_.size() > 1) out += fmt::format("\x1b[{}A", lines_.size() - 1);
  out += '\r';
  if (full_ && !lines_.empty()) out += "\x1b[J";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // A line feed moves down over the last frame's lines and scrolls once
    // past them.
    if (i > 0) out += "\r\n";
    bool same = !full_ && i < lines_.size() && lines_[i] == lines[i];
    if (same) continue;
    out += "\x1b[2K";
    out += lines[i];
  }
  if (!full_ && lines.size() < lines_.size()) out += "\r\n\x1b[J\x1b[A";
  full_ = false;
  lines_ = std::move(lines);
  return out;
}

void InlineWriter::Invalidate() { full_ = true; }

}  // namespace nexil::tui
