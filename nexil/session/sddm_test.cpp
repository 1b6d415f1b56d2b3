/*
 * Runs the login-theme command against a sandbox that stands in for the system root, with fake
 * programs in place of sudo, pkexec and the font and tmpfiles tools. The fixture prepares a tiny
 * payload and the environment, each test adds the fakes it needs, and `run` then performs one
 * whole command and keeps its output. Tests judge the exit code, the text, the files under the
 * sandbox root and the log of elevated commands. The command tests need a build with test hooks,
 * while the parser test does not.
 */
#include "nexil/session/sddm.h"

#include <gtest/gtest.h>

#include "base/hooks.h"
#include "base/writer.h"
#include "tests/testkit/fake_sudo.h"
#include "tests/testkit/testkit.h"

namespace nexil::session {
namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

TEST(SddmCurrent, FirstCurrentLineWhateverTheSection) {
  testkit::Sandbox box;
  struct Case {
    std::string text, want;
  };
  // The rules behind the cases: space around key and value is dropped, the first match wins even
  // when its value is empty, and "CurrentTheme" or a commented line is no match.
  for (const Case& c : std::vector<Case>{
           {"[Theme]\nCurrent=breeze\n", "breeze"},
           {"[General]\nNumlock\n  Current  =  maya  \nCurrent=later\n", "maya"},
           {"[Autologin]\nCurrent=\n[Theme]\nCurrent=x\n", ""},
           {"CurrentTheme=x\n#Current=y\n", ""},
           {"", ""},
       }) {
    testkit::write_file(box.root / "sddm.conf", c.text);
    EXPECT_EQ(sddmCurrent((box.root / "sddm.conf").string()), c.want) << c.text;
  }
  EXPECT_EQ(sddmCurrent((box.root / "missing.conf").string()), "");
}

class SddmCommand : public testing::Test {
 protected:
  void SetUp() override {
    // Without the hooks the variables set below would not redirect the command, so skipping comes
    // before anything else.
    if (!base::kTestHooks) GTEST_SKIP() << "built without NEXIL_TEST_HOOKS";
    sys = box.root / "sys";
    payload = box.root / "payload";
    // The payload holds just the two trees that the install requires. Fonts and wallpaper are left
    // out, so these runs also take the paths for missing optional files.
    testkit::write_file(payload / "dots/sddm/pixel/Main.qml", "Item {}\n");
    testkit::write_file(payload / "modules/common/widgets/shapes/a.svg", "<svg/>\n");
    fs::create_directories(sys / "etc");
    scoped.set("NEXIL_TEST_SYSTEM_ROOT", sys.c_str());
    scoped.set("NEXIL_TEST_USER_IDS", "1000:1000");
    // The staged copies start as temporary files; this keeps them inside the sandbox.
    scoped.set("TMPDIR", box.root.c_str());
    // A failing fc-match keeps the result independent of the fonts on the test machine.
    box.fake("fc-match").answer({.exit_code = 1});
    box.fake("accel");
    sudoLog = testkit::fake_elevator(box, "sudo");
  }

  // One complete run with fresh `out` and `err`, so a test sees only the text of its latest run.
  // An empty `args` is replaced by the default words and therefore cannot be tested through here.
  // The family "broken" makes the distribution lookup fail.
  int run(const SDDMDistribution& d, V args = {}) {
    if (args.empty()) args = {payload.string(), "yes", "no", "keep"};
    V entries;
    for (auto& [k, v] : box.env) entries.push_back(k + "=" + v);
    entries.push_back("NEXIL_ACCEL=" + (box.bin / "accel").string());
    SDDMServices s;
    s.distribution = [&]() -> std::expected<SDDMDistribution, std::string> {
      if (d.family == "broken") return std::unexpected(std::string("invalid os-release value for ID"));
      return d;
    };
    s.accelerator = [](const Env& env) { return env.Get("NEXIL_ACCEL"); };
    out = {};
    err = {};
    // The descriptor -1 leaves the command no input to read answers from.
    return SDDMThemeCommand(NewEnv(entries), args, -1, out, err, s);
  }

