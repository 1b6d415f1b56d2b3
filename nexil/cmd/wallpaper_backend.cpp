/*
 * Drives the awww client and daemon, and finds or ends wallpaper processes through /proc. A paint
 * queries the daemon, replaces it when it does not answer, then runs the client once per image and
 * writes one result line for each. Client calls go through awwwCall, which bounds their time and
 * captures both outputs. Processes to be signalled come from a scan of /proc, pass wallpaperOwns,
 * and pass it again once a pidfd holds them. Nothing is remembered between calls: the environment,
 * /proc and the daemon are asked afresh.
 */
#include "nexil/cmd/wallpaper_backend.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <thread>

#include "base/fd.h"
#include "base/path.h"
#include "base/proc.h"
#include "base/read_file.h"
#include "base/writer.h"
#include "base/xdg.h"
#include "nexil/text/text.h"

namespace nexil::cmd {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kQueryLimit = 2s;
constexpr auto kKillLimit = 2s;
constexpr auto kServiceLimit = 3s;
constexpr auto kSettle = 200ms;
constexpr int kQueryTries = 15;
constexpr auto kGrace = 1000ms;
// How long the output of a call that ended (or was killed) is still read:
// what it started may hold the pipes open.
constexpr auto kDrain = 1s;

std::optional<std::string> readProc(const std::string& path) {
  auto r = base::read_file(path, {.max_bytes = 1 << 20});
  if (!r) return std::nullopt;
  return std::move(*r);
}

// Splits a /proc list at its NUL bytes. Empty entries inside are kept and a final NUL adds none:
// "a", NUL, NUL, "b", NUL gives "a", "" and "b". A last piece without a NUL is kept too.
std::vector<std::string> splitNul(std::string_view s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t nul = s.find('\0', start);
    if (nul == std::string_view::npos) nul = s.size();
    out.emplace_back(s.substr(start, nul - start));
    start = nul + 1;
  }
  return out;
}

bool isDecimal(std::string_view s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos; }

// The process a handle refers to, as the kernel tells it; -1 once it has
// ended.
pid_t handlePid(int pidfd) {
  auto info = readProc("/proc/self/fdinfo/" + std::to_string(pidfd));
  if (!info) return -1;
  // The newline in the pattern ties it to the start of a line, so a field that merely ends in the
  // same letters is not taken. Five characters on, strtol skips the blank and reads the number.
  std::size_t at = info->find("\nPid:");
  if (at == std::string::npos) return -1;
  return static_cast<pid_t>(std::strtol(info->c_str() + at + 5, nullptr, 10));
}

bool sendSignal(int pidfd, int sig) { return syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0) == 0; }

// Waits until the descriptor is readable; a pidfd becomes so when its process ends. The end time
// is fixed first, so a wait broken by a signal resumes with what is left and not with the full
// time.
bool pollFor(int fd, std::chrono::milliseconds wait) {
  auto until = Clock::now() + wait;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    pollfd p{fd, POLLIN, 0};
    int n = poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
    if (n > 0) return true;
    if (n == 0 || errno != EINTR) return false;
  }
}

// A decimal integer that fits 32 bits, sign allowed, as strconv reads it.
std::optional<long long> int32Value(std::string_view s) {
  bool negative = !s.empty() && s[0] == '-';
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  // The length test keeps stoll from overflowing, as 11 digits fit a long long; the range is then
  // checked with the sign applied. So "-5" gives -5, "2147483648" is refused by range, and a lone
  // "-" by isDecimal.
  if (!isDecimal(s) || s.size() > 11) return std::nullopt;
  long long v = std::stoll(std::string(s));
  if (negative) v = -v;
  if (v > INT_MAX || v < INT_MIN) return std::nullopt;
  return v;
}

// The path with its links resolved, absolute; `file` itself when that fails.
std::string resolvedPath(const std::string& file) {
  char* real = realpath(file.c_str(), nullptr);
  if (!real) return file;
  std::string out = real;
  std::free(real);
  return out;
}

// Keeps a message of several lines from breaking the line-based report: "a\nb\n" becomes "a b".
std::string oneLine(std::string text) {
  text = std::string(text::trimSpace(text));
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

}  // namespace

