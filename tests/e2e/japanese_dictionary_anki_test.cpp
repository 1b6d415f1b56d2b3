// nexil-accel japanese-dictionary's Anki sub-commands against a scripted
// AnkiConnect on 127.0.0.1, fake anki and flatpak programs and processes
// of our own listed as the only ones running.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "tests/e2e/japanese_dictionary_fixture.h"
#include "tests/testkit/http_server.h"

// Declared outside the unnamed namespace on purpose: inside it, the name would be a new variable
// and not the C library's.
extern char** environ;

namespace {

using namespace dictionary_test;

// A copy of /bin/sleep under a name of our choosing, running, listed in
// a /proc of the test's own.
class Process {
 public:
  // The file is copied and not linked, because /proc/PID/exe shows a resolved path and a link
  // would still read as sleep. Returns once the exec is visible, so a status call made right after
  // sees the chosen name.
  Process(const fs::path& dir, const fs::path& proc, const std::string& name) {
    fs::create_directories(dir);
    const fs::path program = dir / name;
    fs::copy_file("/bin/sleep", program, fs::copy_options::overwrite_existing);
    std::string p = program.string(), secs = "60";
    char* argv[] = {p.data(), secs.data(), nullptr};
    EXPECT_EQ(::posix_spawn(&pid_, p.c_str(), nullptr, nullptr, argv, environ), 0);
    // A link to the real /proc entry under the same number, so the program reads genuine process
    // data while seeing only the processes put here.
    fs::create_directory_symlink("/proc/" + std::to_string(pid_), proc / std::to_string(pid_));
    // Until its exec is done, its comm and exe are still ours.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // With an error code, a failed read gives an empty path and the loop goes on; without it, it
    // would throw.
    std::error_code ec;
    while (fs::read_symlink("/proc/" + std::to_string(pid_) + "/exe", ec) != program &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Reaps the child after the kill, as a zombie would keep its /proc entry.
  ~Process() {
    ::kill(pid_, SIGKILL);
    int st;
    ::waitpid(pid_, &st, 0);
  }

 private:
  pid_t pid_ = -1;
};

// Adds a scripted HTTP server and an empty process list to the dictionary fixture. Tests call
// answer() to choose the next reply, run a sub-command against endpoint(), and read what was sent
// with requests().
struct Anki : Dictionary {
  fs::path script = box.root / "anki.json";
  fs::path log = box.root / "anki.jsonl";
  fs::path proc = box.root / "proc";
  // Declared last and so destroyed first, while the paths it was given still exist.
  std::unique_ptr<testkit::HttpServer> server;

  // The script is written before the server that is pointed at it starts. The empty proc directory
  // means that no Anki is running until a test adds a Process.
  void SetUp() override {
    answer(Json{{"result", 6}, {"error", nullptr}});
    server = std::make_unique<testkit::HttpServer>(testkit::HttpServerOptions{.script = script, .jsonlog = log});
    fs::create_directories(proc);
    box.env["NEXIL_TEST_PROC_ROOT"] = proc.string();
    // Only the sandbox's fakes and curl: no anki or flatpak of this machine.
    fs::create_directories(box.root / "tools");
    // The PATH below is just the fakes and this directory, so curl has to be linked in for the
    // HTTP calls to work.
    fs::create_symlink("/usr/bin/curl", box.root / "tools/curl");
    box.env["PATH"] = box.bin.string() + ":" + (box.root / "tools").string();
  }
  // Replaces the single route, with the HTTP status kept apart from the JSON body. The temporary
  // stream is closed at the end of the statement, so the file is complete before the next command
  // runs. The server stays up throughout and is expected to use the new script.
  void answer(const Json& body, int status = 200) {
    std::ofstream(script) << Json{{"routes", Json::array({Json{{"method", "POST"}, {"path", "/"}, {"json", body}, {"status", status}}})}}.dump();
  }
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(server->port()); }
  // Each line of the log is one request. They pile up over a test, so one that counts requests has
  // to delete the log first.
  std::vector<Json> requests() const {
    std::vector<Json> out;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
    return out;
  }
  Json status(const std::string& at = "") { return ok({"anki-status", "--endpoint", at.empty() ? endpoint() : at}); }
  // Gives a port that was just free to bind: the server is destroyed on return, after its port has
  // been put in the string, and later connections find nobody listening.
  std::string closed_endpoint() {
    testkit::HttpServer gone;
    return "http://127.0.0.1:" + std::to_string(gone.port());
  }
};

TEST_F(Anki, Responses) {
  // An HTTP status other than 200 decides before the body does: {"result":6} with 500 is an error.
  // A null or empty error means none, while false or an object is an error shown as its JSON text.
  // The result key must be there, but may be null, which becomes the version.
  struct Case {
    std::string body;  // the JSON answered
    int status;
    std::string want;  // the version, or the error
  } cases[] = {
      {R"({"result":6,"error":null})", 200, "6"},
      {R"({})", 200, "error:Invalid AnkiConnect response"},
      {R"([1])", 200, "error:Invalid AnkiConnect response"},
      {R"("x")", 200, "error:Invalid AnkiConnect response"},
      {R"({"error":null})", 200, "error:Invalid AnkiConnect response"},
      {R"({"result":null})", 200, "null"},
      {R"({"error":"","result":3})", 200, "3"},
      {R"({"error":false,"result":1})", 200, "error:false"},
      {R"({"error":{"b":1},"result":1})", 200, "error:{\"b\":1}"},
      {R"({"error":"collection is not available","result":null})", 200, "error:collection is not available"},
      {R"({"result":[1,{"b":2,"a":1}]})", 200, "[1,{\"a\":1,\"b\":2}]"},
      {R"({"result":6})", 500, "error:AnkiConnect HTTP 500"},
      {R"({"result":6})", 403, "error:AnkiConnect HTTP 403"},
  };
  for (const auto& c : cases) {
    answer(Json::parse(c.body), c.status);
    Json s = status();
    if (c.want.starts_with("error:")) {
      EXPECT_EQ(s["error"], c.want.substr(6)) << c.body;
      EXPECT_EQ(s["available"], false) << c.body;
    } else {
      // dump() writes compact JSON with sorted keys, so the answer [1,{"b":2,"a":1}] is expected
      // as [1,{"a":1,"b":2}], and null as the text "null".
      EXPECT_EQ(s["version"].dump(), c.want) << c.body;
      EXPECT_EQ(s["status"], "connected") << c.body;
    }
  }
  // A body that is not JSON: the reader's message.
  std::ofstream(script) << Json{{"routes", Json::array({Json{{"method", "POST"}, {"path", "/"}, {"text", "<html>"}}})}}.dump();
  EXPECT_EQ(status()["error"], "expected value at line 1 column 1");
  auto all = requests();
  ASSERT_FALSE(all.empty());
  // Compared as raw text, so key order and spacing count too.
  EXPECT_EQ(all[0]["body"], R"({"action":"version","params":{},"version":6})");
  bool typed = false;
  for (auto& h : all[0]["headers"])
    if (h[0] == "Content-Type" && h[1] == "application/json") typed = true;
  EXPECT_TRUE(typed);
}

// Steps through the states from strongest to weakest evidence: an answer means connected, else a
// process means connect_unavailable, else a launcher means app_closed, else not_installed. The
// fakes are added and removed in turn, so each block depends on what the one before it left.
TEST_F(Anki, StatusPrecedence) {
  // Connected, nothing installed, nothing running.
  EXPECT_EQ(run({"anki-status", "--endpoint", endpoint()}).out,
            "{\"available\":true,\"installed\":false,\"ok\":true,\"running\":true,\"status\":\"connected\",\"version\":6}\n");
  const std::string closed = closed_endpoint();
  Json none = status(closed);
  EXPECT_EQ(none["status"], "not_installed");
  EXPECT_EQ(none["installed"], false);
  EXPECT_EQ(none["running"], false);
  EXPECT_TRUE(none["error"].get<std::string>().starts_with("AnkiConnect unavailable: ")) << none;
  // A Flatpak Anki.
  auto flatpak = box.fake("flatpak");
  Json app = status(closed);
  EXPECT_EQ(app["status"], "app_closed");
  EXPECT_EQ(app["installed"], true);
  ASSERT_EQ(flatpak.calls().size(), 1u);
  EXPECT_EQ(flatpak.calls()[0].argv, (std::vector<std::string>{flatpak.path().string(), "info", "net.ankiweb.Anki"}));
  // A flatpak that exists but exits 1 does not have the application, so having the tool is not
  // enough.
  flatpak.answer({.exit_code = 1});
  EXPECT_EQ(status(closed)["status"], "not_installed");
  // A probe that never ends is killed at 2 s.
  flatpak.answer({.hang = true});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(status(closed)["status"], "not_installed");
  const auto took = std::chrono::steady_clock::now() - start;
  // The lower bound shows that the probe was really given its time, with 100 ms of tolerance. The
  // upper one is loose so that a slow machine still passes.
  EXPECT_GE(took, std::chrono::milliseconds(1900));
  EXPECT_LT(took, std::chrono::milliseconds(8000));
  // Taken away so that the next state can come only from anki on PATH.
  fs::remove(flatpak.path());
  // anki on PATH.
  box.fake("anki");
  Json closed_app = status(closed);
  EXPECT_EQ(closed_app["status"], "app_closed");
  EXPECT_EQ(closed_app["running"], false);
  // A running process named anki, whatever the launcher.
  Process running(box.root / "progs", proc, "anki");
  Json unavailable = status(closed);
  EXPECT_EQ(unavailable["status"], "connect_unavailable");
  EXPECT_EQ(unavailable["running"], true);
  // Without the launcher, the process still decides the status while installed falls back to
  // false: the two fields are worked out separately.
  fs::remove(box.bin / "anki");
  EXPECT_EQ(status(closed)["status"], "connect_unavailable");
  EXPECT_EQ(status(closed)["installed"], false);
  // Reachable with only the process: installed.
  EXPECT_EQ(status()["installed"], true);
}

TEST_F(Anki, WhichProcessesAreAnki) {
  const std::string closed = closed_endpoint();
  struct Case {
    std::string name;
    bool anki;
  } cases[] = {{"Anki", true}, {"anki-bin", true}, {"ANKI-x", true}, {"ankiweb", false}, {"anki.py", false}, {"sleep", false}};
  int n = 0;
  for (const auto& c : cases) {
    Process p(box.root / ("p" + std::to_string(++n)), proc, c.name);
    EXPECT_EQ(status(closed)["running"], c.anki) << c.name;
    // Deletes only the links, as fs::remove does not follow them; the process itself ends with p.
    // Left in place, an old entry would be counted in the next case.
    for (auto& e : fs::directory_iterator(proc)) fs::remove(e.path());
  }
}

TEST_F(Anki, AddNote) {
  // An id of this size does not fit in 32 bits (1496198395707 against at most 4294967295), so the
  // check also shows that it is passed on whole.
  answer(Json{{"result", 1496198395707}, {"error", nullptr}});
  EXPECT_EQ(run({"anki-add", "食べる", "たべる", "to eat", "--endpoint", endpoint()}).out,
            "{\"noteId\":1496198395707,\"ok\":true}\n");
  // The front is the word plus its reading in small type, but the reading is dropped when empty or
  // equal to the word: ねこ with ねこ stays ねこ. Text is HTML-escaped, a<b becoming a&lt;b. An option
  // takes the next argument even if it looks like an option, so the deck is named "--pretty". With
  // one field name for both sides the back wins, leaving "m".
  struct Case {
    std::vector<std::string> args;
    std::string body;
  } cases[] = {
      {{"食べる", "たべる", "to eat"},
       R"({"action":"addNote","params":{"note":{"deckName":"Default","fields":{"Back":"to eat","Front":"食べる<br><small>たべる</small>"},"modelName":"Basic","options":{"allowDuplicate":false},"tags":["nexil","japanese-ocr"]}},"version":6})"},
      {{"猫", "", "cat"},
       R"({"action":"addNote","params":{"note":{"deckName":"Default","fields":{"Back":"cat","Front":"猫"},"modelName":"Basic","options":{"allowDuplicate":false},"tags":["nexil","japanese-ocr"]}},"version":6})"},
      {{"ねこ", "ねこ", "a<b", "--deck", "--pretty", "--model=M", "--front-field", "F", "--back-field", "B"},
       R"({"action":"addNote","params":{"note":{"deckName":"--pretty","fields":{"B":"a&lt;b","F":"ねこ"},"modelName":"M","options":{"allowDuplicate":false},"tags":["nexil","japanese-ocr"]}},"version":6})"},
      {{"<w>", "&r", "m", "--front-field", "Same", "--back-field", "Same"},
       R"({"action":"addNote","params":{"note":{"deckName":"Default","fields":{"Same":"m"},"modelName":"Basic","options":{"allowDuplicate":false},"tags":["nexil","japanese-ocr"]}},"version":6})"},
  };
  for (const auto& c : cases) {
    // Starts the log afresh, so the count of one below shows that each command sends exactly one
    // request.
    std::filesystem::remove(log);
    std::vector<std::string> args = {"anki-add"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"--endpoint", endpoint()});
    ok(args);
    auto all = requests();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]["body"], c.body) << c.args[0];
  }
  // AnkiConnect reports a refusal inside a normal 200 answer, and its text has to reach the user
  // unchanged.
  answer(Json{{"result", nullptr}, {"error", "cannot create note because it is a duplicate"}});
  EXPECT_EQ(error({"anki-add", "a", "b", "c", "--endpoint", endpoint()}), "cannot create note because it is a duplicate");
  EXPECT_TRUE(error({"anki-add", "a", "b", "c", "--endpoint", closed_endpoint()}).starts_with("AnkiConnect unavailable: "));
}

