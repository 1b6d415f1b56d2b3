// nexil-accel japanese-dictionary: where the database lies, its schema and
// listing, the import of Yomitan archives (all or nothing) and the
// download of the recommended dictionary.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/e2e/japanese_dictionary_fixture.h"
#include "tests/testkit/http_server.h"

// Checks what nexil-accel japanese-dictionary leaves on disk: where the database is made, its
// tables and indexes, and the rows that import, remove and install-recommended write or delete.
// Most tests build an archive with zip, run the command on it, and then read the database with the
// sqlite3 program, so the stored data is judged apart from the program's own output. The member db
// names the file that both run and sql use, and a test that wants another database assigns it
// first. The later tests cover failure halfway, size and memory limits, and downloads from a local
// server.
extern char** environ;

namespace {

using namespace dictionary_test;

// Imports as 2 terms, 1 metadata row and 1 kanji, the counts that the tests below rely on. Members
// of extra are merged into index.json, which is how a test sets a format or a version.
Json small_dictionary(const std::string& title, Json extra = Json::object()) {
  return Json::array({index(title, std::move(extra)),
                      entry("term_bank_1.json", Json::array({term("猫", "ねこ", 5, {"cat"}), term("犬", "いぬ", 3, {"dog"})})),
                      entry("term_meta_bank_1.json", Json::array({Json::array({"猫", "freq", 7})})),
                      entry("kanji_bank_1.json", Json::array({Json::array({"猫", "ビョウ", "ねこ", "", {"cat"}, Json::object()})}))});
}

// Listing is enough to create the database: the command makes the missing directories, the file
// and the schema before it answers.
TEST_F(Dictionary, AFreshPathIsMadeWithItsParents) {
  db = box.root / "a" / "b" / "c.sqlite3";
  EXPECT_EQ(run({"list"}).out, "{\"dictionaries\":[]}\n");
  EXPECT_TRUE(fs::is_regular_file(db));
  EXPECT_EQ(sql(".tables"), "dictionaries  kanji         term_meta     terms       \n");
  // Names that begin with sqlite_ belong to SQLite itself, such as the indexes it makes for unique
  // columns, so they are left out.
  EXPECT_EQ(sql("SELECT name FROM sqlite_master WHERE type='index' AND name NOT LIKE 'sqlite_%' ORDER BY name"),
            "kanji_character_idx\nkanji_dictionary_idx\nterm_meta_dictionary_idx\nterm_meta_expression_idx\n"
            "terms_dictionary_idx\nterms_expression_idx\nterms_reading_idx\n");
  // Opening again changes nothing.
  const std::string schema = sql(".schema");
  EXPECT_EQ(run({"list"}).out, "{\"dictionaries\":[]}\n");
  EXPECT_EQ(sql(".schema"), schema);
  EXPECT_EQ(sql("PRAGMA foreign_key_list(terms)"), "0|0|dictionaries|dictionary_id|id|NO ACTION|CASCADE|NONE\n");
}

// Three dictionaries written straight into a database, with rows of each
// kind spread among them and one dictionary that owns none, in a database
// made before the indexes of each dictionary's rows; and its list.
const char* const kBeforeOwnerIndexes =
    "DROP INDEX IF EXISTS terms_dictionary_idx;DROP INDEX IF EXISTS term_meta_dictionary_idx;"
    "DROP INDEX IF EXISTS kanji_dictionary_idx;";
// A table n holding the numbers 1 to 12, from which the inserts below make their rows.
#define NUMBERS "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<12) "
// Rows are interleaved so that a wrong owner shows. Terms 1, 4, 7 and 10 leave remainder 1 and go
// to dictionary 5, the other eight to 7. Metadata 1 to 4 goes to 2, and 5 and 6 to 7. Kanji 1 to 3
// goes to 5.
const char* const kThreeDictionaries =
    "INSERT INTO dictionaries(id,title,revision,format,source_path,imported_at) VALUES"
    "(7,'beta','r2',3,'/d/beta.zip','2026-01-02T03:04:05.006+00:00'),"
    "(2,'Alpha','',NULL,'','2025-12-31T23:59:59.999+00:00'),"
    "(5,'Ünï \"code\"','v1',2,'/d/ü.zip','2026-06-01T00:00:00.000+00:00');"
    NUMBERS "INSERT INTO terms(dictionary_id,expression,glossary_json) "
    "SELECT CASE i%3 WHEN 0 THEN 7 WHEN 1 THEN 5 ELSE 7 END,'t'||i,'[]' FROM n;"
    NUMBERS "INSERT INTO term_meta(dictionary_id,expression,meta_type,data_json) "
    "SELECT CASE WHEN i<=4 THEN 2 ELSE 7 END,'m'||i,'freq','1' FROM n WHERE i<=6;"
    NUMBERS "INSERT INTO kanji(dictionary_id,character,meanings_json,stats_json) "
    "SELECT 5,'k'||i,'[]','{}' FROM n WHERE i<=3;";
#undef NUMBERS
// The order is that of the titles, so the ids run 2, 7, 5. Counts of zero are printed, a missing
// format is null, and the quotes in the last title are escaped.
const char* const kThreeListed =
    "{\"dictionaries\":["
    "{\"format\":null,\"id\":2,\"imported_at\":\"2025-12-31T23:59:59.999+00:00\",\"kanji\":0,\"metadata\":4,"
    "\"revision\":\"\",\"source_path\":\"\",\"terms\":0,\"title\":\"Alpha\"},"
    "{\"format\":3,\"id\":7,\"imported_at\":\"2026-01-02T03:04:05.006+00:00\",\"kanji\":0,\"metadata\":2,"
    "\"revision\":\"r2\",\"source_path\":\"/d/beta.zip\",\"terms\":8,\"title\":\"beta\"},"
    "{\"format\":2,\"id\":5,\"imported_at\":\"2026-06-01T00:00:00.000+00:00\",\"kanji\":3,\"metadata\":0,"
    "\"revision\":\"v1\",\"source_path\":\"/d/ü.zip\",\"terms\":4,\"title\":\"Ünï \\\"code\\\"\"}]}\n";

// The list byte for byte, counted through the indexes made on opening,
// and a removal that takes the rows of its dictionary and no other's.
TEST_F(Dictionary, ListAndRemoveOnAnOlderDatabase) {
  // The first run makes the schema; the statements after it drop the three indexes again and fill
  // the tables.
  ok({"list"});
  sql(std::string(kBeforeOwnerIndexes) + kThreeDictionaries);
  // Opening for this list has to put the indexes back, since the plan read next depends on them.
  EXPECT_EQ(run({"list"}).out, kThreeListed);
  const std::string plan = sql(
      "EXPLAIN QUERY PLAN SELECT (SELECT COUNT(*) FROM terms t WHERE t.dictionary_id=d.id),"
      "(SELECT COUNT(*) FROM term_meta m WHERE m.dictionary_id=d.id),"
      "(SELECT COUNT(*) FROM kanji k WHERE k.dictionary_id=d.id) FROM dictionaries d");
  // A covering index answers the count without reading the table's rows. If an index were missing,
  // the plan would name another way to find the rows and the search text would not be found.
  for (const char* search : {"t USING COVERING INDEX terms_dictionary_idx", "m USING COVERING INDEX term_meta_dictionary_idx",
                             "k USING COVERING INDEX kanji_dictionary_idx"})
    EXPECT_NE(plan.find(std::string("SEARCH ") + search + " (dictionary_id=?)"), std::string::npos) << plan;

  // Titles are matched with their case, so alpha does not remove Alpha, and the list afterwards is
  // unchanged.
  EXPECT_EQ(run({"remove", "alpha"}).out, "{\"ok\":false,\"removed\":\"\"}\n");
  EXPECT_EQ(run({"list"}).out, kThreeListed);
  EXPECT_EQ(run({"remove", "beta"}).out, "{\"ok\":true,\"removed\":\"beta\"}\n");
  EXPECT_EQ(run({"list"}).out,
            "{\"dictionaries\":["
            "{\"format\":null,\"id\":2,\"imported_at\":\"2025-12-31T23:59:59.999+00:00\",\"kanji\":0,\"metadata\":4,"
            "\"revision\":\"\",\"source_path\":\"\",\"terms\":0,\"title\":\"Alpha\"},"
            "{\"format\":2,\"id\":5,\"imported_at\":\"2026-06-01T00:00:00.000+00:00\",\"kanji\":3,\"metadata\":0,"
            "\"revision\":\"v1\",\"source_path\":\"/d/ü.zip\",\"terms\":4,\"title\":\"Ünï \\\"code\\\"\"}]}\n");
  // GROUP BY 2 groups by the dictionary id. With beta gone, its eight terms and two metadata rows
  // are missing, while the rows of dictionaries 2 and 5 are complete.
  EXPECT_EQ(sql("SELECT 'terms',dictionary_id,group_concat(expression) FROM terms GROUP BY 2 UNION ALL "
                "SELECT 'meta',dictionary_id,group_concat(expression) FROM term_meta GROUP BY 2 UNION ALL "
                "SELECT 'kanji',dictionary_id,group_concat(character) FROM kanji GROUP BY 2"),
            "terms|5|t1,t4,t7,t10\nmeta|2|m1,m2,m3,m4\nkanji|5|k1,k2,k3\n");
}

// An older database that this user may only read is listed as it is, its
// indexes not made.
TEST_F(Dictionary, AnOlderDatabaseThatMayOnlyBeReadIsListedAsItWas) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes a file of mode 0444 all the same";
  ok({"list"});
  sql(std::string(kBeforeOwnerIndexes) + kThreeDictionaries);
  fs::permissions(db, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // The same counts must come out without the indexes, and failing to create them must not fail
  // the command.
  EXPECT_EQ(run({"list"}).out, kThreeListed);
  // Zero shows that the file was left as it was, so the list above was made without the indexes.
  EXPECT_EQ(sql("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE '%dictionary_idx'"), "0\n");
}

TEST_F(Dictionary, TheDefaultPathAndABareFileName) {
  // The runs start in this directory so that a relative data home, if it were used, would show up
  // as cwd/rel.
  fs::create_directories(box.root / "cwd");
  struct Case {
    // An empty or relative XDG_DATA_HOME falls back to .local/share under HOME. The last case
    // gives an absolute data home and no HOME, which must be enough.
    std::optional<std::string> xdg_data, home;
    fs::path want;
  } cases[] = {
      {(box.root / "xdg").string(), box.home.string(), box.root / "xdg/nexil/japanese-dictionaries.sqlite3"},
      {"", box.home.string(), box.home / ".local/share/nexil/japanese-dictionaries.sqlite3"},
      {"rel", box.home.string(), box.home / ".local/share/nexil/japanese-dictionaries.sqlite3"},
      {(box.root / "xdg2").string(), std::nullopt, box.root / "xdg2/nexil/japanese-dictionaries.sqlite3"},
  };
  for (const auto& c : cases) {
    testkit::RunOptions o;
    o.env["XDG_DATA_HOME"] = c.xdg_data;
    o.env["HOME"] = c.home;
    o.cwd = box.root / "cwd";
    // The sandbox is called directly because the fixture's run would add --db and bypass the
    // default path.
    auto r = box.run("nexil-accel", {"japanese-dictionary", "list"}, o);
    EXPECT_EQ(r.out, "{\"dictionaries\":[]}\n") << c.want;
    // The second and third cases lead to the same file, so for the third it is the absence of
    // cwd/rel, checked after the loop, that tells the paths apart.
    EXPECT_TRUE(fs::is_regular_file(c.want)) << c.want;
  }
  EXPECT_FALSE(fs::exists(box.root / "cwd/rel")) << "a relative data home is ignored";
  fs::create_directories(box.root / "bare");
  testkit::RunOptions o;
  o.cwd = box.root / "bare";
  // A bare name has no parent directory to make, and the file must land in the working directory.
  auto r = box.run("nexil-accel", {"japanese-dictionary", "--db", "only.sqlite3", "list"}, o);
  EXPECT_EQ(r.out, "{\"dictionaries\":[]}\n");
  EXPECT_TRUE(fs::is_regular_file(box.root / "bare/only.sqlite3"));
  // A directory that cannot be made: the OS's text.
  testkit::write_file(box.root / "file", "x");
  // The parent path runs through a regular file, so making the directories fails and the system's
  // own message is reported.
  db = box.root / "file/sub/d.sqlite3";
  EXPECT_EQ(error({"list"}), "Not a directory (os error 20)");
}

TEST_F(Dictionary, ImportListAndRemove) {
  // Three ways to state the format: beta gives format, gamma gives the older key version, and
  // Alpha gives neither and is listed as null.
  auto beta = zip("beta.zip", small_dictionary("beta", {{"format", 3}}));
  auto alpha = zip("alpha.zip", small_dictionary("Alpha"));
  auto gamma = zip("gamma.zip", small_dictionary("gamma", {{"version", 2}}));
  EXPECT_EQ(run({"import", beta.string()}).out,
            "{\"kanji\":1,\"metadata\":1,\"ok\":true,\"revision\":\"rev1\",\"terms\":2,\"title\":\"beta\"}\n");
  // Imported after beta but listed before it, so the order cannot come from the ids.
  ok({"import", alpha.string()});
  ok({"import", gamma.string()});
  auto r = run({"list"});
  EXPECT_EQ(r.out, python_compact(r.out));
  Json list = Json::parse(r.out)["dictionaries"];
  // A fatal check, because the lines after it index into the list.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["title"], "Alpha");
  EXPECT_EQ(list[1]["title"], "beta");
  EXPECT_EQ(list[2]["title"], "gamma");
  EXPECT_TRUE(list[0]["format"].is_null());
  EXPECT_EQ(list[1]["format"], 3);
  EXPECT_EQ(list[2]["format"], 2);
  // The stored path is the resolved one, so the expectation is made canonical too.
  EXPECT_EQ(list[1]["source_path"], fs::canonical(beta).string());
  EXPECT_EQ(list[1]["terms"], 2);
  EXPECT_EQ(list[1]["metadata"], 1);
  EXPECT_EQ(list[1]["kanji"], 1);
  // The time is UTC with exactly three digits of milliseconds and a written +00:00 offset.
  EXPECT_TRUE(testkit::python("import re,sys; print(bool(re.fullmatch(r'\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\+00:00', sys.stdin.read())))",
                              list[1]["imported_at"].get<std::string>()) == "True\n");

  EXPECT_EQ(run({"remove", "nothing"}).out, "{\"ok\":false,\"removed\":\"\"}\n");
  EXPECT_EQ(run({"remove", "beta"}).out, "{\"ok\":true,\"removed\":\"beta\"}\n");
  // Three imports of 2 terms, 1 metadata row and 1 kanji, less the one removed, leave 4, 2 and 2.
  EXPECT_EQ(sql("SELECT (SELECT COUNT(*) FROM terms),(SELECT COUNT(*) FROM term_meta),(SELECT COUNT(*) FROM kanji)"),
            "4|2|2\n");
  EXPECT_EQ(sql("SELECT COUNT(*) FROM terms t JOIN dictionaries d ON d.id=t.dictionary_id WHERE d.title='beta'"), "0\n");

  // The same archive twice: one copy, the same counts.
  auto again = ok({"import", alpha.string()});
  EXPECT_EQ(again["terms"], 2);
  EXPECT_EQ(sql("SELECT COUNT(*) FROM dictionaries WHERE title='Alpha'"), "1\n");
  EXPECT_EQ(sql("SELECT COUNT(*) FROM terms"), "4\n");
}

// Each row is one archive and its outcome. Banks are read in the order of their numbers, not of
// their names or places in the archive: 1, 2, +3, 10 in the bank order case. Names with no number,
// a negative one or an upper-case suffix are passed over, which is why seven banks yield four
// terms.
TEST_F(Dictionary, ArchivesAsTheImportReadsThem) {
  const Json bank = Json::array({term("a", "", 1, {"x"})});
  // Gives the bank as raw text, so it can hold JSON that does not parse. In the nesting cases the
  // bank and the entry are two levels, so 125 brackets reach level 127 and import, while the 126th
  // reaches level 128. That bracket follows 17 characters, hence the error at column 143.
  auto text_bank = [](const std::string& text) { return Json{{"name", "term_bank_1.json"}, {"text", text}}; };
  struct Case {
    const char* what;
    Json entries;
    std::string want;  // the result, or the error
    // Left null where the order of the rows is not in question.
    const char* rows = nullptr;  // expressions of the terms in row order
  } cases[] = {
      {"only sub/index.json", Json::array({entry("sub/index.json", {{"title", "S"}}), entry("term_bank_1.json", bank)}),
       R"({"kanji":0,"metadata":0,"ok":true,"revision":"","terms":1,"title":"S"})"},
      {"the top-level index wins",
       Json::array({entry("sub/index.json", {{"title", "Sub"}}), entry("index.json", {{"title", "Top"}}),
                    entry("term_bank_1.json", bank)}),
       R"({"kanji":0,"metadata":0,"ok":true,"revision":"","terms":1,"title":"Top"})"},
      {"a/ before bb/",
       Json::array({entry("bb/index.json", {{"title", "BB"}}), entry("a/index.json", {{"title", "A"}}),
                    entry("term_bank_1.json", bank)}),
       R"({"kanji":0,"metadata":0,"ok":true,"revision":"","terms":1,"title":"A"})"},
      {"bank order",
       Json::array({index("Order"), entry("term_bank_10.json", Json::array({term("ten", "", 0, Json::array())})),
                    entry("term_bank_2.json", Json::array({term("two", "", 0, Json::array())})),
                    entry("dict/term_bank_+3.json", Json::array({term("three", "", 0, Json::array())})),
                    entry("term_bank_.json", Json::array({term("none", "", 0, Json::array())})),
                    entry("term_bank_-1.json", Json::array({term("minus", "", 0, Json::array())})),
                    entry("term_bank_1.JSON", Json::array({term("upper", "", 0, Json::array())})),
                    entry("dict/term_bank_1.json", Json::array({term("one", "", 0, Json::array())}))}),
       R"({"kanji":0,"metadata":0,"ok":true,"revision":"rev1","terms":4,"title":"Order"})", "one,two,three,ten"},
      {"a code page 437 name, a byte-order mark, stored",
       Json::array({index("CP"), Json{{"raw_name", "81ff2f7465726d5f62616e6b5f312e6a736f6e"}, {"json", bank}, {"bom", true}},
                    Json{{"name", "term_bank_2.json"}, {"json", Json::array({term("b", "", 0, Json::array())})}, {"stored", true}}}),
       R"({"kanji":0,"metadata":0,"ok":true,"revision":"rev1","terms":2,"title":"CP"})", "a,b"},
      {"no index", Json::array({entry("term_bank_1.json", bank)}), "not a Yomitan dictionary: index.json is missing"},
      {"empty archive", Json::array(), "not a Yomitan dictionary: index.json is missing"},
      {"index and other JSON only", Json::array({index("X"), entry("tag_bank_1.json", Json::array()), entry("styles.json", Json::array())}),
       "dictionary archive contains no supported Yomitan banks"},
      {"title with spaces", Json::array({entry("index.json", {{"title", "  Jitendex  "}}), entry("term_bank_1.json", bank)}),
       R"({"kanji":0,"metadata":0,"ok":true,"revision":"","terms":1,"title":"Jitendex"})"},
      {"title of spaces", Json::array({entry("index.json", {{"title", "   "}}), entry("term_bank_1.json", bank)}),
       "dictionary index has no title"},
      {"no title", Json::array({entry("index.json", Json::array()), entry("term_bank_1.json", bank)}),
       "dictionary index has no title"},
      {"numeric title, revision untrimmed",
       Json::array({entry("index.json", {{"title", 5}, {"revision", " r "}}), entry("term_bank_1.json", bank)}),
       R"({"kanji":0,"metadata":0,"ok":true,"revision":" r ","terms":1,"title":"5"})"},
      {"index not JSON", Json::array({Json{{"name", "index.json"}, {"text", "{\n  \"title\": \"x\",\n}"}}, entry("term_bank_1.json", bank)}),
       "trailing comma at line 3 column 1"},
      {"bank not an array", Json::array({index("B"), entry("term_bank_1.json", {{"a", 1}})}), "malformed dictionary entry"},
      {"short term", Json::array({index("B"), entry("term_bank_1.json", Json::array({Json::array({"a", "", "", "", 0, Json::array(), 0})}))}),
       "malformed dictionary entry"},
      {"expression", Json::array({index("B"), entry("term_bank_1.json", Json::array({Json::array({1, "", "", "", 0, Json::array(), 0, ""})}))}),
       "invalid term expression"},
      {"reading", Json::array({index("B"), entry("term_bank_1.json", Json::array({Json::array({"a", nullptr, "", "", 0, Json::array(), 0, ""})}))}),
       "invalid term reading"},
      {"glossary", Json::array({index("B"), entry("term_bank_1.json", Json::array({Json::array({"a", "", "", "", 0, "gloss", 0, ""})}))}),
       "invalid term glossary"},
      {"kanji not a string",
       Json::array({index("B"), entry("kanji_bank_1.json", Json::array({Json::array({1, "", "", "", {}, Json::object()})}))}),
       "invalid kanji character"},
      {"kanji stats not an object",
       Json::array({index("B"), entry("kanji_bank_1.json", Json::array({Json::array({"日", "", "", "", Json::array(), Json::array()})}))}),
       "invalid kanji entry"},
      // A bank is read entry by entry, yet fails as its parse as a whole
      // would: a fault anywhere in it outranks an entry refused before.
      {"a refused entry, then a fault further on",
       Json::array({index("B"), text_bank("[[\"a\",\"\",\"\"],\n[\"b\",\"\",\"\",\"\",0,[],0,\"\"],\n[\"c\" \"x\"]]")}),
       "expected `,` or `]` at line 3 column 6"},
      {"a fault in an item no column takes",
       Json::array({index("B"), text_bank(R"([["a","","","",0,[],0,"",{"x": [}]])")}), "expected value at line 1 column 33"},
      {"more than the list", Json::array({index("B"), text_bank(R"([["b","","","",0,[],0,""]] x)")}),
       "trailing characters at line 1 column 28"},
      {"a refused glossary, then the end of the bank",
       Json::array({index("B"), text_bank(R"([["a","","","",0,"g",0,""], ["b")")}), "EOF while parsing a list at line 1 column 32"},
      {"an empty bank", Json::array({index("B"), text_bank("")}), "EOF while parsing a value at line 1 column 0"},
      {"a bank of an object that does not parse", Json::array({index("B"), text_bank(R"({"a": 1,})")}),
       "trailing comma at line 1 column 9"},
      {"an entry that is no list", Json::array({index("B"), text_bank(R"([1, ["b","","","",0,[],0,""]])")}),
       "malformed dictionary entry"},
      {"nesting at the limit",
       Json::array({index("B"), text_bank(R"([["b","","","",0,)" + std::string(125, '[') + std::string(125, ']') + R"(,0,""]])")}),
       R"({"kanji":0,"metadata":0,"ok":true,"revision":"rev1","terms":1,"title":"B"})"},
      {"nesting past the limit",
       Json::array({index("B"), text_bank(R"([["b","","","",0,)" + std::string(126, '[') + std::string(126, ']') + R"(,0,""]])")}),
       "recursion limit exceeded at line 1 column 143"},
      {"skipped metadata",
       Json::array({index("M"), entry("term_meta_bank_1.json", Json::array({Json::array({"a", "kanji", 1}), Json::array({5, "freq", 1}),
                                                                             Json::array({"a", "pitch", {{"reading", "a"}}}),
                                                                             Json::array({"a", "ipa", nullptr})}))}),
       R"({"kanji":0,"metadata":2,"ok":true,"revision":"rev1","terms":0,"title":"M"})"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets its own database, so the counts below cannot include rows from an earlier
    // one.
    db = box.root / ("case" + std::to_string(++n) + ".sqlite3");
    auto archive = zip("case.zip", c.entries);
    auto r = run({"import", archive.string()});
    // The first character tells a result from an error message, so want must not be empty.
    if (c.want.front() == '{') {
      EXPECT_EQ(r.out, c.want + "\n") << c.what;
    } else {
      // The message is put into the JSON unescaped, so an expected error must hold no quotes,
      // backslashes or control characters.
      EXPECT_EQ(r.out, "{\"error\":\"" + c.want + "\",\"ok\":false}\n") << c.what;
      // The tables exist even though the import failed, and no dictionary row is left behind.
      EXPECT_EQ(sql("SELECT COUNT(*) FROM dictionaries"), "0\n") << c.what;
    }
    if (c.rows) {
      // The inner query sorts by id so that the names are joined in the order the rows were
      // inserted.
      std::string got = sql("SELECT group_concat(expression) FROM (SELECT expression FROM terms ORDER BY id)");
      EXPECT_EQ(got, std::string(c.rows) + "\n") << c.what;
    }
  }
}

// Shows how values of an unexpected type are turned into column values. Text columns take strings
// as they are, null as empty text and other values as JSON text, so the list of rules in row b is
// stored as ["v5"].
TEST_F(Dictionary, TermColumnsAsStored) {
  auto archive = zip("cols.zip", Json::array({index("Cols", {{"format", "3"}, {"version", 4}}),
      entry("term_bank_1.json", Json::array({
          Json::array({"a", "r", "tag1 tag2", "v1 vs", "12.5", {"x"}, 3.0, "P"}),
          Json::array({"b", "", nullptr, Json::array({"v5"}), nullptr, Json::array({Json{{"k", 1}, {"b", "é"}}}), "7", 5}),
          Json::array({"c", "", true, 1, "inf", Json::array(), -3, nullptr}),
          Json::array({"d", "", "", "", "nan", Json::array(), 9223372036854775807, ""}),
          Json::array({"e", "", "", "", "1e999", Json::array(), 9223372036854775808u, ""}),
          Json::array({"f", "", "", "", "-2e-3", Json::array(), 0, ""}),
          Json::array({"g", "", "", "", " 1", Json::array(), 0, ""}),
          Json::array({"h", "", "", "", 7, Json::array(), 0, ""})}))}));
  ok({"import", archive.string()});
  // The format is a string, not a number, so it is stored as NULL, and version is not used in its
  // place.
  EXPECT_EQ(sql("SELECT format IS NULL FROM dictionaries"), "1\n");
  // A score may be a number or a numeric string; inf, nan, null and a string with a leading space
  // give 0, and 1e999 gives infinity. A sequence must be an integer that fits in 64 signed bits:
  // 3.0, the string 7 and 9223372036854775808 become -1, while 9223372036854775807 is kept.
  EXPECT_EQ(sql("SELECT expression,reading,definition_tags,rules,score,glossary_json,sequence,term_tags FROM terms ORDER BY id"),
            "a|r|tag1 tag2|v1 vs|12.5|[\"x\"]|-1|P\n"
            "b|||[\"v5\"]|0.0|[{\"b\":\"é\",\"k\":1}]|-1|5\n"
            "c||true|1|0.0|[]|-3|\n"
            "d||||0.0|[]|9223372036854775807|\n"
            "e||||Inf|[]|-1|\n"
            "f||||-0.002|[]|0|\n"
            "g||||0.0|[]|0|\n"
            "h||||7.0|[]|0|\n");
}

TEST_F(Dictionary, AwkwardBanksAreStoredAsWritten) {
  // Members out of order and repeated, escapes, wide and negative-zero
  // numbers, nesting and items past the ones a column takes, in all three
  // kinds of bank: the rows are those of a bank parsed whole.
  auto bank = [](const std::string& name, const std::string& text) { return Json{{"name", name}, {"text", text}}; };
  // The banks are raw text because a Json value could not carry repeated members, escapes or the
  // spelling of numbers such as 1.50.
  auto archive = zip("awkward.zip", Json::array({index("Awk"),
      bank("term_bank_1.json", R"J([ ["猫", "ねこ", "n  v", {"b":1,"a":[1,2,{"z":null,"y":false}]}, -0, )J"
           R"J([{"type":"structured-content","content":{"tag":"ruby","content":["猫",{"tag":"rt","content":"ねこ"}]},"a":1,"a":2}, )J"
           R"J("\u00e9\ud83d\ude00\t\"q\"", 1.50, 1e2, 18446744073709551616, -9223372036854775809, {"": 0, "\u0000": 1, "Z": 2, "é": 3}], )J"
           R"J(18446744073709551615, [1], "extra", {"x": []}] ,
 ["a", "", null, true, "1e400", [], 1.0, {"k": "v"}],
 ["b", "", 12, 3.25, 7.5, [[[]]], "9", false, 1, 2],
 ["c", "", "", "", [5], [], -5, null]
])J"),
      bank("term_meta_bank_1.json", R"J([["猫","freq",{"value":3,"displayValue":"3㋕"}],["猫","pitch",{"reading":"ねこ","pitches":[{"position":1}]}],)J"
           R"J(["猫","ipa",null],["x","other",1],[1,"freq",2],["猫","freq",-0.0,"more"]])J"),
      bank("kanji_bank_1.json", R"J([["猫","ビョウ","ねこ","jouyou",["cat","feline"],{"strokes":"11","grade":"8","b":1,"b":{"c":2}}],)J"
           R"J(["犬","ケン",null,3,[],{}, "x"]])J")}));
  // Two of the six metadata entries are skipped without an error: the type other and the
  // expression that is a number.
  EXPECT_EQ(run({"import", archive.string()}).out,
            R"({"kanji":2,"metadata":4,"ok":true,"revision":"rev1","terms":4,"title":"Awk"})" "\n");
  // quote shows the type of a value, so empty text differs from NULL and 0.0 from 0. Members are
  // sorted by key and the last of a repeated key wins, so "a":1,"a":2 is stored as "a":2. Integers
  // outside 64 bits become floating-point numbers: 18446744073709551616 is written
  // 1.8446744073709552e19.
  EXPECT_EQ(sql("SELECT quote(expression),quote(reading),quote(definition_tags),quote(rules),quote(score),quote(glossary_json),"
                "quote(sequence),quote(term_tags) FROM terms ORDER BY id"),
            R"J('猫'|'ねこ'|'n  v'|'{"a":[1,2,{"y":false,"z":null}],"b":1}'|0.0|)J"
            R"J('[{"a":2,"content":{"content":["猫",{"content":"ねこ","tag":"rt"}],"tag":"ruby"},"type":"structured-content"},)J"
            R"J("é😀\t\"q\"",1.5,100.0,1.8446744073709552e19,-9.223372036854776e18,{"":0,"\u0000":1,"Z":2,"é":3}]'|-1|'[1]')J" "\n"
            R"J('a'|''|''|'true'|Inf|'[]'|-1|'{"k":"v"}')J" "\n"
            R"J('b'|''|'12'|'3.25'|7.5|'[[[]]]'|-1|'false')J" "\n"
            R"J('c'|''|''|''|0.0|'[]'|-5|'')J" "\n");
  // Items past the third are dropped. A data value of null is kept as the text null, and the sign
  // of -0.0 survives here, though a score of -0 is stored as 0.0.
  EXPECT_EQ(sql("SELECT quote(expression),quote(meta_type),quote(data_json) FROM term_meta ORDER BY id"),
            R"J('猫'|'freq'|'{"displayValue":"3㋕","value":3}')J" "\n"
            R"J('猫'|'pitch'|'{"pitches":[{"position":1}],"reading":"ねこ"}')J" "\n"
            R"J('猫'|'ipa'|'null')J" "\n"
            R"J('猫'|'freq'|'-0.0')J" "\n");
  // A null reading becomes empty text and the number 3 the text 3. The repeated member b keeps its
  // last value, here an object.
  EXPECT_EQ(sql("SELECT quote(character),quote(onyomi),quote(kunyomi),quote(tags),quote(meanings_json),quote(stats_json) "
                "FROM kanji ORDER BY id"),
            R"J('猫'|'ビョウ'|'ねこ'|'jouyou'|'["cat","feline"]'|'{"b":{"c":2},"grade":"8","strokes":"11"}')J" "\n"
            R"J('犬'|'ケン'|''|'3'|'[]'|'{}')J" "\n");
}

