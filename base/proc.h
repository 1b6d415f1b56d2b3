// Runs an outside program with an argument vector (never through a shell),
// optionally capturing its output, under an optional time limit.
//
// A time-limited child that does not need the terminal starts a session of
// its own (its own process group, no controlling terminal): at the limit,
// or when this program is interrupted or terminated (SIGINT, SIGTERM,
// SIGHUP) while it waits, the whole group is killed, so what the child
// started dies with it. A child that needs the terminal stays in the
// terminal's foreground group and is killed alone; put only into another
// group it would stop the moment it touched the terminal.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base::proc {

// Text: `Spec::in_text` is written to the child's standard input, which is
// then closed; the runner writes while it reads the output, so neither
// side stalls on a full pipe.
// Fd: `Spec::in_fd`, a descriptor of the caller's (an open file), read
// from where it stands.
enum class Input { Inherit, Null, Text, Fd };
// ToStderr: onto this program's standard error (for `Spec::out`, a child
// whose whole output belongs with this program's diagnostics). ToOut (for
// `Spec::err` only): into wherever standard output goes, so that with
// `out` captured both streams land in `Result::out` in the order the child
// wrote them. Fd: `Spec::out_fd` (or `Spec::err_fd`), a descriptor of the
// caller's.
enum class Output { Capture, Inherit, Discard, ToStderr, ToOut, Fd };

struct Spec {
  std::string path;                              // the program file to run
  std::vector<std::string> argv;                 // argument 0 included
  std::optional<std::vector<std::string>> env;   // NAME=value list; nullopt inherits ours
  std::string dir;                               // working directory; empty keeps ours
  Input in = Input::Inherit;
  std::string in_text;                           // with Input::Text
  int in_fd = -1;                                // with Input::Fd
  int out_fd = -1;                               // with out = Output::Fd
  int err_fd = -1;                               // with err = Output::Fd
  // With out = Output::Capture: each piece of standard output goes here as
  // it arrives instead of into `Result::out`, for output too large to hold.
  // A non-zero errno stops the reading (the pipe is closed, so a child
  // still writing gets EPIPE) and becomes `Result::io_error`.
  std::function<int(std::string_view)> out_sink;
  // When `out_sink` refuses a piece, the child (its whole group, when it
  // has one) is killed at once instead of being left to meet the closed
  // pipe: for a child that may go quiet after the piece that was refused,
  // such as a download held to a size.
  bool stop_on_sink_error = false;
  Output out = Output::Capture;
  Output err = Output::Capture;
  std::chrono::milliseconds timeout{0};          // 0: no limit
  // The child uses the terminal (as one that inherits a terminal on its
  // standard input is taken to).
  bool terminal = false;
  // At the limit the child is left running and not reaped, and it is not
  // signalled when this program is interrupted either: for a child that
  // starts something meant to outlive it (it still gets a session of its
  // own, so the terminal's signals do not reach what it started).
  bool keep_at_limit = false;
  // A session of its own whatever the limit and the standard input, for a
  // child known never to use the terminal: its whole group is killed at
  // the limit and when this program is interrupted, with or without one.
  bool session = false;
  // The child is killed (SIGKILL) when the thread that started it ends,
  // this program killed included, and it never runs when that parent has
  // gone before it could ask: for a child that handles the user's secrets
  // or writes files others read, which must not outlive a killed run.
  bool die_with_parent = false;
};

struct Result {
  bool started = false;
  std::string error;     // why it could not be started
  int error_code = 0;    // the errno behind `error`
  bool exited = false;   // ended normally with `code`
  int code = 0;
  int signal = 0;        // the signal that ended it
  bool timed_out = false;  // still running at the time limit, and killed (signal is SIGKILL)
  std::string out;
  std::string err;
  // The errno of the first write of `in_text` or read of the output that
  // failed: EPIPE when the child stopped reading before it had the whole
  // text. What came until then is kept either way.
  int io_error = 0;
  // The errno of a wait for the child that failed (ECHILD when something
  // else reaped it); `exited`, `code` and `signal` then say nothing.
  int wait_error = 0;
};

Result Run(const Spec& spec);

// A limit over every child that Run starts on this thread while the scope
// lives: a child's own limit is cut to what is left of it (the earlier of
// nested scopes holds), and a child without one gets it, with the group
// treatment that goes with a limit. For commands whose whole action has a
// limit while the children are started deep inside what it calls.
class LimitScope {
 public:
  explicit LimitScope(std::chrono::steady_clock::time_point deadline);
  ~LimitScope();
  LimitScope(const LimitScope&) = delete;
  LimitScope& operator=(const LimitScope&) = delete;

 private:
  std::optional<std::chrono::steady_clock::time_point> outer_;
};

// Starts the program and returns at once, for a child that is meant to
// outlive the wait (a helper left to whoever this process becomes): its
// pid, or why it could not be started. Nothing is captured (Capture reads
// as Discard, Input::Text as Null) and there is no time limit; reaping it
// is the caller's business. With `keep_at_limit` the child gets a session
// of its own, as a kept child of Run does: for one left to run on its own,
// out of reach of the terminal's signals.
struct Started {
  pid_t pid = -1;
  std::string error;  // empty when it started
};
Started Start(const Spec& spec);

// The search of PATH a program uses to find another: a name with a slash
// is taken as it is; otherwise the first element of `path_var` that holds
// an executable regular file of that name. Relative results are refused.
std::optional<std::string> LookPath(std::string_view name, std::string_view path_var);

// PATH of this process.
std::string PathVar();

// sigaction(2) for a handler of this program's own. A child that Run
// starts shares this program's memory until its exec, and puts every
// signal given a handler here back to its default first; a handler set
// otherwise could run in the child on that memory.
int SetHandler(int sig, const struct sigaction& sa, struct sigaction* old);

// Puts the signal dispositions that a replaced or spawned program expects
// back to their defaults (this program ignores SIGPIPE).
void ResetSignalsForExec();

// Replaces this process with `path`, given `argv` (argument zero included)
// and `env` as its whole environment, after flushing the standard streams
// and resetting the signal dispositions. Returns only when that failed:
// the error's text, with SIGPIPE ignored again.
std::string ReplaceProcess(const std::string& path, const std::vector<std::string>& argv,
                           const std::vector<std::string>& env);

// How a run that started and did not succeed ends, in this system's words:
// "exit status N", or "signal: " and the signal's lower-case name.
std::string ExitText(const Result& run);

// Started, and ended on its own with status 0 within its limit.
inline bool Succeeded(const Result& run) { return run.started && run.exited && run.code == 0 && !run.timed_out; }

// The standard output of the program `argv[0]` names, found on PATH and run
// with no input and its errors discarded, under `limit`; none when it is
// not found, cannot start, fails or passes the limit.
std::optional<std::string> CaptureOutput(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

// The C library's text for an errno value, in lower case as errors here are.
std::string ErrnoText(int e);

// The process environment as NAME=value texts, in order.
std::vector<std::string> Environment();

// This program's executable; empty when /proc cannot tell. A file replaced
// while it runs is still reached under its path.
std::string OwnExecutable();

}  // namespace base::proc
