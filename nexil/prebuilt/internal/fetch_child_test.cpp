#include "nexil/prebuilt/internal/fetch_child.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <thread>

#include "nexil/prebuilt/internal/proxy.h"
#include "tests/testkit/http_server.h"
#include "tests/testkit/testkit.h"

namespace nexil::prebuilt::internal {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Reply {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string error;  // empty: the whole body came
  int code = 0;
};

// The request run to its end, its body read in whatever pieces come.
Reply run(const std::string& url, const FetchRequest& req) {
  FetchChild child(Context(), url);
  Reply r;
  if (auto s = child.start(req, nullptr); !s) {
    r.error = s.error().text;
    return r;
  }
  bool lasting = false;
  auto head = child.head(lasting);
  if (!head) {
    r.error = head.error().text;
    r.code = head.error().code;
    return r;
  }
  r.status = head->status;
  r.headers = head->headers;
  char buf[4096];
  for (;;) {
    auto n = child.read(buf, sizeof buf);
    if (!n) {
      r.error = n.error().text;
      return r;
    }
    if (*n == 0) return r;
    r.body.append(buf, *n);
  }
}

std::string header(const nlohmann::json& echo, const std::string& name) {
  std::string out;
  for (const auto& h : echo["headers"]) {
    if (h[0].get<std::string>() == name) out += (out.empty() ? "" : ",") + h[1].get<std::string>();
  }
  return out;
}

bool hasEchoHeader(const nlohmann::json& echo, const std::string& name) {
  for (const auto& h : echo["headers"])
    if (h[0].get<std::string>() == name) return true;
  return false;
}

class Fetch : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(server.port(), 0);
    for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                          "no_proxy", "NO_PROXY", "REQUEST_METHOD"}) {
      env.set(v, nullptr);
    }
  }
  // A file holding `bytes`, open for reading at its start.
  int bodyFile(const std::string& bytes) {
    fs::path p = box.root / ("body" + std::to_string(files++));
    testkit::write_file(p, bytes);
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    fds.push_back(fd);
    return fd;
  }
  void TearDown() override {
    for (int fd : fds) ::close(fd);
  }

  testkit::Sandbox box;
  testkit::HttpServer server{{.root = box.root, .log = box.root / "access.log"}};
  testkit::ScopedEnv env;
  std::vector<int> fds;
  int files = 0;
};

TEST_F(Fetch, PostsABodyFromADescriptorWithItsLengthAndTheGivenHeaders) {
  // Past libcurl's size for asking the server to confirm first.
  std::string big(3 << 20, 'b');
  struct Case {
    std::string body;
    std::vector<std::string> headers;
    std::string contentType;  // sent; "-" none
  } cases[] = {
      {R"({"q":1})", {"Content-Type: application/json", "X-Goog-Upload-Command: start"}, "application/json"},
      {big, {"X-Goog-Upload-Offset: 0"}, "-"},
      {"", {}, "-"},
  };
  for (const auto& c : cases) {
    FetchRequest req;
    req.method = "POST";
    req.headers = c.headers;
    req.bodyFd = bodyFile(c.body);
    req.bodyLength = static_cast<long long>(c.body.size());
    Reply r = run(server.url("/echo"), req);
    ASSERT_EQ(r.error, "") << c.body.size();
    EXPECT_EQ(r.status, 200);
    auto echo = nlohmann::json::parse(r.body);
    EXPECT_EQ(echo["method"], "POST");
    EXPECT_EQ(echo["body"].get<std::string>(), c.body);
    EXPECT_EQ(header(echo, "Content-Length"), std::to_string(c.body.size()));
    EXPECT_FALSE(hasEchoHeader(echo, "Expect"));
    if (c.contentType == "-") {
      EXPECT_FALSE(hasEchoHeader(echo, "Content-Type")) << header(echo, "Content-Type");
    } else {
      EXPECT_EQ(header(echo, "Content-Type"), c.contentType);
    }
    for (const auto& h : c.headers) {
      auto colon = h.find(": ");
      EXPECT_EQ(header(echo, h.substr(0, colon)), h.substr(colon + 2));
    }
  }
}

