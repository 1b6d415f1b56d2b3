// The Gemini helpers end to end: the built nexil against the HTTPS test
// peer standing in for the Gemini API (under the test build's host
// override), with fake secret-tool, magick and notify-send.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <thread>

#include "tests/testkit/http_server.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testkit::Result;
using V = std::vector<std::string>;
using namespace std::chrono_literals;

// Runs the wallpaper and translation helpers against a scripted HTTPS peer and checks their
// output, exit status, files and the requests they sent. A test first scripts the peer's reply
// with answer, usually wrapping the model's text with candidates, then starts the program with
// nexil and reads back the peer's request log and the calls the fake programs recorded. The route
// file and the request log in the sandbox are the state shared by test and server, and both
// outlive a single run. GeminiTranslate adds the shell's source strings, a config file and the
// desktop notifications to the same fixture.
json candidates(const std::string& text) {
  return {{"candidates", json::array({{{"content", {{"parts", json::array({{{"text", text}}})}}}}})}};
}

class Gemini : public testing::Test {
 protected:
  // The order matters: the certificate and the route file have to exist before the server is
  // started with their paths, and the port is known only once it runs. The host override is built
  // from that port.
  void SetUp() override {
    cert_ = testkit::makeCertificate(box_.root);
    routes(json::array());
    server_.emplace(testkit::HttpServerOptions{.root = box_.root / "files",
                                               .cert = cert_.cert,
                                               .key = cert_.key,
                                               .script = box_.root / "routes.json",
                                               .jsonlog = box_.root / "requests.jsonl"});
    ASSERT_GT(server_->port(), 0);
    box_.env["NEXIL_TEST_HOST_GEMINI"] = "https://127.0.0.1:" + std::to_string(server_->port());
    // The peer's certificate is made on the spot, so no system store knows it; the TLS library is
    // pointed at it here to let verification succeed.
    box_.env["SSL_CERT_FILE"] = cert_.cert.string();
    secret_.answer({.out = R"({"apiKeys": {"gemini": "gkey", "openai": "o"}})"});
    // The first byte, 0xff, can't occur in UTF-8, so the image must travel as raw bytes until it
    // is base64 encoded.
    magick_.answer({.out = "\xff\xd8 jpeg"});
  }

  // Replaces the whole list. Tests call it again while the server is running, so the newest list
  // is the one that counts for the next request.
  void routes(const json& list) { testkit::write_file(box_.root / "routes.json", json{{"routes", list}}.dump()); }
  // The model's generateContent answering `answer` (status, json or text).
  void answer(const std::string& model, json answer) {
    json route = {{"method", "POST"}, {"path", "/v1beta/models/" + model + ":generateContent"}};
    // Merges the reply's fields (status, json, text, file, headers) into the route. As the list
    // then holds this one route, a request for another model finds no scripted reply, which is how
    // tests tell which model was asked.
    route.update(answer);
    routes(json::array({route}));
  }
  std::vector<json> requests() const {
    std::vector<json> out;
    const fs::path log = box_.root / "requests.jsonl";
    // No log file means that no request has arrived, which several tests expect, so it yields an
    // empty list and not an error.
    if (!fs::exists(log)) return out;
    for (const auto& line : testkit::split_lines(testkit::read_file(log))) out.push_back(json::parse(line));
    return out;
  }
  static std::string header(const json& request, const std::string& name) {
    for (const auto& h : request["headers"]) {
      std::string k = h[0];
      std::transform(k.begin(), k.end(), k.begin(), ::tolower);
      if (k == name) return h[1];
    }
    return "<none>";
  }
  Result nexil(const V& args, testkit::RunOptions opts = {}) const {
    // Relative image paths in the tests are resolved against this directory: pics/wall.png is
    // expected as box_.root/pics/wall.png.
    if (!opts.cwd) opts.cwd = box_.root;
    return box_.run("nexil", args, opts);
  }

  // Declared first because the fakes below are made from it during construction. Members are
  // destroyed in reverse, so the server goes before the sandbox that holds its files.
  testkit::Sandbox box_;
  testkit::Certificate cert_;
  std::optional<testkit::HttpServer> server_;
  testkit::FakeProgram secret_ = box_.fake("secret-tool");
  testkit::FakeProgram magick_ = box_.fake("magick");
  testkit::FakeProgram notify_ = box_.fake("notify-send");
};

