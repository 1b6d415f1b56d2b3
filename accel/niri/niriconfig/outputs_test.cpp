// The outputs commands against the harness's fake niri: the listing of
// `niri msg -j outputs`, the live changes it records, and the output
// blocks and window rule written into a configuration of our own.
#include "accel/niri/niriconfig/outputs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "accel/runtime/py/json.h"
#include "accel/niri/niriconfig/testing.h"
#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace accel::niriconfig {
namespace {

using namespace testenv;

// A configuration whose config.kdl includes the outputs and window-rules
// files, and a fake niri that answers validate by its own rules.
struct Env : Editor {
  // Built from the box of the Editor base, which C++ constructs before any member of this struct,
  // so the box is ready when the fake is asked for.
  testkit::FakeProgram niri;

  // The outputs file starts empty, so a first persist has to create its block, and the window rule
  // here sets no variable-refresh-rate, so an on-demand request finds a reason to add its own
  // rule. Tests that need another start overwrite these files after construction.
  Env() : niri(box.fake("niri")) {
    niri.answer({.read_stdin = false});
    write_file(dir / "config.kdl",
               "include \"config.d/15-outputs.kdl\"\ninclude \"config.d/30-window-rules.kdl\"\n\nprefer-no-csd\n");
    write_file(dir / "config.d" / "15-outputs.kdl", "");
    write_file(dir / "config.d" / "30-window-rules.kdl", "window-rule {\n    clip-to-geometry true\n}\n");
  }
  fs::path outputs_file() const { return dir / "config.d" / "15-outputs.kdl"; }
  fs::path rules_file() const { return dir / "config.d" / "30-window-rules.kdl"; }
  // What `niri msg -j outputs` prints.
  void reports(const std::string& json) { write_file(box.bin / ".fake-niri" / "outputs.json", json); }
  // Keeps the calls whose first argument is `msg`, in call order, so runs that only validate a
  // configuration drop out and a test can compare the live commands alone. The size check protects
  // the index for a call made without arguments. Tests that must prove niri was not run at all
  // look at niri.calls() instead.
  std::vector<std::vector<std::string>> msg_calls() const {
    std::vector<std::vector<std::string>> out;
    for (const auto& c : niri.calls()) {
      if (c.argv.size() > 1 && c.argv[1] == "msg") out.push_back(c.argv);
    }
    return out;
  }
};

// Runs one command and hands back its result together with what it printed. The arguments are
// taken by value, so a brace list can be passed and the strings stay alive while the command reads
// them through Words.
auto captured(Outcome (*op)(Words), std::vector<std::string> args) {
  return caught([&] { return op(args); });
}

// Builds the expected error line with the same JSON writer instead of by hand, so quotes and other
// characters that need escaping in a message come out as JSON. error_doc("x") is the one-member
// object followed by a newline.
std::string error_doc(const std::string& message) {
  std::string out;
  py::dumps_into(py::Json(py::Json::Object{{"error", message}}), out);
  return out + "\n";
}

// Python does the same arithmetic on the same inputs and the two texts must match byte for byte,
// so no expected number is typed in here that could itself be rounded wrongly.
TEST(Outputs, RatesRoundAsPythonDoes) {
  // Chosen for the edges of rounding and conversion: 59999.9 becomes 59.9999 and rounds up to
  // 60.0, while 2.5, 0.5 and 59950.5 land next to a half in the third decimal, where the binary
  // value decides. -0.0 checks the sign, and the quoted number and true go through Python's
  // float(), which takes both.
  const std::vector<std::string> rates = {"59951", "60000",  "143998",    "59999.9", "74973",  "119982", "1",
                                          "0",     "-1000",  "1e20",      "164999.5", "2.5",   "59950.5", "0.5",
                                          "-0.0",  "\"60000\"", "true",   "1234567",  "29999.95"};
  std::string input, ours;
  // Every rate yields one output line with two renderings, the JSON number and the three-decimal
  // string, because the listing carries both as rate and rate_string.
  for (const auto& r : rates) {
    input += r + "\n";
    auto mode = py::parse_document("{\"refresh_rate\": " + r + "}");
    ASSERT_TRUE(mode) << r;
    auto rate = rate_of(*mode);
    ASSERT_TRUE(rate) << r;
    // The longest text comes from 1e20: divided by 1000 and printed with three decimals it takes
    // 22 characters, well inside the buffer.
    char str[64];
    std::snprintf(str, sizeof str, "%.3f", *rate);
    py::dumps_into(py::Json(*rate), ours);
    ours += std::string(" ") + str + "\n";
  }
  EXPECT_EQ(ours, testkit::python(R"(
import json, sys
for line in sys.stdin.read().splitlines():
    r = round(float(json.loads(line)) / 1000.0, 3)
    print(json.dumps(r), '%.3f' % r)
)",
                                  input));
}

