/*
 * Checks the lookups and the one file-providing step behind the Spicetify target against throwaway
 * folders and processes. The configuration cases run on literal text, while the folder, wrapper
 * and client cases build a small world on disk first and then ask the real functions about it.
 * Several tests change that world step by step, so their statements depend on order: a later
 * expectation relies on files that an earlier step wrote or removed. Tables carry the variants
 * that differ only in input.
 */
#include "accel/theming/app_theming/spicetify_target.h"
#include "accel/theming/app_theming/test_world.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/testkit/rivals.h"
#include "tests/testkit/testkit.h"

namespace accel::spicetify_target {
namespace {

namespace fs = std::filesystem;

TEST(SpicetifyDiscovery, IniLookups) {
  // An empty `section` searches the whole text, including lines before the first header; an empty
  // `want` means that no line may match.
  struct Case {
    const char* name;
    const char* text;
    const char* key;
    std::optional<std::string_view> section;
    std::optional<std::string> want;
  } cases[] = {
      {"case-insensitive key, colon", "[Setting]\nSpotify_Path : /opt/spotify\n", "spotify_path", "Setting", "/opt/spotify"},
      {"another section", "[Other]\nspotify_path = /x\n", "spotify_path", "Setting", std::nullopt},
      {"before any header", "spotify_path = /x\n[Setting]\n", "spotify_path", "Setting", std::nullopt},
      {"before any header, no section asked", "spotify_path = /x\n[Setting]\n", "spotify_path", std::nullopt, "/x"},
      {"a comment", "[Setting]\n# spotify_path = x\n; spotify_path = y\n", "spotify_path", "Setting", std::nullopt},
      {"the section name untrimmed", "[ Setting ]\nspotify_path = /x\n", "spotify_path", "Setting", std::nullopt},
      {"the first cut", "[Setting]\nkey = a = b\n", "key", "Setting", "a = b"},
      {"colon before equals", "[Setting]\nname: x=y\n", "name", "Setting", "x=y"},
      {"CRLF and the first match", "[Setting]\r\nkey=1\r\nkey=2\r\n", "key", "Setting", "1"},
      {"no separator", "[Setting]\nkey\n", "key", "Setting", std::nullopt},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the row's name
  // tells which one failed.
  for (const Case& c : cases) EXPECT_EQ(ini(c.text, c.key, c.section), c.want) << c.name;
}

TEST(SpicetifyDiscovery, TheClientsFolderAndItsPatch) {
  testkit::Sandbox box;
  const std::string home = box.home.string();
  const std::string both = "<script src='helper/spicetifyWrapper.js'></script><link class='userCSS' href='user.css'>";
  testkit::write_file(box.home / "spotify/Apps/xpui/index.html", both);
  // Both candidate folders exist at first, so the first lookup shows that Apps/xpui wins over
  // xpui; the second is reached only after Apps is removed below.
  testkit::write_file(box.home / "spotify/xpui/index.html", "x");
  testkit::write_file(box.home / "Apps/xpui/index.html", "<script src='helper/spicetifyWrapper.js'></script>");
  EXPECT_EQ(xpui(home, "[Setting]\nspotify_path = ~/spotify\n"), (box.home / "spotify/Apps/xpui").string());
  EXPECT_EQ(xpui(home, "[Setting]\nspotify_path = ~\n"), (box.home / "Apps/xpui").string());
  // Only a lone ~ or a leading ~/ stands for the home folder; ~x does not resolve to one.
  EXPECT_EQ(xpui(home, "[Setting]\nspotify_path = ~x\n"), std::nullopt);
  fs::remove_all(box.home / "spotify/Apps");
  EXPECT_EQ(xpui(home, "[Setting]\nspotify_path = " + home + "/spotify\n"), (box.home / "spotify/xpui").string());
  EXPECT_EQ(xpui(home, "[Other]\nspotify_path = ~\n"), std::nullopt);
  EXPECT_FALSE(patched((box.home / "Apps/xpui").string())) << "one marker only";
  testkit::write_file(box.home / "Apps/xpui/index.html", both);
  EXPECT_TRUE(patched((box.home / "Apps/xpui").string()));
}

TEST(SpicetifyDiscovery, NaturalOrder) {
  // As plain text "2.9.0" would sort after "2.40.1", because '9' is greater than '4'; as numbers 9
  // is less than 40.
  EXPECT_TRUE(detail::natural_less("a/2.9.0/x", "a/2.40.1/x"));
  EXPECT_TRUE(detail::natural_less("v007", "v8"));
  // Leading zeros don't count, so 008 and 8 are equivalent: neither is less than the other, which
  // a strict ordering used for sorting requires.
  EXPECT_FALSE(detail::natural_less("v008", "v8"));
  EXPECT_FALSE(detail::natural_less("v8", "v008"));
  EXPECT_TRUE(detail::natural_less("ab", "abc"));
  EXPECT_TRUE(detail::natural_less("a1b", "a1c"));
}

TEST(SpicetifyDiscovery, TheWrapperSources) {
  app_theming::ThemingWorld w;
  fs::path opt = w.box.root / "sys";
  // Moves the system-wide lookup into the sandbox, so that a Spicetify installed on the test
  // machine cannot supply the script.
  w.env.set("NEXIL_TEST_SPICETIFY_ROOT", opt.c_str());
  fs::path xp = w.box.root / "xpui";
  testkit::write_file(xp / "index.html", "<script src='helper/spicetifyWrapper.js'></script>");
  fs::path script = xp / "helper/spicetifyWrapper.js";
  auto cache = [&](const std::string& tool, const std::string& rel, const std::string& body) {
    testkit::write_file(w.box.home / ".cache" / tool / "clone/spicetify-cli" / rel, body);
  };
  const fs::path log = w.generated / "theming_modules.log";

  // No source at all: the log line, success.
  ASSERT_TRUE(wrapper(w.paths, xp.string()));
  EXPECT_EQ(testkit::read_file(log),
            "[applycolor-native] Spicetify wrapper missing; dependency provisioning must supply jsHelper/spicetifyWrapper.js\n");
  // Depth 5 is not searched; the later version comes first; paru before yay.
  cache("paru", "a/b/c/d/jsHelper/spicetifyWrapper.js", "too deep");
  // yay and paru both hold 2.40.1, so only the order of the tools can decide between them, while
  // paru's own 2.9.0 tests the numeric version order.
  cache("yay", "2.40.1/src/jsHelper/spicetifyWrapper.js", "yay");
  cache("paru", "2.9.0/src/jsHelper/spicetifyWrapper.js", "paru 2.9.0");
  cache("paru", "2.40.1/src/jsHelper/spicetifyWrapper.js", "paru 2.40.1");
  ASSERT_TRUE(wrapper(w.paths, xp.string()));
  EXPECT_EQ(testkit::read_file(script), "paru 2.40.1");
  // A non-empty script stays; an empty one is provided, /opt first.
  testkit::write_file(opt / "opt/spicetify-cli/jsHelper/spicetifyWrapper.js", "opt");
  ASSERT_TRUE(wrapper(w.paths, xp.string()));
  EXPECT_EQ(testkit::read_file(script), "paru 2.40.1");
  testkit::write_file(script, "");
  ASSERT_TRUE(wrapper(w.paths, xp.string()));
  EXPECT_EQ(testkit::read_file(script), "opt");
  // Not loaded by index.html: nothing to provide.
  testkit::write_file(xp / "index.html", "plain");
  // The script is emptied while a source still exists under opt. If index.html were ignored, the
  // text "opt" would appear here, so the empty result proves the check.
  testkit::write_file(script, "");
  ASSERT_TRUE(wrapper(w.paths, xp.string()));
  EXPECT_EQ(testkit::read_file(script), "");
}

TEST(SpicetifyDiscovery, RunningClientsAndTheirPorts) {
  app_theming::ThemingWorld w;
  testkit::Rivals rivals(w.box);
  rivals.install("spotify");
  rivals.install("spotify-launcher");
  const std::string home = "HOME=" + w.box.home.string();
  struct Case {
    std::vector<std::string> argv;
    std::optional<std::string> home;  // another one than the test's
    // Two levels: an empty outer value means the process must not be listed at all, an empty inner
    // one that it is listed without a usable port. In the 70000 row the out-of-range first flag is
    // not passed over for the later 9000.
    std::optional<std::optional<std::string>> port;  // none: not listed
  } cases[] = {
      {{"spotify", "--remote-debugging-port=8976"}, {}, std::optional<std::string>("8976")},
      {{"spotify", "--x", "--remote-debugging-port=+8976"}, {}, std::optional<std::string>("+8976")},
      {{"spotify", "--remote-debugging-port=70000", "--remote-debugging-port=9000"}, {}, std::optional<std::string>()},
      {{"spotify", "--remote-debugging-port="}, {}, std::optional<std::string>()},
      {{"spotify"}, {}, std::optional<std::string>()},
      {{"spotify-launcher", "--remote-debugging-port=1"}, {}, std::nullopt},
      {{"spotify", "--remote-debugging-port=2"}, "/elsewhere", std::nullopt},
  };
  std::vector<pid_t> pids;
  for (const Case& c : cases) {
    // A client counts as the user's own by its HOME, so the row with /elsewhere is expected to be
    // left out although its port is fine.
    std::vector<std::string> extra = {c.home ? "HOME=" + *c.home : home};
    pids.push_back(rivals.start(c.argv, extra));
  }
  // The processes are scanned just once, so every client has to be up before that.
  rivals.settle();
  auto found = processes(w.paths);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // pids was filled in table order, so index i names the same case in both.
    auto it = found.find(pids[i]);
    if (!cases[i].port) {
      EXPECT_EQ(it, found.end()) << i;
    } else {
      // ASSERT, because the next line dereferences the iterator and must not run on end().
      ASSERT_NE(it, found.end()) << i;
      EXPECT_EQ(it->second, *cases[i].port) << i;
    }
  }
}

}  // namespace
}  // namespace accel::spicetify_target
