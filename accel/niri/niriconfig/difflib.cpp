#include "accel/niri/niriconfig/difflib.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <unordered_map>

namespace accel::niriconfig {

namespace {

// The two lists with every line replaced by a number standing for its
// text, so that the inner loops compare integers.
struct Interned {
  std::vector<std::uint32_t> a, b;
  std::size_t distinct = 0;
};

Interned intern(std::span<const std::string> a, std::span<const std::string> b) {
  Interned out;
  std::unordered_map<std::string_view, std::uint32_t> ids;
  ids.reserve(a.size() + b.size());
  auto id_of = [&](const std::string& line) {
    auto [it, added] = ids.try_emplace(line, static_cast<std::uint32_t>(ids.size()));
    return it->second;
  };
  out.b.reserve(b.size());
  for (const auto& line : b) out.b.push_back(id_of(line));
  out.a.reserve(a.size());
  for (const auto& line : a) out.a.push_back(id_of(line));
  out.distinct = ids.size();
  return out;
}

class Matcher {
 public:
  explicit Matcher(Interned lists) : l_(std::move(lists)), b2j_(l_.distinct) {
    for (std::size_t j = 0; j < l_.b.size(); ++j) b2j_[l_.b[j]].push_back(j);
    const std::size_t n = l_.b.size();
    if (n >= 200) {
      const std::size_t ntest = n / 100 + 1;
      for (auto& positions : b2j_) {
        if (positions.size() > ntest) positions.clear();
      }
    }
    run_len_[0].assign(n, 0);
    run_len_[1].assign(n, 0);
    run_at_[0].assign(n, 0);
    run_at_[1].assign(n, 0);
  }

  std::vector<MatchBlock> blocks() {
    const std::size_t la = l_.a.size(), lb = l_.b.size();
    std::vector<std::tuple<std::size_t, std::size_t, std::size_t, std::size_t>> queue{{0, la, 0, lb}};
    std::vector<MatchBlock> found;
    while (!queue.empty()) {
      const auto [alo, ahi, blo, bhi] = queue.back();
      queue.pop_back();
      const MatchBlock m = longest(alo, ahi, blo, bhi);
      if (m.size == 0) continue;
      found.push_back(m);
      if (alo < m.a && blo < m.b) queue.emplace_back(alo, m.a, blo, m.b);
      if (m.a + m.size < ahi && m.b + m.size < bhi) queue.emplace_back(m.a + m.size, ahi, m.b + m.size, bhi);
    }
    std::sort(found.begin(), found.end(),
              [](const MatchBlock& x, const MatchBlock& y) { return std::tie(x.a, x.b, x.size) < std::tie(y.a, y.b, y.size); });
    std::vector<MatchBlock> joined;
    MatchBlock cur;
    for (const MatchBlock& m : found) {
      if (cur.a + cur.size == m.a && cur.b + cur.size == m.b) {
        cur.size += m.size;
      } else {
        if (cur.size) joined.push_back(cur);
        cur = m;
      }
    }
    if (cur.size) joined.push_back(cur);
    joined.push_back({la, lb, 0});
    return joined;
  }

 private:
  // find_longest_match without a junk predicate. Python keeps, per line of
  // `a`, a map from a position in `b` to the length of the run ending
  // there; here two arrays take turns, an entry counting only when it was
  // stamped in the previous round, so no map is ever cleared.
  MatchBlock longest(std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi) {
    std::size_t besti = alo, bestj = blo, bestsize = 0;
    for (std::size_t i = alo; i < ahi; ++i) {
      const std::uint64_t prev = round_, now = ++round_;
      const std::size_t old_slot = prev & 1, new_slot = now & 1;
      for (const std::size_t j : b2j_[l_.a[i]]) {
        if (j < blo) continue;
        if (j >= bhi) break;
        std::size_t k = 1;
        if (j > 0 && run_at_[old_slot][j - 1] == prev) k = run_len_[old_slot][j - 1] + 1;
        run_len_[new_slot][j] = k;
        run_at_[new_slot][j] = now;
        if (k > bestsize) {
          besti = i + 1 - k;
          bestj = j + 1 - k;
          bestsize = k;
        }
      }
    }
    // The first line of the next range must not see this range's last
    // round: a stamp nobody wrote separates them.
    ++round_;
    while (besti > alo && bestj > blo && l_.a[besti - 1] == l_.b[bestj - 1]) {
      --besti;
      --bestj;
      ++bestsize;
    }
    while (besti + bestsize < ahi && bestj + bestsize < bhi && l_.a[besti + bestsize] == l_.b[bestj + bestsize]) {
      ++bestsize;
    }
    return {besti, bestj, bestsize};
  }

  Interned l_;
  std::vector<std::vector<std::size_t>> b2j_;
  std::vector<std::size_t> run_len_[2];
  std::vector<std::uint64_t> run_at_[2];
  std::uint64_t round_ = 1;  // stamps start at 0, a round never seen
};

}  // namespace

std::vector<MatchBlock> matching_blocks(std::span<const std::string> a, std::span<const std::string> b) {
  return Matcher(intern(a, b)).blocks();
}

}  // namespace accel::niriconfig