TEST_F(Dictionary, AFailedReimportKeepsTheOldDictionaryWhole) {
  ok({"import", zip("good.zip", small_dictionary("Same")).string()});
  // The fault is the last entry of the second bank, seven items long where eight are needed. The
  // first bank and four entries come before it, so the import fails with good rows already read.
  Json bad_bank = Json::array();
  for (int i = 0; i < 4; ++i) bad_bank.push_back(term("w" + std::to_string(i), "", 0, Json::array()));
  bad_bank.push_back(Json::array({"short", "", "", "", 0, Json::array(), 0}));
  auto bad = zip("bad.zip", Json::array({index("Same"), entry("term_bank_1.json", Json::array({term("new", "", 0, Json::array())})),
                                          entry("term_bank_2.json", bad_bank)}));
  EXPECT_EQ(error({"import", bad.string()}), "malformed dictionary entry");
  Json list = ok({"list"})["dictionaries"];
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["terms"], 2);
  EXPECT_EQ(list[0]["metadata"], 1);
  // The path still names good.zip, so the old dictionary row itself was kept, not just its terms.
  EXPECT_EQ(list[0]["source_path"], fs::canonical(box.root / "good.zip").string());
  EXPECT_EQ(sql("SELECT group_concat(expression) FROM (SELECT expression FROM terms ORDER BY id)"), "猫,犬\n");
}

