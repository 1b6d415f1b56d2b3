// The doctor's runtime, prompt, shell, colour, Qt theming, environment and
// graphics steps as the built program reports them on a fixture home.
#include <gtest/gtest.h>

#include "tests/fakes/fake_runtime.h"
#include "tests/fakes/shell_env.h"
#include "tests/testkit/python.h"
#include "tests/e2e/doctor_steps.h"
#include "tests/testkit/testkit.h"
#include "tests/testkit/unix_socket.h"
#include "tests/testkit/webengine_addon.h"

namespace {

namespace fs = std::filesystem;
using testkit::Result;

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
  std::string report(const std::vector<std::string>& args, const std::string& err = "") { return doctorsteps::report(box_, args, last_status_, err); }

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
            "  pass Qt theming OK (plasma-integration + kde platform)\n"
            "  pass Darkly Qt style OK\n"
            "  pass kde-cli-tools OK\n"
            "23 pass\n"
            "  pass Shell environment variables OK\n"
            "25 pass\n"
            "  pass Graphics preflight not required for unknown\n");
  EXPECT_EQ(last_status_, 0);
}

// A home with a qt6ct platform theme in niri's environment file, old
// allocator tuning, profiles without the block and no colours: fix mode
// mends all four natively (the colours by the real accelerator from the
// payload's wallpaper), and the next check finds them healthy.
TEST_F(DoctorRuntimeSteps, TheNativeRepairsMendWhatTheyFind) {
  const fs::path bashrc = box_.home / ".bashrc", zshrc = box_.home / ".zshrc";
  const fs::path niri = box_.config / "niri", mem = box_.config / "environment.d/quickshell-mem.conf";
  const fs::path generated = box_.state / "quickshell/user/generated";
  testkit::write_file(bashrc, "alias ll='ls -l'\nsource ~/.config/nexil/nexil-env.sh\n");
  testkit::write_file(zshrc, "");
  testkit::write_file(niri / "config.kdl", "include \"config.d/40-environment.kdl\"\n");
  testkit::write_file(niri / "config.d/40-environment.kdl",
                      "environment {\n    QT_QPA_PLATFORMTHEME \"qt6ct\" // qt\n}\n");
  testkit::write_file(mem, "# Quickshell/nexil memory optimization\nMALLOC_ARENA_MAX=2\nOTHER=1\n");
  fs::remove(generated / "colors.json");
  const fs::path wallpaper = box_.config / "quickshell/nexil/assets/wallpapers/default.jpg";
  fs::create_directories(wallpaper.parent_path());
  fs::copy_file(testkit::fixture("wallpapers/ladybird.jpg"), wallpaper);
  box_.env["NEXIL_ACCEL"] = (testkit::bin_dir() / "nexil-accel").string();

  EXPECT_EQ(report({"doctor", "--check", "--json", "--only=18,19,23"}),
            "18 fixable\n"
            "  fixable Theme colors not generated\n"
            "  pass Darkly Qt colors OK\n"
            "19 fixable\n"
            "  fixable QT_QPA_PLATFORMTHEME is qt6ct\n"
            "  pass Darkly Qt style OK\n"
            "  pass kde-cli-tools OK\n"
            "23 fixable\n"
            "  fixable Legacy allocator tuning in " + mem.string() + "\n"
            "  fixable Shell profile missing nexil environment: " + bashrc.string() + "\n"
            "  fixable Shell profile missing nexil environment: " + zshrc.string() + "\n");
  EXPECT_EQ(last_status_, 1);

  EXPECT_EQ(report({"doctor", "-y", "--json", "--only=18,19,23"}),
            "18 fixed\n"
            "  fixed Regenerated theme colors from bundled fallback wallpaper\n"
            "19 fixed\n"
            "  fixed Switched QT_QPA_PLATFORMTHEME from qt6ct to kde\n"
            "23 fixed\n"
            "  fixed Removed legacy allocator tuning from " + mem.string() + "\n"
            "  fixed Added nexil environment to " + bashrc.string() + "\n"
            "  fixed Added nexil environment to " + zshrc.string() + "\n");
  EXPECT_EQ(last_status_, 0);
  EXPECT_TRUE(fs::is_regular_file(generated / "colors.json"));
  EXPECT_EQ(testkit::read_file(niri / "config.d/40-environment.kdl"),
            "environment {\n    QT_QPA_PLATFORMTHEME \"kde\" // qt\n}\n");
  EXPECT_EQ(testkit::read_file(mem), "OTHER=1\n");
  const std::string bash = testkit::read_file(bashrc);
  EXPECT_TRUE(bash.starts_with("alias ll='ls -l'\n\n# nexil environment\n")) << bash;
  EXPECT_EQ(bash.find("nexil-env.sh"), std::string::npos) << bash;
  EXPECT_TRUE(testkit::read_file(zshrc).starts_with("# nexil environment\n"));

  EXPECT_EQ(report({"doctor", "--check", "--json", "--only=18,19,23"}),
            "18 pass\n"
            "  pass Theme colors generated\n"
            "  pass Darkly Qt colors OK\n"
            "19 pass\n"
            "  pass Qt theming OK (plasma-integration + kde platform)\n"
            "  pass Darkly Qt style OK\n"
            "  pass kde-cli-tools OK\n"
            "23 pass\n"
            "  pass Shell environment variables OK\n");
  EXPECT_EQ(last_status_, 0);
}

