// `nexil cli runtime-addon` installing the web-engine add-on of a pinned
// runtime through the real add-on installer, from a local mirror.
#include <gtest/gtest.h>

#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"
#include "tests/testkit/webengine_addon.h"

namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

// Gives each test its own sandbox holding a mirror with the add-on archive, an installed runtime
// 1.2.3 without the add-on, and a pin file naming both. Tests change the mirror or the generation
// directly and go through addon() to run the command.
class RuntimeAddon : public ::testing::Test {
 protected:
  void SetUp() override {
    mirror = box.root / "mirror";
    fs::create_directories(mirror);
    // The last input line is a label that ends up in the archived files' text, so a test can tell
    // which archive a file came from. The archive must exist before the pin file is written below,
    // because its hash goes into the pin.
    testkit::python(testkit::kMakeWebEngineAddon, (mirror / "velmo-webengine.tar.gz").string() + "\npinned");
    const std::string baseSum(64, 'a');
    generation = box.data / "nexil/runtime/1.2.3";
    // The base runtime has no real archive here. The same made-up sum of 64 letters stands in the
    // generation and in the velmo pin, so the two agree; changing one alone would make the
    // installed runtime differ from its pin.
    testkit::write_file(generation / ".sha256", baseSum + "\n");
    testkit::write_file(generation / "bin/qs", "#!/bin/true\n", fs::perms(0755));
    fs::create_symlink("1.2.3", box.data / "nexil/runtime/current");
#if defined(__x86_64__)
    const std::string arch = "x86_64";
#else
    const std::string arch = "aarch64";
#endif
    pins = box.root / "prebuilt.json";
    testkit::write_file(pins, R"({"Parts":{"velmo":{"Dest":"runtime","Version":"1.2.3","File":"velmo.tar.gz","Sha256":")" +
                                  baseSum +
                                  R"("},"velmo-webengine":{"Dest":"runtime","Version":"1.2.3","File":"velmo-webengine.tar.gz",)"
                                  R"("Title":"Qt WebEngine","When":"webEngine.enable","Sha256":")" +
                                  testkit::python(testkit::kSha256OfFile, (mirror / "velmo-webengine.tar.gz").string()) +
                                  R"(","With":"velmo","Arch":")" + arch + R"("}}})");
    box.env["NEXIL_PREBUILT_FROM"] = mirror.string();
  }
  // Values in env go to this call only, while box.env carries the mirror to every call.
  testkit::Result addon(const V& words, std::map<std::string, std::optional<std::string>> env = {}) {
    V args = {"cli", "runtime-addon"};
    args.insert(args.end(), words.begin(), words.end());
    return box.run("nexil", args, {.env = env, .timeout = std::chrono::seconds(60)});
  }

  testkit::Sandbox box;
  fs::path mirror, generation, pins;
};

TEST_F(RuntimeAddon, InstallsFromTheMirrorAndRefusesOtherBytes) {
  auto probe = addon({"--probe"});
  EXPECT_EQ(probe.status, 0);
  EXPECT_EQ(probe.out, "runtime-addon-v1\n");
  // Leftover, missing and unknown words all end in status 2 with the same usage line, even when
  // the first word is a valid one.
  for (const V& words : {V{"--probe", "extra"}, V{"install", pins.string()}, V{}, V{"remove", "a", "b"}}) {
    auto r = addon(words);
    EXPECT_EQ(r.status, 2) << testing::PrintToString(words);
    EXPECT_EQ(r.err, "runtime-addon: expected install PINFILE PART\n");
  }

  // Two separate refusals share one message: the switch set to 0 with a good absolute path, and no
  // value for the switch with a relative pin path.
  for (const auto& [env, file] : {std::pair<std::optional<std::string>, std::string>{"0", pins.string()},
                                  {std::nullopt, "prebuilt.json"}}) {
    auto off = addon({"install", file, "velmo-webengine"}, {{"NEXIL_PREBUILT", env}});
    EXPECT_EQ(off.status, 1) << off.err;
    EXPECT_EQ(off.err, "runtime-addon: prebuilt runtime add-ons are disabled or their paths are unavailable\n");
  }

  auto r = addon({"install", pins.string(), "velmo-webengine"}, {{"NEXIL_PREBUILT", "1"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Preparing velmo-webengine for runtime 1.2.3\n");
  EXPECT_EQ(testkit::read_file(generation / "libexec/QtWebEngineProcess"), "libexec/QtWebEngineProcess of pinned\n");

  // Both the installed file and the add-on's recorded sum go, so the next install starts from a
  // runtime without the add-on. A leftover file would also make the last check fail.
  fs::remove_all(generation / "libexec");
  fs::remove(generation / ".velmo-webengine.sha256");
  // The archive is rebuilt under the same name while the pin file keeps the hash of the first one.
  testkit::python(testkit::kMakeWebEngineAddon, (mirror / "velmo-webengine.tar.gz").string() + "\ntampered");
  auto bad = addon({"install", pins.string(), "velmo-webengine"});
  EXPECT_EQ(bad.status, 25) << bad.err;
  EXPECT_TRUE(bad.err.starts_with("runtime-addon: could not download or verify the pinned artifact")) << bad.err;
  EXPECT_FALSE(fs::exists(generation / "libexec/QtWebEngineProcess"));
}

}  // namespace
