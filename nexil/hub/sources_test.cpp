#include "nexil/hub/sources.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/hooks.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/hub/catalogue.h"
#include "nexil/netdown/netdown.h"
#include "tests/fixtures/go/oracle.h"
#include "tests/testkit/http_server.h"
#include "tests/testkit/no_override.h"
#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace nexil::hub {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::string unhex(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16));
  return out;
}

// Children of this process running (or left unreaped) as the HTTP helper.
int helpersLeft() {
  int n = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::istringstream children(testkit::read_file(task.path() / "children"));
    for (std::string pid; children >> pid;) {
      std::ifstream comm("/proc/" + pid + "/comm");
      std::string name;
      n += std::getline(comm, name) && name == "nexil-fetch";
    }
  }
  return n;
}

std::vector<std::string> leftovers(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.path().filename().string().starts_with(".hub-write-")) out.push_back(e.path().filename().string());
  return out;
}

// An environment whose cache lies in the sandbox.
Env sandboxEnv(const testkit::Sandbox& box) {
  Env env;
  env.ConfigHome = box.config.string();
  env.State = (box.state / "nexil" / "hub").string();
  env.Cache = (box.cache / "nexil" / "hub").string();
  env.Plugins = (box.data / "nexil" / "plugins").string();
  env.Version = "1.2.3";
  return env;
}

std::string indexOf(std::string_view name, int items) {
  std::string out = R"({"schema": 1, "name": ")" + std::string(name) + R"(", "items": [)";
  for (int i = 0; i < items; ++i) out += (i ? ", " : "") + std::string(R"({"id": "item-)") + std::to_string(i) + "\"}";
  return out + "]}\n";
}

// A schema-1 index of exactly `size` bytes.
std::string indexOfSize(std::size_t size) {
  std::string head = R"({"schema":1,"name":"big","items":[{"id":"a"}],"pad":")";
  std::string out = head + std::string(size - head.size() - 2, 'x') + "\"}";
  EXPECT_EQ(out.size(), size);
  return out;
}

TEST(Join, ResolvesAsGo) {
  const std::vector<std::string> bases = {
      "http://a/b/c/d;p?q",
      "https://example.org/hub/index.json",
      "https://example.org/hub/",
      "https://user:pa%20ss@example.org:8443/x/y?z=1#frag",
      "file:///home/u/hub/index.json",
      "file:/home/u/hub/index.json",
      "http://[::1]:8080/a/b",
      "https://example.org",
      "https://example.org/a%2Fb/c",
      "mailto:someone@example.org",
      "relative/dir/index.json",
      "",
      "http://a/b/../../c/./d",
      "https://ex%41mple.org/a",
      "http://a/b c/d",
      "%zz",
      "http://[::1/",
      "http://a:port/",
      ":nothing",
  };
  const std::vector<std::string> refs = {
      "g:h", "g", "./g", "g/", "/g", "//g", "?y", "g?y", "#s", "g#s", "g?y#s", ";x", "g;x", "g;x?y#s", "", ".",
      "./", "..", "../", "../g", "../..", "../../", "../../g", "../../../g", "../../../../g", "/./g", "/../g", "g.",
      ".g", "g..", "..g", "./../g", "./g/.", "g/./h", "g/../h", "g;x=1/./y", "g;x=1/../y", "g?y/./x", "g?y/../x",
      "g#s/./x", "g#s/../x", "http:g", "packages/a b.tar.gz", "packages/%C3%A9.zip", "p%2Fq", "https://other/x",
      "file:///etc/passwd", "//[::1]:9/x", "a:b/c", "./a:b", "?", "#", "%", "pkg#%zz", "\x01", "*",
      "http://u@h/p", "caf\xC3\xA9/x", "mailto:x@y", "HTTPS://EXAMPLE.org/Up",
  };
  std::string requests;
  std::vector<std::pair<std::string, std::string>> asked;
  for (const auto& b : bases)
    for (const auto& r : refs) {
      requests += hex(b) + " " + hex(r) + "\n";
      asked.emplace_back(b, r);
    }
  const auto answers = testkit::split_lines(testkit::go_run("resolve_reference.go", requests));
  ASSERT_EQ(answers.size(), asked.size());
  int shown = 0;
  for (std::size_t i = 0; i < asked.size(); ++i) {
    const std::string ours = join(asked[i].first, asked[i].second);
    const std::string go = unhex(answers[i]);
    if (ours != go) {
      ADD_FAILURE() << "join(\"" << asked[i].first << "\", \"" << asked[i].second << "\")\n ours: " << ours
                    << "\n Go:   " << go;
      if (++shown == 20) return;
    }
  }
}

