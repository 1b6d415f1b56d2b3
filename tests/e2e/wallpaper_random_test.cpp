// `nexil wallpaper random` as a whole program against loopback providers
// over HTTPS (the test build points the provider hosts at them), a
// recording accelerator and fake compositors.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "tests/testkit/http_server.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using V = std::vector<std::string>;

// The length is given because the bytes contain zeros, at which a plain literal would end: 14 here
// and 16 for the PNG. The padding after the header is no real image data, so only the start of a
// file can tell its kind.
const std::string kJPEG = std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00", 14) + std::string(64, 'j');
const std::string kPNG = std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16) + std::string(64, 'p');
const std::string kBMP = "BM" + std::string(64, 'b');

constexpr std::int64_t kMiB = 1 << 20;

// Runs the real program against one local HTTPS server that plays both providers. A test writes
// the answers into script_ and the bodies into the files folder, runs nexil, and then checks three
// records: the saved picture, the server's request log and the calls the fake accelerator took.
// SetUp also lays out a minimal shell payload and clears the variables that would let the tester's
// own desktop show through.
class WallpaperRandom : public testing::Test {
 protected:
  void SetUp() override {
    cert_ = testkit::makeCertificateWithAddress(box_.root, "localhost");
    // An empty list of routes is in place before the server gets the file's path.
    routes(json::array());
    server_ = std::make_unique<testkit::HttpServer>(testkit::HttpServerOptions{
        .root = box_.root / "files", .cert = cert_.cert, .key = cert_.key, .script = script_, .jsonlog = log_});
    ASSERT_NE(server_->port(), 0);
    port_ = std::to_string(server_->port());
    // Makes the program's TLS check accept the certificate made above.
    box_.env["SSL_CERT_FILE"] = cert_.cert.string();
    box_.env["NEXIL_TEST_WALLPAPER_OSU_API"] = "localhost:" + port_;
    box_.env["NEXIL_TEST_WALLPAPER_OSU_MAIN"] = "localhost";
    box_.env["NEXIL_TEST_WALLPAPER_KONACHAN_API"] = "localhost:" + port_;
    box_.env["NEXIL_TEST_WALLPAPER_KONACHAN_SECOND"] = "127.0.0.1";
    // A wrong value on purpose: the accelerator must be handed root_ and not this.
    box_.env["NEXIL_SHELL"] = "/somewhere/else";
    root_ = box_.config / "quickshell/nexil";
    // These two files stand for an installed shell; without defaults/config.json the program
    // reports that it found no payload.
    testkit::write_file(root_ / "shell.qml", "");
    testkit::write_file(root_ / "defaults/config.json", "{}");
    accel_ = box_.fake("nexil-accel");
    box_.env["NEXIL_ACCEL"] = accel_.path().string();
    testkit::write_file(box_.config / "user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/Pictures\"\n");
    // Left in place, these would make the result depend on the desktop the tests run under.
    for (const char* v : {"XDG_CURRENT_DESKTOP", "NIRI_SOCKET", "HYPRLAND_INSTANCE_SIGNATURE", "KELBO_SOCKET",
                          "UMBRIEL_SOCKET", "XDG_PICTURES_DIR"})
      box_.env.erase(v);
  }

  std::string url(const std::string& path, const std::string& host = "localhost") const {
    return "https://" + host + ":" + port_ + path;
  }

  void routes(json list) {
    // Each call replaces all earlier routes. The stream is a temporary that closes at the end of
    // the statement, so the file is complete before the program starts.
    std::ofstream(script_) << json{{"routes", std::move(list)}}.dump();
  }
  // The osu! list naming one image, and what serves it.
  void osu(const std::string& image_url, json image_routes = json::array()) {
    json all = json::array();
    // The extra braces matter: the inner pair makes an object with "url", the outer one an array
    // around it.
    all.push_back({{"path", "/api/v2/seasonal-backgrounds"}, {"json", {{"backgrounds", {{{"url", image_url}}}}}}});
    for (auto& r : image_routes) all.push_back(r);
    routes(std::move(all));
  }
  void file(const std::string& name, const std::string& bytes) { testkit::write_file(box_.root / "files" / name, bytes); }
  json image(const std::string& path, const std::string& name, const std::string& type = "image/jpeg") {
    // json::array is spelled out because a braced list holding a pair that starts with a string
    // would turn into an object.
    return {{"path", path}, {"file", name}, {"headers", json::array({json::array({"Content-Type", type})})}};
  }

