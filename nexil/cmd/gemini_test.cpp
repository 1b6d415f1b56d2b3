/*
 * Tests what needs no network: the two request bodies, the translation prompt and the publishing
 * of a reply. The bodies must equal, byte for byte, what a Go program prints for the same cases,
 * with one JSON line in and one line out for each. Publishing works on a sandbox configuration
 * whose state carries over from step to step, so the order of the steps matters.
 */
#include "nexil/cmd/gemini.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "tests/fixtures/go/oracle.h"
#include "tests/testkit/testkit.h"

namespace nexil::cmd {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A separate encoder, since the one in gemini.cpp sits in an unnamed namespace and cannot be
// called from here.
std::string base64(std::string_view bytes) {
  // The oracle takes the JPEG as encoding/json takes a []byte.
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
    // Shifts bind tighter than &, so this reads as (v >> 18) & 63.
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += i + 1 < bytes.size() ? kAlphabet[v >> 6 & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[v & 63] : '=';
  }
  return out;
}

TEST(GeminiBodies, AsEncodingJsonWritesThem) {
  struct Case {
    std::string kind, jpeg, prompt;
  };
  // The JPEG lengths 0, 1, 2, 5 and 1000 cover every remainder by three and so every form of
  // padding. The prompts carry <, >, & and U+2028, which Go's encoding/json escapes by default.
  // The five-byte case passes its length because it contains a NUL.
  const std::vector<Case> cases = {
      {"wallpaper", "", "Categorize the wallpaper. Its file name is a.png"},
      {"wallpaper", "\xff", "x"},
      {"wallpaper", "\xff\xd8", "<b> & \"q\" \\ \t\u2028 \u00e9 \U0001F600"},
      {"wallpaper", std::string("\xff\xd8\xff\0\x01", 5), "tabs\tand\nlines"},
      {"wallpaper", std::string(1000, '\x7f'), "long"},
      {"translation", "", translationPrompt("de_DE", "{\n  \"Battery\": \"<b>%1</b> & {0}\"\n}")},
  };
  std::string input;
  // dump escapes newlines inside strings, so a case stays on one line and the answers pair up with
  // the cases by index.
  for (const Case& c : cases) input += json{{"kind", c.kind}, {"jpeg", base64(c.jpeg)}, {"prompt", c.prompt}}.dump() + "\n";
  const auto want = testkit::split_lines(testkit::go_run("gemini_body.go", input));
  // Must stop the test on a mismatch, because the loop below indexes want by k.
  ASSERT_EQ(want.size(), cases.size());
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    const std::string got = c.kind == "wallpaper" ? geminiWallpaperPayload(c.jpeg, c.prompt) : geminiTranslationPayload(c.prompt);
    EXPECT_EQ(got, want[k]) << k;
  }
}

TEST(GeminiBodies, TheTranslationPrompt) {
  EXPECT_EQ(translationPrompt("de_DE", "{\"a\": \"b\"}"),
            "You are to translate the user interface of a **desktop shell**. Given a JSON object of key-value pairs, "
            "return a JSON with the same structure, with keys unchanged and values translated to de_DE. Be as "
            "**concise** as possible to save screen space, and make sure terminology is relevant (e.g. "
            "\"discharging\" refers to the battery status). Preserve placeholders like %1, %2, {0}, <name> "
            "verbatim. Preserve newline characters (\\n) and HTML/markup tags exactly as in the source.\n```\n"
            "{\"a\": \"b\"}\n```\n");
}

TEST(GeminiPublish, OnlyAFlatObjectOfStringsReplacesTheTranslation) {
  testkit::Sandbox box;
  const fs::path config = box.config / "nexil/config.json";
  // language starts as a string, which the edit has to replace with an object. The 1.50 shows that
  // a number keeps its spelling; a trip through a double would give 1.5.
  testkit::write_file(config, "{\"language\": \"en\", \"x\": 1.50}");
  const fs::path file = box.config / "nexil/translations/de_DE.json";
  // All but "{" are valid JSON and are refused for their shape: empty, not an object, or holding a
  // value that is not a string.
  for (const std::string reply : {"{}", "null", "[\"a\"]", "{\"a\":1}", "{\"a\":\"b\",\"c\":null}", "\"text\"", "{",
                                  "{\"a\":{\"b\":\"c\"}}"}) {
    Published p = publishTranslation(config, "de_DE", reply);
    EXPECT_EQ(p.error, "Gemini returned invalid translation JSON; existing translation untouched") << reply;
    EXPECT_EQ(p.path, "");
    // Shows that the check on the reply comes before the directory is made.
    EXPECT_FALSE(fs::exists(file.parent_path()));
  }
  EXPECT_EQ(publishTranslation(config, "../x", "{\"a\":\"b\"}").error, "invalid locale");

  Published p = publishTranslation(config, "de_DE", "\n  {\"Battery\": \"Akku\", \"a\": \"b\"}  \n");
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.path, file.string());
  EXPECT_EQ(testkit::read_file(file), "{\"Battery\": \"Akku\", \"a\": \"b\"}\n");
  EXPECT_EQ(testkit::lstat_of(file.parent_path()).st_mode & 0777, testkit::under_umask(0755));
  // The language member, an object no more, becomes one in its place.
  EXPECT_EQ(testkit::read_file(config), "{\n    \"language\": {\n        \"ui\": \"de_DE\"\n    },\n    \"x\": 1.50\n}\n");
  // Listing the directory would reveal a temporary file left beside the result.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(file.parent_path())) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"de_DE.json"});

  // A bad reply later leaves the file byte for byte.
  EXPECT_FALSE(publishTranslation(config, "de_DE", "{}").error.empty());
  EXPECT_EQ(testkit::read_file(file), "{\"Battery\": \"Akku\", \"a\": \"b\"}\n");

  // A configuration that is no object: the translation stays, the edit's
  // error is the result.
  testkit::write_file(config, "[]");
  p = publishTranslation(config, "fr", "{\"a\": \"b\"}");
  EXPECT_EQ(p.error, config.string() + " is not a JSON object");
  EXPECT_EQ(p.path, (box.config / "nexil/translations/fr.json").string());
  EXPECT_TRUE(fs::exists(p.path));
}

}  // namespace
}  // namespace nexil::cmd
