/*
 * Starts the setup script as a child and follows it to its end with three detached threads that
 * share one Run::State. Start opens the log, makes the pipes and spawns the script; the two
 * readers then log each line before sending it on. The waiter sees the script exit, lets the
 * readers finish, closes the descriptors, settles the update status, marks the run as done and
 * sends the final message. That order matters: the log must outlive the readers, and the child is
 * reaped only once no more signals can be sent to its group. Run's own methods just read or wait
 * on that state under its mutex.
 */
#include "nexil/installer/run.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/file_writer.h"
#include "base/proc.h"
#include "base/read_file.h"
#include "base/write_all.h"
#include "base/xdg.h"
#include "nexil/installer/internal/env.h"
#include "nexil/installer/internal/lines.h"

namespace nexil::installer {

namespace {

// An output line may carry a whole progress bar's worth of carriage-return
// redraws; past this it is passed on in pieces so the reader never stalls.
constexpr size_t kOutputMax = 1 << 20;
// Events are short; a longer one is cut and the rest of it dropped, since
// a piece of one must not be read as an event of its own.
constexpr size_t kEventMax = 64 << 10;
constexpr size_t kReadChunk = 64 << 10;

// How long the readers may go on after the script has exited before they are cut off.
constexpr auto kReaderGrace = std::chrono::seconds(2);
// How long Stop waits after SIGINT before it sends SIGKILL.
constexpr auto kStopGrace = std::chrono::seconds(5);

// Resets the variable to -1, so closing the same one again does nothing. The cleanup in Start
// relies on this for pipes it has not made yet.
void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::string errnoText(int e) { return base::proc::ErrnoText(e); }

// "/a/b" gives "/a", "/a" gives "/" and "a" gives ".". Both "/" and "." give themselves, which is
// what ends the recursion in mkdirAll.
std::string dirOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Creates missing parents first, by recursion. stat follows symbolic links, so a link to a
// directory counts as one.
std::expected<void, std::string> mkdirAll(const std::string& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected("mkdir " + dir + ": " + errnoText(ENOTDIR));
  }
  std::string parent = dirOf(dir);
  if (parent != dir) {
    if (auto r = mkdirAll(parent); !r) return r;
  }
  // EEXIST is no failure: another process may have made the directory since the stat above.
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    return std::unexpected("mkdir " + dir + ": " + errnoText(errno));
  }
  return {};
}

// The pipe ends are close-on-exec, so a child that another thread starts
// meanwhile never holds them open; and none sits on 0 to 3, where the
// script's own descriptors go.
std::expected<void, std::string> makePipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected("pipe: " + errnoText(errno));
  for (int i = 0; i < 2; ++i) {
    if (fds[i] > 3) continue;
    // Takes the lowest free number from 4 up. If this process runs with its standard input closed,
    // for example, pipe2 may hand out 0, and that end moves to 4 or above.
    int moved = ::fcntl(fds[i], F_DUPFD_CLOEXEC, 4);
    if (moved < 0) {
      int e = errno;
      ::close(fds[0]);
      ::close(fds[1]);
      return std::unexpected("pipe: " + errnoText(e));
    }
    ::close(fds[i]);
    fds[i] = moved;
  }
  return {};
}

