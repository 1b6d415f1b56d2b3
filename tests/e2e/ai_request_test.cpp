// `__ai-request` as the shell's AI chat runs it, against the HTTP test
// peer: the provider's authentication, the reply relayed as it arrives
// with its status, redirects never followed, and the Gemini upload of an
// attachment against the peer in HTTPS mode standing in for the API.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>

#include "tests/testkit/http_server.h"
#include "tests/testkit/spawned.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// The leading newline belongs to the trailer, not to the body: a reply ending in "two\n\n" is
// followed by one more newline before the marker.
constexpr std::string_view kTrailer = "\n__NEXIL_HTTP_STATUS__:";

struct Relay {
  int status;
  std::string body;  // before the trailer
  int code = -1;     // the trailer's status; -1 without one
  std::string err;
};

// Cuts at the last marker, so a body that holds the same text is still split in the right place:
// "hi\n__NEXIL_HTTP_STATUS__:200\n" gives body "hi" and code 200. Output without a marker, or not
// ending in a newline, stays whole in body with code -1. stoi stops at the final newline but
// throws if no digits follow the marker.
Relay split(const testkit::Result& r) {
  Relay out{r.status, r.out, -1, r.err};
  auto at = r.out.rfind(kTrailer);
  if (at != std::string::npos && r.out.ends_with("\n")) {
    out.body = r.out.substr(0, at);
    out.code = std::stoi(r.out.substr(at + kTrailer.size()));
  }
  return out;
}

std::string header(const json& echo, const std::string& name) {
  for (const auto& h : echo["headers"])
    if (h[0] == name) return h[1];
  return "<none>";
}

class AIRequest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The peer is built as a member before this runs; without a port no URL made from it would
    // mean anything, so the test stops here.
    ASSERT_GT(server.port(), 0);
    // The redirect test aims at this file through /files/never, so a redirect that was followed
    // would find something real to fetch.
    testkit::write_file(box.root / "www/never", "followed");
  }
  // The key is written into env last and so wins over an API_KEY passed in env. Passing
  // std::nullopt is the case without a credential, which differs from an empty key.
  testkit::Result ask(const json& req, std::optional<std::string> key = "sekrit-key",
                      std::map<std::string, std::optional<std::string>> env = {}) {
    env["API_KEY"] = key;
    return box.run("nexil", {"__ai-request"}, {.stdin_text = req.dump(), .env = env});
  }
  // The spaces around the path make the match a whole one: "/echo" is not found in a logged
  // "/echo?status=401".
  bool requested(const std::string& path) const {
    for (const auto& line : server.requests())
      if (line.find(" " + path + " ") != std::string::npos) return true;
    return false;
  }

  // Declared before the server, whose options use box.root; destruction runs in reverse, so the
  // server goes before its folder does.
  testkit::Sandbox box;
  testkit::HttpServer server{{.root = box.root / "www", .log = box.root / "access.log"}};
};