TEST_F(Anki, AnAnswerPastItsLimits) {
  // Anything may listen on the port while Anki is closed: an answer of
  // 4 MiB is read; one byte more, one without end or one that trickles
  // (two bytes a second, above curl's own stall rule) is no AnkiConnect,
  // in the command's own document.
  constexpr std::size_t kCap = std::size_t{4} << 20;
  const std::string version = R"({"result":6,"error":null})";
  auto route = [&](Json r) {
    r["method"] = "POST";
    r["path"] = "/";
    std::ofstream(script) << Json{{"routes", Json::array({r})}}.dump();
  };
  struct Case {
    const char* name;
    Json route;
    std::string error;  // empty: connected
    // Bounds on the run time; {} is zero and sets no lower limit. The trickled answer is 25 bytes
    // at two a second, 12.5 s in all, so giving up between 9.5 and 14 s with "timed out" means
    // that it was cut off before the end.
    std::chrono::milliseconds at_least, under;
  } cases[] = {
      {"at the cap", {{"text", version + std::string(kCap - version.size(), ' ')}}, "", {}, std::chrono::seconds(5)},
      {"a byte over", {{"text", version + std::string(kCap + 1 - version.size(), ' ')}},
       "AnkiConnect unavailable: response too large", {}, std::chrono::seconds(5)},
      {"endless", {{"text", version}, {"endless", true}}, "AnkiConnect unavailable: response too large", {},
       std::chrono::seconds(5)},
      {"trickle", {{"text", version}, {"trickle", 0.5}}, "AnkiConnect unavailable: timed out",
       std::chrono::milliseconds(9500), std::chrono::seconds(14)},
  };
  // What the program itself takes, sanitizers and all.
  const long base_kb = run({"anki-status", "--endpoint", closed_endpoint()}).peak_kb;
  for (const auto& c : cases) {
    route(c.route);
    const auto start = std::chrono::steady_clock::now();
    auto r = run({"anki-status", "--endpoint", endpoint()});
    const auto took = std::chrono::steady_clock::now() - start;
    // An unusable answer is still a normal result of this command: status 0, nothing on stderr,
    // and the error inside the document.
    ASSERT_EQ(r.status, 0) << c.name << r.err;
    EXPECT_EQ(r.err, "") << c.name;
    Json s = Json::parse(r.out);
    if (c.error.empty()) {
      EXPECT_EQ(s["status"], "connected") << c.name;
      EXPECT_EQ(s["version"], 6) << c.name;
    } else {
      EXPECT_EQ(s["available"], false) << c.name;
      EXPECT_EQ(s["error"], c.error) << c.name;
    }
    EXPECT_GE(took, c.at_least) << c.name;
    EXPECT_LT(took, c.under) << c.name;
    EXPECT_LT(r.peak_kb - base_kb, 64 * 1024) << c.name << ": resident KiB beyond the program's own";
  }
  // The same limit has to hold for the command that adds a note, not just for the status query.
  route({{"text", version}, {"endless", true}});
  EXPECT_EQ(error({"anki-add", "a", "b", "c", "--endpoint", endpoint()}), "AnkiConnect unavailable: response too large");
}