TEST_F(Gemini, WallpaperCategoryAndItsRequest) {
  // The space and the newline around the word must be trimmed: " city\n" is printed as "city\n".
  answer("gemini-2.0-flash", {{"status", 200}, {"json", candidates(" city\n")}});
  Result r = nexil({"__gemini-categorize-wallpaper", "pics/wall.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "city\n");
  EXPECT_EQ(r.err, "");
  const auto resize = magick_.calls();
  ASSERT_EQ(resize.size(), 1u);
  // The path is made absolute, [0] picks the first frame of an animated image, 200x sets the width
  // and keeps the proportions, and jpeg:- writes to standard output, so no temporary image is
  // needed.
  EXPECT_EQ(resize[0].argv, (V{"magick", (box_.root / "pics/wall.png").string() + "[0]",
                               "-resize", "200x", "-quality", "50", "jpeg:-"}));
  EXPECT_EQ(secret_.calls().at(0).argv, (V{"secret-tool", "lookup", "application", "vivid-lattice"}));
  const auto log = requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["method"], "POST");
  EXPECT_EQ(log[0]["path"], "/v1beta/models/gemini-2.0-flash:generateContent");
  EXPECT_EQ(header(log[0], "x-goog-api-key"), "gkey");
  EXPECT_EQ(header(log[0], "content-type"), "application/json");
  // The log keeps the body as a string, hence the second parse. Comparing parsed values leaves key
  // order and spacing free. The data field is the base64 form of the fake's 7 bytes: ff d8 20
  // gives /9gg, "jpe" gives anBl and "g" gives Zw==.
  const json body = json::parse(std::string(log[0]["body"]));
  EXPECT_EQ(body, json::parse(R"({"contents": [{"parts": [{"inline_data": {"mime_type": "image/jpeg", "data": "/9gganBlZw=="}},
      {"text": "Categorize the wallpaper. Its file name is wall.png"}]}],
      "generationConfig": {"responseMimeType": "text/x.enum", "responseSchema": {"type": "string",
      "enum": ["abstract", "anime", "city", "minimalist", "landscape", "plants", "person", "space"]}, "temperature": 0}})"));
}

TEST_F(Gemini, WallpaperModelAndPromptChoices) {
  struct Case {
    std::map<std::string, std::optional<std::string>> env;
    V words;
    std::string model, prompt;
  };
  // A word on the command line beats the environment, which beats the built-in default, and an
  // empty string counts as not given at either level. In the last case the empty model word falls
  // through to env-model, while the prompt, set nowhere, becomes the default with the file name
  // alone, not /walls/w.jpg.
  const std::vector<Case> cases = {
      {{{"GEMINI_WALLPAPER_MODEL", "env-model"}, {"GEMINI_WALLPAPER_PROMPT", "env prompt"}}, {}, "env-model", "env prompt"},
      {{{"GEMINI_WALLPAPER_MODEL", "env-model"}, {"GEMINI_WALLPAPER_PROMPT", "env prompt"}}, {"word.model", "word prompt"},
       "word.model", "word prompt"},
      {{{"GEMINI_WALLPAPER_MODEL", ""}, {"GEMINI_WALLPAPER_PROMPT", ""}}, {"", ""}, "gemini-2.0-flash",
       "Categorize the wallpaper. Its file name is w.jpg"},
      {{{"GEMINI_WALLPAPER_MODEL", "env-model"}}, {""}, "env-model", "Categorize the wallpaper. Its file name is w.jpg"},
  };
  for (const Case& c : cases) {
    answer(c.model, {{"status", 200}, {"json", candidates("space")}});
    // The log grows over the runs of one test; without this the second case would find two
    // requests and fail the size check.
    fs::remove(box_.root / "requests.jsonl");
    V args = {"__gemini-categorize-wallpaper", "/walls/w.jpg"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    Result r = nexil(args, {.env = c.env});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "space\n");
    const auto log = requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["path"], "/v1beta/models/" + c.model + ":generateContent");
    // Part 0 is the image, part 1 the prompt.
    EXPECT_EQ(json::parse(std::string(log[0]["body"]))["contents"][0]["parts"][1]["text"], c.prompt);
  }
}

