// The maintainer verbs of `nexil hub` as the program runs them: the hub
// repository looked for from the working directory, the options taken
// before anything else, and the authoring operations this build lacks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using testkit::Result;
using V = std::vector<std::string>;

class HubRepoVerbs : public testing::Test {
 protected:
  void SetUp() override {
    root_ = box_.root / "hub";
    testkit::write_file(root_ / "schema/hub.schema.json", "{}");
    fs::create_directories(root_ / "widgets/clock");
    outside_ = box_.root / "elsewhere";
    fs::create_directories(outside_);
  }

  Result nexil(const V& args, const fs::path& cwd) { return box_.run("nexil", args, {.cwd = cwd}); }

  testkit::Sandbox box_;
  fs::path root_;
  fs::path outside_;
};

TEST_F(HubRepoVerbs, OutsideARepository) {
  const std::string where = fs::canonical(outside_).string();
  for (const V& args : std::vector<V>{{"hub", "build", "--out", "dist"}, {"hub", "--json", "audit"}, {"hub", "new"}}) {
    Result r = nexil(args, outside_);
    EXPECT_EQ(r.status, 2) << args[1];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "nexil hub: not inside a hub repo (no schema/hub.schema.json above " + where + ")\n");
  }
}

TEST_F(HubRepoVerbs, InsideARepository) {
  const fs::path clock = root_ / "widgets/clock";
  struct Case {
    V args;
    int status;
    std::string err;
  };
  for (const Case& c : std::vector<Case>{
           {{"hub", "build", "--out", "dist"}, 1, "nexil hub build: building a hub catalogue is not built into this nexil yet\n"},
           {{"hub", "stats", "--no-relays"}, 1,
            "nexil hub stats: gathering a hub repo's statistics is not built into this nexil yet\n"},
           {{"hub", "build", "--packages-at", "http://example.org/p"}, 2,
            "nexil hub: --packages-at takes an https:// address\n"},
           {{"hub", "new", "widget", "clock", "extra"}, 2, "usage: nexil hub new KIND ID [--author GH]\n"},
       }) {
    Result r = nexil(c.args, clock);
    EXPECT_EQ(r.status, c.status) << c.args[1];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_FALSE(fs::exists(root_ / "dist"));
  EXPECT_FALSE(fs::exists(clock / "dist"));
}

}  // namespace