// SIGKILL cannot be caught, so the program gets no chance to clean up. What the next reader finds
// depends wholly on SQLite's journal.
TEST_F(Dictionary, AKilledImportLeavesTheDatabaseAsItWas) {
  ok({"import", zip("old.zip", small_dictionary("Big")).string()});
  Json bank = Json::array();
  // Ten banks of 40,000 terms make 400,000 rows, to keep the import running long enough to be
  // killed partway.
  for (int i = 0; i < 40000; ++i) bank.push_back(term("w" + std::to_string(i), "r", i, {"gloss"}));
  Json entries = Json::array({index("Big")});
  for (int b = 1; b <= 10; ++b) entries.push_back(entry("term_bank_" + std::to_string(b) + ".json", bank));
  auto big = zip("big.zip", entries);
  // Started by hand rather than through the sandbox because the test needs the process id. The
  // first argument is a full path, as posix_spawn does not search PATH.
  std::vector<std::string> args = {(testkit::bin_dir() / "nexil-accel").string(), "japanese-dictionary", "--db",
                                   db.string(), "import", big.string()};
  std::vector<char*> argv;
  // The pointers refer into the strings of args, which must stay unchanged until the process has
  // been started.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  // Once the journal exists the transaction has begun writing.
  const fs::path journal = db.string() + "-journal";
  // The deadline keeps the loop from running forever if no journal appears.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(journal) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // Gives the import time to write some rows, so that the kill falls inside the transaction.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // If the import had finished by itself, the checks below would say nothing about a kill, so the
  // test stops here.
  ASSERT_TRUE(WIFSIGNALED(status)) << "the import ended before it was killed";
  // This is the first opening after the kill, where SQLite finds the leftover journal and rolls
  // the unfinished transaction back.
  EXPECT_EQ(sql("PRAGMA integrity_check"), "ok\n");
  Json list = ok({"list"})["dictionaries"];
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["terms"], 2);
  EXPECT_EQ(sql("SELECT COUNT(*) FROM terms"), "2\n");
}

