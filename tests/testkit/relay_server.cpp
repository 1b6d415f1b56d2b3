/*
 * Runs the relay script as a child process through startPortPeer and stopPortPeer, and builds
 * events with a second script. Options become command-line arguments, and the pid and port that
 * come back serve the destructor and url(). The log is a file shared with the child, read afresh
 * on each call.
 */
#include "tests/testkit/relay_server.h"

#include <fstream>

#include "tests/testkit/http_server.h"
#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace testkit {

RelayServer::RelayServer(const RelayOptions& opts) : opts_(opts) {
  std::vector<std::string> args = {"python3", fixture("relay/relay.py").string(), "--mode", opts.mode};
  if (!opts.store.empty()) args.insert(args.end(), {"--store", opts.store.string()});
  if (!opts.log.empty()) args.insert(args.end(), {"--log", opts.log.string()});
  // Zero leaves the option out, so the script's own default holds.
  if (opts.page > 0) args.insert(args.end(), {"--page", std::to_string(opts.page)});
  if (opts.pad > 0) args.insert(args.end(), {"--pad", std::to_string(opts.pad)});
  if (opts.noise) args.emplace_back("--noise");
  if (opts.loose) args.emplace_back("--loose");
  if (!opts.cert.empty()) args.insert(args.end(), {"--tls", opts.cert.string(), opts.key.string()});
  PortPeer peer = startPortPeer(std::move(args));
  pid_ = peer.pid;
  port_ = peer.port;
}

RelayServer::~RelayServer() { stopPortPeer(pid_); }

std::string RelayServer::url() const {
  return std::string(opts_.cert.empty() ? "ws" : "wss") + "://127.0.0.1:" + std::to_string(port_);
}

std::vector<nlohmann::json> RelayServer::log() const {
  std::vector<nlohmann::json> out;
  if (opts_.log.empty()) return out;
  std::ifstream in(opts_.log);
  // parse throws on a line that is not complete JSON.
  for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
  return out;
}

std::vector<std::string> makeEvents(const nlohmann::json& specs) {
  RunOptions opts;
  opts.stdin_text = specs.dump();
  opts.timeout = std::chrono::milliseconds(120000);
  Result made = python_fixture("relay/events.py", {}, {{"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"}}, opts);
  // EXPECT does not stop the function, so a failed run still returns the lines it printed.
  EXPECT_EQ(made.status, 0) << made.err;
  return split_lines(made.out);
}

}  // namespace testkit
