// A stand-in for the shell runtime, built under the file name `qs` so its
// process name is right.
//
//   qs [-n] -p PATH        an instance: writes and locks instance.lock in
//                          <XDG_RUNTIME_DIR>/quickshell/by-id/<id>/, links
//                          by-pid/<pid> and by-shell/<shell id>/<id> to it,
//                          listens on ipc.sock and prints "ready <id>".
//   qs [-n] -d -p PATH     the same, detached: the first process forks,
//                          the child becomes the instance in a session of
//                          its own with its standard streams on /dev/null,
//                          and the first process exits 0 once the child
//                          holds its instance lock (1 if it never does).
//   qs ipc --pid N call …  a short-lived client: hands its argv and
//                          environment to instance N over ipc.sock and
//                          answers with what the instance's script says.
//   qs --version           prints $FAKEQS_VERSION (else "quickshell 0.0.0
//                          (fake)") and a newline.
//   qs [-n] -p PATH kill   ends (SIGTERM) the live instances of PATH's shell;
//                          with FAKEQS_KILL_SCRIPT=DIR records its argv in
//                          DIR/runs/<n>/argv first.
//   qs -p PATH log [--rules R]      prints the log of an instance: of the
//   qs log --path PATH [--rules R]  newest one (live or ended) of PATH's
//   qs log --pid N [--rules R]      shell, or of the live instance N.
//                          Lines whose first word is DEBUG are left out
//                          unless a rule turns on every category (`*=true`
//                          or `*.debug=true`), as the runtime hides debug
//                          output by default.
//
// Started through a link named nexil-shell it is the same instance, under
// that process name. FAKEQS_EXIT_ON_START=1 makes anything but --version
// exit 0 at once: the end point of a benchmark of the launch before it.
//
// The instance's script and records live in $FAKEQS_DIR:
//   default/{exit,out,err,signal,delay_ms}   the answer of every call
//   call-<n>/…                               the n-th call's answer
//   calls/<n>/{argv,env,time_ns}             each call (NUL-separated,
//                                            CLOCK_MONOTONIC nanoseconds)
// Instance options (environment): FAKEQS_SHELL_ID (default nexil),
// FAKEQS_NO_LISTEN=1, FAKEQS_TIME_SPEC (default 1), and how the runtime
// misbehaves: FAKEQS_APPEAR_DELAY_MS=N (the instance appears only after
// N ms; a detached start's first process exits at once),
// FAKEQS_NEVER_APPEAR=1 (exits 0 at once and no instance ever appears),
// FAKEQS_IGNORE_TERM=1 (the instance ignores SIGTERM).
//
// The log: with FAKEQS_LOG=FILE an instance prints FILE's bytes on its
// standard output after its ready line (where a service manager's journal
// takes them) and keeps them in log.txt of its by-id directory, which `log`
// reads; bytes appended to FILE while it runs follow within 20 ms, so a
// test can grow the log while the program under test polls it. A log
// reader given FAKEQS_LOG_SCRIPT=DIR records its argv in DIR/runs/<n>/argv
// and, when DIR/run-<n>/{exit,out,err} exists, answers that instead.
//
// The development target: with $FAKEQS_DIR/dev/ present the instance
// answers these calls itself (a call-<n>/ answer still comes first):
//   dev list                 prints dev/list
//   dev open ID              prints "ok:ID", or REPLY from a line
//                            "ID<TAB>REPLY" of dev/open-replies; the n-th
//                            open (counted over every id) first empties the
//                            kept log when dev/visit-<n>/cut exists, then
//                            appends dev/visit-<n>/log to it
//   dev close                prints nothing
//   panelFamily set F        prints dev/family-reply; rewrites the member
//                            "panelFamily" of the file named in dev/config
//                            to F (by rename) once that file has been opened
//                            dev/family-after times since (0 or no file: at
//                            once; "never": not at all), as the real shell
//                            stores the family a moment after the call.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/fakes/qs_lockfile.h"
#include "tests/testkit/fd_io.h"

extern char** environ;

#if defined(__SANITIZE_ADDRESS__)
// The leak check at exit stops the world from a traced clone; under runsv,
// with SIGTERM arriving meanwhile, it was seen to spin for good. A stand-in
// has nothing to prove about leaks.
// Asked at the check itself, so it holds whatever ASAN_OPTIONS says.
extern "C" int __lsan_is_turned_off() { return 1; }
#endif