  testkit::Result run(const V& words, testkit::RunOptions opts = {}) {
    V args = {"wallpaper"};
    args.insert(args.end(), words.begin(), words.end());
    // Overrides whatever the caller set, and has to outlast a compositor that hangs and downloads
    // of 50 MiB.
    opts.timeout = std::chrono::milliseconds(60000);
    return box_.run("nexil", args, opts);
  }
  fs::path pictures() const { return box_.home / "Pictures/Wallpapers"; }
  std::vector<json> requests() const {
    std::vector<json> out;
    for (const std::string& line : testkit::split_lines(testkit::read_file(log_))) out.push_back(json::parse(line));
    return out;
  }
  V leftovers() const {
    V out;
    // The folder does not exist until something was saved, and iterating over a missing one would
    // throw.
    if (fs::exists(pictures()))
      for (const auto& e : fs::directory_iterator(pictures()))
        if (e.path().filename().string().starts_with(".random-wallpaper-")) out.push_back(e.path().string());
    return out;
  }

  // Stays the first member: the paths and the fake below are built from it, and it is destroyed
  // last, after the server that serves its files.
  testkit::Sandbox box_;
  testkit::Certificate cert_;
  fs::path script_ = box_.root / "routes.json";
  fs::path log_ = box_.root / "requests.jsonl";
  std::unique_ptr<testkit::HttpServer> server_;
  std::string port_;
  fs::path root_;
  testkit::FakeProgram accel_{&box_, "nexil-accel"};
};

TEST_F(WallpaperRandom, TheWords) {
  // A wrong number of words is a usage error with status 2; a source that is not known, the empty
  // one and "Konachan" with a capital included, is a failure with status 1.
  struct Case {
    V words;
    int status;
    std::string out, err;
  } cases[] = {
      {{}, 2, "", "Usage: nexil wallpaper random <konachan|osu>\n"},
      {{"random"}, 2, "", "Usage: nexil wallpaper random <konachan|osu>\n"},
      {{"random", "osu", "x"}, 2, "", "Usage: nexil wallpaper random <konachan|osu>\n"},
      {{"random", "Konachan"}, 1, "",
       "nexil wallpaper random: unknown wallpaper source \"Konachan\" (use konachan or osu)\n"},
      {{"random", ""}, 1, "", "nexil wallpaper random: unknown wallpaper source \"\" (use konachan or osu)\n"},
      {{"random", "unsplash"}, 1, "",
       "nexil wallpaper random: unknown wallpaper source \"unsplash\" (use konachan or osu)\n"},
  };
  for (const Case& c : cases) {
    auto r = run(c.words);
    EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.words);
    EXPECT_EQ(r.out, c.out) << testing::PrintToString(c.words);
    EXPECT_EQ(r.err, c.err) << testing::PrintToString(c.words);
  }
  // The entry's help test comes first: the help page, not the handler's line.
  auto help = run({"--help"});
  EXPECT_EQ(help.status, 0) << help.err;
  EXPECT_NE(help.out, "Usage: nexil wallpaper random <konachan|osu>\n");
  EXPECT_NE(help.out.find("wallpaper"), std::string::npos) << help.out;
  // None of these runs reached the network.
  EXPECT_TRUE(requests().empty());
}

