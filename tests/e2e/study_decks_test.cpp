// nexil-accel study-decks against a scripted GitHub release API and its
// deck files on 127.0.0.1, a fake xdg-open and the sandbox's
// user-dirs.dirs.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/testkit/http_server.h"
#include "tests/testkit/testkit.h"

namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// Runs the study-decks word against a local HTTP server whose answers come from a JSON script.
// release() and asset() append to `routes` and save() writes the script again, so a test can
// change the answers while the server is running. The program reaches the server through the
// environment that SetUp() fills, and gets() reads from the server's log what it asked for. Deck
// files land in the sandbox home, and a fake xdg-open records whether the deck was opened.
struct StudyDecks : ::testing::Test {
  // Must stay the first member: the initialisers below read it, and members are built in the order
  // of their declaration. It is also destroyed last, after the server that serves from it.
  testkit::Sandbox box;
  fs::path served = box.root / "served";
  fs::path script = box.root / "api.json";
  fs::path log = box.root / "api.jsonl";
  Json routes = Json::array();
  std::unique_ptr<testkit::HttpServer> server;
  testkit::FakeProgram xdg_open = box.fake("xdg-open");

  void SetUp() override {
    fs::create_directories(served);
    testkit::write_file(served / "deck.apkg", "the deck");
    // Writes a script with no routes, so that the file exists before the server is given its path.
    save();
    server = std::make_unique<testkit::HttpServer>(testkit::HttpServerOptions{.root = served, .script = script, .jsonlog = log});
    // origin() asks the server for its port, so this cannot move above its creation.
    box.env["NEXIL_TEST_GITHUB_API"] = origin();
    // Only shows up in the sourceUrl the program prints when the release names no page of its own.
    box.env["NEXIL_TEST_GITHUB_WEB"] = "https://web.example";
    box.env["NEXIL_TEST_KAISHI_OWNER"] = "k-owner";
    box.env["NEXIL_TEST_MANABI_OWNER"] = "m-owner";
    box.env["NEXIL_TEST_NIPONISMO_OWNER"] = "n-owner";
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(server->port()); }
  // The stream is a temporary and closes at the end of the statement, so the script is complete
  // before the next request.
  void save() { std::ofstream(script) << Json{{"routes", routes}}.dump(); }
  void release(const std::string& repo, Json doc, int status = 200) {
    // An asset() call in the argument `doc` has already run by now, so its route stands before
    // this one.
    routes.push_back({{"method", "GET"}, {"path", "/repos/" + repo + "/releases/latest"}, {"json", std::move(doc)}, {"status", status}});
    save();
  }
  // An asset served from the deck file under its own path.
  Json asset(const std::string& name, const std::string& path = "/deck") {
    // The served bytes are the same for any name or path, so tests have to tell assets apart by
    // the name of the saved file. The route is saved at once, even if no release lists the asset.
    routes.push_back({{"method", "GET"}, {"path", path}, {"file", "deck.apkg"}});
    save();
    return {{"name", name}, {"browser_download_url", origin() + path}};
  }
  testkit::Result run(std::vector<std::string> args) {
    args.insert(args.begin(), "study-decks");
    return box.run("nexil-accel", args);
  }
  // An empty output becomes null instead of a parse exception, so the comparison in the test fails
  // with a readable message.
  Json doc(const testkit::Result& r) { return Json::parse(r.out.empty() ? "null" : r.out); }
  // Gives "path agent" for a logged request, in log order. Without a log file the stream yields no
  // lines and the result is empty.
  std::vector<std::string> gets() {
    std::vector<std::string> out;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
      Json r = Json::parse(line);
      std::string agent;
      for (auto& h : r["headers"])
        if (h[0] == "User-Agent") agent = h[1];
      // The path comes first; a request without a User-Agent would leave it followed by a bare
      // space.
      out.push_back(r["path"].get<std::string>() + " " + agent);
    }
    return out;
  }
};