std::string wallpaperExecutable(std::span<const std::string_view> candidates) {
  const std::string path = base::proc::PathVar();
  for (auto c : candidates) {
    if (auto found = base::proc::LookPath(c, path)) return *found;
  }
  return "";
}

// The first argument is the program's own name and is not examined. "-nlock" and
// "--namespace=lock" both rule a process out, while "--no-cache" passes because its second
// character is a dash.
bool awwwProcess(const std::string& comm, const std::vector<std::string>& argv) {
  if ((comm != "awww-daemon" && comm != ".awww-daemon") || argv.empty()) return false;
  return std::none_of(argv.begin() + 1, argv.end(),
                      [](const std::string& a) { return a.starts_with("-n") || a.starts_with("--namespace"); });
}

WallpaperMatcher webWallpaperMatcher(std::string file, std::string screen) {
  return [file = std::move(file), screen = std::move(screen)](const std::string&, const std::vector<std::string>& argv) {
    // Five elements are the runner, the file, the screen option with its value, and at least one
    // more argument. The file must come right after the runner.
    if (argv.size() < 5 || argv[1] != file) return false;
    std::string name = base::base_name(argv[0]);
    if (name != "qml" && name != "qml6" && name != ".qml-wrapped" && name != ".qml6-wrapped") return false;
    for (std::size_t i = 2; i + 1 < argv.size(); ++i) {
      if (argv[i] == "--screen" && argv[i + 1] == screen) return true;
    }
    return false;
  };
}

// The cheap tests run first, and the environment is read only for a process that already matches.
// A /proc file that cannot be read, as when the process has just ended, counts as not owned.
bool wallpaperOwns(pid_t pid, const session::Env& env, const WallpaperMatcher& matches) {
  if (pid <= 1) return false;
  const std::string dir = "/proc/" + std::to_string(pid);
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0 || st.st_uid != getuid()) return false;
  auto comm = readProc(dir + "/comm");
  auto cmdline = readProc(dir + "/cmdline");
  if (!comm || !cmdline) return false;
  std::string_view args(*cmdline);
  while (!args.empty() && args.back() == '\0') args.remove_suffix(1);
  if (args.empty()) return false;
  if (!matches(std::string(text::trimSpace(*comm)), splitNul(args))) return false;
  auto environ = readProc(dir + "/environ");
  if (!environ) return false;
  const session::Env theirs = session::NewEnv(splitNul(*environ));
  const std::string display = env.Get("WAYLAND_DISPLAY");
  const std::string runtime = base::xdg_absolute(env.Get("XDG_RUNTIME_DIR").c_str());
  // An empty display or runtime directory on our side refuses everything; otherwise a process that
  // lacks both variables would compare equal to a session that lacks them.
  return !display.empty() && !runtime.empty() && theirs.Get("WAYLAND_DISPLAY") == display &&
         theirs.Get("XDG_RUNTIME_DIR") == runtime;
}

std::vector<pid_t> wallpaperPIDs(const session::Env& env, const WallpaperMatcher& matches) {
  std::vector<pid_t> out;
  DIR* d = opendir("/proc");
  if (!d) return out;
  std::vector<pid_t> ids;
  while (dirent* e = readdir(d)) {
    // Nine digits at most, so the number fits pid_t; other names in /proc are not processes.
    if (isDecimal(e->d_name) && std::string_view(e->d_name).size() < 10)
      ids.push_back(static_cast<pid_t>(std::strtol(e->d_name, nullptr, 10)));
  }
  closedir(d);
  std::sort(ids.begin(), ids.end());
  for (pid_t pid : ids) {
    if (wallpaperOwns(pid, env, matches)) out.push_back(pid);
  }
  return out;
}

void stopWallpaperProcesses(const session::Env& env, const WallpaperMatcher& matches, bool graceful) {
  for (pid_t pid : wallpaperPIDs(env, matches)) {
    int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) continue;
    base::Fd closer{fd};
    // Asked again through the handle: an id reused since the scan names
    // another process, which the handle does not hold.
    pid_t held = handlePid(fd);
    if (held != pid || !wallpaperOwns(held, env, matches)) continue;
    if (graceful) {
      // A signal that cannot be sent leaves nothing to wait for. Otherwise the handle turns
      // readable as the process exits, and SIGKILL follows only when the grace period runs out.
      if (!sendSignal(fd, SIGTERM)) continue;
      if (pollFor(fd, kGrace)) continue;
    }
    sendSignal(fd, SIGKILL);
  }
}

