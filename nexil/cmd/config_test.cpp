/*
 * Tests the summary, the value lookup and the two edit callbacks of the config command, then how
 * the configuration and the shell's defaults are read. The callbacks are called directly on parsed
 * objects, without look::Edit, so the tests see exactly what each one does to the object and to
 * the disk. Tests that touch files work in a sandbox folder, and those that depend on the
 * environment set it through ScopedEnv first.
 */
#include "nexil/cmd/config.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>

#include "nexil/cmd/shell_config.h"
#include "tests/testkit/testkit.h"

namespace nexil::cmd {
namespace {

namespace fs = std::filesystem;

// A text that does not parse marks the test as failed but lets it go on with an empty object, so
// the message shows the text and the parser's error.
look::Object parse(const std::string& text) {
  auto v = look::Parse(text);
  EXPECT_TRUE(v && v->kind == look::Value::Kind::Object) << text << ": " << (v ? "" : v.error());
  return v ? v->object : look::Object{};
}

// Each case compares the whole summary, so a change in one line's wording or order shows up in all
// of them. An absent `defaults` stands for a shell without a defaults file, which differs from
// defaults that lack the key only in the path taken through configValue.
TEST(ConfigSummary, Table) {
  const std::string full =
      R"({"panelFamily": "ferrow", "material": {"style": {"globalStyle": "glass"}, "bar": {"vertical": true,
          "bottom": true}}, "time": {"format": "hh:mm"}, "search": {"engineBaseUrl": "https://s.example/?q="}})";
  struct Case {
    const char* name;
    std::string config;
    std::optional<std::string> defaults;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"every value from the configuration", full, R"({"panelFamily": "vl"})",
       "Panel Family: ferrow\nGlobal Style (vl): glass\nBar (vl): vertical\nClock Format: hh:mm\n"
       "Search: https://s.example/"},
      {"vertical as the text \"true\" is not vertical",
       R"({"material": {"bar": {"vertical": "true"}}})", std::nullopt,
       "Panel Family: ?\nGlobal Style (vl): ?\nBar (vl): top\nClock Format: ?\nSearch: "},
      {"bottom when only it is the boolean true", R"({"material": {"bar": {"vertical": "true", "bottom": true}}})",
       std::nullopt, "Panel Family: ?\nGlobal Style (vl): ?\nBar (vl): bottom\nClock Format: ?\nSearch: "},
      {"numbers as written, booleans as words",
       R"({"panelFamily": 3, "material": {"style": {"globalStyle": 1.50}}, "time": {"format": false},
           "search": {"engineBaseUrl": 1e3}})",
       std::nullopt, "Panel Family: 3\nGlobal Style (vl): 1.50\nBar (vl): top\nClock Format: false\nSearch: 1e3"},
      {"null, missing and non-object steps fall back to the defaults",
       R"({"panelFamily": null, "material": "flat", "time": {}, "search": {"engineBaseUrl": null}})",
       R"({"panelFamily": "tovan", "material": {"style": {"globalStyle": "soft"}, "bar": {"bottom": true}},
           "time": {"format": "HH:mm"}, "search": {"engineBaseUrl": "https://d.example/search?q=x?y"}})",
       "Panel Family: tovan\nGlobal Style (vl): soft\nBar (vl): bottom\nClock Format: HH:mm\n"
       "Search: https://d.example/search"},
      {"a configuration value wins over the defaults' true",
       R"({"material": {"bar": {"vertical": false}}})", R"({"material": {"bar": {"vertical": true}}})",
       "Panel Family: ?\nGlobal Style (vl): ?\nBar (vl): top\nClock Format: ?\nSearch: "},
      {"an object value in its JSON form", R"({"time": {"format": {"a": [1, "b"]}}})", std::nullopt,
       "Panel Family: ?\nGlobal Style (vl): ?\nBar (vl): top\nClock Format: {\"a\":[1,\"b\"]}\nSearch: "},
  };
  // The case's name is printed on failure, since the expected texts look much alike.
  for (const Case& c : cases) {
    std::optional<look::Object> defaults;
    if (c.defaults) defaults = parse(*c.defaults);
    EXPECT_EQ(configSummary(parse(c.config), defaults), c.want) << c.name;
  }
}

// The fallback restarts from the root of the defaults: a, b, d finds a and b in the configuration
// but no d, so the defaults' own a, b, d gives 2. In the same way s, t fails on the text "x" and
// then finds 3.
TEST(ConfigValue, WalksTheConfigurationThenTheDefaults) {
  const look::Object config = parse(R"({"a": {"b": {"c": 1}}, "n": null, "s": "x"})");
  const look::Object defaults = parse(R"({"a": {"b": {"d": 2}}, "n": "from defaults", "s": {"t": 3}})");
  struct Case {
    std::vector<std::string_view> path;
    bool withDefaults;
    std::string want;
  } cases[] = {
      {{"a", "b", "c"}, true, "1"},  {{"a", "b", "d"}, true, "2"},       {{"a", "b", "d"}, false, "?"},
      {{"n"}, true, "from defaults"}, {{"n"}, false, "?"},                {{"s", "t"}, true, "3"},
      {{"a", "b"}, true, R"({"c":1})"}, {{"zz"}, true, "?"},
  };
  for (const Case& c : cases) {
    std::optional<look::Object> d;
    if (c.withDefaults) d = defaults;
    EXPECT_EQ(look::Plain(configValue(config, d, c.path)), c.want) << c.path.back();
  }
}

