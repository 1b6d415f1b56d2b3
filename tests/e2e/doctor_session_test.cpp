// The doctor's session services step as a user runs it, against the
// stand-in user and system managers: a failed sound unit restarted, the
// session's desktop told to the services, Bluetooth started as root, and
// a sound server the compositor started (real processes named pipewire
// and wireplumber) left alone.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/fakes/shell_env.h"
#include "tests/fakes/systemctl_manager.h"
#include "tests/testkit/fake_sudo.h"
#include "tests/testkit/python.h"
#include "tests/e2e/doctor_steps.h"
#include "tests/testkit/rivals.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

class DoctorSession : public testing::Test {
 protected:
  void SetUp() override {
    fakeqs::installPayload(box_.config / "quickshell/nexil", "{}");
    fakeqs::noSystemRuntimes(box_);
    box_.env["NEXIL_TEST_SYSTEM_ROOT"] = (box_.root / "system").string();
    box_.env["WAYLAND_DISPLAY"] = "wayland-0";
    box_.env["XDG_CURRENT_DESKTOP"] = "niri";
    // What the units run carries the scope, so this test's daemons stay
    // out of the reports of the tests beside it.
    box_.env["NEXIL_TEST_PROCESS_SCOPE"] = box_.root.string();
    managerEnv_ = {{"WAYLAND_DISPLAY", "wayland-0"}, {"NEXIL_TEST_PROCESS_SCOPE", box_.root.string()},
                   {"HOME", box_.home.string()}};
    mgr_.setEnvironment(managerEnv_);
    box_.fake("dbus-update-activation-environment");
    for (const char* unit : {"pipewire.socket", "pipewire-pulse.socket", "wireplumber.service"})
      mgr_.unit(unit, {{"LoadState", "loaded"}, {"ActiveState", "active"}});
  }

  // A unit whose main process is a long-running program of that name (a
  // copy, so that its /proc entry names it too).
  void daemonUnit(const std::string& unit, const std::string& program) {
    const fs::path at = box_.root / "daemons" / program;
    fs::create_directories(at.parent_path());
    box_.fake_at(at).answer({.hang = true, .read_stdin = false});
    testkit::copy_in_place(at);
    testkit::write_file(mgr_.unitDir() / unit, "[Service]\nExecStart=" + at.string() + "\n");
    ASSERT_EQ(mgr_.reload().status, 0);
  }

  std::string report(const V& args) { return doctorsteps::report(box_, args, status_); }

  testkit::Sandbox box_;
  fakesystemctl::Manager mgr_{box_};
  std::map<std::string, std::string> managerEnv_;
  int status_ = -1;
};

TEST_F(DoctorSession, FailedSoundTheSessionAndBluetoothAreMended) {
  daemonUnit("pipewire.service", "pipewire");
  mgr_.set("pipewire.service", "ActiveState", "failed");
  mgr_.set("pipewire.service", "Result", "exit-code");
  mgr_.set("pipewire.service", "ExecMainStatus", "1");
  mgr_.unit("xdg-desktop-portal.service", {{"LoadState", "loaded"}, {"ActiveState", "active"}});
  fs::create_directories(box_.root / "system/sys/class/bluetooth/hci0");
  mgr_.systemUnit("bluetooth.service", {{"LoadState", "loaded"}, {"ActiveState", "inactive"}});
  const fs::path sudoLog = testkit::fake_elevator(box_, "sudo");

  EXPECT_EQ(report({"doctor", "--check", "--json", "--only=26"}),
            "26 fixable\n"
            "  fixable pipewire.service failed (sound; exit-code, exit 1)\n"
            "  fixable Services do not know this session (XDG_CURRENT_DESKTOP): file pickers and screen sharing "
            "hang\n"
            "  fixable Bluetooth is installed and not running\n");
  EXPECT_EQ(status_, 1);

  EXPECT_EQ(report({"doctor", "-y", "--json", "--only=26"}),
            "26 fixed\n"
            "  fixed Started pipewire.service again\n"
            "  fixed Told the services about this session\n"
            "  fixed Started Bluetooth, now and at boot\n");
  EXPECT_EQ(status_, 0);
  EXPECT_EQ(mgr_.property("pipewire.service", "ActiveState"), "active");
  EXPECT_EQ(mgr_.environment().at("XDG_CURRENT_DESKTOP"), "niri");
  EXPECT_EQ(mgr_.systemProperty("bluetooth.service", "ActiveState"), "active");
  // The portal restarted to learn the session; as root no sudo was asked.
  EXPECT_NE(mgr_.property("xdg-desktop-portal.service", "InvocationID"), "");
  EXPECT_EQ(testkit::elevated(sudoLog),
            ::geteuid() == 0 ? V{} : V{"-n systemctl enable --now bluetooth.service"});

  EXPECT_EQ(report({"doctor", "--check", "--json", "--only=26"}), "26 pass\n  pass Session services running\n");
  EXPECT_EQ(status_, 0);
}

TEST_F(DoctorSession, SoundTheCompositorStartedIsLeftAlone) {
  managerEnv_["XDG_CURRENT_DESKTOP"] = "niri";
  mgr_.setEnvironment(managerEnv_);
  for (const char* unit : {"pipewire.socket", "wireplumber.service"})
    mgr_.unit(unit, {{"LoadState", "loaded"}, {"ActiveState", "inactive"}});
  // Started outside the sound units, as a compositor's start-up would.
  daemonUnit("compositor-sound.service", "pipewire");
  daemonUnit("compositor-session.service", "wireplumber");
  for (const char* unit : {"compositor-sound.service", "compositor-session.service"})
    ASSERT_EQ(box_.run((box_.bin / "systemctl").string(), {"--user", "start", unit}).status, 0) << unit;
  EXPECT_EQ(report({"doctor", "--check", "--json", "--only=26"}), "26 pass\n  pass Session services running\n");

  ASSERT_EQ(box_.run((box_.bin / "systemctl").string(), {"--user", "stop", "compositor-session.service"}).status, 0);
  EXPECT_EQ(report({"doctor", "--check", "--json", "--only=26"}),
            "26 fixable\n  fixable Sound is not running: pipewire.socket, wireplumber.service\n");
  EXPECT_EQ(report({"doctor", "-y", "--json", "--only=26"}),
            "26 fixed\n  fixed Started sound, now and at login\n");
  for (const char* unit : {"pipewire.socket", "wireplumber.service"})
    EXPECT_EQ(mgr_.property(unit, "UnitFileState"), "enabled") << unit;
}

}  // namespace
