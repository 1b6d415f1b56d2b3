// The matcher against Debian's python3 difflib on generated line lists:
// small alphabets for many repeats, and lists of 200 lines and more where
// the automatic junk rule takes frequent lines out of the index.
#include "accel/niri/niriconfig/difflib.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "tests/testkit/python.h"

namespace accel::niriconfig {
namespace {

using Lines = std::vector<std::string>;

}  // namespace

void PrintTo(const MatchBlock& m, std::ostream* os) { *os << '(' << m.a << ", " << m.b << ", " << m.size << ')'; }

namespace {

struct Pair {
  Lines a, b;
};

// `a` edited at random: lines replaced, inserted and deleted.
Lines edited(const Lines& a, std::mt19937& rng, const Lines& alphabet, int edits) {
  Lines b = a;
  for (int e = 0; e < edits; ++e) {
    const std::size_t at = b.empty() ? 0 : rng() % (b.size() + 1);
    const std::string& line = alphabet[rng() % alphabet.size()];
    switch (rng() % 3) {
      case 0:
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), line);
        break;
      case 1:
        if (at < b.size()) b.erase(b.begin() + static_cast<std::ptrdiff_t>(at));
        break;
      default:
        if (at < b.size()) b[at] = line;
    }
  }
  return b;
}

Lines random_lines(std::mt19937& rng, const Lines& alphabet, std::size_t n) {
  Lines out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(alphabet[rng() % alphabet.size()]);
  return out;
}

// A configuration-like list: mostly distinct lines, with "}" and a few
// others repeated often enough to be popular from 200 lines on.
Lines config_like(std::mt19937& rng, std::size_t n) {
  Lines out;
  for (std::size_t i = 0; i < n; ++i) {
    switch (rng() % 6) {
      case 0:
        out.emplace_back("}");
        break;
      case 1:
        out.emplace_back("    off");
        break;
      default:
        out.push_back("    key-" + std::to_string(rng() % (n / 2 + 1)) + " " + std::to_string(i % 7));
    }
  }
  return out;
}

std::vector<Pair> corpus() {
  std::mt19937 rng(20261228);
  std::vector<Pair> pairs;
  const Lines small = {"a", "b", "c", "}", "--x", "++y"};
  for (int i = 0; i < 300; ++i) {
    Lines a = random_lines(rng, small, rng() % 30);
    Lines b = i % 2 ? edited(a, rng, small, static_cast<int>(rng() % 8)) : random_lines(rng, small, rng() % 30);
    pairs.push_back({std::move(a), std::move(b)});
  }
  // Around the junk rule's threshold of 200 lines in the second list.
  for (std::size_t n : {198u, 199u, 200u, 201u, 250u, 400u, 900u, 2000u}) {
    Lines a = config_like(rng, n);
    Lines b = edited(a, rng, {"}", "    off", "    new", "--x"}, 3 + static_cast<int>(n / 20));
    pairs.push_back({a, b});
    pairs.push_back({b, a});
  }
  // A list of one popular line against itself with a change in the middle.
  Lines same(300, "}");
  Lines changed = same;
  changed[150] = "x";
  pairs.push_back({same, changed});
  pairs.push_back({changed, same});
  pairs.push_back({{}, {}});
  pairs.push_back({{"a"}, {}});
  pairs.push_back({{}, {"a"}});
  return pairs;
}

std::string corpus_json(const std::vector<Pair>& pairs) {
  nlohmann::json all = nlohmann::json::array();
  for (const auto& p : pairs) {
    nlohmann::json pair = nlohmann::json::array();
    pair.push_back(p.a);
    pair.push_back(p.b);
    all.push_back(std::move(pair));
  }
  return all.dump();
}

TEST(Difflib, MatchingBlocksEqualPythons) {
  const auto pairs = corpus();
  const std::string want = testkit::python(
      "import sys, json, difflib\n"
      "for a, b in json.load(sys.stdin):\n"
      "    print(' '.join('%d,%d,%d' % tuple(m) for m in\n"
      "                   difflib.SequenceMatcher(None, a, b).get_matching_blocks()))\n",
      corpus_json(pairs));
  std::string got;
  for (const auto& p : pairs) {
    std::string line;
    for (const MatchBlock& m : matching_blocks(p.a, p.b)) {
      if (!line.empty()) line += ' ';
      line += std::to_string(m.a) + ',' + std::to_string(m.b) + ',' + std::to_string(m.size);
    }
    got += line + '\n';
  }
  const auto want_lines = testkit::split_lines(want), got_lines = testkit::split_lines(got);
  ASSERT_EQ(got_lines.size(), want_lines.size());
  for (std::size_t i = 0; i < got_lines.size(); ++i) {
    EXPECT_EQ(got_lines[i], want_lines[i]) << "pair " << i << " (" << pairs[i].a.size() << " and "
                                           << pairs[i].b.size() << " lines)";
  }
}

// Python's answers: below 200 lines the repeated line seeds matches on
// both sides of the change; from 200 on it is popular and seeds none, so
// only the first match, grown forwards from the empty one at (0, 0),
// remains.
TEST(Difflib, PopularLinesSeedNoMatchFrom200Lines) {
  Lines a(199, "}"), b(199, "}");
  b[100] = "x";
  EXPECT_EQ(matching_blocks(a, b), (std::vector<MatchBlock>{{0, 0, 100}, {100, 101, 98}, {199, 199, 0}}));
  a.assign(200, "}");
  b.assign(200, "}");
  b[100] = "x";
  EXPECT_EQ(matching_blocks(a, b), (std::vector<MatchBlock>{{0, 0, 100}, {200, 200, 0}}));
}

}  // namespace
}  // namespace accel::niriconfig
