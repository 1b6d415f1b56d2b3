// The doctor's runner: runs the chosen rows of the step table in check or
// fix mode, repairs what it can (natively, through the payload's setup
// script, or by a hint), prints the live report when asked and returns
// the report its callers print, serialise or judge.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "base/writer.h"
#include "nexil/doctor/env.h"
#include "nexil/doctor/records.h"
#include "nexil/doctor/table.h"

namespace nexil::doctor {

struct Options {
  bool Fix = false;
  // Never ask: repairs that could ask run in their non-interactive form.
  bool Yes = false;
  // The step numbers to run; empty runs all. Duplicates are harmless.
  std::vector<int> Only;
  // The report, the setup script's output and repair output; none throws
  // them away.
  base::proc::Writer* Out = nullptr;
  // Print the live report to Out.
  bool Pretty = false;
  // Checks must not use the network.
  bool Offline = false;

  bool wants(int n) const;
};

// Every problem it meets ends as a line of the step concerned.
Report Run(const Env& env, const Options& options);

// The steps a search word names, in table order; empty when none.
std::vector<int> Find(std::string_view word);

namespace detail {
// Run and Find over another table, for tests with checks of their own.
Report runTable(const Env& env, const Options& options, std::span<const Step> table);
std::vector<int> findIn(std::span<const Step> table, std::string_view word);
}  // namespace detail

}  // namespace nexil::doctor
