// The doctor's runtime, prompt, shell, colour, Qt theming, environment and
// graphics steps as the built program reports them on a fixture home.
#include <gtest/gtest.h>

#include "tests/fakes/shell_env.h"
#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"
#include "tests/testkit/webengine_addon.h"

namespace {

namespace fs = std::filesystem;
using testkit::Result;

// Each step of the report as "N status" and then its lines, "level text".
constexpr const char* kSteps =
    "import json, sys\n"
    "r = json.loads(sys.stdin.read())\n"
    "for s in r['steps']:\n"
    "    print(s['step'], s['status'])\n"
    "    for l in s['lines']:\n"
    "        print('  ' + l['level'] + ' ' + l['text'])\n";

// A home whose shell is healthy as far as these steps look: the colours
// and the Darkly scheme generated, the Qt plugins and KDE's tools in
// place, the profile's block, no runtime of its own and no display.
class DoctorRuntimeSteps : public testing::Test {
 protected:
  void SetUp() override {
    fakeqs::installPayload(box_.config / "quickshell/nexil", "{}");
    fakeqs::noSystemRuntimes(box_);
    sys_ = box_.root / "sys";
    box_.env["NEXIL_TEST_SYSTEM_ROOT"] = sys_.string();
    testkit::write_file(sys_ / "usr/lib/qt6/plugins/platformthemes/KDEPlasmaPlatformTheme6.so", "");
    testkit::write_file(sys_ / "usr/lib/qt6/plugins/styles/darkly6.so", "");
    box_.fake("qtpaths6");
    box_.fake("keditfiletype6");
    // No agent, whatever else runs on this machine.
    box_.fake("pidof").answer({.exit_code = 1});
    testkit::write_file(box_.state / "quickshell/user/generated/colors.json", "{}");
    testkit::write_file(box_.data / "color-schemes/Darkly.colors", "");
    testkit::write_file(box_.home / ".bashrc", "# nexil environment\n# end nexil\n");
  }

  // The checks print nothing; a repair may tell its progress.
  std::string report(const std::vector<std::string>& args, const std::string& err = "") {
    Result r = box_.run("nexil", args);
    EXPECT_EQ(r.err, err);
    last_status_ = r.status;
    return testkit::python(kSteps, r.out);
  }

  testkit::Sandbox box_;
  fs::path sys_;
  int last_status_ = -1;
};

TEST_F(DoctorRuntimeSteps, AHealthyHomePassesTheirChecks) {
  EXPECT_EQ(report({"doctor", "--check", "--json", "--only=15,16,17,18,19,23,25"}),
            "15 pass\n"
            "16 pass\n"
            "17 pass\n"
            "  pass Quickshell (skipped - no display)\n"
            "18 pass\n"
            "  pass Theme colors generated\n"
            "  pass Darkly Qt colors OK\n"
            "19 pass\n"
            "  info Checking the Qt platform theme is not built into this nexil yet\n"
            "  pass Darkly Qt style OK\n"
            "  pass kde-cli-tools OK\n"
            "23 pass\n"
            "  info Checking for legacy allocator tuning is not built into this nexil yet\n"
            "  pass Shell environment variables OK\n"
            "25 pass\n"
            "  pass Graphics preflight not required for unknown\n");
  EXPECT_EQ(last_status_, 0);
}

// What the session repairs cannot do yet they say so, and the step fails
// with that as its hint rather than reading as fixed.
TEST_F(DoctorRuntimeSteps, RepairsAtTheBoundarySayWhy) {
  const fs::path bashrc = box_.home / ".bashrc";
  testkit::write_file(bashrc, "alias ll='ls -l'\n");
  fs::remove(box_.data / "color-schemes/Darkly.colors");
  testkit::write_file(box_.config / "quickshell/nexil/scripts/colors/apply-gtk-theme.sh", "");

  EXPECT_EQ(report({"doctor", "--check", "--json", "--only=18,23"}),
            "18 fixable\n"
            "  pass Theme colors generated\n"
            "  fixable Darkly Qt colors missing\n"
            "23 fixable\n"
            "  info Checking for legacy allocator tuning is not built into this nexil yet\n"
            "  fixable Shell profile missing nexil environment: " + bashrc.string() + "\n");
  EXPECT_EQ(last_status_, 1);

  EXPECT_EQ(report({"doctor", "-y", "--json", "--only=18,23"}),
            "18 fail\n"
            "  fail Darkly Qt colors missing\n"
            "  hint Running the theme repair is not built into this nexil yet\n"
            "23 fail\n"
            "  fail Shell profile missing nexil environment: " + bashrc.string() + "\n"
            "  hint Adding the nexil environment to a profile is not built into this nexil yet\n"
            "  info Checking for legacy allocator tuning is not built into this nexil yet\n");
  EXPECT_EQ(testkit::read_file(bashrc), "alias ll='ls -l'\n");
}

// The pinned runtime 1.2.3 active and starting, the settings asking for
// the web engine, and its add-on on a local mirror: fix mode installs it
// through the real add-on install, and the check then passes.
TEST_F(DoctorRuntimeSteps, ThePendingWebEngineIsInstalledFromTheMirror) {
  const fs::path payload = box_.config / "quickshell/nexil";
  const fs::path mirror = box_.root / "mirror";
  fs::create_directories(mirror);
  testkit::python(testkit::kMakeWebEngineAddon, (mirror / "velmo-webengine.tar.gz").string() + "\npinned");
  const std::string baseSum(64, 'a');
  const fs::path generation = box_.data / "nexil/runtime/1.2.3";
  testkit::write_file(generation / ".sha256", baseSum + "\n");
  testkit::write_file(generation / "bin/qs", "#!/bin/true\n", fs::perms(0755));
  fs::create_symlink("1.2.3", box_.data / "nexil/runtime/current");
#if defined(__x86_64__)
  const std::string arch = "x86_64";
#else
  const std::string arch = "aarch64";
#endif
  testkit::write_file(payload / "sdata/prebuilt.json",
                      R"({"Parts":{"velmo":{"Dest":"runtime","Version":"1.2.3","File":"velmo.tar.gz","Sha256":")" +
                          baseSum +
                          R"("},"velmo-webengine":{"Dest":"runtime","Version":"1.2.3","File":"velmo-webengine.tar.gz",)"
                          R"("Title":"Qt WebEngine","When":"webEngine.enable","Sha256":")" +
                          testkit::python(testkit::kSha256OfFile, (mirror / "velmo-webengine.tar.gz").string()) +
                          R"(","With":"velmo","Arch":")" + arch + R"("}}})");
  testkit::write_file(box_.config / "nexil/config.json", R"({"webEngine": {"enable": true}})");
  box_.env["NEXIL_PREBUILT_FROM"] = mirror.string();

  EXPECT_EQ(report({"doctor", "--check", "--json", "--only=15"}),
            "15 fixable\n"
            "  pass velmo 1.2.3 runs on its own Qt\n"
            "  fixable Missing: Qt WebEngine\n");
  EXPECT_EQ(report({"doctor", "-y", "--json", "--only=15"}, "Preparing velmo-webengine for runtime 1.2.3\n"),
            "15 fixed\n"
            "  fixed Got Qt WebEngine\n");
  EXPECT_EQ(last_status_, 0);
  EXPECT_EQ(testkit::read_file(generation / "libexec/QtWebEngineProcess"), "libexec/QtWebEngineProcess of pinned\n");
  EXPECT_EQ(report({"doctor", "--check", "--json", "--only=15"}),
            "15 pass\n"
            "  pass velmo 1.2.3 runs on its own Qt\n");
}

}  // namespace
