// Draws whole frames of text, on a full screen or in place below the
// cursor, rewriting only the lines that changed since the last frame.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nexil::tui {

class FrameWriter {
 public:
  // The bytes that turn the screen from the last frame into `frame` (lines
  // split at "\n") on a screen of `cols` x `rows` cells (0: not known).
  // Lines wider than the screen are cut, and a frame taller than it loses
  // its first lines, so nothing wraps or scrolls. Empty when nothing changed.
  std::string Render(std::string_view frame, int cols, int rows);
  // The next frame is drawn on a cleared screen (after a resize, when the
  // terminal may have moved what it showed).
  void Invalidate();

 private:
  std::vector<std::string> lines_;
  bool full_ = true;
};

// Frames drawn where the cursor was when the first one came, each over the
// one before. A frame's final line feed ends its last line; the cursor
// stays on that line, so leaving with "\r\n" goes below the frame.
class InlineWriter {
 public:
  // As FrameWriter::Render. A frame taller than the screen loses its
  // first lines, since the cursor cannot go back above the screen's top.
  std::string Render(std::string_view frame, int cols, int rows);
  // The next frame clears and replaces the last one whole.
  void Invalidate();

 private:
  std::vector<std::string> lines_;
  bool full_ = true;
};

}  // namespace nexil::tui
