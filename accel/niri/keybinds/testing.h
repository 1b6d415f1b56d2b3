// For the cheatsheets' and the configuration editor's tests: a command run
// with its standard output and error caught, the traceback the accelerator
// prints for an exception, and python3's compact sorted dump of a tree
// written as Python, to hold a document against.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace accel::keybinds::testenv {

namespace fs = std::filesystem;
using testkit::read_file;
using testkit::write_file;

struct Printed {
  int status;
  std::string out;
  std::string err;
};

// Runs `command` (which answers an exit status) with both streams caught.
template <class F>
Printed capture(F&& command) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const int status = std::forward<F>(command)();
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();
  return {status, std::move(out), std::move(err)};
}

// What a command run in a process of its own left: whether it ended
// within its limit, its status, both streams, and what `after` answered
// in that process once the command had returned.
struct Ended {
  bool in_time = false;
  int status = -1;
  std::string out, err, after;
};

// Runs `command` in a child process, its streams into files under
// `scratch`, and kills it when it has not ended within `limit`: for the
// commands that must not block on what they read, so that a test of one
// that does fails instead of hanging.
inline Ended within(std::chrono::milliseconds limit, const fs::path& scratch, const std::function<int()>& command,
                    const std::function<std::string()>& after = {}) {
  fs::create_directories(scratch);
  const fs::path out = scratch / "out", err = scratch / "err", then = scratch / "after";
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(o, STDOUT_FILENO);
    ::dup2(e, STDERR_FILENO);
    const int status = command();
    std::fflush(nullptr);
    const std::string answer = after ? after() : std::string();
    const int a = ::open(then.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    (void)!::write(a, answer.data(), answer.size());
    ::_exit(status);
  }
  Ended ended;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      ended.in_time = true;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (ended.in_time && WIFEXITED(status)) ended.status = WEXITSTATUS(status);
  std::error_code ec;
  if (fs::exists(out, ec)) ended.out = read_file(out);
  if (fs::exists(err, ec)) ended.err = read_file(err);
  if (fs::exists(then, ec)) ended.after = read_file(then);
  return ended;
}

inline std::string traceback(const std::string& line) {
  return "Traceback (most recent call last):\n  (nexil-accel)\n" + line + "\n";
}

// json.dumps(eval(tree), separators=(',', ':'), sort_keys=True,
// ensure_ascii=False) and a newline; `prelude` defines the names the tree
// is written with.
inline std::string python_compact_dump(const std::string& prelude, const std::string& tree) {
  return testkit::python("import json, sys\n" + prelude +
                             "print(json.dumps(eval(sys.stdin.read()), separators=(',', ':'), sort_keys=True, "
                             "ensure_ascii=False))\n",
                         tree);
}

}  // namespace accel::keybinds::testenv
