// A machine for the compositor helper's tests: a sandbox HOME, a system
// root with the caller's os-release, a sandboxed sudo that lets nothing
// outside the sandbox be touched, recording fakes in place of every
// package tool this machine really has, and this process taken for an
// ordinary user (the tests may run as root).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/writer.h"
#include "nexil/deps/compositor_package.h"
#include "nexil/prebuilt/context.h"
#include "tests/testkit/fake_sudo.h"
#include "tests/testkit/testkit.h"

namespace nexil::deps::testing {

namespace fs = std::filesystem;

struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

class ProviderMachine {
 public:
  ProviderMachine() : sys(box.root / "sys"), tmp(box.root / "tmp"), cwd_(fs::current_path()) {
    fs::create_directories(sys / "etc");
    sudoLog = testkit::sandboxed_elevator(box, "sudo");
    env.set("PATH", (box.bin.string() + ":/usr/bin:/bin").c_str());
    env.set("HOME", box.home.c_str());
    env.set("XDG_DATA_HOME", box.data.c_str());
    env.set("TMPDIR", tmp.c_str());
    env.set("NEXIL_TEST_EUID", "1000");
    env.set("NEXIL_TEST_SYSTEM_ROOT", sys.c_str());
    for (const char* v : {"SKIP_ALLDEPS", "USE_ELEVATE", "NEXIL_EVENTS_FD", "DISPLAY", "WAYLAND_DISPLAY",
                          "XDG_SESSION_TYPE", "DBUS_SESSION_BUS_ADDRESS", "DEBIAN_FRONTEND", "GNUPGHOME"})
      env.set(v, nullptr);
    // Nothing real that installs or reports packages may answer.
    for (const char* tool : {"apt-cache", "apt-get", "dpkg", "dpkg-query", "pacman", "dnf", "xbps-install", "moss"})
      box.fake(tool);
    // The elevator takes relative paths from the working directory.
    fs::current_path(box.root);
    children_ = ::open((box.root / "children.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }
  ~ProviderMachine() {
    if (children_ >= 0) ::close(children_);
    fs::current_path(cwd_);
  }
  ProviderMachine(const ProviderMachine&) = delete;
  ProviderMachine& operator=(const ProviderMachine&) = delete;

  void osRelease(const std::string& text) { testkit::write_file(sys / "etc/os-release", text); }

  Outcome run(const std::vector<std::string>& args) {
    base::proc::StringWriter out, err;
    Outcome o;
    o.code = CompositorPackageCommand(prebuilt::Context{}, args, Streams{-1, children_, children_}, out, err);
    o.out = out.text();
    o.err = err.text();
    return o;
  }

  // The commands root ran, one line each; the test fails on any refusal.
  std::vector<std::string> rootCommands() const {
    EXPECT_EQ(testkit::elevator_refusals(sudoLog), std::vector<std::string>{});
    return testkit::elevated(sudoLog);
  }

  // What the children printed.
  std::string childOutput() const { return testkit::read_file(box.root / "children.log"); }

  // Whether the private directories of the runs are all gone.
  bool scratchGone() const { return fs::is_empty(tmp); }

  testkit::Sandbox box;
  testkit::ScopedEnv env;
  fs::path sys;
  fs::path tmp;
  fs::path sudoLog;

 private:
  fs::path cwd_;
  int children_ = -1;
};

}  // namespace nexil::deps::testing
