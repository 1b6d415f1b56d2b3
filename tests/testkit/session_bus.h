// A private session bus for tests: Debian's dbus-daemon on a socket in the
// sandbox, and the fake notification server of tests/fixtures/notify,
// which records every Notify call as one JSON line.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace testkit {

// A running process with its standard output on a pipe; stopped with
// SIGTERM when it goes.
struct Child {
  pid_t pid = -1;
  int out = -1;
  Child(std::vector<std::string> argv, const std::map<std::string, std::string>& env) {
    int p[2];
    EXPECT_EQ(::pipe2(p, O_CLOEXEC), 0);
    pid = ::fork();
    if (pid == 0) {
      // Gone with the test even when it dies without unwinding: a bus left
      // running holds the test runner's output pipe open.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      ::dup2(p[1], 1);
      for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
      std::vector<char*> a;
      for (auto& s : argv) a.push_back(s.data());
      a.push_back(nullptr);
      ::execv(a[0], a.data());
      ::_exit(127);
    }
    ::close(p[1]);
    out = p[0];
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  std::string line() {
    std::string s;
    char c;
    while (::read(out, &c, 1) == 1 && c != '\n') s.push_back(c);
    return s;
  }
  ~Child() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    ::close(out);
  }
};

// The bus and the server; DBUS_SESSION_BUS_ADDRESS set for this process
// while it lives. Modes: see tests/fixtures/notify/fake_server.py.
struct SessionBus {
  std::string address;
  std::filesystem::path record;
  ScopedEnv env;
  std::unique_ptr<Child> daemon, server;

  SessionBus(const Sandbox& box, const std::string& mode) {
    address = "unix:path=" + (box.root / "bus").string();
    record = box.root / "notify-calls.jsonl";
    EXPECT_TRUE(std::filesystem::exists("/usr/bin/dbus-daemon")) << "install dbus-daemon (scripts/install-deps)";
    daemon = std::make_unique<Child>(std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork",
                                                              "--address=" + address, "--print-address"},
                                     std::map<std::string, std::string>{});
    EXPECT_FALSE(daemon->line().empty());
    env.set("DBUS_SESSION_BUS_ADDRESS", address.c_str());
    server = std::make_unique<Child>(
        std::vector<std::string>{kPython, fixture("notify/fake_server.py").string()},
        std::map<std::string, std::string>{{"MODE", mode}, {"RECORD", record.string()}});
    EXPECT_EQ(server->line(), "ready");
  }
  std::vector<std::string> calls() const { return split_lines(read_file(record)); }
};

}  // namespace testkit
