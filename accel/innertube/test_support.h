// The scripted stand-in for the music web API that the innertube tests
// run against: tests/fixtures/http_peer.py in its script mode, answering
// from tests/fixtures/innertube and from routes a test adds.
#pragma once

#include <gtest/gtest.h>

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
