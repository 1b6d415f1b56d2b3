/*
 * Pins how a step's lines decide its status, how a report counts and judges its steps, and the
 * exact JSON that scripts read. Small builders make steps and results with given levels, so the
 * tables below state just levels and outcomes. The JSON is compared twice: as literal text, which
 * fixes key order and escaping, and through Python's own parser, which shows that the escaped text
 * comes back unchanged.
 */
#include "nexil/doctor/records.h"

#include <gtest/gtest.h>

#include "nexil/gofmt/gofmt.h"
#include "tests/testkit/testkit.h"

namespace nexil::doctor {
namespace {

// `skipped` is set after the lines are added; the two are independent, so a skipped step can still
// carry deciding lines.
step withLevels(std::initializer_list<const char*> levels, bool skipped = false) {
  step s;
  for (const char* level : levels) s.add(level, std::string(level) + " line");
  s.skipped = skipped;
  return s;
}

TEST(DoctorStep, StatusComesFromTheWorstDecidingLine) {
  struct Case {
    std::initializer_list<const char*> levels;
    bool skipped;
    const char* status;
  };
  // The pairs with "fail" and "fixable" in both orders show that rank decides, not position. The
  // last three rows do the same for `skipped`: it turns an otherwise passing step into "skip" but
  // hides neither a fixable nor a failed line.
  const Case cases[] = {
      {{}, false, "pass"},
      {{"warn", "info", "hint"}, false, "pass"},
      {{"fixed", "pass"}, false, "pass"},
      {{"pass", "fixable", "warn"}, false, "fixable"},
      {{"fixable", "fail"}, false, "fail"},
      {{"fail", "fixable"}, false, "fail"},
      {{"info"}, true, "skip"},
      {{"fixable"}, true, "fixable"},
      {{"fail"}, true, "fail"},
  };
  for (const Case& c : cases) {
    step s = withLevels(c.levels, c.skipped);
    EXPECT_EQ(s.status(), c.status) << s.lines.size() << " lines, skipped " << c.skipped;
  }
}

TEST(DoctorStep, OperationsAppendTheirLevelFixAndMendInOrder) {
  step s;
  int mended = 0;
  s.pass("a");
  s.fail("b");
  s.warn("c");
  s.info("d");
  s.hint("e");
  s.fixable("f", "f repaired");
  // Counts its calls, so the test can tell a stored mend from one that has run.
  s.mend("g", "g repaired", [&]() -> std::expected<void, Error> {
    ++mended;
    return {};
  });
  const std::vector<std::pair<const char*, const char*>> want = {
      {"pass", "a"}, {"fail", "b"}, {"warn", "c"}, {"info", "d"}, {"hint", "e"}, {"fixable", "f"}, {"fixable", "g"}};
  ASSERT_EQ(s.lines.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(s.lines[i].Level, want[i].first) << i;
    EXPECT_EQ(s.lines[i].Text, want[i].second) << i;
    // Only the line added through mend() holds a function. The one from fixable() has the same
    // level and also a fix text, so the level alone does not tell whether a repair can be called.
    EXPECT_EQ(static_cast<bool>(s.lines[i].mend), i == 6) << i;
  }
  EXPECT_EQ(s.lines[4].Fix, "");
  EXPECT_EQ(s.lines[5].Fix, "f repaired");
  EXPECT_EQ(s.lines[6].Fix, "g repaired");
  EXPECT_EQ(mended, 0) << "a mend runs only when the repair pass calls it";
  ASSERT_TRUE(s.lines[6].mend());
  EXPECT_EQ(mended, 1);
}

// The status is given by hand and not derived from the levels, which lets a test combine any
// status with any lines.
StepResult resultWith(const char* status, std::initializer_list<const char*> levels) {
  StepResult r{.N = 1, .ID = "x", .Title = "Checking x", .Status = status, .Lines = {}, .Missing = {}};
  for (const char* level : levels) r.Lines.push_back({.Level = level, .Text = "t", .Fix = {}, .mend = {}});
  return r;
}

TEST(DoctorReport, CountCountsLinesNotStepsAndStartsFromZero) {
  Report report;
  report.Steps = {resultWith("pass", {"pass", "pass", "pass"}),
                  resultWith("fixable", {"warn", "fixable", "info", "hint", "fixable"}),
                  resultWith("fail", {"fail", "fixed", "fail", "pass"}),
                  resultWith("fixed", {"fixed"})};
  // Nonzero on purpose: if count() added to what is there, the totals would come out above 40.
  report.Summary = {.Passed = 40, .Fixable = 40, .Fixed = 40, .Failed = 40};
  report.count();
  // Three passes in the first step and one in the failed step make 4, although only one step has
  // the status "pass". The "fixed" lines come from two different steps.
  EXPECT_EQ(report.Summary.Passed, 4);
  EXPECT_EQ(report.Summary.Fixable, 2);
  EXPECT_EQ(report.Summary.Fixed, 2);
  EXPECT_EQ(report.Summary.Failed, 2);

  // A lone warning belongs to none of the four counts, so the sum drops to zero, which also shows
  // that the previous totals are gone.
  report.Steps = {resultWith("pass", {"warn"})};
  report.count();
  EXPECT_EQ(report.Summary.Passed + report.Summary.Fixable + report.Summary.Fixed + report.Summary.Failed, 0);
}

TEST(DoctorReport, OKOnlyWithoutFailedOrFixableSteps) {
  struct Case {
    std::vector<const char*> statuses;
    bool ok;
  };
  // An empty report is OK. "fixed" and "skip" do no harm, while a single "fixable" or "fail" is
  // enough to refuse, wherever it stands. The results have no lines, so the stored status alone
  // decides.
  const Case cases[] = {
      {{}, true},
      {{"pass", "fixed", "skip"}, true},
      {{"pass", "fixable", "skip"}, false},
      {{"fail"}, false},
      {{"fixed", "fail", "pass"}, false},
  };
  for (const Case& c : cases) {
    Report report;
    for (const char* s : c.statuses) report.Steps.push_back(resultWith(s, {}));
    EXPECT_EQ(report.OK(), c.ok) << c.statuses.size() << " steps";
  }
}

TEST(DoctorReport, JSONKeepsItsKeyOrderAndLeavesOutWhatIsEmpty) {
  Report report{.Schema = 1, .Mode = "check", .OS = "debian", .Runtime = "/rt", .Repo = "/repo", .Steps = {}, .Summary = {}};
  // `missing` is filled for this step and empty for the next, so the expected text shows the key
  // both present and left out.
  StepResult deps{.N = 1, .ID = "dependencies", .Title = "Checking dependencies", .Status = "fixable",
                  .Lines = {}, .Missing = {"jq", "fonts:material"}};
  deps.Lines.push_back({.Level = "pass", .Text = "git <found> & \"ok\"", .Fix = {}, .mend = {}});
  // Carries a mend as well, which must leave no trace in the JSON.
  deps.Lines.push_back({.Level = "fixable", .Text = "jq missing", .Fix = "Installed jq",
                        .mend = [] { return std::expected<void, Error>{}; }});
  // A step without lines still prints `"lines": []`; unlike `missing`, that key is not dropped
  // when empty.
  StepResult empty{.N = 12, .ID = "niri", .Title = "Checking the compositor", .Status = "pass",
                   .Lines = {}, .Missing = {}};
  report.Steps = {deps, empty};
  report.count();
  EXPECT_EQ(gofmt::MarshalIndent(ToJSON(report), "", "  "),
            R"({
  "schema": 1,
  "mode": "check",
  "os": "debian",
  "runtime": "/rt",
  "repo": "/repo",
  "steps": [
    {
      "step": 1,
      "id": "dependencies",
      "title": "Checking dependencies",
      "status": "fixable",
      "lines": [
        {
          "level": "pass",
          "text": "git \u003cfound\u003e \u0026 \"ok\""
        },
        {
          "level": "fixable",
          "text": "jq missing",
          "fix": "Installed jq"
        }
      ],
      "missing": [
        "jq",
        "fonts:material"
      ]
    },
    {
      "step": 12,
      "id": "niri",
      "title": "Checking the compositor",
      "status": "pass",
      "lines": []
    }
  ],
  "summary": {
    "passed": 1,
    "fixable": 1,
    "fixed": 0,
    "failed": 0
  }
})");
  // No fixable line: the summary has no fixable count at all.
  report.Steps = {empty};
  // Needed again because Summary still holds the counts of the two steps from before.
  report.count();
  EXPECT_EQ(gofmt::Marshal(ToJSON(report.Summary)), R"({"passed":0,"fixed":0,"failed":0})");
}

// Scripts read the report with Python's json: what they get back is what
// the doctor found, escapes and all.
TEST(DoctorReport, PythonsJSONReadsTheReportBack) {
  // An empty Repo keeps its key, as the list of keys printed by the script shows. The non-ASCII
  // path and the texts below, with U+2028, a tab and a control character, are the ones most easily
  // damaged on the way through JSON.
  Report report{.Schema = 1, .Mode = "fix", .OS = "unknown", .Runtime = "/rt/ä", .Repo = "", .Steps = {}, .Summary = {}};
  report.Steps.push_back({.N = 2, .ID = "fonts", .Title = "Checking fonts", .Status = "fail",
                          .Lines = {{.Level = "fail", .Text = "<Gabarito> & \"Oxanium\" \u2028 missing \u00e9\t\x01",
                                     .Fix = "Installed", .mend = {}},
                                    {.Level = "hint", .Text = "fc-cache -f", .Fix = {}, .mend = {}}},
                          .Missing = {}});
  report.count();
  // Printing list(r) and list(s) exposes the key order, since Python's dicts keep the order in
  // which the parser met the keys. ensure_ascii makes the script print every special character as
  // an escape, so the expected output does not depend on the locale.
  const char* reader = R"(import json, sys
r = json.load(sys.stdin)
print(list(r), list(r["summary"]), r["summary"], sep="\n")
for s in r["steps"]:
    print(s["step"], s["status"], list(s))
    for l in s["lines"]:
        print(json.dumps(l, ensure_ascii=True))
)";
  testkit::Result r = testkit::run_process("/usr/bin/python3", {"/usr/bin/python3", "-c", reader}, {},
                                           {.stdin_text = gofmt::MarshalIndent(ToJSON(report), "", "  ")});
  // Stops here if Python could not be run or rejected the JSON, with its error output in the
  // message.
  ASSERT_EQ(r.status, 0) << "Debian's /usr/bin/python3 reads the report: " << r.err;
  EXPECT_EQ(r.out,
            "['schema', 'mode', 'os', 'runtime', 'repo', 'steps', 'summary']\n"
            "['passed', 'fixed', 'failed']\n"
            "{'passed': 0, 'fixed': 0, 'failed': 1}\n"
            "2 fail ['step', 'id', 'title', 'status', 'lines']\n"
            "{\"level\": \"fail\", \"text\": \"<Gabarito> & \\\"Oxanium\\\" \\u2028 missing \\u00e9\\t\\u0001\", "
            "\"fix\": \"Installed\"}\n"
            "{\"level\": \"hint\", \"text\": \"fc-cache -f\"}\n");
}

}  // namespace
}  // namespace nexil::doctor
