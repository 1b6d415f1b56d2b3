// The session services row: the user services the shell leans on without
// owning them (sound, portals, keyring, virtual file system), the session
// environment the user manager hands to them, and the Bluetooth service.
#pragma once

#include <expected>
#include <string>

#include "nexil/doctor/checker.h"
#include "nexil/doctor/error.h"
#include "nexil/doctor/records.h"

namespace nexil::doctor {

// Each adds its lines to the row's step.
void soundServer(checker& c, step& s);
void sessionEnvironment(checker& c, step& s);
void bluetooth(checker& c, step& s);

// Clears the unit's failure and starts it again; an error when it has not
// stayed up a second later.
std::expected<void, Error> restartUnit(const std::string& unit);

}  // namespace nexil::doctor