namespace {

using testkit::fd::read_file;
using testkit::fd::write_all;
using testkit::fd::write_file;

std::string env(const char* name, const char* fallback = "") {
  const char* v = getenv(name);
  return v ? v : fallback;
}

bool readAll(int fd, void* buf, size_t len) {
  char* p = static_cast<char*>(buf);
  while (len > 0) {
    ssize_t n = read(fd, p, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

void mkdirs(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0700);
  }
}

// Messages on the socket: a count of fields, each a 32-bit length and bytes.
bool sendFields(int fd, const std::vector<std::string>& fields) {
  std::string msg;
  auto put = [&](uint32_t v) { msg.append(reinterpret_cast<const char*>(&v), 4); };
  put(static_cast<uint32_t>(fields.size()));
  for (const auto& f : fields) {
    put(static_cast<uint32_t>(f.size()));
    msg += f;
  }
  return write_all(fd, msg);
}

bool recvFields(int fd, std::vector<std::string>& fields) {
  uint32_t count;
  if (!readAll(fd, &count, 4) || count > 100000) return false;
  fields.clear();
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t len;
    if (!readAll(fd, &len, 4) || len > (64u << 20)) return false;
    std::string f(len, '\0');
    if (len && !readAll(fd, f.data(), len)) return false;
    fields.push_back(std::move(f));
  }
  return true;
}

int connectTo(const std::string& dir) {
  // chdir keeps long sandbox paths within the socket address limit.
  if (chdir(dir.c_str()) != 0) return -1;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, "ipc.sock");
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int client(int argc, char** argv) {
  std::string pid;
  for (int i = 2; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--pid") == 0) pid = argv[i + 1];
  }
  std::string byPid = env("XDG_RUNTIME_DIR") + "/quickshell/by-pid/" + pid;
  int fd = pid.empty() ? -1 : connectTo(byPid);
  if (fd < 0) {
    std::fprintf(stderr, "No running instance with pid %s.\n", pid.c_str());
    return 255;
  }
  std::vector<std::string> req;
  req.push_back(std::to_string(argc));
  for (int i = 0; i < argc; ++i) req.push_back(argv[i]);
  for (char** e = environ; *e; ++e) req.push_back(*e);
  std::vector<std::string> reply;
  if (!sendFields(fd, req) || !recvFields(fd, reply) || reply.size() != 4) {
    std::fprintf(stderr, "Lost connection to the instance.\n");
    return 255;
  }
  write_all(1, reply[2]);
  write_all(2, reply[3]);
  int sig = std::atoi(reply[1].c_str());
  if (sig > 0) {
    signal(sig, SIG_DFL);
    raise(sig);
  }
  return std::atoi(reply[0].c_str());
}

volatile sig_atomic_t stopping = 0;
void onTerm(int) { stopping = 1; }

long long monotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// The family change the development target owes: applied after `opens`
// more opens of the configuration file.
struct PendingFamily {
  std::string config;
  std::string family;
  int opens = -1;  // -1: none owed
  int watch = -1;
};
PendingFamily pendingFamily;
int inotifyFd = -1;

std::string baseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string dirName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string jsonQuote(const std::string& s) {
  std::string q = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') q += '\\';
    q += c;
  }
  return q + "\"";
}

// The file with its "panelFamily" member set to `family` (added first
// when it has none), replaced whole as the shell does.
void writeFamily(const std::string& config, const std::string& family) {
  std::string text;
  read_file(config, text);
  size_t key = text.find("\"panelFamily\"");
  size_t colon = key == std::string::npos ? key : text.find(':', key);
  size_t open = colon == std::string::npos ? colon : text.find('"', colon);
  size_t close = open;
  while (close != std::string::npos) {
    close = text.find('"', close + 1);
    if (close == std::string::npos || text[close - 1] != '\\') break;
  }
  if (close != std::string::npos) {
    text.replace(open, close + 1 - open, jsonQuote(family));
  } else if (size_t brace = text.find('{'); brace != std::string::npos) {
    bool empty = text.find_first_not_of(" \t\r\n", brace + 1) == text.find('}', brace);
    text.insert(brace + 1, "\"panelFamily\": " + jsonQuote(family) + (empty ? "" : ", "));
  } else {
    text = "{\"panelFamily\": " + jsonQuote(family) + "}\n";
  }
  std::string tmp = config + ".fakeqs-tmp";
  write_file(tmp, text);
  rename(tmp.c_str(), config.c_str());
}

