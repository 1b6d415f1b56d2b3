// discover-provider-models through the built accelerator and the real
// curl, against the scripted HTTP peer: what is asked, with which headers,
// and the document printed, the key never among it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "tests/testkit/http_server.h"
#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;

// Pairs a sandbox with a scripted HTTP server for one test. run starts the program with an
// optional key, base supplies the options a successful run needs, and requests tells what reached
// the server. script and log are derived from box, so box has to be declared first.
struct Provider {
  testkit::Sandbox box;
  fs::path script = box.root / "routes.json";
  fs::path log = box.root / "requests.jsonl";
  std::unique_ptr<testkit::HttpServer> server;

  explicit Provider(const std::string& routes) {
    // The routes must be on disk before the server that is given this file is created.
    testkit::write_file(script, routes);
    server = std::make_unique<testkit::HttpServer>(testkit::HttpServerOptions{.script = script, .jsonlog = log});
  }
  // The test clock is fixed, which makes fetchedAt in the printed document a constant. The key
  // travels in the environment and not in the arguments; an empty one leaves the variable out
  // altogether.
  testkit::Result run(std::vector<std::string> args, const std::string& key = "") const {
    args.insert(args.begin(), "discover-provider-models");
    testkit::RunOptions o;
    o.env = {{"NEXIL_TEST_CLOCK", "1700000000"}};
    if (!key.empty()) o.env["NEXIL_AI_PROVIDER_KEY"] = key;
    return box.run("nexil-accel", args, o);
  }
  // Each request as "<path> | <header: value>..." without the ones curl adds.
  std::vector<std::string> requests() const {
    // No log file means that nothing has been asked yet, which counts as an empty list and not as
    // an error.
    if (!fs::exists(log)) return {};
    // Host is dropped because it holds the server's port, which differs between runs. The
    // remaining headers keep the order in which they were logged, so tests compare order as well.
    return testkit::split_lines(testkit::python(R"(
import json, sys
for line in sys.stdin:
    r = json.loads(line)
    hs = [k + ': ' + v for k, v in r['headers'] if k.lower() not in ('host',)]
    print(r['path'] + ' | ' + ' | '.join(hs))
)", testkit::read_file(log)));
  }
  // Returns a fresh vector that callers extend. The {model} in the chat endpoint is not filled in:
  // it has to come back unchanged in each record's endpoint.
  std::vector<std::string> base(const std::string& kind, const std::string& path) const {
    return {"--provider-id", "p", "--kind", kind, "--models-url", server->url(path), "--chat-endpoint", "http://c/{model}"};
  }
};

TEST(DiscoverModels, UsageErrors) {
  Provider p(R"({"routes": []})");
  // Missing options are reported one at a time, --provider-id first and --chat-endpoint only once
  // the other three are there. --local is a bare flag, so both "--local=1" and a following "yes"
  // are refused.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{}, "discover-provider-models: --provider-id is required\n"},
      {{"--provider-id", "p", "--kind"}, "discover-provider-models: --kind expects a value\n"},
      {{"--local=1"}, "discover-provider-models: unrecognized argument --local=1\n"},
      {{"-k"}, "discover-provider-models: unrecognized argument -k\n"},
      {{"--local", "yes"}, "discover-provider-models: unrecognized argument yes\n"},
      {{"--provider-id", "p", "--kind", "k", "--models-url", "u"}, "discover-provider-models: --chat-endpoint is required\n"},
  };
  for (const Case& c : cases) {
    auto r = p.run(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(DiscoverModels, OllamaMissingKeyAndHeaders) {
  Provider p(R"({"routes": [{"path": "/api/tags", "json": {"models": [{"model": "llama3", "size": 5,
     "details": {"parameter_size": "8B", "quantization_level": "Q4"}}]}}]})");
  auto args = p.base("ollama", "/api/tags");
  // Options may be repeated. The last --provider-id wins, so the document says "second" and not
  // "p", and a second --local changes nothing.
  args.insert(args.end(), {"--provider-id", "second", "--local", "--local"});
  auto r = p.run(args);
  ASSERT_EQ(r.status, 0) << r.err;
  // Python builds the expected text with sorted keys, no spaces and unescaped UTF-8, and its print
  // adds the final newline. The comparison is exact, so a new field in the program's record has to
  // be added here too.
  const std::string want = testkit::python(R"(
import json
rec = {"apiFormat": "openai", "authScheme": "strategy", "capabilities": {"audioInput": "unknown", "chat": "supported",
  "reasoning": "unknown", "structuredOutput": "unknown", "toolCalling": "unknown", "vision": "unknown",
  "webSearch": "unknown"}, "contextTokens": 0, "description": "8B \u00b7 Q4", "displayName": "llama3",
  "endpoint": "http://c/{model}", "expiresAt": "", "free": True, "inputModalities": ["text"], "keyId": "",
  "local": True, "maxOutputTokens": 0, "outputModalities": ["text"], "parameterSize": "8B", "pricing": {},
  "providerId": "second", "quantization": "Q4", "remoteId": "llama3", "requiresKey": False, "sizeBytes": 5, "source": "live",
  "status": "available"}
print(json.dumps({"error": "", "fetchedAt": 1700000000, "models": [rec], "ok": True, "providerId": "second"},
                 sort_keys=True, separators=(',', ':'), ensure_ascii=False))
)");
  EXPECT_EQ(r.out, want);
  EXPECT_EQ(p.requests(), (std::vector<std::string>{"/api/tags | Accept: application/json | User-Agent: nexil/AI-Catalog"}));

  auto keyed = p.base("ollama", "/api/tags");
  keyed.push_back("--requires-key");
  r = p.run(keyed);
  EXPECT_EQ(r.out, "{\"error\":\"missing-key\",\"fetchedAt\":1700000000,\"models\":[],\"ok\":false,\"providerId\":\"p\"}\n");
  // Still the one request from the first run: a missing key is reported without asking the
  // provider.
  EXPECT_EQ(p.requests().size(), 1u);
  // A public catalogue may be read without the key even though the provider requires one, and the
  // request then carries no authentication header.
  keyed.push_back("--public-catalog");
  r = p.run(keyed);
  EXPECT_NE(r.out.find("\"ok\":true"), std::string::npos);
  EXPECT_EQ(p.requests().back(), "/api/tags | Accept: application/json | User-Agent: nexil/AI-Catalog");
}