TEST_F(StudyDecks, ListAndUsage) {
  auto r = run({"list", "x"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            R"({"decks":[{"assetPrefer":["\\.apkg$"],"baseLanguage":"en","description":"Beginner Japanese vocabulary with sentences, audio, furigana and pitch data.","id":"kaishi","licenseNote":"Downloaded from the upstream project release; deck content retains upstream terms.","repo":"k-owner/Kaishi","studyLanguage":"ja","title":"Kaishi 1.5k"},)"
            R"({"assetPrefer":["\\.apkg$"],"baseLanguage":"en","description":"Frequency-sorted i+1 Japanese vocabulary and sentences with audio and furigana.","id":"manabi","licenseNote":"Downloaded from the upstream project release; deck content retains upstream terms.","repo":"m-owner/Manabi","studyLanguage":"ja","title":"Manabi 2.7k"},)"
            R"({"assetPrefer":["Niponismo.*\\.apkg$","\\.apkg$"],"baseLanguage":"es","description":"Japanese grammar decks for Spanish speakers.","id":"niponismo","licenseNote":"Project is CC BY-SA 4.0; third-party example material keeps its credited licenses.","repo":"n-owner/niponismo","studyLanguage":"ja","title":"Niponismo"}],"ok":true})"
            "\n");
  // The stray word in the first call changes nothing.
  EXPECT_EQ(run({"list"}).out, r.out);
  // No word at all, a download without an id and an unknown word share one usage answer on stderr,
  // while an unknown deck is reported as JSON on stdout.
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"download"}, {"fetch", "kaishi"}}) {
    auto u = run(args);
    EXPECT_EQ(u.status, 2);
    EXPECT_EQ(u.out, "");
    EXPECT_EQ(u.err, "usage: nexil-accel study-decks {list,download} ...\n");
  }
  // The word after `download` is taken as the id even if it looks like an option, and letter case
  // counts. The valid id that follows does not rescue the call.
  for (std::string id : {"Kaishi", "--no-open"}) {
    auto u = run({"download", id, "kaishi"});
    EXPECT_EQ(u.status, 1);
    EXPECT_EQ(u.out, "{\"error\":\"Unknown study deck: " + id + "\",\"ok\":false}\n");
  }
  // None of these calls may reach the network.
  EXPECT_TRUE(gets().empty());
}

TEST_F(StudyDecks, DownloadIntoTheFolderOfUserDirs) {
  // The deck is listed second and ends in upper case, so this checks both that notes.txt is passed
  // over and that the pattern ignores case.
  release("k-owner/Kaishi", {{"html_url", "https://web.example/k/rel/1"},
                             {"assets", Json::array({asset("notes.txt", "/notes"), asset("Kaishi.v1.APKG")})}});
  // The indented line must not count, although it comes first. The real one holds $HOME, a
  // non-ASCII name and a CRLF end, none of which may spoil the path.
  testkit::write_file(box.home / ".config/user-dirs.dirs",
                      "# comment\n  XDG_DOWNLOAD_DIR=\"$HOME/wrong\"\nXDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\r\n");
  const fs::path folder = box.home / "Téléchargements";
  auto r = run({"download", "kaishi"});
  EXPECT_EQ(r.status, 0) << r.out;
  // dump() writes object keys in sorted order, so the order used here is free but the program's
  // output has to be sorted.
  EXPECT_EQ(r.out, Json({{"asset", "Kaishi.v1.APKG"}, {"id", "kaishi"}, {"ok", true}, {"path", (folder / "Kaishi.v1.APKG").string()},
                         {"sourceUrl", "https://web.example/k/rel/1"}, {"title", "Kaishi 1.5k"}})
                       .dump() +
                       "\n");
  EXPECT_EQ(testkit::read_file(folder / "Kaishi.v1.APKG"), "the deck");
  EXPECT_FALSE(fs::exists(folder / "Kaishi.v1.APKG.part"));
  // Exactly two requests: the release and the chosen asset, with notes.txt never fetched.
  EXPECT_EQ(gets(), (std::vector<std::string>{"/repos/k-owner/Kaishi/releases/latest nexil-study-decks/1",
                                              "/deck nexil-study-decks/1"}));
  // Polls because the end of the program does not prove that the fake has recorded its call yet.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (xdg_open.calls().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(xdg_open.calls().size(), 1u);
  EXPECT_EQ(xdg_open.calls()[0].argv, (std::vector<std::string>{xdg_open.path().string(), (folder / "Kaishi.v1.APKG").string()}));
  // --no-open anywhere after the id; an existing deck is replaced.
  testkit::write_file(folder / "Kaishi.v1.APKG", "old");
  // An unknown extra word is ignored, and the option is still found after it.
  EXPECT_EQ(run({"download", "kaishi", "extra", "--no-open"}).status, 0);
  EXPECT_EQ(testkit::read_file(folder / "Kaishi.v1.APKG"), "the deck");
  // A call that must not happen cannot be polled for, so this gives a late one time to show before
  // the count is compared.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(xdg_open.calls().size(), 1u);
}

