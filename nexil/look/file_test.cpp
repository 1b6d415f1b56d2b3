/*
 * Checks looks from export to application: Export, Link, Bytes, Read, the time parser and Apply.
 * Most tests are tables of JSON texts that obj parses and compactOf turns back into one line, so a
 * single string comparison covers values and key order together. Tests that depend on the time of
 * day use the Clocked fixture, which must set zone and clock before Export stamps the look. The
 * last test chains Export, Bytes, Read and Apply to carry one user's settings into another's
 * configuration.
 */
#include "nexil/look/file.h"

#include <gtest/gtest.h>
#include <time.h>

#include "nexil/look/apply.h"
#include "tests/testkit/testkit.h"

namespace nexil::look {
namespace {

// A bad text is reported but does not stop the test; the caller then goes on with an empty object.
Object obj(std::string_view text) {
  auto v = Parse(text);
  EXPECT_TRUE(v && v->kind == Value::Kind::Object) << text;
  return v ? std::move(v->object) : Object{};
}

std::string compactOf(const Object& o) { return Compact(Value::Of(o)); }

// A fixed clock and zone for what Export stamps.
class Clocked : public testing::Test {
 protected:
  void SetUp() override { zone("UTC"); }
  void TearDown() override { tzset(); }
  // The C library takes up a changed TZ when tzset runs, so the two calls belong together in this
  // order.
  void zone(const char* tz) {
    env_.set("TZ", tz);
    tzset();
  }
  testkit::ScopedEnv env_;
};

TEST(LookExport, TakesWhatDiffersUnderTheRootKeys) {
  struct Case {
    const char* what;
    const char* config;
    const char* defaults;  // null: none
    const char* family;
    const char* design;
    // The compact text of the exported Config, which also fixes the order of its keys.
    const char* settings;
    const char* path;
    const char* url;
  };
  // In the third case bar is no root key, lock holds nothing but personal settings, and material.e
  // is empty, so only material.m remains. In the fourth, 1.0 equals 1 and goes, while [1, 2]
  // against [2, 1] differs and is kept whole. In the last, recentThemesX and animeX survive
  // because prefixes compare whole keys, and appearance.bar disappears once its three members are
  // gone.
  const Case cases[] = {
      {"another family keeps no design",
       R"({"panelFamily": "ferrow", "nexil": {"appearance": {"design": "glass"}}})", R"({"panelFamily": "nexil"})",
       "ferrow", "", R"({"panelFamily":"ferrow","nexil":{"appearance":{"design":"glass"}}})", "", ""},
      {"the family and design fall back to the defaults",
       R"({"appearance": {"x": 1}})", R"({"panelFamily": "nexil", "nexil": {"appearance": {"design": "flat"}}})",
       "nexil", "flat", R"({"appearance":{"x":1}})", "", ""},
      {"without defaults every non-personal setting; an all-personal root goes",
       R"({"bar": 1, "lock": {"security": {"a": 1}, "useHyprlock": true}, "material": {"m": [1, 2], "e": {}}})",
       nullptr, "", "", R"({"material":{"m":[1,2]}})", "", ""},
      {"settings equal to the defaults go, lists compared whole",
       R"({"appearance": {"a": 1.0, "b": [1, 2], "c": {"d": "x"}, "e": 2}})",
       R"({"appearance": {"a": 1, "b": [2, 1], "c": {"d": "x"}}})", "", "", R"({"appearance":{"b":[1,2],"e":2}})",
       "", ""},
      {"the wallpaper path travels in the wallpaper alone",
       R"({"background": {"wallpaperPath": "/w/wallhaven-ab12cd.jpg", "fit": "fill"}})", nullptr, "", "",
       R"({"background":{"fit":"fill"}})", "/w/wallhaven-ab12cd.jpg",
       "https://w.wallhaven.cc/full/ab/wallhaven-ab12cd.jpg"},
      {"a wallpaper path of the defaults is not the user's",
       R"({})", R"({"background": {"wallpaperPath": "/d.png"}})", "", "", "{}", "", ""},
      {"personal keys: prefixes by whole keys, last keys by pattern",
       R"({"appearance": {"recentThemesX": 1, "recentThemes": {"a": 1}, "iconPATH": "x", "city": "y",
           "cityName": "z", "bar": {"pinnedItems": [], "screenList": [], "screenCastOutput": "o"}},
           "nexil": {"animeX": 1, "anime": 2}, "ferrows": {"behavior": {"q": 1}}})",
       nullptr, "", "", R"({"appearance":{"recentThemesX":1,"cityName":"z"},"nexil":{"animeX":1}})", "", ""},
  };
  for (const Case& c : cases) {
    const Object config = obj(c.config);
    // The optional keeps the parsed defaults alive while Export works through a pointer to them;
    // left empty, it becomes the null that means no defaults.
    std::optional<Object> defaults;
    if (c.defaults) defaults = obj(c.defaults);
    File f = Export(&config, defaults ? &*defaults : nullptr);
    EXPECT_EQ(f.Family, c.family) << c.what;
    EXPECT_EQ(f.Design, c.design) << c.what;
    // This one is an ASSERT because the next check dereferences Config.
    ASSERT_TRUE(f.Config) << c.what;
    EXPECT_EQ(compactOf(*f.Config), c.settings) << c.what;
    EXPECT_EQ(f.Wallpaper.Path, c.path) << c.what;
    EXPECT_EQ(f.Wallpaper.URL, c.url) << c.what;
  }
  // Neither side at all.
  File none = Export(nullptr, nullptr);
  // Even with nothing to export, Config is present and empty.
  EXPECT_EQ(none.Config->Len(), 0u);
}

