// Starts the fake shell runtime (testbin/fakeqs/qs) as a live instance in a
// sandbox, scripts what its IPC calls answer and reads back the calls; and
// finds, and ends, the instances that the program under test started.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/testkit/testkit.h"

namespace fakeqs {

namespace fs = std::filesystem;

// The fake runtime program.
fs::path program();

struct Answer {
  int exit_code = 0;
  std::string out;
  std::string err;
  int signal = 0;  // the client dies by this signal after writing its output
  int delay_ms = 0;
};

struct Call {
  std::vector<std::string> argv;
  std::map<std::string, std::string> env;
  long long time_ns = 0;  // CLOCK_MONOTONIC when the instance took the call
};

struct Options {
  std::string display = "wayland-1";   // WAYLAND_DISPLAY of the instance
  std::string shell_id = "nexil";      // by-shell/<id>; empty for none
  bool listen = true;
  int time_spec = 1;
  fs::path exe;                        // run this file instead of program()
};

// How the runtime misbehaves when started with an environment these are
// set in (see qs.cpp).
struct Modes {
  int appear_delay_ms = 0;   // the instance appears only after this long
  bool never_appear = false; // exits 0 at once, no instance ever
  bool ignore_term = false;  // the instance survives SIGTERM
};
// Sets the modes in `env` (a sandbox's, or a manager's environment),
// removing what is off.
void setModes(std::map<std::string, std::string>& env, const Modes& m);

// The pids of the live instances in the sandbox's runtime directory (those
// holding their instance.lock) whose shell is `shell` (a directory or its
// shell.qml); of every shell when it is empty. In pid order.
std::vector<pid_t> instances(const testkit::Sandbox& box, const fs::path& shell = {});
// Kills every live instance in the sandbox with SIGKILL and waits up to
// 5 s for their locks to be free.
void killInstances(const testkit::Sandbox& box);

class Runtime {
 public:
  // `path` is the shell directory (or a shell.qml) the instance runs.
  Runtime(const testkit::Sandbox& box, const fs::path& path, Options opts = {});
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  pid_t pid() const { return pid_; }
  const std::string& id() const { return id_; }
  fs::path instanceDir() const;
  const fs::path& scriptDir() const { return script_; }

  Runtime& answer(const Answer& a);
  Runtime& answer_call(int n, const Answer& a);
  std::vector<Call> calls() const;

  // Ends the instance with SIGKILL, as a crash would: its by-pid entry and
  // instance.lock stay behind, unlocked.
  void crash();
  // Ends it with SIGTERM and waits.
  void stop();

 private:
  const testkit::Sandbox& box_;
  pid_t pid_ = -1;
  std::string id_;
  fs::path script_;
};

}  // namespace fakeqs