// Sends one and the same request under each scheme, so whatever differs at the peer is the
// scheme's doing. The request brings its own authorization header and an old key in the query, to
// show which schemes replace them and which leave them alone.
TEST_F(AIRequest, EachSchemeReachesTheEndpointInItsOwnForm) {
  struct Case {
    std::string auth;
    std::string path;  // as the peer saw it
    std::vector<std::pair<std::string, std::string>> headers;
  } cases[] = {
      {"", "/echo?b=2&key=old&a=1", {{"Authorization", "mine"}}},
      {"none", "/echo?b=2&key=old&a=1", {{"Authorization", "mine"}}},
      {"bearer", "/echo?b=2&key=old&a=1", {{"Authorization", "Bearer sekrit-key"}}},
      {"anthropic", "/echo?b=2&key=old&a=1",
       {{"Authorization", "mine"}, {"X-Api-Key", "sekrit-key"}, {"Anthropic-Version", "2023-06-01"}}},
      {"gemini-query", "/echo?a=1&b=2&key=sekrit-key", {{"Authorization", "mine"}}},
      {"gemini-header", "/echo?b=2&key=old&a=1", {{"X-Goog-Api-Key", "sekrit-key"}}},
  };
  for (const auto& c : cases) {
    json req = {{"endpoint", server.url("/echo?b=2&key=old&a=1")},
                {"auth", c.auth},
                {"headers", {{"authorization", "mine"}, {"x-custom-thing", "v"}, {"X-Empty", ""}}},
                {"payload", {{"q", 1}, {"s", "a<b"}}}};
    Relay r = split(ask(req));
    // Must stop the test here: the parse of the body below throws on an empty or partial reply.
    ASSERT_EQ(r.status, 0) << c.auth << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.code, 200);
    json echo = json::parse(r.body);
    EXPECT_EQ(echo["method"], "POST");
    // Only gemini-query rewrites the query: key=old is replaced and the parameters come out
    // sorted, so b=2&key=old&a=1 becomes a=1&b=2&key=sekrit-key. Under the other schemes the query
    // arrives untouched, old key and order included.
    EXPECT_EQ(echo["path"], c.path) << c.auth;
    EXPECT_EQ(echo["body"], R"({"q":1,"s":"a<b"})");
    // The request names no content type, so this is the default.
    EXPECT_EQ(header(echo, "Content-Type"), "application/json");
    // Given in lower case, seen by the peer in capitalised form; the exact comparison in header()
    // depends on that.
    EXPECT_EQ(header(echo, "X-Custom-Thing"), "v");
    // A header given with an empty value is left out altogether; sent blank it would come back as
    // "" and fail here.
    EXPECT_EQ(header(echo, "X-Empty"), "<none>");
    for (const auto& [name, value] : c.headers) EXPECT_EQ(header(echo, name), value) << c.auth << " " << name;
  }
  // A type of the caller's own stays.
  json req = {{"endpoint", server.url("/echo")}, {"headers", {{"content-type", "text/plain"}}}, {"payload", "x"}};
  EXPECT_EQ(header(json::parse(split(ask(req)).body), "Content-Type"), "text/plain");
}

// An HTTP error is a reply like any other: the program still exits 0, and the peer's status
// appears only in the trailer.
TEST_F(AIRequest, ErrorStatusesAndRedirectsAreTheAnswer) {
  std::string elsewhere = server.url("/files/never");
  // Only the first element spells out its type and the braced ones take theirs from it. Without
  // the explicit std::string the pair would hold a const char*, which the concatenated second
  // query cannot become.
  for (auto [query, status] : {std::pair{std::string("?status=401"), 401},
                               {"?status=302&location=" + elsewhere, 302}, {"?status=503", 503}}) {
    Relay r = split(ask({{"endpoint", server.url("/echo" + query)}, {"auth", "bearer"}, {"payload", {{"q", 1}}}}));
    EXPECT_EQ(r.status, 0) << query << r.err;
    EXPECT_EQ(r.code, status);
    EXPECT_EQ(json::parse(r.body)["path"], "/echo" + query);
  }
  // The 302 in the trailer shows the answer was relayed; the peer's log shows that its target was
  // not fetched as well.
  EXPECT_FALSE(requested("/files/never"));
}

