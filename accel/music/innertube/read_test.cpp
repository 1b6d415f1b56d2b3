#include "accel/music/innertube/read.h"

#include <gtest/gtest.h>

#include <optional>

#include "tests/testkit/python.h"

namespace accel::innertube {
namespace {

Json J(const char* text) { return Json::parse(text); }

TEST(At, PathsOnArraysAndObjects) {
  const Json doc = J(R"({"a":[10,20],"0":5})");
  const Json seven = J("[7]");
  struct Case {
    const Json* doc;
    const char* path;
    std::optional<Json> want;
  } cases[] = {
      {&doc, "a/1", Json(20)},  {&doc, "a/+1", Json(20)}, {&doc, "a/2", std::nullopt}, {&doc, "a/-1", std::nullopt},
      {&doc, "a/x", std::nullopt}, {&doc, "a//1", std::nullopt}, {&doc, "a/+", std::nullopt},
      {&doc, "a", J("[10,20]")}, {&doc, "", std::nullopt}, {&doc, "0", Json(5)},
      {&seven, "0", Json(7)},   {&seven, "00", Json(7)},  {&seven, "a", std::nullopt},
      {&seven, "99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) {
    const Json* got = at(*c.doc, c.path);
    if (!c.want) {
      EXPECT_EQ(got, nullptr) << c.path;
    } else {
      ASSERT_NE(got, nullptr) << c.path;
      EXPECT_EQ(*got, *c.want) << c.path;
    }
  }
  // A lookup points into the answer, it copies nothing.
  EXPECT_EQ(at(doc, "a/0"), &doc["a"][0]);
}

TEST(ValueHelpers, GetOrAndToInt) {
  EXPECT_EQ(get_or(J("[1]"), "k", "d"), Json("d"));
  EXPECT_EQ(get_or(J(R"({"k":null})"), "k", "d"), Json());
  EXPECT_EQ(get_or(J(R"({"j":1})"), "k", 3), Json(3));
  struct Case {
    const char* text;
    std::optional<std::int64_t> want;
  } cases[] = {{"1,234 views", 1234}, {"-5", 5},  {"99999999999999999999", std::nullopt},
               {"9223372036854775807", INT64_MAX}, {"no digits", std::nullopt}, {"\u0663\u0664", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(to_int(c.text), c.want) << c.text;
}

TEST(BestThumb, LargestAreaFirstOnTies) {
  struct Case {
    const char* thumbs;
    const char* want;
  } cases[] = {
      {R"([{"url":"a","width":60,"height":60},{"url":"b","width":120,"height":30}])", "a"},
      {R"([{"url":"a"},{"url":"b","width":1,"height":1}])", "b"},
      {R"([{"url":"a","width":1,"height":1},{"url":"b","width":60.0,"height":60}])", "a"},
      {R"([{"url":"a","width":1,"height":1},{"url":3,"width":9,"height":9}])", ""},
      // 2^32 x 2^32 wraps to 0; 18446744073709551615 is beyond the signed range (0)
      {R"([{"url":"a","width":2,"height":2},{"url":"b","width":4294967296,"height":4294967296}])", "a"},
      {R"([{"url":"a","width":2,"height":2},{"url":"b","width":18446744073709551615,"height":2}])", "a"},
      {R"([5,{"url":"b","width":1,"height":1}])", "b"},
      {"[]", ""},
  };
  for (const auto& c : cases) {
    Json t = J(c.thumbs);
    EXPECT_EQ(best_thumb(&t), c.want) << c.thumbs;
  }
  EXPECT_EQ(best_thumb(nullptr), "");
}

TEST(Artists, NamesAndRuns) {
  EXPECT_EQ(artist_names(J(R"({"artists":[{"name":"A"},{"name":""},{"name":3},{"name":"B"},7]})")), "A, B");
  EXPECT_EQ(artist_names(J(R"({"artists":"A"})")), "");
  Json runs = J(R"([{"text":"A","navigationEndpoint":{"browseEndpoint":{"browseId":"UC1"}}},{"text":" & "},
                    {"text":"B"},{"text":", "},{"nope":1}])");
  EXPECT_EQ(artists_runs(runs), J(R"([{"id":"UC1","name":"A"},{"id":null,"name":"B"},{"id":null,"name":null}])"));
}

TEST(ParseDuration, Table) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> want;
  } cases[] = {{"1:02:03:04", 7384}, {" 3:45 ", 225}, {"\u00a03:45\u3000", 225}, {"1:02:03", 3723},
               {"45", 45},           {"3:", std::nullopt}, {"3:4a", std::nullopt}, {"", std::nullopt},
               {"\u0663:45", std::nullopt}, {"99999999999999999999:5", 5}};
  for (const auto& c : cases) EXPECT_EQ(parse_duration(c.text), c.want) << c.text;
}

TEST(SubtitleKind, TypeAndYear) {
  struct Case {
    const char* runs;
    const char* want;
  } cases[] = {
      {R"([{"text":"Album"},{"text":" • "},{"text":"2019"}])", R"({"type":"Album","year":"2019"})"},
      {R"([{"text":"2019"}])", R"({"year":"2019"})"},
      {R"([{"text":"EP"},{"text":" • "},{"text":"Name"}])", R"({"type":"EP"})"},
      {R"([{"text":"Single"},{"text":" • "},{"text":"Ⅻ"}])", R"({"type":"Single","year":"Ⅻ"})"},
      {R"([{"text":"一"}])", R"({"type":"一"})"},
      {R"([{"text":""}])", R"({"type":""})"},
      {R"([{"text":5}])", "{}"},
  };
  for (const auto& c : cases) {
    Json r = Json::object();
    r["subtitle"]["runs"] = J(c.runs);
    Json obj = Json::object();
    subtitle_kind(r, obj);
    EXPECT_EQ(obj, J(c.want)) << c.runs;
  }
}

// "Numeric" is Unicode's category N, as Python's unicodedata names it.
TEST(SubtitleKind, NumericAsUnicodedataSaysIt) {
  const char* samples[] = {"2019", "Ⅻ", "²", "一", "٣", "¼", "x1"};
  for (const char* s : samples) {
    std::string py = testkit::python(
        "import sys,unicodedata;t=sys.stdin.read();print(bool(t) and all(unicodedata.category(c)[0]=='N' for c in t))", s);
    Json r = Json::object();
    r["subtitle"]["runs"] = Json::array({Json{{"text", s}}});
    Json obj = Json::object();
    subtitle_kind(r, obj);
    EXPECT_EQ(obj.contains("year") ? "True\n" : "False\n", py) << s;
  }
}

TEST(IsViews, LabelsAndCounts) {
  struct Case {
    const char* text;
    bool want;
  } cases[] = {{"1.2M views", true},  {"3 тыс. просмотров", true}, {"1,234", false},
               {"1.2M", false},       {"再生回数：1234回", true},  {"Views: 12", false},
               {"\u200f12\u00a0", true}, {"abc", false}};
  for (const auto& c : cases) EXPECT_EQ(is_views(c.text), c.want) << c.text;
}

TEST(SongRun, Kinds) {
  using K = Run::Kind;
  struct Case {
    const char* run;
    K kind;
  } cases[] = {
      {R"({"text":"A","navigationEndpoint":{"browseEndpoint":{"browseId":"MPREb1"}}})", K::Album},
      {R"({"text":"A","navigationEndpoint":{"browseEndpoint":{"browseId":"x_release_detail_y"}}})", K::Album},
      {R"({"text":"A","navigationEndpoint":{"browseEndpoint":{"browseId":"UC1"}}})", K::Artist},
      {R"({"text":"12:34","navigationEndpoint":null})", K::Artist},
      {R"({"text":"12:34"})", K::Duration},
      {R"({"text":"1:02:03"})", K::Duration},
      {R"({"text":"12:34\n"})", K::Artist},
      {R"({"text":"2021"})", K::Year},
      {R"({"text":"20210"})", K::Artist},
      {R"({"text":"1.2M views"})", K::Views},
      {R"({"text":7})", K::Artist},
  };
  for (const auto& c : cases) EXPECT_EQ(song_run(J(c.run)).kind, c.kind) << c.run;
  EXPECT_EQ(song_run(J(R"({"text":"A","navigationEndpoint":{}})")).ref, J(R"({"id":null,"name":"A"})"));
}

TEST(SongRuns, LeadingLabelSkip) {
  const Json seven = J(R"([{"text":"Song"},{"text":" • "},
      {"text":"Art","navigationEndpoint":{"browseEndpoint":{"browseId":"UC1"}}},{"text":" • "},
      {"text":"Alb","navigationEndpoint":{"browseEndpoint":{"browseId":"MPREb2"}}},{"text":" • "},
      {"text":"3:45"}])");
  EXPECT_EQ(song_runs(seven, true), J(R"({"album":{"id":"MPREb2","name":"Alb"},"artists":[{"id":"UC1","name":"Art"}],
                                           "duration":"3:45","duration_seconds":225})"));
  EXPECT_EQ(song_runs(seven, false)["artists"],
            J(R"([{"id":null,"name":"Song"},{"id":"UC1","name":"Art"}])"));