// Pins the whole document, key order included. DP-1's mode_index values are 0, 1, 3 and 4 across
// its two groups, so the count does not restart per resolution. A group's preferred flag is not
// derived from its listed rates: 2560x1440 has it though neither of its rates does. HDMI-A-1 shows
// the values for an output without a current mode, and that vrr_mode can be on while vrr_supported
// is false.
TEST(Outputs, ListsModesGroupedByResolution) {
  Env e;
  e.reports(read_file(testkit::fixture("niri-outputs/two-monitors.json")));
  auto r = captured(outputs, {});
  ASSERT_TRUE(r.result);
  EXPECT_EQ(*r.result, 0);
  // The document as json.dumps writes it for what the former script built.
  EXPECT_EQ(r.out, testkit::python(R"(
import json
dp = {"name": "DP-1", "make": "Dell Inc.", "model": "DELL U2723QE", "serial": None,
      "physical_size": [600, 340], "current_resolution": "2560x1440", "current_rate": 60.0,
      "current_rate_string": "60.000", "scale": 1.25, "transform": "Normal", "position": {"x": 0, "y": 0},
      "vrr_supported": True, "vrr_enabled": False, "vrr_mode": "off",
      "resolutions": [
        {"width": 2560, "height": 1440, "rates": [
            {"rate": 59.951, "rate_string": "59.951", "mode_index": 0, "preferred": False},
            {"rate": 60.0, "rate_string": "60.000", "mode_index": 1, "preferred": False}],
         "preferred": True},
        {"width": 1920, "height": 1080, "rates": [
            {"rate": 143.998, "rate_string": "143.998", "mode_index": 3, "preferred": False},
            {"rate": 60.0, "rate_string": "60.000", "mode_index": 4, "preferred": True}],
         "preferred": False}]}
hdmi = {"name": "HDMI-A-1", "make": "Samsung Electric Company", "model": "LS27A600U", "serial": "H4ZR500123",
        "physical_size": [597, 336], "current_resolution": "", "current_rate": 0.0, "current_rate_string": "",
        "scale": 1.0, "transform": "Normal", "position": {"x": 0, "y": 0},
        "vrr_supported": False, "vrr_enabled": True, "vrr_mode": "on",
        "resolutions": [{"width": 1920, "height": 1080, "rates": [
            {"rate": 60.0, "rate_string": "60.000", "mode_index": 0, "preferred": True}], "preferred": True}]}
print(json.dumps([dp, hdmi]))
)"));
  // One query serves the whole listing, however many outputs it reports.
  EXPECT_EQ(e.msg_calls(), (std::vector<std::vector<std::string>>{{"niri", "msg", "-j", "outputs"}}));
}

TEST(Outputs, VrrModeComesFromTheManagedFileFirst) {
  // DP-2 has the number 1 where the others have a boolean, which must count as on. No case below
  // gives it a block, so it shows niri's own state throughout, next to outputs the file overrides.
  const std::string report =
      R"({"DP-1": {"vrr_enabled": true}, "HDMI-A-1": {"vrr_enabled": true}, "eDP-1": {"vrr_enabled": false},
          "DP-2": {"vrr_enabled": 1}})";
  const struct {
    const char* what;
    std::string file;
    // The names are not compared, so the wanted values rely on the listing keeping the order in
    // which the report names the outputs.
    std::vector<std::string> want;  // DP-1, HDMI-A-1, eDP-1, DP-2
  } cases[] = {
      {"no blocks: niri's state", "", {"on", "on", "off", "on"}},
      {"on-demand, bare flag, none",
       "output \"DP-1\" {\n    variable-refresh-rate on-demand=true\n}\n"
       "output \"HDMI-A-1\" {\n    variable-refresh-rate\n}\n"
       "output \"eDP-1\" {\n    mode \"1920x1080\"\n}\n",
       {"on-demand", "on", "off", "on"}},
      {"a block without the line is off whatever niri says",
       "output \"DP-1\" {\n    scale 1.5\n}\n", {"off", "on", "off", "on"}},
      {"commented lines do not count",
       "output \"DP-1\" {\n    // variable-refresh-rate on-demand=true\n}\n"
       "output \"HDMI-A-1\" {\n    variable-refresh-rate // on-demand=true\n}\n",
       {"off", "on", "off", "on"}},
      {"the later block of a name wins",
       "output \"DP-1\" {\n    variable-refresh-rate\n}\noutput \"DP-1\" {\n}\n", {"off", "on", "off", "on"}},
  };
  for (const auto& c : cases) {
    // A new environment per case, so no block written for one case can decide the mode in the
    // next.
    Env e;
    e.reports(report);
    write_file(e.outputs_file(), c.file);
    auto r = captured(outputs, {});
    ASSERT_TRUE(r.result) << c.what;
    auto doc = py::parse_document(r.out);
    ASSERT_TRUE(doc && doc->is_list()) << r.out;
    std::vector<std::string> got;
    for (const auto& entry : doc->items()) got.push_back(entry.get("vrr_mode")->str());
    EXPECT_EQ(got, c.want) << c.what;
  }
  // An unreadable managed file leaves niri's state.
  Env e;
  e.reports(report);
  fs::remove(e.outputs_file());
  // A directory in the file's place makes the read itself fail, which is a different path from the
  // empty file in the first case.
  fs::create_directories(e.outputs_file());
  auto r = captured(outputs, {});
  ASSERT_TRUE(r.result);
  EXPECT_NE(r.out.find("\"vrr_mode\": \"on\""), std::string::npos);
}

