/*
 * Builds a throw-away home, plants fake programs in it and runs real ones there under a deadline,
 * collecting what they did. A Sandbox makes its directories and an environment from scratch;
 * fake_at() puts a link to the recording program in place and writes its answers as small files in
 * a folder beside the link. Sandbox::run() overlays the options on a copy of that environment and
 * hands over to run_process(), which forks, feeds and drains the pipes, then kills the whole
 * process group. Answers therefore have to be set before a run, and FakeProgram::calls() reads the
 * records back from the same folder afterwards. The remaining helpers deal with users, namespaces
 * and permissions, so that tests behave alike as root and as a normal user.
 */
#include "tests/testkit/testkit.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace testkit {

namespace {

// A variable that is set but empty counts as unset and gives the fallback.
std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

// The folder is emptied first because the marker files are written only when an option departs
// from its default: a "hang" left from an earlier answer would otherwise outlive the new one.
void write_answer(const fs::path& dir, const Answer& a) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  write_file(dir / "exit", std::to_string(a.exit_code));
  write_file(dir / "out", a.out);
  write_file(dir / "err", a.err);
  if (a.delay_ms > 0) write_file(dir / "delay_ms", std::to_string(a.delay_ms));
  if (a.hang) write_file(dir / "hang", "1");
  if (!a.read_stdin) write_file(dir / "no_stdin", "1");
  if (a.scripted) write_file(dir / "scripted", "1");
}

}  // namespace

// Empty fields are kept, so an empty argument survives: "a\0\0b\0" gives "a", "" and "b". The text
// after the last NUL counts as a field only when there is some.
std::vector<std::string> split_nul(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\0') {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  if (start < s.size()) out.push_back(s.substr(start));
  return out;
}

fs::path bin_dir() {
  return fs::path(env_or("NEXIL_BUILD_DIR", NEXIL_BUILD_DIR_DEFAULT)) / "bin";
}

fs::path source_dir() { return fs::path(env_or("NEXIL_SOURCE_DIR", NEXIL_SOURCE_DIR_DEFAULT)); }

fs::path fixture(const std::string& name) { return source_dir() / "tests" / "fixtures" / name; }

// A file that cannot be opened reads as "", the same as an empty one; a caller that must tell them
// apart has to check for itself.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A failed lstat is recorded without stopping the test, and the caller then gets a zeroed struct.
struct stat lstat_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st;
}

// The mode is set explicitly after writing, so the umask has no say in the result. The inner block
// closes the stream, and so flushes it, before the mode changes.
void write_file(const fs::path& p, const std::string& text, fs::perms mode) {
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
  }
  fs::permissions(p, mode);
}

FakeProgram::FakeProgram(Sandbox* box, std::string name) : box_(box), name_(std::move(name)) {}

fs::path FakeProgram::path() const {
  fs::path p(name_);
  return p.is_absolute() ? p : box_->bin / p;
}

// The folder hangs on the full path, not just the name: bin/niri has bin/.fake-niri, and a fake of
// the same name in another directory keeps its own answers and records.
static fs::path fake_dir(const fs::path& program) {
  return program.parent_path() / (".fake-" + program.filename().string());
}

FakeProgram& FakeProgram::answer(const Answer& a) {
  write_answer(fake_dir(path()) / "default", a);
  return *this;
}

FakeProgram& FakeProgram::answer_call(int n, const Answer& a) {
  write_answer(fake_dir(path()) / ("call-" + std::to_string(n)), a);
  return *this;
}

