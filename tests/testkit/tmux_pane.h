// A terminal for tests that drive the built programs as a user would: a
// tmux server of the test's own (its socket and configuration in a
// directory of the test's), one pane running a command with exactly the
// environment given, read back from the screen and answered with keys.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/testkit/testkit.h"

namespace testkit {

class TmuxPane {
 public:
  // `dir` holds the socket, the configuration and the status file; `env`
  // is the environment of the tmux client itself (TMUX is dropped).
  TmuxPane(fs::path dir, std::map<std::string, std::string> env, int width = 100, int height = 30);
  ~TmuxPane();
  TmuxPane(const TmuxPane&) = delete;
  TmuxPane& operator=(const TmuxPane&) = delete;

  // The tmux program, when this machine has one.
  static std::optional<std::string> path();

  Result tmux(std::vector<std::string> args) const;

  // Runs `argv` in a new pane with exactly `env` (TERM=screen-256color
  // unless it is set); its exit status lands in <dir>/status once it ends
  // (the terminal's `stty -g` before and after it in mode.before and
  // mode.after), and the pane stays on screen.
  Result start(const std::vector<std::string>& argv, std::map<std::string, std::string> env);
  // Ends the server and forgets the last run (its status and modes).
  void stop();
  bool started() const { return started_; }

  std::string screen() const;   // what is on screen now
  std::string history() const;  // the scrollback too
  // The screen (or the history) once it holds every one of `texts`, or as
  // it is at the limit.
  std::string waitFor(const std::vector<std::string>& texts, std::chrono::milliseconds limit = std::chrono::seconds(10),
                      bool withHistory = false) const;
  // The command's exit status, none when it has not ended by the limit.
  std::optional<int> waitStatus(std::chrono::milliseconds limit = std::chrono::seconds(15)) const;
  // send-keys of each key name (or, with "-l" first, literal text).
  bool keys(std::vector<std::string> keys) const;
  bool type(const std::string& text) const { return keys({"-l", text}); }

  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
  std::map<std::string, std::string> env_;
  int width_, height_;
  bool started_ = false;
};

}  // namespace testkit
