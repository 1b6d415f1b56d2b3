// Cuts the bytes a setup script writes into lines: a line feed ends a line
// and a carriage return just before it is dropped. A line longer than the
// limit is either handed on in pieces of the limit (output, where nothing
// may be lost) or cut at the limit with the rest of it dropped (events,
// where a piece must not pass for an event of its own).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace nexil::installer::detail {

class LineSplitter {
 public:
  enum class Overlong { Pieces, Cut };
  using Sink = std::function<void(std::string_view)>;

  LineSplitter(size_t max, Overlong mode) : max_(max), mode_(mode) {}

  // Takes the next bytes of the stream; `line` gets each line they complete.
  void feed(std::string_view bytes, const Sink& line);
  // The stream has ended: `line` gets its unterminated last line, if any.
  void finish(const Sink& line);

 private:
  size_t max_;
  Overlong mode_;
  std::string buf_;      // the unfinished line
  bool dropping_ = false;  // inside the dropped rest of a cut line
};

}  // namespace nexil::installer::detail
