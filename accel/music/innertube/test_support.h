// The scripted stand-in for the music web API that the innertube tests
// run against: tests/fixtures/http_peer.py in its script mode, answering
// from tests/fixtures/innertube and from routes a test adds.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/testkit/http_server.h"
#include "tests/testkit/testkit.h"

namespace innertube_test {

using Json = nlohmann::json;
namespace fs = std::filesystem;

class StandIn {
 public:
  explicit StandIn(const fs::path& dir)
      : script_(dir / "script.json"), log_(dir / "requests.jsonl") {
    save();
    testkit::HttpServerOptions o;
    o.root = testkit::fixture("innertube");
    o.script = script_;
    o.jsonlog = log_;
    server_ = std::make_unique<testkit::HttpServer>(o);
  }

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(server_->port()); }

  // A route answered by a fixture file, inline JSON or text.
  StandIn& add(Json route) {
    routes_.push_back(std::move(route));
    save();
    return *this;
  }
  StandIn& visitor(const std::string& file = "visitor.html") {
    return add({{"method", "GET"}, {"path", "/"}, {"file", file}});
  }
  StandIn& post(const std::string& endpoint, Json match, const std::string& file, int status = 200) {
    return add({{"method", "POST"}, {"path", "/youtubei/v1/" + endpoint}, {"match", std::move(match)},
                {"file", file}, {"status", status}});
  }
  StandIn& post_json(const std::string& endpoint, Json match, Json answer, int status = 200) {
    return add({{"method", "POST"}, {"path", "/youtubei/v1/" + endpoint}, {"match", std::move(match)},
                {"json", std::move(answer)}, {"status", status}});
  }

  // Every request so far: method, path, headers ([name, value] in order), body.
  std::vector<Json> log() const {
    std::vector<Json> out;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
    return out;
  }
  std::vector<Json> posts() const {
    std::vector<Json> out;
    for (auto& r : log())
      if (r["method"] == "POST") out.push_back(r);
    return out;
  }

 private:
  void save() {
    std::ofstream out(script_);
    out << Json{{"routes", routes_}}.dump();
  }

  fs::path script_, log_;
  Json routes_ = Json::array();
  std::unique_ptr<testkit::HttpServer> server_;
};

// A run of the built nexil-accel in `box` with what it cost: the peak
// resident memory of it and of the children it waited for (curl), and the
// time it took. Peak memory, not an address-space limit: a sanitized build
// reserves far more address space than it ever touches.
struct MeasuredRun {
  int status = -1;  // -1: ended by a signal
  std::string out;
  long peak_kib = 0;
  std::chrono::milliseconds took{0};
};
inline MeasuredRun run_measured(const testkit::Sandbox& box, const std::vector<std::string>& args) {
  MeasuredRun m;
  std::vector<std::string> argv = {"nexil-accel"}, env;
  argv.insert(argv.end(), args.begin(), args.end());
  for (const auto& [k, v] : box.env) env.push_back(k + "=" + v);
  std::vector<char*> av, ev;
  for (auto& a : argv) av.push_back(a.data());
  for (auto& e : env) ev.push_back(e.data());
  av.push_back(nullptr);
  ev.push_back(nullptr);
  const std::string program = (testkit::bin_dir() / "nexil-accel").string();
  int pipe_fds[2];
  EXPECT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], 1);
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::execve(program.c_str(), av.data(), ev.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  char buf[65536];
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    m.out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int st = 0;
  struct rusage usage{};
  while (::wait4(pid, &st, 0, &usage) < 0 && errno == EINTR) {
  }
  m.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  m.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  m.peak_kib = usage.ru_maxrss;
  return m;
}

// `p` made (with its parents), for a second stand-in's files.
inline fs::path made(const fs::path& p) {
  fs::create_directories(p);
  return p;
}

// The headers of a logged request as (name, value) pairs.
inline std::vector<std::pair<std::string, std::string>> headers_of(const Json& request) {
  std::vector<std::pair<std::string, std::string>> out;
  for (auto& h : request["headers"]) out.emplace_back(h[0].get<std::string>(), h[1].get<std::string>());
  return out;
}

// Those the client chose: curl's own Host, Content-Length and the like left out.
inline std::vector<std::pair<std::string, std::string>> sent_headers(const Json& request) {
  std::vector<std::pair<std::string, std::string>> out;
  for (auto& [k, v] : headers_of(request))
    if (k != "Host" && k != "Content-Length") out.emplace_back(k, v);
  return out;
}

}  // namespace innertube_test
