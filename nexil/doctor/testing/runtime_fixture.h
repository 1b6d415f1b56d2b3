// What the tests of the runtime, shell and desktop checks share: a hand-
// built Env over a sandbox, a checker on it, the lines of a step as text,
// and the session services replaced for one test.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "nexil/doctor/checker.h"
#include "nexil/doctor/env.h"
#include "nexil/doctor/records.h"
#include "nexil/doctor/session_repairs.h"
#include "nexil/doctor/testing/lines.h"
#include "tests/testkit/testkit.h"

namespace nexil::doctor::testing_runtime {

// "level text" per line, with " | fix" when the line has one.
inline std::vector<std::string> shown(const std::vector<Line>& lines) { return shownLines(lines, true); }

// The session services as a test sets them; the native ones again after.
class ScopedSessionServices {
 public:
  ScopedSessionServices() = default;
  ScopedSessionServices(const ScopedSessionServices&) = delete;
  ScopedSessionServices& operator=(const ScopedSessionServices&) = delete;
  ~ScopedSessionServices() { sessionServices() = SessionServices::Native(); }
  SessionServices& operator*() { return sessionServices(); }
  SessionServices* operator->() { return &sessionServices(); }
};

// An Env of the sandbox's directories whose Getenv answers from `vars`.
class SandboxEnv {
 public:
  explicit SandboxEnv(const testkit::Sandbox& box) {
    env.Home = box.home.string();
    env.ConfigHome = box.config.string();
    env.StateHome = box.state.string();
    env.CacheHome = box.cache.string();
    env.DataHome = box.data.string();
    env.BinHome = (box.home / ".local/bin").string();
    env.RuntimeHome = box.runtime.string();
    env.ConfDir = (box.config / "nexil").string();
    env.Getenv = [this](std::string_view name) {
      auto it = vars.find(std::string(name));
      return it == vars.end() ? std::string() : it->second;
    };
  }
  SandboxEnv(const SandboxEnv&) = delete;
  SandboxEnv& operator=(const SandboxEnv&) = delete;

  Env env;
  std::map<std::string, std::string> vars;
};

}  // namespace nexil::doctor::testing_runtime