TEST(ParseIndex, TakesOnlySchemaOneIndexes) {
  struct Case {
    std::string doc;
    bool ok;
  };
  const Case cases[] = {
      {R"({"schema":1,"items":[]})", true},
      {R"({"schema":1.0,"items":[]})", true},
      {R"({"schema":1e0,"items":[]})", true},
      {" \n{\"schema\":1,\"items\":[]}\n\t", true},
      {R"({"schema":2,"items":[]})", false},
      {R"({"schema":"1","items":[]})", false},
      {R"({"schema":true,"items":[]})", false},
      {R"({"items":[]})", false},
      {R"({"schema":1,"items":{}})", false},
      {R"({"schema":1,"items":null})", false},
      {R"({"schema":1})", false},
      {R"([{"schema":1,"items":[]}])", false},
      {"null", false},
      {"", false},
      {R"({"schema":1,"items":[]} x)", false},
      {R"({"schema":1,"items":[],})", false},
      {"\xEF\xBB\xBF{\"schema\":1,\"items\":[]}", false},
      {R"({"schema":1,"items":[1e400]})", false},
      {"{\"schema\":1,\"items\":[]," + std::string(10000, '[') + std::string(10000, ']') + "}", false},
      {"{\"schema\":1,\"items\":[],\"x\":" + std::string(9999, '[') + std::string(9999, ']') + "}", true},
      {R"({"schema":1,"schema":2,"items":[]})", false},
      {R"({"schema":2,"schema":1,"items":[]})", true},
  };
  for (const auto& c : cases) EXPECT_EQ(parseIndex(c.doc).has_value(), c.ok) << c.doc.substr(0, 80);
}

TEST(ParseIndex, ReadsAsGoDecodes) {
  auto index = parseIndex(
      "{\"schema\":1,\"name\":\"Main\",\"home\":5,\"base\":\"abc1234\","
      "\"items\":[{\"id\":\"a\",\"n\":3,\"big\":18446744073709551615,\"neg\":-0,\"f\":-2.5e3},\"text\",7,null,"
      "[1],{\"id\":\"b\\ud800x\\udc00\\ud83d\\ude00\",\"bad\":\"a\x80z\xE2\x82\"}],"
      "\"blocked\":[{\"id\":\"a\",\"reason\":\"broken\"}]}");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->Name, "Main");
  EXPECT_EQ(index->Home, "");
  EXPECT_EQ(index->Base, "abc1234");
  ASSERT_EQ(index->Items.size(), 2u);
  const Item& a = index->Items[0];
  for (const char* key : {"n", "big", "neg", "f"}) EXPECT_TRUE(a[key].is_number_float()) << key;
  EXPECT_EQ(a["n"].get<double>(), 3.0);
  EXPECT_EQ(a["big"].get<double>(), 18446744073709551616.0);
  EXPECT_TRUE(std::signbit(a["neg"].get<double>()));
  EXPECT_EQ(a["f"].get<double>(), -2500.0);
  const Item& b = index->Items[1];
  EXPECT_EQ(b["id"], "b\xEF\xBF\xBDx\xEF\xBF\xBD\xF0\x9F\x98\x80");
  EXPECT_EQ(b["bad"], "a\xEF\xBF\xBDz\xEF\xBF\xBD\xEF\xBF\xBD");
  ASSERT_EQ(index->Pulled.size(), 1u);
  EXPECT_EQ(index->Pulled[0].id, "a");
}