  testkit::Sandbox box;
  testkit::ScopedEnv scoped;
  fs::path sys, payload, sudoLog;
  base::proc::StringWriter out, err;
};

TEST_F(SddmCommand, HintsWithoutSddmByFamily) {
  struct Case {
    std::string family, line;
  };
  for (const Case& c : std::vector<Case>{
           {"arch", "SDDM not installed. Install with: sudo pacman -S sddm qt6-declarative qt6-5compat"},
           {"void",
            "SDDM not installed. Install with: sudo xbps-install -S sddm xorg-minimal qt6-declarative qt6-qt5compat"},
           {"aerynos", "SDDM not installed. Install with: sudo moss pkg add sddm qt6-declarative qt6-5compat"},
           {"debian", "SDDM not installed. Install SDDM and Qt 6 declarative/compatibility packages."},
       }) {
    // No `sddm` fake exists in this test. A missing SDDM is a hint and not a failure, hence exit
    // code 0.
    EXPECT_EQ(run({c.family, c.family}), 0) << err.text();
    EXPECT_EQ(out.text(), "[sddm] " + c.line + "\n");
  }
  EXPECT_EQ(run({"broken", "x"}), 1);
  EXPECT_EQ(err.text(), "sddm: invalid os-release value for ID\n");
  // Checked after all five runs: neither the hints nor the failed lookup installed or elevated
  // anything.
  EXPECT_FALSE(fs::exists(sys / "usr"));
  EXPECT_TRUE(testkit::elevated(sudoLog).empty());
}

TEST_F(SddmCommand, AerynOSKeepsTheThemeUnderVarAndLinksIt) {
  box.fake("sddm");
  auto tmpfiles = box.fake("systemd-tmpfiles");
  ASSERT_EQ(run({"aerynos", "aerynos"}), 0) << err.text();
  const fs::path rule = sys / "etc/tmpfiles.d/nexil-sddm.conf";
  // The rule names the paths without the sandbox prefix, while the command below gets the rule
  // file's path on disk.
  EXPECT_EQ(testkit::read_file(rule), "L+ /usr/share/sddm/themes/vl-pixel - - - - /var/lib/nexil/sddm/vl-pixel\n");
  EXPECT_EQ(testkit::read_file(sys / "var/lib/nexil/sddm/vl-pixel/Main.qml"), "Item {}\n");
  EXPECT_NE(out.text().find("--theme /var/lib/nexil/sddm/vl-pixel\n"), std::string::npos) << out.text();
  auto calls = tmpfiles.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv, (V{"systemd-tmpfiles", "--create", rule.string()}));

  // Linked as the rule says: nothing more to do; a failing link is only a note.
  fs::create_directories(sys / "usr/share/sddm/themes");
  fs::create_symlink("/var/lib/nexil/sddm/vl-pixel", sys / "usr/share/sddm/themes/vl-pixel");
  ASSERT_EQ(run({"aerynos", "aerynos"}), 0) << err.text();
  // Calls add up over the runs, so a count still at one proves that the second run made none.
  EXPECT_EQ(tmpfiles.calls().size(), 1u);
  fs::remove(sys / "usr/share/sddm/themes/vl-pixel");
  tmpfiles.answer({.exit_code = 1});
  ASSERT_EQ(run({"aerynos", "aerynos"}), 0) << err.text();
  EXPECT_NE(out.text().find("[sddm] Could not link /usr/share/sddm/themes/vl-pixel; it will be linked at next boot\n"),
            std::string::npos)
      << out.text();
}

TEST_F(SddmCommand, ElevatesThroughPkexecOnlyInAGraphicalSession) {
  box.fake("sddm");
  // This marker stays for both halves of the test, so only the display variable differs between
  // them.
  testkit::write_file(sudoLog.string() + ".nopass", "");
  const fs::path pkexecLog = testkit::fake_elevator(box, "pkexec");
  box.env["WAYLAND_DISPLAY"] = "wayland-1";
  ASSERT_EQ(run({"debian", "debian"}), 0) << err.text();
  auto sudo = testkit::elevated(sudoLog);
  // all_of holds for an empty list, so the probe must first be shown to have happened.
  ASSERT_FALSE(sudo.empty());
  EXPECT_TRUE(std::all_of(sudo.begin(), sudo.end(), [](const std::string& c) { return c == "-n true"; }));
  auto pk = testkit::elevated(pkexecLog);
  ASSERT_FALSE(pk.empty());
  EXPECT_TRUE(pk.front().starts_with("install -d -m755 -- ")) << pk.front();

  // Without a display, plain sudo (which would ask on a terminal).
  fs::remove_all(sys / "usr");
  fs::remove(sudoLog);
  box.env.erase("WAYLAND_DISPLAY");
  ASSERT_EQ(run({"debian", "debian"}), 0) << err.text();
  sudo = testkit::elevated(sudoLog);
  ASSERT_GE(sudo.size(), 2u);
  EXPECT_EQ(sudo[0], "-n true");
  EXPECT_TRUE(sudo[1].starts_with("install -d -m755 -- ")) << sudo[1];
}

}  // namespace
}  // namespace nexil::session
