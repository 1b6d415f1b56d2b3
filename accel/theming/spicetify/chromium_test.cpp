// spicetify-reload against Debian's headless chromium on a page the
// testkit's HTTP server serves, the Spotify domain pointed at that server.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "accel/runtime/cdp/internal/test_chromium.h"
#include "accel/theming/spicetify/spicetify.h"
#include "tests/testkit/http_server.h"
#include "tests/testkit/testkit.h"

namespace accel::spicetify {
namespace {

class SpotifyPage : public ::testing::Test {
 protected:
  testkit::Sandbox box;
  testkit::ScopedEnv env;

  // Serves `html` as /files/index.html; the domain setting names the server.
  std::string serve(testkit::HttpServer& server) {
    env.set("NEXIL_TEST_SPOTIFY_DOMAIN", ("127.0.0.1:" + std::to_string(server.port())).c_str());
    return server.url("/files/index.html");
  }

  static std::string wait_for(const std::string& page, const std::string& expression, const std::string& want) {
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      got = cdp::testing::Chromium::evaluate(page, expression);
      if (got == want) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return got;
  }
};

TEST_F(SpotifyPage, LinksRepointedWithoutAReload) {
  testkit::write_file(box.root / "www/index.html",
                      "<html><head><link rel=\"stylesheet\" class=\"userCSS\" href=\"user.css\">"
                      "<link rel=\"stylesheet\" href=\"user.css?old=1\"><link rel=\"stylesheet\" href=\"other.css\">"
                      "<script>sessionStorage.loads = (+sessionStorage.loads || 0) + 1</script></head><body></body></html>");
  testkit::write_file(box.root / "www/user.css", "body {}");
  testkit::HttpServer server({.root = box.root / "www"});
  ASSERT_NE(server.port(), 0);
  const std::string address = serve(server);
  cdp::testing::Chromium browser(box, address);
  ASSERT_EQ(browser.error(), "");
  const std::string page = browser.page_url(address);
  ASSERT_FALSE(page.empty()) << browser.log();
  ASSERT_EQ(wait_for(page, "sessionStorage.loads", "\"1\""), "\"1\"");
  ASSERT_EQ(wait_for(page, "document.readyState", "\"complete\""), "\"complete\"");

  std::vector<std::string> args = {std::to_string(browser.port())};
  EXPECT_EQ(run_reload(args), 0);
  std::string hrefs = cdp::testing::Chromium::evaluate(
      page, "[...document.querySelectorAll('link')].map(l => l.getAttribute('href')).join(' ')");
  auto words = testkit::words(hrefs.substr(1, hrefs.size() - 2));
  ASSERT_EQ(words.size(), 3u) << hrefs;
  EXPECT_TRUE(words[0].starts_with("user.css?nexil=")) << hrefs;
  EXPECT_TRUE(words[1].starts_with("user.css?nexil=")) << hrefs;
  EXPECT_EQ(words[2], "other.css");
  EXPECT_EQ(cdp::testing::Chromium::evaluate(page, "sessionStorage.loads"), "\"1\"");
}

TEST_F(SpotifyPage, APageWithoutLinksReloads) {
  testkit::write_file(box.root / "www/index.html",
                      "<html><head><script>sessionStorage.loads = (+sessionStorage.loads || 0) + 1</script></head>"
                      "<body></body></html>");
  testkit::HttpServer server({.root = box.root / "www"});
  ASSERT_NE(server.port(), 0);
  const std::string address = serve(server);
  cdp::testing::Chromium browser(box, address);
  ASSERT_EQ(browser.error(), "");
  const std::string page = browser.page_url(address);
  ASSERT_FALSE(page.empty()) << browser.log();
  ASSERT_EQ(wait_for(page, "sessionStorage.loads", "\"1\""), "\"1\"");

  std::vector<std::string> args = {std::to_string(browser.port())};
  EXPECT_EQ(run_reload(args), 0);
  EXPECT_EQ(wait_for(page, "sessionStorage.loads", "\"2\""), "\"2\"");
}

}  // namespace
}  // namespace accel::spicetify
