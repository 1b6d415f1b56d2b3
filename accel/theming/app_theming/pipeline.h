// applycolor-native: applies the published palette to every enabled
// theming target, at most once for a given set of inputs.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "accel/palette/publication/stage.h"
#include "accel/theming/app_theming/lock.h"
#include "accel/theming/app_theming/manifests.h"

namespace accel::app_theming {

// The words after `applycolor-native`; the process's exit status.
int run_cli(std::span<const std::string> words);

// The pipeline proper, with the words after the colors root.
Result<void> run(std::span<const std::string> words, const Paths& paths);

// applycolor.lock held over a palette set that no dead publication left
// mixed, and the journals that stood when `read` had run under it. A dead
// journal is finished before the lock is taken, never with it held, so a
// storm of publications does not queue every other theming run behind
// one; one that died while `read` ran lets the lock go to be finished, for
// a few rounds. Every run that themes from the set takes this road.
struct ThemingHold {
  ThemeLock lock;
  publication::Journals standing;
};
Result<ThemingHold> hold_finished_set(const std::string& generated, const std::function<Result<void>()>& read);

// A dotted configuration path counts as enabled unless it leads to the
// boolean false.
bool enabled(const Json& config, std::string_view key);

// The bash modules of <colors>/modules when no manifest exists.
std::vector<Module> modules(const std::string& colors);

// NEXIL_THEME_MAX_JOBS, else the processors this process may use, capped
// at four workers (one for 0).
unsigned worker_count();

}  // namespace accel::app_theming