TEST_F(Fetch, ABodyShorterThanItsLengthFailsTheRequest) {
  FetchRequest req;
  req.method = "POST";
  req.bodyFd = bodyFile("short");
  req.bodyLength = 100;
  Reply r = run(server.url("/echo"), req);
  EXPECT_NE(r.error, "");
  EXPECT_TRUE(r.error.starts_with("Post \"" + server.url("/echo") + "\": ")) << r.error;
}

TEST_F(Fetch, WithoutRedirectsEveryStatusIsTheAnswerWithItsBody) {
  std::string elsewhere = server.url("/files/never");
  struct Case {
    std::string query;
    int status;
  } cases[] = {{"?status=401", 401}, {"?status=302&location=" + elsewhere, 302}, {"?status=500", 500}};
  for (const auto& c : cases) {
    FetchRequest req;
    req.method = "POST";
    req.redirectProtocols = "";
    req.anyStatusBody = true;
    Reply r = run(server.url("/echo" + c.query), req);
    ASSERT_EQ(r.error, "") << c.query;
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(nlohmann::json::parse(r.body)["path"], "/echo" + c.query);
  }
  for (const auto& line : server.requests()) EXPECT_FALSE(line.starts_with("GET /files/never")) << line;
}

TEST_F(Fetch, DataIsHandedOnAsItArrives) {
  fs::path gate = box.root / "gate";
  FetchChild child(Context(), server.url("/stream?gate=" + gate.string()));
  FetchRequest req;
  req.seconds = 0;
  ASSERT_TRUE(child.start(req, nullptr));
  bool lasting = false;
  auto head = child.head(lasting);
  ASSERT_TRUE(head) << head.error().text;
  // The second line waits for the gate, which opens only once the first
  // has been read here.
  std::string got;
  char buf[256];
  while (got.find("\n\n") == std::string::npos) {
    auto n = child.read(buf, sizeof buf);
    ASSERT_TRUE(n) << n.error().text;
    ASSERT_GT(*n, 0u) << got;
    got.append(buf, *n);
  }
  EXPECT_EQ(got, "data: one\n\n");
  testkit::write_file(gate, "");
  for (;;) {
    auto n = child.read(buf, sizeof buf);
    ASSERT_TRUE(n) << n.error().text;
    if (*n == 0) break;
    got.append(buf, *n);
  }
  EXPECT_EQ(got, "data: one\n\ndata: two\n\n");
}

TEST_F(Fetch, TheHeadersHaveALimitOfTheirOwn) {
  FetchRequest req;
  req.method = "POST";
  req.seconds = 0;
  req.headSeconds = 1;
  auto start = std::chrono::steady_clock::now();
  Reply r = run(server.url("/silent"), req);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.error, "Post \"" + server.url("/silent") + "\": timeout awaiting response headers");
  EXPECT_EQ(r.code, ETIMEDOUT);
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 10s);

  // A body slower than the limit is not cut: the limit ends with the head.
  fs::path gate = box.root / "gate";
  FetchChild child(Context(), server.url("/stream?gate=" + gate.string()));
  ASSERT_TRUE(child.start(req, nullptr));
  bool lasting = false;
  ASSERT_TRUE(child.head(lasting));
  char buf[64];
  ASSERT_TRUE(child.read(buf, sizeof buf));
  std::this_thread::sleep_for(2500ms);
  testkit::write_file(gate, "");
  std::string rest;
  for (;;) {
    auto n = child.read(buf, sizeof buf);
    ASSERT_TRUE(n) << n.error().text;
    if (*n == 0) break;
    rest.append(buf, *n);
  }
  EXPECT_NE(rest.find("data: two"), std::string::npos);
}

