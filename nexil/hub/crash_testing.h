// A hub operation run to a fault point and killed there, as a crash would
// end it, for the tests of the journal and the changes built on it.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

namespace nexil::hub {

// Runs `op` in a child process with the fault seam armed at `point`; true
// when the child died of SIGKILL there.
inline bool killedAt(const std::string& point, const std::function<void()>& op) {
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("NEXIL_TEST_FAULT", point.c_str(), 1);
    op();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

}  // namespace nexil::hub