TEST(Outputs, CurrentModeFollowsPythonIndexing) {
  // The second width is written as 1024.0 on purpose: the resolution text must carry the number as
  // Python prints it, giving 1024.0x768 and not 1024x768.
  const std::string modes =
      R"("modes": [{"width": 800, "height": 600, "refresh_rate": 60000}, {"width": 1024.0, "height": 768, "refresh_rate": 75000}])";
  // With two modes, an index at or past the end (2, 99) means no current mode and leaves the
  // fields empty. Negative ones count from the back, so -1 is the second mode and -2 the first,
  // and -3 falls off the front and raises. The upper bound is thus checked before indexing and the
  // lower one is left to the indexing.
  const struct {
    std::string current;
    std::string want;  // resolution, or the exception
  } cases[] = {
      {"null", ""},
      {"0", "800x600"},
      {"1", "1024.0x768"},
      {"2", ""},
      {"99", ""},
      {"-1", "1024.0x768"},
      {"-2", "800x600"},
      {"-3", "IndexError: list index out of range"},
      {"true", "TypeError: list indices must be integers or slices"},
      {"1.0", "TypeError: list indices must be integers or slices"},
      {"\"0\"", "TypeError: list indices must be integers or slices"},
      {"[0]", "TypeError: list indices must be integers or slices"},
  };
  for (const auto& c : cases) {
    Env e;
    e.reports("{\"DP-1\": {" + modes + ", \"current_mode\": " + c.current + "}}");
    auto r = captured(outputs, {});
    // `want` holds either kind of answer. A case that should raise but returns a listing still
    // fails, because its exception text is then compared with the resolution further down.
    if (!r.result) {
      EXPECT_EQ(text_of(r.result.error()), c.want) << c.current;
      // An exception must leave the output empty: the document is finished before anything is
      // printed, so a reader gets no half-written JSON.
      EXPECT_EQ(r.out, "");
      continue;
    }
    auto doc = py::parse_document(r.out);
    ASSERT_TRUE(doc) << r.out;
    const py::Json& entry = doc->items().at(0);
    EXPECT_EQ(entry.get("current_resolution")->str(), c.want) << c.current;
    // The rate string follows from the resolution: 60000 / 1000 for the 800x600 mode, 75000 / 1000
    // for the other, and an empty string when there is no current mode.
    EXPECT_EQ(entry.get("current_rate_string")->str(), c.want.empty() ? "" : c.want == "800x600" ? "60.000" : "75.000")
        << c.current;
  }
}

// Malformed reports come back as an exception in the result, with nothing printed. That differs
// from niri itself failing, which is an error document and status 1.
TEST(Outputs, FailuresAsTheFormerScriptRaisedThem) {
  // The cases go inwards: the text, the top-level value, an output, a mode, a mode's fields. In
  // the mode cases a missing field is a KeyError naming it, and so is a mode that is a list, since
  // get() treats any non-object as lacking the key. A refresh rate of the wrong kind fails later,
  // in the conversion to float.
  const struct {
    std::string report;
    std::string want;
  } cases[] = {
      {"not json", "json.decoder.JSONDecodeError: Expecting value"},
      {"{} {}", "json.decoder.JSONDecodeError: Expecting value"},
      {read_file(testkit::fixture("niri-outputs/list.json")), "AttributeError: 'list' object has no attribute 'items'"},
      {"5", "AttributeError: 'list' object has no attribute 'items'"},
      {R"({"DP-1": 3})", "AttributeError: 'int' object has no attribute 'get'"},
      {R"({"DP-1": null})", "AttributeError: 'NoneType' object has no attribute 'get'"},
      {R"({"DP-1": {"modes": [{"height": 1, "refresh_rate": 1}]}})", "KeyError: 'width'"},
      {R"({"DP-1": {"modes": [{"width": 1, "height": 1}]}})", "KeyError: 'refresh_rate'"},
      {R"({"DP-1": {"modes": [[1]]}})", "KeyError: 'width'"},
      {R"({"DP-1": {"modes": [{"width": 1, "height": 1, "refresh_rate": "fast"}]}})",
       "ValueError: could not convert string to float: 'fast'"},
      {R"({"DP-1": {"modes": [{"width": 1, "height": 1, "refresh_rate": null}]}})",
       "TypeError: float() argument must be a string or a real number, not 'NoneType'"},
      {R"({"DP-1": {"logical": [1]}})", "AttributeError: 'list' object has no attribute 'get'"},
      {R"({"DP-1": {"logical": "x"}})", "AttributeError: 'str' object has no attribute 'get'"},
  };
  for (const auto& c : cases) {
    Env e;
    e.reports(c.report);
    auto r = captured(outputs, {});
    ASSERT_FALSE(r.result) << c.report;
    EXPECT_EQ(text_of(r.result.error()), c.want) << c.report;
    EXPECT_EQ(r.out, "");
  }
  // Falsy or odd values where a list or an object is wanted count as none.
  Env e;
  // The counterpart of the `logical` cases above: 0 is falsy and falls back to the defaults, scale
  // 1.0 and position 0,0, whereas [1] and "x" are truthy and raise. An object under `modes` is
  // simply not a list and gives no modes.
  e.reports(R"({"DP-1": {"modes": {"a": 1}, "logical": 0, "physical_size": null}})");
  auto r = captured(outputs, {});
  ASSERT_TRUE(r.result);
  EXPECT_NE(r.out.find(R"("physical_size": null, "current_resolution": "", "current_rate": 0.0)"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(R"("scale": 1.0, "transform": "Normal", "position": {"x": 0, "y": 0})"), std::string::npos);
}

TEST(Outputs, NiriFailuresAreReported) {
  {
    Env e;
    // The text comes on standard output with spaces around it, and the message must hold it
    // trimmed: the two leading blanks and the final newline are gone in the expected document.
    e.niri.answer({.exit_code = 1, .out = "  Error: no compositor\n", .read_stdin = false, .scripted = true});
    auto r = captured(outputs, {});
    ASSERT_TRUE(r.result);
    EXPECT_EQ(*r.result, 1);
    EXPECT_EQ(r.out, error_doc("niri msg failed: Error: no compositor"));
  }
  {
    Env e;
    // With the fake gone from the bin directory the program cannot be started at all, so the
    // message is the operating system's error and not something niri said.
    fs::remove(e.box.bin / "niri");
    auto r = captured(outputs, {});
    EXPECT_EQ(r.out, error_doc("niri msg failed: [Errno 2] No such file or directory: 'niri'"));
  }
  {
    Env e;
    // A valid, empty report, so the delay is the one thing that can make this call fail.
    e.reports("{}");
    // The fake answers after 8 seconds and the command gives up after 5. The 7 second limit below
    // lies between the two: it leaves 2 seconds for a slow machine and still fails if the command
    // waits for the answer.
    e.niri.answer({.delay_ms = 8000, .read_stdin = false});
    const auto start = std::chrono::steady_clock::now();
    auto r = captured(outputs, {});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(7));
    EXPECT_EQ(r.out,
              error_doc("niri msg failed: Command '['niri', 'msg', '-j', 'outputs']' timed out after 5 seconds"));
  }
}

