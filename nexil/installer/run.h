// Runs the checkout's `setup` script for one job: a child in a process group
// of its own, with the write end of an event pipe as its descriptor 3. Its
// output and its events are teed into a log file and handed, one line at a
// time, to a consumer (the progress view) through a send function. Also the
// install stage table the script, the guided install and the view share,
// the update status and update log that the job `update` keeps, and the
// script's own helper `nexil cli setup-stages`.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/writer.h"

namespace nexil::installer {

// One line of the event pipe: the kind before the first TAB, the text after
// it (empty when the line has no TAB).
struct EventMsg {
  std::string Kind;
  std::string Text;
};

// One line of the script's standard output or standard error.
struct OutputMsg {
  std::string Line;
};

// The result of waiting for the script ("exit status 4", "signal:
// interrupt"; none on success). Always the last message of a run.
struct DoneMsg {
  std::optional<std::string> Err;
};

using Msg = std::variant<EventMsg, OutputMsg, DoneMsg>;

// Called from the run's tasks, one call at a time per task; may block.
using SendFunc = std::function<void(Msg)>;

struct StageRow {
  std::string_view key;
  std::string_view title;
  std::chrono::seconds expected;
};

// In the order the script runs them.
inline constexpr StageRow kStages[] = {
    {"conflicts", "Checking what is here", std::chrono::seconds(2)},
    {"deps", "Packages", std::chrono::seconds(540)},
    {"system", "System setup", std::chrono::seconds(10)},
    {"files", "Shell and configs", std::chrono::seconds(90)},
    {"finish", "Finishing up", std::chrono::seconds(3)},
};

class Run {
 public:
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // The run's log file.
  const std::string& Log() const;

  // SIGINT (with SIGCONT, so a member stopped on the terminal can act on
  // it) to the script's whole group; SIGKILL when the run has not ended
  // about 5 s later. Returns after at most about 5 s, and sends nothing
  // once the run has ended. Safe from any thread, more than once.
  void Stop();

  // Blocks until the run has fully ended; the wait result, none on success.
  std::optional<std::string> Wait();

  // The script's exit code once the run has ended; -1 while it runs, or
  // when it was ended by a signal.
  int ExitCode();

  // The run's shared state, defined with the tasks that use it.
  struct State;
  explicit Run(std::shared_ptr<State> state);

 private:
  std::shared_ptr<State> s_;
};

// Starts `<setupDir>/setup <job> -y <args…>` in `setupDir` and returns at
// once; the run goes on in three tasks (event reader, output reader,
// waiter). `detach` starts the script in a new session rather than only a
// group of its own. `extraEnv` (NAME=value) comes after this process's
// environment and NEXIL_CLI_DELEGATED=1 / NEXIL_EVENTS_FD=3; the last entry
// of a name wins. An empty `send` drops every message.
std::expected<std::shared_ptr<Run>, std::string> Start(const std::string& setupDir,
                                                       const std::string& job,
                                                       const std::vector<std::string>& args,
                                                       bool detach, SendFunc send,
                                                       const std::vector<std::string>& extraEnv);

// XDG_STATE_HOME when an absolute path, else $HOME/.local/state.
std::string stateHome();
// <state home>/quickshell/user/update.log
std::string updateLogPath();
// <state home>/quickshell/user/update-status
std::string updateStatusPath();

// Replaces the update-status file with `text` and a line feed.
std::expected<void, std::string> writeUpdateStatus(std::string_view text);

// `nexil cli setup-stages …` with the words after `setup-stages`.
int SetupStagesCommand(std::span<const std::string> args, base::proc::Writer& out,
                       base::proc::Writer& err);

}  // namespace nexil::installer