// Forks and execs by hand, with three pipes: two for the outputs, one to report a failed exec. A
// single poll loop then reads both outputs and watches for the child's end, so a child that fills
// one pipe cannot stall. `error` stays empty only for exit status 0; output read before a failure
// or a kill is still returned.
AwwwCallResult awwwCall(const session::Env& env, std::chrono::milliseconds limit, const std::string& program,
                        const std::vector<std::string>& args) {
  AwwwCallResult res;
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> envList = env.List();
  std::vector<char*> cargv, cenv;
  // The pointers lead into argv and envList, which must not change from here until the exec. They
  // are built before the fork so that the child need not allocate.
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  for (auto& e : envList) cenv.push_back(e.data());
  cenv.push_back(nullptr);

  int out[2], err[2], status[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    res.error = base::proc::ErrnoText(errno);
    return res;
  }
  if (pipe2(err, O_CLOEXEC) != 0 || pipe2(status, O_CLOEXEC) != 0) {
    res.error = base::proc::ErrnoText(errno);
    close(out[0]), close(out[1]);
    return res;
  }
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    // Dies with this program; a session of its own, so that the limit
    // takes down what it started too.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Had the parent ended before prctl took effect, no death signal would ever come; a changed
    // parent id gives that away.
    if (getppid() != parent) _exit(127);
    // The child now leads a process group numbered like its own pid, which is what lets kill(-pid)
    // reach its descendants.
    setsid();
    int null = open("/dev/null", O_RDONLY);
    if (null < 0 || dup2(null, 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0) {
      int e = errno;
      (void)!write(status[1], &e, sizeof e);
      _exit(127);
    }
    // A blocked signal mask and an ignored SIGPIPE would both survive the exec, so they are reset
    // for the program.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    execve(program.c_str(), cargv.data(), cenv.data());
    int e = errno;
    (void)!write(status[1], &e, sizeof e);
    _exit(127);
  }
  // Saved at once, since the closes below may overwrite errno.
  int forkErr = errno;
  close(out[1]);
  close(err[1]);
  // The parent's write ends must go, or its reads would never see end of file.
  close(status[1]);
  if (pid < 0) {
    close(out[0]), close(err[0]), close(status[0]);
    res.error = "fork/exec " + program + ": " + base::proc::ErrnoText(forkErr);
    return res;
  }
  int execErr = 0;
  ssize_t got;
  // A successful exec closes the child's end of this pipe through O_CLOEXEC, and the read returns
  // 0. A whole int means that the child's setup or exec failed, and holds its errno.
  while ((got = read(status[0], &execErr, sizeof execErr)) < 0 && errno == EINTR) {
  }
  close(status[0]);
  if (got == sizeof execErr) {
    close(out[0]), close(err[0]);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    res.error = "fork/exec " + program + ": " + base::proc::ErrnoText(execErr);
    return res;
  }

  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  const auto deadline = Clock::now() + limit;
  // Unset while the child runs within its limit. The child's end or the kill sets it once, and
  // from then on it replaces the deadline: a call with a 2 s limit that is killed returns about 3
  // s after its start at the latest.
  std::optional<Clock::time_point> drainUntil;
  bool ended = false, killed = false;
  int fds[2] = {out[0], err[0]};
  std::string* sinks[2] = {&res.out, &res.err};
  auto stopAt = [&] {
    if (!killed) {
      killed = true;
      // The child has not been waited for yet, so its pid cannot have been reused. The second kill
      // covers a child that has not reached setsid.
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
    }
  };
  for (;;) {
    auto now = Clock::now();
    if (!ended && !killed && now >= deadline) {
      stopAt();
      drainUntil = now + kDrain;
    }
    if (drainUntil && now >= *drainUntil) break;
    if (fds[0] < 0 && fds[1] < 0 && ended) break;
    auto until = drainUntil ? *drainUntil : deadline;
    // Rounded up, because a remainder under a millisecond would become 0 and make the loop spin
    // until the deadline.
    int wait = static_cast<int>(std::max<long long>(
        std::chrono::ceil<std::chrono::milliseconds>(until - now).count(), 0));
    pollfd p[3];
    int n = 0;
    for (int fd : fds) p[n++] = {fd, POLLIN, 0};  // a negative fd is ignored
    p[n++] = {ended ? -1 : pidfd, POLLIN, 0};
    // Without a handle the end is looked for every few milliseconds.
    int rc = poll(p, static_cast<nfds_t>(n), pidfd < 0 ? std::min(wait, 10) : wait);
    if (rc < 0 && errno != EINTR) break;
    if (pidfd < 0 && !ended) {
      siginfo_t si{};
      // WNOWAIT leaves the ended child in place, so that the waitpid below still gets its status.
      if (waitid(P_PID, static_cast<id_t>(pid), &si, WEXITED | WNOHANG | WNOWAIT) == 0 && si.si_pid == pid) {
        ended = true;
        if (!drainUntil) drainUntil = Clock::now() + kDrain;
      }
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i] < 0 || !p[i].revents) continue;
      char buf[16384];
      ssize_t r = read(fds[i], buf, sizeof buf);
      if (r > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(r));
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        // End of file or a real error retires this pipe; at -1 poll passes over it. Once both are
        // retired and the child has ended, the loop stops without using up the drain time.
        close(fds[i]);
        fds[i] = -1;
      }
    }
    if (!ended && rc > 0 && p[2].revents) {
      ended = true;
      if (!drainUntil) drainUntil = Clock::now() + kDrain;
    }
  }
  for (int fd : fds) {
    if (fd >= 0) close(fd);
  }
  if (pidfd >= 0) close(pidfd);
  if (!ended && !killed && Clock::now() >= deadline) stopAt();
  int st = 0;
  // Reaps the child here in either case, so that no zombie is left and its exit status is known.
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  base::proc::Result r;
  r.started = true;
  r.exited = WIFEXITED(st);
  r.code = r.exited ? WEXITSTATUS(st) : 0;
  r.signal = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
  if (killed) res.error = "signal: killed";
  else if (!r.exited || r.code != 0) res.error = base::proc::ExitText(r);
  return res;
}

