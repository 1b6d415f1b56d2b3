// The names the `nexil doctor` front end knew the report's records by,
// until it moves to those of records.h.
#pragma once

#include "nexil/doctor/records.h"

namespace nexil::doctor {

using ReportLine = Line;
using StepReport = StepResult;
using ReportSummary = Summary;

}  // namespace nexil::doctor