// An index entry read from fetched bytes and from a cache file comes out
// as Go's decoder makes it, or is refused where Go refuses it.
TEST(ReadCache, DecodesTheIndexAsGoDoes) {
  const std::vector<std::string> entries = {
      R"({"id":"a","id":"b","n":{"x":1},"n":{"y":2},"":[]})",
      "{\"k\x80\":\"v\xff\xfe\",\"ok\":\"\xe2\x82\xac\xf0\x9f\x98\",\"s\":\"\xed\xa0\x80\xc0\xaf\"}",
      R"({"s":"\ud800\ud800\udc00\udc00x\ud83d","t":"\ud83d\u0041\udbff\udfff"})",
      R"({"a":[0,-0,-0.0,-0e0,1e-400,-1e-400,4.9e-324,2.2250738585072011e-308,9007199254740993,)"
      R"(18446744073709551616,123456789012345678901234567890,1.7976931348623157e308,0.1,1E+2,-12.5e-3]})",
      R"({"e":"\"\\\/\n\r\t\u0000\u00e9\u2028<>&","l":[true,false,null]})",
      " {\"a\" :\t[ 1 , { } , [ ] ]\r\n} ",
      R"({"d":)" + std::string(500, '[') + std::string(500, ']') + "}",
      R"({"a":1e400})",
      R"({"a":-1e309})",
      R"({"a":01})",
      "{\"a\":\"\x01\"}",
      R"({"a":"\u12"})",
      R"({"a":"\x"})",
      R"({"a":tru})",
      R"({"a":[1,]})",
      R"({"a" 1})",
      R"({"a":1,})",
  };
  std::string input;
  for (const auto& e : entries) input += hex(e) + "\n";
  const auto lines = testkit::split_lines(testkit::go_run("unmarshal.go", input));
  ASSERT_EQ(lines.size(), entries.size() * 2);

  testkit::Sandbox box;
  Env env = sandboxEnv(box);
  const std::string source = "https://example.org/index.json";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string& go = lines[i * 2];
    const std::string doc = R"({"schema":1,"items":[)" + entries[i] + "]}";
    testkit::write_file(env.cachePath(source), R"({"fetched":1,"url":"u","index":)" + doc + "}");
    const auto fetched = parseIndex(doc);
    const auto cached = env.readCache(source);
    if (go.starts_with("E ")) {
      EXPECT_FALSE(fetched) << entries[i].substr(0, 80) << "\n Go: " << go;
      EXPECT_FALSE(cached) << entries[i].substr(0, 80) << "\n Go: " << go;
      continue;
    }
    for (const auto* index : {fetched ? &*fetched : nullptr, cached ? &cached->index : nullptr}) {
      ASSERT_TRUE(index) << entries[i].substr(0, 80);
      ASSERT_EQ(index->Items.size(), 1u);
      EXPECT_EQ("V " + gofmt::Marshal(encodeItem(index->Items[0])), go) << entries[i].substr(0, 80);
    }
  }  // (Go's encoder of this machine writes these two as \u escapes.)
  auto controls = parseIndex(R"({"schema":1,"items":[{"e":"\b\f"}]})");
  ASSERT_TRUE(controls);
  EXPECT_EQ(controls->Items[0]["e"], "\b\f");
}

TEST(ParsePulls, DropsEntriesWithoutIdOrReason) {
  const auto pulls = parsePulls(nlohmann::json::parse(R"([
    {"id": "a", "reason": "broken", "versions": ["1.0.0", 5, "1.1.0"]},
    {"id": "b", "reason": "gone"},
    {"id": "", "reason": "no id"},
    {"id": "c"},
    {"id": 4, "reason": "id of another type"},
    {"id": "d", "reason": "versions of another type", "versions": "1.0.0"},
    "e",
    {"id": "f", "reason": 7}
  ])"));
  ASSERT_EQ(pulls.size(), 3u);
  EXPECT_EQ(pulls[0].id, "a");
  EXPECT_EQ(pulls[0].versions, (std::vector<std::string>{"1.0.0", "1.1.0"}));
  EXPECT_EQ(pulls[1].id, "b");
  EXPECT_TRUE(pulls[1].versions.empty());
  EXPECT_EQ(pulls[2].id, "d");
  EXPECT_TRUE(pulls[2].versions.empty());
  for (const char* other : {R"({"id":"a","reason":"r"})", "null", R"("x")", "3"})
    EXPECT_TRUE(parsePulls(nlohmann::json::parse(other)).empty()) << other;
}

