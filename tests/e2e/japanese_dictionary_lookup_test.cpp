// nexil-accel japanese-dictionary's lookups: terms, kanji, the plain and
// the smart scan, and the command line's grammar.
#include <chrono>
#include <thread>

#include "tests/e2e/japanese_dictionary_fixture.h"

namespace {

using namespace dictionary_test;

// Runs the lookup commands of nexil-accel japanese-dictionary as a separate process and compares
// the JSON they print. SetUp builds one small dictionary, Main, and sends it through the real
// import, so lookups read rows as the import stored them. GoogleTest makes a new fixture, and so a
// new sandbox and database, for each test, which lets a test change rows through sql without
// touching the others. Results are compared as parsed documents where values matter and as raw
// output where the exact bytes do.
struct Lookups : Dictionary {
  // The import is checked with EXPECT alone, so when it fails the test body still runs and reports
  // its own mismatches; look at the first failure.
  void SetUp() override {
    Json terms = Json::array({
        term("食べる", "たべる", 10, {"to eat"}, "v1"),
        term("飲む", "のむ", 8, {"to drink"}, "v5"),
        term("来る", "くる", 5, {"to come"}, "vk v1"),
        term("する", "", 5, {"to do"}, "vs-i"),
        term("買う", "かう", 3, {"to buy"}, "v5"),
        term("高い", "たかい", 4, {"high"}, "adj-i"),
        term("日本", "にほん", 9, {"Japan"}),
        term("日本語", "にほんご", 9, {"Japanese"}),
        term("日", "ひ", 1, {"day"}),
        term("学校", "がっこう", 2, {"school"}),
        term("抹茶", "まっちゃ", 2, {"matcha"}),
        term("コーヒー", "", 2, {"coffee"}),
        term("本", "ほん", 1, {"book"}),
        term("食べ物", "たべもの", 6, {"food"}),
        // A v1 candidate of 飲みる that exists only as a v5 word.
        term("飲みる", "のみる", 1, {"not a word"}, "v5"),
        // Two rules make 切る from 切った: った→る is the third, った→う...
        term("切る", "きる", 1, {"to cut"}, "v5"),
        term("あっ", "", 0, {"ah"}),
        term("inf", "", "inf", {"x"}),
        term("nan", "", "nan", {"x"}),
        term("huge", "", "1e999", {"x"}),
        term("wide", "", 0, Json::parse("[1180591620717411303424]")),
        term("かみ", "かみ", 1, {"paper"}),
        term("紙", "かみ", 0, {"paper (kanji)"}),
        term("神", "かみ", 50, {"god"}),
        term("かみ", "", 20, {"hair"}),
    });
    // Fields are character, onyomi, kunyomi, tags, meanings and stats. Readings share one string
    // with spaces between them, which the kanji command splits. The doubled braces give an object,
    // as nlohmann reads a list of pairs led by strings as one.
    Json kanji = Json::array({Json::array({"日", "ニチ ジツ", "ひ -び", "jouyou", {"day", "sun"}, {{"strokes", "4"}}}),
                              Json::array({"本", "ホン", "もと", "", {"book"}, Json::object()})});
    Json meta = Json::array({Json::array({"食べる", "freq", 100}), Json::array({"日本", "pitch", {{"reading", "にほん"}}})});
    ok({"import", zip("main.zip", Json::array({index("Main"), entry("term_bank_1.json", terms),
                                                entry("term_meta_bank_1.json", meta),
                                                entry("kanji_bank_1.json", kanji)}))
                      .string()});
  }
  // Besides parsing, this holds the output to Python's compact form, so each smart scan also
  // checks key order, spacing and number format.
  Json scan(const std::string& text, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"scan-smart", text};
    args.insert(args.end(), extra.begin(), extra.end());
    auto r = run(args);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, python_compact(r.out)) << text;
    return Json::parse(r.out);
  }
};

// 神 scores 50 and paper 1, yet paper comes first: a match on the expression outranks a match on
// the reading, and the score orders rows within each group.
TEST_F(Lookups, TermsByExpressionBeforeReadingThenScore) {
  Json doc = ok({"lookup", "かみ"});
  std::vector<std::string> order;
  for (auto& t : doc["terms"]) order.push_back(t["expression"].get<std::string>() + "/" + t["displayDefinitions"][0].get<std::string>());
  // Both written かみ first (hair scores 20, paper 1), then 神 and 紙 by score.
  EXPECT_EQ(order, (std::vector<std::string>{"かみ/hair", "かみ/paper", "神/god", "紙/paper (kanji)"}));
  EXPECT_EQ(ok({"lookup", "かみ", "--limit", "2"})["terms"].size(), 2u);
  // A term without a reading shows its expression.
  EXPECT_EQ(ok({"lookup", "コーヒー"})["terms"][0]["reading"], "コーヒー");
  // The empty text matches the terms stored without a reading.
  Json empty = ok({"lookup", ""})["terms"];
  // The eight are する, コーヒー, あっ, inf, nan, huge, wide and the かみ that means hair.
  EXPECT_EQ(empty.size(), 8u);
  for (auto& t : empty) EXPECT_EQ(t["reading"], t["expression"]);
  EXPECT_EQ(ok({"scan", ""})["terms"], Json::array());
  auto r = run({"lookup", "食べる"});
  EXPECT_EQ(r.out, python_compact(r.out));
  // The literal pins what a parsed comparison would miss: the score 10 is printed as 10.0, while
  // the sequence stays a plain 1.
  EXPECT_EQ(r.out,
            "{\"metadata\":{\"frequency\":[{\"data\":100,\"dictionary\":\"Main\"}],\"ipa\":[],\"pitch\":[]},\"query\":\"食べる\","
            "\"terms\":[{\"definitionTags\":[],\"definitions\":[\"to eat\"],\"dictionary\":\"Main\",\"displayDefinitions\":[\"to "
            "eat\"],\"expression\":\"食べる\",\"reading\":\"たべる\",\"rules\":[\"v1\"],\"score\":10.0,\"sequence\":1,"
            "\"termTags\":[]}]}\n");
}

// The strings inf and nan are stored as a score of 0. The string 1e999 overflows to infinity,
// which JSON cannot write, so it shows as null.
TEST_F(Lookups, ScoresAndNumbersAsStored) {
  EXPECT_EQ(ok({"lookup", "inf"})["terms"][0]["score"], 0.0);
  EXPECT_EQ(ok({"lookup", "nan"})["terms"][0]["score"], 0.0);
  EXPECT_TRUE(ok({"lookup", "huge"})["terms"][0]["score"].is_null());
  // The number is 2 to the power 70, too wide for a 64-bit integer, so it comes back as a
  // floating-point value with an exponent that has no plus sign.
  auto r = run({"lookup", "wide"});
  EXPECT_NE(r.out.find("\"definitions\":[1.1805916207174113e21]"), std::string::npos) << r.out;
  EXPECT_EQ(r.out, python_compact(r.out));
  // A sequence stored negative shows as null.
  sql("UPDATE terms SET sequence=-1 WHERE expression='本'");
  EXPECT_TRUE(ok({"lookup", "本"})["terms"][0]["sequence"].is_null());
}

TEST_F(Lookups, MetadataOfOtherRowsAndTypes) {
  // Id 1 is Main, the first dictionary in a new database. The import skips a type such as tone, so
  // that row has to be written by hand, and 本 has no imported metadata to mix with these rows.
  sql("INSERT INTO term_meta(dictionary_id,expression,meta_type,data_json) VALUES(1,'本','freq','not json'),(1,'本','tone','1')");
  // Data that does not parse becomes null but keeps its record, and an unknown type adds a key of
  // its own whose value is null.
  EXPECT_EQ(ok({"lookup", "本"})["metadata"],
            Json::parse(R"({"frequency":[{"data":null,"dictionary":"Main"}],"ipa":[],"pitch":[],"tone":null})"));
}

TEST_F(Lookups, Kanji) {
  // The second 日 adds no second record, x has no row and is passed over, and the records follow
  // the order of the query.
  auto r = run({"kanji", "日本日x"});
  EXPECT_EQ(r.out,
            "{\"kanji\":[{\"character\":\"日\",\"dictionary\":\"Main\",\"kunyomi\":[\"ひ\",\"-び\"],\"meanings\":[\"day\",\"sun\"],"
            "\"onyomi\":[\"ニチ\",\"ジツ\"],\"stats\":{\"strokes\":\"4\"},\"tags\":[\"jouyou\"]},{\"character\":\"本\","
            "\"dictionary\":\"Main\",\"kunyomi\":[\"もと\"],\"meanings\":[\"book\"],\"onyomi\":[\"ホン\"],\"stats\":{},"
            "\"tags\":[]}],\"query\":\"日本日x\"}\n");
  EXPECT_EQ(run({"kanji", ""}).out, "{\"kanji\":[],\"query\":\"\"}\n");
  // Broken JSON in a column falls back to the empty value of that column's kind, an array or an
  // object, and the lookup still succeeds.
  sql("UPDATE kanji SET meanings_json='oops', stats_json='[' WHERE character='本'");
  Json k = ok({"kanji", "本"})["kanji"][0];
  EXPECT_EQ(k["meanings"], Json::array());
  EXPECT_EQ(k["stats"], Json::object());
}

