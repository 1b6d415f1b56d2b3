#include "accel/runtime/build_settings/build_settings.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/testkit/testkit.h"

namespace accel::build_settings {
namespace {

TEST(BuildSettings, DefaultsAndTheTestOverride) {
  testkit::ScopedEnv env;
  env.set("NEXIL_TEST_SPOTIFY_DOMAIN", nullptr);
  env.set("NEXIL_TEST_MUSIC_HOST", nullptr);
  EXPECT_EQ(get("spotify-domain"), "spotify.com");
  EXPECT_EQ(get("music-host"), "music.youtube.com");
  EXPECT_EQ(get("sddm-author"), "nexil");
  EXPECT_EQ(get("sddm-website"), "https://github.com/nexil/nexil");
  env.set("NEXIL_TEST_SPOTIFY_DOMAIN", "127.0.0.1:8080");
  EXPECT_EQ(get("spotify-domain"), "127.0.0.1:8080");
  EXPECT_THROW(get("no-such-setting"), std::logic_error);
}

}  // namespace
}  // namespace accel::build_settings
