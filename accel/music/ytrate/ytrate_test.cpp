#include "accel/music/ytrate/ytrate.h"

#include <gtest/gtest.h>

#include <limits>

#include "base/xdg.h"
#include "tests/testkit/testkit.h"

namespace accel::ytrate {
namespace {

TEST(OAuthPath, FromTheConfigurationVariables) {
  struct Case {
    std::optional<std::string> xdg, home;
    std::string want;
  } cases[] = {
      {std::nullopt, "/home/u", "/home/u/.config/vivid-lattice/ytmusic_oauth.json"},
      {"", "/home/u", "/home/u/.config/vivid-lattice/ytmusic_oauth.json"},
      {"/tmp/x", "/home/u", "/tmp/x/vivid-lattice/ytmusic_oauth.json"},
      {"/tmp/\xff", "/home/u", "/home/u/.config/vivid-lattice/ytmusic_oauth.json"},
      // No home of its own: the password database's, here its stand-in.
      {std::nullopt, std::nullopt, "/pw/.config/vivid-lattice/ytmusic_oauth.json"},
      {std::nullopt, "/home/\xfe", "/pw/.config/vivid-lattice/ytmusic_oauth.json"},
  };
  for (const auto& c : cases) {
    testkit::ScopedEnv env;
    env.set("XDG_CONFIG_HOME", c.xdg ? c.xdg->c_str() : nullptr);
    env.set("HOME", c.home ? c.home->c_str() : nullptr);
    env.set("NEXIL_TEST_PASSWORD_HOME", "/pw");
    EXPECT_EQ(oauth_path(), c.want);
    if (!c.want.starts_with("/pw/")) continue;
    env.set("NEXIL_TEST_PASSWORD_HOME", "");
    EXPECT_THROW(oauth_path(), base::NoHome);
  }
}

TEST(IsoSeconds, Durations) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> want;
  } cases[] = {
      {"PT29S", 29}, {"PT15M", 900}, {"PT4M13S", 253}, {"PT1H2M3S", 3723}, {"PT", 0}, {"PT1.5S", 0},
      {"P0D", std::nullopt}, {"P1DT2H", std::nullopt}, {"", std::nullopt}, {"xPT1S", std::nullopt},
      {"PT99999999999999999999S", 0},  // past 64 bits: the group reads 0
      {"PT9999999999999999H", std::numeric_limits<std::int64_t>::max()},
      {"PT\u0663S", 0},  // an Arabic-Indic digit matches but does not read
  };
  for (const auto& c : cases) EXPECT_EQ(iso_seconds(c.text), c.want) << c.text;
}

TEST(BodyText, CharactersNotBytes) {
  EXPECT_EQ(body_text("h\u00e9llo", 2), "h\u00e9");
  EXPECT_EQ(body_text("ab\xff" "cd", 4), "ab\uFFFD" "c");
  EXPECT_EQ(body_text("short", 300), "short");
}

TEST(ExpiresAt, ReadingRule) {
  struct Case {
    Json token;
    std::int64_t want;
  } cases[] = {
      {{{"expires_at", 100}}, 100},
      {{{"expires_at", 100.9}}, 100},
      {{{"expires_at", -100.9}}, -100},
      {{{"expires_at", -1e30}}, std::numeric_limits<std::int64_t>::min()},
      {{{"expires_at", 9.3e18}}, std::numeric_limits<std::int64_t>::max()},
      {{{"expires_at", 18446744073709551615ull}}, std::numeric_limits<std::int64_t>::max()},
      {{{"expires_at", "100"}}, 0},
      {Json::object(), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(expires_at(c.token), c.want) << c.token.dump();
}

}  // namespace
}  // namespace accel::ytrate