TEST_F(Dictionary, NoEntryIsReadPastTheLimit) {
  // Slow: three banks of 256 MiB of white space, deflated.
  constexpr long kLimit = 268435456;
  // The pad is the size of the whole entry, its text included: exactly 268435456 bytes import and
  // one byte more is refused. The third case also states a false size of 10 bytes in its header
  // and is refused with the same message.
  struct Case {
    Json bank;
    std::string want;
  } cases[] = {
      {Json{{"name", "term_bank_1.json"}, {"text", "[]"}, {"pad", kLimit}},
       R"({"kanji":0,"metadata":0,"ok":true,"revision":"rev1","terms":0,"title":"L"})"},
      {Json{{"name", "term_bank_1.json"}, {"text", "[]"}, {"pad", kLimit + 1}},
       R"({"error":"dictionary bank too large: term_bank_1.json","ok":false})"},
      {Json{{"name", "dict/term_bank_1.json"}, {"text", "[]"}, {"pad", kLimit + (1 << 20)}, {"declare", 10}},
       R"({"error":"dictionary bank too large: dict/term_bank_1.json","ok":false})"},
  };
  for (const auto& c : cases) {
    auto archive = zip("limit.zip", Json::array({index("L"), c.bank}));
    // The run gets 300 seconds because reading hundreds of megabytes can outlast the fixture's
    // usual limit.
    EXPECT_EQ(run({"import", archive.string()}, {.timeout = std::chrono::milliseconds(300000)}).out, c.want + "\n");
    fs::remove(archive);
  }
}

