// The hub's checkpoints as the installer's snapshots use them, for a hub
// that has installed nothing (no <state>/installed.json): the only hub
// this build can have. Anything else is refused, naming what is missing,
// so no snapshot claims hub items it lacks.
#pragma once

// Env::Checkpoint, Env::ValidateCheckpoint and Env::RestoreCheckpoint
// (declared with the environment) live in checkpoint.cpp.
#include "nexil/hub/env.h"