// Counts the opens of the configuration file since the family was set.
void drainConfigOpens() {
  alignas(inotify_event) char buf[4096];
  for (;;) {
    ssize_t n = read(inotifyFd, buf, sizeof buf);
    if (n <= 0) return;
    for (ssize_t at = 0; at < n;) {
      auto* e = reinterpret_cast<inotify_event*>(buf + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      if (pendingFamily.opens <= 0 || e->wd != pendingFamily.watch || !(e->mask & IN_OPEN) || e->len == 0) continue;
      if (std::string(e->name) != baseName(pendingFamily.config)) continue;
      if (--pendingFamily.opens == 0) {
        writeFamily(pendingFamily.config, pendingFamily.family);
        pendingFamily.opens = -1;
      }
    }
  }
}

// The development target's answer to `words`, when it has one.
bool devAnswer(const std::string& scriptDir, const std::string& keptLog, const std::vector<std::string>& words,
               std::string& out) {
  std::string dev = scriptDir + "/dev";
  struct stat st {};
  if (stat(dev.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || words.size() < 2) return false;
  if (words[0] == "dev" && words[1] == "list" && words.size() == 2) {
    read_file(dev + "/list", out);
    return true;
  }
  if (words[0] == "dev" && words[1] == "close" && words.size() == 2) return true;
  if (words[0] == "dev" && words[1] == "open" && words.size() == 3) {
    static int opens = 0;
    std::string visit = dev + "/visit-" + std::to_string(++opens);
    if (stat((visit + "/cut").c_str(), &st) == 0) write_file(keptLog, "");
    std::string grown;
    if (read_file(visit + "/log", grown)) {
      int fd = open(keptLog.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      if (fd >= 0) {
        write_all(fd, grown);
        close(fd);
      }
    }
    out = "ok:" + words[2];
    std::string replies;
    read_file(dev + "/open-replies", replies);
    size_t start = 0;
    while (start < replies.size()) {
      size_t end = replies.find('\n', start);
      if (end == std::string::npos) end = replies.size();
      std::string line = replies.substr(start, end - start);
      size_t tab = line.find('\t');
      if (tab != std::string::npos && line.substr(0, tab) == words[2]) out = line.substr(tab + 1);
      start = end + 1;
    }
    return true;
  }
  if (words[0] == "panelFamily" && words[1] == "set" && words.size() == 3) {
    read_file(dev + "/family-reply", out);
    std::string config, after;
    if (!read_file(dev + "/config", config) || config.empty()) return true;
    read_file(dev + "/family-after", after);
    if (after == "never") {
      pendingFamily.opens = -1;
      return true;
    }
    int opens = std::atoi(after.c_str());
    if (opens <= 0) {
      writeFamily(config, words[2]);
      pendingFamily.opens = -1;
      return true;
    }
    if (inotifyFd < 0) inotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (pendingFamily.watch < 0 || pendingFamily.config != config) {
      pendingFamily.watch = inotify_add_watch(inotifyFd, dirName(config).c_str(), IN_OPEN);
    }
    pendingFamily.config = config;
    pendingFamily.family = words[2];
    pendingFamily.opens = opens;
    return true;
  }
  return false;
}

void serve(int conn, const std::string& scriptDir, const std::string& keptLog) {
  std::vector<std::string> req;
  if (!recvFields(conn, req) || req.empty()) return;
  long long now = monotonicNs();
  size_t argc = static_cast<size_t>(std::atoi(req[0].c_str()));
  std::string argvRec, envRec;
  for (size_t i = 1; i < req.size(); ++i) {
    std::string& dst = i <= argc ? argvRec : envRec;
    dst += req[i];
    dst += '\0';
  }
  std::string calls = scriptDir + "/calls";
  mkdirs(calls);
  // Counting from the last record, not from 1: a benchmark makes thousands
  // of calls, and a scan from 1 would make each later call slower than the
  // one before.
  static int last = 0;
  struct stat st {};
  if (last > 0 && stat((calls + "/" + std::to_string(last)).c_str(), &st) != 0) last = 0;
  int n = last + 1;
  while (stat((calls + "/" + std::to_string(n)).c_str(), &st) == 0) ++n;
  last = n;
  std::string rec = calls + "/" + std::to_string(n);
  std::string tmp = rec + ".tmp";
  mkdirs(tmp);
  write_file(tmp + "/argv", argvRec);
  write_file(tmp + "/env", envRec);
  write_file(tmp + "/time_ns", std::to_string(now));
  rename(tmp.c_str(), rec.c_str());

  std::string answer = scriptDir + "/call-" + std::to_string(n);
  std::string code = "0", sig = "0", out, err, delay;
  if (stat(answer.c_str(), &st) != 0) {
    // The words after `call`.
    std::vector<std::string> words;
    for (size_t i = 1; i <= argc && i < req.size(); ++i) {
      if (!words.empty() || req[i] == "call") words.push_back(req[i]);
    }
    if (!words.empty()) words.erase(words.begin());
    if (devAnswer(scriptDir, keptLog, words, out)) {
      sendFields(conn, {code, sig, out, err});
      return;
    }
    answer = scriptDir + "/default";
  }
  read_file(answer + "/exit", code);
  read_file(answer + "/signal", sig);
  read_file(answer + "/out", out);
  read_file(answer + "/err", err);
  if (read_file(answer + "/delay_ms", delay)) usleep(static_cast<useconds_t>(std::atoi(delay.c_str())) * 1000);
  sendFields(conn, {code, sig, out, err});
}

void sleepMs(long ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// Detaches: the caller's process waits for a word from the child that
// becomes the instance, or, when the instance comes late, not at all.
// Returns in the child, with the descriptor to report on (-1 for none).
int detach(bool wait) {
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) _exit(1);
  pid_t child = fork();
  if (child < 0) _exit(1);
  if (child > 0) {
    close(ready[1]);
    if (!wait) _exit(0);
    char c;
    ssize_t n;
    while ((n = read(ready[0], &c, 1)) < 0 && errno == EINTR) {
    }
    if (n == 1) _exit(0);
    std::fprintf(stderr, "qs: the detached instance did not start\n");
    _exit(1);
  }
  close(ready[0]);
  setsid();
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0) dup2(null, 0), dup2(null, 1), dup2(null, 2);
  if (!wait) {
    close(ready[1]);
    return -1;
  }
  return ready[1];
}

std::string shellFile(std::string path) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) path += "/shell.qml";
  if (!path.empty() && path[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) path = std::string(cwd) + "/" + path;
  }
  char real[PATH_MAX];
  return realpath(path.c_str(), real) ? std::string(real) : path;
}

