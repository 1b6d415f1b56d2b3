/*
 * Checks the registry against real files in a sandbox: a test writes installed.json by hand or
 * saves records, loads it through Env or loadRecordsFile, and compares the records, the error code
 * and the whole message. The helpers at the top build inputs by changing one sound record, so a
 * case shows just what differs from it. One test sends the same inputs to a Go program and takes
 * its answers as the measure. Later tests cover the token that names a state of the file, and the
 * symbolic links that join plugins to a shell. Refused loads are followed by a second look at the
 * file where its bytes must have stayed as they were.
 */
#include "nexil/hub/registry.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/hex.h"
#include "base/sha256.h"
#include "tests/fixtures/go/oracle.h"
#include "tests/testkit/testkit.h"

namespace nexil::hub {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Expected when the file as a whole can't be used, such as broken JSON, a wrong schema or items
// that aren't an object. The tests compare full messages, so a change of wording has to be made
// here too.
constexpr std::string_view kUnreadable =
    "Hub installed.json is unreadable or has an unsupported schema; preserved without changes";

// `quoted` already carries its quotation marks. The Go test passes an id as Go quoted it, so
// quoting here would do it twice.
std::string invalidRecord(std::string_view quoted) {
  return "Hub installed.json has an invalid record for " + std::string(quoted) + "; preserved without changes";
}
// Expected when the record itself is sound but its kind, its id and what it provides don't fit
// together.
std::string invalidIdentity(std::string_view quoted) {
  return "Hub installed.json has an invalid identity for " + std::string(quoted) + "; preserved without changes";
}

// A sound record of a component from a user's source, with `change`'s
// members put over it (a null member removes one).
std::string record(const std::string& change = "{}") {
  // Optional members such as versionEpoch, provides, requires and reach are left out, so a case
  // that needs one adds it through `change`.
  json r = {{"kind", "component"},     {"version", "1.2.0"}, {"sha256", "ab12"},
            {"source", "~/hub"},       {"name", "Clock"},    {"path", "/plugins/clock"},
            {"installed", "2026-03-01T10:00:00.5+01:00"}};
  // A merge patch goes into objects member by member but replaces lists whole. So {"version":null}
  // removes the version, while the null in "requires":[null,"base"] stays. Numbers are parsed and
  // written again: 1.0 stays 1.0, but -0 or 0e0 would change their spelling, so cases about
  // spelling write the record as raw text.
  r.merge_patch(json::parse(change));
  return r.dump();
}

// The sound record with a display name of raw bytes.
std::string named(const std::string& bytes) {
  std::string text = record();
  const std::string name = R"("name":"Clock")";
  return text.replace(text.find(name), name.size(), "\"name\":\"" + bytes + "\"");
}

// The id is escaped by json, so quotes, backslashes and control characters in it still give valid
// JSON. The record is pasted in as it is and may be anything: null, a list, or a stray byte behind
// the closing brace.
std::string registry(const std::string& id, const std::string& recordText) {
  return R"({"schema":1,"items":{)" + json(id).dump() + ":" + recordText + "}}";
}

class RegistryTest : public ::testing::Test {
 protected:
  // Makes the state directory but no installed.json, so a test starts from an absent registry.
  // Shell is not set here; the link tests set it themselves.
  void SetUp() override {
    env.State = (box.state / "nexil/hub").string();
    env.ConfigHome = box.config.string();
    env.Plugins = (box.data / "nexil/plugins").string();
    fs::create_directories(env.State);
  }
  // Tests read and write this path directly, so they see the bytes on disk and not Env's account
  // of them.
  fs::path file() const { return fs::path(env.State) / "installed.json"; }

