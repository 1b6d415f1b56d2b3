// tests/fixtures/relay/relay.py under Debian's Python on 127.0.0.1, on a
// port of its choosing, for the life of one test: the relay the social
// layer publishes to and reads from, scripted to misbehave as the script
// lists.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace testkit {

struct RelayOptions {
  std::filesystem::path store;  // events served as they are, one JSON a line
  std::filesystem::path log;    // what clients sent, one JSON a line
  std::string mode = "normal";  // as relay.py lists them
  int page = 0;                 // at most this many events a request; 0: all
  int pad = 0;                  // a message of exactly this many bytes before each answer
  bool noise = false;           // messages to pass over before each answer
  bool loose = false;           // every event served, whatever its kind and d tag
  std::filesystem::path cert, key;  // both set: wss
};

class RelayServer {
 public:
  explicit RelayServer(const RelayOptions& opts = {});
  ~RelayServer();
  RelayServer(const RelayServer&) = delete;
  RelayServer& operator=(const RelayServer&) = delete;

  // 0 when the relay did not start.
  int port() const { return port_; }
  // ws:// (wss:// with a certificate) 127.0.0.1:<port>.
  std::string url() const;
  // The log's records.
  std::vector<nlohmann::json> log() const;

 private:
  RelayOptions opts_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// Events made by tests/fixtures/relay/events.py from its list of specs,
// one JSON text each.
std::vector<std::string> makeEvents(const nlohmann::json& specs);

}  // namespace testkit