TEST_F(Gemini, WallpaperFailures) {
  struct Case {
    json answer;
    std::string error;
  };
  std::string big = candidates("city").dump();
  // Pads a valid reply to one byte over 32 MiB. The inserted ,"pad":" is 8 characters and its
  // closing quote 1, hence the 9 taken off along with the present size. It goes in before the last
  // brace, so the JSON stays well formed and only its length can be the reason for refusal.
  big.insert(big.size() - 1, ",\"pad\":\"" + std::string((32 << 20) + 1 - big.size() - 9, 'x') + "\"");
  ASSERT_EQ(big.size(), (32u << 20) + 1);
  testkit::write_file(box_.root / "files/big.json", big);
  // The category must match exactly, in case and in length. A reply with no candidate or no parts
  // gets the longer "empty" message, one whose text is only white space the shorter, and broken
  // JSON or a wrong type is "invalid". Any status here other than 200 is reported by number,
  // whatever the body holds.
  const std::vector<Case> cases = {
      {{{"status", 200}, {"json", candidates("City")}}, "invalid wallpaper category"},
      {{{"status", 200}, {"json", candidates("cityscape")}}, "invalid wallpaper category"},
      {{{"status", 200}, {"json", {{"candidates", json::array()}}}}, "empty Gemini response; check quota or model availability"},
      {{{"status", 200}, {"json", json::object()}}, "empty Gemini response; check quota or model availability"},
      {{{"status", 200}, {"json", {{"candidates", json::array({{{"content", json::object()}}})}}}},
       "empty Gemini response; check quota or model availability"},
      {{{"status", 200}, {"json", candidates(" \n ")}}, "empty Gemini response"},
      {{{"status", 200}, {"text", "{not json"}}, "invalid Gemini response"},
      {{{"status", 200}, {"json", {{"candidates", "no"}}}}, "invalid Gemini response"},
      {{{"status", 200}, {"file", "big.json"}}, "invalid Gemini response"},
      {{{"status", 429}, {"json", {{"error", "quota"}}}}, "Gemini API returned HTTP 429"},
      {{{"status", 500}, {"text", "oops"}}, "Gemini API returned HTTP 500"},
      {{{"status", 302}, {"headers", json::array({json::array({"Location", "/elsewhere"})})}, {"text", ""}},
       "Gemini API returned HTTP 302"},
  };
  for (const Case& c : cases) {
    answer("gemini-2.0-flash", c.answer);
    Result r = nexil({"__gemini-categorize-wallpaper", "w.png"});
    EXPECT_EQ(r.status, 1) << c.error;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "nexil wallpaper category: " + c.error + "\n");
  }
  // The redirect was not followed.
  for (const json& req : requests()) EXPECT_NE(req["path"], "/elsewhere");
}

TEST_F(Gemini, WallpaperWordsKeyAndModelsBeforeAnyRequest) {
  // The word takes an image, then at most a model and a prompt: no word at all and four words are
  // both refused with status 2 and no message.
  for (const V& args : {V{"__gemini-categorize-wallpaper"}, V{"__gemini-categorize-wallpaper", "a", "b", "c", "d"}}) {
    Result r = nexil(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out + r.err, "");
  }
  // The model name becomes part of the URL path, where a slash, a space or a question mark would
  // change the address.
  for (const std::string model : {"a/b", "a b", "x?y"}) {
    Result r = nexil({"__gemini-categorize-wallpaper", "w.png", model});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "nexil wallpaper category: invalid Gemini model\n");
  }
  // This answer stays in force for the rest of the test. The key errors below therefore also show
  // that the key is looked up before the image is resized; in the other order the resize message
  // would appear.
  magick_.answer({.exit_code = 1});
  Result r = nexil({"__gemini-categorize-wallpaper", "w.png"});
  EXPECT_EQ(r.err, "nexil wallpaper category: wallpaper resize failed: exit status 1\n");
  // A blank key, text that isn't JSON, a number, a missing key and a top-level array all end in
  // the same message.
  for (const std::string entry : {R"({"apiKeys": {"gemini": "  \t"}})", "not json", R"({"apiKeys": {"gemini": 5}})",
                                  R"({"apiKeys": {}})", "[]"}) {
    secret_.answer({.out = entry});
    r = nexil({"__gemini-categorize-wallpaper", "w.png"});
    EXPECT_EQ(r.status, 1) << entry;
    EXPECT_EQ(r.err, "nexil wallpaper category: Gemini API key not set. Type /key on the AI sidebar to configure\n");
  }
  // The output holds a good key, but the failed exit status decides.
  secret_.answer({.exit_code = 1, .out = R"({"apiKeys": {"gemini": "gkey"}})"});
  r = nexil({"__gemini-categorize-wallpaper", "w.png"});
  EXPECT_EQ(r.err, "nexil wallpaper category: Gemini API key not set. Type /key on the AI sidebar to configure\n");
  EXPECT_TRUE(requests().empty());
}

