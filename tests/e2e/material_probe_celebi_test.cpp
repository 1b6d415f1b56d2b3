// `nexil-accel __material-probe celebi FILE` as a whole program, against an
// independent implementation of the quantizer and the seed score in Python
// (tests/fixtures/celebi_oracle.py, run by Debian's python3), on synthetic
// pixels and on the sample photograph as the generation scales it.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "tests/testkit/material.h"
#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;

using testkit::words;
using testkit::material::celebi_oracle;

// The seed the Python score picks for the probe's colours, with their hue
// and chroma as `__material-probe hct-of` gives them.
std::string oracle_seed(const testkit::Sandbox& box, const std::string& colours_line) {
  // The two leading words are fixed, so the colour of entry i sits at argv[i + 2] and line i of
  // the hct-of output belongs to entries[i].
  std::vector<std::string> argv{"__material-probe", "hct-of"};
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& w : words(colours_line)) {
    // Each word is `colour:count`. Both halves stay text, so the score reads the same digits the
    // probe printed.
    auto colon = w.find(':');
    entries.emplace_back(w.substr(0, colon), w.substr(colon + 1));
    argv.push_back(entries.back().first);
  }
  std::string input;
  // hct-of exits with 2 when it gets no colours, so an empty line skips it and the score runs on
  // empty input.
  if (!entries.empty()) {
    auto hct = box.run("nexil-accel", argv);
    EXPECT_EQ(hct.status, 0);
    auto lines = testkit::split_lines(hct.out);
    EXPECT_EQ(lines.size(), entries.size());
    // The size check above does not stop the function, so the loop is bounded by both sizes to
    // keep a short output from being indexed past its end.
    for (std::size_t i = 0; i < entries.size() && i < lines.size(); ++i) {
      auto hcc = words(lines[i]);
      // One line per colour: colour, count, hue, chroma. The tone that hct-of also prints is left
      // out.
      input += entries[i].first + " " + entries[i].second + " " + hcc.at(0) + " " + hcc.at(1) + "\n";
    }
  }
  auto r = celebi_oracle({"score"}, input);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// Packs each pixel as three bytes, red first, and drops the top byte: 0x3c78b4 becomes 3c 78 b4.
std::string rgb_of(const std::vector<std::uint32_t>& pixels) {
  std::string s;
  for (std::uint32_t w : pixels) {
    s.push_back(static_cast<char>(w >> 16));
    s.push_back(static_cast<char>(w >> 8));
    s.push_back(static_cast<char>(w));
  }
  return s;
}

TEST(MaterialProbeCelebi, MatchesAnIndependentImplementation) {
  testkit::Sandbox box;
  // The standard fixes the sequence of mt19937 for a given seed, so every run tests the same
  // pixels.
  std::mt19937 gen(77);
  std::vector<std::pair<std::string, std::string>> inputs;  // name, bytes

  std::vector<std::uint32_t> noise;  // 128 x 128, all distinct
  std::set<std::uint32_t> seen;
  while (noise.size() < 16384) {
    std::uint32_t w = gen() & 0xffffff;
    if (seen.insert(w).second) noise.push_back(w);
  }
  inputs.emplace_back("noise", rgb_of(noise));

  // The channels peak at 190, 252 and 158, so none spills into its neighbour when they are or-ed
  // together.
  std::vector<std::uint32_t> gradient;
  for (std::uint32_t y = 0; y < 64; ++y)
    for (std::uint32_t x = 0; x < 96; ++x) gradient.push_back((x * 2) << 16 | (y * 4) << 8 | ((x + y) & 0xff));
  inputs.emplace_back("gradient", rgb_of(gradient));

  inputs.emplace_back("one colour", rgb_of(std::vector<std::uint32_t>(1000, 0x3c78b4)));
  inputs.emplace_back("grey", rgb_of({0x808080, 0x7f7f7f, 0x101010, 0x808080}));

  std::vector<std::uint32_t> few;  // clustered around five colours
  const std::uint32_t centres[] = {0xc01010, 0x10c010, 0x1010c0, 0xe0e0e0, 0x202020};
  for (int i = 0; i < 3000; ++i) {
    std::uint32_t c = centres[gen() % 5];
    // Adds the same 0 to 7 to all three channels; the brightest centre reaches 0xe7, so nothing
    // carries.
    few.push_back(c + (gen() % 8) * 0x010101);
  }
  inputs.emplace_back("few", rgb_of(few));

  inputs.emplace_back("empty", "");
  // Four bytes hold one whole pixel and one left over, which the probe and the oracle must treat
  // alike.
  inputs.emplace_back("partial triple", std::string("\x10\x20\x30\x40", 4));

  ASSERT_EQ(celebi_oracle({"wallpaper", testkit::fixture("wallpapers/ladybird.jpg").string(), "128",
                    (box.root / "ladybird.rgb").string()})
                .status,
            0);
  inputs.emplace_back("ladybird", testkit::read_file(box.root / "ladybird.rgb"));

  for (const auto& [name, bytes] : inputs) {
    SCOPED_TRACE(name);
    const fs::path file = box.root / "pixels.rgb";
    testkit::write_file(file, bytes);
    auto got = box.run("nexil-accel", {"__material-probe", "celebi", file.string()});
    ASSERT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.err, "");
    auto lines = testkit::split_lines(got.out);
    ASSERT_EQ(lines.size(), 2u) << got.out;
    auto want = celebi_oracle({"quantize", file.string()});
    ASSERT_EQ(want.status, 0) << want.err;
    EXPECT_EQ(lines[0] + "\n", want.out);
    // The oracle scores the probe's own colour line, so a wrong seed here points at the score and
    // not at the quantizer.
    EXPECT_EQ(lines[1] + "\n", oracle_seed(box, lines[0]));
    // Only the empty input is this short. 4282549748 is 0xff4285f4, printed after an empty colour
    // line.
    if (bytes.size() < 3) {
      EXPECT_EQ(got.out, "\n4282549748\n");  // no colours: the fallback seed
    }
  }
}

TEST(MaterialProbeCelebi, ExitStatuses) {
  testkit::Sandbox box;
  // No file argument, a file that does not exist and a directory all end in status 2 with nothing
  // printed.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"celebi"}, {"celebi", (box.root / "missing.rgb").string()},
        {"celebi", box.root.string()}}) {
    std::vector<std::string> argv{"__material-probe"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = box.run("nexil-accel", argv);
    EXPECT_EQ(r.status, 2) << testing::PrintToString(args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace
