/*
 * Holds the policy code to two kinds of evidence. The decoder is compared with a Go program: the
 * inputs go out as lines of hex, and each answer line must equal what `shown` prints for the same
 * input. The other tests run in process against tables, where an empty error text marks a case
 * that must succeed and most other error texts must match to the byte. `kFull` is the shared valid
 * record, from which the validation cases are made by changing one member.
 */
#include "nexil/payload/policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nexil/gofmt/gofmt.h"
#include "tests/fixtures/go/oracle.h"

namespace nexil::payload {
namespace {

using json = nlohmann::ordered_json;

// A valid policy with all five members present and none empty. The two literals join into one JSON
// text, so the comma that ends the first is part of the JSON.
const std::string kFull =
    R"({"excludedNames":[".git"],"excludedNamePrefixes":["tmp"],"excludedNameSuffixes":[".bak"],)"
    R"("excludedPaths":["docs"],"excludedDirectorySuffixes":{"modules/x":[".old"]}})";

// Two digits a byte keep each input on one line whatever it holds: "{" becomes "7b", a line feed
// "0a", and the empty input an empty line.
std::string hex(std::string_view bytes) {
  constexpr char digits[] = "0123456789abcdef";
  std::string out;
  // The bytes must be unsigned: as a negative char, 0xFF would shift to a negative index, while
  // here it gives 15 and 15, "ff".
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 0xF];
  }
  return out;
}

// The decoded record in the oracle's form: "E", or "V" and the five members.
std::string shown(std::string_view text) {
  auto d = detail::decodeExclusions(text);
  if (!d) return "E";
  // An absent list prints as null and an empty one as [], so a decoder that mixes up the two fails
  // the comparison.
  auto list = [](const detail::decodedExclusions::list& l) { return l ? json(*l) : json(nullptr); };
  json dir = nullptr;
  if (d->Directory) {
    // Set before the loop because an empty map runs no iteration and would otherwise print as
    // null, like an absent one.
    dir = json::object();
    for (const auto& [k, v] : *d->Directory) dir[k] = list(v);
  }
  // The order in the array is part of the format, since the answer carries no names for the four
  // lists.
  return "V " + gofmt::Marshal(json::array({list(d->Names), list(d->Prefixes), list(d->Suffixes), list(d->Paths), dir}));
}

