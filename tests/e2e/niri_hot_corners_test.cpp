// niri-config get-hot-corners through the built accelerator on the sample
// configuration, with a fake niri reporting two outputs.
#include <gtest/gtest.h>

#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;

TEST(NiriHotCornersE2E, SampleConfiguration) {
  testkit::Sandbox box;
  fs::copy(testkit::fixture("niri"), box.config / "niri", fs::copy_options::recursive);
  const auto none = box.run("nexil-accel", {"niri-config", "get-hot-corners"});
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.out, "{\"global\": [], \"overrides\": {}, \"effective\": {}}\n");

  box.fake("niri").answer({.out = R"({"DP-1": {"make": "Dell", "model": "U2720Q", "serial": null}, "eDP-1": {}})"});
  const auto two = box.run("nexil-accel", {"niri-config", "get-hot-corners"});
  EXPECT_EQ(two.status, 0) << two.err;
  EXPECT_EQ(two.out, "{\"global\": [], \"overrides\": {}, \"effective\": {\"DP-1\": [], \"eDP-1\": []}}\n");
}

}  // namespace
