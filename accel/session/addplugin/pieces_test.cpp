/*
 * Checks the attribute lookup and the capitalising against fixed values, and the capitalising also
 * against a real Python run, which serves as the reference for Unicode case rules.
 */
#include "accel/session/addplugin/pieces.h"

#include <gtest/gtest.h>

#include "tests/testkit/python.h"

namespace accel::addplugin {
namespace {

TEST(AddPluginPieces, HrefIsTheFirstExactlyNamedAttribute) {
  EXPECT_EQ(href({{"rel", "ICON"}, {"href", "  /favicon.ico "}, {"href", "/second"}}), "  /favicon.ico ");
  EXPECT_EQ(href({{"rel", "icon"}, {"hreflang", "en"}}), std::nullopt);
  EXPECT_EQ(href({}), std::nullopt);
}

TEST(AddPluginPieces, CapitalisedAsPythonCapitalisesTheFirstAndLowersTheRest) {
  // The literals are split after an escape because a following C would be read as another hex
  // digit.
  const std::vector<std::string> words = {"github", "\xc3\xa9" "COLE", "\xce\x9f\xce\x94\xce\x9f\xce\xa3",
                                          "\xc3\x9f" "trasse", "x", "9lives", "\xc4\xb0STANBUL", "MIXed-Case"};
  std::string input, want_script = "import sys\nfor w in sys.stdin.read().split('\\n'):\n    print(w[:1].upper() + w[1:].lower())\n";
  // No newline follows the last word, since Python's split would turn it into an extra empty word
  // and print one line too many.
  for (std::size_t i = 0; i < words.size(); ++i) input += (i ? "\n" : "") + words[i];
  std::string got;
  for (const auto& w : words) got += capitalised(w) + "\n";
  EXPECT_EQ(got, testkit::python(want_script, input));
  EXPECT_EQ(capitalised("github"), "Github");
  EXPECT_EQ(capitalised("\xc3\xa9" "COLE"), "\xc3\x89" "cole");
  EXPECT_EQ(capitalised(""), "");
  EXPECT_EQ(title_fallback_message("Github"), "[add-plugin] Could not fetch title, using 'Github'");
}

}  // namespace
}  // namespace accel::addplugin