// Records are numbered from 1 and read up to the first missing number, which gives the calls in
// numeric order; a gap would hide the ones after it.
std::vector<Call> FakeProgram::calls() const {
  std::vector<Call> out;
  fs::path dir = fake_dir(path()) / "calls";
  for (int n = 1;; ++n) {
    fs::path rec = dir / std::to_string(n);
    if (!fs::exists(rec)) break;
    Call c;
    c.argv = split_nul(read_file(rec / "argv"));
    for (const auto& kv : split_nul(read_file(rec / "env"))) {
      // Split at the first '=', so that a value may hold more of them: "A=b=c" gives A the value
      // "b=c".
      auto eq = kv.find('=');
      if (eq != std::string::npos) c.env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    c.stdin_text = read_file(rec / "stdin");
    c.record = rec;
    out.push_back(std::move(c));
  }
  return out;
}

fs::path install_as(const Sandbox& box, const std::string& program, const std::string& rel) {
  fs::path p = box.root / rel;
  fs::create_directories(p.parent_path());
  // The target is made absolute because a relative one would be resolved from the link's own
  // directory, not from the working directory.
  fs::create_symlink(fs::absolute(bin_dir() / program), p);
  return p;
}

void ScopedEnv::set(const char* name, const char* value) {
  // Only the first set() of a name saves the old value. A second one would save the test's own
  // value, and the destructor would then restore that. An empty optional records that the variable
  // was not set at all.
  if (!saved_.count(name)) {
    const char* old = std::getenv(name);
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  if (value)
    ::setenv(name, value, 1);
  else
    ::unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  for (const auto& [k, v] : saved_) {
    if (v)
      ::setenv(k.c_str(), v->c_str(), 1);
    else
      ::unsetenv(k.c_str());
  }
}

Sandbox::Sandbox() {
  std::string tmpl = (fs::temp_directory_path() / "nexil-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the XXXXXX in place, so tmpl holds the real path
  // afterwards.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  root = tmpl;
  home = root / "home";
  config = home / ".config";
  data = home / ".local/share";
  state = home / ".local/state";
  cache = home / ".cache";
  runtime = root / "run";
  bin = root / "bin";
  fakes = bin;
  for (const auto& d : {home, config, data, state, cache, runtime, bin}) fs::create_directories(d);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);

  env["HOME"] = home.string();
  env["XDG_CONFIG_HOME"] = config.string();
  env["XDG_DATA_HOME"] = data.string();
  env["XDG_STATE_HOME"] = state.string();
  env["XDG_CACHE_HOME"] = cache.string();
  env["XDG_RUNTIME_DIR"] = runtime.string();
  // With bin first, a fake shadows the system's program of the same name; programs without a fake
  // are still found in the system directories.
  env["PATH"] = bin.string() + ":/usr/local/bin:/usr/bin:/bin";
  env["LANG"] = "C.UTF-8";
  env["TZ"] = "UTC";
  // Test builds put the browsers' system policy folders here instead of
  // under /etc, so no test (the suite may run as root) provisions real ones.
  env["NEXIL_TEST_CHROME_POLICY_ROOT"] = (root / "etc").string();
  // Nor does a program run without HOME find the real user's home through
  // the password database: by default there is none.
  env["NEXIL_TEST_PASSWORD_HOME"] = "";
  env["TMPDIR"] = env_or("TMPDIR", "/tmp");
  // The environment does not inherit from the test process, so sanitizer settings reach the
  // programs only by being copied here.
  for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* v = std::getenv(keep)) env[keep] = v;
  }
}

Sandbox::~Sandbox() {
  std::error_code ec;
  if (fs::remove_all(root, ec) != static_cast<std::uintmax_t>(-1) && !ec) return;
  // A test made a folder read-only or closed it: every directory below the
  // root opened up for its owner (links not followed), then once more.
  // Write and search let its entries go; read lets them be listed.
  ec.clear();
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code status;
    if (!it->is_directory(status) || it->is_symlink(status)) continue;
    // The mode is changed before it.increment() steps into the directory, so a closed one can be
    // listed by the time the walk enters it.
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, status);
  }
  ec.clear();
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(root, ec);
}

FakeProgram Sandbox::fake(const std::string& name) { return fake_at(bin / name); }

FakeProgram Sandbox::fake_at(const fs::path& path) {
  fs::create_directories(path.parent_path());
  // An existing link is kept, so asking for the same fake again is allowed. Its default answer is
  // reset below, while its per-call answers and its records stay.
  if (!fs::is_symlink(path)) {
    fs::path real = fs::path(env_or("NEXIL_BUILD_DIR", NEXIL_BUILD_DIR_DEFAULT)) / "testbin" / "fakeprog";
    fs::create_symlink(fs::absolute(real), path);
  }
  FakeProgram f(this, path.string());
  f.answer(Answer{});
  return f;
}