// Copies what `source` gained since `offset` to the kept log and stdout.
void followLog(const std::string& source, off_t& offset, const std::string& kept, bool print = true) {
  int fd = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  std::string grown;
  char buf[65536];
  for (;;) {
    ssize_t n = pread(fd, buf, sizeof buf, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    grown.append(buf, static_cast<size_t>(n));
    offset += n;
  }
  close(fd);
  if (grown.empty()) return;
  int out = open(kept.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (out >= 0) {
    write_all(out, grown);
    close(out);
  }
  if (print) write_all(1, grown);
}

void writeView(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data.remove_prefix(static_cast<size_t>(n));
  }
}

bool debugShown(const std::vector<std::string>& rules) {
  bool shown = false;
  for (const auto& r : rules) {
    size_t start = 0;
    while (start <= r.size()) {
      size_t end = r.find_first_of(";\n", start);
      if (end == std::string::npos) end = r.size();
      std::string rule = r.substr(start, end - start);
      if (rule == "*=true" || rule == "*.debug=true") shown = true;
      if (rule == "*=false" || rule == "*.debug=false") shown = false;
      start = end + 1;
    }
  }
  return shown;
}

int logReader(int argc, char** argv) {
  std::string pid, path;
  std::vector<std::string> rules;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--pid") == 0) pid = argv[i + 1];
    if (std::strcmp(argv[i], "-p") == 0 || std::strcmp(argv[i], "--path") == 0) path = argv[i + 1];
    if (std::strcmp(argv[i], "--rules") == 0) rules.push_back(argv[i + 1]);
  }
  if (std::string script = env("FAKEQS_LOG_SCRIPT"); !script.empty()) {
    std::string runs = script + "/runs";
    mkdirs(runs);
    int n = 1;
    struct stat st {};
    // mkdir claims the number, so readers that run at once each get one.
    while (mkdir((runs + "/" + std::to_string(n)).c_str(), 0755) != 0) ++n;
    std::string argvRec;
    for (int i = 0; i < argc; ++i) argvRec += std::string(argv[i]) + '\0';
    write_file(runs + "/" + std::to_string(n) + "/argv", argvRec);
    std::string answer = script + "/run-" + std::to_string(n);
    if (stat(answer.c_str(), &st) == 0) {
      std::string code = "0", out, err;
      read_file(answer + "/exit", code);
      read_file(answer + "/out", out);
      read_file(answer + "/err", err);
      write_all(1, out);
      write_all(2, err);
      return std::atoi(code.c_str());
    }
  }
  std::string root = env("XDG_RUNTIME_DIR") + "/quickshell";
  std::string dir;
  if (!pid.empty()) {
    char real[PATH_MAX];
    if (realpath((root + "/by-pid/" + pid).c_str(), real)) dir = real;
    if (dir.empty()) {
      std::fprintf(stderr, "No running instance with pid %s.\n", pid.c_str());
      return 255;
    }
  } else if (!path.empty()) {
    std::string want = shellFile(path);
    long long newest = -1;
    if (DIR* d = opendir((root + "/by-id").c_str())) {
      while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::string candidate = root + "/by-id/" + e->d_name;
        std::string shell, started;
        if (!read_file(candidate + "/shell", shell) || shell != want) continue;
        read_file(candidate + "/started_ns", started);
        if (std::atoll(started.c_str()) > newest) newest = std::atoll(started.c_str()), dir = candidate;
      }
      closedir(d);
    }
    if (dir.empty()) {
      std::fprintf(stderr, "No instance of %s has a log.\n", want.c_str());
      return 1;
    }
  } else {
    std::fprintf(stderr, "usage: qs log (--pid N | --path PATH) [--rules RULES] | qs -p PATH log [--rules RULES]\n");
    return 2;
  }
  bool debug = debugShown(rules);
  int fd = open((dir + "/log.txt").c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0 || st.st_size == 0) {
    if (fd >= 0) close(fd);
    return 0;
  }
  // Mapped, and the runs of shown lines written straight from the mapping,
  // so that a long log costs the reader little beside the pipe.
  size_t size = static_cast<size_t>(st.st_size);
  void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  if (map == MAP_FAILED) return 1;
  std::string_view log(static_cast<const char*>(map), size);
  std::vector<std::string_view> runs;
  auto flush = [&] {
    std::vector<iovec> iov;
    for (auto r : runs) iov.push_back({const_cast<char*>(r.data()), r.size()});
    // writev may write less than asked; the rest goes piece by piece.
    ssize_t n = writev(1, iov.data(), static_cast<int>(iov.size()));
    size_t done = n > 0 ? static_cast<size_t>(n) : 0;
    for (auto r : runs) {
      if (done >= r.size()) {
        done -= r.size();
        continue;
      }
      writeView(1, r.substr(done));
      done = 0;
    }
    runs.clear();
  };
  size_t start = 0, run = 0;
  while (start < log.size()) {
    size_t nl = log.find('\n', start);
    size_t end = nl == std::string::npos ? log.size() : nl + 1;
    std::string_view line = log.substr(start, end - start);
    size_t word = line.find_first_not_of(" \t");
    bool isDebug = !debug && word != std::string_view::npos && line.substr(word).starts_with("DEBUG") &&
                   (line.size() == word + 5 || std::strchr(" \t:\n", line[word + 5]));
    if (isDebug) {
      if (start > run) runs.push_back(log.substr(run, start - run));
      if (runs.size() == 512) flush();
      run = end;
    }
    start = end;
  }
  if (run < log.size()) runs.push_back(log.substr(run));
  flush();
  munmap(map, size);
  return 0;
}