TEST(Source, WritesEveryKeyInOrder) {
  Source s{"~/hub", "file:///home/u/hub/index.json", 1700000000, "", 3, "Hub"};
  EXPECT_EQ(s.toJSON().dump(),
            R"({"source":"~/hub","url":"file:///home/u/hub/index.json","fetched":1700000000,"error":"","count":3,"name":"Hub"})");
}

TEST(WriteAtomic, ReplacesWholeWithMode0644) {
  testkit::Sandbox box;
  const fs::path dir = box.root / "a" / "b";
  const mode_t old = ::umask(077);
  auto made = writeAtomic((dir / "f.json").string(), "one");
  ::umask(old);
  ASSERT_TRUE(made) << made.error().Msg;
  EXPECT_EQ(testkit::read_file(dir / "f.json"), "one");
  EXPECT_EQ(fs::status(dir / "f.json").permissions(), fs::perms(0644));
  EXPECT_EQ(fs::status(box.root / "a").permissions(), fs::perms(0755) & ~fs::perms(077));

  // A link at the path is replaced, and what it led to stays as it was.
  testkit::write_file(box.root / "elsewhere", "keep", fs::perms(0600));
  fs::remove(dir / "f.json");
  fs::create_symlink(box.root / "elsewhere", dir / "f.json");
  ASSERT_TRUE(writeAtomic((dir / "f.json").string(), "two"));
  EXPECT_FALSE(fs::is_symlink(dir / "f.json"));
  EXPECT_EQ(testkit::read_file(dir / "f.json"), "two");
  EXPECT_EQ(testkit::read_file(box.root / "elsewhere"), "keep");
  EXPECT_TRUE(leftovers(dir).empty());

  // Something that cannot be replaced by a file: the failure, and nothing left.
  fs::create_directories(dir / "d" / "inner");
  auto refused = writeAtomic((dir / "d").string(), "three");
  EXPECT_FALSE(refused);
  EXPECT_TRUE(fs::is_directory(dir / "d" / "inner"));
  EXPECT_TRUE(leftovers(dir).empty());
}

TEST(Fetch, ReadsFileURLsOnlyWhenRegular) {
  testkit::Sandbox box;
  Env env = sandboxEnv(box);
  testkit::write_file(box.root / "index.json", "bytes");
  const std::string url = "file://" + (box.root / "index.json").string();
  auto got = env.fetch(url, 5);
  ASSERT_TRUE(got) << got.error().Msg;
  EXPECT_EQ(*got, "bytes");

  auto big = env.fetch(url, 4);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().Code, 6);
  EXPECT_EQ(big.error().Msg, url + ": larger than 0 KB");

  // A FIFO would hang the command while it holds the hub lock.
  ASSERT_EQ(::mkfifo((box.root / "fifo").c_str(), 0644), 0);
  for (const char* name : {"fifo", ""}) {
    const std::string odd = "file://" + (box.root / name).string();
    auto r = env.fetch(odd, kIndexLimit);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().Code, 5);
    EXPECT_EQ(r.error().Msg, odd + ": not a regular file");
  }

  const std::string missing = "file://" + (box.root / "missing.json").string();
  auto absent = env.fetch(missing, kIndexLimit);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().Code, 5);
  EXPECT_EQ(absent.error().Msg, missing + ": open " + (box.root / "missing.json").string() + ": no such file or directory");

  for (const char* bad : {"ht tp://x/index.json", "https://a/%zz"}) {
    auto r = env.fetch(bad, kIndexLimit);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().Code, 5);
    EXPECT_TRUE(r.error().Msg.starts_with(std::string(bad) + ": parse ")) << r.error().Msg;
  }
}