class GeminiTranslate : public Gemini {
 protected:
  void SetUp() override {
    // The base has to run first: it starts the server and gives the fakes their answers.
    Gemini::SetUp();
    testkit::write_file(shell_ / "translations/en_US.json", kSource);
    testkit::write_file(config_, "{\"panelFamily\": \"vl\"}");
  }
  // Flattens each call to one string without the program name, so {"notify-send", "-a", "Shell",
  // "--", "T", "B"} becomes "-a|Shell|--|T|B". Calls of earlier runs in the same test stay in the
  // list.
  V notifications() const {
    V out;
    for (const auto& c : notify_.calls()) {
      std::string line;
      for (std::size_t k = 1; k < c.argv.size(); ++k) line += (k > 1 ? "|" : "") + c.argv[k];
      out.push_back(line);
    }
    return out;
  }
  // Holds markup and a %1 placeholder on purpose: the prompt must carry this text unchanged, as
  // the ends_with check below demands.
  static constexpr const char* kSource = "{\n  \"Battery\": \"Battery\",\n  \"Hi <b>%1</b>\": \"Hi <b>%1</b>\"\n}\n";
  fs::path shell_ = box_.root / "shell";
  fs::path config_ = box_.config / "nexil/config.json";
  fs::path file_ = box_.config / "nexil/translations/de_DE.json";
};

