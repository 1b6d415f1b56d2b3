/*
 * Runs a fake qs program for tests and steers it through plain files. The Runtime constructor
 * creates a script folder, writes a default answer, forks the program and waits for its ready
 * line, which carries the instance id. Later answers are written into that folder, and the calls
 * received are read back from numbered folders there. LogReaders works the same way with a folder
 * of its own, announced through the sandbox's environment. Instances are found by who holds their
 * lock files, so killInstances also reaches processes that no Runtime object started.
 */
#include "tests/fakes/fake_runtime.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace fakeqs {

namespace {

// The folder is emptied first because delay_ms is written just for a positive delay. Without that,
// an answer with no delay would inherit the one set before it.
void writeAnswer(const fs::path& dir, const Answer& a) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  testkit::write_file(dir / "exit", std::to_string(a.exit_code));
  testkit::write_file(dir / "out", a.out);
  testkit::write_file(dir / "err", a.err);
  testkit::write_file(dir / "signal", std::to_string(a.signal));
  if (a.delay_ms > 0) testkit::write_file(dir / "delay_ms", std::to_string(a.delay_ms));
}

// The shell path of an instance.lock record: its second field, a UTF-16BE
// string after the id.
std::string recordShell(const std::string& data) {
  // Shared by the calls of field, each of which continues where the last one stopped.
  size_t at = 0;
  // Reads a big-endian byte count, then that many bytes of UTF-16BE, and appends them as UTF-8.
  // The bytes 00 00 00 04 00 71 00 73 give a count of 4, the text "qs" and a position of 8. Data
  // that ends too soon returns false.
  auto field = [&](std::string& out) {
    if (at + 4 > data.size()) return false;
    uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n = (n << 8) | static_cast<unsigned char>(data[at + static_cast<size_t>(i)]);
    at += 4;
    // This count marks a null string, which has no bytes after it. It must be tested before the
    // length check, which would reject it.
    if (n == 0xFFFFFFFFu) return true;
    if (at + n > data.size()) return false;
    std::u16string units;
    for (size_t i = 0; i + 1 < n; i += 2)
      units += static_cast<char16_t>((static_cast<unsigned char>(data[at + i]) << 8) | static_cast<unsigned char>(data[at + i + 1]));
    at += n;
    for (size_t i = 0; i < units.size(); ++i) {
      uint32_t cp = units[i];
      // Joins a surrogate pair and steps over its second half: D83D DE00 becomes 0x10000 + 0xF400
      // + 0x200 = 0x1F600, written below as four bytes.
      if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < units.size()) cp = 0x10000 + ((cp - 0xD800) << 10) + (units[++i] - 0xDC00);
      if (cp < 0x80) {
        out += static_cast<char>(cp);
      } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
      } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
      } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
      }
    }
    return true;
  };
  std::string id, shell;
  // The id is read just to move past it; the || keeps the two reads in record order.
  if (!field(id) || !field(shell)) return {};
  return shell;
}

// The pid holding the lock on `lock`, 0 when none.
pid_t holder(const fs::path& lock) {
  int fd = open(lock.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  // F_GETLK takes no lock; it reports one that would block a write lock, which both read and write
  // locks do. The zeroed length covers the file to its end. Locks of the calling process are not
  // reported, and closing the descriptor drops any it has on this file.
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  pid_t pid = fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK ? fl.l_pid : 0;
  close(fd);
  return pid;
}

// Makes two spellings of a shell comparable: a folder stands for its shell.qml, and links are
// resolved in the part of the path that exists.
fs::path shellFile(const fs::path& p) {
  std::error_code ec;
  fs::path f = fs::is_directory(p, ec) ? p / "shell.qml" : p;
  fs::path c = fs::weakly_canonical(f, ec);
  return ec ? f.lexically_normal() : c;
}

}  // namespace

void setModes(std::map<std::string, std::string>& env, const Modes& m) {
  auto put = [&](const char* name, bool on, const std::string& value) {
    // A mode that is off is erased, so an environment used again does not keep an earlier setting.
    if (on) env[name] = value;
    else env.erase(name);
  };
  put("FAKEQS_APPEAR_DELAY_MS", m.appear_delay_ms > 0, std::to_string(m.appear_delay_ms));
  put("FAKEQS_NEVER_APPEAR", m.never_appear, "1");
  put("FAKEQS_IGNORE_TERM", m.ignore_term, "1");
  put("FAKEQS_LOG", !m.log.empty(), m.log.string());
}

