// An installation in a sandbox with the stand-in user manager, for the
// tests of the shell's unit operations and of the service check.
#pragma once

#include <algorithm>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "nexil/doctor/env.h"
#include "tests/fakes/systemctl_manager.h"
#include "tests/testkit/testkit.h"

namespace nexil::doctor {

namespace fs = std::filesystem;
using Vars = std::map<std::string, std::string, std::less<>>;

// The payload's template: wired into every compositor unit it names in
// both After= and PartOf=.
inline std::string shellTemplate() { return testkit::read_file(testkit::fixture("shell/assets/systemd/nexil.service")); }

// An installation in a sandbox with the stand-in manager: a checkout, a
// payload directory holding the template, a launcher, and a record whose
// install mode a test chooses. The Env is made by hand, as NewEnv would
// make it there.
class ServiceSync : public testing::Test {
 protected:
  ServiceSync() {
    scoped_.set("PATH", box_.env["PATH"].c_str());
    scoped_.set("HOME", box_.home.c_str());
    scoped_.set("XDG_CONFIG_HOME", box_.config.c_str());
    scoped_.set("XDG_RUNTIME_DIR", box_.runtime.c_str());
    scoped_.set("NEXIL_TEST_SYSTEM_ROOT", (box_.root / "sys").c_str());
    fs::create_directories(repo_ / ".git");
    testkit::write_file(repo_ / "setup", "", fs::perms(0755));
    testkit::write_file(repo_ / "shell.qml", "");
    payload(shellTemplate());
    testkit::write_file(launcher(), "#!/bin/sh\n", fs::perms(0755));
    mode("repo-copy");
  }

  void payload(const std::string& unitText) {
    testkit::write_file(payload_ / "shell.qml", "");
    testkit::write_file(payload_ / "assets/systemd/nexil.service", unitText);
  }
  void mode(const std::string& installMode, const std::string& strategy = "") {
    std::string record = R"({"installMode": ")" + installMode + "\"";
    if (!strategy.empty()) record += R"(, "updateStrategy": ")" + strategy + "\"";
    testkit::write_file(box_.config / "nexil/version.json", record + "}");
  }
  Env env() const {
    Env e{.Home = box_.home.string(),
          .ConfigHome = box_.config.string(),
          .BinHome = (box_.home / ".local/bin").string(),
          .RuntimeHome = box_.runtime.string(),
          .ConfDir = (box_.config / "nexil").string(),
          .RepoRoot = repo_.string(),
          .RuntimeDir = payload_.string()};
    e.Getenv = [vars = vars_](std::string_view name) {
      auto it = vars.find(name);
      return it == vars.end() ? std::string() : it->second;
    };
    return e;
  }
  // A compositor unit the manager has, as a package would install it.
  void compositor(const std::string& name) {
    fs::path file = box_.root / "usr/lib/systemd/user" / name;
    testkit::write_file(file, "[Unit]\n");
    mgr_.unit(name, {{"LoadState", "loaded"}, {"FragmentPath", file.string()}});
  }
  fs::path launcher() const { return box_.home / ".local/bin/nexil"; }
  fs::path unitDir() const { return box_.config / "systemd/user"; }
  fs::path unitFile() const { return unitDir() / "nexil.service"; }
  fs::path wants(const std::string& compositorUnit) const {
    return unitDir() / (compositorUnit + ".wants") / "nexil.service";
  }
  bool asked(const std::string& verb) const {
    auto calls = mgr_.calls();
    return std::any_of(calls.begin(), calls.end(),
                       [&](const testkit::Call& c) { return std::find(c.argv.begin(), c.argv.end(), verb) != c.argv.end(); });
  }
  std::expected<std::string, std::string> sync() {
    session::Systemd manager(box_.runtime.string());
    return env().SyncServiceUnit(manager);
  }
  std::expected<void, std::string> enable(const std::string& unitPath) {
    session::Systemd manager(box_.runtime.string());
    return env().EnableService(manager, unitPath);
  }

  testkit::Sandbox box_;
  testkit::ScopedEnv scoped_;
  fakesystemctl::Manager mgr_{box_};
  fs::path repo_ = box_.root / "repo";
  fs::path payload_ = box_.root / "payload";
  Vars vars_;
};

}  // namespace nexil::doctor
