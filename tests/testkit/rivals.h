// Rival programs that really run beside the program under test (other
// daemons, bars, shells), under their own names, killed and reaped when
// the test ends, whatever the doctor did to them.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/testkit/testkit.h"

extern char** environ;

namespace testkit {

// A fake's link replaced by a copy of the program it leads to, so that
// the process's program file (and its /proc entry) carries the fake's name.
inline void copy_in_place(const fs::path& link) {
  const fs::path real = fs::read_symlink(link);
  fs::remove(link);
  fs::copy_file(real, link);
}

class Rivals {
 public:
  // The rivals and the doctors of this test share a process scope, which
  // keeps the rivals out of the reports of the tests that run beside it.
  explicit Rivals(Sandbox& box) : box_(box) {
    box_.env["NEXIL_TEST_PROCESS_SCOPE"] = box_.root.string();
    for (char** e = environ; *e != nullptr; ++e) env_.emplace_back(*e);
    env_.push_back("NEXIL_TEST_PROCESS_SCOPE=" + box_.root.string());
  }
  ~Rivals() {
    for (pid_t pid : pids_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  Rivals(const Rivals&) = delete;
  Rivals& operator=(const Rivals&) = delete;

  // The fake as a copy rather than a link, so that the process's program
  // file carries the played name too.
  void install(const std::string& name) {
    FakeProgram fake = box_.fake(name);
    fake.answer({.hang = true, .read_stdin = false});
    copy_in_place(fake.path());
  }

  // `extra` NAME=VALUE entries take the place of this test's own values of
  // those names (a display the rival is to run on, say).
  pid_t start(const std::vector<std::string>& argv, const std::vector<std::string>& extra = {}) {
    std::string path = (box_.bin / argv[0]).string();
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> entries;
    for (const std::string& e : env_) {
      const std::string name = e.substr(0, e.find('=') + 1);
      bool replaced = false;
      for (const std::string& x : extra) replaced = replaced || x.starts_with(name);
      if (!replaced) entries.push_back(e);
    }
    entries.insert(entries.end(), extra.begin(), extra.end());
    std::vector<char*> env;
    for (std::string& e : entries) env.push_back(e.data());
    env.push_back(nullptr);
    pid_t pid = 0;
    EXPECT_EQ(::posix_spawn(&pid, path.c_str(), nullptr, nullptr, args.data(), env.data()), 0);
    pids_.push_back(pid);
    return pid;
  }

  // Whether the process has ended (it is reaped then). The doctor waits
  // for what it stops, so nothing is left to wait for here.
  bool ended(pid_t pid) {
    if (::waitpid(pid, nullptr, WNOHANG) != pid) return false;
    std::erase(pids_, pid);
    return true;
  }

  // Until each has loaded its program: before that /proc still shows this
  // test under the child's pid.
  void settle() {
    for (pid_t pid : pids_) {
      for (int i = 0; i < 250; ++i) {
        std::error_code ec;
        fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
        if (!ec && exe.parent_path() == box_.bin) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
  }

 private:
  Sandbox& box_;
  std::vector<std::string> env_;
  std::vector<pid_t> pids_;
};

}  // namespace testkit
