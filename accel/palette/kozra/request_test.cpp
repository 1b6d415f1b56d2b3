/*
 * Pins how requests are read, written and copied: literal texts go through decode_request,
 * parse_hex and seed_lch, and hand-built requests go through encode_request. Error texts and
 * encoded documents are compared character for character, so wording, field order and number
 * format are part of what is kept. Request declares no equality operator, so whole requests are
 * compared by their encoded text. The tests share no state and can run in any order.
 */
#include "accel/palette/kozra/request.h"

#include <gtest/gtest.h>

namespace accel::kozra {
namespace {

// A wrong type deep inside tune or seeds fails the whole request, and a number too large for a
// double, such as 1e400, is an error and not infinity.
TEST(Request, DecodingErrors) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "unexpected end of JSON input"},
      {"[]", "json: cannot unmarshal array into Go value of type main.Request"},
      {"true", "json: cannot unmarshal bool into Go value of type main.Request"},
      {"3", "json: cannot unmarshal number into Go value of type main.Request"},
      {"\"x\"", "json: cannot unmarshal string into Go value of type main.Request"},
      {"{} x", "invalid character 'x' after top-level value"},
      {R"({"language":1})", "json: cannot unmarshal number into Go value of type string"},
      {R"({"language":{}})", "json: cannot unmarshal object into Go value of type string"},
      {R"({"glass":"x"})", "json: cannot unmarshal string into Go value of type bool"},
      {R"({"accentHue":"12"})", "json: cannot unmarshal string into Go value of type float64"},
      {R"({"accentHue":true})", "json: cannot unmarshal bool into Go value of type float64"},
      {R"({"accentHue":1e400})", "json: cannot unmarshal number 1e400 into Go value of type float64"},
      // The first field in request order decides, not the document order.
      {R"({"glass":"x","language":1})", "json: cannot unmarshal number into Go value of type string"},
      {R"({"tune":5})", "json: cannot unmarshal number into Go struct field Request.tune"},
      {R"({"tune":{"dark":5}})", "json: cannot unmarshal number into Go value of type main.Tune"},
      {R"({"tune":{"dark":[]}})", "json: cannot unmarshal array into Go value of type main.Tune"},
      {R"({"tune":{"dark":{"warmth":"a"}}})", "json: cannot unmarshal string into Go value of type float64"},
      {R"({"seeds":"x"})", "json: cannot unmarshal string into Go struct field Request.seeds"},
      {R"({"seeds":{"colours":"x"}})",
       "json: cannot unmarshal string into Go struct field Seeds.seeds.colours of type []string"},
      {R"({"seeds":{"colours":{}}})",
       "json: cannot unmarshal object into Go struct field Seeds.seeds.colours of type []string"},
      {R"({"seeds":{"primary":2}})", "json: cannot unmarshal number into Go value of type string"},
  };
  for (const auto& k : cases) {
    const auto r = decode_request(k.text);
    // This has to be an ASSERT, because reading error() from a result that holds a request is
    // undefined behaviour.
    ASSERT_FALSE(r.has_value()) << k.text;
    EXPECT_EQ(r.error(), k.error) << k.text;
  }
}

// Decoding lays the text over the defaults. Null leaves a plain field such as accentHue alone, but
// it empties the two optional fields, tune and seeds.colours.
TEST(Request, DecodingKeepsDefaultsAndMatchesNamesLeniently) {
  auto r = decode_request("null");
  ASSERT_TRUE(r);
  EXPECT_EQ(encode_request(*r), encode_request(default_request()));

  r = decode_request(R"({"LANGUAGE":"olvena","unknown":[1],"Language":"kozra","accentHue":null,"glass":true})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->language, "kozra");  // the later match wins
  EXPECT_EQ(r->accentHue, 212);     // null changes nothing
  EXPECT_TRUE(r->glass);

  // Schemes the text doesn't mention stay in the map: the default "light" entry with warmth 38
  // remains and "dark" joins it, which makes two.
  r = decode_request(R"({"tune":{"dark":{"tone":3}}})");
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->tune);
  EXPECT_EQ(r->tune->size(), 2u);
  EXPECT_EQ(r->tune->at("light").warmth, 38);
  EXPECT_EQ(r->tune->at("dark").tone, 3);

  // A scheme the text does mention starts from an empty Tune, not from its default entry, so the
  // default warmth of 38 is gone here.
  r = decode_request(R"({"tune":{"light":{"tone":2,"COLOUR":40}}})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->tune->size(), 1u);
  EXPECT_EQ(r->tune->at("light").tone, 2);
  EXPECT_EQ(r->tune->at("light").colour, 40);
  EXPECT_FALSE(r->tune->at("light").warmth);

  r = decode_request(R"({"tune":null})");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->tune);
  EXPECT_NE(encode_request(*r).find("\"tune\":null"), std::string::npos);
  // After a null, an object starts a fresh map.
  r = decode_request(R"({"tune":null,"Tune":{"ink":null}})");
  // The null dropped the default "light" entry and it does not come back, so the one entry left is
  // "ink", whose own null means an untouched Tune.
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->tune);
  EXPECT_EQ(r->tune->size(), 1u);
  EXPECT_EQ(r->tune->at("ink").tone, 0);

  // Items that are not strings are dropped without an error, so four items leave two. "x" stays,
  // since the list is not checked for readable colours here.
  r = decode_request(R"({"seeds":{"colours":["#112233",1,null,"x"],"Primary":"#ff0000"}})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->seeds.colours, (std::vector<std::string>{"#112233", "x"}));
  EXPECT_EQ(r->seeds.primary, "#ff0000");
  r = decode_request(R"({"seeds":{"colours":[1]}})");
  ASSERT_TRUE(r);
  // A list that loses all its items is still a present list, and presence is what makes
  // solve_schemes_with write families.
  ASSERT_TRUE(r->seeds.colours);
  EXPECT_TRUE(r->seeds.colours->empty());
  r = decode_request(R"({"seeds":{"colours":["a"],"colours":null}})");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->seeds.colours);
}

