/*
 * Runs SetupServicesCommand against a made-up machine and compares exit code, error text and the
 * exact list of root commands. Services builds that machine: system paths lead under `sys`, PATH
 * holds fakes ahead of a few real tools, and the sandboxed sudo logs what it is asked to run. A
 * case usually arranges files and fakes, calls run, then calls rootRuns, which empties the log;
 * cases with several stages rely on that. VoidNetwork adds two old network links. TurnstileConfig
 * alone needs no machine and tests a pure function.
 */
#include "nexil/deps/services.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "base/hooks.h"
#include "tests/testkit/fake_sudo.h"
#include "tests/testkit/script_fake.h"
#include "nexil/deps/testing/on_files.h"
#include "tests/testkit/testkit.h"

namespace nexil::deps {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using V = std::vector<std::string>;

// What the runner and the elevator need of the machine, and nothing that
// a case means to be missing (systemctl, sddm, ydotool, bluetoothctl).
constexpr const char* kTools[] = {"sh",   "env",    "wc",     "realpath", "dirname", "basename", "cat",
                                  "rm",   "fakeroot", "getopt", "cut",     "sed",     "ls",       "id",
                                  "pkill", "install", "ln",     "unlink",  "mkdir",   "sleep"};

// A machine of fixtures: the system's files under a test root, a sandboxed
// sudo in front of the root commands, and an ordinary user running the
// command (the tests may run as root).
class Services : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without the hooks the two NEXIL_TEST variables set below would have no effect, and the
    // command would work on the real system.
    if (!base::kTestHooks) GTEST_SKIP() << "built without NEXIL_TEST_HOOKS: no test root, no user id override";
    sys = box.root / "sys";
    fs::create_directories(sys);
    sudo = testkit::sandboxed_elevator(box, "sudo");
    const fs::path tools = box.root / "tools";
    fs::create_directories(tools);
    for (const char* t : kTools) {
      // Looked up in fixed directories, since PATH is about to be replaced. Links to single tools
      // keep others in those directories out of reach.
      auto found = base::proc::LookPath(t, "/usr/bin:/bin:/usr/sbin:/sbin");
      ASSERT_TRUE(found) << t;
      fs::create_symlink(*found, tools / t);
    }
    // The fakes come first, so a case can put its own version before a real tool, as the failing
    // unlink does later.
    env.set("PATH", (box.bin.string() + ":" + tools.string()).c_str());
    env.set("NEXIL_TEST_SYSTEM_ROOT", sys.c_str());
    env.set("NEXIL_TEST_EUID", "1000");
    // Temporaries go to the sandbox's own directory, where noTemporaries can look for leftovers.
    env.set("TMPDIR", box.env.at("TMPDIR").c_str());
    // Values from the developer's session are cleared so that they cannot steer the command.
    for (const char* v : {"USE_ELEVATE", "SKIP_ALLDEPS", "NEXIL_EVENTS_FD", "DISPLAY", "WAYLAND_DISPLAY",
                          "XDG_SESSION_TYPE", "DBUS_SESSION_BUS_ADDRESS"}) {
      env.set(v, nullptr);
    }
  }

  using Ran = testing::Ran;
  Ran run(const V& args, std::chrono::milliseconds limit = kServicesLimit) {
    return testing::runOnFiles(box.root, "", [&](const Streams& s) {
      return SetupServicesCommand(prebuilt::Context{}, args, s, limit);
    });
  }

  // The root commands since the last look, and nothing refused.
  V rootRuns() {
    V lines = testkit::elevated(sudo);
    // Removing the log makes the next call return only newer commands.
    fs::remove(sudo);
    EXPECT_TRUE(testkit::elevator_refusals(sudo).empty()) << testkit::read_file(sudo.string() + ".refused");
    return lines;
  }
  std::string at(std::string_view path) const { return sys.string() + std::string(path); }
  // Writes under the test root, with `path` given as it would be on a real machine.
  void put(std::string_view path, const std::string& text) { testkit::write_file(at(path), text); }
  void dir(std::string_view path) { fs::create_directories(at(path)); }
  // The target is used as given: pass it through `at` for an absolute link into the test root, or
  // give a relative one.
  void link(std::string_view target, std::string_view path) {
    fs::create_directories(fs::path(at(path)).parent_path());
    fs::create_symlink(target, at(path));
  }
  // The temporaries the command handed to root are gone.
  void noTemporaries() {
    for (auto& e : fs::directory_iterator(box.env.at("TMPDIR"))) ADD_FAILURE() << "left behind: " << e.path();
  }

  testkit::Sandbox box;
  testkit::ScopedEnv env;
  fs::path sys, sudo;
};

