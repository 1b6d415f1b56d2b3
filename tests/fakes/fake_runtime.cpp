#include "tests/fakes/fake_runtime.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace fakeqs {

namespace {

void writeAnswer(const fs::path& dir, const Answer& a) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  testkit::write_file(dir / "exit", std::to_string(a.exit_code));
  testkit::write_file(dir / "out", a.out);
  testkit::write_file(dir / "err", a.err);
  testkit::write_file(dir / "signal", std::to_string(a.signal));
  if (a.delay_ms > 0) testkit::write_file(dir / "delay_ms", std::to_string(a.delay_ms));
}

}  // namespace

fs::path program() { return fs::absolute(testkit::bin_dir().parent_path() / "testbin" / "fakeqs" / "qs"); }

Runtime::Runtime(const testkit::Sandbox& box, const fs::path& path, Options opts) : box_(box) {
  static std::atomic<int> serial{0};
  script_ = box.root / ("fakeqs-" + std::to_string(++serial));
  fs::create_directories(script_);
  answer(Answer{});

  std::map<std::string, std::string> env = box.env;
  env["WAYLAND_DISPLAY"] = opts.display;
  env["FAKEQS_DIR"] = script_.string();
  env["FAKEQS_SHELL_ID"] = opts.shell_id;
  env["FAKEQS_TIME_SPEC"] = std::to_string(opts.time_spec);
  if (!opts.listen) env["FAKEQS_NO_LISTEN"] = "1";
  std::vector<std::string> envStrs;
  for (const auto& [k, v] : env) envStrs.push_back(k + "=" + v);
  fs::path exe = opts.exe.empty() ? program() : opts.exe;
  std::vector<std::string> args = {exe.string(), "-n", "-p", path.string()};

  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  std::vector<char*> cargv, cenv;
  for (auto& a : args) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  for (auto& e : envStrs) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    dup2(out[1], 1);
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    execve(exe.c_str(), cargv.data(), cenv.data());
    _exit(127);
  }
  close(out[1]);
  std::string line;
  char c;
  while (line.find('\n') == std::string::npos) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0 || read(out[0], &c, 1) != 1) break;
    line += c;
  }
  close(out[0]);
  if (line.rfind("ready ", 0) != 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    throw std::runtime_error("the fake runtime did not start: " + exe.string());
  }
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

std::vector<Call> Runtime::calls() const {
  std::vector<Call> out;
  for (int n = 1;; ++n) {
    fs::path rec = script_ / "calls" / std::to_string(n);
    if (!fs::exists(rec)) break;
    Call c;
    c.argv = testkit::split_nul(testkit::read_file(rec / "argv"));
    for (const auto& kv : testkit::split_nul(testkit::read_file(rec / "env"))) {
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
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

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

}  // namespace fakeqs