TEST_F(Dictionary, AnEntryIsHeldToItsDeclaredSize) {
  // Headers that understate an entry: it is refused at its first byte past
  // what they declare, never read on towards the limit, however much it
  // would inflate to; an entry as large as it says imports.
  struct Case {
    const char* name;
    Json bank;
    std::string want;
  } cases[] = {
      {"300 MB declared as 10 bytes",
       Json{{"name", "term_bank_1.json"}, {"text", "[]"}, {"pad", 300000000}, {"declare", 10}},
       R"({"error":"dictionary bank too large: term_bank_1.json","ok":false})"},
      {"one byte more than declared, stored",
       Json{{"name", "term_bank_1.json"}, {"text", "[]"}, {"pad", 12}, {"declare", 11}, {"stored", true}},
       R"({"error":"dictionary bank too large: term_bank_1.json","ok":false})"},
      {"as declared", Json{{"name", "term_bank_1.json"}, {"text", "[]"}, {"pad", 12}, {"declare", 12}},
       R"({"kanji":0,"metadata":0,"ok":true,"revision":"rev1","terms":0,"title":"D"})"},
  };
  // What the program itself takes, sanitizers and all.
  const long base_kb = run({"list"}).peak_kb;
  for (const auto& c : cases) {
    auto archive = zip("lies.zip", Json::array({index("D"), c.bank}));
    const auto start = std::chrono::steady_clock::now();
    auto r = run({"import", archive.string()});
    // Together with the memory check this shows that reading stops early: inflating 300 MB to the
    // end and then refusing it would give the same message.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << c.name;
    EXPECT_EQ(r.out, c.want + "\n") << c.name << r.err;
    // Both sides are in KiB, so the allowance is 32 MiB, far below the 300 MB that the first entry
    // would inflate to.
    EXPECT_LT(r.peak_kb - base_kb, 32 * 1024) << c.name << ": resident KiB beyond the program's own";
    fs::remove(archive);
  }
}

