// The launcher, compositor and helper steps of `nexil doctor` on a broken
// fixture installation: what --check finds, what -y mends natively, and
// that a second --check then passes those steps.
#include <gtest/gtest.h>

#include "tests/fakes/shell_env.h"
#include "tests/fakes/systemctl_manager.h"
#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"
#include "tests/testkit/unix_socket.h"

namespace {

namespace fs = std::filesystem;
using testkit::Result;
using V = std::vector<std::string>;

const V kHooks = {"nexil-kozra", "nexil-opencode-themegen", "nexil-vscode-themegen", "nexil-zed-themegen"};

// A payload installed as a copy, an accelerator without its hook links,
// no launcher in the user's bin directory, and niri running as the
// manager's service on sockets the manager's environment does not name.
class DoctorLaunch : public testing::Test {
 protected:
  void SetUp() override {
    payload_ = box_.config / "quickshell/nexil";
    fakeqs::installPayload(payload_, "{}");
    fakeqs::noSystemRuntimes(box_);
    testkit::write_file(payload_ / "scripts/nexil", "#!/bin/sh\nexec true\n", fs::perms(0755));
    testkit::write_file(box_.config / "nexil/version.json", R"({"installMode":"repo-copy"})");
    bin_ = box_.home / ".local/bin";
    fs::create_directories(bin_);
    // A system-wide link to the installed payload's launcher, later on PATH.
    fs::create_directories(box_.root / "system-bin");
    fs::create_symlink(payload_ / "scripts/nexil", box_.root / "system-bin/nexil");
    box_.env["PATH"] =
        box_.bin.string() + ":" + bin_.string() + ":" + (box_.root / "system-bin").string() + ":/usr/bin:/bin";
    testkit::write_file(box_.data / "nexil/accel/current/nexil-accel", "#!/bin/sh\n", fs::perms(0755));
    testkit::write_file(box_.data / "nexil/yt-dlp/yt-dlp", "#!/bin/sh\n", fs::perms(0755));
    box_.fake("deno").answer({.out = "deno 2.4.1 (stable, release)\n"});
    box_.fake("niri").answer({.out = "{}\n"});
    mgr_.unit("niri.service", {{"ActiveState", "active"}, {"MainPID", "4242"}});
    mgr_.setEnvironment({{"XDG_SESSION_TYPE", "tty"}});
    sockets_.emplace_back(box_.runtime / "niri.wayland-1.4242.sock");
    sockets_.emplace_back(box_.runtime / "wayland-1");
  }

  Result doctor(const V& args) {
    V all = {"doctor", "--only=6,12,13,14"};
    all.insert(all.end(), args.begin(), args.end());
    return box_.run("nexil", all);
  }
  // Each chosen step's id and status, as a script reads the report.
  std::string statuses(const Result& r) {
    return testkit::python(
        "import json, sys\nr = json.loads(sys.stdin.read())\n"
        "print(' '.join(s['id'] + '=' + s['status'] for s in r['steps']))\n",
        r.out);
  }

  testkit::Sandbox box_;
  fakesystemctl::Manager mgr_{box_};
  std::vector<testkit::UnixListener> sockets_;
  fs::path payload_;
  fs::path bin_;
};

TEST_F(DoctorLaunch, BrokenInstallationIsMendedAndThenPasses) {
  for (const char* slash : {"", "/"}) {
    SCOPED_TRACE(std::string("directories ending in \"") + slash + "\"");
    box_.env["XDG_DATA_HOME"] = box_.data.string() + slash;
    box_.env["XDG_BIN_HOME"] = bin_.string() + slash;
    fs::remove(bin_ / "nexil");
    for (const auto& h : kHooks) fs::remove(box_.state / "quickshell/user/generated/bin" / h);
    mgr_.setEnvironment({{"XDG_SESSION_TYPE", "tty"}});

    Result check = doctor({"--check", "--json"});
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(statuses(check), "launcher=fixable niri=fixable helpers=fixable stale-quickshell=pass\n");

    Result fix = doctor({"-y"});
    EXPECT_EQ(fix.status, 0) << fix.out << fix.err;
    const std::string launcher = (bin_ / "nexil").string();
    for (const std::string& line : {"Fixed: Installed launcher to " + launcher,
                                    std::string("Fixed: Repaired Niri session environment in the user manager"),
                                    std::string("Fixed: nexil-accel hooks match what is installed again")})
      EXPECT_NE(fix.out.find(line), std::string::npos) << line << "\n" << fix.out;

    EXPECT_EQ(testkit::read_file(bin_ / "nexil"), testkit::read_file(payload_ / "scripts/nexil"));
    for (const auto& h : kHooks)
      EXPECT_EQ(fs::read_symlink(box_.state / "quickshell/user/generated/bin" / h),
                box_.data / "nexil/accel/current/nexil-accel");
    EXPECT_EQ(mgr_.environment().at("NIRI_SOCKET"), (box_.runtime / "niri.wayland-1.4242.sock").string());
    EXPECT_EQ(mgr_.environment().at("WAYLAND_DISPLAY"), "wayland-1");

    Result again = doctor({"--check", "--json"});
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_EQ(statuses(again), "launcher=pass niri=pass helpers=pass stale-quickshell=pass\n");
  }
}

// The running program is the managed copy, older than the payload pins:
// the cli-binary line comes first, and without repair providers in the
// setup script it has no repair of its own.
TEST_F(DoctorLaunch, ManagedProgramOlderThanThePin) {
  fs::path managed = box_.data / "nexil/cli/nexil";
  fs::create_directories(managed.parent_path());
  fs::copy_file(testkit::bin_dir() / "nexil", managed);
  testkit::write_file(payload_ / "sdata/prebuilt.json", R"({"cli":{"version":"99.0.0"}})");
  fs::copy_file(payload_ / "scripts/nexil", bin_ / "nexil");
  auto listed = [&](const std::map<std::string, std::optional<std::string>>& env) {
    testkit::RunOptions opts{.env = env};
    Result r = box_.run(managed.string(), {"doctor", "--only=6", "--check", "--json"}, opts);
    return testkit::python(
        "import json, sys\nr = json.loads(sys.stdin.read())\n"
        "for l in r['steps'][0]['lines']: print(l['level'], l['text'])\n",
        r.out);
  };
  EXPECT_EQ(listed({}), "fixable The nexil command is older than this nexil\npass Launcher current\n");
  EXPECT_EQ(listed({{"NEXIL_FETCH_CLI", "0"}}), "pass Launcher current\n");
  testkit::write_file(payload_ / "sdata/prebuilt.json", R"({"cli":{"version":"0.0.1"}})");
  EXPECT_EQ(listed({}), "pass Launcher current\n");
}

}  // namespace
