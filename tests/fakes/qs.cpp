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
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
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

void serve(int conn, const std::string& scriptDir) {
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
  if (stat(answer.c_str(), &st) != 0) answer = scriptDir + "/default";
  std::string code = "0", sig = "0", out, err, delay;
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

  while (!stopping) {
    if (server < 0) {
      pause();
      continue;
    }
    int conn = accept(server, nullptr, nullptr);
    if (conn < 0) continue;
    serve(conn, scriptDir);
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
  return instance(argc, argv);
}