// Exit code 2 with both streams empty, so that a caller can tell a malformed call from a step that
// failed and said why.
TEST_F(Services, ProbeAndMalformedArgumentsPrintNothing) {
  Ran probe = run({"--probe"});
  EXPECT_EQ(probe.code, 0);
  EXPECT_EQ(probe.out, "setup-services-v1\n");
  EXPECT_EQ(probe.err, "");
  // The rows cover no words, an extra word after the probe, an unknown word, wrong counts, a value
  // that is neither true nor false, and a link without its target.
  for (const V& args : std::vector<V>{
           {},
           {"--probe", "extra"},
           {"nope"},
           {"sddm", ""},  // sddm is not installed
           {"systemd"},
           {"systemd", "maybe"},
           {"systemd", "true", "false"},
           {"bluetoothd", "extra"},
           {"power-profiles-daemon", "x"},
           {"void-session", "x"},
           {"void-network", at("/var/service/dhcpcd")},
       }) {
    Ran r = run(args);
    EXPECT_EQ(r.code, 2) << ::testing::PrintToString(args);
    EXPECT_EQ(r.out + r.err, "") << ::testing::PrintToString(args);
  }
  box.fake("sddm");
  // With sddm on PATH, the argument count is the only reason left for a 2.
  for (const V& args : std::vector<V>{{"sddm"}, {"sddm", "a", "b"}}) EXPECT_EQ(run(args).code, 2);
  EXPECT_TRUE(rootRuns().empty());
}

TEST_F(Services, SddmFollowsTheDisplayManagerAliasTheUserSaw) {
  box.fake("sddm");
  box.fake("systemctl");
  put("/usr/lib/systemd/system/gdm.service", "[Unit]\n");
  put("/usr/lib/systemd/system/sddm.service", "[Unit]\n");
  const std::string alias = "/etc/systemd/system/display-manager.service";
  // `current` is what the caller claims to have seen and `target` is where the alias really leads;
  // the step goes ahead only where the two agree.
  struct Case {
    std::string target;  // of the alias; empty for none
    std::string current;
    int code;
    std::string err;
    // The relative row climbs three directories from /etc/systemd/system to the test root and ends
    // at sddm.service, so plain enable is expected. In the last row gone.service was never
    // created, which makes the alias dangling.
    V ran;
  } cases[] = {
      {"", "", 0, "", {"systemctl enable sddm.service"}},
      {"", "gdm.service", 1, "", {}},
      {at("/usr/lib/systemd/system/gdm.service"), "gdm.service", 0, "", {"systemctl enable --force sddm.service"}},
      {at("/usr/lib/systemd/system/gdm.service"), "", 1, "", {}},
      {at("/usr/lib/systemd/system/gdm.service"), "lightdm.service", 1, "", {}},
      {"../../../usr/lib/systemd/system/sddm.service", "sddm.service", 0, "", {"systemctl enable sddm.service"}},
      {at("/usr/lib/systemd/system/gone.service"), "", 1, "preserving display-manager.service\n", {}},
  };
  for (const Case& c : cases) {
    // Removes the link left by the previous row, not the unit it led to; in the first row there is
    // none and remove just returns false.
    fs::remove(at(alias));
    if (!c.target.empty()) link(c.target, alias);
    Ran r = run({"sddm", c.current});
    EXPECT_EQ(r.code, c.code) << c.target << " " << c.current;
    EXPECT_EQ(r.err, c.err) << c.target << " " << c.current;
    EXPECT_EQ(rootRuns(), c.ran) << c.target << " " << c.current;
  }
  // The alias is gone and nothing is claimed, so the step gets as far as systemctl, whose failure
  // must come back as 1 with the usual prefix.
  box.fake("systemctl").answer({.exit_code = 1});
  fs::remove(at(alias));
  Ran r = run({"sddm", ""});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "service setup: systemctl failed (exit 1)\n");
}

