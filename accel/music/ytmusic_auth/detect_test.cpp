#include "accel/music/ytmusic_auth/detect.h"

#include <gtest/gtest.h>

#include <chrono>

#include "tests/testkit/testkit.h"

namespace accel::ytmusic_auth {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

struct Detect : ::testing::Test {
  testkit::Sandbox box;
  testkit::ScopedEnv env;
  fs::path home;
  void SetUp() override {
    home = box.home;
    env.set("HOME", home.c_str());
    env.set("PATH", (box.bin.string() + ":/usr/bin:/bin").c_str());
    desktop("");
  }
  // xdg-settings answering `answer` (a shell printf argument).
  void desktop(const std::string& answer, bool hang = false) {
    testkit::write_file(box.bin / "xdg-settings",
                        "#!/bin/sh\n" + std::string(hang ? "exec sleep 60\n" : "printf '" + answer + "'\n"),
                        fs::perms(0755));
  }
  void file(const fs::path& rel, const std::string& text = "x") { testkit::write_file(home / rel, text); }
};

TEST_F(Detect, NothingInstalledMeansNoBrowserAndNoDefault) {
  desktop("firefox.desktop\\n");
  EXPECT_EQ(detect(), Json::parse(R"({"browsers":[],"default":null})"));
}

TEST_F(Detect, FirefoxProfilesIni) {
  const fs::path base = ".mozilla/firefox";
  struct Case {
    const char* name;
    std::string ini;
    std::vector<std::string> with_cookies;
    std::string want;  // relative to home
  } cases[] = {
      {"an Install default without a cookie store falls to the Profile sections, Default=1 first",
       "[Install4F96D1932A9F858E]\nDefault=inst\n[Profile0]\nPath=first\n\r\n[Profile1]\nDefault=1\nPath=chosen\n",
       {"first", "chosen"}, ".mozilla/firefox/chosen"},
      {"an Install default with one wins", "[Install1]\nDefault=inst\n[Profile0]\nDefault=1\nPath=p\n", {"inst", "p"},
       ".mozilla/firefox/inst"},
      {"IsRelative=0 with ~/ is under HOME", "[Profile0]\nIsRelative=0\nPath=~/elsewhere/p\n", {"../../elsewhere/p"},
       "elsewhere/p"},
      {"IsRelative=1 joins the base", "[Profile0]\nIsRelative=1\nPath=rel\n", {"rel"}, ".mozilla/firefox/rel"},
      {"keys before any section are ignored; a repeated key keeps the later value",
       "Path=nope\n[Profile0]\n  Path = a  \nPath=b\n", {"nope", "a", "b"}, ".mozilla/firefox/b"},
      {"without a usable ini: .default-release before .default", "not an ini", {"x.default", "y.default-release"},
       ".mozilla/firefox/y.default-release"},
      {"the last pass never takes Crash Reports or -backup", "", {"Crash Reports", "a-backup", "zz"}, ".mozilla/firefox/zz"},
  };
  for (const auto& c : cases) {
    fs::remove_all(home / ".mozilla");
    fs::remove_all(home / "elsewhere");
    file(base / "profiles.ini", c.ini);
    for (const auto& p : c.with_cookies) file(base / p / "cookies.sqlite");
    auto got = profile_for(home, "firefox");
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->family, Family::Firefox);
    EXPECT_EQ(fs::weakly_canonical(got->dir), fs::weakly_canonical(home / c.want)) << c.name;
  }
  // A directory named cookies.sqlite is no cookie store.
  fs::remove_all(home / ".mozilla");
  fs::create_directories(home / base / "p.default" / "cookies.sqlite");
  EXPECT_FALSE(profile_for(home, "firefox"));
}

TEST_F(Detect, ChromiumProfiles) {
  file(".config/google-chrome/Local State", R"({"profile":{"last_used":"Profile 2"}})");
  file(".config/google-chrome/Default/Cookies");
  file(".config/google-chrome/Profile 2/Network/Cookies");
  auto got = profile_for(home, "google-chrome");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->family, Family::Chromium);
  EXPECT_EQ(got->dir, home / ".config/google-chrome/Profile 2");
  file(".config/google-chrome/Local State", R"({"profile":{"last_used":"a/b"}})");
  EXPECT_EQ(profile_for(home, "chrome")->dir, home / ".config/google-chrome/Default");
  EXPECT_FALSE(profile_for(home, "netscape"));
  // Flatpak root, and a profile found by its "Profile " name.
  file(".var/app/com.brave.Browser/config/BraveSoftware/Brave-Browser/Profile 7/Cookies");
  EXPECT_EQ(profile_for(home, "brave")->dir, home / ".var/app/com.brave.Browser/config/BraveSoftware/Brave-Browser/Profile 7");
}

TEST_F(Detect, TheDesktopDefaultOnlyWhenDetected) {
  file(".mozilla/firefox/a.default-release/cookies.sqlite");
  file(".config/google-chrome/Default/Cookies");
  file(".var/app/com.brave.Browser/config/BraveSoftware/Brave-Browser/Default/Cookies");
  struct Case {
    const char* answer;
    Json want;
  } cases[] = {{"Firefox.desktop\\n", "firefox"},
               {"google-chrome.desktop", "chrome"},
               {"  com.brave.Browser.desktop  ", "brave"},
               {"chrome", nullptr},
               {"vivaldi-stable.desktop", nullptr},
               {"", nullptr}};
  for (const auto& c : cases) {
    desktop(c.answer);
    Json got = detect();
    EXPECT_EQ(got["default"], c.want) << c.answer;
    ASSERT_EQ(got["browsers"].size(), 3u);
  }
  Json got = detect();
  EXPECT_EQ(got["browsers"][0], Json({{"id", "firefox"}, {"kind", "firefox"}, {"name", "Firefox"},
                                      {"profile", (home / ".mozilla/firefox/a.default-release").string()}}));
  EXPECT_EQ(got["browsers"][1], Json({{"id", "brave"}, {"kind", "chromium"}, {"name", "Brave"}, {"profile", ""}}));
}

TEST_F(Detect, ADesktopThatNeverAnswersIsCutAtFiveSeconds) {
  file(".mozilla/firefox/a.default/cookies.sqlite");
  desktop("", true);
  auto start = std::chrono::steady_clock::now();
  Json got = detect();
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(got["default"], Json());
  EXPECT_EQ(got["browsers"].size(), 1u);
  EXPECT_LT(took, std::chrono::seconds(12));
}

}  // namespace
}  // namespace accel::ytmusic_auth