TEST_F(Dictionary, ABankCostsItsBytesNotItsEntries) {
  // 10 MiB of the smallest term there is, 400,000 of them in one
  // bank: held whole as a tree, such a bank takes over twenty times its
  // bytes; read entry by entry, little more than the bytes themselves.
  constexpr long kRows = 400000;
  const std::string row = R"(["a","a","","",0,[],0,""])";
  // A row is 25 bytes and a separator makes 26, so 400,000 rows come to 10,400,000 bytes, or
  // 10,156 KiB.
  const long bank_kb = (kRows * static_cast<long>(row.size() + 1)) / 1024;
  // One row and a count are passed on, so the test itself does not have to build or send the whole
  // bank.
  auto archive = zip("tiny.zip", Json::array({index("Tiny"), Json{{"name", "term_bank_1.json"}, {"row", row}, {"count", kRows}}}));
  // The sanitizers keep freed memory for a while; with little kept, the
  // peak is the program's own.
  box.env["ASAN_OPTIONS"] += ":quarantine_size_mb=4:thread_local_quarantine_size_kb=64";
  // Measured after the sanitizer option is set, so that both runs are under the same settings.
  const long base_kb = run({"list"}).peak_kb;
  auto r = run({"import", archive.string()}, {.timeout = std::chrono::milliseconds(300000)});
  EXPECT_EQ(r.out, R"({"kanji":0,"metadata":0,"ok":true,"revision":"rev1","terms":400000,"title":"Tiny"})" "\n") << r.err;
  // Three times the bank, about 30 MiB, leaves room for the bytes themselves and some working
  // memory but not for a tree of the whole bank.
  EXPECT_LT(r.peak_kb - base_kb, 3 * bank_kb) << "resident KiB beyond the program's own, for a bank of " << bank_kb;
  // Equal minimum and maximum mean that the glossaries are the same throughout, and the sum counts
  // the rows whose other columns are right.
  EXPECT_EQ(sql("SELECT COUNT(*),MIN(glossary_json),MAX(glossary_json),SUM(expression='a' AND reading='a' AND sequence=0) FROM terms"),
            "400000|[]|[]|400000\n");
}

