/*
 * Checks the rules for a Design and the schema and contrast functions beneath them. The first test
 * builds a small hub on disk for each case, runs Repo::Validate on one Design folder and compares
 * the whole error list. The second calls validateSchema on schemas given as text, with no hub. The
 * third has Python compute luminance and contrast, so it needs /usr/bin/python3. Messages are
 * compared exactly, so rewording one or reordering the checks means changing the expected lines
 * here.
 */
#include <gtest/gtest.h>

#include "nexil/hub/repo.h"
#include "nexil/hub/repo_testing.h"
#include "nexil/hub/sources.h"

namespace nexil::hub {
namespace {

namespace fs = std::filesystem;
using repotest::HubFixture;
using Lines = std::vector<std::string>;

// The optional is dereferenced unchecked, so the text has to be valid JSON.
nlohmann::json doc(std::string_view text) { return *decodeDocument(text); }

// A Design of the nexil family, whose schema takes anything.
fs::path design(HubFixture& f, const nlohmann::json& plugin, const std::string& values) {
  const fs::path dir = f.plugin("designs", "glass");
  f.json("designs/glass/plugin.json", plugin);
  f.json("families/nexil/designs/design.schema.json", nlohmann::json::object());
  // The values are written as raw text rather than as a json value, so a case can supply a
  // document that does not parse.
  f.file("designs/glass/design.json", values);
  return dir;
}

// A braced list of plain strings becomes a JSON array, so pluginOf({"nexil"}) sets families to
// ["nexil"].
nlohmann::json pluginOf(nlohmann::json families) {
  return {{"id", "glass"}, {"name", "Glass"}, {"version", "1.0.0"}, {"families", families}};
}

TEST(HubDesign, Rules) {
  // The more step runs after the standard files are written and can add or remove some. An empty
  // errors list marks a Design that has to pass.
  struct Case {
    std::string name;
    nlohmann::json plugin;
    std::string values;
    std::function<void(HubFixture&)> more;
    Lines errors;
  };
  const std::string families = "designs/glass/plugin.json: \"families\" names the one family this Design dresses, e.g. [\"nexil\"]";
  // Puts the colours at tokens.colour.roles.dark, where designRules looks for them; dark is the
  // role name the messages then carry.
  auto roles = [](std::string role) { return R"({"tokens":{"colour":{"roles":{"dark":)" + role + "}}}}"; };
  // The text {nope does not parse, yet its cases expect a single error, which shows that
  // designRules returned before reading design.json. In the contrast case accent is #fff, which
  // luminanceOf does not read, so that pair is left out, and the fill pairs are skipped because
  // their colours are not set. #595959 on white comes to just over 7:1.
  const std::vector<Case> cases = {
      {"two families", pluginOf({"nexil", "ferrow"}), "{nope", {}, {families}},
      {"no families", pluginOf(nlohmann::json::array()), "{}", {}, {families}},
      {"a part of its own", [] {
         auto p = pluginOf({"nexil"});
         p["parts"] = {{"panel", "Panel.qml"}, {"insignia", "I.qml"}};
         return p;
       }(),
       "{}", {},
       {"designs/glass/plugin.json: \"parts\" → \"panel\": a Design draws only islandFace, insignia, preview of its "
        "own; the rest is the family's components, dressed by design.json"}},
      {"a shader", pluginOf({"nexil"}), "{}", [](HubFixture& f) { f.file("designs/glass/shaders/Glow.FRAG", "x"); },
       {"designs/glass/shaders/Glow.FRAG: a Design ships no shaders: a new material goes in the family for every Design "
        "(ask for it in an issue)"}},
      {"a family without a schema", pluginOf({"ferrow"}), "{nope", {},
       {"designs/glass/plugin.json: ferrow takes no Designs (no families/ferrow/designs/design.schema.json in this hub)"}},
      {"no design.json", pluginOf({"nexil"}), "", [](HubFixture& f) { fs::remove(f.root / "designs/glass/design.json"); },
       {"designs/glass/design.json: missing: a Design's values live here (start from templates/design)"}},
      {"contrast", pluginOf({"nexil"}),
       roles(R"({"text":"#777777","surface":"#ffffff","textSecondary":"#595959","accent":"#fff","surfaceHigh":"#ffffff"})"),
       {},
       {"designs/glass/design.json: dark: text on surface reads 4.48:1, it needs 7.0:1",
        "designs/glass/design.json: dark: text on surfaceHigh reads 4.48:1, it needs 4.5:1"}},
      {"passes at 7", pluginOf({"nexil"}), roles(R"({"text":"#595959","surface":"#ffffff"})"), {}, {}},
      {"type files", pluginOf({"nexil"}), R"({"tokens":{"type":{"files":["fonts/A.ttf","../x.ttf","/etc/hostname"]}}})",
       [](HubFixture& f) { f.file("designs/glass/fonts/A.ttf", "x"); },
       {"designs/glass/design.json: type.files names ../x.ttf, which is not in the Design's folder",
        "designs/glass/design.json: type.files names /etc/hostname, which is not in the Design's folder"}},
  };
  for (const Case& c : cases) {
    // A new hub for each case keeps the files and errors of one out of the next.
    HubFixture f;
    const fs::path dir = design(f, c.plugin, c.values);
    if (c.more) c.more(f);
    auto valid = f.repo.Validate({dir.string()});
    EXPECT_EQ(f.repo.Errors, c.errors) << c.name;
    if (c.errors.empty()) {
      // This has to be an ASSERT, since the lines below index valid[0].
      ASSERT_EQ(valid.size(), 1u) << c.name;
      EXPECT_EQ(valid[0].item["families"], nlohmann::json({"nexil"}));
      // pluginOf sets neither surfaces nor icon, so both must have been filled in on the way
      // through Validate.
      EXPECT_EQ(valid[0].item["surfaces"], nlohmann::json({"look"}));
      EXPECT_EQ(valid[0].item["icon"], "brush");
    }
  }
}

TEST(HubDesign, SchemaKeywords) {
  struct Case {
    std::string schema, value;
    Lines want;
  };
  // A cycle of plain references gets its own message, while one inside anyOf only makes that
  // alternative fail, so the general message appears. The array case sets minItems above maxItems
  // so that three items break both limits, and it fixes the order: counts, repeats, then single
  // items.
  const std::vector<Case> cases = {
      {R"({"type":"integer"})", "1.5", {"design.json: must be a integer"}},
      {R"({"type":"integer"})", "2", {}},
      {R"({"required":["tokens"],"additionalProperties":false,"properties":{"b":{"type":"string"}}})",
       R"({"extra":1,"b":2})",
       {"design.json: needs \"tokens\"", "design.json.b: must be a string",
        "design.json: \"extra\" is not a value the family reads"}},
      {R"({"$ref":"#/definitions/missing"})", "1", {"design.json: the schema's #/definitions/missing is missing"}},
      {R"({"$ref":"#/definitions/a","definitions":{"a":{"$ref":"#/definitions/b"},"b":{"$ref":"#/definitions/a"}}})", "1",
       {"design.json: the schema's #/definitions/a refers back to itself"}},
      {R"({"$ref":"#/d/a","d":{"a":{"anyOf":[{"$ref":"#/d/a"}]}}})", "1",
       {"design.json: 1 fits none of the allowed forms"}},
      {R"({"anyOf":[{"type":"string"},{"type":"number"}]})", "true", {"design.json: true fits none of the allowed forms"}},
      {R"({"anyOf":[{"type":"string"},{"type":"number"}]})", "3", {}},
      {R"({"uniqueItems":true,"items":{"maximum":2},"minItems":4,"maxItems":2})", R"([3,3,3])",
       {"design.json: needs at least 4 items", "design.json: takes at most 2 items", "design.json: repeats 3",
        "design.json: repeats 3", "design.json[0]: above 2", "design.json[1]: above 2", "design.json[2]: above 2"}},
      {R"({"pattern":"(unclosed"})", R"("x")", {}},
      {R"({"pattern":"^#[0-9a-f]{6}$"})", R"("#FFF<")", {"design.json: \"#FFF<\" does not match ^#[0-9a-f]{6}$"}},
      {R"({"maxLength":3})", R"("äöü")", {}},
      {R"({"maxLength":2})", R"("äöü")", {"design.json: longer than 2"}},
      {R"({"enum":["a",{"x":"<"}]})", R"({"x":">"})", {"design.json: {\"x\":\"\\u003e\"} is not one of [\"a\",{\"x\":\"\\u003c\"}]"}},
      {R"({"minimum":0.5})", "0.25", {"design.json: below 0.5"}},
  };
  for (const Case& c : cases) {
    const nlohmann::json schema = doc(c.schema);
    // The schema serves as both node and root, so references resolve within the case's own text.
    EXPECT_EQ(validateSchema(doc(c.value), schema, schema, "design.json"), c.want) << c.schema << " " << c.value;
  }
}

TEST(HubDesign, LuminanceMatchesWCAG) {
  // Relative luminance and contrast as python3 computes them from WCAG 2.
  const std::string script = R"py(
def lum(c):
    out = []
    for i in (1, 3, 5):
        x = int(c[i:i+2], 16) / 255
        out.append(x / 12.92 if x <= 0.04045 else ((x + 0.055) / 1.055) ** 2.4)
    return 0.2126 * out[0] + 0.7152 * out[1] + 0.0722 * out[2]
for a, b in [("#777777", "#ffffff"), ("#595959", "#FFFFFF"), ("#123456", "#abcdef"), ("#010101", "#0a0a0a")]:
    la, lb = lum(a), lum(b)
    print("%r %.2f" % (la, (max(la, lb) + 0.05) / (min(la, lb) + 0.05)))
)py";
  auto r = testkit::run_process("/usr/bin/python3", {"python3", "-c", script}, {{"PATH", "/usr/bin:/bin"}}, {});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = testkit::split_lines(r.out);
  // The pairs must match the script's in order, since results are compared line by line. They
  // reach both branches of the curve: the channels of #010101 and #0a0a0a lie below 0.04045, the
  // others above.
  const std::pair<const char*, const char*> pairs[] = {
      {"#777777", "#ffffff"}, {"#595959", "#FFFFFF"}, {"#123456", "#abcdef"}, {"#010101", "#0a0a0a"}};
  ASSERT_EQ(lines.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    const double la = *luminanceOf(pairs[i].first);
    // %v has to print the double as Python's %r does, in the shortest form that reads back
    // exactly, so luminance is compared to its last digit and contrast to two places.
    EXPECT_EQ(detail::sprintf("%v %.2f", {la, *contrastOf(pairs[i].first, pairs[i].second)}), lines[i]);
  }
  // The short form is refused, and one unreadable colour is enough to leave the contrast without a
  // value.
  EXPECT_FALSE(luminanceOf("#fff"));
  EXPECT_FALSE(contrastOf("#ffffff", "white"));
}

}  // namespace
}  // namespace nexil::hub
