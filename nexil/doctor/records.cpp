/*
 * Collects the lines a check finds, reduces them to a status and to counts, and writes them out as
 * JSON. A step derives its status from the levels of its lines, whereas Report::OK trusts the
 * Status stored in each result and never looks at the lines. count() has to run before a report is
 * converted, because the JSON takes Summary as it stands.
 */
#include "nexil/doctor/records.h"

#include <algorithm>

namespace nexil::doctor {

void step::add(const doctor::Level& level, std::string text) {
  lines.push_back(Line{.Level = level, .Text = std::move(text), .Fix = {}, .mend = {}});
}

// The line's mend stays empty, so a caller must test it before the call: invoking an empty
// std::function throws.
void step::fixable(std::string text, std::string fix) {
  lines.push_back(Line{.Level = "fixable", .Text = std::move(text), .Fix = std::move(fix), .mend = {}});
}

void step::mend(std::string text, std::string fix, Mend fn) {
  lines.push_back(Line{.Level = "fixable", .Text = std::move(text), .Fix = std::move(fix), .mend = std::move(fn)});
}

doctor::Status step::status() const {
  auto any = [this](std::string_view level) {
    return std::ranges::any_of(lines, [level](const Line& l) { return l.Level == level; });
  };
  if (any("fail")) return "fail";
  if (any("fixable")) return "fixable";
  if (skipped) return "skip";
  return "pass";
}

void Report::count() {
  // Cleared first so that counting again after Steps changed does not add to old numbers. Lines of
  // other levels, such as "warn", are left out.
  Summary = {};
  for (const StepResult& result : Steps) {
    for (const Line& line : result.Lines) {
      if (line.Level == "pass") {
        ++Summary.Passed;
      } else if (line.Level == "fixable") {
        ++Summary.Fixable;
      } else if (line.Level == "fixed") {
        ++Summary.Fixed;
      } else if (line.Level == "fail") {
        ++Summary.Failed;
      }
    }
  }
}

bool Report::OK() const {
  return std::ranges::none_of(Steps, [](const StepResult& r) { return r.Status == "fail" || r.Status == "fixable"; });
}

nlohmann::ordered_json ToJSON(const Line& line) {
  nlohmann::ordered_json out = {{"level", line.Level}, {"text", line.Text}};
  if (!line.Fix.empty()) out["fix"] = line.Fix;
  return out;
}

nlohmann::ordered_json ToJSON(const StepResult& result) {
  nlohmann::ordered_json lines = nlohmann::ordered_json::array();
  for (const Line& line : result.Lines) lines.push_back(ToJSON(line));
  nlohmann::ordered_json out = {
      {"step", result.N}, {"id", result.ID}, {"title", result.Title}, {"status", result.Status}};
  out["lines"] = std::move(lines);
  if (!result.Missing.empty()) out["missing"] = result.Missing;
  return out;
}

nlohmann::ordered_json ToJSON(const Summary& summary) {
  // ordered_json keeps insertion order, so `fixable` has to be inserted here, between `passed` and
  // `fixed`, not appended at the end.
  nlohmann::ordered_json out = {{"passed", summary.Passed}};
  if (summary.Fixable != 0) out["fixable"] = summary.Fixable;
  out["fixed"] = summary.Fixed;
  out["failed"] = summary.Failed;
  return out;
}

nlohmann::ordered_json ToJSON(const Report& report) {
  nlohmann::ordered_json steps = nlohmann::ordered_json::array();
  for (const StepResult& result : report.Steps) steps.push_back(ToJSON(result));
  nlohmann::ordered_json out = {{"schema", report.Schema}, {"mode", report.Mode}, {"os", report.OS},
                                {"runtime", report.Runtime}, {"repo", report.Repo}};
  out["steps"] = std::move(steps);
  out["summary"] = ToJSON(report.Summary);
  return out;
}

}  // namespace nexil::doctor