TEST(ApplyOutput, EachWordIsOneNiriCall) {
  Env e;
  // Calls are counted, not words: the second call is the one for `transform`. It fails to show
  // that the words after it are still carried out and that a single failure turns the status into
  // 1.
  e.niri.answer_call(2, {.exit_code = 1, .out = "unknown transform\n", .read_stdin = false, .scripted = true});
  // Thirteen words give thirteen results but nine calls, because an unknown key or a missing value
  // is answered without asking niri. A word is split at its first equals sign, so mode=a=b carries
  // the value a=b and =x has an empty key.
  auto r = captured(apply_output, {"DP-1", "mode=2560x1440@59.951", "transform=sideways", "bogus=1", "scale",
                                   "dpms=off", "vrr=on-demand", "vrr=off", "position=0,1440", "position=10",
                                   "position=1,2,3", "scale=", "mode=a=b", "=x"});
  ASSERT_TRUE(r.result);
  EXPECT_EQ(*r.result, 1);
  EXPECT_EQ(r.out,
            "{\"results\": ["
            "{\"key\": \"mode\", \"value\": \"2560x1440@59.951\", \"success\": true, \"output\": \"\"}, "
            "{\"key\": \"transform\", \"value\": \"sideways\", \"success\": false, \"output\": \"unknown transform\"}, "
            "{\"key\": \"bogus\", \"error\": \"unknown key\"}, "
            "{\"key\": \"scale\", \"error\": \"missing value\"}, "
            "{\"key\": \"dpms\", \"value\": \"off\", \"success\": true, \"output\": \"\"}, "
            "{\"key\": \"vrr\", \"value\": \"on-demand\", \"success\": true, \"output\": \"\"}, "
            "{\"key\": \"vrr\", \"value\": \"off\", \"success\": true, \"output\": \"\"}, "
            "{\"key\": \"position\", \"value\": \"0,1440\", \"success\": true, \"output\": \"\"}, "
            "{\"key\": \"position\", \"value\": \"10\", \"success\": true, \"output\": \"\"}, "
            "{\"key\": \"position\", \"value\": \"1,2,3\", \"success\": true, \"output\": \"\"}, "
            "{\"key\": \"scale\", \"error\": \"missing value\"}, "
            "{\"key\": \"mode\", \"value\": \"a=b\", \"success\": true, \"output\": \"\"}, "
            "{\"key\": \"\", \"error\": \"unknown key\"}]}\n");
  using Argv = std::vector<std::string>;
  // How values become arguments: on-demand turns into the flag and `on`, dpms=off into a bare
  // `off`, and a position with exactly two parts into `set` with both numbers. One part or three
  // parts mean `auto`.
  EXPECT_EQ(e.msg_calls(), (std::vector<Argv>{
                               {"niri", "msg", "output", "DP-1", "mode", "2560x1440@59.951"},
                               {"niri", "msg", "output", "DP-1", "transform", "sideways"},
                               {"niri", "msg", "output", "DP-1", "off"},
                               {"niri", "msg", "output", "DP-1", "vrr", "--on-demand", "on"},
                               {"niri", "msg", "output", "DP-1", "vrr", "off"},
                               {"niri", "msg", "output", "DP-1", "position", "set", "0", "1440"},
                               {"niri", "msg", "output", "DP-1", "position", "auto"},
                               {"niri", "msg", "output", "DP-1", "position", "auto"},
                               {"niri", "msg", "output", "DP-1", "mode", "a=b"},
                           }));
}

TEST(ApplyOutput, StatusAndUsage) {
  {
    Env e;
    // Both words produce results with an error and no success field, and a status of 1 needs a
    // success that is false.
    auto r = captured(apply_output, {"DP-1", "bogus=1", "scale"});
    EXPECT_EQ(*r.result, 0) << "results without success leave the status alone";
    EXPECT_TRUE(e.msg_calls().empty());
  }
  // A name without any change is a usage error too, not an empty list of results.
  for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"DP-1"}}) {
    Env e;
    auto r = captured(apply_output, args);
    EXPECT_EQ(*r.result, 1);
    EXPECT_EQ(r.out, error_doc("Usage: apply-output <name> <key=value>..."));
  }
}

