#include "accel/music/innertube/signin.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "accel/music/innertube/test_support.h"

namespace accel::innertube {
namespace {

namespace fs = std::filesystem;
using innertube_test::StandIn;

std::string line(const std::string& domain, const std::string& name, const std::string& value) {
  return domain + "\tTRUE\t/\tTRUE\t0\t" + name + "\t" + value + "\n";
}

struct SignIn : ::testing::Test {
  testkit::Sandbox box;
  testkit::ScopedEnv env;
  fs::path dir;
  fs::path jar;
  void SetUp() override {
    env.set("XDG_CONFIG_HOME", box.config.c_str());
    dir = box.config / "vivid-lattice";
    fs::create_directories(dir);
    jar = dir / "yt-cookies.txt";
  }
};

TEST_F(SignIn, ReadingTheJar) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> header;  // none: no jar
    std::map<std::string, std::string> some;
  } cases[] = {
      {"the music host outranks the identity provider, both orders",
       line(".google.com", "SAPISID", "g") + line("music.youtube.com", "SAPISID", "m") + line(".google.com", "SAPISID", "g2"),
       "SAPISID=m", {{"SAPISID", "m"}}},
      {"equal priorities: the later value at the first position",
       line(".youtube.com", "SID", "1") + line(".youtube.com", "SAPISID", "s") + line("www.youtube.com", "SID", "2"),
       "SID=2; SAPISID=s", {}},
      {"a consent cookie is kept but not sent",
       line(".youtube.com", "SOCS", "c") + line(".youtube.com", "__Secure-3PAPISID", "\"q\""),
       "__Secure-3PAPISID=\"q\"", {{"SOCS", "c"}}},
      {"comments, HttpOnly domains, short lines and other domains skipped; eight fields read the seventh",
       "# Netscape HTTP Cookie File\n" + line("#HttpOnly_.youtube.com", "SID", "h") + ".youtube.com\tTRUE\t/\tTRUE\t0\tSID\n" +
           line("example.com", "SAPISID", "x") + ".youtube.com\tTRUE\t/\tTRUE\t0\tSAPISID\tv\textra\n   \n",
       "SAPISID=v", {}},
      {"CRLF line ends", ".youtube.com\tTRUE\t/\tTRUE\t0\tSAPISID\tv\r\n.youtube.com\tTRUE\t/\tTRUE\t0\tSID\ts\r\n",
       "SAPISID=v; SID=s", {}},
      {"no SAPISID family value", line(".youtube.com", "SID", "s") + line(".youtube.com", "SAPISID", ""), std::nullopt, {}},
      {"nothing accepted", line("example.com", "SAPISID", "x"), std::nullopt, {}},
      {"not UTF-8", line(".youtube.com", "SAPISID", "\xff"), std::nullopt, {}},
  };
  for (const auto& c : cases) {
    testkit::write_file(jar, c.text);
    auto got = read_cookies(jar.string());
    if (!c.header) {
      EXPECT_FALSE(got) << c.name;
      continue;
    }
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->header, *c.header) << c.name;
    for (const auto& [k, v] : c.some) EXPECT_EQ(got->values[k], v) << c.name;
  }
  EXPECT_FALSE(read_cookies((dir / "missing").string()));
}

TEST_F(SignIn, ClientOrderCookiesThenDeviceThenRatingFile) {
  const std::string device = R"({"access_token":"d","refresh_token":"r"})";
  const std::string rating = R"({"client_id":"c","client_secret":"s","refresh_token":"r","expires_at":12.9})";
  // Only SAPISID and __Secure-1PAPISID: a jar, but no cookie client.
  testkit::write_file(jar, line(".youtube.com", "SAPISID", "a") + line(".youtube.com", "__Secure-1PAPISID", "b"));
  EXPECT_FALSE(authenticated_client(jar.string(), false));
  EXPECT_FALSE(authenticated_client(jar.string(), true));

  testkit::write_file(dir / "ytmusic_oauth.json", rating);
  auto r = authenticated_client(jar.string(), true);
  ASSERT_TRUE(r);
  auto& ro = std::get<OAuth>(r->auth);
  EXPECT_EQ(ro.client_id, "c");
  EXPECT_FALSE(ro.token_path);
  EXPECT_EQ(ro.token, Json::parse(R"({"access_token":"","expires_at":12,"expires_in":3600,"refresh_token":"r",
      "scope":"https://www.googleapis.com/auth/youtube","token_type":"Bearer"})"));

  testkit::write_file(dir / "innertube_oauth.json", device);
  auto d = authenticated_client(jar.string(), true);
  ASSERT_TRUE(d);
  auto& dd = std::get<OAuth>(d->auth);
  EXPECT_EQ(dd.client_id, tv_client_id());
  EXPECT_EQ(dd.client_id.size(), 72u);
  EXPECT_EQ(dd.token_path, std::optional<std::string>((dir / "innertube_oauth.json").string()));
  EXPECT_EQ(dd.token_bytes, std::optional<std::string>(device));

  testkit::write_file(jar, line(".youtube.com", "__Secure-3PAPISID", "\"k\"") + line(".youtube.com", "SID", "s"));
  auto c = authenticated_client(jar.string(), true);
  ASSERT_TRUE(c);
  auto& cc = std::get<Cookies>(c->auth);
  EXPECT_EQ(cc.sapisid, "k");
  EXPECT_EQ(cc.cookie_header, "__Secure-3PAPISID=\"k\"; SID=s");
}

