// Managed recording sessions: the toggle of `__record`, the state files
// the shell reads while a recording runs, stopping through a pidfd, and
// the optional Discord-size copy.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "base/output.h"
#include "base/proc.h"
#include "base/read_file.h"
#include "base/xdg.h"
#include "nexil/cmd/record.h"
#include "nexil/gofmt/gofmt.h"

namespace nexil::cmd {

namespace {

using J = nlohmann::json;

std::string errText(int e) { return base::proc::ErrnoText(e); }

// Reads at most 1 MiB (1 << 20 bytes) and folds each failure into nullopt, so callers treat a
// process that vanished and a file that can't be read alike.
std::optional<std::string> readProc(const std::string& path) {
  base::ReadOptions opts;
  opts.max_bytes = 1 << 20;
  auto r = base::read_file(path, opts);
  if (!r) return std::nullopt;
  return *r;
}

// An empty string is refused, so a caller may hand a true result straight to a number parser.
bool isDecimal(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// filepath.Clean.
std::string cleanPath(const std::string& p) {
  // lexically_normal works on the text alone, without following symlinks, and keeps a trailing
  // slash, which the loop below strips down to a lone "/". "/run//user/./x/" becomes
  // "/run/user/x".
  std::string out = std::filesystem::path(p).lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out.empty() ? "." : out;
}

// os.MkdirAll: each missing directory made with `mode` (less the umask);
// the error names the directory that could not be made.
std::expected<void, std::string> mkdirAll(const std::string& path, mode_t mode) {
  struct stat st{};
  // stat follows symlinks, so a link to a directory counts as the directory. An existing path that
  // is not a directory ends the recursion with ENOTDIR.
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected("mkdir " + path + ": " + errText(ENOTDIR));
  }
  std::string parent = std::filesystem::path(path).parent_path().string();
  // The recursion stops at an empty parent (a relative path with one component) or at the root,
  // whose parent is itself.
  if (!parent.empty() && parent != path) {
    if (auto up = mkdirAll(parent, mode); !up) return up;
  }
  // EEXIST is accepted because another process may make the directory between the stat above and
  // this call, and because a path with a trailing slash has already been made through its parent.
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return std::unexpected("mkdir " + path + ": " + errText(errno));
  return {};
}

// SIGINT, SIGTERM and SIGHUP (the terminal that started it closed) cancel
// the recording from the moment the handler is set: the flag for the
// steps, the pipe for the waits.
volatile sig_atomic_t g_cancelled = 0;
// Read end, then write end; both stay -1 when the pipe could not be made, and the waits then rely
// on poll returning EINTR.
int g_cancelPipe[2] = {-1, -1};

// Runs as a signal handler, so it keeps to async-signal-safe work: a flag and a write. errno is
// put back because the interrupted code may be about to read it. The flag is set before the byte
// is written, so whoever the pipe wakes already sees it.
extern "C" void onCancel(int) {
  g_cancelled = 1;
  int saved = errno;
  if (g_cancelPipe[1] >= 0) {
    ssize_t w = ::write(g_cancelPipe[1], "x", 1);
    (void)w;
  }
  errno = saved;
}

void catchCancel() {
  // The pipe is made once and kept. O_NONBLOCK keeps the handler from hanging on a full pipe, and
  // O_CLOEXEC keeps both ends out of the recorder and the picker. The waits below don't drain it,
  // so after the first signal the read end stays readable.
  if (g_cancelPipe[0] < 0 && ::pipe2(g_cancelPipe, O_CLOEXEC | O_NONBLOCK) != 0) g_cancelPipe[0] = g_cancelPipe[1] = -1;
  struct sigaction sa{};
  sa.sa_handler = onCancel;
  sigemptyset(&sa.sa_mask);
  // SA_RESTART spares plain reads and waits from EINTR, but poll still returns it, hence the EINTR
  // branches in the loops around poll.
  sa.sa_flags = SA_RESTART;
  base::proc::SetHandler(SIGINT, sa, nullptr);
  base::proc::SetHandler(SIGTERM, sa, nullptr);
  base::proc::SetHandler(SIGHUP, sa, nullptr);
}

// How a child ended, decoded from its wait status. With neither `exited` nor `signal` set it
// stands for no known end, and ok() is false for that as well as for a signal.
struct ChildEnd {
  bool exited = false;
  int code = 0;
  int signal = 0;
  std::string error() const {
    base::proc::Result r;
    r.exited = exited;
    r.code = code;
    r.signal = signal;
    return base::proc::ExitText(r);
  }
  bool ok() const { return exited && code == 0; }
};

ChildEnd endOf(int st) {
  ChildEnd end;
  if (WIFEXITED(st)) {
    end.exited = true;
    end.code = WEXITSTATUS(st);
  } else if (WIFSIGNALED(st)) {
    end.signal = WTERMSIG(st);
  }
  return end;
}

// fork and exec with the stop signals at their defaults in the child and
// an empty mask, whatever this process was started with. With `ownGroup`
// the child leads a process group of its own, out of reach of what the
// terminal sends this one's: it is stopped by this process alone.
std::expected<pid_t, std::string> spawn(const std::string& program, const std::vector<std::string>& argv,
                                        const std::vector<std::string>& env, int outFd, bool ownGroup = false) {
  // The program is looked up in the PATH of the environment the child will get, not in this
  // process's own. Without a PATH entry the lookup receives an empty string.
  auto path = base::proc::LookPath(program, [&] {
    for (const auto& kv : env) {
      if (kv.starts_with("PATH=")) return kv.substr(5);
    }
    return std::string();
  }());
  if (!path) return std::unexpected("exec: \"" + program + "\": executable file not found in $PATH");
  // The pointer arrays borrow the strings of `argv` and `env`. They are built before the fork
  // because allocating in the child of a process that may have threads could deadlock.
  std::vector<char*> av, ev;
  for (const auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
  av.push_back(nullptr);
  for (const auto& e : env) ev.push_back(const_cast<char*>(e.c_str()));
  ev.push_back(nullptr);
  // Tells a failed exec from a started program: a successful exec closes the write end through
  // O_CLOEXEC and the parent reads end of file, while a failed one sends its errno. The parent
  // therefore waits here until the exec is decided.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(errText(errno));
  pid_t pid = ::fork();
  if (pid < 0) {
    int e = errno;
    ::close(report[0]);
    ::close(report[1]);
    return std::unexpected("fork/exec " + *path + ": " + errText(e));
  }
  if (pid == 0) {
    base::proc::ResetSignalsForExec();
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGHUP, SIG_DFL);
    if (ownGroup) ::setpgid(0, 0);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // dup2 leaves the copy on descriptor 1 without close-on-exec, so it survives the exec although
    // the caller's descriptor does not.
    if (outFd >= 0) ::dup2(outFd, 1);
    ::execve(path->c_str(), av.data(), ev.data());
    int e = errno;
    ssize_t w = ::write(report[1], &e, sizeof e);
    (void)w;
    ::_exit(127);
  }
  ::close(report[1]);
  int childErr = 0;
  ssize_t got;
  while ((got = ::read(report[0], &childErr, sizeof childErr)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  // A full int arrived, so the exec failed. The child is reaped here because the caller gets an
  // error instead of a pid and could not do it.
  if (got == sizeof childErr) {
    int st;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected("fork/exec " + *path + ": " + errText(childErr));
  }
  return pid;
}

ChildEnd reap(pid_t pid) {
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  return endOf(st);
}

// The region picker, killed when this process is told to stop.
std::expected<std::string, std::string> pick(const recorder& r) {
  // slurp writes its answer into this pipe. The parent closes its own write end right after the
  // spawn; otherwise the read loop would not see end of file when the picker exits.
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::unexpected(errText(errno));
  // The format yields, for example, "DP-1|100,200 640x480": the output name, a bar, then the
  // geometry in the form gsrRegion takes.
  auto pid = spawn("slurp", {"slurp", "-f", "%o|%x,%y %wx%h"}, r.e.List(), out[1]);
  ::close(out[1]);
  if (!pid) {
    ::close(out[0]);
    return std::unexpected(pid.error());
  }
  std::string text;
  bool killed = false;
  for (;;) {
    pollfd fds[2] = {{out[0], POLLIN, 0}, {g_cancelPipe[0], POLLIN, 0}};
    // Tested before each poll. After the kill the loop keeps reading until end of file, so the
    // child is still reaped and its end by a signal becomes the error returned.
    if (g_cancelled && !killed) {
      ::kill(*pid, SIGKILL);
      killed = true;
    }
    // The cancel pipe is dropped from the set once the picker is killed: it stays readable, and
    // polling it again would spin the loop until the picker's end of file.
    int n = ::poll(fds, g_cancelPipe[0] >= 0 && !killed ? 2 : 1, -1);
    if (n < 0 && errno == EINTR) continue;
    if (fds[0].revents) {
      char buf[4096];
      ssize_t got = ::read(out[0], buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      text.append(buf, static_cast<std::size_t>(got));
    }
  }
  ::close(out[0]);
  ChildEnd end = reap(*pid);
  if (!end.ok()) return std::unexpected(end.error());
  return text;
}

// The state files of a running recording, removed once on every way out.
struct Published {
  std::string state;
  bool armed = false;
  void removeOnce() {
    if (!armed) return;
    armed = false;
    for (const char* n : {"recorder.pid", "recorder-status.json", "recorder.stop"}) ::unlink((state + "/" + n).c_str());
  }
  ~Published() { removeOnce(); }
};

// Publishes the status document the shell reads, by writing a temporary file and renaming it over
// the old one, so a reader finds either the old or the new document whole. `active` is the mode
// being recorded and r.audioMode the one asked for; audioFallback is true when they differ.
std::expected<void, std::string> writeStatus(const recorder& r, pid_t pid, const std::string& spec,
                                             const std::string& active) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  doc["activeAudioMode"] = active;
  doc["audioFallback"] = active != r.audioMode;
  doc["audioSource"] = spec;
  doc["recorderPid"] = pid;
  doc["requestedAudioMode"] = r.audioMode;
  std::string text = gofmt::Marshal(doc) + "\n";
  // The temporary file lies in the state directory itself because rename can replace a file
  // atomically only within one filesystem.
  std::string tmpl = r.state + "/.recorder-status.XXXXXX";
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return std::unexpected("open " + r.state + "/.recorder-status.*: " + errText(errno));
  bool renamed = false;
  auto cleanup = [&] {
    if (!renamed) ::unlink(tmpl.c_str());
  };
  ::fchmod(fd, 0600);
  // write may take less than it was given, so the loop drops what was accepted and goes on with
  // the rest.
  std::string_view rest = text;
  while (!rest.empty()) {
    ssize_t w = ::write(fd, rest.data(), rest.size());
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) {
      // errno is saved first, since close and unlink may overwrite it before the message is built.
      int e = errno;
      ::close(fd);
      cleanup();
      return std::unexpected("write " + tmpl + ": " + errText(e));
    }
    rest.remove_prefix(static_cast<std::size_t>(w));
  }
  if (::close(fd) != 0) {
    int e = errno;
    cleanup();
    return std::unexpected("close " + tmpl + ": " + errText(e));
  }
  std::string target = r.state + "/recorder-status.json";
  if (::rename(tmpl.c_str(), target.c_str()) != 0) {
    int e = errno;
    cleanup();
    return std::unexpected("rename " + tmpl + " " + target + ": " + errText(e));
  }
  // From here the temporary name no longer exists and cleanup has nothing to remove.
  renamed = true;
  return {};
}

// Writes the pid in decimal and a newline, the form statusOwner reads back. O_NOFOLLOW makes the
// open fail when recorder.pid is a symlink, so the truncation can't hit a file elsewhere.
std::expected<void, std::string> writePid(const std::string& state, pid_t pid) {
  std::string path = state + "/recorder.pid";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected("open " + path + ": " + errText(errno));
  std::string text = std::to_string(pid) + "\n";
  ssize_t w = ::write(fd, text.data(), text.size());
  int e = errno;
  if (::close(fd) != 0 && w >= 0) {
    return std::unexpected("close " + path + ": " + errText(errno));
  }
  // A short write sets no errno, so it is reported as EIO; a failed one uses the errno saved
  // before the close.
  if (w != static_cast<ssize_t>(text.size())) return std::unexpected("write " + path + ": " + errText(w < 0 ? e : EIO));
  return {};
}

// Algorithms 4: the recorder runs until it exits or this process is told
// to stop it.
std::expected<void, std::string> runRecording(const recorder& r, const std::string& socket, const std::string& target,
                                              const std::vector<std::string>& args, const std::string& spec,
                                              const std::string& active) {
  session::Env env = r.e;
  // The mark recorderOwns looks for in /proc/<pid>/environ. Without it later calls would not
  // recognise this recorder and could not stop it.
  env.Set("NEXIL_MANAGED_RECORDER", "1");
  std::vector<std::string> argv = {"gpu-screen-recorder", "-w", target};
  argv.insert(argv.end(), args.begin(), args.end());
  // A hangup or a Ctrl+C reaches this process, which stops the recorder
  // the way that saves the video.
  auto started = spawn("gpu-screen-recorder", argv, env.List(), -1, true);
  if (!started) return std::unexpected(started.error());
  pid_t pid = *started;

  // The waiter hands the exit over through a channel of one slot.
  int done[2];
  // One byte on this pipe means the recorder has been reaped. It lets the main loop wait for the
  // exit and for a cancel in a single poll.
  if (::pipe2(done, O_CLOEXEC) != 0) {
    ::kill(pid, SIGKILL);
    reap(pid);
    return std::unexpected(errText(errno));
  }
  ChildEnd end;
  std::atomic<bool> ended{false};
  // The order matters: `end` is filled, then `ended` is stored with release, then the byte is
  // sent. The acquire load in waitExit pairs with that store, so `end` may be read once waitExit
  // has returned.
  std::thread waiter([pid, &end, &ended, w = done[1]] {
    end = reap(pid);
    ended.store(true, std::memory_order_release);
    ssize_t n = ::write(w, "x", 1);
    (void)n;
  });
  // The waiter sends a single byte. After it has been taken another read would block, since this
  // process holds the write end open, so `received` lets waitExit and exited be called repeatedly.
  bool received = false;
  auto waitExit = [&] {
    if (!received) {
      char c;
      while (::read(done[0], &c, 1) < 0 && errno == EINTR) {
      }
      while (!ended.load(std::memory_order_acquire)) std::this_thread::yield();
      received = true;
    }
  };
  // A poll with no timeout: it asks whether the exit has been announced without taking the byte,
  // which waitExit still needs.
  auto exited = [&] {
    if (received) return true;
    pollfd p{done[0], POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  };
  // The way out of the function once the waiter runs. The thread is joined before the pipe closes
  // because it writes to done[1], and before the locals it refers to go away; destroying a
  // joinable std::thread would end the program.
  auto finish = [&](std::expected<void, std::string> result) {
    waitExit();
    waiter.join();
    ::close(done[0]);
    ::close(done[1]);
    return result;
  };
  // Reads `end`, so waitExit has to come first. A recorder stopped by another `__record` call also
  // ends up here, and its clean exit counts as a success.
  auto result = [&]() -> std::expected<void, std::string> {
    if (end.ok()) return {};
    return std::unexpected(end.error());
  };
  // Step 6: the stop, with SIGKILL after a failed one.
  auto stop = [&]() -> std::expected<void, std::string> {
    // stopRecorder may fail merely because the recorder ended by itself in the meantime. So after
    // a failure exited() decides: if the recorder is gone, its own exit is the result; if it still
    // runs, it is killed and the stop's error is returned.
    auto stopped = stopRecorder(pid, socket);
    if (stopped) {
      waitExit();
      return result();
    }
    if (!exited()) {
      ::kill(pid, SIGKILL);
      waitExit();
      return std::unexpected(stopped.error());
    }
    waitExit();
    return result();
  };

  // Without its state files the shell could not follow the recording, so a failed write stops the
  // recorder, and the write's error is reported rather than the stop's result.
  if (auto w = writePid(r.state, pid); !w) {
    (void)stop();
    return finish(std::unexpected(w.error()));
  }
  if (auto w = writeStatus(r, pid, spec, active); !w) {
    (void)stop();
    return finish(std::unexpected(w.error()));
  }
  for (;;) {
    // The flag is tested before each wait. A signal landing between this test and the poll leaves
    // its byte in the pipe, so the poll returns at once and the next round sees the flag.
    if (g_cancelled) return finish(stop());
    pollfd fds[2] = {{done[0], POLLIN, 0}, {g_cancelPipe[0], POLLIN, 0}};
    int n = ::poll(fds, g_cancelPipe[0] >= 0 ? 2 : 1, -1);
    if (n < 0 && errno == EINTR) continue;
    if (fds[0].revents) {
      waitExit();
      return finish(result());
    }
  }
}

// The Discord copy; reports nothing but notifications.
void compress(const recorder& r, const std::string& path) {
  auto dc = r.cfg.find("discordCompress");
  if (dc == r.cfg.end() || !dc->is_object()) return;
  // Reads a setting of the discordCompress object as text, whatever its JSON type; an absent or
  // null member gives the default.
  auto text = [&](const char* key, const std::string& def) {
    auto it = dc->find(key);
    if (it == dc->end() || it->is_null()) return def;
    return goValueText(*it);
  };
  if (!detail::yesWord(text("enabled", "false"))) return;
  std::string accel = r.e.Get("NEXIL_ACCEL");
  if (accel.empty()) accel = r.e.home("XDG_DATA_HOME", ".local/share") + "/nexil/accel/current/nexil-accel";
  std::string copy = path;
  // The extension is cut only when the last dot comes after the last slash, so a dot in a folder
  // name is left alone: "/v/clip.mp4" gives "/v/clip.discord.mp4", and "/v.1/clip" gives
  // "/v.1/clip.discord.mp4".
  std::size_t slash = path.rfind('/');
  std::size_t dot = path.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) copy = path.substr(0, dot);
  copy += ".discord.mp4";
  std::vector<std::string> argv = {accel,
                                   "compress-discord",
                                   "--input",
                                   path,
                                   "--output",
                                   copy,
                                   "--target-mb",
                                   text("targetSizeMb", "10"),
                                   "--safety-margin-mb",
                                   text("safetyMarginMb", "0.5"),
                                   "--audio-kbps",
                                   text("audioBitrateKbps", "96"),
                                   "--preset",
                                   text("preset", "slow"),
                                   "--max-dimension",
                                   text("maxDimension", "1280"),
                                   "--quiet",
                                   "--json"};
  // onlyIfNeeded defaults to true, so --force is added only when the setting is present and does
  // not read as yes.
  if (!detail::yesWord(text("onlyIfNeeded", "true"))) argv.push_back("--force");

  std::string cacheDir = r.e.home("XDG_CACHE_HOME", ".cache") + "/nexil";
  if (!mkdirAll(cacheDir, 0700)) return;
  // One lock for the user's cache directory, so copies from several recordings are made one after
  // another. Unlike the recorder lock, this one is waited for.
  std::string lockPath = cacheDir + "/discord-compress.lock";
  int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0) return;
  // The holder's run is bounded by the copy's limit, so this wait is too.
  int rc;
  while ((rc = ::flock(lock, LOCK_EX)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    ::close(lock);
    return;
  }
  r.notify("Compressing recording", "Creating Discord-ready copy");
  base::proc::Spec spec;
  spec.path = accel;
  spec.argv = argv;
  spec.env = r.e.List();
  spec.in = base::proc::Input::Null;
  spec.err = base::proc::Output::Discard;
  spec.session = true;
  spec.timeout = detail::compressLimit();
  base::proc::Result run = base::proc::Run(spec);
  std::string name = std::filesystem::path(path).filename().string();
  bool ok = run.started && !run.timed_out && run.exited && run.code == 0;
  std::string status;
  if (ok) {
    // The copy counts only when the answer is a JSON object whose members
    // read as texts and the copy is there, not merely when the program
    // ended well.
    J doc = gofmt::Decode<J>(run.out);
    // A document that is not an object counts as a failed run, even though the program exited with
    // 0.
    ok = doc.is_object();
    if (ok) {
      for (auto it = doc.begin(); it != doc.end(); ++it) {
        std::string k;
        // Keys are compared with ASCII letters lowered, so "Status" and "status" are the same
        // member. A null is accepted and leaves `status` as it was; "output" is checked for its
        // type but its text is not used.
        for (char c : it.key()) k += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (k != "status" && k != "output") continue;
        if (!it->is_string() && !it->is_null()) ok = false;
        else if (k == "status" && it->is_string()) status = it->get<std::string>();
      }
    }
  }
  if (!ok) {
    r.notify("Discord compression failed", "Original recording was kept.");
  } else if (status == "skipped") {
    // The program made no copy in this case, so none is looked for.
    r.notify("Recording already Discord-ready", name);
  } else {
    // For other statuses the file itself decides: it has to be a regular file with at least one
    // byte.
    struct stat st{};
    if (::stat(copy.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      r.notify("Discord-ready recording", std::filesystem::path(copy).filename().string());
    } else {
      r.notify("Discord compression failed", "Original recording was kept.");
    }
  }
  ::close(lock);
}

// Prints the error, shows it as a notification unless `quiet`, and returns the exit code 1, so
// callers can return its result directly.
int failed(const recorder& r, const std::string& error, bool quiet) {
  base::err("nexil recorder: " + error + "\n");
  if (!quiet) r.notify("Recording failed", error);
  return 1;
}

}  // namespace

// Reads the words in order; a repeated option with a value keeps the last one. `probeBeforeError`
// is written only on failure, and tells runRecord whether to keep the error out of the
// notifications.
std::expected<RecordWords, std::string> parseRecord(Args args, bool* probeBeforeError) {
  RecordWords w;
  bool region = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto fail = [&](std::string e) {
      if (probeBeforeError) *probeBeforeError = w.probe;
      return std::unexpected(std::move(e));
    };
    if (a == "--stop") {
      w.stop = true;
    } else if (a == "--sound") {
      w.sound = true;
    } else if (a == "--fullscreen") {
      w.fullscreen = true;
    } else if (a == "--probe-capabilities") {
      w.probe = true;
    } else if (a == "--region" || a == "--output") {
      // An empty value is refused like a missing one, so an empty `region` or `output` in the
      // result means the option was not given.
      if (i + 1 >= args.size() || args[i + 1].empty()) return fail("missing value for " + a);
      (a == "--region" ? w.region : w.output) = args[++i];
      if (a == "--region") region = true;
    } else {
      return fail("unknown recorder option " + gofmt::Quote(a));
    }
  }
  // Checked after the loop, so the order of the two options makes no difference.
  if (w.fullscreen && region) {
    if (probeBeforeError) *probeBeforeError = w.probe;
    return std::unexpected("choose fullscreen or region");
  }
  return w;
}

// The path that identifies a session. With WAYLAND_DISPLAY "wayland-1" and a runtime directory of
// /run/user/1000 it is /run/user/1000/wayland-1; an absolute display is used as it is. Both are
// cleaned, so different spellings of one path compare equal. An empty display gives "", which
// recorderOwns matches with nothing.
std::string recordSocket(const session::Env& env) {
  std::string display = env.Get("WAYLAND_DISPLAY");
  if (display.empty()) return "";
  if (display.starts_with('/')) return cleanPath(display);
  return cleanPath(session::runtimeDirOf(env) + "/" + display);
}

// True when the process belongs to this user, has the recorder's name, carries the managed mark
// and was started for the same Wayland socket. Anything that can't be read counts as no. A
// recorder the user started by hand lacks the mark and is left alone.
bool recorderOwns(pid_t pid, const std::string& socket) {
  if (socket.empty() || pid <= 0) return false;
  std::string dir = "/proc/" + std::to_string(pid);
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0 || st.st_uid != ::getuid()) return false;
  auto comm = readProc(dir + "/comm");
  // The kernel keeps 15 characters of a process name, so "gpu-screen-recorder" appears as
  // "gpu-screen-reco".
  if (!comm || detail::trimSpace(*comm) != "gpu-screen-reco") return false;
  auto environ = readProc(dir + "/environ");
  if (!environ) return false;
  std::vector<std::string> entries;
  std::size_t start = 0;
  while (start < environ->size()) {
    std::size_t nul = environ->find('\0', start);
    // environ holds NUL-terminated entries; a last one without its NUL is still taken up to the
    // end.
    if (nul == std::string::npos) nul = environ->size();
    entries.push_back(environ->substr(start, nul - start));
    start = nul + 1;
  }
  // The socket is worked out from the recorder's own environment by the same function the caller
  // used, so both sides follow the same rules.
  session::Env env = session::NewEnv(entries);
  return env.Get("NEXIL_MANAGED_RECORDER") == "1" && recordSocket(env) == socket;
}

// Scans /proc for the managed recorders of this session. A /proc that can't be opened gives an
// empty list, the same as no recorder running.
std::vector<pid_t> recorderPIDs(const session::Env& env) {
  std::vector<pid_t> out;
  std::string socket = recordSocket(env);
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    if (isDecimal(e->d_name)) names.emplace_back(e->d_name);
  }
  ::closedir(d);
  // Sorted as text, so "1000" comes before "999"; the order is stable but not numeric.
  std::sort(names.begin(), names.end());
  for (const auto& n : names) {
    pid_t pid = static_cast<pid_t>(std::strtol(n.c_str(), nullptr, 10));
    if (recorderOwns(pid, socket)) out.push_back(pid);
  }
  return out;
}

