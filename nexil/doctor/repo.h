// The checkout, payload-file and script-permission checks' pieces that
// other checks and the tests use.
#pragma once

#include <sys/stat.h>

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "nexil/doctor/checker.h"
#include "nexil/doctor/error.h"
#include "nexil/doctor/records.h"

namespace nexil::doctor {

// The runtime payload is missing: the fail line once a run, then the
// step's "<what> skipped" line.
void runtimeMissing(checker& c, step& s, std::string_view what);

// The checkout's own copy of the shell: RepoRoot when it holds shell.qml,
// else empty.
std::string repoRoot(const checker& c);

// Where the checkout stands against origin/<branch> (updatecheck's
// states): fetched and compared within 70 s; 2 without git metadata or on
// any failure.
int remoteState(const std::string& repository, const std::string& branch);

// A script found without execute permission, and what it was when found.
struct scriptFile {
  std::string path;
  struct stat info {};
};

// The scripts under `dir` (not followed where they are links) that the
// user cannot run, depth first in name order; the walk's first error.
std::expected<std::vector<scriptFile>, Error> unexecutableScripts(const std::string& dir);

}  // namespace nexil::doctor