TEST(ConfigChanges, FamilyReplacesOrAppends) {
  look::Object o = parse(R"({"a": 1, "panelFamily": "vl", "b": 2})");
  ASSERT_TRUE(configFamilyChange("ferrow")(o).value());
  // Replacing keeps the key's place between a and b; only a new key goes to the end, as the second
  // object shows.
  EXPECT_EQ(o.Keys(), (std::vector<std::string>{"a", "panelFamily", "b"}));
  EXPECT_EQ(look::Plain(*o.Get("panelFamily")), "ferrow");
  look::Object empty = parse(R"({"a": 1})");
  ASSERT_TRUE(configFamilyChange("tovan")(empty).value());
  EXPECT_EQ(empty.Keys(), (std::vector<std::string>{"a", "panelFamily"}));
}

TEST(ConfigChanges, ResetBacksUpExclusivelyBeforeTakingTheDefaults) {
  testkit::ScopedEnv env;
  env.set("TZ", "UTC");
  // localtime_r need not look at TZ again by itself, so tzset makes the new zone count before the
  // stamp is formed.
  tzset();
  testkit::Sandbox box;
  const fs::path file = box.config / "nexil/config.json";
  // The line break, the spacing and 1.50 would not all survive parsing and writing again, so equal
  // bytes prove that the backup is a plain copy.
  const std::string bytes = "{\"panelFamily\": \"ferrow\",\n \"x\": 1.50}\n";
  testkit::write_file(file, bytes, fs::perms(0640));
  look::Object object = parse(bytes);
  const look::Object defaults = parse(R"({"panelFamily": "vl", "time": {"format": "hh:mm"}})");
  const std::time_t when = 1740837909;  // 2025-03-01 14:05:09 UTC

  auto r = configResetChange(file.string(), defaults, when)(object);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(*r);
  EXPECT_EQ(object.Keys(), (std::vector<std::string>{"panelFamily", "time"}));
  const fs::path backup = file.string() + ".backup.20250301140509";
  EXPECT_EQ(testkit::read_file(backup), bytes);
  struct stat st {};
  ASSERT_EQ(::stat(backup.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // The callback changes only the object in memory; the file itself still has its old bytes.
  EXPECT_EQ(testkit::read_file(file), bytes);

  // A second reset within the same second finds the name taken: it fails
  // and the object stays as it was read, so nothing would be written.
  look::Object again = parse(bytes);
  r = configResetChange(file.string(), defaults, when)(again);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "open " + backup.string() + ": file exists");
  EXPECT_EQ(again.Keys(), (std::vector<std::string>{"panelFamily", "x"}));
  EXPECT_EQ(testkit::read_file(backup), bytes);

  // Nothing to back up is no reset either.
  fs::remove(file);
  look::Object gone = parse(bytes);
  // One second later the backup's name would be free, so this failure comes from the absent source
  // and not from a taken name. The source is opened first, which is why no empty backup is left
  // behind.
  EXPECT_FALSE(configResetChange(file.string(), defaults, when + 1)(gone));
  EXPECT_EQ(gone.Len(), 2u);
  EXPECT_FALSE(fs::exists(file.string() + ".backup.20250301140510"));
}

TEST(ConfigFiles, ObjectReadingFailsAsTheConfigReaderDoes) {
  testkit::Sandbox box;
  const std::string path = (box.root / "config.json").string();
  // Both readers must give the same error text, first for a file that is not there, then for
  // empty, cut off and malformed text and for JSON that is not an object.
  EXPECT_EQ(look::loadConfigFile(path).error(), loadConfigFile(path).error());
  for (const std::string text : {"", "{", "{\"a\": 1,}", "nope", "[]", "3", "null"}) {
    testkit::write_file(path, text);
    EXPECT_EQ(look::loadConfigFile(path).error(), loadConfigFile(path).error()) << text;
  }
}

TEST(ConfigFiles, ShellDefaultsComeFromTheFirstInstalledShellHoldingThem) {
  testkit::Sandbox box;
  testkit::ScopedEnv env;
  env.set("XDG_CONFIG_HOME", box.config.c_str());
  const fs::path override = box.root / "override", user = box.config / "quickshell/nexil",
                 system = box.root / "system", fallback = box.root / "fallback";
  env.set("NEXIL_RUNTIME_DIR", override.c_str());
  env.set("NEXIL_SYSTEM_RUNTIME_DIR", system.c_str());
  env.set("NEXIL_FALLBACK_SYSTEM_RUNTIME_DIR", fallback.c_str());
  // None of the four folders holds anything yet, so there are no defaults to return.
  EXPECT_FALSE(look::shellDefaults());

  // Not installed (no shell.qml), and installed without defaults: passed by.
  testkit::write_file(override / "defaults/config.json", R"({"from": "override"})");
  testkit::write_file(user / "shell.qml", "");
  testkit::write_file(system / "shell.qml", "");
  testkit::write_file(system / "defaults/config.json", R"({"from": "system", "n": 2.0})");
  testkit::write_file(fallback / "shell.qml", "");
  testkit::write_file(fallback / "defaults/config.json", R"({"from": "fallback"})");
  auto d = look::shellDefaults();
  ASSERT_TRUE(d);
  EXPECT_EQ(look::Plain(*d->Get("from")), "system");
  EXPECT_EQ(look::Plain(*d->Get("n")), "2.0");

  // The first that holds them decides, even when they do not parse.
  testkit::write_file(system / "defaults/config.json", "{broken");
  // The fallback folder still holds good defaults, so an empty result shows that the search ended
  // at the broken file.
  EXPECT_FALSE(look::shellDefaults());
}

}  // namespace
}  // namespace nexil::cmd
