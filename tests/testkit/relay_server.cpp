#include "tests/testkit/relay_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

extern char** environ;

namespace testkit {

RelayServer::RelayServer(const RelayOptions& opts) : opts_(opts) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  std::vector<std::string> args = {"python3", fixture("relay/relay.py").string(), "--mode", opts.mode};
  if (!opts.store.empty()) args.insert(args.end(), {"--store", opts.store.string()});
  if (!opts.log.empty()) args.insert(args.end(), {"--log", opts.log.string()});
  if (opts.page > 0) args.insert(args.end(), {"--page", std::to_string(opts.page)});
  if (opts.pad > 0) args.insert(args.end(), {"--pad", std::to_string(opts.pad)});
  if (opts.noise) args.emplace_back("--noise");
  if (opts.loose) args.emplace_back("--loose");
  if (!opts.cert.empty()) args.insert(args.end(), {"--tls", opts.cert.string(), opts.key.string()});
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  int rc = posix_spawn(&pid_, kPython, &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    pid_ = -1;
    return;
  }
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, 500) <= 0) continue;
    char buf[64];
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  port_ = std::atoi(line.c_str());
}

RelayServer::~RelayServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int st;
    ::waitpid(pid_, &st, 0);
  }
}

std::string RelayServer::url() const {
  return std::string(opts_.cert.empty() ? "ws" : "wss") + "://127.0.0.1:" + std::to_string(port_);
}

std::vector<nlohmann::json> RelayServer::log() const {
  std::vector<nlohmann::json> out;
  if (opts_.log.empty()) return out;
  std::ifstream in(opts_.log);
  for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
  return out;
}

std::vector<std::string> makeEvents(const nlohmann::json& specs) {
  RunOptions opts;
  opts.stdin_text = specs.dump();
  opts.timeout = std::chrono::milliseconds(120000);
  Result made = python_fixture("relay/events.py", {}, {{"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"}}, opts);
  EXPECT_EQ(made.status, 0) << made.err;
  return split_lines(made.out);
}

}  // namespace testkit