namespace {

// A recorder process that still runs: one that has ended but is not yet
// reaped (a zombie) runs nothing and owns nothing.
bool recorderAlive(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid);
  auto comm = readProc(dir + "/comm");
  if (!comm || detail::trimSpace(*comm) != "gpu-screen-reco") return false;
  auto stat = readProc(dir + "/stat");
  if (!stat) return false;
  // The name in /proc/<pid>/stat stands in parentheses and may itself contain one, so the last ")"
  // is searched. In "1234 (gpu-screen-reco) Z ..." the state letter is two characters after it. A
  // line that can't be taken apart counts as alive, which keeps the state files.
  auto close = stat->rfind(')');
  return close == std::string::npos || close + 2 >= stat->size() || (*stat)[close + 2] != 'Z';
}

// The recorder recorder.pid names; none when it names no process.
std::optional<pid_t> statusOwner(const std::string& state) {
  auto text = readProc(state + "/recorder.pid");
  if (!text) return std::nullopt;
  std::string t = detail::trimSpace(*text);
  std::string_view digits = t;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  // Nine digits at most keep the value inside pid_t: 999999999 is below 2147483647.
  if (!isDecimal(digits) || digits.size() > 9) return std::nullopt;
  return static_cast<pid_t>(std::strtoll(t.c_str(), nullptr, 10));
}