TEST_F(Services, UinputWritesTheModuleAndRuleThenChecksTheDevice) {
  box.fake("udevadm");
  box.fake("modprobe");
  // The test root has no /dev/uinput, so stat's answer is faked: the group and mode that the rule
  // asks for.
  auto stat = box.fake("stat").answer({.out = "input:660\n"});
  const std::string module = at("/etc/modules-load.d/nexil-ydotool.conf");
  const std::string rule = at("/etc/udev/rules.d/80-nexil-ydotool.rules");
  const V udev = {"udevadm control --reload-rules", "modprobe uinput", "udevadm trigger --name-match=uinput",
                  "udevadm settle"};

  Ran r = run({"uinput", "ignored"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  V ran = rootRuns();
  // Two installs and the four device commands. The temporary names end in random letters, so the
  // installs are compared by beginning and end only.
  ASSERT_EQ(ran.size(), 6u);
  EXPECT_TRUE(ran[0].starts_with("install -Dm644 " + box.env.at("TMPDIR") + "/nexil-service-")) << ran[0];
  EXPECT_TRUE(ran[0].ends_with(" " + module)) << ran[0];
  EXPECT_TRUE(ran[1].ends_with(" " + rule)) << ran[1];
  EXPECT_EQ(V(ran.begin() + 2, ran.end()), udev);
  EXPECT_EQ(testkit::read_file(module), "uinput\n");
  EXPECT_EQ(testkit::read_file(rule),
            "KERNEL==\"uinput\", GROUP=\"input\", MODE=\"0660\", OPTIONS+=\"static_node=uinput\"\n");
  // The temporary is made 0600, so 0644 here shows that install set the mode.
  EXPECT_EQ(fs::status(rule).permissions() & fs::perms::all, fs::perms(0644));
  ASSERT_EQ(stat.calls().size(), 1u);
  // The device is asked about under the test root, and in the C locale.
  EXPECT_EQ(stat.calls()[0].argv, (V{"stat", "-c", "%G:%a", at("/dev/uinput")}));
  EXPECT_EQ(stat.calls()[0].env.at("LC_ALL"), "C");
  noTemporaries();

  // Files already as wanted are left alone; the device is not.
  box.fake("stat").answer({.out = "root:600\n"});
  r = run({"uinput"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "service setup: check /dev/uinput permissions with nexil doctor\n");
  // The installs are absent from the list because both files already match. The four device
  // commands run again all the same.
  EXPECT_EQ(rootRuns(), udev);

  // A module step that fails stops the rest, the device check included.
  testkit::write_file(sudo.string() + ".fail-modprobe", "");
  r = run({"uinput"});
  EXPECT_EQ(r.err, "service setup: modprobe failed (exit 1)\n");
  // The failing modprobe is in the list, but neither the trigger nor the settle after it.
  EXPECT_EQ(rootRuns(), (V{udev[0], udev[1]}));
  // Still two: one from each earlier run, none from this one.
  EXPECT_EQ(stat.calls().size(), 2u);

  // A link where the rule goes is not replaced.
  fs::remove(rule);
  fs::create_symlink("/dev/null", rule);
  r = run({"uinput"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "service setup: protected file: " + rule + "\n");
  // The module file already matches and needs no root, and the refused rule stops the step before
  // udevadm.
  EXPECT_TRUE(rootRuns().empty());
  EXPECT_TRUE(fs::is_symlink(rule));
}

TEST_F(Services, SystemdAddsI2cKeepingWhatTheFileHeld) {
  const std::string i2c = at("/etc/modules-load.d/i2c-dev.conf");
  // `before` is nullopt for no file at all, which must end like an empty one.
  const struct {
    std::optional<std::string> before;
    std::string after;
  } cases[] = {
      {std::nullopt, "i2c-dev\n"},
      {"", "i2c-dev\n"},
      {"i2c-dev", "i2c-dev"},  // no final newline, and there all the same
      {"foo\ni2c-dev\nbar\n", "foo\ni2c-dev\nbar\n"},
      {"foo", "foo\ni2c-dev\n"},
      {"foo\n", "foo\ni2c-dev\n"},
      {"# i2c-dev\n", "# i2c-dev\ni2c-dev\n"},
  };
  for (const auto& c : cases) {
    fs::remove(i2c);
    // For nullopt the file stays absent, as the line above removed it.
    if (c.before) put("/etc/modules-load.d/i2c-dev.conf", *c.before);
    Ran r = run({"systemd", "false"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(testkit::read_file(i2c), c.after) << c.before.value_or("(none)");
    // One install where the text has to change, none where it is already right. Both nullopt and
    // "" differ from "i2c-dev\n", so each costs one.
    EXPECT_EQ(rootRuns().size(), c.before.value_or("") == c.after ? 0u : 1u) << c.after;
  }
  noTemporaries();
  fs::remove(i2c);
  // A directory under the file's name cannot be read, and the error is not "no such file", so the
  // step must stop rather than start from empty contents.
  dir("/etc/modules-load.d/i2c-dev.conf");
  Ran r = run({"systemd", "true"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.err.starts_with("service setup: ") && r.err.find(i2c) != std::string::npos) << r.err;
}

TEST_F(Services, SystemdLinksYdotoolAndEnablesItOnlyWhenAsked) {
  // With i2c-dev in place that part asks nothing of root, so the lists below hold ydotool's
  // commands only. Bluetooth is skipped for want of bluetoothctl.
  put("/etc/modules-load.d/i2c-dev.conf", "i2c-dev\n");
  const std::string userUnit = at("/usr/lib/systemd/user/ydotool.service");
  // No unit anywhere: only a word when ydotool itself is there.
  EXPECT_EQ(run({"systemd", "true"}).err, "");
  box.fake("ydotool");
  EXPECT_EQ(run({"systemd", "true"}).err, "ydotool installed but no systemd service found\n");
  EXPECT_TRUE(rootRuns().empty());

  // Only the second of the two system unit paths exists, so the search has to go past the first.
  put("/lib/systemd/system/ydotool.service", "[Unit]\n");
  auto systemctl = box.fake("systemctl");
  Ran r = run({"systemd", "false"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // mkdir comes before ln, since the user unit directory does not exist yet.
  EXPECT_EQ(rootRuns(), (V{"mkdir -p " + at("/usr/lib/systemd/user"),
                           "ln -sT " + at("/lib/systemd/system/ydotool.service") + " " + userUnit}));
  EXPECT_EQ(fs::read_symlink(userUnit), at("/lib/systemd/system/ydotool.service"));
  // With "false" the unit is linked but the user's service manager is left alone.
  EXPECT_TRUE(systemctl.calls().empty());

  // The user's own service manager, as the user.
  r = run({"systemd", "true"});
  EXPECT_EQ(r.code, 0) << r.err;
  // The link from the previous run now leads to a unit, so nothing is left for root.
  EXPECT_TRUE(rootRuns().empty());
  auto calls = systemctl.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].argv, (V{"systemctl", "--user", "daemon-reload"}));
  EXPECT_EQ(calls[1].argv, (V{"systemctl", "--user", "enable", "ydotool", "--now"}));
  // The mark of the sandboxed sudo is absent, so this systemctl ran directly as the user.
  EXPECT_FALSE(calls[1].env.contains("TESTKIT_ELEVATED"));

  // Calls 1 and 2 belong to the run before; in the next one call 3 is the reload and call 4 the
  // enable that fails.
  systemctl.answer_call(4, {.exit_code = 1});
  r = run({"systemd", "true"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "Could not enable ydotool service\n");

  // A unit link in the way is told and the command goes on.
  fs::remove(userUnit);
  // The link dangles, so the unit counts as absent and linking is tried, but its name is taken.
  fs::create_symlink(at("/nowhere"), userUnit);
  r = run({"systemd", "false"});
  EXPECT_EQ(r.code, 0);
  // Two lines, because the second lookup still finds no unit while ydotool is on PATH.
  EXPECT_EQ(r.err, "service setup: preserving existing " + userUnit +
                       "\nydotool installed but no systemd service found\n");
}

TEST_F(Services, SystemdEnablesBluetoothOnlyWhenItIsThereAndOff) {
  put("/etc/modules-load.d/i2c-dev.conf", "i2c-dev\n");
  // The same failure answers both the is-enabled query, meaning not enabled, and the enable that
  // follows.
  auto systemctl = box.fake("systemctl").answer({.exit_code = 1});
  EXPECT_EQ(run({"systemd", "false"}).code, 0);
  EXPECT_TRUE(systemctl.calls().empty());  // no bluetoothctl: not asked
  box.fake("bluetoothctl");
  Ran r = run({"systemd", "false"});
  EXPECT_EQ(r.code, 0);
  // The failing enable is told; the command still succeeds.
  EXPECT_EQ(r.err, "service setup: systemctl failed (exit 1)\n");
  EXPECT_EQ(rootRuns(), (V{"systemctl enable bluetooth --now"}));
  // The query ran as the user and the enable through sudo. Both reached the same fake, but only
  // the enable is in the root log.
  ASSERT_EQ(systemctl.calls().size(), 2u);
  EXPECT_EQ(systemctl.calls()[0].argv, (V{"systemctl", "is-enabled", "--quiet", "bluetooth"}));
  // Exit code 0 from is-enabled now means there is nothing to do.
  systemctl.answer({});
  EXPECT_EQ(run({"systemd", "false"}).err, "");
  EXPECT_TRUE(rootRuns().empty());
}

// Despite the name, a file that sets the value twice keeps two lines, both turned to "no".
TEST(TurnstileConfig, SetsManageRundirOnce) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"", "\nmanage_rundir = no\n"},
      {"debug = no\n\n\n", "debug = no\nmanage_rundir = no\n"},
      {"debug = no", "debug = no\nmanage_rundir = no\n"},
      {"# manage_rundir = yes\n", "# manage_rundir = yes\nmanage_rundir = no\n"},
      {"a = 1\nmanage_rundir = yes\nb = 2\n", "a = 1\nmanage_rundir = no\nb = 2\n"},
      {" \tmanage_rundir\t=yes # why\nmanage_rundir = no\n\n", "manage_rundir = no\nmanage_rundir = no\n\n"},
      {"manage_rundir = yes\r\nx = 1\r\n", "manage_rundir = no\nx = 1\r\n"},
      {"manage_rundir_extra = yes\n", "manage_rundir_extra = yes\nmanage_rundir = no\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(turnstileConfig(c.in), c.out) << c.in;
}

TEST_F(Services, TurnstileRewritesTheConfigurationOnlyWhenItMustChange) {
  const std::string conf = at("/etc/turnstile/turnstiled.conf");
  // Nothing has created the file yet, and it is not made from scratch.
  Ran r = run({"turnstile"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "service setup: open " + conf + ": no such file or directory\n");
  put("/etc/turnstile/turnstiled.conf", "debug = no\nmanage_rundir = yes\n");
  r = run({"turnstile", "ignored"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(testkit::read_file(conf), "debug = no\nmanage_rundir = no\n");
  EXPECT_EQ(rootRuns().size(), 1u);
  // The second run computes the same text that the file holds, so writeSystemFile returns before
  // asking root.
  EXPECT_EQ(run({"turnstile"}).code, 0);
  EXPECT_TRUE(rootRuns().empty());
  testkit::write_file(sudo.string() + ".fail-install", "");
  // An empty file lacks the setting, which forces an install for the failure to hit.
  put("/etc/turnstile/turnstiled.conf", "");
  r = run({"turnstile"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "service setup: install failed (exit 1)\n");
  // The private copy goes away after a failed install too.
  noTemporaries();
}

TEST_F(Services, VoidSddmKeepsAnotherLoginService) {
  dir("/etc/sv/sddm");
  dir("/var/service");
  // greetd has no directory under /etc/sv here, so only a lookup that does not follow the link
  // notices it.
  fs::create_symlink(at("/etc/sv/greetd"), at("/var/service/greetd"));  // even dangling
  Ran r = run({"void-sddm"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "Keeping existing login service: greetd\n");
  EXPECT_TRUE(rootRuns().empty());
  // With the other login service gone, the same call goes on to enable sddm.
  fs::remove(at("/var/service/greetd"));
  r = run({"void-sddm", "ignored"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(rootRuns(), (V{"ln -sT " + at("/etc/sv/sddm") + " " + at("/var/service/sddm")}));
  // The link now leads to the source, so a repeat succeeds without root.
  EXPECT_EQ(run({"void-sddm"}).code, 0);
  EXPECT_TRUE(rootRuns().empty());
}

TEST_F(Services, OneRunitServiceAndTheVoidSession) {
  dir("/var/service");
  // /etc/sv/bluetoothd does not exist, as on a machine where the service is not installed.
  Ran r = run({"bluetoothd"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "service setup: stat " + at("/etc/sv/bluetoothd") + ": no such file or directory\n");
  dir("/etc/sv/power-profiles-daemon");
  EXPECT_EQ(run({"power-profiles-daemon"}).code, 0);
  EXPECT_EQ(rootRuns(),
            (V{"ln -sT " + at("/etc/sv/power-profiles-daemon") + " " + at("/var/service/power-profiles-daemon")}));

  // polkitd, third of the four services, is left out to stop the step halfway.
  for (const char* s : {"dbus", "elogind", "turnstiled"}) dir(std::string("/etc/sv/") + s);
  r = run({"void-session"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "service setup: stat " + at("/etc/sv/polkitd") + ": no such file or directory\n");
  EXPECT_EQ(rootRuns().size(), 2u);  // dbus and elogind, then the stop
  // turnstiled has its source but comes after the failure, so it must not be linked.
  EXPECT_FALSE(fs::exists(at("/var/service/turnstiled")));

  dir("/etc/sv/polkitd");
  // Earlier runs had no such directory, and the script is written only where there is one.
  dir("/etc/runit/core-services");
  r = run({"void-session"});
  EXPECT_EQ(r.code, 0) << r.err;
  const std::string script = at("/etc/runit/core-services/90-nexil-elogind.sh");
  V ran = rootRuns();
  // polkitd, turnstiled and the script; dbus and elogind kept their links from the failed run.
  ASSERT_EQ(ran.size(), 3u);
  EXPECT_EQ(ran[0], "ln -sT " + at("/etc/sv/polkitd") + " " + at("/var/service/polkitd"));
  EXPECT_TRUE(ran[2].ends_with(" " + script));
  // Spelled out rather than shared with the code, so that a change to the installed script shows
  // up here.
  const std::string expected =
      "# nexil: the mounts elogind's runit service makes, done before any service can start elogind through D-Bus\n"
      "mkdir -p /sys/fs/cgroup/elogind\n"
      "mountpoint -q /sys/fs/cgroup/elogind || mount -t cgroup -o none,name=elogind cgroup /sys/fs/cgroup/elogind\n"
      "for _nexil_d in /run/systemd /run/user; do\n"
      "  mountpoint -q \"$_nexil_d\" || { mkdir -p \"$_nexil_d\" && mount -t tmpfs -o nosuid,nodev,noexec,mode=0755 "
      "none \"$_nexil_d\"; }\n"
      "done\n"
      "unset _nexil_d\n";
  EXPECT_EQ(testkit::read_file(script), expected);
  // `sh -n` parses the script without running it, so no mount is attempted.
  auto syntax = box.run("/bin/sh", {"-n", script});
  EXPECT_EQ(syntax.status, 0) << syntax.err;
  EXPECT_EQ(run({"void-session"}).code, 0);
  EXPECT_TRUE(rootRuns().empty());

  // The core-service script only helps: its failure is told, no more.
  fs::remove(script);
  // A directory in the script's place is not a regular file, and writeSystemFile refuses it.
  fs::create_directory(script);
  r = run({"void-session"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "service setup: protected file: " + script + "\n");
}

// A Void machine on dhcpcd and wpa_supplicant, with NetworkManager installed but not enabled. wicd
// is absent, so the search for old links has a name to skip.
class VoidNetwork : public Services {
 protected:
  void SetUp() override {
    Services::SetUp();
    for (const char* s : {"NetworkManager", "dhcpcd", "wpa_supplicant"}) dir(std::string("/etc/sv/") + s);
    link(at("/etc/sv/dhcpcd"), "/var/service/dhcpcd");
    link(at("/etc/sv/wpa_supplicant"), "/var/service/wpa_supplicant");
  }
  // Link and target by turns, dhcpcd first: the order in which switchNetwork looks for the old
  // services. Another order is taken as a change.
  V seen() const {
    return {at("/var/service/dhcpcd"), at("/etc/sv/dhcpcd"), at("/var/service/wpa_supplicant"),
            at("/etc/sv/wpa_supplicant")};
  }
  Ran network(const V& pairs) {
    V args = {"void-network"};
    args.insert(args.end(), pairs.begin(), pairs.end());
    return run(args);
  }
  // The old links as they were.
  void untouched() {
    EXPECT_EQ(fs::read_symlink(at("/var/service/dhcpcd")), at("/etc/sv/dhcpcd"));
    EXPECT_EQ(fs::read_symlink(at("/var/service/wpa_supplicant")), at("/etc/sv/wpa_supplicant"));
    // symlink_status does not follow links, so even a dangling NetworkManager link would be
    // caught.
    EXPECT_FALSE(fs::exists(fs::symlink_status(at("/var/service/NetworkManager"))));
  }
};

TEST_F(VoidNetwork, SwitchesWhenTheLinksAreAsSeen) {
  Ran r = network(seen());
  EXPECT_EQ(r.code, 0) << r.err;
  // The old links are removed before the new one is made, so two network services are not enabled
  // side by side.
  EXPECT_EQ(rootRuns(), (V{"unlink " + at("/var/service/dhcpcd"), "unlink " + at("/var/service/wpa_supplicant"),
                           "ln -sT " + at("/etc/sv/NetworkManager") + " " + at("/var/service/NetworkManager")}));
  EXPECT_FALSE(fs::exists(fs::symlink_status(at("/var/service/dhcpcd"))));
  EXPECT_EQ(fs::read_symlink(at("/var/service/NetworkManager")), at("/etc/sv/NetworkManager"));
  // Done already: no old links, and so no pairs.
  EXPECT_EQ(network({}).code, 0);
  // NetworkManager's link already leads to its source, and zero links removed equals zero pairs
  // expected.
  EXPECT_TRUE(rootRuns().empty());
}

TEST_F(VoidNetwork, RemovesNothingWhenTheLinksChanged) {
  const V all = seen();
  // No pairs, a wrong target, and the right pairs in the wrong order. Each fails on dhcpcd, the
  // first link looked at, before an unlink.
  const struct {
    V pairs;
    std::string err;
  } cases[] = {
      {{}, "network services changed, preserving " + at("/var/service/dhcpcd")},
      {{all[0], at("/etc/sv/other"), all[2], all[3]},
       "network services changed, preserving " + at("/var/service/dhcpcd")},
      {{all[2], all[3], all[0], all[1]}, "network services changed, preserving " + at("/var/service/dhcpcd")},
  };
  for (const auto& c : cases) {
    Ran r = network(c.pairs);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "service setup: " + c.err + "\n");
    EXPECT_TRUE(rootRuns().empty());
    untouched();
  }
  // A service directory that is no link is nobody's to remove.
  fs::remove(at("/var/service/dhcpcd"));
  // readlink fails on a directory with an error other than "no such file", so it counts as
  // changed, not as absent.
  dir("/var/service/dhcpcd");
  Ran r = network(all);
  EXPECT_EQ(r.err, "service setup: network services changed, preserving " + at("/var/service/dhcpcd") + "\n");
  EXPECT_TRUE(rootRuns().empty());
}

TEST_F(VoidNetwork, PutsBackWhatItRemovedWhenALaterStepFails) {
  // A pair more than there are links: both removed, then both put back.
  V more = seen();
  // wicd has no link, so two are removed where three were expected, which comes to light only
  // after the unlinks.
  more.insert(more.end(), {at("/var/service/wicd"), at("/etc/sv/wicd")});
  Ran r = network(more);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "service setup: network services changed, retry setup\n");
  // The links return in the order they were removed, with the targets the caller named.
  EXPECT_EQ(rootRuns(), (V{"unlink " + at("/var/service/dhcpcd"), "unlink " + at("/var/service/wpa_supplicant"),
                           "ln -sT -- " + at("/etc/sv/dhcpcd") + " " + at("/var/service/dhcpcd"),
                           "ln -sT -- " + at("/etc/sv/wpa_supplicant") + " " + at("/var/service/wpa_supplicant")}));
  untouched();

  // The second unlink fails: the first link goes back.
  testkit::script_fake(box.bin / "unlink", "#!/bin/sh\ncase \"$1\" in */wpa_supplicant) exit 1;; esac\n"
                                           "exec " + box.root.string() + "/tools/unlink \"$@\"\n");
  // The fake unlink refuses wpa_supplicant and passes other paths to the real tool, so dhcpcd's
  // link is gone when the failure comes.
  r = network(seen());
  EXPECT_EQ(r.err, "service setup: unlink failed (exit 1)\n");
  // The unlink of dhcpcd, the failed one of wpa_supplicant, and the ln that puts dhcpcd back.
  // wpa_supplicant never left and needs no restoring.
  EXPECT_EQ(rootRuns().size(), 3u);
  untouched();

  // …and when even that fails, each failure is one more line.
  testkit::write_file(sudo.string() + ".fail-ln", "");
  r = network(seen());
  EXPECT_EQ(r.code, 1);
  // The first failure leads and the failed restore follows on its own line; the "service setup"
  // prefix appears once.
  EXPECT_EQ(r.err, "service setup: unlink failed (exit 1)\nrestore " + at("/var/service/dhcpcd") +
                       ": ln failed (exit 1)\n");
  // Nothing put the link back, and the error text is what tells the user so.
  EXPECT_FALSE(fs::exists(fs::symlink_status(at("/var/service/dhcpcd"))));
}

TEST_F(VoidNetwork, KeepsAForeignNetworkManagerLinkAndNeedsTheService) {
  // This link carries NetworkManager's name but leads to another service's directory, so its inode
  // differs from the source's and it is kept.
  link(at("/etc/sv/dhcpcd"), "/var/service/NetworkManager");
  Ran r = network(seen());
  EXPECT_EQ(r.err, "service setup: preserving existing " + at("/var/service/NetworkManager") + "\n");
  fs::remove(at("/var/service/NetworkManager"));
  // With the name free again, the missing source is the next obstacle, and it is checked before an
  // old link is touched.
  fs::remove_all(at("/etc/sv/NetworkManager"));
  r = network(seen());
  EXPECT_EQ(r.err, "service setup: stat " + at("/etc/sv/NetworkManager") + ": no such file or directory\n");
  // Covers both refusals, as the log was not read in between.
  EXPECT_TRUE(rootRuns().empty());
  untouched();
}

TEST_F(Services, TheLimitEndsWhateverRunsThen) {
  put("/etc/modules-load.d/i2c-dev.conf", "i2c-dev\n");
  // The user unit is there from the start, so the run goes straight to the user's systemctl, which
  // hangs.
  put("/usr/lib/systemd/user/ydotool.service", "[Unit]\n");
  box.fake("systemctl").answer({.hang = true});
  auto start = std::chrono::steady_clock::now();
  Ran r = run({"systemd", "true"}, 500ms);
  // Enabling ydotool only helps, so running out of time there is told and the result is still 0.
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "Could not enable ydotool service\n");
  // Far above the 500 ms limit to allow for a slow machine, yet enough to show that the hanging
  // command was ended.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

  // A root command that never ends, and the query after it.
  box.fake("udevadm").answer({.hang = true});
  start = std::chrono::steady_clock::now();
  r = run({"uinput"}, 500ms);
  // In uinput a root command that is cut off does fail the step.
  EXPECT_EQ(r.code, 1);
  // (fakeroot's shell may say "Terminated" first.)
  EXPECT_TRUE(r.err.ends_with("service setup: udevadm failed (exit 143)\n")) << r.err;
  // The clock was started again for this second run.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  // Called for its check that sudo refused nothing; the list itself is not compared.
  rootRuns();
}

}  // namespace
}  // namespace nexil::deps
