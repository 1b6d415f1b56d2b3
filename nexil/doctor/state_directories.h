// Where the shell saves: its state directories, the ownership of what is
// in them, and the room left on their disks. Saving fails silently when
// any of the three is wrong, so the doctor looks for all of them.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "nexil/doctor/checker.h"
#include "nexil/doctor/records.h"

namespace nexil::doctor {

// Entries looked at in each tree of the ownership scan: a huge cache or
// picture collection must not stall the doctor.
inline constexpr std::size_t kOwnershipScanLimit = 50000;

// Adds the fixable line for the files of the shell's trees that belong to
// another user, with the chown that gives them back; nothing when none do.
void foreignFiles(checker& c, step& s);
// A file of another owner that is expected where it is: a link into the
// Nix store, or, for a doctor that is not root, a link of the overflow
// user that some containers show.
bool ownedElsewhere(const std::string& path, uid_t owner);
// Fails, with a hint, for the first of the configuration and state homes
// whose disk is nearly full.
void freeSpace(checker& c, step& s);

}  // namespace nexil::doctor