// The colour repair publishes the whole set through the one publication:
// killed between two of its renames it leaves a journal, which the check
// counts as no set at all (the files in place are a mix), and the next
// repair finishes or replaces it, so what stands is one run's whole set.
TEST_F(DoctorRuntimeSteps, TheColourRepairKilledBetweenRenamesLeavesAWholeSetOrNone) {
  const fs::path generated = box_.state / "quickshell/user/generated";
  fs::remove(generated / "colors.json");
  const fs::path wallpaper = box_.config / "quickshell/nexil/assets/wallpapers/default.jpg";
  fs::create_directories(wallpaper.parent_path());
  fs::copy_file(testkit::fixture("wallpapers/ladybird.jpg"), wallpaper);
  box_.env["NEXIL_ACCEL"] = (testkit::bin_dir() / "nexil-accel").string();
  const std::vector<std::string> set = {"palette.json",         "app-palette.json", "terminal.json",
                                        "material_colors.scss", "colors.json",      "theme-meta.json"};
  auto stages = [&] {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(generated))
      if (e.path().filename().string().starts_with(".palette-stage-")) found.push_back(e.path().filename());
    return found;
  };

  // Killed before the third rename (no colors.json, no SCSS yet) and
  // before the fifth (the SCSS moved, colors.json not).
  for (const char* fault : {"palette_rename:3", "palette_rename:5"}) {
    SCOPED_TRACE(fault);
    for (const std::string& name : set) fs::remove(generated / name);
    box_.env["NEXIL_TEST_FAULT"] = fault;
    const std::string killed = report({"doctor", "-y", "--json", "--only=18"});
    EXPECT_TRUE(killed.starts_with("18 fail\n  fail Theme colors not generated\n")) << killed;
    EXPECT_EQ(last_status_, 1);
    EXPECT_FALSE(fs::exists(generated / "colors.json"));
    EXPECT_EQ(stages().size(), 1u);
    box_.env.erase("NEXIL_TEST_FAULT");

    EXPECT_EQ(report({"doctor", "--check", "--json", "--only=18"}),
              "18 fixable\n"
              "  fixable Theme colors not generated\n"
              "  pass Darkly Qt colors OK\n");
    EXPECT_EQ(report({"doctor", "-y", "--json", "--only=18"}),
              "18 fixed\n"
              "  fixed Regenerated theme colors from bundled fallback wallpaper\n");
    EXPECT_EQ(last_status_, 0);
    for (const std::string& name : set) EXPECT_TRUE(fs::is_regular_file(generated / name)) << name;
    EXPECT_EQ(stages(), std::vector<std::string>{});
  }
}

// The colour repair reports an accelerator that fails, with its words.
TEST_F(DoctorRuntimeSteps, AFailingAcceleratorIsTheRepairsHint) {
  fs::remove(box_.state / "quickshell/user/generated/colors.json");
  const fs::path wallpaper = box_.config / "quickshell/nexil/assets/wallpapers/default.jpg";
  testkit::write_file(wallpaper, "x");
  auto accel = box_.fake("broken-accel");
  accel.answer({.exit_code = 3, .err = "no pixels\n"});
  box_.env["NEXIL_ACCEL"] = accel.path().string();
  EXPECT_EQ(report({"doctor", "-y", "--json", "--only=18"}),
            "18 fail\n"
            "  fail Theme colors not generated\n"
            "  hint broken-accel failed (3): no pixels\n");
  EXPECT_EQ(last_status_, 1);
}

// In a niri session without the shell, fix mode starts it through the
// launcher in the bin home and finds it answering on the session's
// display; a launcher that fails is the repair's hint.
TEST_F(DoctorRuntimeSteps, AMissingShellIsStartedThroughItsLauncher) {
  const fs::path payload = box_.config / "quickshell/nexil";
  const fs::path launcher = box_.home / ".local/bin/nexil";
  // The started shell is ended however the test ends.
  struct Reaper {
    testkit::Sandbox& box;
    ~Reaper() { fakeqs::killInstances(box); }
  } reaper{box_};
  testkit::UnixListener niriSocket(box_.runtime / "niri.sock");
  box_.fake("niri").answer({.out = "{}"});
  fakeqs::niriSession(box_);
  box_.env["NIRI_SOCKET"] = niriSocket.path().string();
  testkit::write_file(launcher, "#!/bin/sh\necho \"$@\" >> " + testkit::sh_quote((box_.root / "launched").string()) +
                                    "\nexec " + testkit::sh_quote(fakeqs::program().string()) + " -n -d -p \"$3\"\n",
                      fs::perms(0755));

  EXPECT_EQ(report({"doctor", "--check", "--json", "--only=17"}),
            "17 fixable\n"
            "  fixable Quickshell is not running\n");
  EXPECT_EQ(report({"doctor", "-y", "--json", "--only=17"}),
            "17 fixed\n"
            "  fixed nexil started through its launcher\n");
  EXPECT_EQ(testkit::read_file(box_.root / "launched"), "start -c " + fs::canonical(payload).string() + "\n");
  EXPECT_EQ(fakeqs::instances(box_, payload).size(), 1u);
  EXPECT_EQ(report({"doctor", "--check", "--json", "--only=17"}),
            "17 pass\n"
            "  pass Quickshell running\n");
  fakeqs::killInstances(box_);

  testkit::write_file(launcher, "#!/bin/sh\necho no display here >&2\nexit 4\n", fs::perms(0755));
  EXPECT_EQ(report({"doctor", "-y", "--json", "--only=17"}),
            "17 fail\n"
            "  fail Quickshell is not running\n"
            "  hint launcher failed (4): no display here\n");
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
