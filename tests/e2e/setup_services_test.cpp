// `nexil cli setup-services`: the whole program against a test root, with a
// sandboxed sudo in front of every root command.
#include <gtest/gtest.h>

#include <chrono>

#include "tests/testkit/fake_sudo.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

// The program is pointed at sys in place of the real system root, and the sandboxed sudo records
// what it is asked to do. Tests prepare files under sys, call run and then compare both the files
// and the recorded root commands.
class SetupServices : public testing::Test {
 protected:
  void SetUp() override {
    sys = box.root / "sys";
    fs::create_directories(sys / "etc");
    sudo = testkit::sandboxed_elevator(box, "sudo");
  }

  testkit::Result run(const V& words, testkit::RunOptions opts = {}) {
    V args = {"cli", "setup-services"};
    args.insert(args.end(), words.begin(), words.end());
    // Uses emplace, so a value a test has already put in its own options wins over this default.
    opts.env.emplace("NEXIL_TEST_SYSTEM_ROOT", sys.string());
    // An ordinary user, whom only sudo makes root.
    opts.env.emplace("NEXIL_TEST_EUID", "1000");
    // These are given no value, so the session of the machine running the tests does not affect
    // the outcome.
    for (const char* v : {"USE_ELEVATE", "DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"})
      opts.env.emplace(v, std::nullopt);
    return box.run("nexil", args, opts);
  }

  testkit::Sandbox box;
  fs::path sys, sudo;
};

TEST_F(SetupServices, AnswersItsProbeAndRefusesOtherShapesSilently) {
  testkit::Result r = run({"--probe"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "setup-services-v1\n");
  for (const V& words : {V{}, V{"--probe", "extra"}, V{"systemd", "maybe"}, V{"bluetoothd", "extra"}}) {
    r = run(words);
    EXPECT_EQ(r.status, 2) << testing::PrintToString(words);
    EXPECT_EQ(r.out + r.err, "") << testing::PrintToString(words);
  }
  // A probe or a usage error must not have asked for root.
  EXPECT_TRUE(testkit::elevated(sudo).empty());
}

TEST_F(SetupServices, TurnstileRewritesTheFixtureConfiguration) {
  const fs::path conf = sys / "etc/turnstile/turnstiled.conf";
  // The key stands once in a comment and once as a live setting; just the live line may change,
  // and debug has to stay.
  testkit::write_file(conf, "# manage_rundir = yes\nmanage_rundir = yes\ndebug = no\n");
  testkit::Result r = run({"turnstile"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(testkit::read_file(conf), "# manage_rundir = yes\nmanage_rundir = no\ndebug = no\n");
  const V ran = testkit::elevated(sudo);
  ASSERT_EQ(ran.size(), 1u);
  // The new text is prepared in a temporary file and put in place by a root install, not written
  // directly.
  EXPECT_TRUE(ran[0].starts_with("install -Dm644 " + (box.root / "tmp/nexil-service-").string())) << ran[0];
  EXPECT_TRUE(testkit::elevator_refusals(sudo).empty());
  // The temporary file is gone again after the install.
  EXPECT_TRUE(fs::is_empty(box.root / "tmp"));
  EXPECT_EQ(run({"turnstile"}).status, 0);
  // Still one, because the second run found the setting already at no and asked for nothing.
  EXPECT_EQ(testkit::elevated(sudo).size(), 1u);
}

TEST_F(SetupServices, TheWholeCommandStopsAtItsLimit) {
  fs::create_directories(sys / "etc/modules-load.d");
  testkit::write_file(sys / "etc/modules-load.d/i2c-dev.conf", "i2c-dev\n");
  testkit::write_file(sys / "usr/lib/systemd/user/ydotool.service", "[Unit]\n");
  // With the ydotool unit present its step calls systemctl, which hangs until the limit of 400
  // milliseconds stops it.
  box.fake("systemctl").answer({.hang = true});
  testkit::RunOptions opts;
  opts.env["NEXIL_TEST_ACTION_LIMIT_MS"] = "400";
  const auto start = std::chrono::steady_clock::now();
  testkit::Result r = run({"systemd", "true"}, opts);
  // False means that the program ended by itself and was not cut off by the test runner.
  EXPECT_FALSE(r.timed_out);
  // A service that could not be enabled is reported on standard error but does not fail the
  // command.
  EXPECT_EQ(r.status, 0);
  // (A machine with bluetoothctl adds the Bluetooth step's failure.)
  EXPECT_TRUE(r.err.starts_with("Could not enable ydotool service\n")) << r.err;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
}

}  // namespace
