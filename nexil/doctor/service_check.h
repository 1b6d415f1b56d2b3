// The pieces of the user-service check (step 11) and its repairs, apart
// so that tests can ask each one on its own.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "nexil/doctor/checker.h"
#include "nexil/doctor/error.h"
#include "nexil/session/unit.h"

namespace nexil::doctor {

// The user's unit (in `desc`'s directory) links to /dev/null, or the
// manager says it is masked.
bool serviceMasked(checker& c, const session::ServiceUnit& desc);
// niri's configuration still starts the shell itself.
bool legacyNiriStartup(checker& c);
// Brings the unit in step (SyncServiceUnit) and, with `wire`, wires it.
std::expected<void, Error> syncService(checker& c, bool wire);
// Whether wiring `unitPath` into `units` would change anything, for the
// unit `desc` describes.
bool wiringChanges(checker& c, const session::ServiceUnit& desc, const std::string& unitPath, bool rewrite,
                   const std::vector<std::string>& units);
// Moves the user's copy U of the packaged unit P aside, reloads, and keeps
// it out only when the manager then loads P; otherwise puts it back.
std::expected<void, Error> removePackageShadow(const std::string& userUnit, const std::string& packaged,
                                               const std::string& asset);
// Restarts the unit from this graphical session and checks it stays up.
std::expected<void, Error> startService(checker& c);
// ": " and the last error-like line the unit logged since `since` (local
// time, "YYYY-MM-DD HH:MM:SS"), or " (nexil logs)".
std::string lastWords(const std::string& since);
// The session's compositor answers (Jay: with its privileged display).
bool compositorUp(checker& c);
// Running instances of the installed payload, on any display.
int shellInstances(checker& c);

}  // namespace nexil::doctor