TEST_F(StudyDecks, TheChoiceOfAssetAndItsFileName) {
  struct Case {
    std::string deck, repo;
    std::vector<std::pair<Json, std::string>> assets;  // name (null: none) and path
    std::string want;  // the file saved
  } cases[] = {
      // The first pattern wins over the order of the assets.
      {"niponismo", "n-owner/niponismo", {{"Extras.apkg", "/a"}, {"Niponismo Grammar.apkg", "/b"}}, "Niponismo Grammar.apkg"},
      {"niponismo", "n-owner/niponismo", {{"notes.txt", "/a"}, {"Extras.APKG", "/b"}}, "Extras.APKG"},
      // Names missing or empty match no pattern; a path keeps its last part.
      {"manabi", "m-owner/Manabi", {{nullptr, "/c"}, {"", "/d"}, {"../x.apkg", "/e"}}, "x.apkg"},
  };
  for (const auto& c : cases) {
    // Two cases use the same repository, so the routes of the earlier one have to go or both
    // releases would sit under one path.
    routes = Json::array();
    Json assets = Json::array();
    for (const auto& [name, path] : c.assets) {
      // asset() takes a string, so a null name is passed as empty and the key is then erased. The
      // release thus has one asset without a name and another with an empty one.
      Json a = asset(name.is_null() ? "" : name.get<std::string>(), path);
      if (name.is_null()) a.erase("name");
      assets.push_back(a);
    }
    release(c.repo, {{"assets", assets}});
    auto r = run({"download", c.deck, "--no-open"});
    EXPECT_EQ(doc(r)["asset"], c.want) << r.out;
    // These releases carry no html_url, so the source falls back to the repository's releases
    // page.
    EXPECT_EQ(doc(r)["sourceUrl"], "https://web.example/" + c.repo + "/releases") << r.out;
    // With no user-dirs.dirs in the sandbox, the folder is Downloads in the home.
    EXPECT_EQ(doc(r)["path"], (box.home / "Downloads" / c.want).string()) << r.out;
    EXPECT_TRUE(fs::exists(box.home / "Downloads" / c.want)) << c.want;
  }
  // "../x.apkg" joined to Downloads unchanged would have landed here.
  EXPECT_FALSE(fs::exists(box.home / "x.apkg"));
}