  testkit::Sandbox box;
  Env env;
};

// BadRecord stands for a record's shape, version and epoch, BadIdentity for how kind, id and
// provides fit together. Epoch 1 passes here for the family tovan from either built-in source, at
// 1.4.0 and at 1.5.0; it fails at 1.3.9 and at 2.0.0, from another source and for another family.
// The id rules depend on the kind: "ab" is good for a component and too short for a widget, and a
// reserved word is refused for a component but not for a theme.
TEST_F(RegistryTest, EachRuleOfARecordAndWhichMessageItGives) {
  enum Want { Ok, BadRecord, BadIdentity };
  struct Case {
    std::string name, id, text;
    Want want;
  } cases[] = {
      {"sound component", "clock", record(), Ok},
      {"keys in any case, unknown keys ignored", "clock",
       R"({"KIND":"component","Version":"1.2.0","sha256":"ab","colour":"red"})", Ok},
      {"two-number version", "clock", record(R"({"version":"1.2"})"), BadRecord},
      {"version with a suffix", "clock", record(R"({"version":"1.2.0-rc1"})"), BadRecord},
      {"no version", "clock", record(R"({"version":null})"), BadRecord},
      {"a record that is a text", "clock", R"("component")", BadRecord},
      {"a record that is null", "clock", "null", BadRecord},
      {"name as a number", "clock", record(R"({"name":5})"), BadRecord},
      {"requires as a text", "clock", record(R"({"requires":"base"})"), BadRecord},
      {"requires holding a number", "clock", record(R"({"requires":["base",1]})"), BadRecord},
      {"reach as a list", "clock", record(R"({"reach":[]})"), BadRecord},
      {"reach hosts as a text", "clock", record(R"({"reach":{"permissions":[],"hosts":"a.io"}})"), BadRecord},
      {"epoch as a text", "clock", record(R"({"versionEpoch":"1"})"), BadRecord},
      {"epoch written with a fraction", "tovan",
       record(R"({"kind":"family","version":"1.5.0","versionEpoch":1.0,"source":"MAIN"})"), BadRecord},
      {"epoch 1 for tovan from the main source", "tovan",
       record(R"({"kind":"family","version":"1.5.0","versionEpoch":1,"source":"MAIN"})"), Ok},
      {"epoch 1 for tovan from the prerelease source", "tovan",
       record(R"({"kind":"family","version":"1.4.0","versionEpoch":1,"source":"PRE"})"), Ok},
      {"epoch 1 for tovan from a user's source", "tovan",
       record(R"({"kind":"family","version":"1.5.0","versionEpoch":1})"), BadRecord},
      {"epoch 1 for tovan at 2.0.0", "tovan",
       record(R"({"kind":"family","version":"2.0.0","versionEpoch":1,"source":"MAIN"})"), BadRecord},
      {"epoch 1 for tovan below 1.4.0", "tovan",
       record(R"({"kind":"family","version":"1.3.9","versionEpoch":1,"source":"MAIN"})"), BadRecord},
      {"epoch 1 for another family", "ferrow",
       record(R"({"kind":"family","version":"1.5.0","versionEpoch":1,"source":"MAIN"})"), BadRecord},
      {"epoch 2", "clock", record(R"({"versionEpoch":2})"), BadRecord},
      {"explicit epoch 0", "clock", record(R"({"versionEpoch":0})"), Ok},
      {"unknown kind", "clock", record(R"({"kind":"plugin"})"), BadIdentity},
      {"kind in the wrong case", "clock", record(R"({"kind":"Component"})"), BadIdentity},
      {"two-letter plugin id", "ab", record(), Ok},
      {"two-letter widget id", "ab", record(R"({"kind":"widget"})"), BadIdentity},
      {"id with a capital", "Clock", record(), BadIdentity},
      {"reserved plugin id", "common", record(), BadIdentity},
      {"reserved id on a theme", "shared", record(R"({"kind":"theme"})"), Ok},
      {"provides of a plugin at its own link", "clock", record(R"({"provides":"modules/clock"})"), Ok},
      {"provides of a plugin elsewhere", "clock", record(R"({"provides":"modules/other"})"), BadIdentity},
      {"provides of a theme", "dusk", record(R"({"kind":"theme","provides":"modules/dusk"})"), BadIdentity},
      // The record's rules come first.
      {"bad version and bad kind", "clock", record(R"({"version":"1","kind":"plugin"})"), BadRecord},
  };
  // Not const, because the source words are replaced inside the case's own text.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The built-in sources are settings of the build: spell them as it does.
    for (auto [word, source] : {std::pair{std::string("\"MAIN\""), mainSource()},
                                std::pair{std::string("\"PRE\""), prereleaseSource()}}) {
      // The search includes the quotation marks and dump() supplies new ones, so the result is a
      // complete JSON string whatever characters the source holds. One replacement is enough, as
      // no case names a source twice.
      if (auto at = c.text.find(word); at != std::string::npos) {
        c.text.replace(at, word.size(), json(std::string(source)).dump());
      }
    }
    testkit::write_file(file(), registry(c.id, c.text));
    // Kept to show that loading leaves the file byte for byte as it was, after a success as well
    // as after a refusal.
    const std::string before = testkit::read_file(file());
    auto got = env.loadRecords();
    EXPECT_EQ(testkit::read_file(file()), before);
    if (c.want == Ok) {
      ASSERT_TRUE(got) << got.error().Msg;
      EXPECT_EQ(got->size(), 1u);
      EXPECT_TRUE(got->contains(c.id));
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Code, 6);
    // Plain quotation marks will do, since no id in this table needs escaping.
    const std::string quoted = "\"" + c.id + "\"";
    EXPECT_EQ(got.error().Msg, c.want == BadRecord ? invalidRecord(quoted) : invalidIdentity(quoted));
  }
}