TEST(PersistOutput, ArgumentsAreCheckedBeforeAnythingIsTouched) {
  // The form of all words is checked before their keys: the third case lists =x and y in the order
  // given. Unknown keys are listed once each and sorted, so zoom, alpha, zoom becomes alpha, zoom.
  // The sort goes by character code, which puts Zoom before _ and _ before zoom.
  const struct {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{}, "Usage: persist-output <name> <key=value>..."},
      {{"DP-1"}, "Usage: persist-output <name> <key=value>..."},
      {{"DP-1", "mode=1920x1080", "=x", "y"}, "Invalid output change arguments: =x, y"},
      {{"DP-1", "zoom=2", "alpha=1", "zoom=3", "scale=1"}, "Unknown output key(s): alpha, zoom"},
      {{"DP-1", "Zoom=1", "zoom=1", "_=1"}, "Unknown output key(s): Zoom, _, zoom"},
  };
  for (const auto& c : cases) {
    Env e;
    const std::string before = read_file(e.outputs_file());
    auto r = captured(persist_output, c.args);
    ASSERT_TRUE(r.result);
    EXPECT_EQ(*r.result, 1);
    EXPECT_EQ(r.out, error_doc(c.want));
    EXPECT_EQ(read_file(e.outputs_file()), before);
    // Looks at every call and not just the `msg` ones, so a validation run would be caught here as
    // well.
    EXPECT_TRUE(e.niri.calls().empty());
  }
}

TEST(PersistOutput, NewBlocksInTheFixedLineOrder) {
  // The order is mode, scale, transform, position, variable-refresh-rate, whatever order the
  // arguments had. A repeated key keeps its last value. vrr=off has no line to write and leaves an
  // empty body, and a position that is not a pair, such as 5, is dropped without an error, while
  // an empty mode is written as "". Blank text before the block is discarded and trailing blank
  // lines shrink to one.
  const struct {
    std::vector<std::string> changes;
    std::string before, after;
  } cases[] = {
      {{"scale=1.25", "mode=1920x1080"}, "", "output \"DP-1\" {\n    mode \"1920x1080\"\n    scale 1.25\n}\n"},
      {{"vrr=on", "position=10,-20", "transform=90", "scale=2", "mode=2560x1440@143.998"},
       "\n  \n",
       "output \"DP-1\" {\n    mode \"2560x1440@143.998\"\n    scale 2\n    transform \"90\"\n    position x=10 y=-20\n"
       "    variable-refresh-rate\n}\n"},
      {{"vrr=off"}, "", "output \"DP-1\" {\n\n}\n"},
      {{"position=5", "mode="}, "", "output \"DP-1\" {\n    mode \"\"\n}\n"},
      {{"scale=1", "scale=2"}, "// outputs\noutput \"HDMI-A-1\" {\n    scale 1\n}\n\n\n",
       "// outputs\noutput \"HDMI-A-1\" {\n    scale 1\n}\n\noutput \"DP-1\" {\n    scale 2\n}\n"},
  };
  for (const auto& c : cases) {
    Env e;
    write_file(e.outputs_file(), c.before);
    std::vector<std::string> args = {"DP-1"};
    args.insert(args.end(), c.changes.begin(), c.changes.end());
    auto r = captured(persist_output, args);
    ASSERT_TRUE(r.result) << text_of(r.result.error());
    EXPECT_EQ(*r.result, 0) << r.out;
    // The path is put into the expected JSON unescaped, which holds as long as the test
    // directory's path has no quote, backslash or other character JSON would escape.
    EXPECT_EQ(r.out, "{\"success\": true, \"file\": \"" + e.outputs_file().string() + "\"}\n");
    EXPECT_EQ(read_file(e.outputs_file()), c.after) << c.changes.front();
  }
}

TEST(PersistOutput, AnExistingBlockIsEditedInPlace) {
  // Built to catch edits that reach too far: another output's block has a variable-refresh-rate
  // line of its own, DP-1 has two of them, and one line carries a trailing comment.
  const std::string before =
      "// monitors\n"
      "output \"HDMI-A-1\" {\n    variable-refresh-rate\n}\n\n"
      "output \"DP-1\" {\n    mode \"1920x1080@60\" // the desk\n    variable-refresh-rate on-demand=true\n"
      "    scale 1\n    variable-refresh-rate\n}\n"
      "// end\n";
  // vrr=off removes both lines, while any other change rewrites the first matching line and leaves
  // a second one alone. A rewritten line loses its trailing comment, as "the desk" does with a new
  // mode; untouched lines keep theirs. A property without a line is added at the end of the block.
  // In the fourth case the later position=bad replaces the good pair and, being no pair, writes
  // nothing.
  const struct {
    std::vector<std::string> changes;
    std::string dp1_body;  // the DP-1 body afterwards
  } cases[] = {
      {{"vrr=off"}, "\n    mode \"1920x1080@60\" // the desk\n    scale 1\n"},
      {{"mode=2560x1440", "scale=1.5"},
       "\n    mode \"2560x1440\"\n    variable-refresh-rate on-demand=true\n    scale 1.5\n    variable-refresh-rate\n"},
      {{"vrr=on"},
       "\n    mode \"1920x1080@60\" // the desk\n    variable-refresh-rate\n    scale 1\n    variable-refresh-rate\n"},
      {{"position=0,1440", "transform=flipped-90", "position=bad"},
       "\n    mode \"1920x1080@60\" // the desk\n    variable-refresh-rate on-demand=true\n    scale 1\n"
       "    variable-refresh-rate\n    transform \"flipped-90\"\n"},
      {{"position=0,1440"},
       "\n    mode \"1920x1080@60\" // the desk\n    variable-refresh-rate on-demand=true\n    scale 1\n"
       "    variable-refresh-rate\n    position x=0 y=1440\n"},
  };
  for (const auto& c : cases) {
    Env e;
    write_file(e.outputs_file(), before);
    std::vector<std::string> args = {"DP-1"};
    args.insert(args.end(), c.changes.begin(), c.changes.end());
    auto r = captured(persist_output, args);
    ASSERT_TRUE(r.result);
    EXPECT_EQ(*r.result, 0) << r.out;
    const std::string head = "output \"DP-1\" {";
    // The expected text is cut right after DP-1's opening brace, so everything before it,
    // HDMI-A-1's block included, has to come back byte for byte.
    const std::size_t at = before.find(head) + head.size();
    const std::string want = before.substr(0, at) + c.dp1_body + "}\n// end\n";
    EXPECT_EQ(read_file(e.outputs_file()), want) << c.changes.front();
  }
}