TEST_F(WallpaperRandom, OsuIsSavedAndApplied) {
  file("a.jpg", kJPEG);
  osu(url("/img/a.jpg"), {image("/img/a.jpg", "a.jpg")});
  auto r = run({"random", "osu"});
  ASSERT_EQ(r.status, 0) << r.err;
  const fs::path saved = pictures() / "random_wallpaper.jpg";
  EXPECT_EQ(r.out, "Wallpaper set: " + saved.string() + "\n");
  EXPECT_EQ(testkit::read_file(saved), kJPEG);
  // The mask takes the file type out of st_mode, so that only permission bits are compared.
  EXPECT_EQ(testkit::lstat_of(saved).st_mode & 07777, 0644u);
  EXPECT_EQ(testkit::lstat_of(pictures()).st_mode & 07777, 0755u);
  auto calls = accel_.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv, (V{accel_.path().string(), "switchwall-native", root_.string(), "--image", saved.string()}));
  // The value from SetUp has been replaced by the payload's real folder.
  EXPECT_EQ(calls[0].env.at("NEXIL_SHELL"), root_.string());
  auto reqs = requests();
  // One request for the list and one for the picture, both with the same browser-like agent.
  ASSERT_EQ(reqs.size(), 2u);
  for (const json& q : reqs) {
    std::string agent;
    for (const auto& h : q["headers"])
      if (h[0] == "User-Agent") agent = h[1];
    EXPECT_EQ(agent,
              "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/123.0.0.0 "
              "Safari/537.36");
  }
}