// A missing file counts as an empty registry, while a file of no bytes is unreadable. The outer
// member names match in any case, but schema must be the number 1, not "1" or 1.5, and items must
// be present and an object.
TEST_F(RegistryTest, TheFileAroundTheRecords) {
  struct Case {
    std::string name;
    std::optional<std::string> text;  // none: no file
    bool ok;
  } cases[] = {
      {"no file", std::nullopt, true},
      {"empty items", R"({"schema":1,"items":{}})", true},
      {"keys in any case", R"({"SCHEMA":1,"Items":{}})", true},
      {"no items", R"({"schema":1})", false},
      {"null items", R"({"schema":1,"items":null})", false},
      {"items as a list", R"({"schema":1,"items":[]})", false},
      {"schema 2", R"({"schema":2,"items":{}})", false},
      {"no schema", R"({"items":{}})", false},
      {"schema as a text", R"({"schema":"1","items":{}})", false},
      {"schema with a fraction", R"({"schema":1.5,"items":{}})", false},
      {"a list", "[]", false},
      {"null", "null", false},
      {"not JSON", "{\"schema\":1,", false},
      {"trailing text", R"({"schema":1,"items":{}} x)", false},
      {"empty file", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one path, so the file of the case before has to go first. Removing a file
    // that isn't there only returns false.
    fs::remove(file());
    if (c.text) testkit::write_file(file(), *c.text);
    auto got = env.loadRecords();
    if (c.ok) {
      ASSERT_TRUE(got) << got.error().Msg;
      EXPECT_TRUE(got->empty());
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Code, 6);
      EXPECT_EQ(got.error().Msg, kUnreadable);
      // The case without a text is expected to load, so `c.text` has a value whenever this line is
      // reached.
      EXPECT_EQ(testkit::read_file(file()), *c.text);
    }
  }

  // A registry that cannot be read is not a damaged one.
  fs::remove(file());
  // A directory in the file's place makes the read fail for every user, whereas root could still
  // read a file without read permission. The result is code 1 with the system's reason, not code
  // 6.
  fs::create_directories(file());
  auto got = env.loadRecords();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Code, 1);
  EXPECT_EQ(got.error().Msg, "read " + file().string() + ": is a directory");
  // The token is made from the file's bytes, so it fails with the same message and does not pass
  // for "absent".
  auto token = env.registryToken();
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().Msg, got.error().Msg);
}