// Member names in any case, unknown members, duplicates, nulls and wrong
// types decode as the earlier program's decoder had them.
TEST(ExclusionsDecoding, MatchesTheGoDecoder) {
  // The expected results are not written here; Go supplies them. The long s (U+017F) folds to s
  // and the dotless i does not fold to i, so the two inputs that use them test case folding beyond
  // ASCII. The last two inputs sit on either side of the depth limit: 9999 brackets inside the
  // object make 10000 levels, and 10000 make 10001.
  const std::vector<std::string> inputs = {
      kFull,
      R"({"EXCLUDEDNAMES":["a"],"excludednameprefixes":["b"],"ExcludedNameSuffixes":["c"],"excludedpaths":[],"EXCLUDEDDIRECTORYSUFFIXES":{}})",
      R"({"excludedNameſ":["long s"],"excludedPathſ":["p"]})",
      R"({"excludedDırectorySuffixes":{"a":["b"]},"excludedNames":["dotless i is no i"]})",
      R"({"excluded\u004eames":["escaped"],"excludedNames ":["with a blank"]})",
      R"({"unknown":{"deep":[1,{"x":null}]},"excludedPaths":["docs"],"other":"text","n":1.5e300})",
      R"({"excludedPaths":["a"],"EXCLUDEDPATHS":null})",
      R"({"excludedPaths":null,"ExcludedPaths":["b"]})",
      R"({"excludedNames":["a"],"EXCLUDEDNAMES":["b"],"excludedNames":["c"]})",
      R"({"excludedDirectorySuffixes":{"a":["1"],"b":["2"]},"ExcludedDirectorySuffixes":{"b":["3"],"c":null}})",
      R"({"excludedDirectorySuffixes":{"a":["1"],"a":["2"]}})",
      R"({"excludedDirectorySuffixes":{"a":["1"]},"excludedDirectorySuffixes":null})",
      R"({"excludedNames":[null,"x",null]})",
      R"({"excludedNames":"x"})",
      R"({"excludedNames":["x",1,"y"]})",
      R"({"excludedNames":[["x"]]})",
      R"({"excludedNames":{}})",
      R"({"excludedDirectorySuffixes":[]})",
      R"({"excludedDirectorySuffixes":{"a":"b"}})",
      R"({"excludedDirectorySuffixes":{"a":[1]}})",
      R"({"excludedNames":true})",
      "null",
      " {} ",
      "[]",
      R"("x")",
      "1",
      "",
      "{",
      R"({"excludedNames":["a",]})",
      R"({} x)",
      R"({"excludedNames":["a"]} {})",
      "{\"excludedNames\":[\"bad \xff byte\"]}",
      "{\"excludedNames\":[\"a\"]}\xff",
      R"({"excludedNames":["\ud800 lone","\udc00 low","\ud83d\ude00 pair","\ud800\u0041"]})",
      R"({"excludedNames":["\u00e9\n\t\"\\"]})",
      "\xEF\xBB\xBF{}",
      R"({"x":)" + std::string(9999, '[') + std::string(9999, ']') + "}",
      R"({"x":)" + std::string(10000, '[') + std::string(10000, ']') + "}",
  };
  std::string input;
  for (const std::string& text : inputs) input += hex(text) + "\n";
  std::vector<std::string> answers = testkit::split_lines(testkit::go_run("exclusions.go", input));
  // The loop below indexes `answers` by input, so a short reply has to stop the test here.
  ASSERT_EQ(answers.size(), inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) EXPECT_EQ(shown(inputs[i]), answers[i]) << inputs[i];
}