TEST(LookExport, LinksOnlyWallhavenFileNames) {
  // An id must be exactly six lower-case letters or digits, so five, seven and capitals give no
  // link, and neither does another extension or a prefix before the name. Directories are cut off
  // first, and a trailing slash does no harm.
  const std::pair<const char*, const char*> cases[] = {
      {"wallhaven-abc123.png", "https://w.wallhaven.cc/full/ab/wallhaven-abc123.png"},
      {"/p/Wallpapers/wallhaven-0z9y8x.jpeg", "https://w.wallhaven.cc/full/0z/wallhaven-0z9y8x.jpeg"},
      {"wallhaven-ABC123.png", ""},
      {"wallhaven-abc12.png", ""},
      {"wallhaven-abc1234.png", ""},
      {"wallhaven-abc123.webp", ""},
      {"wallhaven-abc123.png/", "https://w.wallhaven.cc/full/ab/wallhaven-abc123.png"},
      {"my-wallhaven-abc123.png", ""},
      {"", ""},
  };
  for (const auto& [path, link] : cases) EXPECT_EQ(Link(path), link) << path;
}

TEST_F(Clocked, BytesWritesTheFormatsKeysInOrder) {
  env_.set("NEXIL_TEST_CLOCK", "1767605412.75");  // 2026-01-05T09:30:12.75Z
  File f = Export(nullptr, nullptr);
  // The clock stands at .75 of a second, and the fraction is gone from the stamp.
  EXPECT_EQ(f.Made.nanos, 0);
  // Name, design and wallpaper are left out when empty, while family and config are written
  // regardless.
  EXPECT_EQ(f.Bytes(),
            "{\n    \"nexilLook\": 1,\n    \"made\": \"2026-01-05T09:30:12Z\",\n    \"family\": \"\",\n"
            "    \"config\": {\n    }\n}\n");

  // POSIX zone strings count west as positive, so -5:30 means 5:30 ahead of UTC. The same instant,
  // 09:30:12Z, is then written as 15:00:12+05:30.
  zone("IST-5:30");
  File g = Export(nullptr, nullptr);
  g.Name = "mine";
  g.Design = "glass";
  g.Family = "nexil";
  // With a URL but no path, the wallpaper object appears with url as its one member. The path
  // added further down must come before it.
  g.Wallpaper.URL = "https://x/y.png";
  // The number has to come out as 1.50, with the spelling it was read with.
  g.Config = obj(R"({"appearance": {"a": 1.50}})");
  EXPECT_EQ(g.Bytes(),
            "{\n    \"nexilLook\": 1,\n    \"name\": \"mine\",\n    \"made\": \"2026-01-05T15:00:12+05:30\",\n"
            "    \"family\": \"nexil\",\n    \"design\": \"glass\",\n    \"wallpaper\": {\n"
            "        \"url\": \"https://x/y.png\"\n    },\n    \"config\": {\n        \"appearance\": {\n"
            "            \"a\": 1.50\n        }\n    }\n}\n");
  g.Wallpaper.Path = "/w.png";
  EXPECT_NE(g.Bytes().find("\"wallpaper\": {\n        \"path\": \"/w.png\",\n        \"url\""), std::string::npos);

  // A file without any configuration writes an empty one.
  File empty;
  // A Time that was never set prints as the first second of year 1.
  EXPECT_NE(empty.Bytes().find("\"made\": \"0001-01-01T00:00:00Z\",\n    \"family\": \"\",\n    \"config\": {\n    }\n"),
            std::string::npos);
}

