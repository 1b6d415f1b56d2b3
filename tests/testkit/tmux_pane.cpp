/*
 * Drives a tmux server by running the tmux client once per request, each time with the same socket
 * and configuration from dir_. The constructor writes the configuration and the shell script that
 * start() wraps around the command. That script leaves its results as files in dir_, which
 * waitStatus() polls for, while waitFor() polls the captured text. started_ records that a server
 * needs ending, which stop() does, also when called by the destructor.
 */
#include "tests/testkit/tmux_pane.h"

#include <thread>

namespace testkit {

namespace {

// Runs the command and leaves its exit status where the test looks for it,
// whole or not at all, with the terminal's mode before and after it.
constexpr const char* kPaneScript = R"(#!/bin/sh
dir=$1
shift
/bin/stty -g > "$dir/mode.before" 2>/dev/null
"$@"
echo $? > "$dir/status.tmp"
/bin/stty -g > "$dir/mode.after" 2>/dev/null
/bin/mv "$dir/status.tmp" "$dir/status"
)";

}  // namespace

TmuxPane::TmuxPane(fs::path dir, std::map<std::string, std::string> env, int width, int height)
    : dir_(std::move(dir)), env_(std::move(env)), width_(width), height_(height) {
  env_.erase("TMUX");
  fs::create_directories(dir_);
  write_file(dir_ / "run.sh", kPaneScript, fs::perms(0755));
  // remain-on-exit keeps the pane readable after its command ends, and hiding the status line
  // leaves all rows to the program.
  write_file(dir_ / "tmux.conf", "set -g remain-on-exit on\nset -g status off\nset -sg escape-time 10\n");
}

TmuxPane::~TmuxPane() { stop(); }

std::optional<std::string> TmuxPane::path() {
  for (const char* p : {"/usr/bin/tmux", "/bin/tmux", "/usr/local/bin/tmux"}) {
    if (fs::exists(p)) return p;
  }
  return std::nullopt;
}

Result TmuxPane::tmux(std::vector<std::string> args) const {
  const std::string program = path().value_or("tmux");
  std::vector<std::string> argv = {program, "-u", "-S", (dir_ / "tmux.sock").string(), "-f",
                                   (dir_ / "tmux.conf").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process(program, argv, env_, {.timeout = std::chrono::seconds(10)});
}

Result TmuxPane::start(const std::vector<std::string>& argv, std::map<std::string, std::string> env) {
  // env -i drops what the pane would inherit from the server, so the KEY=value words added below
  // are all it passes on.
  std::vector<std::string> cmd = {"new-session", "-d",        "-s", "t", "-x", std::to_string(width_),
                                  "-y",          std::to_string(height_), "--", "/usr/bin/env", "-i"};
  env.erase("TMUX");
  env.try_emplace("TERM", "screen-256color");
  for (const auto& [k, v] : env) cmd.push_back(k + "=" + v);
  cmd.insert(cmd.end(), {"/bin/sh", (dir_ / "run.sh").string(), dir_.string()});
  cmd.insert(cmd.end(), argv.begin(), argv.end());
  Result r = tmux(cmd);
  // A failed second start must not clear the flag, or stop() would leave the first server running.
  started_ = started_ || r.status == 0;
  return r;
}

void TmuxPane::stop() {
  if (started_) tmux({"kill-server"});
  started_ = false;
  std::error_code ec;
  // A status file left behind would make the next waitStatus() return the old result at once.
  for (const char* f : {"status", "mode.before", "mode.after"}) fs::remove(dir_ / f, ec);
}

std::string TmuxPane::screen() const { return tmux({"capture-pane", "-p", "-t", "t"}).out; }

std::string TmuxPane::history() const { return tmux({"capture-pane", "-p", "-S", "-", "-t", "t"}).out; }

std::string TmuxPane::waitFor(const std::vector<std::string>& texts, std::chrono::milliseconds limit,
                              bool withHistory) const {
  auto all = [&](const std::string& s) {
    for (const auto& t : texts) {
      if (s.find(t) == std::string::npos) return false;
    }
    return true;
  };
  auto read = [&] { return withHistory ? history() : screen(); };
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Reads once before looking at the clock, so even a limit of zero gets a screen.
  std::string s = read();
  while (!all(s) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    s = read();
  }
  return s;
}

std::optional<int> TmuxPane::waitStatus(std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The script moves the finished file into place last, so once it exists it is complete and
  // mode.after has been dealt with.
  while (!fs::exists(dir_ / "status")) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::stoi(read_file(dir_ / "status"));
}

bool TmuxPane::keys(std::vector<std::string> k) const {
  k.insert(k.begin(), {"send-keys", "-t", "t"});
  return tmux(k).status == 0;
}

}  // namespace testkit
