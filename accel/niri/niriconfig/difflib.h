// The matching blocks of two line lists, as difflib.SequenceMatcher(None,
// a, b).get_matching_blocks() finds them, automatic junk rule included: the
// previews of what a user changed must show the very regions Python's
// matcher shows.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace accel::niriconfig {

struct MatchBlock {
  std::size_t a = 0;  // start in the first list
  std::size_t b = 0;  // start in the second list
  std::size_t size = 0;
  friend bool operator==(const MatchBlock&, const MatchBlock&) = default;
};

// Ascending, adjacent blocks joined, ended by (len(a), len(b), 0). From
// 200 lines of `b` on, a line found there more than len(b) / 100 + 1
// times seeds no match (it still extends one).
std::vector<MatchBlock> matching_blocks(std::span<const std::string> a, std::span<const std::string> b);

}  // namespace accel::niriconfig