TEST(ExclusionsPolicy, RequiredMembersAndValidEntries) {
  // The full record with one member replaced (or removed, for nullptr).
  auto with = [](const char* key, const char* value) {
    // Parsed afresh on each call, so that one case's change does not reach the next.
    json j = json::parse(kFull);
    // nullptr takes the member out, while the text "null" leaves it in with a null value; the
    // cases expect the same error for both.
    if (value == nullptr) {
      j.erase(key);
    } else {
      j[key] = json::parse(value);
    }
    return j.dump();
  };
  const std::string requires_ = "runtime exclusion policy requires string arrays and directory rules";
  struct Case {
    std::string json;
    std::string error;  // empty: valid
  };
  // Empty lists and an empty rule object are valid; only absent or null ones are refused. An error
  // names the first bad entry, so ["ok", "a\tb"] reports the second, and it quotes the entry with
  // escapes, NUL as \x00. A null element counts as the empty text and is refused as "".
  const Case cases[] = {
      {kFull, ""},
      {with("excludedPaths", "[]"), ""},
      {with("excludedDirectorySuffixes", "{}"), ""},
      {with("excludedPaths", nullptr), requires_},
      {with("excludedPaths", "null"), requires_},
      {with("excludedNames", nullptr), requires_},
      {with("excludedNamePrefixes", "null"), requires_},
      {with("excludedNameSuffixes", nullptr), requires_},
      {with("excludedDirectorySuffixes", nullptr), requires_},
      {with("excludedDirectorySuffixes", "null"), requires_},
      {"null", requires_},
      {"{}", requires_},
      {with("excludedNames", R"(["a/b"])"), R"(invalid runtime exclusion: "a/b")"},
      {with("excludedNames", R"(["ok", "a\tb"])"), R"(invalid runtime exclusion: "a\tb")"},
      {with("excludedNameSuffixes", R"([".bak", ""])"), R"(invalid runtime exclusion: "")"},
      {with("excludedNamePrefixes", R"(["x\u0000"])"), R"(invalid runtime exclusion: "x\x00")"},
      {with("excludedNames", R"([null])"), R"(invalid runtime exclusion: "")"},
      // Names are checked before prefixes, whatever the file's order.
      {R"({"excludedNamePrefixes":["p/"],"excludedNames":["n/"],"excludedNameSuffixes":[],"excludedPaths":[],"excludedDirectorySuffixes":{}})",
       R"(invalid runtime exclusion: "n/")"},
      {with("excludedPaths", R"(["/etc"])"), R"(invalid excluded runtime path: "/etc")"},
      {with("excludedPaths", R"(["a/../b"])"), R"(invalid excluded runtime path: "a/../b")"},
      {with("excludedPaths", R"(["c:d"])"), R"(invalid excluded runtime path: "c:d")"},
      {with("excludedDirectorySuffixes", R"({"modules/x": null})"), R"(invalid runtime directory rule: "modules/x")"},
      {with("excludedDirectorySuffixes", R"({".": [".bak"]})"), R"(invalid runtime directory rule: ".")"},
      {with("excludedDirectorySuffixes", R"({"a/": [".bak"]})"), R"(invalid runtime directory rule: "a/")"},
      {with("excludedDirectorySuffixes", R"({"m": [".ok", "a/b"]})"), R"(invalid runtime directory suffix: "a/b")"},
      {with("excludedDirectorySuffixes", R"({"m": [""]})"), R"(invalid runtime directory suffix: "")"},
      {with("excludedNames", R"("x")"), "invalid runtime exclusion policy: cannot unmarshal string into excludedNames of type []string"},
      {"[]", "invalid runtime exclusion policy: cannot unmarshal array into exclusions of type object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto r = parseExclusions(c.json);
    if (c.error.empty()) {
      // The message is evaluated only when the check fails, so `error()` is not called on a result
      // that holds a value.
      EXPECT_TRUE(r) << r.error().text;
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text, c.error);
    }
  }
  auto syntax = parseExclusions("{");
  ASSERT_FALSE(syntax);
  // Only the beginning is compared, because the parser's own description follows it.
  EXPECT_TRUE(syntax.error().text.starts_with("invalid runtime exclusion policy: parse error")) << syntax.error().text;
}

TEST(ExclusionsPolicy, ExcludesOnBothSides) {
  auto rules = parseExclusions(
      R"({"excludedNames":[".git","__pycache__"],"excludedNamePrefixes":["tmp-"],"excludedNameSuffixes":[".pyc"],)"
      R"("excludedPaths":["assets/big","docs"],"excludedDirectorySuffixes":{"modules/x":[".bak"]}})");
  ASSERT_TRUE(rules) << rules.error().text;
  struct Case {
    const char* path;
    bool payloadSide, installedSide;
  };
  // Names, prefixes and suffixes match any element, so scripts/a.pyc/inner falls with its parent.
  // Paths match whole elements: docs covers docs/x.md but not docsy. A directory rule looks at the
  // direct parent alone, so modules/x/y/a.bak stays. The docs rows are the ones where the sides
  // differ, as docs lies outside assets/.
  const Case cases[] = {
      {"docs", true, false},
      {"docs/x.md", true, false},
      {"docsy", false, false},
      {"assets/big", true, true},
      {"assets/big/y.png", true, true},
      {"assets/bigger", false, false},
      {"assets", false, false},
      {".git", true, true},
      {"modules/x/.git/config", true, true},
      {"modules/__pycache__", true, true},
      {"scripts/a.pyc", true, true},
      {"scripts/a.pyc/inner", true, true},
      {"scripts/a.PYC", false, false},
      {"tmp-1/file", true, true},
      {"x/tmp-", true, true},
      {"a/tmp", false, false},
      {"modules/x/a.bak", true, true},
      {"modules/x/a.bak/b", true, true},
      {"modules/x/y/a.bak", false, false},
      {"modules/xa.bak", false, false},
      {"a.bak", false, false},
      {"modules/x", false, false},
      {"shell.qml", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rules->excludes(c.path, false), c.payloadSide) << c.path;
    EXPECT_EQ(rules->excludes(c.path, true), c.installedSide) << c.path << " (installed)";
  }
}