TEST_F(Fetch, ProxiesComeFromTheEnvironmentByGosRules) {
  std::string proxy = "127.0.0.1:" + std::to_string(server.port());
  FetchRequest req;
  req.proxy = Proxy::Environment;
  env.set("HTTP_PROXY", proxy.c_str());
  Reply r = run("http://nexil.invalid/echo", req);
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(nlohmann::json::parse(r.body)["path"], "http://nexil.invalid/echo");

  // This machine's own server is reached directly, and so is a host that
  // NO_PROXY names.
  r = run(server.url("/echo"), req);
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(nlohmann::json::parse(r.body)["path"], "/echo");
  env.set("no_proxy", ".invalid");
  r = run("http://nexil.invalid/echo", req);
  EXPECT_NE(r.error, "");

  env.set("REQUEST_METHOD", "GET");
  env.set("no_proxy", nullptr);
  r = run("http://nexil.invalid/echo", req);
  EXPECT_EQ(r.error, "Get \"http://nexil.invalid/echo\": refusing to use HTTP_PROXY value in CGI environment; "
                     "see golang.org/s/cgihttpproxy");
}

TEST(ProxyFromEnvironment, ChoosesAsGoDoes) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string url;
    std::string want;  // "!" an error
  } cases[] = {
      {{}, "https://api.example.com/v1", ""},
      {{{"HTTPS_PROXY", "proxy:3128"}}, "https://api.example.com/v1", "http://proxy:3128"},
      {{{"https_proxy", "http://low:1"}, {"HTTPS_PROXY", "http://up:2"}}, "https://a.example/", "http://up:2"},
      {{{"https_proxy", "http://low:1"}}, "https://a.example/", "http://low:1"},
      {{{"HTTP_PROXY", "http://p:1"}}, "https://a.example/", ""},
      {{{"http_proxy", "socks5://p:1080"}}, "http://a.example/", "socks5://p:1080"},
      {{{"HTTPS_PROXY", "http://p:1"}}, "https://localhost:8443/", ""},
      {{{"HTTPS_PROXY", "http://p:1"}}, "https://127.0.0.9/", ""},
      {{{"HTTPS_PROXY", "http://p:1"}}, "https://[::1]/", ""},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "*"}}, "https://a.example/", ""},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "example.com"}}, "https://example.com/", ""},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "example.com"}}, "https://api.example.com/", ""},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "example.com"}}, "https://badexample.com/", "http://p:1"},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", ".example.com"}}, "https://example.com/", "http://p:1"},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "*.example.com"}}, "https://a.example.com/", ""},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", " Example.COM:443 "}}, "https://example.com/", ""},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "example.com:80"}}, "https://example.com/", "http://p:1"},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "10.0.0.0/8"}}, "https://10.1.2.3/", ""},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "10.0.0.0/8"}}, "https://11.1.2.3/", "http://p:1"},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "192.168.1.5:8443"}}, "https://192.168.1.5:8443/", ""},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "192.168.1.5:8443"}}, "https://192.168.1.5/", "http://p:1"},
      {{{"HTTPS_PROXY", "http://p:1"}, {"no_proxy", "a.example"}, {"NO_PROXY", "b.example"}},
       "https://a.example/", "http://p:1"},
      {{{"HTTP_PROXY", "http://p:1"}, {"REQUEST_METHOD", "POST"}}, "http://a.example/", "!"},
      {{{"HTTPS_PROXY", "http://p:1"}, {"REQUEST_METHOD", "POST"}}, "https://a.example/", "http://p:1"},
  };
  for (const auto& c : cases) {
    auto got = proxyFromEnvironment(c.url, [&](const char* name) {
      auto it = c.env.find(name);
      return it == c.env.end() ? std::string() : it->second;
    });
    std::string shown = got ? *got : "!";
    std::string label = c.url;
    for (const auto& [k, v] : c.env) label += " " + k + "=" + v;
    EXPECT_EQ(shown, c.want) << label;
  }
}

}  // namespace
}  // namespace nexil::prebuilt::internal