TEST(Fetch, PlainHTTPOnlyFromThisComputer) {
  testkit::Sandbox box;
  fs::create_directories(box.root / "www");
  testkit::write_file(box.root / "www" / "index.json", "served");
  testkit::HttpServer server({.root = box.root / "www", .log = box.root / "log"});
  ASSERT_GT(server.port(), 0);
  Env env = sandboxEnv(box);
  const std::string port = std::to_string(server.port());
  // Were a request sent, it would reach the server through the proxy.
  testkit::ScopedEnv vars;
  vars.set("http_proxy", ("http://127.0.0.1:" + port).c_str());
  vars.set("no_proxy", "127.0.0.1,localhost,::1");
  for (const std::string& url : std::vector<std::string>{"http://example.org/index.json", "http://10.0.0.1:" + port + "/files/index.json",
                          "http://127.example.org/x", "http://0.0.0.0:" + port + "/files/index.json"}) {
    auto r = env.fetch(url, kIndexLimit);
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error().Code, 5);
    EXPECT_EQ(r.error().Msg, url + ": hub downloads need https (plain http only from this computer's own addresses)");
  }
  EXPECT_TRUE(server.requests().empty());

  for (const std::string& url : std::vector<std::string>{server.url("/files/index.json"), "http://localhost:" + port + "/files/index.json"}) {
    auto r = env.fetch(url, kIndexLimit);
    ASSERT_TRUE(r) << url << ": " << r.error().Msg;
    EXPECT_EQ(*r, "served");
  }
  EXPECT_EQ(server.requests(), (std::vector<std::string>{"GET /files/index.json nexil-hub/1.2.3",
                                                          "GET /files/index.json nexil-hub/1.2.3"}));
  EXPECT_EQ(helpersLeft(), 0);
}

TEST(Fetch, StatusesAndRedirects) {
  testkit::Sandbox box;
  fs::create_directories(box.root / "www");
  testkit::write_file(box.root / "www" / "index.json", "served");
  testkit::write_file(box.root / "secret", "local");
  testkit::HttpServer server({.root = box.root / "www"});
  ASSERT_GT(server.port(), 0);
  Env env = sandboxEnv(box);

  const std::string missing = server.url("/status/404");
  auto r404 = env.fetch(missing, kIndexLimit);
  ASSERT_FALSE(r404);
  EXPECT_EQ(r404.error().Code, 5);
  EXPECT_EQ(r404.error().Msg, missing + ": HTTP 404");

  for (int status : {503, 429}) {
    const std::string down = server.url("/status/" + std::to_string(status));
    auto r = env.fetch(down, kIndexLimit);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Code, 5);
    const std::string cause = netdown::Cause(netdown::Response{status, {}, down});
    ASSERT_FALSE(cause.empty());
    EXPECT_EQ(r.error().Msg, cause);
  }

  auto followed = env.fetch(server.url("/redirect?to=/files/index.json"), kIndexLimit);
  ASSERT_TRUE(followed) << followed.error().Msg;
  EXPECT_EQ(*followed, "served");

  // A remote index must not reach local files.
  const std::string toFile = server.url("/redirect?to=file://" + (box.root / "secret").string());
  auto local = env.fetch(toFile, kIndexLimit);
  ASSERT_FALSE(local);
  EXPECT_EQ(local.error().Code, 5);
  EXPECT_TRUE(local.error().Msg.starts_with(toFile + ": ")) << local.error().Msg;
  EXPECT_EQ(helpersLeft(), 0);
}

