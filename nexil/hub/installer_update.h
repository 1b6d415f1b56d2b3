// The hub's part of a base update: every installed item that has a
// compatible update is brought up to date against a rollback checkpoint,
// the shell's restart is checked where that can be told, and the items go
// back when the shell does not come up with them. A confirmed run makes
// its checkpoint the hub's `last-good`. Env::UpdateInstalled and
// Env::promoteInstallerCheckpoint are declared with the environment.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "nexil/hub/env.h"

namespace nexil::hub {

// What a run updates, in catalogue order.
struct installerUpdates {
  std::vector<std::string> ids;
  std::vector<std::string> names;  // per id: the item's name, else the id
  std::vector<std::string> held;   // waiting for review or an unreachable source
  bool code = false;               // a plugin is among the ids
};

installerUpdates chooseInstallerUpdates(const std::vector<Item>& items, bool dataOnly);

// How many retained run directories a new run leaves in place.
inline constexpr std::size_t kKeptUpdateRuns = 3;

namespace detail {

// The file steps of the promotion, so that tests can make each one fail:
// rename(2) and the removal of a whole tree, each 0 or an errno value.
struct promoteOps {
  std::function<int(const std::string& from, const std::string& to)> rename;
  std::function<int(const std::string& path)> removeTree;
};
promoteOps systemPromoteOps();

// The promotion of `staged` to <State>/last-good, the hub lock held by
// the caller.
Result<> promoteCheckpoint(const Env& env, const std::string& staged, const promoteOps& ops);

// Removes all but the `keep` newest ".update-*" directories of the state
// directory (by modification time, then name); the caller holds the hub
// lock. What cannot be removed is left for the next run.
void pruneUpdateRuns(const std::string& state, std::size_t keep);

}  // namespace detail

}  // namespace nexil::hub
