/*
 * Turns a finished doctor report into ordered JSON, whose keys come out in the order they are
 * inserted here, so moving an assignment changes the output. Optional values are left out when
 * empty, so a reader has to allow for absent keys.
 */
#include "nexil/doctor/report.h"

namespace nexil::doctor {

nlohmann::ordered_json ToJSON(const Report& report) {
  using nlohmann::ordered_json;
  ordered_json steps = ordered_json::array();
  for (const StepReport& step : report.Steps) {
    ordered_json lines = ordered_json::array();
    for (const ReportLine& line : step.Lines) {
      ordered_json l = {{"level", line.Level}, {"text", line.Text}};
      if (!line.Fix.empty()) l["fix"] = line.Fix;
      lines.push_back(std::move(l));
    }
    ordered_json s = {{"step", step.Step}, {"id", step.ID}, {"title", step.Title}, {"status", step.Status}};
    s["lines"] = std::move(lines);
    if (!step.Missing.empty()) s["missing"] = step.Missing;
    steps.push_back(std::move(s));
  }
  ordered_json summary = {{"passed", report.Summary.Passed}};
  // A zero count drops this key, while passed, fixed and failed are written even at zero.
  if (report.Summary.Fixable != 0) summary["fixable"] = report.Summary.Fixable;
  summary["fixed"] = report.Summary.Fixed;
  summary["failed"] = report.Summary.Failed;
  ordered_json out = {{"schema", report.Schema}, {"mode", report.Mode}, {"os", report.OS},
                      {"runtime", report.Runtime}, {"repo", report.Repo}};
  out["steps"] = std::move(steps);
  out["summary"] = std::move(summary);
  return out;
}

}  // namespace nexil::doctor