  // The three refusals: an album third, a separator with more than "text", too few runs.
  const Json album_third = J(R"([{"text":"Song"},{"text":" • "},
      {"text":"Alb","navigationEndpoint":{"browseEndpoint":{"browseId":"MPREb2"}}}])");
  EXPECT_EQ(song_runs(album_third, true)["artists"], J(R"([{"id":null,"name":"Song"}])"));
  const Json fat_dot = J(R"([{"text":"Song"},{"text":" • ","x":1},{"text":"Art"}])");
  EXPECT_EQ(song_runs(fat_dot, true)["artists"].size(), 2u);
  const Json two = J(R"([{"text":"Song"},{"text":" • "}])");
  EXPECT_EQ(song_runs(two, true), J(R"({"artists":[{"id":null,"name":"Song"}]})"));
  EXPECT_EQ(song_runs(J("[]"), true), Json::object());
  EXPECT_EQ(song_runs(J(R"([{"text":"9:99:99:x"}])"), false), J(R"({"artists":[{"id":null,"name":"9:99:99:x"}]})"));
  EXPECT_EQ(song_runs(J(R"([{"text":"1.2M views"},{"text":" • "},{"text":"2020"}])"), false), J(R"({"year":"2020"})"));
}

TEST(ParseSingle, MembersAndKind) {
  Json r = J(R"({"title":{"runs":[{"text":"Get Back","navigationEndpoint":{"browseEndpoint":{"browseId":"MPREb_gb"}}}]},
                 "subtitle":{"runs":[{"text":"Single"},{"text":" • "},{"text":"1969"}]}})");
  EXPECT_EQ(parse_single(r), J(R"({"browseId":"MPREb_gb","thumbnails":null,"title":"Get Back","type":"Single","year":"1969"})"));
  EXPECT_EQ(parse_single(J("5")), J(R"({"browseId":null,"thumbnails":null,"title":null})"));
}

}  // namespace
}  // namespace accel::innertube