TEST_F(Lookups, PlainScan) {
  // Leading spaces are skipped for matching but kept in the query. Consumed counts characters of
  // the match, not bytes: 食べ物 is 3, though it takes 9 bytes in UTF-8.
  Json doc = ok({"scan", "  食べ物がある"});
  EXPECT_EQ(doc["matched"], "食べ物");
  EXPECT_EQ(doc["consumed"], 3);
  EXPECT_EQ(doc["query"], "  食べ物がある");
  EXPECT_EQ(doc["terms"].size(), 1u);
  EXPECT_EQ(run({"scan", " \t\u3000 "}).out,
            "{\"consumed\":0,\"matched\":\"\",\"metadata\":{\"frequency\":[],\"ipa\":[],\"pitch\":[]},\"query\":\" \\t\u3000 "
            "\",\"terms\":[]}\n");
  // Only the first max-chars characters are tried.
  EXPECT_EQ(ok({"scan", "日本語", "--max-chars", "2"})["matched"], "日本");
  // Expression only: a reading does not match.
  EXPECT_EQ(ok({"scan", "たべる"})["matched"], "");
}

TEST_F(Lookups, SmartScan) {
  struct Case {
    std::string text;
    // Matched is the dictionary form, surface the text it was reached from: 食べました gives 食べる with
    // the label polite past. The label is empty when the text matched as written.
    std::string matched, deinflection, surface;
    // Characters of the surface after white space inside the word is dropped, so 食べ ます counts 4.
    int consumed;
    // Counted from the start of the segment, not of the text: the match after ねえ、 has offset 0,
    // the one in を日を offset 1. No value means that nothing matched.
    std::optional<int> offset;
    // The romaji follows the reading: っ doubles the next consonant, as in gakkou, and gives
    // nothing at the end of あっ, while ー is kept as it is.
    std::string segment, reading, romaji;
    std::vector<std::string> extra = {};
  } cases[] = {
      {"食べました", "食べる", "polite past", "食べました", 5, 0, "食べました", "たべる", "taberu"},
      {"食べ ます", "食べる", "polite", "食べます", 4, 0, "食べます", "たべる", "taberu"},
      {"ねえ、食べ\tません", "食べる", "polite negative", "食べません", 5, 0, "食べません", "たべる", "taberu"},
      // 飲みる is only a v5 word: the v1 rule's candidate is refused, the
      // godan rule's 飲む found.
      {"飲みます", "飲む", "polite", "飲みます", 4, 0, "飲みます", "のむ", "nomu"},
      {"切った", "切る", "past/te-form", "切った", 3, 0, "切った", "きる", "kiru"},
      {"した", "する", "irregular", "した", 2, 0, "した", "する", "suru"},
      {"きました", "来る", "irregular", "きました", 4, 0, "きました", "くる", "kuru"},
      {"高かった", "高い", "past", "高かった", 4, 0, "高かった", "たかい", "takai"},
      // A single character at the start is held while a longer match in a
      // later segment wins.
      {"日x学校", "学校", "", "学校", 2, 0, "学校", "がっこう", "gakkou"},
      {"を日を", "日", "", "日", 1, 1, "を日を", "ひ", "hi"},
      {"日本語です", "日本語", "", "日本語", 3, 0, "日本語です", "にほんご", "nihongo"},
      {"日本語です", "日本", "", "日本", 2, 0, "日本", "にほん", "nihon", {"--max-chars", "2"}},
      {"抹茶", "抹茶", "", "抹茶", 2, 0, "抹茶", "まっちゃ", "maccha"},
      {"コーヒー", "コーヒー", "", "コーヒー", 4, 0, "コーヒー", "コーヒー", "koーhiー"},
      {"あっ", "あっ", "", "あっ", 2, 0, "あっ", "あっ", "a"},
      // No Japanese character: the text less leading punctuation and space.
      {" 「(huge)  ", "huge", "", "huge", 4, 0, "huge)", "huge", "huge"},
      // ました→る makes 来る before the irregular form does: its label stays.
      {"来ました", "来る", "polite past", "来ました", 4, 0, "来ました", "くる", "kuru"},
      {"  !?inf ", "inf", "", "inf", 3, 0, "inf", "inf", "inf"},
      {"」」 、 ", "", "", "", 0, std::nullopt, "", "", ""},
      {"", "", "", "", 0, std::nullopt, "", "", ""},
  };
  for (const auto& c : cases) {
    Json doc = scan(c.text, c.extra);
    EXPECT_EQ(doc["matched"], c.matched) << c.text;
    EXPECT_EQ(doc["deinflection"], c.deinflection) << c.text;
    EXPECT_EQ(doc["surface"], c.surface) << c.text;
    EXPECT_EQ(doc["consumed"], c.consumed) << c.text;
    EXPECT_EQ(doc["query"], c.text) << c.text;
    EXPECT_EQ(doc["reading"], c.reading) << c.text;
    EXPECT_EQ(doc["romaji"], c.romaji) << c.text;
    if (c.offset) {
      EXPECT_EQ(doc["segmentOffset"], *c.offset) << c.text;
      EXPECT_EQ(doc["segment"], c.segment) << c.text;
    } else {
      // Without a match these keys are absent rather than null.
      EXPECT_FALSE(doc.contains("segment")) << c.text;
      EXPECT_FALSE(doc.contains("segmentOffset")) << c.text;
      EXPECT_EQ(doc["metadata"], Json::parse(R"({"frequency":[],"ipa":[],"pitch":[]})"));
    }
  }
  Json full = scan("日本は");
  EXPECT_EQ(full["metadata"]["pitch"], Json::parse(R"([{"data":{"reading":"にほん"},"dictionary":"Main"}])"));
  EXPECT_EQ(full["kanji"].size(), 2u);
  EXPECT_EQ(full["terms"][0]["expression"], "日本");
}