// The state files of a recording whose starter is gone (killed, or ended
// by a signal it could not handle) while its recorder has ended too. A
// live starter holds the recorder lock from before it writes them until
// after it removes them, so they are only taken when the lock is free.
void clearLeftState(const std::string& state) {
  const std::string lockPath = state + "/recorder.lock";
  // Opened without O_CREAT: runRecord makes the lock file before anything else in the state
  // directory, so its absence means there is nothing to clear.
  int lock = ::open(lockPath.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (lock < 0) return;
  // Doesn't wait. A held lock means a starter is still at work and removes its files itself, which
  // is common right after its recorder was stopped by another call.
  if (::flock(lock, LOCK_EX | LOCK_NB) == 0) {
    auto owner = statusOwner(state);
    if (!owner || !recorderAlive(*owner)) {
      for (const char* n : {"recorder.pid", "recorder-status.json", "recorder.stop"}) ::unlink((state + "/" + n).c_str());
    }
  }
  ::close(lock);
}

}  // namespace

// Sends SIGINT and waits for the process to end. A process already gone counts as stopped. On a
// timeout it returns an error without killing, leaving that to the caller.
std::expected<void, std::string> stopRecorder(pid_t pid, const std::string& socket) {
  // Opened before the ownership check so that the check and the signal concern the same process;
  // checking first would leave a gap in which the pid could pass to another one.
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) {
    if (errno == ESRCH) return {};
    return std::unexpected("pidfd_open: " + errText(errno));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // The pidfd pins the process: a reused id is never signalled.
  if (!recorderOwns(pid, socket)) return std::unexpected("recorder belongs to another session");
  if (::syscall(SYS_pidfd_send_signal, fd, SIGINT, nullptr, 0) != 0) {
    if (errno == ESRCH) return {};
    return std::unexpected("pidfd_send_signal: " + errText(errno));
  }
  int wait = static_cast<int>(detail::stopPoll().count());
  // A pidfd turns readable when its process ends, even if that process is not our child. The wait
  // lasts at most about 120 times stopPoll(). When poll itself fails, the sleep keeps the rounds
  // from running out at once.
  for (int i = 0; i < 120; ++i) {
    pollfd p{fd, POLLIN, 0};
    int n = ::poll(&p, 1, wait);
    if (n > 0) return {};
    if (n < 0) std::this_thread::sleep_for(std::chrono::milliseconds(wait));
  }
  return std::unexpected("recorder did not exit");
}

