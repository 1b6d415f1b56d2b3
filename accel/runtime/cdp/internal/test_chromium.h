// For the tests: Debian's chromium, headless on a free loopback debugging
// port with a profile in the sandbox, opened on one address, and stopped
// with its helpers when the test ends.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "accel/runtime/cdp/session.h"
#include "accel/runtime/cdp/targets.h"
#include "base/proc.h"
#include "tests/testkit/testkit.h"

namespace accel::cdp::testing {

inline std::uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

class Chromium {
 public:
  // An empty `error()` when it started.
  Chromium(const testkit::Sandbox& box, const std::string& address) {
    auto program = base::proc::LookPath("chromium", base::proc::PathVar());
    if (!program) {
      error_ = "chromium is not on PATH (scripts/install-deps installs it)";
      return;
    }
    port_ = free_port();
    std::vector<std::string> args = {"chromium",
                                     "--headless",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--remote-debugging-port=" + std::to_string(port_),
                                     "--user-data-dir=" + (box.root / "chromium-profile").string()};
    if (::geteuid() == 0) args.push_back("--no-sandbox");
    args.push_back(address);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_store;
    for (const auto& [k, v] : box.env) env_store.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);
    log_ = (box.root / "chromium.log").string();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    int rc = posix_spawn(&pid_, program->c_str(), &fa, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) error_ = base::proc::ErrnoText(rc);
  }
  ~Chromium() {
    if (pid_ <= 0) return;
    using Clock = std::chrono::steady_clock;
    ::kill(-pid_, SIGTERM);
    int st = 0;
    auto deadline = Clock::now() + std::chrono::seconds(5);
    while (::waitpid(pid_, &st, WNOHANG) == 0) {
      if (Clock::now() > deadline) {
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, &st, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(-pid_, SIGKILL);
    deadline = Clock::now() + std::chrono::seconds(5);
    while (::kill(-pid_, 0) == 0 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Chromium(const Chromium&) = delete;
  Chromium& operator=(const Chromium&) = delete;

  const std::string& error() const { return error_; }
  std::uint16_t port() const { return port_; }
  std::string log() const { return testkit::read_file(log_); }

  // The debugger URL of the first page whose address begins with
  // `prefix`, once chromium lists one; empty after 30 s.
  std::string page_url(const std::string& prefix = "") const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto list = targets(port_, "json/list"); list && list->is_list()) {
        for (const auto& t : list->items()) {
          const py::Json* type = t.get("type");
          const py::Json* url = t.get("url");
          const py::Json* ws = t.get("webSocketDebuggerUrl");
          if (type && type->is_str() && type->str() == "page" && ws && ws->is_str() && url && url->is_str() &&
              url->str().starts_with(prefix))
            return ws->str();
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return "";
  }

  // The value of `expression` evaluated in the page, as JSON text; empty
  // when the evaluation failed.
  static std::string evaluate(const std::string& page, const std::string& expression) {
    auto session = Session::open(page);
    if (!session) return "";
    py::Json p = py::Json::object();
    p.set("expression", expression);
    p.set("returnByValue", true);
    auto reply = session->call(p);
    if (!reply) return "";
    const py::Json* result = reply->get("result");
    if (!result || !result->is_object() || !result->get("result")) return "";
    const py::Json* value = result->get("result")->get("value");
    if (!value) return "";
    std::string text;
    py::dumps_into(*value, text);
    return text;
  }

 private:
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  std::string log_;
  std::string error_;
};

}  // namespace accel::cdp::testing