TEST(Fetch, HTTPSWithTheTrustedCertificateAndNoWayDown) {
  testkit::Sandbox box;
  const testkit::Certificate c = testkit::makeCertificate(box.root);
  fs::create_directories(box.root / "www");
  testkit::write_file(box.root / "www" / "index.json", "secure");
  testkit::HttpServer tls({.root = box.root / "www", .log = box.root / "tls.log", .cert = c.cert, .key = c.key});
  testkit::HttpServer plain({.root = box.root / "www", .log = box.root / "plain.log"});
  ASSERT_GT(tls.port(), 0);
  ASSERT_GT(plain.port(), 0);
  Env env = sandboxEnv(box);
  testkit::ScopedEnv vars;
  vars.set("SSL_CERT_FILE", c.cert.c_str());

  auto got = env.fetch(tls.url("/files/index.json"), kIndexLimit);
  ASSERT_TRUE(got) << got.error().Msg;
  EXPECT_EQ(*got, "secure");
  auto hop = env.fetch(tls.url("/redirect?to=" + tls.url("/files/index.json")), kIndexLimit);
  ASSERT_TRUE(hop) << hop.error().Msg;

  const std::string down = tls.url("/redirect?to=" + plain.url("/files/index.json"));
  auto refused = env.fetch(down, kIndexLimit);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Code, 5);
  EXPECT_TRUE(refused.error().Msg.starts_with(down + ": ")) << refused.error().Msg;
  EXPECT_TRUE(plain.requests().empty());
  EXPECT_EQ(tls.requests().size(), 4u);
  for (const auto& line : tls.requests()) EXPECT_TRUE(line.ends_with(" nexil-hub/1.2.3")) << line;

  vars.set("SSL_CERT_FILE", nullptr);
  auto untrusted = env.fetch(tls.url("/files/index.json"), kIndexLimit);
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().Code, 5);
}

TEST(Fetch, ASilentServerEndsAtFifteenSeconds) {
  testkit::Sandbox box;
  testkit::HttpServer server;
  ASSERT_GT(server.port(), 0);
  Env env = sandboxEnv(box);
  // Even with the clock stopped, as the end-to-end tests stop it.
  testkit::ScopedEnv vars;
  if (base::kTestHooks) vars.set("NEXIL_TEST_CLOCK", "1700000000");
  const std::string url = server.url("/silent");
  const auto start = std::chrono::steady_clock::now();
  auto r = env.fetch(url, kIndexLimit);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Code, 5);
  EXPECT_TRUE(r.error().Msg.starts_with(url + ": ")) << r.error().Msg;
  EXPECT_GE(took, 14s);
  EXPECT_LT(took, 20s);
  EXPECT_EQ(helpersLeft(), 0);
}

TEST(SyncSource, TheLimitIsTwoMebibytesAndAFailureKeepsTheCache) {
  testkit::Sandbox box;
  fs::create_directories(box.root / "www");
  testkit::HttpServer server({.root = box.root / "www"});
  ASSERT_GT(server.port(), 0);
  Env env = sandboxEnv(box);
  const std::string url = server.url("/files/index.json");

  testkit::write_file(box.root / "www" / "index.json", indexOfSize(2'097'152));
  Source good = env.syncSource(url);
  EXPECT_EQ(good.error, "");
  EXPECT_EQ(good.count, 1);
  EXPECT_EQ(good.name, "big");

  testkit::write_file(box.root / "www" / "index.json", indexOfSize(2'097'153));
  Source over = env.syncSource(url);
  EXPECT_EQ(over.error, url + ": larger than 2048 KB");
  EXPECT_EQ(over.fetched, good.fetched);
  EXPECT_EQ(over.count, 1);
  EXPECT_EQ(over.name, "big");
  auto kept = env.readCache(url);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->file.index, indexOfSize(2'097'152));
  EXPECT_EQ(kept->file.error, over.error);
  EXPECT_EQ(helpersLeft(), 0);
}

