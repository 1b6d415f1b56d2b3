// A user's home for the checkout, version and manifest checks: a sandbox
// with its PATH (fakes first, then the system's), git without the user's
// or the system's configuration, an Env made by hand and a checker on it.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "nexil/doctor/checker.h"
#include "nexil/doctor/env.h"
#include "nexil/doctor/records.h"
#include "tests/testkit/gitrepos.h"
#include "tests/testkit/testkit.h"

namespace nexil::doctor::testing {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;

struct RepoHome {
  RepoHome() {
    process.set("PATH", (box.bin.string() + ":/usr/bin:/bin").c_str());
    process.set("HOME", box.home.c_str());
    process.set("GIT_CONFIG_GLOBAL", "/dev/null");
    process.set("GIT_CONFIG_NOSYSTEM", "1");
    process.set("GIT_TERMINAL_PROMPT", "0");
  }

  // The first place the runtime is looked for.
  fs::path runtime() const { return box.config / "quickshell/nexil"; }
  fs::path confDir() const { return box.config / "nexil"; }
  fs::path profile() const { return confDir() / "version.json"; }
  void markInstalled() const { testkit::write_file(confDir() / "installed_true", ""); }

  // A payload directory with shell.qml and what else `files` names.
  void payload(const fs::path& dir, const std::map<std::string, std::string>& files = {}) const {
    testkit::write_file(dir / "shell.qml", "");
    for (const auto& [name, text] : files) testkit::write_file(dir / name, text);
  }

  // A checkout of the origin, with the setup script and shell.qml
  // committed.
  fs::path checkout(const std::string& name) {
    fs::path dir = repos.clone(name);
    testkit::write_file(dir / "setup", "#!/bin/sh\n", fs::perms(0755));
    testkit::write_file(dir / "shell.qml", "");
    testkit::write_file(dir / "VERSION", "2.0.1\n");
    repos.commit(dir, "payload");
    return dir;
  }

  Env env() const {
    Env e;
    e.Home = box.home.string();
    e.ConfigHome = box.config.string();
    e.StateHome = box.state.string();
    e.DataHome = box.data.string();
    e.CacheHome = box.cache.string();
    e.ConfDir = confDir().string();
    e.RepoRoot = repoRoot;
    e.SetupDir = repoRoot;
    e.RuntimeDir = runtimeDir;
    e.Getenv = [vars = vars](std::string_view name) {
      auto it = vars.find(std::string(name));
      return it == vars.end() ? std::string() : it->second;
    };
    return e;
  }

  // The lines a check adds, each "<level> <text>", on a fresh checker.
  template <typename Check>
  Texts lines(Check check, bool offline = false, bool jq = true) {
    runner.reset();
    lastEnv = env();
    runner.reset(new checker{.e = lastEnv, .out = discardWriter()});
    runner->offline = offline;
    runner->jq = jq;
    last = step{};
    check(*runner, last);
    Texts out;
    for (const auto& l : last.lines) out.push_back(l.Level + " " + l.Text + (l.Fix.empty() ? "" : " / " + l.Fix));
    return out;
  }

  // Runs the mend of the last check's only mendable line.
  std::expected<void, Error> mend() {
    for (const auto& l : last.lines) {
      if (l.mend) return l.mend();
    }
    ADD_FAILURE() << "no mend";
    return {};
  }

  testkit::Sandbox box;
  testkit::ScopedEnv process;
  testkit::GitRepos repos{box};
  std::string repoRoot;
  std::string runtimeDir;
  std::map<std::string, std::string> vars;
  // What the last check ran on, kept for its mends.
  Env lastEnv;
  std::unique_ptr<checker> runner;
  step last;
};

}  // namespace nexil::doctor::testing