// Go decodes the same files: which records decode, how it quotes their
// ids, and the bytes it writes for what it read.
TEST_F(RegistryTest, DecodingQuotingAndWritingAsGo) {
  // Unreadable also covers faults inside a record that break the JSON itself: a stray byte within
  // a text is accepted, the same byte after a record's closing brace spoils the whole file.
  enum Want { Ok, BadRecord, BadIdentity, Unreadable };
  // The two "deep" cases sit on either side of the nesting limit. The root, items and the record
  // are 3 levels, so 9997 lists make 10000 and pass, and 9998 make 10001 and don't.
  struct Case {
    std::string text;
    Want want;
  } cases[] = {
      {registry("clock", record(R"({"name":"<Clock> & \u2028 \u00e9t\u00e9 \u65f6\u949f",)"
                                R"("page":"https://a.io/?x=1&y=<2>",)"
                                R"("requires":["base","zeta"],"authors":["Ann <ann@a.io>"],"provides":"modules/clock",)"
                                R"("reach":{"permissions":["network"],"hosts":["a.io"],"url":""}})")),
       Ok},
      {registry("clock", record(R"({"reach":{"permissions":[],"hosts":[]},"requires":[],"versionEpoch":0})")), Ok},
      {registry("vl", record(R"({"kind":"family","page":null,"requires":[null,"base"],"authors":null})")), Ok},
      {R"({"schema":1,"items":{"b-item":)" + record() + R"(,"a-item":)" + record(R"({"kind":"widget"})") +
           R"(,"c-item":)" + record(R"({"kind":"theme","name":"C"})") + "}}",
       Ok},
      // Member names matched as Go matches them to fields.
      {registry("clock", R"({"\u212aIND":"component","VERSION":"1.0.0","\u017fource":"s","Sha256":"ab",)"
                         R"("REACH":{"PERMISSIONS":["a"],"HOSTS":[],"Url":"x"},"extra":{"kind":5}})"),
       Ok},
      {registry("clock", R"({"kind":"theme","kind":"component","version":"1.0.0"})"), Ok},
      {R"({"items":{"x-y":)" + record(R"({"kind":"widget"})") + R"(},"Items":{"a-b":)" +
           record(R"({"kind":"widget"})") + R"(},"schema":1})",
       Ok},
      {registry("clock", named("bad \xff\xfe bytes \xe2\x82" "end")), Ok},
      {registry("clock", "{\"kind\":\"component\",\"version\":\"1.0.0\"}\xff"), Unreadable},
      {registry("clock", named(R"(lone \ud800 low \udc00 \ud800\u0041 pair \ud83d\ude00 \\ud800 \"\ud800)")), Ok},
      {registry("clock", R"({"kind":"component","version":"1.0.0","na\udc00me":"x","page":"\udfff\ud800"})"), Ok},
      {registry("clock", record(R"({"versionEpoch":1.0})")), BadRecord},
      {registry("clock", record(R"({"versionEpoch":true})")), BadRecord},
      {registry("clock", R"({"kind":"component","version":"1.0.0","versionEpoch":-0})"), Ok},
      {registry("clock", R"({"kind":"component","version":"1.0.0","versionEpoch":0e0})"), BadRecord},
      {registry("clock", R"({"kind":"component","version":"1.0.0","versionEpoch":18446744073709551615})"),
       BadRecord},
      {registry("clock", R"({"kind":"component","version":"1.0.0","versionEpoch":-9223372036854775809})"),
       BadRecord},
      {registry("clock", record(R"({"reach":"network"})")), BadRecord},
      {registry("clock", record(R"({"authors":{"a":"b"}})")), BadRecord},
      {registry("clock", "[1]"), BadRecord},
      {registry("clock", record(R"({"path":false})")), BadRecord},
      {registry("a\"b\\c", record()), BadIdentity},
      {registry("tab\there\nand\u0007bell", record()), BadIdentity},
      {registry("\u00e9t\u00e9-\u65f6\u949f-\u200b-\U0001F600", record()), BadIdentity},
      {registry("", record()), BadIdentity},
      {registry("clock", R"({"kind":"component","version":"1.0.0","deep":)" + std::string(9997, '[') +
                             std::string(9997, ']') + "}"),
       Ok},
      {registry("clock", R"({"kind":"component","version":"1.0.0","deep":)" + std::string(9998, '[') +
                             std::string(9998, ']') + "}"),
       Unreadable},
      {R"({"schema":1,"items":{},"items":null})", Unreadable},
      {R"({"schema":1,"Schema":2,"items":{}})", Unreadable},
  };
  std::string input;
  // A zero byte ends each text. No case holds a raw one, though some hold bytes that are not
  // UTF-8.
  for (const auto& c : cases) input += c.text + '\0';
  // One run answers for all the cases, so the Go program is not started again for each.
  const auto answers = testkit::split_nul(testkit::go_run("hub_registry.go", input));
  // Answers are matched to cases by position, so a missing one would shift all those after it.
  ASSERT_EQ(answers.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const std::string& go = answers[i];
    SCOPED_TRACE(c.text + "\nGo:\n" + go);
    testkit::write_file(file(), c.text);
    auto got = loadRecordsFile(file().string());
    if (c.want == Unreadable) {
      EXPECT_EQ(go, "unreadable\n");
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Msg, kUnreadable);
      continue;
    }
    ASSERT_NE(go, "unreadable\n");
    auto lines = testkit::split_lines(go);
    // Each case holds one item unless all its items are sound.
    const std::string& first = lines.front();
    // An answer begins with a line per item, the quoted id, a space and a word. Cutting at the
    // last space keeps any space inside the id: `"clock" bad` gives `"clock"`.
    const std::string quoted = first.substr(0, first.rfind(' '));
    if (c.want == Ok) {
      ASSERT_TRUE(got) << got.error().Msg;
      std::size_t at = 0;
      // Moves `at` behind one newline per record, so with three records the bytes Go wrote begin
      // after the third line.
      for (std::size_t n = 0; n < got->size(); ++n) at = go.find('\n', at) + 1;
      EXPECT_EQ(encodeRecords(*got), go.substr(at));
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Code, 6);
      // Go's line ends in " bad" when the record doesn't decode. For BadIdentity it must not,
      // which shows that the record was sound and its identity alone was refused.
      EXPECT_EQ(first.ends_with(" bad"), c.want == BadRecord);
      EXPECT_EQ(got.error().Msg, c.want == BadRecord ? invalidRecord(quoted) : invalidIdentity(quoted));
    }
  }
}