TEST_F(SignIn, ATokenFileBehindALinkIsNoSignIn) {
  const std::string device = R"({"access_token":"d","refresh_token":"r"})";
  const std::string rating = R"({"client_id":"c","client_secret":"s","refresh_token":"r"})";
  testkit::write_file(dir / "device.json", device);
  testkit::write_file(dir / "rating.json", rating);
  std::filesystem::create_symlink(dir / "device.json", dir / "innertube_oauth.json");
  EXPECT_FALSE(authenticated_client(jar.string(), true));
  // The device token is passed over for a rating file of its own.
  testkit::write_file(dir / "ytmusic_oauth.json", rating);
  auto r = authenticated_client(jar.string(), true);
  ASSERT_TRUE(r);
  EXPECT_FALSE(std::get<OAuth>(r->auth).token_path);
  std::filesystem::remove(dir / "ytmusic_oauth.json");
  std::filesystem::create_symlink(dir / "rating.json", dir / "ytmusic_oauth.json");
  EXPECT_FALSE(authenticated_client(jar.string(), true));
}

TEST_F(SignIn, RatingFileRules) {
  struct Case {
    const char* file;
    std::optional<Json> expires_at;  // none: no client
  } cases[] = {
      {R"({"client_id":"c","client_secret":"","refresh_token":"r"})", std::nullopt},
      {R"({"client_id":"c","client_secret":"s"})", std::nullopt},
      {R"([1])", std::nullopt},
      {R"({"client_id":"c","client_secret":"s","refresh_token":"r","expires_at":1.9e19})", Json(INT64_MAX)},
      {R"({"client_id":"c","client_secret":"s","refresh_token":"r","expires_at":-3.7})", Json(-3)},
      {R"({"client_id":"c","client_secret":"s","refresh_token":"r","expires_at":"5"})", Json(0)},
      {R"({"client_id":"c","client_secret":"s","refresh_token":"r","access_token":7})", Json(0)},
  };
  for (const auto& c : cases) {
    testkit::write_file(dir / "ytmusic_oauth.json", c.file);
    auto got = authenticated_client(jar.string(), true);
    if (!c.expires_at) {
      EXPECT_FALSE(got) << c.file;
      continue;
    }
    ASSERT_TRUE(got) << c.file;
    EXPECT_EQ(std::get<OAuth>(got->auth).token["expires_at"], *c.expires_at) << c.file;
  }
  EXPECT_EQ(std::get<OAuth>(authenticated_client(jar.string(), true)->auth).token["access_token"], 7);
}

TEST_F(SignIn, AccountProbe) {
  StandIn api(box.root);
  env.set("NEXIL_TEST_INNERTUBE_ORIGIN", api.origin().c_str());
  env.set("NEXIL_TEST_CLOCK", "1735689600");
  Json menu = Json::parse(R"({"actions":[{"openPopupAction":{"popup":{"multiPageMenuRenderer":{"header":{
      "activeAccountHeaderRenderer":{"accountName":{"runs":[{"text":"Ada"}]},"accountPhoto":{"thumbnails":[{"url":"https://a/p"}]}}}}}}}]})");
  api.visitor().post_json("account/account_menu", Json::object(), menu);

  testkit::write_file(jar, line(".youtube.com", "__Secure-3PAPISID", "k"));
  Account none = account_probe(jar.string(), false);  // no LOGIN_INFO, no device sign-in
  EXPECT_FALSE(none.signed_in);
  EXPECT_TRUE(api.log().empty());
  EXPECT_FALSE(account_probe(jar.string(), true).signed_in);  // neither token file
  EXPECT_TRUE(api.log().empty());

  testkit::write_file(jar, line(".youtube.com", "__Secure-3PAPISID", "k") + line(".youtube.com", "LOGIN_INFO", "l"));
  Account a = account_probe(jar.string(), false);
  EXPECT_TRUE(a.signed_in);
  EXPECT_EQ(a.name, "Ada");
  EXPECT_EQ(a.avatar, "https://a/p");

  // Only a device token file: probed through it.
  fs::remove(jar);
  testkit::write_file(dir / "innertube_oauth.json", R"({"access_token":"t","expires_at":99999999999})");
  Account t = account_probe(jar.string(), true);
  EXPECT_TRUE(t.signed_in);
  auto last = api.posts().back();
  EXPECT_EQ(innertube_test::sent_headers(last)[4].second, "Bearer t");

  // A failing request reads as signed out.
  env.set("NEXIL_TEST_INNERTUBE_ORIGIN", "http://127.0.0.1:1");
  EXPECT_FALSE(account_probe(jar.string(), true).signed_in);
}

TEST_F(SignIn, CandidatePathJoinsPidAndNanoseconds) {
  fs::remove_all(dir);
  env.set("NEXIL_TEST_CLOCK", "1700000000.000000031");
  std::string p = candidate_path();
  EXPECT_EQ(p, (dir / ("yt-cookies.candidate-" + std::to_string(getpid()) + "1f")).string());
  EXPECT_TRUE(fs::is_directory(dir));
}

// The folder holds the cookies and tokens: the user's alone, whether it is
// new (under any umask) or was left open.
TEST_F(SignIn, TheCookieFolderIsTheUsersAlone) {
  fs::remove_all(dir);
  const mode_t old = ::umask(0);
  candidate_path();
  ::umask(old);
  EXPECT_EQ(testkit::lstat_of(dir).st_mode & 07777, 0700u);
  fs::permissions(dir, fs::perms(0777));
  candidate_path();
  EXPECT_EQ(testkit::lstat_of(dir).st_mode & 07777, 0700u);
}

}  // namespace
}  // namespace accel::innertube