TEST_F(Dictionary, AnUnreadableArchive) {
  testkit::write_file(box.root / "not.zip", "this is no zip file");
  // The wording for a file that is no archive is left open; the test asks only that there is a
  // message.
  EXPECT_FALSE(error({"import", (box.root / "not.zip").string()}).empty());
  EXPECT_EQ(error({"import", (box.root / "missing.zip").string()}), "No such file or directory (os error 2)");
  EXPECT_EQ(sql("SELECT COUNT(*) FROM dictionaries"), "0\n");
}

// Adds the directory that the local server hands out and the cache directory where the program
// puts its downloads.
struct Recommended : Dictionary {
  fs::path served = box.root / "served";
  fs::path cache = box.cache / "nexil/japanese-dictionary";
  // What is left in the cache directory. A missing directory counts as empty, since iterating over
  // it would throw.
  std::vector<fs::path> leftovers() {
    std::vector<fs::path> out;
    if (fs::exists(cache))
      for (auto& e : fs::directory_iterator(cache)) out.push_back(e.path());
    return out;
  }
};

TEST_F(Recommended, DownloadsAndImportsThenRemovesItsDirectory) {
  fs::create_directories(served);
  // The archive is made in the sandbox root and then moved under the name that the address asks
  // for.
  fs::rename(zip("j.zip", small_dictionary("Jitendex.org")), served / "jitendex-yomitan.zip");
  testkit::HttpServer server({.root = served});
  box.env["NEXIL_JITENDEX_URL"] = server.url("/files/jitendex-yomitan.zip");
  EXPECT_EQ(run({"install-recommended"}).out,
            "{\"kanji\":1,\"metadata\":1,\"ok\":true,\"revision\":\"rev1\",\"terms\":2,\"title\":\"Jitendex.org\"}\n");
  // The program's cache directory stays, while the download's own directory inside it is gone.
  EXPECT_TRUE(fs::is_directory(cache));
  EXPECT_TRUE(leftovers().empty());
  std::string source = sql("SELECT source_path FROM dictionaries");
  // The recorded source is the downloaded file in a directory whose name starts with jitendex- and
  // has a varying rest. That file no longer exists by now.
  EXPECT_TRUE(source.starts_with(cache.string() + "/jitendex-")) << source;
  // The newline is the one sqlite3 prints after the value.
  EXPECT_TRUE(source.ends_with("/jitendex.zip\n")) << source;
}

