// A child process without root's power to pass the checks of file
// permissions, for tests whose point is a permission and that may run as
// root.
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

namespace testkit {

// Runs `f` in such a child and gives its status: what `f` returned,
// 128 + the signal that ended it, or 90 when the capabilities could not be
// dropped. A normal user's child runs `f` as it is.
inline int without_override(const std::function<int()>& f) {
  pid_t pid = ::fork();
  if (pid == 0) {
    __user_cap_header_struct hdr{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &hdr, data) != 0) _exit(90);
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) data[0].effective &= ~(1u << cap);
    if (::syscall(SYS_capset, &hdr, data) != 0) _exit(90);
    _exit(f());
  }
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

}  // namespace testkit