TEST(PersistOutput, TheVrrWindowRuleIsAddedOnce) {
  // The comparisons below use the constant on both sides and would hold for any text, so the
  // length is pinned separately to make an accidental change of the rule show up.
  EXPECT_EQ(detail::kVrrWindowRule.size(), 315u);
  Env e;
  const std::string rules = read_file(e.rules_file());
  // The second run finds the variable-refresh-rate line the first one added and must leave the
  // rules alone; it also sets the output's own line again without adding another.
  for (int i = 0; i < 2; ++i) {
    auto r = captured(persist_output, {"DP-1", "vrr=on-demand"});
    ASSERT_TRUE(r.result);
    EXPECT_EQ(*r.result, 0) << r.out;
  }
  // Nothing stands between the old text and the rule because the constant brings its own leading
  // newline.
  EXPECT_EQ(read_file(e.rules_file()), rules + std::string(detail::kVrrWindowRule));
  EXPECT_EQ(read_file(e.outputs_file()), "output \"DP-1\" {\n    variable-refresh-rate on-demand=true\n}\n");
  // The rule is in the file exactly as niri reads it.
  EXPECT_NE(read_file(e.rules_file()).find(R"(com\\.heroicgameslauncher\\.hgl|mpv|vlc)$")"), std::string::npos);

  // With config.kdl alone, the rule and the block both go there, the
  // block read after the rule was added.
  Env lone;
  // Without the directory there is no separate file for either change, and the rewritten
  // config.kdl below drops the include lines that pointed into it.
  fs::remove_all(lone.dir / "config.d");
  write_file(lone.dir / "config.kdl", "prefer-no-csd\n");
  ASSERT_EQ(*captured(persist_output, {"DP-1", "vrr=on-demand"}).result, 0);
  EXPECT_EQ(read_file(lone.dir / "config.kdl"),
            "prefer-no-csd\n" + std::string(detail::kVrrWindowRule) +
                "\noutput \"DP-1\" {\n    variable-refresh-rate on-demand=true\n}\n");

  // A line of the user's own that sets it keeps the rule out.
  Env own;
  // Indented differently, carrying an argument and without a final newline: the line must still be
  // recognised, and the file must stay exactly as it was, with no newline added at its end.
  write_file(own.rules_file(), "window-rule {\n    match app-id=\"mpv\"\n  variable-refresh-rate true\n}");
  ASSERT_TRUE(captured(persist_output, {"DP-1", "vrr=on-demand"}).result);
  EXPECT_EQ(read_file(own.rules_file()), "window-rule {\n    match app-id=\"mpv\"\n  variable-refresh-rate true\n}");
}

TEST(PersistOutput, ARejectedRuleIsNeverWritten) {
  Env e;
  const std::string rules = read_file(e.rules_file());
  // The rule is validated before the output's block, so the first call is the rule's. The second
  // call gets the fake's usual answer, which lets the block go in.
  e.niri.answer_call(1, {.exit_code = 1, .err = "Error: rule refused\n", .read_stdin = false, .scripted = true});
  auto r = captured(persist_output, {"DP-1", "vrr=on-demand", "scale=2"});
  ASSERT_TRUE(r.result);
  // Success in spite of the refusal: the block is written with on-demand set although its window
  // rule is not there.
  EXPECT_EQ(*r.result, 0) << r.out;
  EXPECT_EQ(read_file(e.rules_file()), rules);
  EXPECT_EQ(read_file(e.outputs_file()), "output \"DP-1\" {\n    scale 2\n    variable-refresh-rate on-demand=true\n}\n");
  // niri judged the rule on a copy, never on the real configuration.
  const auto calls = e.niri.calls();
  // One validation for the rule and one for the block. The last argument of each is the
  // configuration being judged, which is how the next check can tell a copy from the real one.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(calls[0].argv.back().starts_with(e.tmp.string() + "/")) << calls[0].argv.back();
}

TEST(PersistOutput, ARuleFileOutsideTheDirectoryIsRestoredAfterARejection) {
  Env e;
  // Outside the configuration directory and reached through a link inside it, so the rules file
  // has a normal path but its content lives elsewhere.
  const fs::path elsewhere = e.box.root / "shared" / "rules.kdl";
  write_file(elsewhere, "window-rule {\n}\n");
  fs::remove(e.rules_file());
  fs::create_symlink(elsewhere, e.rules_file());
  e.niri.answer_call(1, {.exit_code = 1, .err = "Error: rule refused\n", .read_stdin = false, .scripted = true});
  auto r = captured(persist_output, {"DP-1", "vrr=on-demand"});
  ASSERT_TRUE(r.result) << text_of(r.result.error());
  EXPECT_EQ(*r.result, 0) << r.out;
  EXPECT_EQ(read_file(elsewhere), "window-rule {\n}\n");
  // The link itself must survive: both the trial write and the restoration have to go to its
  // target and not put a plain file in its place.
  EXPECT_TRUE(fs::is_symlink(e.rules_file()));
  // No copy can hold a file from elsewhere: niri judged the real
  // configuration with the rule in place.
  const auto calls = e.niri.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].argv.back(), (e.dir / "config.kdl").string());
}