// The lookup command puts hair before god for the same text; here the score alone decides, so god
// at 50 leads.
TEST_F(Lookups, SmartScanSortsTheKeptRecordsByScore) {
  // Written かみ matches first in the query; the kept records are sorted
  // by score whatever the query's order: god (50), hair (20), paper (1), 紙.
  Json doc = scan("かみ");
  std::vector<std::string> order;
  for (auto& t : doc["terms"]) order.push_back(t["displayDefinitions"][0]);
  EXPECT_EQ(order, (std::vector<std::string>{"god", "hair", "paper", "paper (kanji)"}));
}

TEST_F(Lookups, TheCommandLine) {
  const std::string usage =
      "usage: japanese-dictionary [--db PATH] [--pretty] "
      "import|install-recommended|list|lookup|scan|scan-smart|kanji|remove|anki-status|anki-launch|anki-add";
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } errors[] = {
      {{}, usage},
      {{"lookup"}, usage},
      {{"list", "extra"}, usage},
      {{"LIST"}, usage},
      {{"anki-add", "a", "b"}, usage},
      {{"--pretty=1", "list"}, "unknown option: --pretty"},
      {{"--foo=1", "list"}, "unknown option: --foo"},
      {{"list", "--limit"}, "missing value for --limit"},
      {{"--limit=", "list"}, "cannot parse integer from empty string"},
      {{"--limit=abc", "anki-status"}, "invalid digit found in string"},
      {{"--limit", "99999999999999999999", "list"}, "number too large to fit in target type"},
      {{"--limit=x", "--max-chars=y", "list"}, "invalid digit found in string"},
      {{"--max-chars=-99999999999999999999", "list"}, "number too small to fit in target type"},
      {{"--pretty", "--limit=", "list"}, "cannot parse integer from empty string"},
  };
  // The error helper also demands exit status 1 and one compact line, so the row with --pretty
  // shows that errors are not indented.
  for (const auto& c : errors) EXPECT_EQ(error(c.args), c.error) << testing::PrintToString(c.args);

  auto pretty = run({"--pretty", "lookup", "本"});
  EXPECT_EQ(pretty.out, run({"lookup", "本", "--pretty"}).out);
  EXPECT_EQ(pretty.out, python_compact(run({"lookup", "本"}).out, 2));
  EXPECT_EQ(run({"--pretty", "kanji", "x"}).out, "{\n  \"kanji\": [],\n  \"query\": \"x\"\n}\n");
  EXPECT_EQ(ok({"lookup", "--", "--pretty"})["query"], "--pretty");
  // The first -- ends the options, so the second is an ordinary word and becomes the query; a
  // third makes one word too many.
  EXPECT_EQ(ok({"--", "lookup", "--"})["query"], "--");
  EXPECT_EQ(error({"--", "lookup", "--", "--"}), usage);
  EXPECT_EQ(ok({"lookup", "-x"})["query"], "-x");

  struct Limit {
    std::string value;
    std::size_t terms;
  } limits[] = {{"--limit=0", 1}, {"--limit=-5", 1}, {"--limit=+2", 2}, {"--limit=1000", 4}};
  // Values below 1 are raised to 1, a plus sign is accepted, and 1000 yields the four rows there
  // are.
  for (const auto& l : limits) EXPECT_EQ(ok({l.value, "lookup", "かみ"})["terms"].size(), l.terms) << l.value;
  // 500 characters are held to 128.
  std::string beyond, within;
  for (int i = 0; i < 128; ++i) beyond += "を";
  // Each を takes 3 bytes, so this drops two of them: 126 plus 日本 makes exactly 128 characters. It
  // must be copied before the next line lengthens the source, whose 日本 then lies at characters 129
  // and 130.
  within = beyond.substr(6) + "日本";
  beyond += "日本";
  EXPECT_EQ(ok({"scan-smart", beyond, "--max-chars", "500"})["matched"], "");
  EXPECT_EQ(ok({"scan-smart", within, "--max-chars", "500"})["matched"], "日本");
}