bool isLogRun(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "log") == 0) return true;
  // qs [-n] -p PATH log …
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-n") == 0) continue;
    if ((std::strcmp(argv[i], "-p") == 0 || std::strcmp(argv[i], "--path") == 0) && i + 1 < argc) {
      ++i;
      continue;
    }
    return std::strcmp(argv[i], "log") == 0;
  }
  return false;
}

// `qs [-n] -p PATH kill`: the last word after the options.
bool isKillRun(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-n") == 0) continue;
    if ((std::strcmp(argv[i], "-p") == 0 || std::strcmp(argv[i], "--path") == 0) && i + 1 < argc) {
      ++i;
      continue;
    }
    return std::strcmp(argv[i], "kill") == 0 && i + 1 == argc;
  }
  return false;
}

int killInstances(int argc, char** argv) {
  std::string path;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "-p") == 0 || std::strcmp(argv[i], "--path") == 0) path = argv[i + 1];
  }
  if (std::string script = env("FAKEQS_KILL_SCRIPT"); !script.empty()) {
    std::string runs = script + "/runs";
    mkdirs(runs);
    int n = 1;
    while (mkdir((runs + "/" + std::to_string(n)).c_str(), 0755) != 0) ++n;
    std::string argvRec;
    for (int i = 0; i < argc; ++i) argvRec += std::string(argv[i]) + '\0';
    write_file(runs + "/" + std::to_string(n) + "/argv", argvRec);
  }
  std::string root = env("XDG_RUNTIME_DIR") + "/quickshell/by-id";
  std::string want = shellFile(path);
  if (DIR* d = opendir(root.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::string candidate = root + "/" + e->d_name;
      std::string shell;
      if (!read_file(candidate + "/shell", shell) || shell != want) continue;
      int fd = open((candidate + "/instance.lock").c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      struct flock fl {};
      fl.l_type = F_WRLCK;
      fl.l_whence = SEEK_SET;
      if (fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK && fl.l_pid > 0) kill(fl.l_pid, SIGTERM);
      close(fd);
    }
    closedir(d);
  }
  return 0;
}

