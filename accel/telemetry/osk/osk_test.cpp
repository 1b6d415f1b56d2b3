// Key labels from the real libxkbcommon and xkb-data: the listing lookup,
// the label rules, dead keys, letters, the ISO key and the command's texts;
// xkbcli is the oracle of the keysyms and Python's unicodedata of the
// combining classes.
#include "accel/telemetry/osk/osk.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "accel/runtime/pyrt/re.h"
#include "base/utf8.h"
#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace accel::osk {
namespace {

// Runs the real command in a sandbox of its own, so each check covers argument handling, output
// and status together. Entries of `env` are set for that run only.
testkit::Result labels(const std::vector<std::string>& args, std::map<std::string, std::string> env = {}) {
  testkit::Sandbox box;
  for (auto& [k, v] : env) box.env[k] = v;
  std::vector<std::string> a = {"osk-layout-labels"};
  a.insert(a.end(), args.begin(), args.end());
  return box.run("nexil-accel", a);
}

// Spells expected characters by code point, which keeps marks that look alike or are invisible
// apart in the checks.
std::string u8(char32_t cp) {
  std::string s;
  base::utf8::append(s, cp);
  return s;
}

// The [plain, shifted] member of `code` in the printed keys object.
std::string key(const std::string& out, int code) {
  const std::string name = "\"" + std::to_string(code) + "\":[";
  // The search starts at the `keys` member because `combine` is printed before it and uses the
  // same codes as names.
  auto at = out.find(name, out.find("\"keys\":"));
  if (at == std::string::npos) return "(missing)";
  at += name.size();
  return out.substr(at, out.find(']', at) - at);
}

TEST(Osk, Usage) {
  const std::string usage =
      "Key labels for the on-screen keyboard, straight from xkbcommon.\n\n"
      "Usage: nexil-accel osk-layout-labels \"<layout description>\"   (as niri/Hyprland report it, e.g. "
      "\"Arabic\")\n";
  // One argument too few and one too many: a description of several words has to arrive as a
  // single argument.
  for (auto args : std::vector<std::vector<std::string>>{{}, {"German", "extra"}}) {
    auto r = labels(args);
    EXPECT_EQ(r.err, usage);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 2);
  }
}

