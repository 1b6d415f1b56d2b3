// pear-css-inject against Debian's headless chromium on its about:blank
// page: the style element as the page holds it afterwards.
#include <gtest/gtest.h>

#include "accel/runtime/cdp/internal/test_chromium.h"
#include "accel/theming/pear/pear.h"
#include "tests/testkit/testkit.h"

namespace accel::pear {
namespace {

TEST(PearChromium, InjectedThenUnchangedByteForByte) {
  testkit::Sandbox box;
  cdp::testing::Chromium browser(box, "about:blank");
  ASSERT_EQ(browser.error(), "");
  const std::string page = browser.page_url("about:blank");
  ASSERT_FALSE(page.empty()) << browser.log();

  const std::string css = "body { content: \"q\\\" \\\\ caf\xc3\xa9 \xe2\x9c\x93\"; }\r\n\t/* \x01 */\n";
  testkit::write_file(box.root / "theme.css", css);
  std::vector<std::string> args = {(box.root / "theme.css").string(), "--port", std::to_string(browser.port())};
  for (const char* want : {"injected\n", "unchanged\n"}) {
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(run_cli(args), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), want);
  }
  std::string held = cdp::testing::Chromium::evaluate(page, "document.getElementById('nexil-pear-theme').textContent");
  auto back = py::parse_document(held);
  ASSERT_TRUE(back && back->is_str()) << held;
  EXPECT_EQ(back->str(), css);
  EXPECT_EQ(cdp::testing::Chromium::evaluate(page, "document.querySelectorAll('style#nexil-pear-theme').length"), "1");

  // A changed stylesheet replaces the element rather than adding one.
  testkit::write_file(box.root / "theme.css", "a {}");
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(run_cli(args), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "injected\n");
  EXPECT_EQ(cdp::testing::Chromium::evaluate(page, "[...document.querySelectorAll('#nexil-pear-theme')].map(e => e.textContent)"),
            "[\"a {}\"]");
}

}  // namespace
}  // namespace accel::pear