Result Sandbox::run(const std::string& program, const std::vector<std::string>& args,
                    const RunOptions& opts) const {
  fs::path path(program);
  // Only a bare name is looked up among the built programs. A relative path with a slash is left
  // alone, and the child resolves it after any change to opts.cwd.
  if (!path.is_absolute() && program.find('/') == std::string::npos) path = fs::absolute(bin_dir() / program);
  std::map<std::string, std::string> e = env;
  for (const auto& [k, v] : opts.env) {
    if (v) e[k] = *v;
    else e.erase(k);
  }
  std::vector<std::string> argv;
  // With empty_argv the arguments are dropped along with argument 0, since the first of them would
  // otherwise take its place.
  if (!opts.empty_argv) {
    argv.push_back(opts.argv0 ? *opts.argv0 : path.string());
    argv.insert(argv.end(), args.begin(), args.end());
  }
  return run_process(path, argv, e, opts);
}

namespace {

// A child that becomes `uid` and, when asked, looks for the built programs:
// 0 when all went, 1 when it could not become the user, 2 when the
// programs are out of its reach.
std::optional<std::string> probe_as(unsigned uid, bool programs_too) {
  // The trial runs in a child because a change of user cannot be undone. access() judges by the
  // real uid, which become() changes too, so the answer is the one that user would get.
  if (geteuid() != 0) return std::nullopt;
  const fs::path programs = bin_dir();
  pid_t pid = fork();
  if (pid < 0) return std::string("fork failed: ") + std::strerror(errno);
  if (pid == 0) _exit(!become(uid) ? 1 : programs_too && ::access(programs.c_str(), X_OK) != 0 ? 2 : 0);
  int st = 0;
  waitpid(pid, &st, 0);
  if (WIFEXITED(st) && WEXITSTATUS(st) == 0) return std::nullopt;
  if (WIFEXITED(st) && WEXITSTATUS(st) == 2)
    return "uid " + std::to_string(uid) + " cannot reach the built programs in " + programs.string() +
           " (a directory above them is private)";
  return "running as root without the right to become uid " + std::to_string(uid);
}

}  // namespace

std::optional<std::string> cannot_run_as(unsigned uid) { return probe_as(uid, true); }

std::optional<std::string> cannot_become(unsigned uid) { return probe_as(uid, false); }

void hand_over(const fs::path& p, unsigned uid) {
  if (geteuid() != 0) return;
  if (::lchown(p.c_str(), uid, uid) != 0) ADD_FAILURE() << "lchown " << p << ": " << std::strerror(errno);
}

bool become(unsigned uid) {
  if (geteuid() != 0) return true;
  // The order matters: groups and gid have to change while the process is still root, for after
  // setresuid it has no right to change them. Setting the real, effective and saved ids together
  // leaves no way back.
  return setgroups(0, nullptr) == 0 && setresgid(uid, uid, uid) == 0 && setresuid(uid, uid, uid) == 0;
}

std::optional<std::string> needs_root(const std::string& what) {
  if (geteuid() == 0) return std::nullopt;
  return "needs root: " + what;
}

bool own_mount_namespace() {
  if (geteuid() == 0) return ::unshare(CLONE_NEWNS) == 0;
  // Read before unshare: in a new user namespace without a map, both ids would show as the
  // overflow id.
  const std::string uid = std::to_string(geteuid()), gid = std::to_string(getegid());
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
  auto put = [](const char* file, const std::string& text) {
    const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
    const bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0) ::close(fd);
    return ok;
  };
  // An unprivileged process may write gid_map only after setgroups is denied, hence this order.
  // "1000 1000 1" maps the single id 1000 to itself.
  return put("/proc/self/setgroups", "deny") && put("/proc/self/uid_map", uid + " " + uid + " 1") &&
         put("/proc/self/gid_map", gid + " " + gid + " 1");
}

