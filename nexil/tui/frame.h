// Draws whole frames of text on a full screen, rewriting only the lines
// that changed since the last frame.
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

}  // namespace nexil::tui
