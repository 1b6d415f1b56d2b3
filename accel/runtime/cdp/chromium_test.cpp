// The client against Debian's chromium, headless on a loopback debugging
// port: the target list over HTTP, then a page evaluated over WebSocket.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "accel/runtime/cdp/session.h"
#include "accel/runtime/cdp/targets.h"
#include "base/proc.h"
#include "tests/testkit/testkit.h"

namespace accel::cdp {
namespace {

using Clock = std::chrono::steady_clock;

std::uint16_t free_port() {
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

class Chromium : public ::testing::Test {
 protected:
  void SetUp() override {
    auto program = base::proc::LookPath("chromium", base::proc::PathVar());
    ASSERT_TRUE(program) << "chromium is not on PATH (scripts/install-deps installs it)";
    port = free_port();
    std::vector<std::string> args = {"chromium",
                                     "--headless",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--remote-debugging-port=" + std::to_string(port),
                                     "--user-data-dir=" + (box.root / "profile").string()};
    if (::geteuid() == 0) args.push_back("--no-sandbox");
    args.push_back("about:blank");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_store;
    for (const auto& [k, v] : box.env) env_store.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);

    log = (box.root / "chromium.log").string();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    int rc = posix_spawn(&pid, program->c_str(), &fa, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    ASSERT_EQ(rc, 0) << base::proc::ErrnoText(rc);
  }

  void TearDown() override {
    if (pid <= 0) return;
    ::kill(-pid, SIGTERM);
    int st = 0;
    auto deadline = Clock::now() + std::chrono::seconds(5);
    while (::waitpid(pid, &st, WNOHANG) == 0) {
      if (Clock::now() > deadline) {
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, &st, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Its helpers share the session's group; they go before the profile
    // they write to is removed.
    ::kill(-pid, SIGKILL);
    deadline = Clock::now() + std::chrono::seconds(5);
    while (::kill(-pid, 0) == 0 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  // The debugging URL of the first page, once chromium lists one.
  std::string page_url() {
    auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
      if (auto list = targets(port, "json/list"); list && list->is_list()) {
        for (const auto& t : list->items()) {
          const py::Json* type = t.get("type");
          const py::Json* ws = t.get("webSocketDebuggerUrl");
          if (type && type->is_str() && type->str() == "page" && ws && ws->is_str()) return ws->str();
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ADD_FAILURE() << "chromium listed no page; its log:\n" << testkit::read_file(log);
    return "";
  }

  testkit::Sandbox box;
  std::uint16_t port = 0;
  pid_t pid = -1;
  std::string log;
};

TEST_F(Chromium, EvaluatesInAPage) {
  const std::string url = page_url();
  ASSERT_FALSE(url.empty());
  EXPECT_TRUE(url.starts_with("ws://127.0.0.1:" + std::to_string(port) + "/devtools/page/")) << url;

  auto session = Session::open(url);
  ASSERT_TRUE(session);
  struct Case {
    const char* expression;
    const char* want;  // the reply's result, as json.dumps writes it
  } cases[] = {
      {"'nexil-' + (6 * 7)", R"({"type": "string", "value": "nexil-42"})"},
      {"[1, 2].map(x => x * 2)", R"({"type": "object", "value": [2, 4]})"},
      {"typeof document.body", R"({"type": "string", "value": "object"})"},
  };
  for (const auto& c : cases) {
    py::Json p = py::Json::object();
    p.set("expression", c.expression);
    p.set("returnByValue", true);
    auto reply = session->call(p);
    ASSERT_TRUE(reply) << c.expression;
    const py::Json* id = reply->get("id");
    ASSERT_TRUE(id && id->is_int());
    EXPECT_EQ(id->integer(), 1);
    const py::Json* result = reply->get("result");
    ASSERT_TRUE(result && result->get("result")) << c.expression;
    py::Json inner = *result->get("result");
    // Keep only what the case names; chromium may add members.
    py::Json kept = py::Json::object();
    for (const char* k : {"type", "value"}) {
      if (const py::Json* v = inner.get(k)) kept.set(k, *v);
    }
    std::string text;
    py::dumps_into(kept, text);
    EXPECT_EQ(text, c.want) << c.expression;
  }

  // The error reply to another command is passed over on the way to the
  // evaluation's own.
  ASSERT_TRUE(session->send(5, "Nexil.noSuchMethod", py::Json::object()));
  py::Json p = py::Json::object();
  p.set("expression", "40 + 2");
  auto reply = session->call(p);
  ASSERT_TRUE(reply);
  const py::Json* result = reply->get("result");
  ASSERT_TRUE(result && result->get("result") && result->get("result")->get("value"));
  EXPECT_EQ(result->get("result")->get("value")->integer(), 42);
}

TEST_F(Chromium, TargetListAndItsFailures) {
  ASSERT_FALSE(page_url().empty());
  auto version = targets(port, "json/version");
  ASSERT_TRUE(version && version->is_object());
  const py::Json* browser = version->get("Browser");
  ASSERT_TRUE(browser && browser->is_str());
  EXPECT_NE(browser->str().find("Chrom"), std::string::npos) << browser->str();
  EXPECT_FALSE(targets(port, "json/nexil-no-such-page"));
  EXPECT_FALSE(targets(free_port(), "json"));
}

}  // namespace
}  // namespace accel::cdp