TEST(Osk, EnglishUs) {
  auto r = labels({"English (US)"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string letters;
  // The three letter rows: 10 + 9 + 7 = 26 codes. The array is in ascending order of number,
  // unlike the `keys` object, which is ordered by text.
  for (int c = 16; c <= 25; ++c) letters += std::to_string(c) + ",";
  for (int c = 30; c <= 38; ++c) letters += std::to_string(c) + ",";
  for (int c = 44; c <= 50; ++c) letters += std::to_string(c) + ",";
  letters.pop_back();
  EXPECT_NE(r.out.find("\"letters\":[" + letters + "]"), std::string::npos) << r.out;
  // No key has a combining mark here, so `combine` is empty. Code 10 comes first among the keys
  // because its name sorts before `2`.
  EXPECT_NE(r.out.find("{\"combine\":{},\"iso\":false,\"keys\":{\"10\":[\"9\",\"(\"],\"11\":"), std::string::npos)
      << r.out;
  EXPECT_TRUE(r.out.ends_with(",\"layout\":\"us\",\"letters\":[" + letters + "],\"variant\":\"\"}\n"));
  EXPECT_EQ(key(r.out, 16), "\"q\",\"Q\"");
  // The label is a single backslash, doubled by JSON and doubled again by the C++ literal.
  EXPECT_EQ(key(r.out, 43), "\"\\\\\",\"|\"");
  EXPECT_EQ(key(r.out, 40), "\"'\",\"\\\"\"");
  // "keys" in text order of the codes: ..., "13", "16", ..., "2", "20", ...
  std::vector<std::string> order;
  const auto member = pyrt::re(R"re("(\d+)":\[)re");
  // Cut down to the `keys` member, so that the pattern cannot pick up names from another object.
  const std::string keys = r.out.substr(r.out.find("\"keys\":"), r.out.find(",\"layout\":") - r.out.find("\"keys\":"));
  std::size_t pos = 0;
  while (auto m = member.search(keys, pos)) {
    pos = m->end();
    order.emplace_back(*m->group(1));
  }
  ASSERT_EQ(order.size(), 48u);
  // Compares strings: `13` comes before `2`, and `9` is last.
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  EXPECT_EQ(order.front(), "10");
  EXPECT_EQ(order.back(), "9");
}

// Labels show the spacing form of a dead key while `combine` holds its combining mark, so the same
// key is checked in both places.
TEST(Osk, GermanDeadKeysAndIso) {
  auto r = labels({"German"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"iso\":true"), std::string::npos);
  EXPECT_EQ(key(r.out, 13), "\"" + u8(0xB4) + "\",\"`\"");
  EXPECT_EQ(key(r.out, 41), "\"^\",\"" + u8(0xB0) + "\"");
  EXPECT_NE(r.out.find("\"13\":[\"" + u8(0x301) + "\",\"" + u8(0x300) + "\"]"), std::string::npos) << r.out;
  // Only the plain level is dead; the degree sign on the shifted level leaves an empty text in its
  // place.
  EXPECT_NE(r.out.find("\"41\":[\"" + u8(0x302) + "\",\"\"]"), std::string::npos) << r.out;
  EXPECT_EQ(key(r.out, 86), "\"<\",\">\"");
  EXPECT_NE(r.out.find("\"layout\":\"de\""), std::string::npos);
}

TEST(Osk, ArabicAndVariants) {
  auto ara = labels({"Arabic"});
  ASSERT_EQ(ara.status, 0) << ara.err;
  EXPECT_NE(ara.out.find(",\"layout\":\"ara\",\"letters\":["), std::string::npos) << ara.out;
  EXPECT_TRUE(ara.out.ends_with("],\"variant\":\"\"}\n"));
  // Key 16's shifted level is a lone fatha: shown on a dotted circle, and
  // key 16 still counts as a letter.
  EXPECT_EQ(key(ara.out, 16), "\"" + u8(0x636) + "\",\"" + u8(0x25CC) + u8(0x64E) + "\"");
  // Code 16 opens the array, so no key of the digit row before it counts as a letter.
  EXPECT_NE(ara.out.find("\"letters\":[16,"), std::string::npos);
  auto azerty = labels({"Arabic (AZERTY)"});
  ASSERT_EQ(azerty.status, 0);
  // The variant is found by its own description, and the layout it belongs to is still reported as
  // `ara`.
  EXPECT_TRUE(azerty.out.ends_with(",\"variant\":\"azerty\"}\n")) << azerty.out;
  EXPECT_NE(azerty.out.find("\"layout\":\"ara\""), std::string::npos);
  // The first name differs from a real description only in case, and that is enough to be unknown.
  for (const char* unknown : {"arabic", "Klingon"}) {
    auto r = labels({unknown});
    EXPECT_EQ(r.out, std::string("{\"error\":\"unknown layout: ") + unknown + "\"}\n");
    EXPECT_EQ(r.status, 1);
  }
}

TEST(Osk, MissingLibrary) {
  auto r = labels({"German"}, {{"NEXIL_TEST_XKB_SONAME", "libxkbcommon-missing.so.0"}});
  // The message names the usual library, whatever name was tried.
  EXPECT_EQ(r.err, "OSError: libxkbcommon.so.0: cannot open shared object file\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 1);
  // A library without the entry points counts as missing too.
  auto no_syms = labels({"German"}, {{"NEXIL_TEST_XKB_SONAME", "libc.so.6"}});
  // Here the library opens but the symbols are absent, and the user sees the same text.
  EXPECT_EQ(no_syms.err, r.err);
}

TEST(Osk, ListingLookup) {
  // Each oddity has its purpose: a line before any section, a carriage return, entries without a
  // description, extra spaces around a section name, and a variant without a layout prefix. U+0085
  // ends a line as in Python's splitlines; were it kept in the text, the azerty description would
  // not match.
  const std::string listing =
      "ignored Before any section\n"
      "! model\n  pc105  Generic 105-key PC\n"
      "! layout\n  us   English (US)\r\n  ara  Arabic\n  lone\n  blank   \n"
      "!  variant  \n  azerty   ara: Arabic (AZERTY)\xc2\x85  nodesc  Arabic\n  colon  de:German (x) \n"
      "! option\n  grp  Arabic (AZERTY)\n";
  struct Case {
    const char* description;
    std::optional<Resolved> want;
  };
  // Texts under `model` and `option` are not found, though one of them repeats a variant's
  // description. The last row shows that the layout prefix is not part of the description searched
  // for.
  for (const auto& c : std::vector<Case>{{"Arabic", Resolved{"ara", ""}},
                                         {"English (US)", Resolved{"us", ""}},
                                         {"Arabic (AZERTY)", Resolved{"ara", "azerty"}},
                                         {"German (x)", Resolved{"de", "colon"}},
                                         {"arabic", std::nullopt},
                                         {"Before any section", std::nullopt},
                                         {"Generic 105-key PC", std::nullopt},
                                         {"ara: Arabic (AZERTY)", std::nullopt}}) {
    auto got = resolve_in_listing(listing, c.description);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.description;
    if (got) {
      EXPECT_EQ(got->layout, c.want->layout) << c.description;
      EXPECT_EQ(got->variant, c.want->variant) << c.description;
    }
  }
}

// Covers the special rows: `hook` is labelled with its own combining mark, and `stroke` has a
// label but no mark. A name in the wrong case and a name outside the table both give empty texts.
TEST(Osk, DeadKeyTable) {
  EXPECT_EQ(dead_combining("acute"), u8(0x301));
  EXPECT_EQ(dead_spacing("acute"), u8(0xB4));
  EXPECT_EQ(dead_spacing("hook"), u8(0x309));
  EXPECT_EQ(dead_combining("belowdot"), u8(0x323));
  EXPECT_EQ(dead_spacing("stroke"), "/");
  EXPECT_EQ(dead_combining("stroke"), "");
  EXPECT_EQ(dead_combining("Acute"), "");
  EXPECT_EQ(dead_spacing("belowcomma"), "");
}

TEST(Osk, CombiningClassesMatchPython) {
  // Classes never change once assigned, so every code point of Python's
  // (older) Unicode data must agree.
  const auto lines = testkit::split_lines(testkit::python(R"(
import unicodedata
print(unicodedata.unidata_version)
for cp in range(0x110000):
    c = chr(cp)
    if unicodedata.category(c) != "Cn":
        print(cp, 1 if unicodedata.combining(c) else 0)
)"));
  // Guards against a script that printed little or nothing, with which the loop below would pass
  // without checking much.
  ASSERT_GT(lines.size(), 100000u);
  std::size_t wrong = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto space = lines[i].find(' ');
    const char32_t cp = static_cast<char32_t>(std::stoul(lines[i].substr(0, space)));
    // Every mismatch is counted, but only the first nine are reported one by one.
    if (is_combining(cp) != (lines[i][space + 1] == '1') && ++wrong < 10) ADD_FAILURE() << std::hex << static_cast<unsigned>(cp);
  }
  EXPECT_EQ(wrong, 0u);
  for (char32_t cp : {0x300, 0x34E, 0x1E944, 0x1E94A}) EXPECT_TRUE(is_combining(cp)) << std::hex << static_cast<unsigned>(cp);
  // U+034F is a mark whose class is 0, so it tells a test of the class from a test of the
  // category.
  for (char32_t cp : {0x34F, 0x41, 0x2FF}) EXPECT_FALSE(is_combining(cp)) << std::hex << static_cast<unsigned>(cp);
}

// xkbcli's keymap for a layout: the keysym names of levels 1 and 2 of the
// key with each XKB code.
std::map<int, std::pair<std::string, std::string>> keysyms(const std::string& layout) {
  testkit::Sandbox box;
  auto r = box.run("/usr/bin/xkbcli", {"compile-keymap", "--layout", layout});
  EXPECT_EQ(r.status, 0) << "xkbcli (libxkbcommon-tools) is needed: " << r.err;
  // Key names to XKB codes, from lines such as `<AD01> = 24;`. The keycodes are printed before the
  // symbols, so a name is already known when its symbols are reached.
  std::map<std::string, int> codes;
  const auto code_line = pyrt::re(R"(^\s*<(\w+)>\s*=\s*(\d+);)");
  const auto key_line = pyrt::re(R"(^\s*key <(\w+)>\s*\{)");
  // Takes the first two entries of a bracketed list, so `[ q, Q ]` gives q and Q. The second is
  // optional and further levels are ignored.
  const auto syms = pyrt::re(R"(\[\s*([^,\]\s]+)\s*(?:,\s*([^,\]\s]+))?)");
  std::map<int, std::pair<std::string, std::string>> out;
  auto lines = testkit::split_lines(r.out);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (auto m = code_line.search(lines[i])) codes[std::string(*m->group(1))] = std::stoi(std::string(*m->group(2)));
    auto k = key_line.search(lines[i]);
    if (!k || !codes.contains(std::string(*k->group(1)))) continue;
    const int code = codes[std::string(*k->group(1))];
    // The symbols sit on this line or on a symbols[Group1] line below it.
    for (std::size_t j = i; j < lines.size() && j < i + 6; ++j) {
      std::string line = lines[j];
      if (j > i && line.find("symbols[") == std::string::npos) continue;
      if (line.find("type") != std::string::npos && line.find("symbols[") == std::string::npos && j == i &&
          line.find('[') == std::string::npos)
        continue;
      // On a `symbols[Group1]= [` line the first bracket belongs to the group's name, so the list
      // is located by the `= [` and the offset of 2 lands on its bracket.
      auto at = line.find("symbols[") != std::string::npos ? line.find("= [") + 2 : line.find('[');
      if (at == std::string::npos) continue;
      std::string part = line.substr(at);
      if (auto m = syms.search(part)) {
        out[code] = {std::string(*m->group(1)), std::string(m->group(2).value_or(""))};
        break;
      }
    }
  }
  return out;
}

TEST(Osk, KeysymsAgreeWithXkbcli) {
  for (auto [layout, description] : std::vector<std::pair<std::string, std::string>>{{"us", "English (US)"},
                                                                                    {"de", "German"},
                                                                                    {"fr", "French"}}) {
    SCOPED_TRACE(layout);
    auto syms = keysyms(layout);
    auto r = labels({description});
    ASSERT_EQ(r.status, 0);
    int compared = 0;
    for (int code = 2; code <= 86; ++code) {
      // The command prints Linux codes and xkbcli XKB codes, hence the 8. Codes in the range that
      // are not among the 48 keys are passed over.
      if (!syms.contains(code + 8) || key(r.out, code) == "(missing)") continue;
      const auto& [plain, shifted] = syms[code + 8];
      auto expect_level = [&](const std::string& sym, int level) {
        std::string label = key(r.out, code);
        // Splits at the `","` between the two labels and keeps the quotes: `"q","Q"` has it at
        // index 2, so level 0 is the first three characters and level 1 starts at index 4.
        std::string one = level == 0 ? label.substr(0, label.find("\",\"") + 1) : label.substr(label.find("\",\"") + 2);
        // Only a one-character name is its own label, and only dead names can be looked up in the
        // table. Names such as `less` would need a table of their own and are not compared.
        if (sym.size() == 1 && std::isalnum(static_cast<unsigned char>(sym[0]))) {
          EXPECT_EQ(one, "\"" + sym + "\"") << code;
          ++compared;
        } else if (sym.starts_with("dead_")) {
          EXPECT_EQ(one, "\"" + std::string(dead_spacing(sym.substr(5))) + "\"") << code << " " << sym;
          ++compared;
        }
      };
      expect_level(plain, 0);
      if (!shifted.empty()) expect_level(shifted, 1);
    }
    // Makes sure the filters above did not skip nearly everything and leave the test passing on
    // nothing.
    EXPECT_GT(compared, 40);
  }
}

}  // namespace
}  // namespace accel::osk