TEST(PayloadPaths, Relative) {
  // Only whole elements "." and ".." are refused, so "a/..b", "a/b." and "..." pass.
  for (std::string_view ok : {"a", "a/b", "shell.qml", ".hidden", "a/..b", "a/b.", "...", "a b/c"}) {
    EXPECT_TRUE(relative(ok)) << ok;
  }
  using namespace std::string_view_literals;
  // The sv suffix keeps the length of "a\0b" at 3. Through a plain pointer the text would end at
  // the NUL and become "a", which is a valid path.
  for (std::string_view bad : {""sv, "."sv, ".."sv, "/a"sv, "a/"sv, "a//b"sv, "./a"sv, "a/./b"sv, "a/.."sv, "c:d"sv,
                               "a\\b"sv, "a\tb"sv, "a\nb"sv, "a\rb"sv, "a\0b"sv, "/"sv}) {
    EXPECT_FALSE(relative(bad)) << gofmt::Quote(bad);
  }
}

TEST(PayloadPaths, Lists) {
  struct Case {
    std::string bytes;
    std::vector<std::string> entries;
    std::string error;
  };
  // Trimming comes before the path check: the tab before scripts goes, the one inside "a\tb" is an
  // error, and "  c:d  " is reported without its blanks. Duplicates stay, # starts a comment only
  // at the beginning of the trimmed line, and one bad entry refuses the whole list.
  const Case cases[] = {
      {"shell.qml\nmodules\n", {"shell.qml", "modules"}, ""},
      {"  modules  \n\tscripts\r\n", {"modules", "scripts"}, ""},
      {"# comment\n\n  # indented comment\nmodules\nmodules", {"modules", "modules"}, ""},
      {"\xc2\xa0services\xe3\x80\x80\n", {"services"}, ""},  // Unicode spaces trimmed too
      {"a#b\n", {"a#b"}, ""},
      {"# only\n\n   \n#", {}, "runtime payload list is empty"},
      {"", {}, "runtime payload list is empty"},
      {"modules\n/etc\n", {}, R"(invalid runtime path: "/etc")"},
      {"a/../b", {}, R"(invalid runtime path: "a/../b")"},
      {"  c:d  ", {}, R"(invalid runtime path: "c:d")"},
      {"a\\b", {}, R"(invalid runtime path: "a\\b")"},
      {"a\tb", {}, R"(invalid runtime path: "a\tb")"},
      {".", {}, R"(invalid runtime path: ".")"},
  };
  for (const Case& c : cases) {
    // Quoted so that control characters and blanks can be seen in a failure.
    SCOPED_TRACE(gofmt::Quote(c.bytes));
    auto r = list(c.bytes);
    if (c.error.empty()) {
      // Must stop the case on failure, since the next line dereferences `r`.
      ASSERT_TRUE(r) << r.error().text;
      EXPECT_EQ(*r, c.entries);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text, c.error);
    }
  }
}

TEST(PayloadPaths, CodeFiles) {
  // The last extension decides, as in a.b.qml, and "..qml" counts because a dot is left before its
  // extension.
  for (std::string_view yes : {"shell.qml", "scripts/colors/run.fish", "a.js", "x/y.py", "z.sh", "a.b.qml", "..qml"}) {
    EXPECT_TRUE(codeFile(yes)) << yes;
  }
  // The match is case-sensitive and looks at the last element alone, so x.QML and a.js/readme are
  // out; .qml has nothing before its extension.
  for (std::string_view no : {".qml", "scripts/.sh", "x.QML", "a.js/readme", "data.json", "qml", "a.qmlc", "a.", "a.pyw"}) {
    EXPECT_FALSE(codeFile(no)) << no;
  }
}

}  // namespace
}  // namespace nexil::payload
