// `nexil backup` and `nexil rollback`: the snapshot store in the user's
// hands. Both ask on a terminal and refuse to act elsewhere without --yes;
// a rollback goes back natively for a snapshot of the current layout and
// through the installation's own setup script for an older one.
#pragma once

#include <expected>
#include <span>
#include <string>

#include "base/writer.h"
#include "nexil/doctor/env.h"
#include "nexil/installer/restore.h"
#include "nexil/installer/snapshot.h"
#include "nexil/prebuilt/context.h"
#include "nexil/prebuilt/error.h"

namespace nexil::installer {

// The words after `backup` / `rollback`; the exit status.
int Backup(std::span<const std::string> args);
int Rollback(std::span<const std::string> args);

// Whether --yes was given; an error for any other word than -y/--yes and
// -q/--quiet, and for a run without --yes off a terminal.
std::expected<bool, prebuilt::Error> snapshotFlags(std::span<const std::string> args);

// The user's own snapshot of the installation as it stands, kept among the
// ten newest; its id.
std::expected<std::string, prebuilt::Error> manualSnapshot(const prebuilt::Context& ctx, const doctor::Env& env,
                                                           const std::string& program, base::proc::Writer& log);

// Whether `snapshot` of the store `dir` can be put back without the setup
// script.
bool nativeSnapshot(const std::string& dir, const savedSnapshot& snapshot);

// What the native rollback hands to the restore for `id`.
RestoreRequest rollbackRequest(const doctor::Env& env, const std::string& dir, const std::string& id);

// Where a native rollback puts the saved nexil program back: empty when
// another one manages it (NEXIL_CLI, or NEXIL_FETCH_CLI other than 1).
std::string cliDestination(const doctor::Env& env);

// The installation's setup checkout for an older snapshot: NEXIL_SETUP_DIR,
// then the environment's setup directory; never the working directory.
std::string legacySetupDir(const doctor::Env& env);

}  // namespace nexil::installer
