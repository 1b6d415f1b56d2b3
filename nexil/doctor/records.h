// What a doctor check finds and what a run of the doctor reports: the
// result lines a check adds to its step, each step's outcome, and the
// schema-1 report that `nexil doctor --json` prints and scripts read.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "nexil/doctor/error.h"

namespace nexil::doctor {

// The kind of a result line: "pass", "fail", "warn", "info", "hint",
// "fixable" or "fixed". Text, because the report carries it as written.
using Level = std::string;
// A step's outcome: "pass", "fail", "fixable", "fixed" or "skip".
using Status = std::string;

// The native repair of a fixable line, called at most once, in fix mode.
using Mend = std::function<std::expected<void, Error>()>;

struct Line {
  doctor::Level Level;
  std::string Text;
  // For a fixable line: what is shown once the repair worked.
  std::string Fix;
  // Never part of the report.
  Mend mend;
};

// The record one run of a check fills.
struct step {
  std::vector<Line> lines;
  // The keys of what the dependency check found absent, in the order found.
  std::vector<std::string> missing;
  bool skipped = false;

  void add(const doctor::Level& level, std::string text);
  void pass(std::string text) { add("pass", std::move(text)); }
  void fail(std::string text) { add("fail", std::move(text)); }
  void warn(std::string text) { add("warn", std::move(text)); }
  void info(std::string text) { add("info", std::move(text)); }
  void hint(std::string text) { add("hint", std::move(text)); }
  void fixable(std::string text, std::string fix);
  void mend(std::string text, std::string fix, Mend fn);
  // "fail" over "fixable" over "skip" (when skipped) over "pass"; warn,
  // info, hint and fixed lines never decide it.
  doctor::Status status() const;
};

struct StepResult {
  int N = 0;
  std::string ID;
  std::string Title;
  doctor::Status Status;
  std::vector<Line> Lines;
  std::vector<std::string> Missing;
};

// Counts of result lines, not of steps.
struct Summary {
  int Passed = 0;
  int Fixable = 0;
  int Fixed = 0;
  int Failed = 0;
};

struct Report {
  int Schema = 1;
  // "check", or "fix" when fix mode was asked for.
  std::string Mode;
  std::string OS;
  std::string Runtime;
  std::string Repo;
  // The steps that ran, in table order.
  std::vector<StepResult> Steps;
  doctor::Summary Summary;

  // Fills Summary from the lines of Steps, from zero.
  void count();
  // No step failed and none is left fixable.
  bool OK() const;
};

// The members in the order scripts have always read them; `fix`, `missing`
// and the summary's `fixable` only when they say something.
nlohmann::ordered_json ToJSON(const Line& line);
nlohmann::ordered_json ToJSON(const StepResult& result);
nlohmann::ordered_json ToJSON(const Summary& summary);
nlohmann::ordered_json ToJSON(const Report& report);

}  // namespace nexil::doctor