// Takes one registry through its states: absent, saved empty, saved with a record, saved again,
// changed and put back. An existing file's token is the SHA-256 of its bytes in hex; without a
// file it is the word "absent".
TEST_F(RegistryTest, SavedBytesAndTheTokenThatNamesThem) {
  // Reads the file anew on each call. It uses EXPECT because gtest's ASSERT macros return without
  // a value, which a lambda returning a string can't do.
  auto token = [&] {
    auto t = env.registryToken();
    EXPECT_TRUE(t) << t.error().Msg;
    return t.value_or("");
  };
  EXPECT_EQ(token(), "absent");
  // This expectation stays set during the saves below, which must succeed even once the file
  // exists: saveRecords does not make the comparison, checkExpectedRegistry does.
  env.ExpectedRegistry = "absent";
  EXPECT_TRUE(env.checkExpectedRegistry());

  ASSERT_TRUE(env.saveRecords({}));
  // The layout is fixed to the byte, with one space per level and a newline at the end, because
  // the token is a hash of it.
  EXPECT_EQ(testkit::read_file(file()), "{\n \"items\": {},\n \"schema\": 1\n}\n");
  EXPECT_EQ(fs::status(file()).permissions(), fs::perms(0644));

  Record clock{.Kind = "component", .Version = "1.2.0", .SHA256 = "ab", .Source = "~/hub", .Name = "Clock",
               .Path = "/p/clock", .Installed = "2026-03-01T10:00:00+01:00", .Provides = "modules/clock",
               .Reach = Reach{{"network"}, {"a.io"}, ""}};
  std::map<std::string, Record> one = {{"clock", clock}};
  ASSERT_TRUE(env.saveRecords(one));
  const std::string bytes = testkit::read_file(file());
  // The members inside a record are not sorted by name: kind comes first, although installed would
  // sort before it.
  EXPECT_TRUE(bytes.starts_with("{\n \"items\": {\n  \"clock\": {\n   \"kind\": \"component\",")) << bytes;
  EXPECT_TRUE(bytes.ends_with("\n  }\n },\n \"schema\": 1\n}\n")) << bytes;
  // Worked out here from the bytes on disk, so the token is checked against the file and not
  // against itself.
  auto digest = base::sha256(bytes);
  const std::string first = token();
  EXPECT_EQ(first, base::hex(digest.data(), digest.size()));
  auto loaded = env.loadRecords();
  ASSERT_TRUE(loaded) << loaded.error().Msg;
  // Record's == compares every member, so the fields left empty and the reach must survive the
  // round trip too.
  EXPECT_EQ(*loaded, one);

  // The same records give the same bytes and token; any change a new one.
  ASSERT_TRUE(env.saveRecords(*loaded));
  EXPECT_EQ(token(), first);
  auto later = one;
  later["clock"].Installed = "2026-03-01T10:00:01+01:00";
  ASSERT_TRUE(env.saveRecords(later));
  const std::string second = token();
  EXPECT_NE(second, first);
  EXPECT_EQ(second.size(), 64u);

  // An empty expectation turns the check off. Otherwise just the token of the present bytes
  // passes: `first` names the state before the change, and "absent" fails now that a file exists.
  struct Case {
    std::string expected;
    bool ok;
  } cases[] = {{"", true}, {second, true}, {first, false}, {"absent", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    env.ExpectedRegistry = c.expected;
    auto r = env.checkExpectedRegistry();
    EXPECT_EQ(bool(r), c.ok);
    if (!r) {
      EXPECT_EQ(r.error().Code, 3);
      EXPECT_EQ(r.error().Msg, "Hub installed registry changed since the checkpoint; preserved without changes");
    }
  }
  // Putting the old records back brings back the old token, since it names the content and not
  // when or how often it was written.
  ASSERT_TRUE(env.saveRecords(one));
  EXPECT_EQ(token(), first);
  // After all these saves, no work file with this prefix may be left beside the registry.
  for (const auto& e : fs::directory_iterator(env.State)) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".hub-write-")) << e.path();
  }
}

