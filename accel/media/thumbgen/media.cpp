/*
 * Runs an outside program to its end, its time limit or a cancellation, and takes file locks under
 * the same two bounds. Both waits are loops that check the cancel descriptor first, then try for
 * the result, then check the clock. Failures come back as an Error whose kind separates
 * cancellation, timeout and operating-system errors. A started child is reaped on the way out, and
 * descriptors opened here are closed again, except that a lock's descriptor passes to the caller.
 */
#include "accel/media/thumbgen/media.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "base/lock_in.h"
#include "base/proc.h"
#include "base/write_all.h"

namespace accel::thumbgen {

namespace {

using Clock = std::chrono::steady_clock;

// Looks without waiting and reads nothing, so a cancel stays visible to later checks. A hang-up
// counts too: closing the write end of a pipe cancels just as writing to it does.
bool ready(int fd) {
  pollfd p{fd, POLLIN, 0};
  int n = ::poll(&p, 1, 0);
  return n > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

Status status_of(int ws) {
  Status s;
  if (WIFEXITED(ws)) {
    s.exited = true;
    s.code = WEXITSTATUS(ws);
  } else if (WIFSIGNALED(ws)) {
    s.signal = WTERMSIG(ws);
  }
  return s;
}

// For ENOENT: "No such file or directory (os error 2)".
std::string describe(int code) {
  std::string text = ::strerror(code);
  return text + " (os error " + std::to_string(code) + ")";
}

// The kill, close and reap that end a run early.
template <class E>
E stop(pid_t pid, E why) {
  ::kill(-pid, SIGKILL);
  // The wait after the kill leaves no zombie. `why` was built before this call, so an errno inside
  // it is not disturbed by kill or waitpid.
  int ws = 0;
  while (::waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
  }
  return why;
}

}  // namespace

std::string outside_path(const std::string& path) { return path.starts_with('/') ? path : "./" + path; }

// ENOENT gets its own kind so that a caller can tell a missing program or file from other
// failures.
Error os_error(int code) {
  return Error{code == ENOENT ? ErrorKind::NotFound : ErrorKind::Os, code, describe(code)};
}

Result<void> write_text(const std::string& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(os_error(errno));
  if (int e = base::write_all(fd, text); e != 0) {
    ::close(fd);
    return std::unexpected(os_error(e));
  }
  // Some file systems report a failed write only at close, so its result counts as well.
  if (::close(fd) != 0) return std::unexpected(os_error(errno));
  return {};
}

Result<Status> run_media_command_cancellable(const Command& cmd, std::uint64_t limit_seconds,
                                             std::optional<int> cancel) {
  if (cancel && ready(*cancel)) return fail(ErrorKind::Interrupted, "media request cancelled");
  // Taken before the fork, for the child to compare with its own parent.
  pid_t parent = ::getpid();
  std::string path = cmd.program;
  if (path.find('/') == std::string::npos) {
    auto found = base::proc::LookPath(path, base::proc::PathVar());
    if (!found) return std::unexpected(os_error(ENOENT));
    path = *found;
  }
  // Everything that allocates is done before the fork, because a child forked from a process with
  // several threads may hold locked allocator state. argv points into `words`, which must not
  // change from here on.
  std::vector<std::string> words{cmd.program};
  words.insert(words.end(), cmd.args.begin(), cmd.args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  // The child reports why it could not run the program through this pipe.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(os_error(errno));
  // Parent and child both call setpgid, so the group exists whichever runs first and a later kill
  // of -pid reaches it.
  pid_t pid = ::fork();
  if (pid < 0) {
    int e = errno;
    ::close(report[0]);
    ::close(report[1]);
    return std::unexpected(os_error(e));
  }
  if (pid == 0) {
    ::setpgid(0, 0);
    int e = 0;
    if (cancel) {
      // The kernel kills the child if its parent dies. A parent that died before this call sends
      // no signal, so the parent's pid is compared afterwards and a mismatch reported as EPIPE.
      if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) e = errno;
      else if (::getppid() != parent) e = EPIPE;
    }
    if (e == 0) {
      ::setpriority(PRIO_PROCESS, 0, 19);
      ::syscall(SYS_ioprio_set, 1 /* IOPRIO_WHO_PROCESS */, 0, 3 << 13);
      base::proc::ResetSignalsForExec();
      // Copies made by dup2 lack the close-on-exec flag, so they reach the program even when the
      // originals do not.
      if (cmd.in >= 0) ::dup2(cmd.in, 0);
      if (cmd.out >= 0) ::dup2(cmd.out, 1);
      if (cmd.err >= 0) ::dup2(cmd.err, 2);
      ::execv(path.c_str(), argv.data());
      e = errno;
    }
    ssize_t w = ::write(report[1], &e, sizeof e);
    (void)w;
    ::_exit(127);
  }
  ::setpgid(pid, pid);
  ::close(report[1]);
  int child_error = 0;
  ssize_t got;
  // A successful exec closes the child's write end and the read gives 0 bytes; a failure delivers
  // a whole errno. The parent's own write end has to be closed first, or end of file would never
  // arrive.
  while ((got = ::read(report[0], &child_error, sizeof child_error)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof child_error)) {
    int ws;
    while (::waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
    }
    if (child_error == EPIPE) return std::unexpected(Error{ErrorKind::BrokenPipe, EPIPE, describe(EPIPE)});
    return std::unexpected(os_error(child_error));
  }

  // The descriptor becomes readable when the child exits, so poll can wait for exit and cancel
  // together. Where the call fails it is -1, and the loop sleeps 10 ms between checks instead.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } closer{pidfd};
  auto start = Clock::now();
  auto limit = std::chrono::seconds(limit_seconds);
  while (true) {
    if (cancel && ready(*cancel)) return stop(pid, fail(ErrorKind::Interrupted, "media request cancelled"));
    int ws = 0;
    // Checked before the clock, so a child that has already ended gives its status even if the
    // limit has just passed.
    pid_t r = ::waitpid(pid, &ws, WNOHANG);
    if (r == pid) return status_of(ws);
    if (r < 0 && errno != EINTR) return stop(pid, std::unexpected(os_error(errno)));
    auto elapsed = Clock::now() - start;
    if (elapsed >= limit) return stop(pid, fail(ErrorKind::TimedOut, "media decoder timed out"));
    if (pidfd >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - elapsed).count();
      // Leaves room for the + 1 below within an int. That extra millisecond makes up for
      // truncation: with 0.4 ms left, `left` is 0 and poll waits 1 ms rather than spinning.
      if (left > 2147483646) left = 2147483646;
      // poll ignores an entry whose descriptor is -1, so no cancel needs no separate case.
      pollfd fds[2] = {{pidfd, POLLIN, 0}, {cancel ? *cancel : -1, POLLIN, 0}};
      if (::poll(fds, 2, static_cast<int>(left) + 1) < 0 && errno != EINTR) {
        return stop(pid, std::unexpected(os_error(errno)));
      }
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

CacheLock::~CacheLock() {
  if (fd_ >= 0) ::close(fd_);
}

Result<CacheLock> cache_lock_cancellable(const std::string& cache_file, std::uint64_t limit_seconds,
                                         std::optional<int> cancel) {
  std::string path = cache_file + ".lock";
  // O_NOFOLLOW refuses a link at the lock's path, and O_NONBLOCK keeps the open from waiting on a
  // special file, which the fstat check then rejects.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(os_error(errno));
  // Owns the descriptor from here, so every early return closes it; on success it is moved into
  // the result with the lock still held.
  CacheLock held(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::unexpected(os_error(errno));
  if (!S_ISREG(st.st_mode)) return fail(ErrorKind::Other, "nonregular media cache lock");
  auto start = Clock::now();
  auto limit = std::chrono::seconds(limit_seconds);
  while (true) {
    if (cancel && ready(*cancel)) return fail(ErrorKind::Interrupted, "media request cancelled");
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return held;
    // EWOULDBLOCK means another holder and EINTR a signal; both lead to another try, while other
    // errors end the wait.
    if (errno != EWOULDBLOCK && errno != EINTR) return std::unexpected(os_error(errno));
    if (Clock::now() - start > limit) return fail(ErrorKind::TimedOut, base::lock_wait_ran_out(path, limit));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace accel::thumbgen