TEST(PersistLayout, Messages) {
  // The checks run in a fixed order: argument count, JSON, a non-empty object, names, then
  // positions. The sixth case's good DP-1 does not help the empty name beside it. A coordinate
  // that is absent, or an entry that is no object, is Missing; one that is present but cannot
  // become an integer is Invalid, which covers null, a list, NaN and the text "1.5".
  const struct {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{}, "Usage: persist-layout <json-object>"},
      {{"{}", "{}"}, "Usage: persist-layout <json-object>"},
      {{"{"}, "Invalid layout JSON: Expecting value"},
      {{"{\"DP-1\": {\"x\": 1, \"y\": 2}} x"}, "Invalid layout JSON: Expecting value"},
      {{"{}"}, "Layout must be a non-empty object."},
      {{"[{\"x\": 1}]"}, "Layout must be a non-empty object."},
      {{"{\"\": {\"x\": 1, \"y\": 2}}"}, "Every output must have a non-empty name."},
      {{"{\"DP-1\": {\"x\": 1, \"y\": 2}, \"\": {}}"}, "Every output must have a non-empty name."},
      {{"{\"DP-1\": {}}"}, "Missing x/y position for DP-1."},
      {{"{\"DP-1\": {\"x\": 1}}"}, "Missing x/y position for DP-1."},
      {{"{\"DP-1\": [1, 2]}"}, "Missing x/y position for DP-1."},
      {{"{\"DP-1\": {\"x\": null, \"y\": 2}}"}, "Invalid x/y position for DP-1."},
      {{"{\"DP-1\": {\"x\": 1, \"y\": [2]}}"}, "Invalid x/y position for DP-1."},
      {{"{\"DP-1\": {\"x\": \"left\", \"y\": 2}}"}, "Invalid x/y position for DP-1."},
      {{"{\"DP-1\": {\"x\": NaN, \"y\": 2}}"}, "Invalid x/y position for DP-1."},
      {{"{\"DP-1\": {\"x\": \"1.5\", \"y\": 2}}"}, "Invalid x/y position for DP-1."},
  };
  for (const auto& c : cases) {
    Env e;
    auto r = captured(persist_layout, c.args);
    ASSERT_TRUE(r.result);
    EXPECT_EQ(*r.result, 1);
    EXPECT_EQ(r.out, error_doc(c.want)) << (c.args.empty() ? "" : c.args[0]);
    EXPECT_EQ(read_file(e.outputs_file()), "");
    EXPECT_TRUE(e.niri.calls().empty());
  }
  Env e;
  // Infinity parses as a number but its conversion raises an OverflowError, which is not turned
  // into a message like the others and comes back as an exception.
  auto r = captured(persist_layout, {"{\"DP-1\": {\"x\": Infinity, \"y\": 2}}"});
  ASSERT_FALSE(r.result);
  EXPECT_EQ(text_of(r.result.error()), "OverflowError: cannot convert float infinity to integer");
}

TEST(PersistLayout, PositionsAreWrittenAsIntegers) {
  Env e;
  // The comment after the position is there to be lost: the whole line is rewritten, while the
  // mode line above it stays.
  write_file(e.outputs_file(), "output \"HDMI-A-1\" {\n    mode \"1920x1080\"\n    position x=0 y=0 // left\n}\n");
  // Conversion follows Python's int(): true becomes 1, -0.5 is cut towards zero to 0, and text may
  // have blanks around it, so " 7 " is 7. DP-1 appears twice and the last entry counts, so its 10
  // and 1.9 leave no trace.
  auto r = captured(persist_layout,
                    {R"({"DP-1": {"x": "10", "y": 1.9}, "HDMI-A-1": {"x": -1920, "y": true}, "DP-1": {"x": " 7 ", "y": -0.5}})"});
  ASSERT_TRUE(r.result);
  EXPECT_EQ(*r.result, 0) << r.out;
  EXPECT_EQ(read_file(e.outputs_file()),
            "output \"HDMI-A-1\" {\n    mode \"1920x1080\"\n    position x=-1920 y=1\n}\n\n"
            "output \"DP-1\" {\n    position x=7 y=0\n}\n");
}