std::string sh_quote(const std::string& word) {
  std::string out = "'";
  // A single quote cannot be escaped inside single quotes, so the word is closed, given an escaped
  // quote and reopened: it's becomes 'it'\''s'.
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

unsigned under_umask(unsigned mode) {
  // The umask can be read only by setting it, so it is 0 for a moment and then put back. With a
  // mask of 022, mode 0666 gives 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mode & ~static_cast<unsigned>(mask);
}

fs::path accounts(const fs::path& dir, bool shared) {
  const std::string uid = std::to_string(::geteuid()), gid = std::to_string(::getegid());
  fs::create_directories(dir);
  std::string users = "tester:x:" + uid + ":" + gid + ":Tester:/nonexistent:/bin/sh\n";
  // The second user shares the group through its primary gid alone; the group file's member list
  // stays empty either way.
  if (shared) users += "housemate:x:" + std::to_string(::geteuid() + 1) + ":" + gid + "::/nonexistent:/bin/sh\n";
  write_file(dir / "passwd", users);
  write_file(dir / "group", "tester:x:" + gid + ":\n");
  return dir;
}

void open_tree(const fs::path& top) {
  // The top comes first so that it can be listed, and each directory below is opened before the
  // walk steps into it. Files keep their modes.
  fs::permissions(top, fs::perms(0755));
  for (const auto& e : fs::recursive_directory_iterator(top)) {
    if (e.is_directory() && !e.is_symlink()) fs::permissions(e.path(), fs::perms(0755));
  }
}

std::string systemd_verify(const Sandbox& box, const fs::path& unit, const fs::path& configHome) {
  const fs::path analyze = "/usr/bin/systemd-analyze";
  if (!fs::exists(analyze)) return "systemd-analyze is not installed";
  // It makes systemd/ under the runtime directory: not the sandbox's own.
  fs::path scratch = box.root / "verify-runtime";
  fs::create_directories(scratch);
  fs::permissions(scratch, fs::perms::owner_all);
  // Written out rather than taken from box.env, so the fakes in box.bin are not on the checker's
  // PATH.
  const std::map<std::string, std::string> env = {
      {"PATH", "/usr/bin:/bin"},
      {"HOME", box.home.string()},
      {"XDG_CONFIG_HOME", configHome.string()},
      {"XDG_RUNTIME_DIR", scratch.string()},
      {"SYSTEMD_LOG_COLOR", "0"},
      {"LANG", "C.UTF-8"},
  };
  Result r = run_process(analyze, {"systemd-analyze", "--user", "verify", unit.string()}, env, {});
  if (r.status != 0 || !r.out.empty() || !r.err.empty()) return "exit " + std::to_string(r.status) + ": " + r.out + r.err;
  return "";
}

Result run_process(const fs::path& path, const std::vector<std::string>& argv,
                   const std::map<std::string, std::string>& env, const RunOptions& opts) {
  int in[2], out[2], err[2];
  // Close-on-exec leaves the program only the copies dup2 makes at 0, 1 and 2. If it inherited the
  // write end of its own input, it would wait for an end of file that could not come.
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");
  std::vector<std::string> env_strs;
  for (const auto& [k, v] : env) env_strs.push_back(k + "=" + v);
  std::vector<char*> cargv, cenv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  for (const auto& s : env_strs) cenv.push_back(const_cast<char*>(s.c_str()));
  cenv.push_back(nullptr);
  std::string cwd = opts.cwd ? opts.cwd->string() : "";

  // The other end of standard output when it is not the collecting pipe.
  int other_out = -1;
  if (opts.stdout_file) {
    // Opened before the fork, so with the tests' own rights and not those of opts.user.
    // Result::out stays empty in this case, as with the other replaced outputs.
    other_out = open(opts.stdout_file->c_str(), O_WRONLY | O_CLOEXEC);
    if (other_out < 0) throw std::runtime_error("open " + opts.stdout_file->string());
  } else if (opts.stdout_reader_gone) {
    int gone[2];
    if (pipe2(gone, O_CLOEXEC)) throw std::runtime_error("pipe");
    close(gone[0]);
    other_out = gone[1];
  }
  const bool drop = opts.user && geteuid() == 0;
  const uid_t uid = opts.user.value_or(0);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    // A group of its own lets kill(-pid) below reach the program's children without touching the
    // tests.
    setpgid(0, 0);
    dup2(in[0], 0);
    if (opts.stdout_closed) close(1);
    else dup2(other_out >= 0 ? other_out : out[1], 1);
    dup2(err[1], 2);
    // An ignored signal stays ignored across execve, and the parent ignores SIGPIPE from its first
    // run on; the program should start with the default.
    signal(SIGPIPE, SIG_DFL);
    // The user changes before chdir and execve, so both are checked with that user's rights. Exit
    // status 126 means this setup failed, 127 that the program could not be started.
    if (drop && (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0))
      _exit(126);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    execve(path.c_str(), cargv.data(), cenv.data());
    _exit(127);
  }
  // The parent's copies of the child's ends must go, or the reads below would not see the end of
  // the output.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (other_out >= 0) close(other_out);

  // Feed standard input from the parent side without blocking on a child
  // that never reads it.
  signal(SIGPIPE, SIG_IGN);
  size_t fed = 0;
  const std::string& input = opts.stdin_text;
  if (input.empty()) {
    close(in[1]);
    in[1] = -1;
  } else {
    // Input larger than the pipe holds would block a plain write while the child may itself be
    // blocked on its output; without blocking, the loop serves both sides in turn.
    fcntl(in[1], F_SETFL, O_NONBLOCK);
  }

  Result r;
  auto deadline = std::chrono::steady_clock::now() + opts.timeout;
  bool out_open = true, err_open = true;
  char buf[65536];
  // Runs until both outputs have ended, not until the child has: a grandchild that still holds one
  // open keeps the loop going up to the deadline.
  while (out_open || err_open) {
    std::vector<pollfd> fds;
    if (out_open) fds.push_back({out[0], POLLIN, 0});
    if (err_open) fds.push_back({err[0], POLLIN, 0});
    if (in[1] >= 0) fds.push_back({in[1], POLLOUT, 0});
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      r.timed_out = true;
      kill(-pid, SIGKILL);
      break;
    }
    int rc = poll(fds.data(), fds.size(), static_cast<int>(left.count()));
    if (rc < 0 && errno == EINTR) continue;
    for (const auto& p : fds) {
      if (!p.revents) continue;
      if (p.fd == in[1]) {
        ssize_t n = write(in[1], input.data() + fed, input.size() - fed);
        if (n > 0) fed += static_cast<size_t>(n);
        // A child that has closed its input gives EPIPE. That is no failure of the run: the rest
        // counts as fed, and the pipe is closed.
        if (n < 0 && errno != EAGAIN) fed = input.size();
        if (fed >= input.size()) {
          close(in[1]);
          in[1] = -1;
        }
        continue;
      }
      ssize_t n = read(p.fd, buf, sizeof buf);
      if (n > 0) {
        (p.fd == out[0] ? r.out : r.err).append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        if (p.fd == out[0]) out_open = false;
        else err_open = false;
      }
    }
  }
  if (in[1] >= 0) close(in[1]);
  close(out[0]);
  close(err[0]);
  // Waits for the child's end but leaves it unreaped: as long as it is a
  // zombie, its pid (and so its group's id) cannot go to another process.
  auto ended = [pid](int flags) {
    siginfo_t info{};
    return waitid(P_PID, pid, &info, WEXITED | WNOWAIT | flags) == 0 && info.si_pid == pid;
  };
  if (r.timed_out) {
    ended(0);
  } else {
    // The pipes are closed; the child may still be exiting.
    while (!ended(WNOHANG)) {
      // The same deadline covers a program that closes its outputs early and keeps running.
      if (std::chrono::steady_clock::now() > deadline) {
        r.timed_out = true;
        kill(-pid, SIGKILL);
        ended(0);
        break;
      }
      usleep(1000);
    }
  }
  // Grandchildren left hanging (a fake told to hang) go with the group.
  kill(-pid, SIGKILL);
  int st = 0;
  struct rusage usage {};
  // Reaping comes last, since it frees the pid that the group kill above relies on.
  while (wait4(pid, &st, 0, &usage) < 0 && errno == EINTR) {
  }
  r.peak_kb = usage.ru_maxrss;
  // A signal leaves status at -1. After a timeout the usual result is signal 9, but a child that
  // had already exited while a grandchild held its output still reports its own status, with
  // timed_out set.
  if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
  else if (WIFSIGNALED(st)) r.signal = WTERMSIG(st);
  return r;
}

}  // namespace testkit
