// get-hot-corners on configurations through config.kdl and its includes,
// with the outputs a fake niri reports.
#include "accel/niri/niriconfig/hot_corners.h"

#include <gtest/gtest.h>

#include <string>

#include "accel/niri/niriconfig/testing.h"
#include "tests/testkit/testkit.h"

namespace accel::niriconfig {
namespace {

using namespace testenv;

// Test environment for one configuration directory, with a scripted niri and a helper that runs
// the command and returns what it printed.
struct Env : SectionEditor {
  // niri answering `msg -j outputs` with `json`.
  void outputs(const std::string& json, int status = 0) {
    box.fake("niri").answer({.exit_code = status, .out = json});
  }
  std::string run() {
    const auto r = caught([] { return get_hot_corners({}); });
    // has_value() comes first so that a run without a result fails the expectation instead of
    // reading an empty optional. An ASSERT would not compile here, because it needs a function
    // returning void.
    EXPECT_TRUE(r.result.has_value() && *r.result == 0);
    return r.out;
  }
};

// Covers bodies on their own, without niri or files. For " off; " the only line strips to "off;",
// which equals no word, so the body names nothing and yields the top-left default rather than an
// empty list. A repeated corner is kept twice.
TEST(NiriHotCorners, CornerLists) {
  const struct {
    const char* body;
    const char* want;
  } cases[] = {
      {"\n    top-right\n    bottom-left\n", R"(["topRight", "bottomLeft"])"},
      {"\n    off\n    top-left\n", "[]"},
      {"\n    top-left\n    off\n", "[]"},
      {"", R"(["topLeft"])"},
      {" off; ", R"(["topLeft"])"},
      {"\n    bottom-right;\n", R"(["topLeft"])"},
      {"\n  bottom-right  \n\tbottom-right\n", R"(["bottomRight", "bottomRight"])"},
      {"\n    top-left extra\n    topLeft\n", R"(["topLeft"])"},
      {"\r\n  top-right\r\n", R"(["topRight"])"},
  };
  for (const auto& c : cases) {
    std::string out;
    // The dereference relies on parse_hot_corners returning a list for every body that is present,
    // even an empty one; only a missing body gives nullopt, as checked after the loop.
    py::dumps_into(corner_list(*parse_hot_corners(c.body)), out);
    EXPECT_EQ(out, c.want) << c.body;
  }
  EXPECT_FALSE(parse_hot_corners(std::nullopt).has_value());
}

// Runs the whole command on a configuration and a niri answer, and compares the exact JSON text,
// so key order and spacing count too.
TEST(NiriHotCorners, Documents) {
  // The null serial matters: the second monitor's description becomes "LG 27GL None", which one
  // case uses as an output name.
  const std::string two = R"({"DP-1": {"make": "Dell", "model": "U2720Q", "serial": "ABC"},)"
                          R"( "HDMI-A-1": {"make": "LG", "model": "27GL", "serial": null}})";
  // In the str() case no output matches "7  1.5 True", which has two spaces after the 7. X-1 gives
  // "7 1.5" because its blank model is dropped, X-4 gives "True 1.5 True", and X-5 gives "7 1.5
  // True" because inner spaces survive stripping. All of them therefore show the global list.
  const struct {
    const char* what;
    const char* config;
    std::string outputs;  // "" for niri absent
    const char* want;
  } cases[] = {
      {"no gestures block", "layout {}\n", "", R"({"global": ["topLeft"], "overrides": {}, "effective": {}})"},
      {"global corners", "gestures {\n    hot-corners {\n        top-right\n        bottom-left\n    }\n}\n", "",
       R"({"global": ["topRight", "bottomLeft"], "overrides": {}, "effective": {}})"},
      {"a nested hot-corners is not the gestures' own",
       "gestures {\n    other {\n        hot-corners {\n            off\n        }\n    }\n}\n", "",
       R"({"global": ["topLeft"], "overrides": {}, "effective": {}})"},
      {"a commented-out token", "gestures {\n    hot-corners {\n        // off\n        top-right\n    }\n}\n", "",
       R"({"global": ["topRight"], "overrides": {}, "effective": {}})"},
      {"connector override", "output \"DP-1\" {\n    hot-corners {\n        off\n    }\n}\n", two,
       R"({"global": ["topLeft"], "overrides": {"DP-1": []}, "effective": {"DP-1": [], "HDMI-A-1": ["topLeft"]}})"},
      {"make, model and serial win over the connector; a null serial is None",
       "output \"DP-1\" {\n    hot-corners {\n        off\n    }\n}\n"
       "output \"Dell U2720Q ABC\" {\n    hot-corners {\n        bottom-right\n    }\n}\n"
       "output \"LG 27GL None\" {\n    hot-corners {\n        top-right\n    }\n}\n"
       "output \"HDMI-A-1\" {\n    scale 2\n}\n",
       two,
       R"({"global": ["topLeft"], "overrides": {"DP-1": [], "Dell U2720Q ABC": ["bottomRight"], )"
       R"("LG 27GL None": ["topRight"]}, "effective": {"DP-1": ["bottomRight"], "HDMI-A-1": ["topRight"]}})"},
      {"a later block replaces in place",
       "output \"A\" {\n    hot-corners {\n        off\n    }\n}\n"
       "output \"B\" {\n    hot-corners {\n        top-right\n    }\n}\n"
       "output \"A\" {\n    hot-corners {\n        bottom-left\n    }\n}\n",
       "", R"({"global": ["topLeft"], "overrides": {"A": ["bottomLeft"], "B": ["topRight"]}, "effective": {}})"},
      {"values as str() writes them, stripped, empty ones left out",
       "output \"7  1.5 True\" {\n    hot-corners {\n        off\n    }\n}\n",
       R"({"X-1": {"make": 7, "model": "  ", "serial": 1.5, "x": 1}, "X-2": {"serial": " 7 "}, "X-3": [1],)"
       R"( "X-4": {"make": true, "model": " 1.5 ", "serial": "True"}, "X-5": {"make": "7", "serial": "1.5  True"}})",
       R"({"global": ["topLeft"], "overrides": {"7  1.5 True": []}, "effective": {"X-1": ["topLeft"], )"
       R"("X-2": ["topLeft"], "X-3": ["topLeft"], "X-4": ["topLeft"], "X-5": ["topLeft"]}})"},
      {"not an object", "", "[1, 2]", R"({"global": ["topLeft"], "overrides": {}, "effective": {}})"},
      {"more than one value", "", "{} {}", R"({"global": ["topLeft"], "overrides": {}, "effective": {}})"},
      {"a connector twice is one key", "", R"({"A": {}, "B": {}, "A": {}})",
       R"({"global": ["topLeft"], "overrides": {}, "effective": {"A": ["topLeft"], "B": ["topLeft"]}})"},
  };
  for (const auto& c : cases) {
    // Created per case, so that a niri answer set up for one case cannot serve a later case that
    // expects niri to be absent.
    Env e;
    write_file(e.dir / "config.kdl", c.config);
    // Without this call there is no fake niri to answer, and "effective" is expected to be empty.
    if (!c.outputs.empty()) e.outputs(c.outputs);
    EXPECT_EQ(e.run(), std::string(c.want) + "\n") << c.what;
  }
}

// Checks that the gestures and output blocks may live in different included files, and that niri
// is queried once with the expected arguments.
TEST(NiriHotCorners, ReadsThroughIncludesAndAsksNiri) {
  Env e;
  // The relative pattern is resolved against the directory of config.kdl, not the working
  // directory of the test.
  write_file(e.dir / "config.kdl", "include \"config.d/*.kdl\"\n");
  // The trailing comment has to be gone before the line is compared, since "top-right // the one"
  // equals no corner word.
  write_file(e.dir / "config.d/20-layout.kdl",
             "gestures {\n    hot-corners {\n        top-right // the one\n    }\n}\n");
  write_file(e.dir / "config.d/15-outputs.kdl", "output \"eDP-1\" {\n    hot-corners {\n        off\n    }\n}\n");
  // DP-2 has null instead of an object, so its description is empty; it is still listed and takes
  // the global corners.
  e.outputs(R"({"eDP-1": {"make": "BOE", "model": "0x0BCA", "serial": "Unknown"}, "DP-2": null})");
  EXPECT_EQ(e.run(), R"({"global": ["topRight"], "overrides": {"eDP-1": []}, "effective": {"eDP-1": [], )"
                     R"("DP-2": ["topRight"]}})"
                     "\n");
  const auto calls = e.box.fake("niri").calls();
  // Has to stop the test on failure, because the next line indexes the first call.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"niri", "msg", "-j", "outputs"}));

  // niri failing: the configuration's lists, nothing in force.
  e.outputs(R"({"eDP-1": {}})", 1);
  // The answer was valid JSON, but exit status 1 alone keeps eDP-1 out of "effective".
  EXPECT_EQ(e.run(), R"({"global": ["topRight"], "overrides": {"eDP-1": []}, "effective": {}})"
                     "\n");
}

// With the directory removed there is no file to read, so the text is empty and the defaults are
// printed; the command still returns 0. This differs from the cases above whose config.kdl exists
// but is empty.
TEST(NiriHotCorners, NoConfiguration) {
  Env e;
  fs::remove_all(e.dir);
  EXPECT_EQ(e.run(), R"({"global": ["topLeft"], "overrides": {}, "effective": {}})"
                     "\n");
}

}  // namespace
}  // namespace accel::niriconfig