// One call of the toggle: answer a probe, stop what runs, or lock, choose the target, record and
// save. The call that starts a recording stays until it ends; a second call signals the recorder,
// and the first then sees the exit and finishes the work.
int runRecord(Args args) {
  recorder r = newRecorder();
  bool probeFirst = false;
  auto words = parseRecord(args, &probeFirst);
  // An error after --probe-capabilities goes to standard error alone, as does a failing probe
  // below: no recording was asked for, so "Recording failed" is not shown.
  if (!words) return failed(r, words.error(), probeFirst);
  if (words->probe) {
    r.detect();
    if (auto p = r.probe(); !p) return failed(r, p.error(), true);
    return 0;
  }
  auto fail = [&r](const std::string& e) { return failed(r, e, false); };

  std::string socket = recordSocket(r.e);
  if (socket.empty() || !session::isSocket(socket)) return fail("Wayland socket unavailable");

  // Any call stops a managed recording of this session.
  std::vector<pid_t> running = recorderPIDs(r.e);
  if (!running.empty()) {
    for (pid_t pid : running) {
      // The first recorder that can't be stopped ends the call with an error; later ones in the
      // list are not tried.
      if (auto s = stopRecorder(pid, socket); !s) return fail(s.error());
    }
    clearLeftState(r.state);
    return 0;
  }
  // --stop with nothing running succeeds, and must not go on to start a recording.
  if (words->stop) {
    clearLeftState(r.state);
    return 0;
  }

  if (auto made = mkdirAll(r.state, 0700); !made) return fail(made.error());
  std::string lockPath = r.state + "/recorder.lock";
  // Held from here until the state files are removed. The lock belongs to the open descriptor, so
  // the kernel drops it even when this process is killed, which clearLeftState relies on.
  int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0) return fail("open " + lockPath + ": " + errText(errno));
  struct LockFile {
    int fd;
    ~LockFile() { ::close(fd); }
  } lockFile{lock};
  if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return fail("another managed recording is starting or active");
    return fail("flock " + lockPath + ": " + errText(errno));
  }
  // Looked up again under the lock: another call may have started a recorder between the first
  // scan and the flock.
  if (!recorderPIDs(r.e).empty()) return fail("recording already active");
  // A recorder just stopped may still be on its way out: it gets a few
  // seconds to end before it counts as another one.
  if (auto owner = statusOwner(r.state)) {
    for (int i = 0; i < 20 && recorderAlive(*owner); ++i) std::this_thread::sleep_for(detail::stopPoll());
    if (recorderAlive(*owner)) return fail("another recorder owns the status file");
  }

  // From here a stop signal no longer ends the process by itself, so the steps that follow have to
  // look at g_cancelled or wait on the pipe.
  catchCancel();
  r.detect();
  if (r.encoders.empty()) return fail("GPU Screen Recorder unavailable or no supported video encoder detected");

  std::string dir = r.v("savePath", "");
  if (dir.empty()) {
    // A relative answer names no folder of the user's.
    dir = base::xdg_absolute(r.output("xdg-user-dir", {"VIDEOS"}).c_str());
    // xdg-user-dir answers with the home directory when no videos folder is configured, so that
    // answer is treated like none and "Videos" below it is used.
    const std::string home = base::home_dir(r.e.Get("HOME").c_str());
    if (dir.empty() || dir == home) dir = base::need_home(r.e.Get("HOME").c_str()) + "/Videos";
  }
  if (auto made = mkdirAll(dir, 0700); !made) return fail(made.error());

  // The configured name is a format for `date`. A failed run gives an empty text, and a slash
  // would lead out of the save folder; both are refused below.
  std::string name = r.output("date", {"+" + r.v("recordingNameFormat", "recording_%Y-%m-%d_%H.%M.%S")});
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    return fail("invalid recording filename");
  }
  std::string path;
  // Takes the first free name: "clip.mp4", then "clip_1.mp4", "clip_2.mp4". lstat makes a dangling
  // symlink count as taken, and an error other than ENOENT ends the search instead of looping on.
  for (int n = 0;; ++n) {
    path = dir + "/" + name + (n == 0 ? "" : "_" + std::to_string(n)) + ".mp4";
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) break;
      return fail("lstat " + path + ": " + errText(errno));
    }
  }

  std::string output = words->output;
  // The focused output is asked for only when the target is known without the picker; the picker's
  // answer names its own output.
  if (output.empty() && (words->fullscreen || !words->region.empty())) output = r.focusedOutput();
  if (!output.empty() && !r.outputs.contains(output)) {
    return fail("GPU Screen Recorder cannot capture output " + gofmt::Quote(output) + " (nested or unsupported output)");
  }
  std::string target;
  if (words->fullscreen) {
    if (output.empty()) {
      // Without a known focus, a single output leaves no doubt; with none or several the call
      // fails rather than guess.
      if (r.outputs.size() != 1) return fail("cannot determine the focused monitor");
      output = *r.outputs.begin();
    }
    target = output;
  } else {
    if (!words->region.empty() && output.empty()) return fail("cannot determine region output");
    if (!r.regionAvailable) return fail("GPU Screen Recorder region capture is unavailable");
    std::string selection = words->region;
    if (selection.empty()) {
      auto picked = pick(r);
      if (!picked) return fail("selection cancelled: " + picked.error());
      std::string answer = detail::trimSpace(*picked);
      auto bar = answer.find('|');
      // The part before the bar has to be an output the recorder offers. For "DP-1|100,200
      // 640x480" the rest becomes the selection, and gsrRegion turns it into "640x480+100+200".
      if (bar == std::string::npos || !r.outputs.contains(answer.substr(0, bar))) {
        return fail("region is not on a supported physical monitor");
      }
      selection = answer.substr(bar + 1);
    }
    auto geometry = gsrRegion(selection);
    if (!geometry) return fail(geometry.error());
    target = *geometry;
  }

  auto [spec, active] = r.audio(words->sound);
  // Without --sound the requested mode in the status file is "none" and not the configured one.
  if (!words->sound) r.audioMode = "none";
  // Last look before the recorder starts, for a signal that came during detection or target
  // selection.
  if (g_cancelled) return fail("context canceled");

  // Armed before the first file is written. Declared after lockFile, it is also destroyed before
  // it, so on an early return the files go while the lock is still held.
  Published published{r.state, true};
  r.notify("Starting recording", std::filesystem::path(path).filename().string());
  auto recorded = runRecording(r, socket, target, r.args(path, spec), spec, active);
  // Done before the unlock, or a new starter could have its fresh files deleted. The lock is then
  // given up early so that another recording can start while the Discord copy is being made.
  published.removeOnce();
  ::flock(lock, LOCK_UN);
  if (!recorded) return fail(recorded.error());
  struct stat st{};
  // A clean exit is not enough: the file has to exist and hold at least one byte before it is
  // announced or compressed.
  if (::stat(path.c_str(), &st) == 0 && st.st_size > 0) {
    r.notify("Recording saved", path);
    compress(r, path);
    return 0;
  }
  return fail("GPU Screen Recorder did not produce a video");
}

// Drops the command word itself, so `words` must hold at least one element.
std::optional<int> recordWord(Args words) { return runRecord(words.subspan(1)); }

}  // namespace nexil::cmd