void startAwww(const session::Env& env, const std::string& client, const std::string& daemon) {
  const std::string runtime = base::xdg_absolute(env.Get("XDG_RUNTIME_DIR").c_str());
  bool started = false;
  if (session::isSocket(base::join_path(runtime, "systemd/private"))) {
    if (auto run = base::proc::LookPath("systemd-run", env.Get("PATH"))) {
      auto r = awwwCall(env, kServiceLimit, *run,
                        {"--user", "--quiet", "--collect", "--property=Description=nexil wallpaper daemon",
                         "--setenv=WAYLAND_DISPLAY=" + env.Get("WAYLAND_DISPLAY"), "--setenv=XDG_RUNTIME_DIR=" + runtime,
                         "--", daemon, "--no-cache"});
      // A systemd-run that fails or overruns its limit counts as not started, and the daemon is
      // then launched directly.
      started = !r.error;
    }
  }
  if (!started) {
    // Left to run on its own, in a session of its own, never waited for.
    base::proc::Start({.path = daemon,
                       .argv = {daemon, "--no-cache"},
                       .env = env.List(),
                       .in = base::proc::Input::Null,
                       .out = base::proc::Output::Discard,
                       .err = base::proc::Output::Discard,
                       .keep_at_limit = true});
  }
  // Returns at the first query that succeeds. With queries that fail at once, 15 tries 200 ms
  // apart give up after about 3 s; the caller is not told, and failures then show in the paint
  // results.
  for (int i = 0; i < kQueryTries; ++i) {
    if (!awwwCall(env, kQueryLimit, client, {"query"}).error) return;
    std::this_thread::sleep_for(kSettle);
  }
}

