// The hub's checkpoints as the installer's snapshots use them, for a hub
// that has installed nothing (no <state>/installed.json): the only hub
// this build can have. Anything else is refused, naming what is missing,
// so no snapshot claims hub items it lacks.
#pragma once

#include <expected>
#include <string>

namespace nexil::hub {

// A hub failure and the exit code it carries.
struct Error {
  std::string text;
  int code = 1;
};

struct Env {
  std::string ConfigHome;
  std::string State;    // <state home>/nexil/hub
  std::string Cache;    // <cache home>/nexil/hub
  std::string Plugins;  // <data home>/nexil/plugins
  std::string Shell;    // the installed shell directory
  std::string Version = "0.0.0";
  std::string ExpectedRegistry;  // empty: no expectation
  std::string RegistryToken;
  bool CandidateBase = false;  // NEXIL_HUB_CANDIDATE_BASE=1

  // Under the hub lock: the expected-registry check, then a checkpoint
  // built in a `.hub-checkpoint-*` sibling and renamed to `path`.
  std::expected<void, Error> Checkpoint(const std::string& path);
  // The expected-registry check, then the checkpoint read and verified.
  std::expected<void, Error> ValidateCheckpoint(const std::string& path) const;
  // Puts the checkpoint's registry and items back.
  std::expected<void, Error> RestoreCheckpoint(const std::string& path);
};

// The hub environment of this user.
Env Default();

}  // namespace nexil::hub