TEST(SyncSource, CacheGoodThenStaleThenGood) {
  if (!base::kTestHooks) GTEST_SKIP() << "needs the test clock";
  testkit::Sandbox box;
  Env env = sandboxEnv(box);
  const fs::path dir = box.root / "hub";
  fs::create_directories(dir);
  testkit::write_file(dir / "index.json", "{\n  \"schema\": 1, \"name\": \"A <&> \xE2\x80\xA8\",\n  \"items\": [{\"id\": \"x\"}, 3]\n}\n");
  const std::string source = dir.string();
  const std::string url = "file://" + (dir / "index.json").string();
  testkit::ScopedEnv vars;
  vars.set("NEXIL_TEST_CLOCK", "1700000000.75");

  // A local directory is read from its index.json, and cached under that URL.
  Source first = env.syncSource(source);
  EXPECT_EQ(first.toJSON().dump(), nlohmann::ordered_json({{"source", source}, {"url", url}, {"fetched", 1700000000},
                                                           {"error", ""}, {"count", 1}, {"name", "A <&> \xE2\x80\xA8"}})
                                       .dump());
  const std::string name = testkit::split_lines(testkit::python(
      "import hashlib,sys; print(hashlib.sha1(sys.stdin.buffer.read()).hexdigest()[:12])", url))[0];
  EXPECT_EQ(env.cachePath(source), env.Cache + "/index-" + name + ".json");
  const std::string goodBytes = "{\"fetched\":1700000000,\"url\":\"" + url +
                                "\",\"index\":{\"schema\":1,\"name\":\"A \\u003c\\u0026\\u003e \\u2028\",\"items\":"
                                "[{\"id\":\"x\"},3]}}";
  EXPECT_EQ(testkit::read_file(env.cachePath(source)), goodBytes);
  EXPECT_EQ(fs::status(env.cachePath(source)).permissions(), fs::perms(0644));

  // A failure is recorded beside the last good index.
  vars.set("NEXIL_TEST_CLOCK", "1700000600");
  for (const char* refused : {R"({"schema": 2, "items": []})", R"({"schema": "1", "items": []})",
                              R"({"schema": 1, "items": {"a": {}}})"}) {
    testkit::write_file(dir / "index.json", refused);
    Source stale = env.syncSource(source);
    EXPECT_EQ(stale.error, url + ": not an nexil Hub index (schema 1)") << refused;
    EXPECT_EQ(stale.fetched, 1700000000);
    EXPECT_EQ(stale.count, 1);
    EXPECT_EQ(stale.name, first.name);
    EXPECT_EQ(testkit::read_file(env.cachePath(source)),
              goodBytes.substr(0, goodBytes.size() - 1) + ",\"error\":\"" + stale.error + "\"}");
  }
  fs::remove(dir / "index.json");
  Source gone = env.syncSource(source);
  EXPECT_EQ(gone.error, url + ": open " + (dir / "index.json").string() + ": no such file or directory");
  EXPECT_EQ(gone.count, 1);
  auto cached = env.readCache(source);
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->file.error, gone.error);
  EXPECT_EQ(cached->file.fetched, 1700000000);
  EXPECT_EQ(cached->file.url, url);
  EXPECT_EQ(cached->index.Name, first.name);

  // Success again clears it.
  testkit::write_file(dir / "index.json", indexOf("B", 2));
  Source again = env.syncSource(source);
  EXPECT_EQ(again.error, "");
  EXPECT_EQ(again.fetched, 1700000600);
  EXPECT_EQ(again.count, 2);
  EXPECT_EQ(testkit::read_file(env.cachePath(source)),
            "{\"fetched\":1700000600,\"url\":\"" + url +
                "\",\"index\":{\"schema\":1,\"name\":\"B\",\"items\":[{\"id\":\"item-0\"},{\"id\":\"item-1\"}]}}");
  EXPECT_TRUE(leftovers(env.Cache).empty());
}