// The plans are taken from the texts below, not from a run of the program.
TEST_F(Lookups, TheTermStatementsUseBothIndexes) {
  const char* statements[] = {
      "SELECT t.expression,t.reading,t.definition_tags,t.rules,t.score,t.glossary_json,t.sequence,t.term_tags,d.title "
      "FROM terms t JOIN dictionaries d ON d.id=t.dictionary_id WHERE t.expression=?1 OR t.reading=?1 ORDER BY CASE "
      "WHEN t.expression=?1 THEN 0 ELSE 1 END,t.score DESC,t.id LIMIT ?2",
      "SELECT t.expression,t.reading,t.definition_tags,t.rules,t.score,t.glossary_json,t.sequence,t.term_tags,d.title "
      "FROM terms t JOIN dictionaries d ON d.id=t.dictionary_id WHERE t.expression=?1 ORDER BY t.score DESC,t.id "
      "LIMIT ?2",
  };
  std::string both = sql(std::string("EXPLAIN QUERY PLAN ") + statements[0]);
  // This plan step means that each side of the OR is searched through its own index and the rows
  // are merged.
  EXPECT_NE(both.find("MULTI-INDEX OR"), std::string::npos) << both;
  EXPECT_NE(both.find("terms_expression_idx"), std::string::npos) << both;
  EXPECT_NE(both.find("terms_reading_idx"), std::string::npos) << both;
  EXPECT_EQ(both.find("SCAN t"), std::string::npos) << both;
  std::string one = sql(std::string("EXPLAIN QUERY PLAN ") + statements[1]);
  EXPECT_NE(one.find("terms_expression_idx"), std::string::npos) << one;
  EXPECT_EQ(one.find("SCAN t"), std::string::npos) << one;
}

TEST_F(Lookups, ALockedDatabaseFailsAfterTheBusyTimeout) {
  // sqlite3 holds an exclusive lock until its standard input closes.
  const fs::path release = box.root / "release";
  // The arguments are the database, the output file and the release file. The pipe stays open
  // until the release file exists; then sqlite3 reads the end of its input, exits and drops the
  // lock.
  testkit::write_file(box.root / "hold.sh",
                      "#!/bin/sh\n(printf 'BEGIN EXCLUSIVE;\\nSELECT 42;\\n'; while [ ! -e \"$3\" ]; do sleep 0.1; done) |"
                      " /usr/bin/sqlite3 \"$1\" > \"$2\"\n",
                      fs::perms(0755));
  testkit::RunOptions bg;
  bg.timeout = std::chrono::milliseconds(60000);
  // The run blocks until the script ends, so it needs its own thread. Nothing before the join may
  // return early, since destroying a joinable thread ends the process.
  std::thread holder([&] { box.run((box.root / "hold.sh").string(), {db.string(), (box.root / "held").string(), release.string()}, bg); });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The 42 is printed after BEGIN EXCLUSIVE has run, so seeing it shows that the lock is held.
  while ((!fs::exists(box.root / "held") || testkit::read_file(box.root / "held") != "42\n") &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto start = std::chrono::steady_clock::now();
  auto r = run({"lookup", "本"});
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.out, "{\"error\":\"database is locked\",\"ok\":false}\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_GE(waited, std::chrono::milliseconds(4900));
  // This must come before the join, which would otherwise wait for the holder's 60 second timeout.
  testkit::write_file(release, "");
  holder.join();
}

}  // namespace
