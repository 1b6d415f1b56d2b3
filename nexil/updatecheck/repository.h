// `nexil cli repository-update ACTION REPO [BRANCH]`: the git changes the
// setup script makes to the shell's checkout (pull, and realigning onto a
// rewritten remote history), and the questions it asks first.
#pragma once

#include <span>
#include <string>

#include "base/clock.h"
#include "base/writer.h"
#include "nexil/prebuilt/context.h"

namespace nexil::updatecheck {

// Where a checkout stands against its remote branch; also the exit status
// of `repository-update check`.
enum RepositoryStateCode : int {
  kBehind = 0,
  kCurrent = 1,
  kStateFailure = 2,
  kAhead = 3,
  kDiverged = 4,
};

// Fetches `origin` and compares HEAD with `refs/remotes/origin/BRANCH`.
int RepositoryState(const prebuilt::Context& ctx, const std::string& checkout, const std::string& branch);

// The checked-out branch; "main" when detached or unreadable.
std::string TrackingBranch(const prebuilt::Context& ctx, const std::string& checkout);

// A work tree (`.git` there) without changes or untracked files.
bool cleanRepository(const prebuilt::Context& ctx, const std::string& checkout);

// The remote branch was rewritten under a checkout that only followed it:
// HEAD is within the branch's previous remote state, which the new one no
// longer contains.
struct Lineage {
  bool rewritten = false;
  std::string head;    // full hashes
  std::string remote;
};
Lineage rewrittenLineage(const prebuilt::Context& ctx, const std::string& checkout, const std::string& branch);

// The last update of the remote-tracking branch was forced, over a
// rewritten lineage.
bool rewriteDetected(const prebuilt::Context& ctx, const std::string& checkout, const std::string& branch);

// `refs/nexil/recovery/<branch>-<local YYYYMMDD-HHMMSS>-<nanoseconds as
// nine digits>-<the head's first 8 characters>`.
std::string recoveryRef(const std::string& branch, base::clock::time_point at, const std::string& head);

// Saves HEAD under a new recovery ref and resets onto the rewritten remote
// branch. 0 realigned (the ref printed), 2 no such remote branch, 3 local
// changes, 4 the ref could not be made, 5 the reset failed, 6 nothing to
// follow or something changed meanwhile.
int realignRepository(const prebuilt::Context& ctx, const std::string& checkout, const std::string& branch,
                      base::proc::Writer& out, base::proc::Writer& err);

// The words after `repository-update`; the exit status of the action.
int RepositoryCommand(const prebuilt::Context& ctx, std::span<const std::string> words, base::proc::Writer& out,
                      base::proc::Writer& err);

}  // namespace nexil::updatecheck