TEST(LookRead, RefusesWhatIsNoLookAndDegradesFields) {
  // A format number given as a string counts as missing. 1.0 and 0 get the "newer" message too,
  // because the text is compared with 1 and not the value.
  const std::pair<const char*, const char*> refused[] = {
      {"", "not a look file: EOF"},
      {"{", "not a look file: unexpected EOF"},
      {"[1]", "not a look file (no nexilLook field)"},
      {R"({"family": "x"})", "not a look file (no nexilLook field)"},
      {R"({"nexilLook": "1"})", "not a look file (no nexilLook field)"},
      {R"({"nexilLook": 2})", "look format 2 is newer than this nexil reads (1): update nexil"},
      {R"({"nexilLook": 1.0})", "look format 1.0 is newer than this nexil reads (1): update nexil"},
      {R"({"nexilLook": 0})", "look format 0 is newer than this nexil reads (1): update nexil"},
  };
  for (const auto& [text, message] : refused) {
    auto f = Read(text);
    ASSERT_FALSE(f) << text;
    EXPECT_EQ(f.error(), message) << text;
  }

  // Name, family, the wallpaper's path and config have the wrong kind, and made is no date. Each
  // of them falls back alone, so design and url still come through, and the unknown key is
  // ignored.
  auto f = Read(R"({"nexilLook": 1, "name": 5, "family": ["x"], "design": "d", "made": "yesterday",
                    "wallpaper": {"path": 1, "url": "https://u"}, "config": [], "other": 1})");
  ASSERT_TRUE(f) << f.error();
  EXPECT_EQ(f->Name, "");
  EXPECT_EQ(f->Family, "");
  EXPECT_EQ(f->Design, "d");
  EXPECT_TRUE(f->Made.zero());
  EXPECT_EQ(f->Wallpaper.Path, "");
  EXPECT_EQ(f->Wallpaper.URL, "https://u");
  // A config that is a list turns into an empty object, not into a missing one.
  ASSERT_TRUE(f->Config);
  EXPECT_EQ(f->Config->Len(), 0u);

  // A read time keeps its offset, and writes back in it.
  for (const char* made : {"2026-01-05T09:30:12+05:30", "2026-01-05T09:30:12Z", "2026-01-05T09:30:12-00:30"}) {
    auto g = Read(std::string(R"({"nexilLook": 1, "made": ")") + made + "\"}");
    ASSERT_TRUE(g) << made;
    // The last of the three has an offset under an hour, where the minus sign must survive
    // although the hour is 00.
    EXPECT_EQ(g->Made.RFC3339(), made);
    EXPECT_NE(g->Bytes().find(std::string("\"made\": \"") + made + "\""), std::string::npos) << made;
  }
}