TEST_F(AIRequest, RefusalsNameTheirCauseAndNeverTheKey) {
  // A working endpoint, so that in the cases using it the refusal can only come from the other
  // fields or the key.
  const std::string ok = server.url("/echo");
  struct Case {
    std::string input;
    std::optional<std::string> key;
    std::string error;
  } cases[] = {
      {R"({"endpoint":"ftp://x","payload":1})", "sekrit-key", "invalid HTTP endpoint"},
      {R"({"endpoint":"https:///p","payload":1})", "sekrit-key", "invalid HTTP endpoint"},
      {R"({"endpoint":"https://u:p@h/","payload":1})", "sekrit-key", "invalid HTTP endpoint"},
      {R"({"endpoint":")" + ok + R"("})", "sekrit-key", "invalid request payload"},
      {R"({"payload":)", "sekrit-key", "invalid request"},
      {"", "sekrit-key", "invalid request"},
      {R"({"endpoint":")" + ok + R"(","auth":"bearer","payload":1})", std::nullopt, "missing API credential"},
      {R"({"endpoint":")" + ok + R"(","auth":"magic","payload":1})", "sekrit-key", "unsupported authentication scheme"},
      {R"({"endpoint":")" + ok + R"(","auth":"magic","payload":1})", std::nullopt, "missing API credential"},
      // Nothing listens there; the library's text would carry the key.
      {R"({"endpoint":"http://127.0.0.1:1/v1?x=1","auth":"gemini-query","payload":1})", "sekrit-key",
       "AI endpoint connection failed"},
      // A header the transport cannot send.
      {R"({"endpoint":")" + ok + R"(","headers":{"x-a":"1\r\nX-Injected: 2"},"payload":1})", "sekrit-key",
       "AI endpoint connection failed"},
      {R"({"endpoint":")" + ok + R"(","auth":"bearer","payload":1})", "sekrit\nkey", "AI endpoint connection failed"},
  };
  // The two "magic" rows fix the order of the checks: without a key the missing credential is
  // reported, and only with one does the unknown scheme come up.
  for (const auto& c : cases) {
    // Bypasses ask(), which would serialise a json value; some of these inputs are empty or cut
    // off and must arrive byte for byte.
    auto r = box.run("nexil", {"__ai-request"}, {.stdin_text = c.input, .env = {{"API_KEY", c.key}}});
    EXPECT_EQ(r.status, 1) << c.input;
    EXPECT_EQ(r.err, "nexil AI: " + c.error + "\n") << c.input;
    EXPECT_EQ(r.out, "") << c.input;
    // Looks for "sekrit" alone, because one case's key has a newline after it and would slip past
    // a search for "sekrit-key".
    EXPECT_EQ(r.err.find("sekrit"), std::string::npos);
  }
  // The cases that name the peer's own endpoint must fail before a request leaves, the header and
  // key with line breaks included.
  EXPECT_FALSE(requested("/echo"));
}

TEST_F(AIRequest, AnInputPastSixtyFourMebibytesIsRefused) {
  // 64 << 20 is 67,108,864 bytes for the payload alone, so the JSON around it takes the whole
  // input past the limit. The text is well formed, which leaves its size as the reason for the
  // refusal.
  std::string big = R"({"endpoint":")" + server.url("/echo") + R"(","payload":")" + std::string(64 << 20, 'a') +
                    R"("})";
  auto r = box.run("nexil", {"__ai-request"}, {.stdin_text = big, .timeout = 60s});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "nexil AI: invalid request\n");
  EXPECT_FALSE(requested("/echo"));
}