TEST(Request, Encoding) {
  EXPECT_EQ(encode_request(default_request()),
            R"({"language":"nexil","material":"wallpaper","accent":"blue","accentHue":212,"highlight":"orange",)"
            R"("highlightHue":32,"vibrance":0.85,"tune":{"light":{"tone":-8,"colour":null,"widgets":null,"warmth":38}},)"
            R"("seeds":{"wallpaper":"","primary":"","secondary":"","tertiary":"","background":""}})");
  // Covers the forms the defaults don't reach: an empty language is left out, very small and very
  // large numbers take an exponent, and <, & and > are escaped. The tune entries are given as ink,
  // dark but come out in byte order, dark first.
  Request r;
  r.language = "";
  r.variant = "vibrant";
  r.pureBlackApps = true;
  r.glass = true;
  r.inkStyle = "style";
  r.darkStyle = "ink";
  r.accentHue = 1e-7;
  r.vibrance = 1e21;
  r.tune = std::map<std::string, Tune>{{"ink", Tune{0.5, 10, 20, {}}}, {"dark", Tune{}}};
  r.seeds.colours = std::vector<std::string>{};
  r.seeds.primary = "<&>";
  EXPECT_EQ(encode_request(r),
            R"({"variant":"vibrant","material":"wallpaper","pureBlackApps":true,"glass":true,"inkStyle":"style",)"
            R"("darkStyle":"ink","accent":"blue","accentHue":1e-7,"highlight":"orange","highlightHue":32,)"
            R"("vibrance":1e+21,"tune":{"dark":{"tone":0,"colour":null,"widgets":null,"warmth":null},)"
            R"("ink":{"tone":0.5,"colour":10,"widgets":20,"warmth":null}},"seeds":{"wallpaper":"",)"
            R"("primary":"\u003c\u0026\u003e","secondary":"","tertiary":"","background":"","colours":[]}})");
  // What is encoded decodes to the same request (decoding starts from the
  // defaults, so the round trip needs a language and a "light" entry).
  r.language = "olvena";
  (*r.tune)["light"] = Tune{1, {}, {}, {}};
  const auto back = decode_request(encode_request(r));
  ASSERT_TRUE(back);
  EXPECT_EQ(encode_request(*back), encode_request(r));
}

// solve_all_with edits a clone for each style while it still reads the request, so a change to the
// copy's list or map must not reach the source.
TEST(Request, CloneIsDeep) {
  Request a;
  a.seeds.colours = std::vector<std::string>{"#000000"};
  Request b = a.clone();
  b.seeds.colours->push_back("#ffffff");
  (*b.tune)["dark"] = Tune{};
  EXPECT_EQ(a.seeds.colours->size(), 1u);
  EXPECT_EQ(a.tune->size(), 1u);
}

TEST(Request, ParseHex) {
  // The pairs 1e, 90 and ff are 30, 144 and 255, each divided by 255.
  const RGB want{30 / 255.0, 144 / 255.0, 1};
  // With eight digits the first pair is skipped without being read, so even "zz" passes there. The
  // no-break space and the ideographic space count as white space too.
  for (const char* ok : {"#1e90ff", "  1E90FF\t", "#801e90ff", "zz1e90ff", "\u3000#1e90ff\u00a0"})
    EXPECT_EQ(parse_hex(ok), want) << ok;
  // Six or eight digits are needed, so five, seven and ten fail. The accented letter takes two
  // bytes in UTF-8, which makes that text eight bytes long, and it must still be refused.
  for (const char* bad : {"", "#", "#1e90f", "#1e90fg", "#1e90ff0000", "1e90ff0", "\u00e91e90ff", "#1e 0ff"})
    EXPECT_FALSE(parse_hex(bad)) << bad;
  EXPECT_FALSE(seed_lch(""));
  EXPECT_FALSE(seed_lch("12345"));
  const auto l = seed_lch("#ffffff");
  ASSERT_TRUE(l);
  EXPECT_NEAR(l->l, 1, 1e-6);
}

}  // namespace
}  // namespace accel::kozra