// Local time in fixed-width fields, such as 2026-01-01-000000.
std::string startTime() {
  std::time_t t = std::chrono::system_clock::to_time_t(base::clock::now());
  struct tm tm {};
  ::localtime_r(&t, &tm);
  return fmt::format("{:04d}-{:02d}-{:02d}-{:02d}{:02d}{:02d}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// Closes nothing by itself. The descriptor belongs to whoever holds the struct, and in Start it
// passes on to the run's state.
struct LogFile {
  std::string path;
  int fd = -1;
};

// A run's log is created, never truncated: a second run within the same
// second takes "<time>-2.log" rather than garble a log that may still be
// written. The update log is the one file kept per job, emptied each run.
std::expected<LogFile, std::string> openLog(const std::string& job) {
  if (job == "update") {
    LogFile log{updateLogPath()};
    if (auto r = mkdirAll(dirOf(log.path)); !r) return std::unexpected(r.error());
    log.fd = ::open(log.path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (log.fd < 0) return std::unexpected("open " + log.path + ": " + errnoText(errno));
    return log;
  }
  std::string dir = stateHome() + "/nexil/" + job;
  if (auto r = mkdirAll(dir); !r) return std::unexpected(r.error());
  std::string stem = dir + "/" + startTime();
  for (int n = 1;; ++n) {
    LogFile log{n == 1 ? stem + ".log" : fmt::format("{}-{}.log", stem, n)};
    // O_EXCL makes creating the file the test for whether the name is free, so two runs cannot end
    // up with the same log. With n = 1 the name is "<stem>.log", with n = 2 "<stem>-2.log".
    log.fd = ::open(log.path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (log.fd >= 0) return log;
    // Only a taken name is worth another try; the bound keeps the loop finite.
    if (errno != EEXIST || n >= 10000) {
      return std::unexpected("open " + log.path + ": " + errnoText(errno));
    }
  }
}

// si_status holds the exit code or the signal number, depending on si_code. The wait asks for
// ended children only, so whatever is not CLD_EXITED was ended by a signal.
std::string waitText(const siginfo_t& info) {
  base::proc::Result r;
  if (info.si_code == CLD_EXITED) {
    r.exited = true;
    r.code = info.si_status;
  } else {
    r.signal = info.si_status;
  }
  return base::proc::ExitText(r);
}

}  // namespace

// Held by each of the three threads and by the Run, so it lives until the last of them lets go,
// even when the caller drops its Run early.
struct Run::State {
  std::string log;
  std::string job;
  // Also the id of the script's process group, since Start makes the child a leader either way.
  pid_t pid = -1;
  int logFd = -1;
  int eventFd = -1;
  int outputFd = -1;
  // Written once to cut the readers off.
  int wakeR = -1;
  int wakeW = -1;
  SendFunc send;

  // Held for each whole line, because both readers write to the same log.
  std::mutex logMu;

  std::mutex readersMu;
  std::condition_variable readersCv;
  // Readers still running, matching the two that Start launches. The waiter closes their
  // descriptors and the log only when this is zero.
  int readers = 2;

  // Guards `done` together with every signal sent to the group: once it is
  // set nothing is sent, and only then is the leader reaped, so its group
  // id cannot have gone to someone else while a signal could still be sent.
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  // This and exitCode have meaning only once `done` is set.
  std::optional<std::string> waitErr;
  int exitCode = -1;

  // The wake pipe goes last because both readers poll it. The waiter has closed the other
  // descriptors by then.
  ~State() {
    closeFd(wakeR);
    closeFd(wakeW);
  }

  // Calling an empty std::function would throw, hence the test.
  void deliver(Msg msg) {
    if (send) send(std::move(msg));
  }

  void logLine(std::string_view a, std::string_view b = {}, std::string_view c = {},
               std::string_view d = {}) {
    std::string line;
    line.reserve(a.size() + b.size() + c.size() + d.size() + 1);
    line.append(a).append(b).append(c).append(d).push_back('\n');
    std::lock_guard lock(logMu);
    (void)base::write_all(logFd, line);
  }

  void readerDone() {
    std::lock_guard lock(readersMu);
    --readers;
    readersCv.notify_all();
  }

  // Reads `fd` to its end, or until the waiter cuts the readers off.
  void readLines(int fd, detail::LineSplitter splitter, const detail::LineSplitter::Sink& line) {
    std::string chunk(kReadChunk, '\0');
    for (;;) {
      pollfd p[2] = {{fd, POLLIN, 0}, {wakeR, POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      // Looked at before the data, so a process that keeps writing cannot hold the reader here.
      // The byte is never read, so one write stays visible to both readers.
      if (p[1].revents) break;
      if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = ::read(fd, chunk.data(), chunk.size());
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      // Zero is the end of the pipe, reached when the last holder of the write end has closed it.
      if (got <= 0) break;
      splitter.feed(std::string_view(chunk.data(), static_cast<size_t>(got)), line);
    }
    // Hands over a last line that has no line feed.
    splitter.finish(line);
  }

  void eventReader() {
    readLines(eventFd, {kEventMax, detail::LineSplitter::Overlong::Cut}, [&](std::string_view l) {
      // "stage<TAB>deps" gives the kind "stage" and the text "deps", logged as "[nexil] stage:
      // deps". Without a TAB, substr(0, npos) takes the whole line as the kind and the text stays
      // empty.
      auto tab = l.find('\t');
      std::string_view kind = l.substr(0, tab);
      std::string_view text = tab == std::string_view::npos ? std::string_view{} : l.substr(tab + 1);
      logLine("[nexil] ", kind, ": ", text);
      deliver(EventMsg{std::string(kind), std::string(text)});
    });
    // Comes after the last line has been delivered, and the waiter holds DoneMsg back until then,
    // so no event follows it.
    readerDone();
  }

  void outputReader() {
    readLines(outputFd, {kOutputMax, detail::LineSplitter::Overlong::Pieces}, [&](std::string_view l) {
      logLine(l);
      deliver(OutputMsg{std::string(l)});
    });
    readerDone();
  }

  void waiter() {
    siginfo_t info{};
    int r;
    do {
      // WNOWAIT leaves the ended child unreaped, so its process id and group id stay reserved
      // while Stop may still signal them.
      r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
    } while (r != 0 && errno == EINTR);
    std::optional<std::string> err;
    int code = -1;
    if (r != 0) {
      err = "wait: " + errnoText(errno);
    } else {
      if (info.si_code == CLD_EXITED) code = info.si_status;
      // A script ended by a signal leaves code at -1, so it gets an error text here too.
      if (code != 0) err = waitText(info);
    }

    {
      std::unique_lock lock(readersMu);
      if (!readersCv.wait_for(lock, kReaderGrace, [&] { return readers == 0; })) {
        // Something the script started still holds a pipe open.
        (void)base::write_all(wakeW, "x");
        // Without a time limit: the descriptors and the log may not be closed under a running
        // reader, and one blocked in its send function holds the run here until it returns.
        readersCv.wait(lock, [&] { return readers == 0; });
      }
    }
    closeFd(eventFd);
    closeFd(outputFd);

    if (job == "update") {
      if (err) {
        // A reason the script wrote itself is kept. Leading blanks are skipped for the comparison
        // only, so "  failed:padded" stays as it is, while "halfway" after exit code 4 becomes
        // "failed:4". A script killed by a signal has code -1 and is recorded as "failed:1".
        std::string now;
        if (auto text = base::read_file(updateStatusPath())) now = *text;
        auto b = now.find_first_not_of(" \t\r\n\v\f");
        now = b == std::string::npos ? "" : now.substr(b);
        if (!now.starts_with("failed:")) {
          (void)writeUpdateStatus(fmt::format("failed:{}", code > 0 ? code : 1));
        }
      } else {
        (void)writeUpdateStatus("success");
      }
    }
    closeFd(logFd);

    {
      // By now the status file is written and the log closed, so whoever returns from Wait sees
      // both in their final form.
      std::lock_guard lock(mu);
      waitErr = err;
      exitCode = code;
      done = true;
      // If waitid failed there is no known child to reap.
      if (r == 0) {
        int st;
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
      }
    }
    cv.notify_all();
    deliver(DoneMsg{err});
  }
};

Run::Run(std::shared_ptr<State> state) : s_(std::move(state)) {}

const std::string& Run::Log() const { return s_->log; }

void Run::Stop() {
  // Holding the mutex keeps the waiter from setting `done` and reaping the child between the check
  // and the signals. wait_for releases it while waiting, or the run could never end in that time.
  std::unique_lock lock(s_->mu);
  if (s_->done) return;
  ::kill(-s_->pid, SIGINT);
  ::kill(-s_->pid, SIGCONT);
  // False means the time ran out with `done` still unset, and the lock is held again, so the group
  // is still the script's when SIGKILL goes out. Stop does not wait for the effect of that; Wait
  // does.
  if (s_->cv.wait_for(lock, kStopGrace, [&] { return s_->done; })) return;
  ::kill(-s_->pid, SIGKILL);
}

std::optional<std::string> Run::Wait() {
  std::unique_lock lock(s_->mu);
  s_->cv.wait(lock, [&] { return s_->done; });
  return s_->waitErr;
}

int Run::ExitCode() {
  std::lock_guard lock(s_->mu);
  return s_->done ? s_->exitCode : -1;
}

std::string stateHome() {
  return base::xdg_dir("XDG_STATE_HOME");
}

std::string updateLogPath() { return stateHome() + "/quickshell/user/update.log"; }

std::string updateStatusPath() { return stateHome() + "/quickshell/user/update-status"; }

std::expected<void, std::string> writeUpdateStatus(std::string_view text) {
  std::string path = updateStatusPath();
  if (auto r = mkdirAll(dirOf(path)); !r) return r;
  base::WriteOptions opts;
  opts.file_mode = 0644;
  opts.temp_prefix = ".update-status-";
  std::string body(text);
  body.push_back('\n');
  if (auto r = base::write_file(path, body, opts); !r) return std::unexpected(base::describe(r.error()));
  return {};
}

std::expected<std::shared_ptr<Run>, std::string> Start(const std::string& setupDir,
                                                       const std::string& job,
                                                       const std::vector<std::string>& args,
                                                       bool detach, SendFunc send,
                                                       const std::vector<std::string>& extraEnv) {
  auto log = openLog(job);
  if (!log) return std::unexpected(log.error());
  // All start at -1, so closeAll can run after any step, whichever pipes exist by then.
  int ev[2] = {-1, -1}, out[2] = {-1, -1}, wake[2] = {-1, -1};
  auto closeAll = [&] {
    closeFd(log->fd);
    for (int* p : {ev, out, wake}) {
      closeFd(p[0]);
      closeFd(p[1]);
    }
  };
  for (int* p : {ev, out, wake}) {
    if (auto r = makePipe(p); !r) {
      closeAll();
      return std::unexpected(r.error());
    }
  }
  // Written before the spawn, so the script finds "updating" and can replace it with a status of
  // its own.
  if (job == "update") {
    if (auto r = writeUpdateStatus("updating"); !r) {
      closeAll();
      return std::unexpected(r.error());
    }
  }

  std::string program = setupDir + "/setup";
  std::vector<std::string> argv{program, job, "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env = base::proc::Environment();
  env.push_back("NEXIL_CLI_DELEGATED=1");
  env.push_back("NEXIL_EVENTS_FD=3");
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  // Entries added later override earlier ones, so extraEnv can replace the two set here as well as
  // inherited ones.
  env = detail::lastWins(env);
  std::vector<char*> cargv, cenv;
  // These pointers lead into argv and env, which must not change from here until the spawn.
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  for (auto& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);

  // The script reads nothing: it runs outside the terminal's foreground
  // group, where reading the terminal would stop it. It holds no
  // descriptor but 0 to 3.
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, out[1], 2);
  posix_spawn_file_actions_adddup2(&fa, ev[1], 3);
  // Has to follow the dup2 actions, as the pipe ends they copy from are themselves numbered 4 or
  // above.
  posix_spawn_file_actions_addclosefrom_np(&fa, 4);
  posix_spawn_file_actions_addchdir_np(&fa, setupDir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A blocked or ignored signal would be inherited across exec, and the SIGINT from Stop could
  // then go unnoticed. The child starts with nothing blocked and default handling.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  // Either way the child leads a group whose id is its own pid, which Stop needs for kill(-pid).
  if (detach) {
    flags |= POSIX_SPAWN_SETSID;
  } else {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);
  pid_t pid = -1;
  int e = ::posix_spawn(&pid, program.c_str(), &fa, &attr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (e != 0) {
    std::string text = "exec " + program + ": " + errnoText(e);
    if (job == "update") {
      (void)base::write_all(log->fd, text + "\n");
      (void)writeUpdateStatus("failed:1:" + text);
    }
    closeAll();
    return std::unexpected(text);
  }
  // While this process kept its copies of the write ends, the readers would never see the end of
  // the pipes.
  closeFd(ev[1]);
  closeFd(out[1]);

  // From here on the state owns the descriptors, so closeAll must not be called any more.
  auto state = std::make_shared<Run::State>();
  state->log = log->path;
  state->job = job;
  state->pid = pid;
  state->logFd = log->fd;
  state->eventFd = ev[0];
  state->outputFd = out[0];
  state->wakeR = wake[0];
  state->wakeW = wake[1];
  state->send = std::move(send);
  std::thread([state] { state->eventReader(); }).detach();
  std::thread([state] { state->outputReader(); }).detach();
  std::thread([state] { state->waiter(); }).detach();
  return std::make_shared<Run>(state);
}

}  // namespace nexil::installer
