// What one run of the doctor's steps found, and the JSON that
// `nexil doctor --json` prints of it, which scripts read.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace nexil::doctor {

struct ReportLine {
  std::string Level;
  std::string Text;
  // How to repair it by hand; empty when there is nothing to say.
  std::string Fix;
};

struct StepReport {
  int Step = 0;
  std::string ID;
  std::string Title;
  // "pass", "fail", "fixable" and the statuses of the other outcomes.
  std::string Status;
  std::vector<ReportLine> Lines;
  // The packages the step found missing.
  std::vector<std::string> Missing;
};

struct ReportSummary {
  int Passed = 0;
  int Fixable = 0;
  int Fixed = 0;
  int Failed = 0;
};

struct Report {
  int Schema = 1;
  // "check" or "fix".
  std::string Mode;
  std::string OS;
  std::string Runtime;
  std::string Repo;
  std::vector<StepReport> Steps;
  ReportSummary Summary;
};

// Members in the order scripts have always seen; `fix`, `missing` and the
// summary's `fixable` only when they say something.
nlohmann::ordered_json ToJSON(const Report& report);

}  // namespace nexil::doctor