TEST_F(WallpaperRandom, KonachanAsksForOneSafePost) {
  file("k.png", kPNG);
  // The first post has no address and is passed over; the picture comes from the second one.
  routes(json::array({{{"path", "/post.json"},
                       {"json", json::array({{{"file_url", ""}}, {{"file_url", url("/k.png", "127.0.0.1")}}})}},
                      image("/k.png", "k.png", "image/png")}));
  auto r = run({"random", "konachan"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Wallpaper set: " + (pictures() / "random_wallpaper.png").string() + "\n");
  auto reqs = requests();
  ASSERT_FALSE(reqs.empty());
  std::string path = reqs[0]["path"];
  ASSERT_TRUE(path.starts_with("/post.json?limit=1&page=")) << path;
  ASSERT_TRUE(path.ends_with("&tags=rating%3Asafe")) << path;
  // The prefix checked above is 24 characters long, so the number starts at index 24, and stoi
  // stops at the next "&".
  int page = std::stoi(path.substr(24));
  EXPECT_GE(page, 1);
  EXPECT_LE(page, 1000);

  // With nothing but an empty address left, the run fails instead of asking for another page.
  routes(json::array({{{"path", "/post.json"}, {"json", json::array({{{"file_url", ""}}})}}}));
  r = run({"random", "konachan"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "nexil wallpaper random: Konachan returned no safe wallpaper for that page\n");
}

TEST_F(WallpaperRandom, TheProvidersOwnHostsOnly) {
  file("a.jpg", kJPEG);
  json chain = json::array();
  // Hop 1 leads to 2 and so on up to 5, which leads to the picture. Starting at /hop/2 takes four
  // redirects and passes; starting at /hop/1 takes five and is refused, though every hop stays on
  // the provider's host.
  for (int i = 1; i <= 5; ++i)
    chain.push_back({{"path", "/hop/" + std::to_string(i)}, {"status", 302},
                     {"headers", json::array({json::array({"Location", i == 5 ? "/img/a.jpg" : "/hop/" + std::to_string(i + 1)})})}});
  chain.push_back(image("/img/a.jpg", "a.jpg"));
  // Same host and port, but the step from https down to http is refused.
  chain.push_back({{"path", "/to-http"}, {"status", 301}, {"headers", json::array({json::array({"Location", "http://localhost:" + port_ + "/img/a.jpg"})})}});
  // Here only the host differs, and osu! has no second one.
  chain.push_back({{"path", "/to-other"}, {"status", 307}, {"headers", json::array({json::array({"Location", url("/img/a.jpg", "127.0.0.1")})})}});
  chain.push_back({{"path", "/busy"}, {"status", 503}, {"text", "later"}});
  chain.push_back({{"path", "/slow-down"}, {"status", 429}, {"text", "later"}});
  const std::string refused = "nexil wallpaper random: download osu wallpaper: ";
  struct Case {
    std::string image_url;
    int status;
    std::string err;
  } cases[] = {
      {url("/hop/2"), 0, ""},  // four redirects
      {url("/hop/1"), 1, refused + "Get \"/img/a.jpg\": wallpaper download redirected outside its provider\n"},
      {url("/to-http"), 1,
       refused + "Get \"http://localhost:" + port_ + "/img/a.jpg\": wallpaper download redirected outside its provider\n"},
      {url("/to-other"), 1, refused + "Get \"" + url("/img/a.jpg", "127.0.0.1") +
                                "\": wallpaper download redirected outside its provider\n"},
      {"http://localhost:" + port_ + "/img/a.jpg", 1,
       refused + "refusing untrusted wallpaper URL \"http://localhost:" + port_ + "/img/a.jpg\"\n"},
      {url("/img/a.jpg", "127.0.0.1"), 1,
       refused + "refusing untrusted wallpaper URL \"" + url("/img/a.jpg", "127.0.0.1") + "\"\n"},
      {url("/missing"), 1, refused + url("/missing") + ": 404 Not Found\n"},
      {url("/busy"), 1,
       refused + "localhost is having trouble right now (HTTP 503). That's that server, not nexil or your system: try "
                 "again in a while\n"},
      {url("/slow-down"), 1,
       refused + "localhost is having trouble right now (HTTP 429). That's that server, not nexil or your system: try "
                 "again in a while\n"},
  };
  for (const Case& c : cases) {
    // Every case gets the whole chain of routes and differs only in the address that the list
    // names.
    osu(c.image_url, chain);
    auto r = run({"random", "osu"});
    EXPECT_EQ(r.status, c.status) << c.image_url << ": " << r.err;
    if (c.status) {
      EXPECT_EQ(r.err, c.err);
    }
  }
  // An http list address is refused before anything is asked.
  box_.env["NEXIL_TEST_WALLPAPER_OSU_API"] = "localhost:" + port_;
  // Clears the record of the cases above, so that the count below is of one run.
  fs::remove(log_);
  osu("http://localhost:" + port_ + "/img/a.jpg");
  EXPECT_EQ(run({"random", "osu"}).status, 1);
  EXPECT_EQ(requests().size(), 1u) << "the list only";
}

TEST_F(WallpaperRandom, TheSizeLimits) {
  // 50 * 1048576 = 52428800 bytes, and a picture of exactly this size is still accepted.
  const std::int64_t limit = 50 * kMiB;
  file("head.png", kPNG);
  struct Case {
    std::int64_t size;
    bool length;
    bool ok;
  } cases[] = {{limit, true, true}, {limit + 1, true, false}, {limit, false, true}, {limit + 1, false, false}};
  for (const Case& c : cases) {
    json r = image("/big", "head.png", "image/png");
    // The PNG itself is only 80 bytes; the server fills the body up to this size.
    r["pad"] = c.size;
    // With no length announced, the limit can only be noticed while the body is being read.
    if (!c.length) r["nolength"] = true;
    osu(url("/big"), json::array({r}));
    auto got = run({"random", "osu"});
    if (c.ok) {
      EXPECT_EQ(got.status, 0) << c.size << ": " << got.err;
      EXPECT_EQ(fs::file_size(pictures() / "random_wallpaper.png"), static_cast<std::uintmax_t>(limit));
      // Removed so that the next accepted case cannot pass on this file.
      fs::remove(pictures() / "random_wallpaper.png");
    } else {
      EXPECT_EQ(got.status, 1);
      EXPECT_EQ(got.err, "nexil wallpaper random: download osu wallpaper: wallpaper exceeds 50 MB\n") << c.length;
    }
  }
}

TEST_F(WallpaperRandom, WhatTheBytesAre) {
  file("p", kPNG);
  file("j", kJPEG);
  file("b", kBMP);
  // The declared type can refuse a picture: text/html fails even with JPEG bytes, and its charset
  // part is left out of the message. A generic or empty type leaves the decision to the bytes, so
  // JPEG data at /x/pic.png is saved as .jpg. An extension that fits is kept in lower case, as
  // PIC.JPEG shows.
  struct Case {
    std::string path, file, type;
    std::string saved;  // empty: refused with `err`
    std::string err;
  } cases[] = {
      {"/x/octet.png", "p", "application/octet-stream", "random_wallpaper.png", ""},
      {"/x/page.jpg", "j", "text/html; charset=utf-8", "", "provider returned a non-image response (text/html)"},
      {"/x/pic.bmp", "b", "image/bmp", "", "unsupported wallpaper image type image/bmp"},
      {"/x/PIC.JPEG", "j", "image/jpeg", "random_wallpaper.jpeg", ""},
      {"/x/pic.png", "j", "", "random_wallpaper.jpg", ""},
  };
  for (const Case& c : cases) {
    osu(url(c.path), json::array({image(c.path, c.file, c.type)}));
    auto r = run({"random", "osu"});
    if (c.saved.empty()) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "nexil wallpaper random: " + c.err + "\n");
    } else {
      EXPECT_EQ(r.status, 0) << c.path << ": " << r.err;
      EXPECT_EQ(r.out, "Wallpaper set: " + (pictures() / c.saved).string() + "\n");
    }
  }
}

TEST_F(WallpaperRandom, TheNamesAlternateAndThePicturesFolder) {
  file("p", kPNG);
  file("j", kJPEG);
  // Sets the wallpaper now in use in the config, serves one picture and returns what the program
  // printed.
  auto set = [&](const std::string& file, const std::string& current) {
    testkit::write_file(box_.config / "nexil/config.json",
                        json{{"background", {{"wallpaperPath", current}}}}.dump());
    osu(url("/i/" + file), json::array({image("/i/" + file, file, file == "p" ? "image/png" : "image/jpeg")}));
    auto r = run({"random", "osu"});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  };
  const std::string dir = pictures().string();
  // The file in use is not overwritten: the new picture takes the "-1" name, and the next one goes
  // back to the plain name.
  EXPECT_EQ(set("p", dir + "/random_wallpaper.png"), "Wallpaper set: " + dir + "/random_wallpaper-1.png\n");
  EXPECT_EQ(set("p", dir + "/random_wallpaper-1.png"), "Wallpaper set: " + dir + "/random_wallpaper.png\n");
  // A JPEG does not clash with the .png in use, so the plain name is free.
  EXPECT_EQ(set("j", dir + "/./random_wallpaper.png"), "Wallpaper set: " + dir + "/random_wallpaper.jpg\n");

  // With no current wallpaper the cases below all get the plain name, and only the folder varies.
  fs::remove(box_.config / "nexil/config.json");
  // The variable is expanded and tidied, so "~/Fotos//x/.." becomes Fotos in the home folder.
  // Without it the user-dirs file counts, and without either the folder is Pictures.
  struct Case {
    std::optional<std::string> variable;
    std::optional<std::string> user_dirs;
    bool xdg_user_dir;
    std::string want;
  } cases[] = {
      {"$HOME/Bilder", std::nullopt, true, box_.home.string() + "/Bilder"},
      {"~/Fotos//x/..", std::nullopt, true, box_.home.string() + "/Fotos"},
      {std::nullopt, "# comment\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n", true, box_.home.string() + "/Bilder"},
      {std::nullopt, "XDG_PICTURES_DIR = \"${HOME}/Images\"\n", false, box_.home.string() + "/Images"},
      {std::nullopt, std::nullopt, false, box_.home.string() + "/Pictures"},
  };
  for (const Case& c : cases) {
    testkit::RunOptions opts;
    if (c.variable) opts.env["XDG_PICTURES_DIR"] = *c.variable;
    // Leaves the xdg-user-dir tool out of reach, so the program has to read the file or fall back
    // by itself.
    if (!c.xdg_user_dir) opts.env["PATH"] = box_.bin.string();
    // Takes away the file SetUp wrote, so that a case without user_dirs really has none.
    fs::remove(box_.config / "user-dirs.dirs");
    if (c.user_dirs) testkit::write_file(box_.config / "user-dirs.dirs", *c.user_dirs);
    osu(url("/i/p"), json::array({image("/i/p", "p", "image/png")}));
    auto r = run({"random", "osu"}, opts);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Wallpaper set: " + c.want + "/Wallpapers/random_wallpaper.png\n");
  }
}

TEST_F(WallpaperRandom, TheFocusedOutputAndItsWorkspaces) {
  file("p", kPNG);
  osu(url("/i/p"), json::array({image("/i/p", "p", "image/png")}));
  auto config = [&](bool multi) {
    testkit::write_file(box_.config / "nexil/config.json",
                        json{{"background", {{"multiMonitor", {{"enable", multi}}}}}}.dump());
  };
  const std::string saved = (pictures() / "random_wallpaper.png").string();
  V base = {accel_.path().string(), "switchwall-native", root_.string(), "--image", saved};
  // The arguments of the newest accelerator call; earlier runs stay in the record.
  auto last = [&] {
    auto calls = accel_.calls();
    return calls.empty() ? V{} : calls.back().argv;
  };
  auto with = [&](V more) {
    V v = base;
    v.insert(v.end(), more.begin(), more.end());
    return v;
  };

  // Off: nobody is asked.
  auto niri = box_.fake("niri");
  config(false);
  box_.env["XDG_CURRENT_DESKTOP"] = "niri";
  ASSERT_EQ(run({"random", "osu"}).status, 0);
  EXPECT_TRUE(niri.calls().empty());
  EXPECT_EQ(last(), base);

  config(true);
  niri.answer_call(1, {.out = R"({"name": "DP-1"})"});
  // The only workspace belongs to another output, so the monitor is passed without a range.
  niri.answer_call(2, {.out = R"([{"output": "HDMI-A-1", "idx": 1}])"});
  ASSERT_EQ(run({"random", "osu"}).status, 0);
  EXPECT_EQ(last(), with({"--monitor", "DP-1"}));
  ASSERT_EQ(niri.calls().size(), 2u);
  EXPECT_EQ(niri.calls()[0].argv, (V{"niri", "msg", "-j", "focused-output"}));
  EXPECT_EQ(niri.calls()[1].argv, (V{"niri", "msg", "-j", "workspaces"}));

  auto hypr = box_.fake("hyprctl");
  box_.env["XDG_CURRENT_DESKTOP"] = "Hyprland";
  hypr.answer_call(1, {.out = R"([{"name": "DP-2", "focused": false}, {"name": "DP-1", "focused": true}])"});
  // On DP-1 the usable ids are 4, "2" and 3, giving the range 2 to 4. The negative id and the
  // fraction are dropped, a number in a string counts, and id 1 belongs to DP-2.
  hypr.answer_call(2, {.out = R"([{"monitor": "DP-1", "id": -98}, {"monitor": "DP-1", "id": 4},
                                  {"monitor": "DP-1", "id": "2"}, {"monitor": "DP-1", "id": 3.5},
                                  {"monitor": "DP-2", "id": 1}, {"monitor": "DP-1", "id": 3}])"});
  ASSERT_EQ(run({"random", "osu"}).status, 0);
  EXPECT_EQ(last(), with({"--monitor", "DP-1", "--start-workspace", "2", "--end-workspace", "4"}));

  // Jay with two connected outputs names none; kelbo's answers sit in "ok".
  auto jay = box_.fake("jay");
  box_.env["XDG_CURRENT_DESKTOP"] = "jay";
  // DP-3 has no output and does not count, but the two that are left give no single answer, so no
  // monitor is passed.
  jay.answer({.out = R"({"drm_devices": [{"connectors": [{"name": "DP-1", "output": {}}, {"name": "DP-2", "output": {}},
                                                         {"name": "DP-3", "output": null}]}]})"});
  ASSERT_EQ(run({"random", "osu"}).status, 0);
  EXPECT_EQ(last(), base);

  auto kelbo = box_.fake("kelbo");
  box_.env.erase("XDG_CURRENT_DESKTOP");
  box_.env["NIRI_SOCKET"] = "/nowhere";
  // Both sockets are set and no desktop is named; the arguments below show that kelbo was the one
  // asked.
  box_.env["KELBO_SOCKET"] = "/nowhere";
  kelbo.answer_call(1, {.out = R"({"ok": [{"name": "eDP-1", "focused": true}]})"});
  // The indexes 7 and "5" give the range 5 to 7, whatever their order or type.
  kelbo.answer_call(2, {.out = R"({"ok": [{"output": "eDP-1", "index": 7}, {"output": "eDP-1", "index": "5"}]})"});
  ASSERT_EQ(run({"random", "osu"}).status, 0);
  EXPECT_EQ(last(), with({"--monitor", "eDP-1", "--start-workspace", "5", "--end-workspace", "7"}));

  // A compositor that never answers is cut; the wallpaper still goes on.
  box_.env.erase("KELBO_SOCKET");
  box_.env["XDG_CURRENT_DESKTOP"] = "GNOME:niri";
  // This answer holds for every call, so the run can only succeed if the program stops waiting.
  niri.answer({.hang = true});
  auto r = run({"random", "osu"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(last(), base);
}

TEST_F(WallpaperRandom, AfterTheSave) {
  file("p", kPNG);
  osu(url("/i/p"), json::array({image("/i/p", "p", "image/png")}));
  const fs::path saved = pictures() / "random_wallpaper.png";

  // Output and error text are joined and trimmed only at the ends: the two spaces before "more"
  // stay, those after it go.
  accel_.answer({.exit_code = 1, .out = "switchwall: no\n", .err = "  more  \n"});
  auto r = run({"random", "osu"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "nexil wallpaper random: apply wallpaper: exit status 1: switchwall: no\n  more\n");
  EXPECT_TRUE(fs::exists(saved)) << "the image stays saved";
  // Removed so that the next check for the file proves a new save.
  fs::remove(saved);

  box_.env["NEXIL_ACCEL"] = (box_.root / "no-accel").string();
  r = run({"random", "osu"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "nexil wallpaper random: nexil-accel is missing. Run: nexil update\n");
  EXPECT_TRUE(fs::exists(saved));
  // With the variable gone the program looks under the data home, where the sandbox has no
  // accelerator.
  box_.env.erase("NEXIL_ACCEL");
  r = run({"random", "osu"});
  EXPECT_EQ(r.err, "nexil wallpaper random: nexil-accel is missing. Run: nexil update\n") << "none under the data home";

  // A save that cannot take the name leaves no temporary.
  fs::remove(saved);
  // A directory that is not empty cannot be replaced by a rename, so the save fails at its last
  // step.
  fs::create_directories(saved / "in-the-way");
  r = run({"random", "osu"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("nexil wallpaper random: save wallpaper: ")) << r.err;
  EXPECT_EQ(leftovers(), V{});

  // No shell payload: nothing is saved.
  fs::remove_all(pictures());
  fs::remove(root_ / "defaults/config.json");
  r = run({"random", "osu"});
  EXPECT_EQ(r.err, "nexil wallpaper random: the installed nexil shell payload could not be found\n");
  EXPECT_FALSE(fs::exists(pictures()));
}

}  // namespace