std::vector<pid_t> instances(const testkit::Sandbox& box, const fs::path& shell) {
  std::vector<pid_t> pids;
  std::error_code ec;
  // An empty shell matches every instance.
  fs::path want = shell.empty() ? fs::path() : shellFile(shell);
  for (const auto& e : fs::directory_iterator(box.runtime / "quickshell" / "by-id", ec)) {
    fs::path lock = e.path() / "instance.lock";
    pid_t pid = holder(lock);
    // A lock file that nobody holds is left over from an ended instance.
    if (pid <= 0) continue;
    std::string data;
    try {
      data = testkit::read_file(lock);
    } catch (...) {
      // The instance may have gone away since its lock was looked up.
      continue;
    }
    if (!want.empty() && shellFile(recordShell(data)) != want) continue;
    pids.push_back(pid);
  }
  // Directory order is unspecified; sorting gives callers a stable list.
  std::sort(pids.begin(), pids.end());
  return pids;
}

void killInstances(const testkit::Sandbox& box) {
  for (pid_t pid : instances(box)) kill(pid, SIGKILL);
  // The processes need not be our children, so waitpid would not do. Waits for their locks to
  // vanish instead, with 500 sleeps of 10 ms, about 5 seconds, and then returns either way.
  for (int i = 0; i < 500 && !instances(box).empty(); ++i) usleep(10000);
}

// A sibling of the binaries' folder: /x/bin leads to /x/testbin/fakeqs/qs.
fs::path program() { return fs::absolute(testkit::bin_dir().parent_path() / "testbin" / "fakeqs" / "qs"); }

Runtime::Runtime(const testkit::Sandbox& box, const fs::path& path, Options opts) : box_(box) {
  // Counts across the whole test process, so two Runtimes in one sandbox get separate folders.
  static std::atomic<int> serial{0};
  script_ = box.root / ("fakeqs-" + std::to_string(++serial));
  fs::create_directories(script_);
  // Written before the fork, so an answer exists by the time the program can look for one.
  answer(Answer{});

  std::map<std::string, std::string> env = box.env;
  env["WAYLAND_DISPLAY"] = opts.display;
  env["FAKEQS_DIR"] = script_.string();
  env["FAKEQS_SHELL_ID"] = opts.shell_id;
  env["FAKEQS_TIME_SPEC"] = std::to_string(opts.time_spec);
  if (!opts.listen) env["FAKEQS_NO_LISTEN"] = "1";
  if (!opts.log.empty()) env["FAKEQS_LOG"] = opts.log.string();
  std::vector<std::string> envStrs;
  for (const auto& [k, v] : env) envStrs.push_back(k + "=" + v);
  fs::path exe = opts.exe.empty() ? program() : opts.exe;
  std::vector<std::string> args = {exe.string(), "-n", "-p", path.string()};

  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  // These arrays point into args and envStrs, which must not change until execve. Building them
  // before the fork leaves the child no memory to allocate.
  std::vector<char*> cargv, cenv;
  for (auto& a : args) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  for (auto& e : envStrs) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    // The copy on descriptor 1 loses the close-on-exec flag, so it alone survives into the
    // program.
    dup2(out[1], 1);
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    execve(exe.c_str(), cargv.data(), cenv.data());
    // _exit skips the exit handlers and stream buffers copied from the parent.
    _exit(127);
  }
  // With this end still open, a child that died early would not produce end of file, and the read
  // loop would sit out its timeout.
  close(out[1]);
  std::string line;
  char c;
  while (line.find('\n') == std::string::npos) {
    pollfd p{out[0], POLLIN, 0};
    // The 10 seconds apply to each byte, not to the whole line.
    if (poll(&p, 1, 10000) <= 0 || read(out[0], &c, 1) != 1) break;
    line += c;
  }
  close(out[0]);
  if (line.rfind("ready ", 0) != 0) {
    // A destructor does not run for a constructor that throws, so the child is killed and reaped
    // here.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    throw std::runtime_error("the fake runtime did not start: " + exe.string());
  }
  // Drops the 6 characters of "ready " and the newline: "ready abc\n" has 10 characters, and 10 -
  // 7 leaves the 3 of "abc".
  id_ = line.substr(6, line.size() - 7);
}