TEST_F(StudyDecks, Failures) {
  // `release` and `status` are what the server answers; `error` and `source` are what the program
  // must print. A missing html_url and an empty one both lead to the releases page, and missing
  // assets read like an empty list.
  struct Case {
    Json release;
    int status;
    std::string error, source;
  } cases[] = {
      {{{"html_url", "https://web.example/rel"}, {"assets", Json::array()}}, 200,
       "The latest upstream release has no compatible .apkg asset", "https://web.example/rel"},
      {{{"assets", Json::array({{{"name", "notes.txt"}}, {{"browser_download_url", "x"}}})}}, 200,
       "The latest upstream release has no compatible .apkg asset", "https://web.example/k-owner/Kaishi/releases"},
      {{{"html_url", ""}}, 200, "The latest upstream release has no compatible .apkg asset",
       "https://web.example/k-owner/Kaishi/releases"},
      {{{"message", "Not Found"}}, 404, "Could not query the latest upstream release: HTTP Error 404",
       "https://web.example/k-owner/Kaishi/releases"},
  };
  for (const auto& c : cases) {
    // Starts over, since the cases all answer under the same path.
    routes = Json::array();
    release("k-owner/Kaishi", c.release, c.status);
    auto r = run({"download", "kaishi", "--no-open"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, Json({{"error", c.error}, {"ok", false}, {"sourceUrl", c.source}}).dump() + "\n");
  }
  // Not JSON: the reader's message.
  routes = Json::array({Json{{"method", "GET"}, {"path", "/repos/k-owner/Kaishi/releases/latest"}, {"text", "oops"}}});
  // Needed here because the routes were set directly and not through release() or asset().
  save();
  EXPECT_EQ(doc(run({"download", "kaishi"}))["error"],
            "Could not query the latest upstream release: expected value at line 1 column 1");
  // A failing download leaves no .part and says where it fetched from.
  routes = Json::array();
  // No route or served file answers /missing. The release itself was read, so sourceUrl now names
  // the asset's address and not the releases page.
  release("k-owner/Kaishi", {{"assets", Json::array({{{"name", "k.apkg"}, {"browser_download_url", origin() + "/missing"}}})}});
  auto r = run({"download", "kaishi", "--no-open"});
  Json d = doc(r);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(d["error"].get<std::string>().starts_with("Deck download failed: ")) << r.out;
  EXPECT_EQ(d["sourceUrl"], origin() + "/missing");
  // Neither the partial file nor one under the final name may remain.
  EXPECT_FALSE(fs::exists(box.home / "Downloads/k.apkg.part"));
  EXPECT_FALSE(fs::exists(box.home / "Downloads/k.apkg"));
  // Plain HTTP off loopback is refused before anything is fetched.
  routes = Json::array();
  release("k-owner/Kaishi", {{"assets", Json::array({{{"name", "k.apkg"}, {"browser_download_url", "http://example.com/k.apkg"}}})}});
  r = run({"download", "kaishi", "--no-open"});
  EXPECT_EQ(r.out, R"({"error":"Deck download failed: insecure address http://example.com/k.apkg","ok":false,"sourceUrl":"http://example.com/k.apkg"})" "\n");
  // A download folder that cannot be made: the OS's text alone.
  routes = Json::array();
  release("k-owner/Kaishi", {{"assets", Json::array({asset("k.apkg")})}});
  // A regular file takes the folder's name, so making the folder fails with "File exists". This
  // error carries no sourceUrl.
  fs::remove_all(box.home / "Downloads");
  testkit::write_file(box.home / "Downloads", "a file");
  r = run({"download", "kaishi", "--no-open"});
  EXPECT_EQ(r.out, R"j({"error":"File exists (os error 17)","ok":false})j" "\n");
  // Holds for the whole test, including the run above that was made without --no-open.
  EXPECT_TRUE(xdg_open.calls().empty());
}

TEST_F(StudyDecks, AReleaseAnswerPastItsLimits) {
  // The release document is had whole at 4 MiB; one byte more, one
  // without end, or one that trickles two bytes a second is a failed query.
  constexpr std::size_t kCap = std::size_t{4} << 20;
  // Also appends the deck's route, which is picked up from routes.back() two lines below; nothing
  // may be added in between.
  Json deck = asset("k.apkg");
  // Spaces after a JSON document are legal, so padding brings it to exactly 4194304 bytes, or one
  // more, without changing its meaning.
  const std::string release_doc = Json{{"assets", Json::array({deck})}}.dump();
  const Json download_route = routes.back();
  // `at_least` and `under` bound the time of a run. The trickled document has some eighty bytes,
  // so at half a second each it would take about forty seconds, longer than the 36 allowed. The
  // query therefore has to be cut by a limit on its whole time, near 30 seconds, since bytes keep
  // arriving all along.
  struct Case {
    const char* name;
    Json route;
    std::string error;  // empty: the deck is downloaded
    std::chrono::milliseconds at_least, under;
  } cases[] = {
      {"at the cap", {{"text", release_doc + std::string(kCap - release_doc.size(), ' ')}}, "", {}, std::chrono::seconds(10)},
      {"a byte over", {{"text", release_doc + std::string(kCap + 1 - release_doc.size(), ' ')}}, "answer too large", {},
       std::chrono::seconds(10)},
      {"endless", {{"text", release_doc}, {"endless", true}}, "answer too large", {}, std::chrono::seconds(10)},
      {"trickle", {{"text", release_doc}, {"trickle", 0.5}}, "timed out", std::chrono::milliseconds(29500),
       std::chrono::seconds(36)},
  };
  // What the program itself takes, sanitizers and all.
  const long base_kb = run({"list"}).peak_kb;
  for (const auto& c : cases) {
    // The case supplies only the body and its manner of sending; method and path are added here.
    Json route = c.route;
    route["method"] = "GET";
    route["path"] = "/repos/k-owner/Kaishi/releases/latest";
    // Keeps the deck's route beside the release, since the case at the cap goes on to download it.
    routes = Json::array({route, download_route});
    save();
    const auto start = std::chrono::steady_clock::now();
    // Calls box.run() directly to pass a timeout of 60 seconds; the trickled answer alone takes
    // about 30.
    auto r = box.run("nexil-accel", {"study-decks", "download", "kaishi", "--no-open"},
                     {.timeout = std::chrono::seconds(60)});
    const auto took = std::chrono::steady_clock::now() - start;
    if (c.error.empty()) {
      EXPECT_EQ(r.status, 0) << c.name << ": " << r.out;
      EXPECT_EQ(doc(r)["asset"], "k.apkg") << c.name;
    } else {
      EXPECT_EQ(r.status, 1) << c.name;
      EXPECT_EQ(r.out, Json({{"error", "Could not query the latest upstream release: " + c.error}, {"ok", false},
                             {"sourceUrl", "https://web.example/k-owner/Kaishi/releases"}})
                               .dump() + "\n")
          << c.name;
    }
    // Zero except for the trickle, which must not give up early.
    EXPECT_GE(took, c.at_least) << c.name;
    EXPECT_LT(took, c.under) << c.name;
    // 64 * 1024 KiB is 64 MiB, ample for a 4 MiB answer but not for one that is collected without
    // end.
    EXPECT_LT(r.peak_kb - base_kb, 64 * 1024) << c.name << ": resident KiB beyond the program's own";
  }
}

TEST_F(StudyDecks, TheDownloadFolder) {
  // One release serves every case, as only the folder changes; --no-open keeps the runs from
  // starting xdg-open.
  release("k-owner/Kaishi", {{"assets", Json::array({asset("k.apkg")})}});
  // A leading ~ and $HOME at any place are replaced. The second case keeps the double slash that
  // this makes, so the path is not tidied. A value without its closing quote runs to the end of
  // the line, and the first line that counts wins over the later "/no". An indented line does not
  // count, which leaves Downloads.
  struct Case {
    std::string dirs;  // user-dirs.dirs, or none
    fs::path want;
  } cases[] = {
      {"XDG_DOWNLOAD_DIR=\"~/tilde\"\n", box.home / "tilde"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/a/$HOME\"", box.home.string() + "/a/" + box.home.string()},
      {"XDG_DOWNLOAD_DIR=\"" + (box.root / "unterminated").string() + "\nXDG_DOWNLOAD_DIR=\"/no\"\n", box.root / "unterminated"},
      {" XDG_DOWNLOAD_DIR=\"/no\"\n", box.home / "Downloads"},
  };
  for (const auto& c : cases) {
    testkit::write_file(box.home / ".config/user-dirs.dirs", c.dirs);
    auto r = run({"download", "kaishi", "--no-open"});
    EXPECT_EQ(doc(r)["path"], (c.want / "k.apkg").string()) << c.dirs;
  }
  fs::remove(box.home / ".config/user-dirs.dirs");
  // With the file gone, setting the folder in the environment changes nothing: the deck still goes
  // to Downloads in the home.
  box.env["XDG_DOWNLOAD_DIR"] = (box.root / "ignored").string();
  box.env["XDG_CONFIG_HOME"] = (box.root / "ignored-config").string();
  EXPECT_EQ(doc(run({"download", "kaishi", "--no-open"}))["path"], (box.home / "Downloads/k.apkg").string());
}

}  // namespace
