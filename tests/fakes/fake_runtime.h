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
  fs::path log;                        // as Modes::log
};

// How the runtime misbehaves when started with an environment these are
// set in (see qs.cpp).
struct Modes {
  int appear_delay_ms = 0;   // the instance appears only after this long
  bool never_appear = false; // exits 0 at once, no instance ever
  bool ignore_term = false;  // the instance survives SIGTERM
  // The file whose bytes the instance prints as its log, and keeps for
  // `qs log`, following what is appended to it while it runs; none when
  // empty.
  fs::path log;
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

// What the instance's development target answers (see qs.cpp): the
// `dev list` reply, the `dev open` replies other than "ok:<id>", and the
// configuration file whose "panelFamily" `panelFamily set` rewrites after
// `family_after` opens of it (0: at once, -1: never).
struct DevTarget {
  std::string list;
  std::map<std::string, std::string> open_replies;
  fs::path config;
  int family_after = 0;
  std::string family_reply;
};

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

  // The log the instance keeps, which `qs log` prints.
  fs::path keptLog() const { return instanceDir() / "log.txt"; }

  Runtime& answer(const Answer& a);
  Runtime& answer_call(int n, const Answer& a);
  // Turns the development target on.
  Runtime& dev(const DevTarget& t);
  // The n-th `dev open` (counted over every id) appends `lines` to the
  // kept log, after emptying it first when `cut`.
  Runtime& visit_log(int n, const std::string& lines, bool cut = false);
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

// Scripts the runs of `qs log` (and `qs -p PATH log`) that the program
// under test makes in the sandbox: records each one and, for the runs given
// an answer, answers that instead of printing the log.
class LogReaders {
 public:
  explicit LogReaders(testkit::Sandbox& box);
  LogReaders& answer_run(int n, const Answer& a);  // exit_code, out, err
  std::vector<std::vector<std::string>> runs() const;  // argv of each run

 private:
  fs::path dir_;
};

}  // namespace fakeqs
