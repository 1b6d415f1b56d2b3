// Where an installed shell's checkout is and how the shell is updated, as
// the setup script asks through `nexil cli update-context`, and the
// lookups the doctor's version check shares with it.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "nexil/doctor/env.h"
#include "nexil/doctor/version_record.h"

namespace nexil::doctor {

// The first runtime candidate holding shell.qml resolves to `dir`; the
// user's NEXIL_RUNTIME_DIR choice plays no part.
bool installedPayloadIs(const Env& env, const std::string& dir);

// The record describes an install a distribution package maintains.
bool packageVersion(const std::optional<VersionObject>& object);

// The record's version unless it is empty or "0.0.0", else the first line
// of the payload's VERSION; empty when neither says.
std::string versionText(const std::string& payload, const std::optional<VersionObject>& object);

// The checkout behind `payload`: the payload itself or a path the records
// name, then (only with `search`) the usual places under the home and a
// short walk of the home. Resolved; empty when none, or when the walk
// found two different ones.
std::string updateRepo(const Env& env, const std::string& payload, const std::optional<VersionObject>& profile,
                       const std::optional<VersionObject>& record, bool search);

namespace detail {
// The walk of `home` (resolved) for a checkout at most two levels down,
// given up at `deadline`.
std::string walkHome(const std::string& home, std::chrono::steady_clock::time_point deadline);
}  // namespace detail

}  // namespace nexil::doctor
