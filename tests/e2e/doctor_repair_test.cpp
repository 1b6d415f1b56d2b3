// `nexil webengine`: the runtime's web-engine add-on installed from a local
// mirror into the active runtime generation, and the pinned-artifact
// failure's own status when the mirror serves other bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/fakes/shell_env.h"
#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"
#include "tests/testkit/webengine_addon.h"

namespace {

namespace fs = std::filesystem;
using testkit::Result;

// A runtime generation that is already installed, plus a mirror holding its add-on. Tests alter
// the mirror or the environment and then look at what has landed in the generation.
class WebEngine : public testing::Test {
 protected:
  void SetUp() override {
    fakeqs::noSystemRuntimes(box_);
    payload_ = box_.config / "quickshell" / "nexil";
    testkit::write_file(payload_ / "shell.qml", "");
    mirror_ = box_.root / "mirror";
    fs::create_directories(mirror_);
    // Has to exist before its checksum is taken for the manifest below.
    archive(mirror_ / "velmo-webengine.tar.gz", "pinned");
    // A made-up checksum is enough for the base runtime. It stands both in the generation's
    // .sha256 and in the manifest, so the two agree, and the mirror has no velmo.tar.gz.
    const std::string baseSum(64, 'a');
    gen_ = box_.data / "nexil" / "runtime" / "1.2.3";
    testkit::write_file(gen_ / ".sha256", baseSum + "\n");
    testkit::write_file(gen_ / "bin" / "qs", "#!/bin/true\n", fs::perms(0755));
    // A relative target resolves in the link's own directory, so this selects the generation made
    // above.
    fs::create_symlink("1.2.3", box_.data / "nexil" / "runtime" / "current");
    const std::string sum = testkit::python(testkit::kSha256OfFile, (mirror_ / "velmo-webengine.tar.gz").string());
    // The add-on is pinned to the real checksum of the archive in the mirror and tied to the base
    // part through "With". A later change to the archive leaves this pin as it is.
    testkit::write_file(payload_ / "sdata" / "prebuilt.json",
                        R"({"Parts":{"velmo":{"Dest":"runtime","Version":"1.2.3","File":"velmo.tar.gz","Sha256":")" +
                            baseSum +
                            R"("},"velmo-webengine":{"Dest":"runtime","Version":"1.2.3","File":"velmo-webengine.tar.gz",)"
                            R"("Sha256":")" +
                            sum + R"(","With":"velmo","Arch":")" + arch() + R"("}}})");
  }

  // Chosen when the test is compiled, so that the manifest's add-on fits the machine. Every build
  // other than x86_64 counts as aarch64.
  static std::string arch() {
#if defined(__x86_64__)
    return "x86_64";
#else
    return "aarch64";
#endif
  }

  // The label ends up in the text of the packed files, so another label gives other bytes and
  // another checksum.
  void archive(const fs::path& at, const std::string& label) {
    testkit::python(testkit::kMakeWebEngineAddon, at.string() + "\n" + label);
  }

  Result webengine() {
    testkit::RunOptions opts;
    opts.env["NEXIL_PREBUILT_FROM"] = mirror_.string();
    opts.timeout = std::chrono::seconds(60);
    return box_.run("nexil", {"webengine"}, opts);
  }

  testkit::Sandbox box_;
  fs::path payload_, mirror_, gen_;
};

TEST_F(WebEngine, InstallsTheAddonFromALocalMirror) {
  Result r = webengine();
  EXPECT_EQ(r.out,
            "Preparing velmo-webengine for runtime 1.2.3\n"
            "Qt WebEngine installed; restarting the selected shell\n")
      << r.err;
  // The text names the label given in SetUp, which shows that the file came from the mirror's
  // archive.
  EXPECT_EQ(testkit::read_file(gen_ / "libexec" / "QtWebEngineProcess"), "libexec/QtWebEngineProcess of pinned\n");
  EXPECT_EQ(testkit::read_file(gen_ / "qml" / "QtWebEngine" / "qmldir"), "qml/QtWebEngine/qmldir of pinned\n");
  EXPECT_TRUE(fs::exists(gen_ / ".velmo-webengine.sha256"));
  // Outside a graphical session the restart cannot run; the add-on stays.
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("nexil restart: no Wayland session")) << r.err;

  // Installed once, a second run has nothing to add.
  Result again = webengine();
  // The step is skipped but the success line is still printed, so a repeated run reports the
  // add-on as present.
  EXPECT_EQ(again.out.find("Preparing"), std::string::npos) << again.out;
  EXPECT_NE(again.out.find("Qt WebEngine installed"), std::string::npos) << again.out;
}

TEST_F(WebEngine, OtherBytesFromTheMirrorAreThePinnedArtifactFailure) {
  // Replaces the archive after SetUp has pinned the first one, so the download works but the
  // checksum no longer matches.
  archive(mirror_ / "velmo-webengine.tar.gz", "tampered");
  Result r = webengine();
  // Kept apart from status 1, which the next test expects for other failures, so callers can tell
  // a bad artifact from the rest.
  EXPECT_EQ(r.status, 25) << r.out << r.err;
  EXPECT_TRUE(r.err.starts_with("nexil webengine: could not download or verify the pinned artifact")) << r.err;
  EXPECT_EQ(r.out.find("Qt WebEngine installed"), std::string::npos) << r.out;
  // Neither the files nor the marker may be left behind, as a marker alone would make the add-on
  // look installed.
  EXPECT_FALSE(fs::exists(gen_ / "libexec" / "QtWebEngineProcess"));
  EXPECT_FALSE(fs::exists(gen_ / ".velmo-webengine.sha256"));
}

TEST_F(WebEngine, AnyOtherFailureIsStatusOne) {
  testkit::RunOptions opts;
  opts.env["NEXIL_PREBUILT_FROM"] = mirror_.string();
  // The mirror is still complete and correct here, so this switch alone causes the failure.
  opts.env["NEXIL_PREBUILT"] = "0";
  Result r = box_.run("nexil", {"webengine"}, opts);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "nexil webengine: prebuilt runtime add-ons are disabled or their paths are unavailable\n");
  EXPECT_FALSE(fs::exists(gen_ / "libexec" / "QtWebEngineProcess"));
}

}  // namespace
