// Checkpoints: a self-contained, verifiable copy of the hub's installed
// state (the registry file and every registered item's package, each with
// its digest), taken under the hub lock and restored as one journalled
// batch. Env::Checkpoint, Env::ValidateCheckpoint and Env::RestoreCheckpoint
// are declared with the environment.
//
// Fault seam (base/fault.h; the process is killed there, as a crash would
// end it): "hub_checkpoint" once the private directory is made and after
// each item is copied and proved.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "nexil/hub/env.h"
#include "nexil/hub/registry.h"

namespace nexil::hub {

// checkpoint.json: written compact, in this order, registryDigest left out
// when empty.
struct checkpoint {
  std::int64_t schema = 1;
  bool registry = false;
  std::string registryDigest;
  std::map<std::string, std::string> items;  // id → tree digest of its copy
};

// A checkpoint as read back and verified.
struct storedCheckpoint {
  checkpoint record;
  std::map<std::string, Record> records;  // its registry
  std::optional<std::string> bytes;       // its registry file; none when registry is false
};

// The ids of a registry in ascending byte order.
std::vector<std::string> checkpointIDs(const std::map<std::string, Record>& records);

// Reads and verifies a checkpoint directory; the first failure wins.
Result<storedCheckpoint> readCheckpoint(const std::string& path);

}  // namespace nexil::hub