TEST(LookTime, ReadsRFC3339AsGoDoes) {
  struct Case {
    const char* text;
    bool ok;
    const char* nano;  // RFC3339Nano of what was read
    // Seconds since the Unix epoch in UTC, whatever offset the text carries.
    long long seconds;
  };
  // The first two texts name one instant, so both give 1767605412; an offset of -01:00 adds 3600
  // to that and gives 1767609012. A fraction is cut after nine digits and printed without trailing
  // zeros, so .50 becomes .5. Among the refused are 29 February in a year that is no leap year,
  // hour 24, a lower-case z, an offset without its colon and a dot with no digits.
  const Case cases[] = {
      {"2026-01-05T09:30:12Z", true, "2026-01-05T09:30:12Z", 1767605412},
      {"2026-01-05T15:00:12+05:30", true, "2026-01-05T15:00:12+05:30", 1767605412},
      {"2026-01-05T09:30:12.123456789123Z", true, "2026-01-05T09:30:12.123456789Z", 1767605412},
      {"2026-01-05T09:30:12.50-01:00", true, "2026-01-05T09:30:12.5-01:00", 1767609012},
      {"2024-02-29T00:00:00Z", true, "2024-02-29T00:00:00Z", 1709164800},
      {"0001-01-01T00:00:00Z", true, "0001-01-01T00:00:00Z", Time::kZeroSeconds},
      {"2026-02-29T00:00:00Z", false, "", 0},
      {"2026-01-05T24:00:00Z", false, "", 0},
      {"2026-01-05 09:30:12Z", false, "", 0},
      {"2026-01-05T09:30:12", false, "", 0},
      {"2026-01-05T09:30:12z", false, "", 0},
      {"2026-01-05T09:30:12+0530", false, "", 0},
      {"2026-01-05T09:30:12.Z", false, "", 0},
  };
  for (const Case& c : cases) {
    auto t = ParseRFC3339(c.text);
    ASSERT_EQ(t.has_value(), c.ok) << c.text;
    // A refused text has no value to compare, so the rest is skipped.
    if (!t) continue;
    EXPECT_EQ(t->RFC3339Nano(), c.nano) << c.text;
    EXPECT_EQ(t->seconds, c.seconds) << c.text;
  }
}

TEST(LookApply, ResetsToTheDefaultsAndSetsWhatTheLookSets) {
  struct Case {
    const char* what;
    const char* config;
    const char* defaults;  // null: none
    const char* look;
    // The whole configuration after Apply, so settings that must stay untouched are checked along
    // with those that change.
    const char* after;
    // The order counts: changes are listed as the walk meets them, first along the defaults, then
    // along the keys that only the look has.
    std::vector<std::string> changes;  // "path old→new", old "-" for an added setting
    std::vector<std::string> skips;    // "path: why"
  };
  // In the third case the look offers 7 where the defaults hold an object. It is skipped, w goes
  // back from 5 to the default 3, and mine stays because neither side knows it. In the fourth, a
  // default of null sets no kind, so z takes 5 without a skip. Without defaults there is nothing
  // to reset to, so appearance.a keeps its 1. With ferrows, the look's one setting is personal, so
  // the text "x" is not replaced by an empty object.
  const Case cases[] = {
      {"a key outside the roots", R"({"bar": 1})", R"({})", R"({"bar": 2})", R"({"bar":1})", {}, {"bar: not part of a look"}},
      {"a personal setting stays",
       R"({"lock": {"security": {"pin": "1"}, "x": 1}})", R"({"lock": {"x": 2}})", R"({"lock": {"security": {"pin": "2"}}})",
       R"({"lock":{"security":{"pin":"1"},"x":2}})", {"lock.x 1→2"}, {"lock.security: yours, kept"}},
      {"a number where the defaults hold an object resets the object",
       R"({"appearance": {"panel": {"w": 5, "mine": 1}}})", R"({"appearance": {"panel": {"w": 3}}})",
       R"({"appearance": {"panel": 7}})", R"({"appearance":{"panel":{"w":3,"mine":1}}})", {"appearance.panel.w 5→3"},
       {"appearance.panel: should be an object"}},
      {"each wrong kind names the default's kind",
       R"({})", R"({"material": {"n": 1, "b": true, "l": [], "s": "x", "z": null}})",
       R"({"material": {"n": "1", "b": 1, "l": {}, "s": [], "z": 5}})", R"({"material":{"n":1,"b":true,"l":[],"s":"x","z":5}})",
       {"material.n -→1", "material.b -→true", "material.l -→[]", "material.s -→\"x\"", "material.z -→5"},
       {"material.n: should be a number", "material.b: should be true or false", "material.l: should be a list",
        "material.s: should be text"}},
      {"without defaults only what the look sets",
       R"({"appearance": {"a": 1, "b": 2}})", nullptr, R"({"appearance": {"b": 3}})", R"({"appearance":{"a":1,"b":3}})",
       {"appearance.b 2→3"}, {}},
      {"a sibling that merely begins like a personal key is the look's",
       R"({"appearance": {"recentThemes": {"a": 1}}})", nullptr,
       R"({"appearance": {"recentThemesX": 2, "recentThemes": {"a": 9}}})",
       R"({"appearance":{"recentThemes":{"a":1},"recentThemesX":2}})", {"appearance.recentThemesX -→2"},
       {"appearance.recentThemes: yours, kept"}},
      {"the walk follows the defaults' order, then the look's own keys",
       R"({"nexil": {"z": 0}})", R"({"nexil": {"a": 1, "b": 2}})", R"({"nexil": {"c": 3, "b": 4, "a": 5}})",
       R"({"nexil":{"z":0,"a":5,"b":4,"c":3}})", {"nexil.a -→5", "nexil.b -→4", "nexil.c -→3"}, {}},
      {"an object is made only when it gains a key",
       R"({"ferrows": "x"})", R"({"ferrows": {}, "lock": {"security": {}}})", R"({"ferrows": {"behavior": {"a": 1}}})",
       R"({"ferrows":"x"})", {}, {"ferrows.behavior: yours, kept"}},
      {"a value of another kind in the configuration becomes the object in its place",
       R"({"background": 1, "material": 2})", R"({"background": {"fit": "fill"}})", R"({})",
       R"({"background":{"fit":"fill"},"material":2})", {"background.fit -→\"fill\""}, {}},
  };
  for (const Case& c : cases) {
    // Apply alters this object in place, so each case parses a fresh one.
    Object config = obj(c.config);
    std::optional<Object> defaults;
    if (c.defaults) defaults = obj(c.defaults);
    File lk;
    lk.Config = obj(c.look);
    // The call is repeated at the end of the loop on the result of this one and must then report
    // no changes. Only changes are compared there, since a setting that was skipped can be skipped
    // again.
    Applied a = Apply(config, defaults ? &*defaults : nullptr, lk);
    EXPECT_EQ(compactOf(config), c.after) << c.what;
    std::vector<std::string> changes, skips;
    for (const Change& ch : a.changes) {
      // Added and a missing Old have to agree, so either one tells a new setting from a replaced
      // one.
      EXPECT_EQ(ch.Added, !ch.Old) << c.what;
      changes.push_back(ch.Path + " " + (ch.Old ? Compact(*ch.Old) : "-") + "→" + Compact(ch.New));
    }
    for (const Skip& s : a.skips) skips.push_back(s.Path + ": " + s.Why);
    EXPECT_EQ(changes, c.changes) << c.what;
    EXPECT_EQ(skips, c.skips) << c.what;
    // The same look again changes nothing.
    EXPECT_TRUE(Apply(config, defaults ? &*defaults : nullptr, lk).changes.empty()) << c.what;
  }
}

