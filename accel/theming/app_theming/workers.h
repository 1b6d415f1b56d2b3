// Running the module list: up to four theming workers take the next
// module as they come free; a native target runs in process, a bash colour
// module as a child at idle I/O and low CPU priority.
#pragma once

#include <atomic>
#include <chrono>
#include <vector>

#include "accel/theming/app_theming/manifests.h"

namespace accel::app_theming {

// A colour module still running after this is killed with its group and
// counts as failed, so one hung script cannot hold applycolor.lock.
inline constexpr std::chrono::seconds kModuleTimeLimit{300};

// Runs one module; failures of a native target are logged here. A colour
// module lives no longer than the run: it inherits `run_lock`, the
// descriptor holding applycolor.lock, so the lock stays held while anything
// it started still runs, and it is killed when this process dies.
bool run_module(const Paths& paths, const Module& module, const Json& config, int run_lock);

// Runs every module once on min(workers, modules) threads; true when one
// failed (or a worker could not be started), each logged.
bool run_workers(const Paths& paths, const std::vector<Module>& modules, const Json& config, unsigned workers,
                 int run_lock);

// The four logs of the generated directory above 1 MiB are cut to their
// last 256 KiB.
Result<void> trim_logs(const Paths& paths);

// What a colour module finds in NEXIL_COLOR_RUNTIME.
std::string color_runtime(const Paths& paths);

}  // namespace accel::app_theming