TEST_F(Anki, Launch) {
  EXPECT_EQ(run({"anki-launch"}).out,
            "{\"error\":\"Anki desktop is not installed\",\"ok\":false,\"status\":\"not_installed\"}\n");
  // Not being installed is reported in the document with exit status 0, so callers have to look at
  // "ok".
  EXPECT_EQ(run({"anki-launch"}).status, 0);
  // The started program records its group and its standard streams.
  const fs::path record = box.root / "launched";
  // Writes to a temporary name and then renames, so once the record exists it is complete. Tools
  // are given by full path because the sandbox's PATH holds little but curl. The record has five
  // lines: process and group ids, three streams, then the arguments.
  testkit::write_file(box.bin / "anki",
                      "#!/bin/sh\n"
                      "group=$(/usr/bin/ps -o pgid= -p $$ | /usr/bin/tr -d ' ')\n"
                      "streams=$(/usr/bin/readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
                      "printf '%s %s\\n%s\\n%s\\n' \"$$\" \"$group\" \"$streams\" \"$*\" > " + record.string() + ".tmp\n"
                      "/usr/bin/mv " + record.string() + ".tmp " + record.string() + "\n",
                      fs::perms(0755));
  EXPECT_EQ(run({"anki-launch"}).out, "{\"launched\":true,\"ok\":true}\n");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // anki-launch does not wait for the program it starts, so the record may appear only after the
  // command has returned.
  while (!fs::exists(record) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto lines = testkit::split_lines(testkit::read_file(record));
  ASSERT_EQ(lines.size(), 5u);
  auto ids = testkit::words(lines[0]);
  ASSERT_EQ(ids.size(), 2u);
  // A process whose group id equals its own id leads its group, so signals sent to the launcher's
  // group do not reach it.
  EXPECT_EQ(ids[0], ids[1]) << "not in a process group of its own";
  EXPECT_EQ(lines[1], "/dev/null");
  EXPECT_EQ(lines[2], "/dev/null");
  EXPECT_EQ(lines[3], "/dev/null");
  // An empty last line: anki is started without arguments.
  EXPECT_EQ(lines[4], "");
  // A Flatpak launcher runs flatpak with its arguments.
  fs::remove(box.bin / "anki");
  auto flatpak = box.fake("flatpak");
  EXPECT_EQ(run({"anki-launch"}).out, "{\"launched\":true,\"ok\":true}\n");
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Two calls are awaited because flatpak is first asked about the application and then told to
  // run it; the second is the launch.
  while (flatpak.calls().size() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(flatpak.calls().size(), 2u);
  EXPECT_EQ(flatpak.calls()[1].argv, (std::vector<std::string>{flatpak.path().string(), "run", "net.ankiweb.Anki"}));
}

}  // namespace