int instance(int argc, char** argv) {
  std::string path;
  bool daemonize = false;
  for (int i = 1; i < argc; ++i) {
    if (i + 1 < argc && (std::strcmp(argv[i], "-p") == 0 || std::strcmp(argv[i], "--path") == 0)) path = argv[i + 1];
    if (std::strcmp(argv[i], "-d") == 0 || std::strcmp(argv[i], "--daemonize") == 0) daemonize = true;
  }
  if (path.empty()) {
    std::fprintf(stderr, "usage: qs [-n] [-d] -p PATH | qs ipc --pid N call TARGET FUNCTION [ARGS...]\n");
    return 2;
  }
  if (env("FAKEQS_NEVER_APPEAR") == "1") return 0;
  long delay = std::atol(env("FAKEQS_APPEAR_DELAY_MS", "0").c_str());
  int ready = daemonize ? detach(delay <= 0) : -1;
  if (delay > 0) sleepMs(delay);
  struct stat st {};
  std::string resolved = shellFile(path);
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) path += "/shell.qml";
  if (path[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) path = std::string(cwd) + "/" + path;
  }

  std::string root = env("XDG_RUNTIME_DIR") + "/quickshell";
  char idbuf[32];
  std::snprintf(idbuf, sizeof idbuf, "fake%x%llx", static_cast<unsigned>(getpid()),
                static_cast<unsigned long long>(monotonicNs() % 0xFFFFFF));
  std::string id = idbuf;
  std::string dir = root + "/by-id/" + id;
  mkdirs(dir);
  std::string scriptDir = env("FAKEQS_DIR", dir.c_str());
  mkdirs(scriptDir);
  write_file(dir + "/shell", resolved);
  write_file(dir + "/started_ns", std::to_string(monotonicNs()));
  std::string logSource = env("FAKEQS_LOG");
  std::string keptLog = dir + "/log.txt";
  // Kept before the instance is announced, so a reader that comes right
  // after finds it; printed after the ready line, which a starter reads
  // first.
  write_file(keptLog, "");
  off_t logOffset = 0;
  std::string initial;
  if (!logSource.empty()) {
    followLog(logSource, logOffset, keptLog, false);
    read_file(keptLog, initial);
  }

  fakeqs::LockRecord r;
  r.id = id;
  r.shellPath = path;
  r.extra1 = argv[0];
  r.timeSpec = static_cast<uint8_t>(std::atoi(env("FAKEQS_TIME_SPEC", "1").c_str()));
  r.offset = 3600;
  r.pid = getpid();
  r.display = env("WAYLAND_DISPLAY");
  int lock = open((dir + "/instance.lock").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  if (lock < 0 || fcntl(lock, F_SETLK, &fl) != 0 || !write_all(lock, fakeqs::encode(r))) {
    std::fprintf(stderr, "qs: cannot lock %s/instance.lock\n", dir.c_str());
    return 1;
  }

  // No SA_RESTART: the accept below must return when SIGTERM arrives.
  struct sigaction sa {};
  sa.sa_handler = env("FAKEQS_IGNORE_TERM") == "1" ? SIG_IGN : onTerm;
  sigaction(SIGTERM, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  int server = -1;
  if (env("FAKEQS_NO_LISTEN") != "1") {
    if (chdir(dir.c_str()) != 0) return 1;
    server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, "ipc.sock");
    if (bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(server, 16) != 0) {
      std::fprintf(stderr, "qs: cannot listen on %s/ipc.sock\n", dir.c_str());
      return 1;
    }
  }

  std::string byPid = root + "/by-pid/" + std::to_string(getpid());
  std::string shellId = env("FAKEQS_SHELL_ID", "nexil");
  std::string byShell = root + "/by-shell/" + shellId + "/" + id;
  mkdirs(root + "/by-pid");
  unlink(byPid.c_str());
  if (symlink(dir.c_str(), byPid.c_str()) != 0) return 1;
  if (!shellId.empty()) {
    mkdirs(root + "/by-shell/" + shellId);
    if (symlink(dir.c_str(), byShell.c_str()) != 0) return 1;
  }
  if (ready >= 0) {
    write_all(ready, "r");
    close(ready);
  } else if (!daemonize) {
    std::printf("ready %s\n", id.c_str());
    std::fflush(stdout);
  }
  write_all(1, initial);

  // SIGTERM stays blocked except inside ppoll, so one that arrives between
  // the check and the wait still ends the wait. An instance whose sandbox
  // is gone ends itself rather than outlive the test that made it.
  sigset_t term, waitMask;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  // waitMask is the inherited mask: a runtime started with SIGTERM blocked
  // keeps it blocked, as a real one would.
  sigprocmask(SIG_BLOCK, &term, &waitMask);
  while (!stopping) {
    // A log that follows its source is read again every 20 ms.
    if (!logSource.empty()) followLog(logSource, logOffset, keptLog);
    pollfd pfd[2] = {{server, POLLIN, 0}, {inotifyFd, POLLIN, 0}};
    timespec tick = logSource.empty() ? timespec{1, 0} : timespec{0, 20000000L};
    int n = ppoll(pfd, 2, &tick, &waitMask);
    if (n == 0 && stat(dir.c_str(), &st) != 0) break;
    if (n <= 0) continue;
    if (inotifyFd >= 0 && (pfd[1].revents & POLLIN)) drainConfigOpens();
    if (server < 0 || !(pfd[0].revents & POLLIN)) continue;
    int conn = accept(server, nullptr, nullptr);
    if (conn < 0) continue;
    serve(conn, scriptDir, keptLog);
    close(conn);
  }
  unlink(byPid.c_str());
  if (!shellId.empty()) unlink(byShell.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    write_all(1, env("FAKEQS_VERSION", "quickshell 0.0.0 (fake)") + "\n");
    return 0;
  }
  if (env("FAKEQS_EXIT_ON_START") == "1") return 0;
  if (argc >= 2 && std::strcmp(argv[1], "ipc") == 0) return client(argc, argv);
  if (isLogRun(argc, argv)) return logReader(argc, argv);
  if (isKillRun(argc, argv)) return killInstances(argc, argv);
  return instance(argc, argv);
}