// The trailer alone does not prove a complete reply: here it is written with code 200 after the
// ten bytes that came, and only the exit status and the error line tell that the body was cut.
TEST_F(AIRequest, ACutBodyEndsInterruptedAfterTheTrailer) {
  Relay r = split(ask({{"endpoint", server.url("/cut")}, {"payload", {{"q", 1}}}}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.body, "0123456789");
  EXPECT_EQ(r.code, 200);
  EXPECT_EQ(r.err, "nexil AI: AI response stream interrupted\n");
}

TEST_F(AIRequest, HeadersThatNeverComeEndAtTheirLimit) {
  auto start = std::chrono::steady_clock::now();
  // The override brings the wait for headers down to one second. The 15 seconds allowed below
  // leave room for a slow machine.
  auto r = ask({{"endpoint", server.url("/silent")}, {"payload", 1}}, "k", {{"NEXIL_TEST_AI_HEADER_SECONDS", "1"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "nexil AI: AI endpoint connection failed\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
}

TEST_F(AIRequest, TheReplyIsRelayedAsItArrives) {
  fs::path gate = box.root / "gate";
  json req = {{"endpoint", server.url("/stream?gate=" + gate.string())}, {"auth", "bearer"}, {"payload", {{"q", 1}}}};
  box.env["API_KEY"] = "k";
  // Spawned rather than ask(), which returns only once the program has ended; here the output has
  // to be read while it runs.
  testkit::Spawned s("nexil", {"__ai-request"}, box.env, req.dump());
  // The peer holds its second line back until the first has been read
  // here, from nexil's output.
  ASSERT_TRUE(s.readUntil("data: one\n\n")) << s.out();
  // An exact match, so nothing of the second event may have come through yet.
  EXPECT_EQ(s.out(), "data: one\n\n");
  // Creating the file lets the peer go on. Since that happens only after the first event was read,
  // a program that held the reply back until its end could never reach this line.
  testkit::write_file(gate, "");
  ASSERT_TRUE(s.readUntil("__NEXIL_HTTP_STATUS__:200\n")) << s.out();
  EXPECT_EQ(s.out(), "data: one\n\ndata: two\n\n\n__NEXIL_HTTP_STATUS__:200\n");
  EXPECT_EQ(s.wait(), 0);
}

// The Gemini API's upload and content services, the peer in HTTPS mode
// under the test build's host override.
class Attachment : public ::testing::Test {
 protected:
  // Sets up in a fixed order: the certificate first, since the server's options name it, then an
  // empty route list, then the server, and last the origin, which needs the port. Routes that
  // contain the origin can thus be written only afterwards, while the peer is already running.
  void SetUp() override {
    cert = testkit::makeCertificate(box.root);
    writeScript(json::array());
    server.emplace(testkit::HttpServerOptions{.root = box.root,
                                              .cert = cert.cert,
                                              .key = cert.key,
                                              .script = box.root / "routes.json",
                                              .jsonlog = box.root / "requests.jsonl"});
    ASSERT_GT(server->port(), 0);
    // Tests use the numeric address on purpose: "localhost" with the same port reaches the same
    // machine but counts as another host in the refusals.
    origin = "https://127.0.0.1:" + std::to_string(server->port());
    box.env["NEXIL_TEST_HOST_GEMINI"] = origin;
    // Makes the peer's self-made certificate acceptable to the program's TLS library.
    box.env["SSL_CERT_FILE"] = cert.cert.string();
    image = box.root / "photo.png";
    // No signature the sniffing knows: the name's extension decides.
    testkit::write_file(image, std::string("\x01\x02\x03\x04 image bytes", 16));
  }
  // Built from explicit arrays, because nlohmann turns a braced list of string pairs into an
  // object, while the script wants a list of [name, value] pairs.
  static json uploadURL(const std::string& url) { return json::array({json::array({"X-Goog-Upload-URL", url})}); }
  void writeScript(const json& routes) { testkit::write_file(box.root / "routes.json", json{{"routes", routes}}.dump()); }
  // The start, upload and content routes, each overridable.
  void standardRoutes(json startAnswer = {}, json uploadAnswer = {}) {
    // A json parameter defaulted with {} is null, which stands for the standard answer; the
    // refusal cases rely on this to override just one step.
    if (startAnswer.is_null()) {
      startAnswer = {{"status", 200}, {"headers", uploadURL(origin + "/upload/session/1")}, {"text", ""}};
    }
    if (uploadAnswer.is_null()) {
      // The empty mimeType makes the program fall back on the type it worked out itself, and the
      // "&" in the uri shows how each output escapes it.
      uploadAnswer = {{"status", 200}, {"json", {{"file", {{"uri", origin + "/files/abc?x=1&y=2"}, {"mimeType", ""}}}}}};
    }
    json start = {{"method", "POST"}, {"path", "/upload/v1beta/files"}};
    // Merges the answer into the object that already holds method and path, giving one route
    // entry.
    start.update(startAnswer);
    json upload = {{"method", "POST"}, {"path", "/upload/session/1"}};
    upload.update(uploadAnswer);
    writeScript(json::array({start, upload,
                             {{"method", "POST"}, {"path", "/v1beta/models/m:streamGenerateContent"},
                              {"status", 200}, {"text", "data: reply\n"}}}));
  }
  std::vector<json> requests() const {
    std::vector<json> out;
    // Tests delete the log to start counting afresh, so a missing file means no requests rather
    // than an error.
    if (!fs::exists(box.root / "requests.jsonl")) return out;
    for (const auto& line : testkit::split_lines(testkit::read_file(box.root / "requests.jsonl")))
      out.push_back(json::parse(line));
    return out;
  }
  // Always names the image as the attachment, even after a test has removed it or put a folder in
  // its place.
  testkit::Result ask(const std::string& endpoint, const std::string& auth, const json& payload,
                      std::optional<std::string> key = "gkey") {
    json req = {{"endpoint", endpoint}, {"auth", auth}, {"payload", payload}, {"attachment", image.string()}};
    return box.run("nexil", {"__ai-request"}, {.stdin_text = req.dump(), .env = {{"API_KEY", key}}});
  }
  // Two messages with three equal placeholders: one in the earlier message and two in the last,
  // where they are parts 1 and 2. Only part 1 of the last message is to be filled in.
  static json payload() {
    const std::string p =
        R"({"file_data":{"file_uri":"{{ fileUriVarName }}","mime_type":"{{ fileMimeTypeVarName }}"}})";
    return json::parse(R"({"contents":[{"role":"user","parts":[)" + p + R"(,{"text":"earlier"}]},)" +
                       R"({"role":"user","parts":[{"text":"what is this?"},)" + p + "," + p + "]}]}");
  }

  testkit::Sandbox box;
  testkit::Certificate cert;
  // Optional because its options need the certificate, which exists only once SetUp has made it.
  std::optional<testkit::HttpServer> server;
  std::string origin;
  fs::path image;
};

TEST_F(Attachment, UploadsTheFileAndPointsTheLastMessageAtIt) {
  standardRoutes();
  auto r = ask(origin + "/v1beta/models/m:streamGenerateContent?alt=sse", "gemini-header", payload());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\"uploadedFile\":{\"uri\":\"" + origin +
                       "/files/abc?x=1\\u0026y=2\",\"mimeType\":\"image/png\"}}\n,\n"
                       "data: reply\n\n__NEXIL_HTTP_STATUS__:200\n");
  auto log = requests();
  // The entries are indexed from here on, so any other count has to end the test.
  ASSERT_EQ(log.size(), 3u);
  auto headersOf = [](const json& entry) {
    std::map<std::string, std::string> h;
    for (const auto& kv : entry["headers"]) h[kv[0]] = kv[1];
    return h;
  };
  auto start = headersOf(log[0]);
  EXPECT_EQ(log[0]["path"], "/upload/v1beta/files");
  EXPECT_EQ(log[0]["body"], R"({"file":{"display_name":"Image"}})");
  EXPECT_EQ(start["X-Goog-Api-Key"], "gkey");
  EXPECT_EQ(start["Content-Type"], "application/json");
  EXPECT_EQ(start["X-Goog-Upload-Protocol"], "resumable");
  EXPECT_EQ(start["X-Goog-Upload-Command"], "start");
  // Four leading bytes and the twelve of " image bytes" make 16.
  EXPECT_EQ(start["X-Goog-Upload-Header-Content-Length"], "16");
  EXPECT_EQ(start["X-Goog-Upload-Header-Content-Type"], "image/png");
  auto upload = headersOf(log[1]);
  EXPECT_EQ(log[1]["path"], "/upload/session/1");
  EXPECT_EQ(log[1]["body"], std::string("\x01\x02\x03\x04 image bytes", 16));
  EXPECT_EQ(upload["X-Goog-Api-Key"], "gkey");
  EXPECT_EQ(upload["Content-Type"], "image/png");
  EXPECT_EQ(upload["Content-Length"], "16");
  // Offset 0 together with "upload, finalize" sends the whole file in a single request.
  EXPECT_EQ(upload["X-Goog-Upload-Offset"], "0");
  EXPECT_EQ(upload["X-Goog-Upload-Command"], "upload, finalize");
  // Only the first placeholder of the last message points at the file.
  json sent = json::parse(log[2]["body"].get<std::string>());
  const std::string uri = origin + "/files/abc?x=1&y=2";
  EXPECT_EQ(sent["contents"][0]["parts"][0]["file_data"]["file_uri"], "{{ fileUriVarName }}");
  EXPECT_EQ(sent["contents"][1]["parts"][1]["file_data"], (json{{"file_uri", uri}, {"mime_type", "image/png"}}));
  EXPECT_EQ(sent["contents"][1]["parts"][2]["file_data"]["file_uri"], "{{ fileUriVarName }}");
  EXPECT_EQ(headersOf(log[2])["X-Goog-Api-Key"], "gkey");
}

TEST_F(Attachment, RefusalsBeforeAndDuringTheUpload) {
  const std::string endpoint = origin + "/v1beta/models/m:streamGenerateContent";
  // Has its placeholder in the first message and only text in the last, so a search that went
  // beyond the last message would wrongly succeed.
  json earlierOnly = json::parse(
      R"({"contents":[{"parts":[{"file_data":{"file_uri":"{{ fileUriVarName }}",)"
      R"("mime_type":"{{ fileMimeTypeVarName }}"}}]},{"parts":[{"text":"x"}]}]})");
  struct Case {
    std::string label;
    std::string endpoint, auth;
    json payload;
    std::optional<std::string> key;
    json start, upload;  // null: the standard answer
    std::string error;
    // How many requests reached the peer shows how far the program got: 0 when refused up front, 1
    // after the start, 2 after the upload. It never gets to 3, as that would be the content
    // request.
    std::size_t requests;
  } cases[] = {
      {"another host", "https://localhost:" + std::to_string(server->port()) + "/v1", "gemini-header", payload(),
       "gkey", {}, {}, "attachments require the official Gemini endpoint", 0},
      {"plain http", "http://127.0.0.1:" + std::to_string(server->port()) + "/v1", "gemini-header", payload(), "gkey",
       {}, {}, "attachments require the official Gemini endpoint", 0},
      {"bearer", endpoint, "bearer", payload(), "gkey", {}, {}, "attachments require the official Gemini endpoint", 0},
      {"no key", endpoint, "gemini-query", payload(), std::nullopt, {}, {},
       "attachments require the official Gemini endpoint", 0},
      {"start 403", endpoint, "gemini-header", payload(), "gkey", {{"status", 403}, {"text", "no"}}, {},
       "attachment upload start returned HTTP 403", 1},
      {"upload URL elsewhere", endpoint, "gemini-header", payload(), "gkey",
       {{"status", 200}, {"headers", uploadURL("https://localhost:1/up")}}, {},
       "invalid attachment upload URL", 1},
      {"upload URL over http", endpoint, "gemini-header", payload(), "gkey",
       {{"status", 200}, {"headers", uploadURL("http://127.0.0.1:1/up")}}, {},
       "invalid attachment upload URL", 1},
      {"no upload URL", endpoint, "gemini-header", payload(), "gkey", {{"status", 200}}, {},
       "invalid attachment upload URL", 1},
      {"upload 500", endpoint, "gemini-header", payload(), "gkey", {}, {{"status", 500}, {"text", "x"}},
       "attachment upload returned HTTP 500", 2},
      {"no uri", endpoint, "gemini-header", payload(), "gkey", {}, {{"status", 200}, {"json", {{"file", {{"mimeType", "x"}}}}}},
       "invalid attachment upload response", 2},
      {"earlier placeholder", endpoint, "gemini-header", earlierOnly, "gkey", {}, {}, "missing attachment placeholder", 2},
      {"null contents", endpoint, "gemini-header", json::parse(R"({"contents":null})"), "gkey", {}, {}, "no attachment message", 2},
      {"no contents", endpoint, "gemini-header", json::parse(R"({"model":"m"})"), "gkey", {}, {}, "unexpected end of JSON input", 2},
  };
  for (const auto& c : cases) {
    // The log grows across runs, so it is removed to count each case alone.
    fs::remove(box.root / "requests.jsonl");
    standardRoutes(c.start, c.upload);
    auto r = ask(c.endpoint, c.auth, c.payload, c.key);
    EXPECT_EQ(r.status, 1) << c.label;
    EXPECT_EQ(r.err, "nexil AI: " + c.error + "\n") << c.label;
    // The message contents are looked at only after the upload: a missing placeholder or missing
    // contents still costs two requests.
    EXPECT_EQ(requests().size(), c.requests) << c.label;
    EXPECT_EQ(r.err.find("gkey"), std::string::npos);
  }
  // A missing file is refused before anything is sent.
  fs::remove(image);
  standardRoutes();
  fs::remove(box.root / "requests.jsonl");
  auto r = ask(endpoint, "gemini-header", payload());
  EXPECT_EQ(r.err, "nexil AI: cannot open attachment\n");
  EXPECT_TRUE(requests().empty());
  // A folder under the image's name can be opened, so it gets a different refusal from the missing
  // file.
  fs::create_directory(image);
  EXPECT_EQ(ask(endpoint, "gemini-header", payload()).err, "nexil AI: attachment is not a regular file\n");
}

}  // namespace