TEST(ReadCache, ADamagedCacheIsNoCache) {
  testkit::Sandbox box;
  Env env = sandboxEnv(box);
  const std::string source = "https://example.org/index.json";
  const std::string path = env.cachePath(source);
  const std::string good = R"({"fetched":5,"url":"https://example.org/index.json","index":{"schema":1,"items":[]}})";
  struct Case {
    std::string bytes;
    bool ok;
  };
  const Case cases[] = {
      {good, true},
      {R"({"FETCHED":5,"Index":{"schema":1,"items":[]},"url":null})", true},
      {R"({"fetched":5,"url":"u","index":{"schema":1,"items":[]},"error":"down"})", true},
      {R"({"fetched":5,"url":"u","index":{"schema":1,"items":{}}})", false},
      {R"({"fetched":5,"url":"u","index":{"schema":1,"items":[)", false},
      {R"({"fetched":5,"url":"u","index":"{\"schema\":1,\"items\":[]}"})", false},
      {R"({"fetched":5,"url":"u"})", false},
      {R"({"fetched":5.5,"url":"u","index":{"schema":1,"items":[]}})", false},
      {R"({"fetched":"5","url":"u","index":{"schema":1,"items":[]}})", false},
      {R"({"fetched":5,"url":7,"index":{"schema":1,"items":[]}})", false},
      {R"([{"fetched":5}])", false},
      {"", false},
      // The last index standing is the one read, whatever came before it.
      {R"({"index":{"schema":1,"items":[1e400]},"fetched":5,"Index":{"schema":1,"items":[]}})", true},
      {"{\"index\":{\"schema\":1,\"items\":[]},\"INDEX\":{\"schema\":1,\"items\":[\"\xff\",1e400]}}", false},
      {R"({"index":{"schema":1,"items":[]},"index":null})", false},
      // Other members are only checked as Go's scanner checks them.
      {"{\"x\":[1e400,\"\xff\\ud800\"],\"index\":{\"schema\":1,\"items\":[]}}", true},
      {"{\"x\":\"\x01\",\"index\":{\"schema\":1,\"items\":[]}}", false},
      {R"({"x":[1,],"index":{"schema":1,"items":[]}})", false},
      {R"({"index":{"schema":1,"items":[]},})", false},
      {good + "\n", true},
      {good + " x", false},
      {"\xEF\xBB\xBF" + good, false},
      // Nesting counts from the cache file's own object.
      {"{\"x\":" + std::string(9999, '[') + std::string(9999, ']') + R"(,"index":{"schema":1,"items":[]}})", true},
      {"{\"x\":" + std::string(10000, '[') + std::string(10000, ']') + R"(,"index":{"schema":1,"items":[]}})", false},
      {R"({"index":{"schema":1,"items":[],"d":)" + std::string(9998, '[') + std::string(9998, ']') + "}}", true},
      {R"({"index":{"schema":1,"items":[],"d":)" + std::string(9999, '[') + std::string(9999, ']') + "}}", false},
  };
  for (const auto& c : cases) {
    testkit::write_file(path, c.bytes);
    EXPECT_EQ(env.readCache(source).has_value(), c.ok) << c.bytes;
  }

  // A failing fetch beside a damaged cache writes nothing.
  const std::string local = (box.root / "missing").string();
  const std::string damaged = R"({"fetched":5,"url":"u","index":{"schema":"1","items":[]}})";
  testkit::write_file(env.cachePath(local), damaged);
  Source row = env.syncSource(local);
  EXPECT_NE(row.error, "");
  EXPECT_EQ(row.fetched, 0);
  EXPECT_EQ(row.count, 0);
  EXPECT_EQ(testkit::read_file(env.cachePath(local)), damaged);
}

TEST(SyncSource, AReadOnlyCacheLeavesNoTemporary) {
  testkit::Sandbox box;
  Env env = sandboxEnv(box);
  const fs::path dir = box.root / "hub";
  fs::create_directories(dir);
  testkit::write_file(dir / "index.json", indexOf("A", 1));
  fs::create_directories(env.Cache);
  fs::permissions(env.Cache, fs::perms(0555));
  const int status = testkit::without_override([&] {
    Source row = env.syncSource(dir.string());
    const bool ok = row.error.starts_with("open " + env.Cache + "/.hub-write-") &&
                    row.error.ends_with(": permission denied") && row.fetched == 0 && row.count == 0;
    if (!ok) std::fprintf(stderr, "row error: %s\n", row.error.c_str());
    return ok ? 0 : 1;
  });
  fs::permissions(env.Cache, fs::perms(0755));
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(leftovers(env.Cache).empty());
  EXPECT_FALSE(fs::exists(env.cachePath(dir.string())));
}

}  // namespace
}  // namespace nexil::hub