Runtime::~Runtime() { stop(); }

fs::path Runtime::instanceDir() const { return box_.runtime / "quickshell" / "by-id" / id_; }

Runtime& Runtime::answer(const Answer& a) {
  writeAnswer(script_ / "default", a);
  return *this;
}

Runtime& Runtime::answer_call(int n, const Answer& a) {
  writeAnswer(script_ / ("call-" + std::to_string(n)), a);
  return *this;
}

Runtime& Runtime::dev(const DevTarget& t) {
  fs::path dir = script_ / "dev";
  fs::create_directories(dir);
  testkit::write_file(dir / "list", t.list);
  std::string replies;
  // One line per reply, id and text parted by a tab, so an id must contain neither tab nor
  // newline.
  for (const auto& [id, reply] : t.open_replies) replies += id + "\t" + reply + "\n";
  testkit::write_file(dir / "open-replies", replies);
  testkit::write_file(dir / "config", t.config.string());
  // A negative count is written as the word never; 0 and above go in as numbers.
  testkit::write_file(dir / "family-after", t.family_after < 0 ? "never" : std::to_string(t.family_after));
  testkit::write_file(dir / "family-reply", t.family_reply);
  return *this;
}

Runtime& Runtime::visit_log(int n, const std::string& lines, bool cut) {
  fs::path dir = script_ / "dev" / ("visit-" + std::to_string(n));
  fs::create_directories(dir);
  testkit::write_file(dir / "log", lines);
  // The file's presence is the signal; it has no content.
  if (cut) testkit::write_file(dir / "cut", "");
  return *this;
}

std::vector<Call> Runtime::calls() const {
  std::vector<Call> out;
  // Folders are numbered from 1, and the first gap ends the list.
  for (int n = 1;; ++n) {
    fs::path rec = script_ / "calls" / std::to_string(n);
    if (!fs::exists(rec)) break;
    Call c;
    c.argv = testkit::split_nul(testkit::read_file(rec / "argv"));
    for (const auto& kv : testkit::split_nul(testkit::read_file(rec / "env"))) {
      // Splits at the first equals sign, so A=b=c gives the value b=c.
      auto eq = kv.find('=');
      if (eq != std::string::npos) c.env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    c.time_ns = std::stoll(testkit::read_file(rec / "time_ns"));
    out.push_back(std::move(c));
  }
  return out;
}

void Runtime::crash() {
  if (pid_ <= 0) return;
  // SIGKILL cannot be caught, so the program gets no chance to clean up. The pid is cleared after
  // reaping, which makes a later stop do nothing.
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

// Asks with SIGTERM and polls for about 5 seconds, then forces the end, since the program can be
// set to ignore SIGTERM. ECHILD means the child was already reaped, which counts as stopped.
void Runtime::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int st;
  for (int i = 0; i < 500; ++i) {
    pid_t w = waitpid(pid_, &st, WNOHANG);
    if (w == pid_ || (w < 0 && errno == ECHILD)) {
      pid_ = -1;
      return;
    }
    usleep(10000);
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

LogReaders::LogReaders(testkit::Sandbox& box) : dir_(box.fakes / "qs-log") {
  fs::create_directories(dir_);
  // Changes the caller's sandbox, so a Runtime has to be built after this to copy the setting.
  box.env["FAKEQS_LOG_SCRIPT"] = dir_.string();
}

LogReaders& LogReaders::answer_run(int n, const Answer& a) {
  writeAnswer(dir_ / ("run-" + std::to_string(n)), a);
  return *this;
}

std::vector<std::vector<std::string>> LogReaders::runs() const {
  std::vector<std::vector<std::string>> out;
  for (int n = 1;; ++n) {
    fs::path argv = dir_ / "runs" / std::to_string(n) / "argv";
    if (!fs::exists(argv)) break;
    out.push_back(testkit::split_nul(testkit::read_file(argv)));
  }
  return out;
}

}  // namespace fakeqs