int runAwwwBackend(Args args) {
  if (args.empty()) return 2;
  const std::string client = wallpaperExecutable(kAwwwClients);
  const std::string daemon = wallpaperExecutable(kAwwwDaemons);
  auto& out = base::proc::Stdout();
  // Answered before the session is looked at, so it works without a display. What was not found is
  // simply missing from the output, and the status stays 0.
  if (args[0] == "probe") {
    if (!client.empty()) out.write("awww\n");
    if (!daemon.empty()) out.write("awww-daemon\n");
    return 0;
  }
  session::Env env = session::NewEnv(base::proc::Environment());
  // Set for the child programs, so that their messages come untranslated.
  env.Set("LC_ALL", "C");
  if (env.Get("WAYLAND_DISPLAY").empty() || base::xdg_absolute(env.Get("XDG_RUNTIME_DIR").c_str()).empty() ||
      client.empty() || daemon.empty())
    return 1;

  if (args[0] == "stop") {
    if (args.size() != 1) return 2;
    // The daemon is asked to quit first, and the result is ignored: whatever still runs after the
    // settle time is killed outright.
    awwwCall(env, kKillLimit, client, {"kill"});
    std::this_thread::sleep_for(kSettle);
    stopWallpaperProcesses(env, awwwProcess, false);
    return 0;
  }
  if (args[0] != "paint" || args.size() < 3) return 2;
  auto seconds = int32Value(args[1]);
  if (!seconds || *seconds <= 0) return 2;
  // The words are the seconds, then pairs of outputs and file, then "--" and the client's options.
  // "paint 30 DP-1 /a.png -- X" has two words before the dashes, so one job, and X goes to the
  // client for it. An odd count means a broken pair and gives status 2.
  auto dashes = std::find(args.begin() + 2, args.end(), "--");
  if (dashes == args.end() || (dashes - (args.begin() + 2)) % 2 != 0) return 2;
  std::vector<awwwJob> jobs;
  for (auto it = args.begin() + 2; it != dashes; it += 2) {
    if (it->empty() || (it + 1)->empty()) return 2;
    jobs.push_back({*it, *(it + 1)});
  }
  const std::vector<std::string> options(dashes + 1, args.end());

  // A daemon that runs but does not answer would stand in the way of a new one, so the old
  // processes are ended before the start.
  if (awwwCall(env, kQueryLimit, client, {"query"}).error) {
    stopWallpaperProcesses(env, awwwProcess, false);
    startAwww(env, client, daemon);
  }
  const auto limit = std::chrono::seconds(*seconds);
  for (const auto& job : jobs) {
    std::vector<std::string> words = {"img", "--outputs", job.outputs};
    words.insert(words.end(), options.begin(), options.end());
    // Keeps a file name that begins with a dash from being read as an option.
    words.push_back("--");
    words.push_back(job.file);
    auto r = awwwCall(env, limit, client, words);
    if (r.error) {
      // The client's own words; its failure where it said nothing.
      std::string why = oneLine(r.err);
      // A failed image does not stop the others or change the status, which stays 0; the caller
      // has to read these lines.
      out.write("fail " + job.outputs + " " + (why.empty() ? *r.error : why) + "\n");
    } else {
      out.write("ok " + job.outputs + " " + resolvedPath(job.file) + "\n");
    }
  }
  // The pids are in ascending order, so this is the lowest when several daemons match.
  if (auto pids = wallpaperPIDs(env, awwwProcess); !pids.empty()) out.write("pid " + std::to_string(pids[0]) + "\n");
  if (auto q = awwwCall(env, kQueryLimit, client, {"query"}); !q.error) out.write(q.out);
  return 0;
}

int runWebWallpaperRunner() {
  std::string runner = wallpaperExecutable(kQmlRunners);
  if (runner.empty()) {
    base::proc::Stderr().write("qml6 was not found\n");
    return 1;
  }
  base::proc::Stdout().write(runner + "\n");
  return 0;
}

int runWebWallpaperStop(Args args) {
  if (args.size() != 2 || args[0].empty() || args[1].empty()) return 2;
  // Without a Wayland display or runtime directory in the environment no process counts as owned,
  // so nothing is ended and the status is still 0.
  stopWallpaperProcesses(session::NewEnv(base::proc::Environment()), webWallpaperMatcher(args[0], args[1]), true);
  return 0;
}

std::optional<int> awwwWord(Args words) { return runAwwwBackend(words.subspan(1)); }
std::optional<int> webWallpaperRunnerWord(Args) { return runWebWallpaperRunner(); }
std::optional<int> webWallpaperStopWord(Args words) { return runWebWallpaperStop(words.subspan(1)); }

}  // namespace nexil::cmd