TEST_F(Recommended, FourAttemptsASecondApartThenTheLastError) {
  // The server is started to obtain a port and closed at the end of the block, so the address that
  // follows has nothing listening on it.
  int port = 0;
  {
    testkit::HttpServer gone;
    port = gone.port();
  }
  box.env["NEXIL_JITENDEX_URL"] = "http://127.0.0.1:" + std::to_string(port) + "/jitendex.zip";
  box.env["NEXIL_TEST_SLEEP_LOG"] = (box.root / "sleeps").string();
  std::string e = error({"install-recommended"});
  EXPECT_NE(e.find("127.0.0.1"), std::string::npos) << e;
  // Four attempts have three pauses between them, logged in milliseconds. A fifth attempt, or a
  // pause after the last one, would add a line.
  EXPECT_EQ(testkit::read_file(box.root / "sleeps"), "1000\n1000\n1000\n");
  EXPECT_TRUE(leftovers().empty());
  EXPECT_EQ(sql("SELECT COUNT(*) FROM dictionaries"), "0\n");
  // An empty address is used as it is, and fails.
  box.env["NEXIL_JITENDEX_URL"] = "";
  // The old log is removed so that the lines read next belong to the second run alone.
  fs::remove(box.root / "sleeps");
  EXPECT_FALSE(error({"install-recommended"}).empty());
  EXPECT_EQ(testkit::read_file(box.root / "sleeps"), "1000\n1000\n1000\n");
}

// Both ways to block the directory are tried: a file at its own path gives error 17, and a file in
// place of its parent gives error 20.
TEST_F(Recommended, ACacheDirectoryThatCannotBeMade) {
  testkit::HttpServer server({.root = served, .log = box.root / "log"});
  box.env["NEXIL_JITENDEX_URL"] = server.url("/files/x.zip");
  fs::create_directories(box.cache / "nexil");
  testkit::write_file(box.cache / "nexil/japanese-dictionary", "a file");
  EXPECT_EQ(error({"install-recommended"}), "File exists (os error 17)");
  // The file has to go first, because remove deletes a directory only when it is empty.
  fs::remove(box.cache / "nexil/japanese-dictionary");
  fs::remove(box.cache / "nexil");
  testkit::write_file(box.cache / "nexil", "a file");
  EXPECT_EQ(error({"install-recommended"}), "Not a directory (os error 20)");
  // No request reached the server, so the directory is made before the download starts.
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