TEST(LookApply, AnExportedLookAppliedElsewhereGivesItsSettings) {
  const Object defaults = obj(R"({"panelFamily": "nexil", "appearance": {"a": 1, "b": {"c": 2}}, "bar": {"x": 1}})");
  const Object mine = obj(R"({"panelFamily": "ferrow", "appearance": {"b": {"c": 5}, "iconPath": "/i"}})");
  // The look holds panelFamily and appearance.b.c. iconPath is personal, and appearance.a is not
  // in this configuration, so neither is exported.
  File lk = Export(&mine, &defaults);
  // Going through the text shows that nothing needed by Apply is lost in the file format.
  auto read = Read(lk.Bytes());
  ASSERT_TRUE(read);
  Object theirs = obj(R"({"appearance": {"a": 7, "iconPath": "/theirs"}, "bar": {"x": 9}})");
  Applied a = Apply(theirs, &defaults, *read);
  // a returns from 7 to the default 1 because the look does not set it, and b.c takes the look's 5
  // over the default 2. The other user's iconPath is personal and bar is no root key, so both
  // stay. New keys go behind the existing ones, which puts panelFamily last.
  EXPECT_EQ(compactOf(theirs), R"({"appearance":{"a":1,"iconPath":"/theirs","b":{"c":5}},"bar":{"x":9},"panelFamily":"ferrow"})");
  // Export already left the personal settings out, so Apply finds nothing to refuse.
  EXPECT_TRUE(a.skips.empty());
  // The three are panelFamily, appearance.a and appearance.b.c.
  EXPECT_EQ(a.changes.size(), 3u);
}

}  // namespace
}  // namespace nexil::look