TEST_F(GeminiTranslate, WritesTheFileAndSetsTheLanguage) {
  answer("gemini-2.5-flash", {{"status", 200}, {"json", candidates("\n{\"Battery\": \"Akku\"}\n\n")}});
  // Without a value for GEMINI_MODEL the built-in default has to be chosen; one set in the
  // caller's environment would pick another route.
  Result r = nexil({"__gemini-translate", shell_.string(), "de_DE"}, {.env = {{"GEMINI_MODEL", std::nullopt}}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  // The blank lines around the reply are cut and a single newline is put at the end.
  EXPECT_EQ(testkit::read_file(file_), "{\"Battery\": \"Akku\"}\n");
  // The config is written anew with four-space indents, but its existing key stays, and stays
  // first: keys keep their order and are not sorted, or language would precede panelFamily.
  EXPECT_EQ(testkit::read_file(config_), "{\n    \"panelFamily\": \"vl\",\n    \"language\": {\n        \"ui\": \"de_DE\"\n    }\n}\n");
  EXPECT_TRUE(fs::exists(config_.string() + ".lock"));
  EXPECT_EQ(notifications(),
            (V{"-a|Shell|--|Translation started|Translating to de_DE with gemini-2.5-flash. Takes ~2 minutes, you'll be "
               "notified when done.",
               "-a|Shell|--|Translation complete|Saved to " + file_.string() + ". Edit there to refine."}));
  const auto log = requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["path"], "/v1beta/models/gemini-2.5-flash:generateContent");
  const json body = json::parse(std::string(log[0]["body"]));
  EXPECT_EQ(body["generationConfig"], json::parse(R"({"temperature": 0, "responseMimeType": "application/json"})"));
  const std::string prompt = body["contents"][0]["parts"][0]["text"];
  EXPECT_TRUE(prompt.starts_with("You are to translate the user interface of a **desktop shell**.")) << prompt;
  EXPECT_TRUE(prompt.ends_with(std::string("\n```\n") + kSource + "\n```\n")) << prompt;

  // GEMINI_MODEL, and a MODEL word over it.
  answer("env-m", {{"status", 200}, {"json", candidates("{\"a\": \"b\"}")}});
  ASSERT_EQ(nexil({"__gemini-translate", shell_.string(), "de_DE"}, {.env = {{"GEMINI_MODEL", "env-m"}}}).status, 0);
  answer("word-m", {{"status", 200}, {"json", candidates("{\"a\": \"b\"}")}});
  // Only word-m has a route by now, so status 0 proves that the word won over env-m.
  ASSERT_EQ(nexil({"__gemini-translate", shell_.string(), "de_DE", "word-m"}, {.env = {{"GEMINI_MODEL", "env-m"}}}).status, 0);
}

TEST_F(GeminiTranslate, FailuresLeaveTheTranslationAndReportTwice) {
  testkit::write_file(file_, "{\"kept\": \"yes\"}\n");
  // The reply must be an object with at least one entry and only string values: {} fails on the
  // first count, null and the array on their type, and {"a":1} on its value.
  for (const std::string reply : {"{}", "null", "[\"a\"]", "{\"a\":1}"}) {
    answer("gemini-2.5-flash", {{"status", 200}, {"json", candidates(reply)}});
    Result r = nexil({"__gemini-translate", shell_.string(), "de_DE"});
    EXPECT_EQ(r.status, 1) << reply;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "nexil translation: Gemini returned invalid translation JSON; existing translation untouched\n");
    EXPECT_EQ(testkit::read_file(file_), "{\"kept\": \"yes\"}\n");
    EXPECT_EQ(notifications().back(),
              "-a|Shell|-u|critical|--|Translation failed|Gemini returned invalid translation JSON; existing "
              "translation untouched");
  }
  // Still in its one-line form, so the failed runs didn't even rewrite it with the same content.
  EXPECT_EQ(testkit::read_file(config_), "{\"panelFamily\": \"vl\"}");

  secret_.answer({.out = R"({"apiKeys": {"gemini": " "}})"});
  // The earlier replies did cost requests, so the count is compared with this one and not with
  // zero.
  const std::size_t before = requests().size();
  Result r = nexil({"__gemini-translate", shell_.string(), "de_DE"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "nexil translation: Gemini API key not set. Type /key on the AI sidebar to configure\n");
  EXPECT_EQ(notifications().back(),
            "-a|Shell|-u|critical|--|Translation failed|Gemini API key not set. Type /key on the AI sidebar to configure");
  EXPECT_EQ(requests().size(), before);

  // The locale becomes a file name, so a dot or a slash in it is refused. The last two cases have
  // one word too few and one too many.
  for (const V& args : {V{"__gemini-translate", shell_.string(), "de.DE"}, V{"__gemini-translate", shell_.string(), "../x"},
                        V{"__gemini-translate", shell_.string()}, V{"__gemini-translate", "a", "de", "m", "x"}}) {
    r = nexil(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Usage: nexil __gemini-translate SHELL_ROOT LOCALE [MODEL]\n");
  }
}

TEST_F(GeminiTranslate, AHeldConfigLockKeepsTheNewFile) {
  answer("gemini-2.5-flash", {{"status", 200}, {"json", candidates("{\"Battery\": \"Akku\"}")}});
  const fs::path lock = config_.string() + ".lock";
  // The child becomes a flock process that holds the lock for up to 30 s, well past the 5 s the
  // program waits.
  const pid_t holder = ::fork();
  if (holder == 0) {
    ::execlp("flock", "flock", lock.c_str(), "sleep", "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // flock creates the file before it locks it. The loop waits up to 100 x 20 ms = 2 s for the
  // file, and the further 200 ms give the lock itself time to be taken.
  for (int i = 0; i < 100 && !fs::exists(lock); ++i) std::this_thread::sleep_for(20ms);
  std::this_thread::sleep_for(200ms);
  Result r = nexil({"__gemini-translate", shell_.string(), "de_DE"});
  ::kill(holder, SIGTERM);
  ::waitpid(holder, nullptr, 0);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "nexil translation: another process held " + lock.string() + " past the 5 s wait; try again\n");
  // The translation is saved before the config lock is requested, so a timeout there loses only
  // the language setting and not the model's answer.
  EXPECT_EQ(testkit::read_file(file_), "{\"Battery\": \"Akku\"}\n");
  EXPECT_EQ(testkit::read_file(config_), "{\"panelFamily\": \"vl\"}");
}

}  // namespace
