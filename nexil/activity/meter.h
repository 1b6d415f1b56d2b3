// What a live notification shows of a command's output: its last
// meaningful line and the last percentage it printed. The output itself
// is never kept, so a command printing without end costs a bounded carry.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace nexil::activity {

class Meter {
 public:
  // Takes a chunk of output; it always counts as written. Safe from
  // several writers (standard output and error share one meter).
  std::size_t Write(std::string_view bytes);
  // (percent, line): −1 and "" before any.
  std::pair<int, std::string> State() const;

 private:
  void scan(std::string_view piece);

  mutable std::mutex mu;
  std::string carry;  // the unfinished end of the output, at most 1024 bytes
  int percent = -1;
  std::string line;
};

}  // namespace nexil::activity