TEST(DiscoverModels, KeysStatusesAndRedirects) {
  Provider p(R"({"routes": [
    {"path": "/v1/models", "json": {"data": [{"id": "m"}]}},
    {"path": "/gem", "json": {"models": []}},
    {"path": "/s399", "status": 399, "json": []},
    {"path": "/s400", "status": 400, "text": "no"},
    {"path": "/bad", "text": "not json"},
    {"path": "/moved", "status": 302, "headers": [["Location", "/v1/models"]]}]})");
  // The characters are chosen for the URL form of the key: + becomes %2B and the space %20, while
  // / stays as it is. Headers carry the key unencoded.
  const std::string key = "a+b c/d";
  auto r = p.run(p.base("anthropic", "/v1/models"), key);
  EXPECT_NE(r.out.find("\"authScheme\":\"strategy\""), std::string::npos) << r.out;
  EXPECT_EQ(p.requests().back(), "/v1/models | Accept: application/json | User-Agent: nexil/AI-Catalog | x-api-key: " +
                                     key + " | anthropic-version: 2023-06-01");
  auto args = p.base("openai", "/v1/models");
  // An explicit scheme is echoed in the document in place of "strategy".
  args.insert(args.end(), {"--auth-scheme", "bearer"});
  r = p.run(args, key);
  EXPECT_NE(r.out.find("\"authScheme\":\"bearer\""), std::string::npos);
  EXPECT_EQ(p.requests().back(), "/v1/models | Accept: application/json | User-Agent: nexil/AI-Catalog | Authorization: Bearer " + key);

  // The gemini kind sends the key twice, as a query parameter and as a header. The URL already has
  // a query, so the parameter is joined with &.
  r = p.run(p.base("gemini", "/gem?a=1"), key);
  EXPECT_TRUE(p.requests().back().starts_with("/gem?a=1&key=a%2Bb%20c/d | Accept: application/json | User-Agent: "
                                              "nexil/AI-Catalog | x-goog-api-key: a+b c/d")) << p.requests().back();
  // A key parameter already in the URL is kept and no second one is added.
  r = p.run(p.base("gemini", "/gem?key=x"), key);
  EXPECT_TRUE(p.requests().back().starts_with("/gem?key=x | ")) << p.requests().back();
  // Kinds are case-sensitive: "Gemini" gets no query parameter and falls back to a bearer header.
  r = p.run(p.base("Gemini", "/gem"), key);
  EXPECT_TRUE(p.requests().back().starts_with("/gem | ")) << p.requests().back();
  EXPECT_NE(p.requests().back().find("Authorization: Bearer"), std::string::npos);

  // The boundary lies between 399 and 400: a 399 with a JSON body is still a catalogue, and from
  // 400 the status becomes part of the error.
  struct Case {
    std::string path, error;
    bool ok;
  } cases[] = {{"/s399", "", true}, {"/s400", "http-400", false}, {"/v1/models", "", true}};
  for (const Case& c : cases) {
    r = p.run(p.base("openai", c.path));
    EXPECT_NE(r.out.find("\"error\":\"" + c.error + "\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.ok ? "\"ok\":true" : "\"ok\":false"), std::string::npos) << r.out;
  }
  r = p.run(p.base("openai", "/bad"));
  EXPECT_NE(r.out.find("\"error\":\"invalid-response-"), std::string::npos) << r.out;

  // Redirects: followed without a key, refused with one (nothing reaches
  // where the answer points); the key printed nowhere, not even on a
  // refused connection.
  const std::size_t before = p.requests().size();
  r = p.run(p.base("openai", "/moved"));
  EXPECT_NE(r.out.find("\"ok\":true"), std::string::npos) << r.out;
  // Two requests, the redirect and its target.
  EXPECT_EQ(p.requests().size(), before + 2);
  r = p.run(p.base("openai", "/moved"), key);
  EXPECT_NE(r.out.find("\"error\":\"network-"), std::string::npos) << r.out;
  // With a key, only the redirecting address itself is asked, which adds one request instead of
  // two.
  EXPECT_EQ(p.requests().size(), before + 3);
  // Each run is searched for the key in both its raw and its percent-encoded form, because a
  // network error could quote the URL. The second argument list uses a port expected to refuse the
  // connection.
  for (const auto& args2 : {p.base("openai", "/moved"), std::vector<std::string>{"--provider-id", "p", "--kind", "gemini",
                                                                                  "--models-url", "http://127.0.0.1:1/m",
                                                                                  "--chat-endpoint", "c", "--timeout", "2.5"}}) {
    r = p.run(args2, key);
    EXPECT_EQ(r.out.find("a+b"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("a%2Bb"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("a+b"), std::string::npos) << r.err;
  }
}

TEST(DiscoverModels, ACataloguePastItsLimits) {
  // A catalogue is had whole at 8 MiB; one byte more, one without end, or
  // one that trickles two bytes a second is a network error in the document,
  // within three times the timeout.
  constexpr std::size_t kCap = std::size_t{8} << 20;
  const std::string catalogue = R"({"data": [{"id": "m"}]})";
  // The padding is spaces, which JSON allows after the value, so the text stays valid at any size.
  // The catalogue has 23 bytes, so /whole gets 8388608 - 23 spaces and /over one more. Without an
  // announced length, the limit has to be found by counting what arrives. At half a second a byte,
  // /trickle would need about 11.5 s.
  nlohmann::json routes = nlohmann::json::array({
      {{"path", "/whole"}, {"text", catalogue + std::string(kCap - catalogue.size(), ' ')}},
      {{"path", "/over"}, {"text", catalogue + std::string(kCap + 1 - catalogue.size(), ' ')}},
      {{"path", "/over-unlengthed"}, {"text", catalogue + std::string(kCap + 1 - catalogue.size(), ' ')}, {"nolength", true}},
      {{"path", "/endless"}, {"text", catalogue}, {"endless", true}},
      {{"path", "/trickle"}, {"text", catalogue}, {"trickle", 0.5}},
  });
  Provider p(nlohmann::json{{"routes", routes}}.dump());
  struct Case {
    const char* path;
    const char* error;  // empty: the one model
    // An at_least of {} is zero, meaning no lower bound. For /trickle, three times the 2 s timeout
    // is 6 s, and the two bounds leave room on either side of that.
    std::chrono::milliseconds at_least, under;
  } cases[] = {
      {"/whole", "", {}, std::chrono::seconds(5)},
      {"/over", "network-answer too large", {}, std::chrono::seconds(5)},
      {"/over-unlengthed", "network-answer too large", {}, std::chrono::seconds(5)},
      {"/endless", "network-answer too large", {}, std::chrono::seconds(5)},
      {"/trickle", "network-timed out", std::chrono::milliseconds(5500), std::chrono::seconds(9)},
  };
  // What the program itself takes, sanitizers and all.
  const long base_kb = p.run({}).peak_kb;
  for (const auto& c : cases) {
    auto args = p.base("openai", c.path);
    args.insert(args.end(), {"--timeout", "2"});
    const auto start = std::chrono::steady_clock::now();
    auto r = p.run(args);
    const auto took = std::chrono::steady_clock::now() - start;
    // A failed download is still status 0; the failure is told in the document alone.
    EXPECT_EQ(r.status, 0) << c.path;
    EXPECT_EQ(r.err, "") << c.path;
    // Empty output is parsed as null so that the assertion below reports it, where parsing an
    // empty string would throw.
    auto doc = nlohmann::json::parse(r.out.empty() ? "null" : r.out);
    ASSERT_TRUE(doc.is_object()) << c.path << ": " << r.out;
    EXPECT_EQ(doc["error"], c.error) << c.path;
    EXPECT_EQ(doc["ok"], std::string(c.error).empty()) << c.path;
    EXPECT_EQ(doc["models"].size(), std::string(c.error).empty() ? 1u : 0u) << c.path;
    EXPECT_GE(took, c.at_least) << c.path;
    EXPECT_LT(took, c.under) << c.path;
    // 64 * 1024 KiB is 64 MiB, eight times the largest catalogue accepted. An endless answer kept
    // in memory would go past it.
    EXPECT_LT(r.peak_kb - base_kb, 64 * 1024) << c.path << ": resident KiB beyond the program's own";
  }
}

}  // namespace
