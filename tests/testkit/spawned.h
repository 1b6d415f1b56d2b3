// A built program started in the background with a pipe on its standard
// output, for tests that act while it runs: read what it wrote so far,
// signal it, then wait for its end.
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tests/testkit/testkit.h"

namespace testkit {

class Spawned {
 public:
  // `program` as the sandbox runs it (a relative name from bin_dir()),
  // with the environment `env` and `input` on its standard input; with
  // `ownGroup` it leads a process group of its own, as a shell's job does,
  // for a signal sent to the group (a terminal's Ctrl+C or hangup).
  Spawned(const fs::path& program, std::vector<std::string> args, const std::map<std::string, std::string>& env,
          const std::string& input = "", std::string argv0 = "", bool ownGroup = false) {
    int in[2], o[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(o), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, o[1], 1);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, o[0]);
    std::vector<std::string> envText;
    for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    fs::path path = program.is_absolute() ? program : bin_dir() / program;
    args.insert(args.begin(), argv0.empty() ? path.filename().string() : argv0);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (ownGroup) {
      posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
      posix_spawnattr_setpgroup(&attr, 0);
    }
    EXPECT_EQ(posix_spawn(&pid_, path.c_str(), &fa, &attr, argv.data(), envp.data()), 0);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(o[1]);
    if (!input.empty()) {
      EXPECT_EQ(write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    }
    close(in[1]);
    out_ = o[0];
  }
  ~Spawned() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      wait();
    }
    close(out_);
  }
  Spawned(const Spawned&) = delete;
  Spawned& operator=(const Spawned&) = delete;

  pid_t pid() const { return pid_; }
  const std::string& out() const { return got_; }

  // Reads until `text` has come (true), the output ended or 20 s passed.
  bool readUntil(std::string_view text) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (got_.find(text) == std::string::npos) {
      if (!readSome(until)) return false;
    }
    return true;
  }
  // Exit status (-1 for a signal), all output read first.
  int wait() {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (readSome(until)) {
    }
    int st = 0;
    while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    signal_ = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  // The signal that ended it, once wait() has seen it end; 0 for an exit.
  int signal() const { return signal_; }

 private:
  bool readSome(std::chrono::steady_clock::time_point until) {
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      ssize_t n = read(out_, buf, sizeof buf);
      if (n <= 0) return false;
      got_.append(buf, static_cast<std::size_t>(n));
      return true;
    }
    return false;
  }

  pid_t pid_ = -1;
  int signal_ = 0;
  int out_ = -1;
  std::string got_;
};

}  // namespace testkit