// Every text that becomes part of a line of the outputs file is one
// value: nothing is written and niri is never asked when one is not.
TEST(OutputValues, RefusedBeforeAnythingHappens) {
  // Names, modes and transforms end up inside quotes, so a quote, backslash or line break could
  // end or alter the string; a scale stands bare, where a semicolon or brace would already start
  // something new. U+2028, U+2029 and U+0085 are included because KDL counts them as line breaks.
  // Note that 0,1;x is refused outright, unlike a position that merely has the wrong number of
  // parts.
  const struct {
    Outcome (*op)(Words);
    std::vector<std::string> args;
  } cases[] = {
      {persist_output, {"DP-1\n", "scale=1"}},
      {persist_output, {"DP-1\" {\n}\nspawn-at-startup \"x", "scale=1"}},
      {persist_output, {"DP\"1", "scale=1"}},
      {persist_output, {"DP-{1", "scale=1"}},
      {persist_output, {"DP-1", "mode=1920x1080\"\nspawn-at-startup \"sh"}},
      {persist_output, {"DP-1", "mode=a\\nb"}},
      {persist_output, {"DP-1", "mode=\\1"}},
      {persist_output, {"DP-1", "mode=1920x1080\u2028"}},
      {persist_output, {"DP-1", "transform=9\"0"}},
      {persist_output, {"DP-1", "scale=1; spawn-at-startup \"x\""}},
      {persist_output, {"DP-1", "scale={"}},
      {persist_output, {"DP-1", "position=0,1;x"}},
      {persist_output, {"DP-1", "vrr=on-demand\u0085"}},
      {persist_output, {"DP-1", "mode=1\x7f"}},
      {persist_layout, {"{\"DP-1\\n\": {\"x\": 1, \"y\": 2}}"}},
      {persist_layout, {"{\"DP\\\"1\": {\"x\": 1, \"y\": 2}}"}},
      {persist_layout, {"{\"DP-1}\": {\"x\": 1, \"y\": 2}}"}},
      {persist_layout, {"{\"DP-1\\u2029\": {\"x\": 1, \"y\": 2}}"}},
  };
  for (const auto& c : cases) {
    Env e;
    // The local name hides the `outputs` command within this loop; the commands under test come
    // from the table.
    const std::string outputs = read_file(e.outputs_file()), rules = read_file(e.rules_file());
    auto r = captured(c.op, c.args);
    ASSERT_TRUE(r.result) << c.args.back();
    EXPECT_EQ(*r.result, 1) << c.args.back();
    auto doc = py::parse_document(r.out);
    // Checks that there is an error and not its wording, so the messages for refused values can
    // change without touching this table.
    ASSERT_TRUE(doc && doc->is_object() && doc->get("error")) << r.out;
    EXPECT_EQ(read_file(e.outputs_file()), outputs);
    EXPECT_EQ(read_file(e.rules_file()), rules);
    EXPECT_TRUE(e.niri.calls().empty()) << c.args.back();
  }
  // A semicolon is text inside quotes, and apply-output's words reach niri
  // as separate arguments.
  Env e;
  // The same character refused in a scale above is accepted here because the mode is written in
  // quotes.
  EXPECT_EQ(*captured(persist_output, {"DP-1", "mode=a;b"}).result, 0);
  auto r = captured(apply_output, {"DP-1", "mode=1\n2"});
  EXPECT_EQ(*r.result, 0);
  // The persist call before it ran in the same environment, but its validation is filtered out and
  // the last `msg` call is the live one. The newline arrives inside a single argument, with no
  // shell or file to split it.
  EXPECT_EQ(e.msg_calls().back(), (std::vector<std::string>{"niri", "msg", "output", "DP-1", "mode", "1\n2"}));
}

TEST(OutputsJson, GetAndGetOrRaiseAsPythonDoes) {
  // The repeated key checks that the last value wins, as in Python's json: "a" is 2. The object is
  // kept in a variable because get() returns a reference into it.
  const auto obj = *py::parse_document(R"({"a": 1, "a": 2, "b": null})");
  EXPECT_EQ(get(obj, "a")->get(), py::Json(2));
  EXPECT_EQ(text_of(get(obj, "c").error()), "KeyError: 'c'");
  // Two rules in one: a list is treated as having no keys, and a key containing an apostrophe is
  // shown in double quotes, as Python's repr does.
  EXPECT_EQ(text_of(get(py::Json(py::Json::List{}), "it's").error()), "KeyError: \"it's\"");
  // A key that is present with null gives null; the fallback is for an absent key alone.
  EXPECT_EQ(*get_or(obj, "b", 5), py::Json(nullptr));
  EXPECT_EQ(*get_or(obj, "c", 5), py::Json(5));
  const struct {
    const char* json;
    const char* type;
  } others[] = {{"null", "NoneType"}, {"true", "bool"}, {"1", "int"}, {"1.5", "float"}, {"\"s\"", "str"}, {"[]", "list"}};
  for (const auto& o : others) {
    // Passing a temporary works here since get_or returns a value of its own, unlike get().
    auto r = get_or(*py::parse_document(o.json), "k", 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(text_of(r.error()), std::string("AttributeError: '") + o.type + "' object has no attribute 'get'");
  }
  // Whitespace at the end of the text is dropped before the block is joined on: "A \n\n" is cut to
  // "A", then come one blank line, the block and a final newline. Text that is blank throughout
  // disappears completely.
  EXPECT_EQ(append_block("", "B"), "B\n");
  EXPECT_EQ(append_block(" \n\t", "B"), "B\n");
  EXPECT_EQ(append_block("A \n\n", "B"), "A\n\nB\n");
}

}  // namespace
}  // namespace accel::niriconfig
