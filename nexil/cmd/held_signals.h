// Signals held back while a helper waits for them (or for its child) on
// its own terms: blocked on the calling thread and taken with
// sigtimedwait, so a stop signal ends the wait instead of the program.
// And the recorders such a helper waits on, tied to it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <cerrno>
#include <chrono>
#include <initializer_list>

namespace nexil::cmd {

class HeldSignals {
 public:
  explicit HeldSignals(std::initializer_list<int> sigs) {
    sigemptyset(&set_);
    for (int s : sigs) sigaddset(&set_, s);
    pthread_sigmask(SIG_BLOCK, &set_, &old_);
  }
  // What arrived meanwhile is dropped, so that no signal of the wait is
  // delivered late; the mask comes back as it was.
  ~HeldSignals() {
    timespec zero{};
    while (sigtimedwait(&set_, nullptr, &zero) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

  // The signal that came within `wait`, or 0.
  int wait(std::chrono::milliseconds wait) {
    timespec ts{static_cast<time_t>(wait.count() / 1000), static_cast<long>(wait.count() % 1000) * 1000000};
    for (;;) {
      int sig = sigtimedwait(&set_, nullptr, &ts);
      if (sig > 0) return sig;
      if (errno != EINTR) return 0;
    }
  }

 private:
  sigset_t set_, old_;
};

// `path` run with `argv` (standard output into `out` when given, standard
// input from nothing then), every signal unblocked, getting SIGTERM when
// this program dies so that it can finish its file; -1 when it could not
// be started.
inline pid_t startTiedChild(const std::string& path, std::vector<std::string> argv, int out = -1) {
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) _exit(127);
  if (out >= 0) {
    dup2(out, STDOUT_FILENO);
    int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, STDIN_FILENO);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  signal(SIGPIPE, SIG_DFL);
  execv(path.c_str(), cargv.data());
  _exit(127);
}

}  // namespace nexil::cmd