// A link counts as ours by the text of its target, Plugins + "/" + id, and not by where it leads.
// So a dangling link with that text is not in the way, while one with a slash added at the end is.
TEST_F(RegistryTest, WhetherAShellLinkIsInTheWay) {
  const fs::path shell = box.root / "shell";
  fs::create_directories(shell / "modules");
  const std::string mine = env.Plugins + "/clock";
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    bool taken;
  } cases[] = {
      {"nothing there", [](const fs::path&) {}, false},
      {"our link", [&](const fs::path& p) { fs::create_directory_symlink(mine, p); }, false},
      {"a dangling link to our target", [&](const fs::path& p) { fs::create_symlink(mine, p); }, false},
      {"a link to our target spelt otherwise", [&](const fs::path& p) { fs::create_symlink(mine + "/", p); }, true},
      {"a link elsewhere", [&](const fs::path& p) { fs::create_symlink("/elsewhere", p); }, true},
      {"a real directory", [](const fs::path& p) { fs::create_directory(p); }, true},
      {"a file", [](const fs::path& p) { testkit::write_file(p, ""); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path link = shell / "modules/clock";
    // Clears what the case before left, be it a file, a directory or a link. A link is removed
    // itself and its target is not touched.
    fs::remove_all(link);
    c.make(link);
    env.Shell = shell.string();
    EXPECT_EQ(env.linkTaken("clock", "modules/clock"), c.taken);
    // Nothing is in the way when the plugin provides no link or when no shell is set, whatever
    // lies at the path.
    EXPECT_FALSE(env.linkTaken("clock", ""));
    env.Shell.clear();
    EXPECT_FALSE(env.linkTaken("clock", "modules/clock"));
  }
}

// Each record has a payload directory, and what differs is the thing at its link. Reported are the
// links that lead to the record's Path. Left out are a real directory, a link to another place, a
// link that isn't there, and dusk, whose link is right but whose kind is theme.
TEST_F(RegistryTest, PayloadLinksOfHubPlugins) {
  const fs::path shell = box.root / "shell";
  const fs::path plugins = env.Plugins;
  fs::create_directories(shell / "modules");
  for (auto id : {"absolute", "relative", "replaced", "elsewhere", "missing", "through", "dusk"}) {
    fs::create_directories(plugins / id);
  }
  // A second way to the plugins directory: a target that goes through it differs from the record's
  // Path as text but resolves to the same place.
  fs::create_directory_symlink(plugins, box.root / "plugins-link");
  env.Shell = shell.string();
  auto rec = [&](std::string kind, std::string id) {
    // Provides stays empty, so the names modules/<id> in the result can't come from it.
    return Record{.Kind = kind, .Version = "1.0.0", .Path = (plugins / id).string()};
  };
  std::map<std::string, Record> records = {
      {"absolute", rec("component", "absolute")}, {"relative", rec("design", "relative")},
      {"replaced", rec("component", "replaced")}, {"elsewhere", rec("component", "elsewhere")},
      {"missing", rec("component", "missing")},   {"through", rec("family", "through")},
      {"dusk", rec("theme", "dusk")},
  };
  ASSERT_TRUE(env.saveRecords(records));
  const fs::path modules = shell / "modules";
  fs::create_directory_symlink(plugins / "absolute", modules / "absolute");
  // Taken relative to the directory that holds the link, because that is where the system starts
  // when it follows a relative target.
  const std::string relative = fs::relative(plugins / "relative", modules).string();
  fs::create_directory_symlink(relative, modules / "relative");
  fs::create_directory(modules / "replaced");
  fs::create_directory_symlink(box.root, modules / "elsewhere");
  const std::string through = (box.root / "plugins-link/through").string();
  fs::create_directory_symlink(through, modules / "through");
  fs::create_directory_symlink(plugins / "dusk", modules / "dusk");

  auto links = env.PayloadLinks();
  ASSERT_TRUE(links) << links.error().Msg;
  // The values are the targets as the links store them: the relative one stays relative, and
  // "through" keeps its way by plugins-link.
  const std::map<std::string, std::string> want = {
      {"modules/absolute", (plugins / "absolute").string()},
      {"modules/relative", relative},
      {"modules/through", through},
  };
  EXPECT_EQ(*links, want);

  // Valid JSON, but without schema and items. The error has to reach the caller and not turn into
  // an empty list of links.
  testkit::write_file(file(), "{}");
  auto damaged = env.PayloadLinks();
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().Msg, kUnreadable);
}

}  // namespace
}  // namespace nexil::hub
