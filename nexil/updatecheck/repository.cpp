/*
 * Answers one repository-update command about a checkout and its branch on origin.
 * RepositoryCommand checks the words, settles the branch, puts all git runs under one time limit
 * and hands a Request to the function that kActions lists for the name. The answer is the exit
 * status, with text only where an action has some to give. The delicate path is realign:
 * rewrittenLineage must show that the remote replaced its history and that the checkout has no
 * commits of its own, HEAD is saved under a recovery ref, and the same checks are run again before
 * the reset.
 */
#include "nexil/updatecheck/repository.h"

#include <sys/stat.h>

#include <array>
#include <ctime>
#include <string_view>

#include <fmt/format.h>

#include "nexil/updatecheck/counts.h"
#include "nexil/updatecheck/git.h"

namespace nexil::updatecheck {

namespace {

// The full name keeps git from picking a tag or local branch that is spelled the same.
std::string remoteRef(const std::string& branch) { return "refs/remotes/origin/" + branch; }

// The branch checked out, when HEAD is on one.
bool onBranch(const prebuilt::Context& ctx, const std::string& checkout, const std::string& branch) {
  auto current = git(ctx, checkout, {"symbolic-ref", "--quiet", "--short", "HEAD"});
  return current && *current == branch;
}

// Holds references only, so it must not outlive the caller's objects; RepositoryCommand makes one
// just for the length of the action's call.
struct Request {
  const prebuilt::Context& ctx;
  const std::string& repo;
  const std::string& branch;
  base::proc::Writer& out;
  base::proc::Writer& err;
};

int pullAction(const Request& q) {
  // The script named the branch it saw; pulling it into another one would
  // merge the wrong line.
  if (!onBranch(q.ctx, q.repo, q.branch)) {
    q.err.write("Refusing to pull: checkout branch changed or is detached\n");
    return 1;
  }
  // With --ff-only a diverged branch makes git fail instead of creating a merge commit.
  return worktreeGit(q.ctx, q.repo, &q.out, &q.err, {"pull", "--ff-only", "origin", q.branch}) ? 0 : 1;
}

int checkAction(const Request& q) { return RepositoryState(q.ctx, q.repo, q.branch); }

int cleanAction(const Request& q) { return cleanRepository(q.ctx, q.repo) ? 0 : 1; }

int branchAction(const Request& q) {
  q.out.write(q.branch + "\n");
  return 0;
}

int realignAction(const Request& q) { return realignRepository(q.ctx, q.repo, q.branch, q.out, q.err); }

int rewriteAction(const Request& q) { return rewriteDetected(q.ctx, q.repo, q.branch) ? 0 : 1; }

// Shows at most ten commits. An empty range writes nothing and still counts as success.
int printLog(const Request& q, const std::string& range) {
  auto log = git(q.ctx, q.repo, {"log", "--oneline", "-10", range});
  if (!log) return 1;
  if (!log->empty()) q.out.write(*log + "\n");
  return 0;
}

// The range A..B holds the commits of B that A lacks. Neither this nor outgoing fetches, so both
// compare with the remote as last fetched.
int incomingAction(const Request& q) { return printLog(q, "HEAD.." + remoteRef(q.branch)); }

int outgoingAction(const Request& q) { return printLog(q, remoteRef(q.branch) + "..HEAD"); }

// A ref that cannot be resolved is reported as "unknown", with success all the same.
int remoteCommitAction(const Request& q) {
  auto commit = git(q.ctx, q.repo, {"rev-parse", "--short", remoteRef(q.branch)});
  q.out.write((commit ? *commit : std::string("unknown")) + "\n");
  return 0;
}

struct Action {
  std::string_view name;
  int (*run)(const Request&);
};

constexpr auto kActions = std::to_array<Action>({
    {"branch", branchAction},
    {"check", checkAction},
    {"clean", cleanAction},
    {"incoming", incomingAction},
    {"outgoing", outgoingAction},
    {"pull", pullAction},
    {"realign", realignAction},
    {"remote-commit", remoteCommitAction},
    {"rewrite", rewriteAction},
});

const Action* findAction(std::string_view name) {
  for (const Action& a : kActions) {
    if (a.name == name) return &a;
  }
  return nullptr;
}

}  // namespace

// Fetches first, so the answer reflects the remote as it is now; a failed fetch is a failure and
// not an answer from old refs.
int RepositoryState(const prebuilt::Context& ctx, const std::string& checkout, const std::string& branch) {
  if (!git(ctx, checkout, {"fetch", "origin", "--quiet"})) return kStateFailure;
  // With three dots, the left count is commits only HEAD has and the right one commits only the
  // remote branch has: "2 0" means ahead by two, "2 3" diverged.
  auto counted = git(ctx, checkout, {"rev-list", "--left-right", "--count", "HEAD..." + remoteRef(branch)});
  if (!counted) return kStateFailure;
  auto counts = leftRightCounts(*counted);
  if (!counts || counts->first < 0 || counts->second < 0) return kStateFailure;
  auto [ahead, behind] = *counts;
  if (ahead > 0 && behind > 0) return kDiverged;
  if (ahead > 0) return kAhead;
  if (behind > 0) return kBehind;
  return kCurrent;
}

std::string TrackingBranch(const prebuilt::Context& ctx, const std::string& checkout) {
  auto branch = git(ctx, checkout, {"rev-parse", "--abbrev-ref", "HEAD"});
  // On a detached HEAD git prints the word HEAD, which is no branch name; that case and a failure
  // both fall back to main.
  if (!branch || branch->empty() || *branch == "HEAD") return "main";
  return *branch;
}

bool cleanRepository(const prebuilt::Context& ctx, const std::string& checkout) {
  struct stat st{};
  // Git would search the parent directories for a repository, so without this test a plain
  // subdirectory would get the status of the repository around it. A linked worktree passes too,
  // since its .git is a file.
  if (::stat((checkout + "/.git").c_str(), &st) != 0) return false;
  // The explicit option overrides a user setting that hides untracked files. A failed run counts
  // as not clean.
  auto status = git(ctx, checkout, {"status", "--porcelain", "--untracked-files=normal"});
  return status && status->empty();
}

// Example: the remote branch stood at B, HEAD is at B or an ancestor of it, and the remote is now
// at C, which does not contain B: rewritten. If C descends from B the remote merely moved on, and
// if HEAD has a commit that B lacks, that commit would be lost. A failed git run also ends in not
// rewritten.
Lineage rewrittenLineage(const prebuilt::Context& ctx, const std::string& checkout, const std::string& branch) {
  Lineage not_rewritten;
  if (!onBranch(ctx, checkout, branch)) return not_rewritten;
  // The suffix makes git resolve to a commit, and the full hash lets realignRepository compare two
  // results exactly.
  auto head = git(ctx, checkout, {"rev-parse", "--verify", "HEAD^{commit}"});
  if (!head) return not_rewritten;
  auto remote = git(ctx, checkout, {"rev-parse", "--verify", remoteRef(branch) + "^{commit}"});
  if (!remote) return not_rewritten;
  // The remote-tracking branch's value before its last update.
  auto previous = git(ctx, checkout, {"rev-parse", "--verify", remoteRef(branch) + "@{1}^{commit}"});
  if (!previous) return not_rewritten;
  // Nothing of the checkout's own would be lost...
  auto within = gitStatus(ctx, checkout, {"merge-base", "--is-ancestor", *head, *previous});
  if (!within || *within != 0) return not_rewritten;
  // ...and the remote no longer holds what it had: exit 1 is git's "no",
  // anything else a failure that proves nothing.
  auto kept = gitStatus(ctx, checkout, {"merge-base", "--is-ancestor", *previous, *remote});
  if (!kept || *kept != 1) return not_rewritten;
  return Lineage{.rewritten = true, .head = *head, .remote = *remote};
}

bool rewriteDetected(const prebuilt::Context& ctx, const std::string& checkout, const std::string& branch) {
  auto last = git(ctx, checkout, {"reflog", "show", "-1", "--format=%gs", remoteRef(branch)});
  // Git notes a forced update in the reflog entry. This is a quick first test; the ancestry check
  // below decides.
  if (!last || last->find("forced-update") == std::string::npos) return false;
  return rewrittenLineage(ctx, checkout, branch).rewritten;
}

// Branch main and a head starting abcdef01, at 03:04:05 local time on 2 January 2025 plus 7 ns,
// give refs/nexil/recovery/main-20250102-030405-000000007-abcdef01.
std::string recoveryRef(const std::string& branch, base::clock::time_point at, const std::string& head) {
  auto since = at.time_since_epoch();
  // Rounding down, not toward zero, keeps the nanoseconds from going negative for times before the
  // epoch.
  auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count();
  std::time_t t = static_cast<std::time_t>(seconds.count());
  std::tm local{};
  localtime_r(&t, &local);
  return fmt::format("refs/nexil/recovery/{}-{:04d}{:02d}{:02d}-{:02d}{:02d}{:02d}-{:09d}-{}", branch,
                     local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                     local.tm_sec, nanos, head.substr(0, 8));
}

// Returns 0 when done, 2 without a remote branch, 3 when the tree is not clean, 4 when the
// recovery ref could not be written, 5 when the reset failed, and 6 when no rewrite is shown or
// something moved in between. From the moment the ref exists, each way out names it to the user.
int realignRepository(const prebuilt::Context& ctx, const std::string& checkout, const std::string& branch,
                      base::proc::Writer& out, base::proc::Writer& err) {
  if (!git(ctx, checkout, {"rev-parse", "--verify", remoteRef(branch) + "^{commit}"})) return 2;
  if (!cleanRepository(ctx, checkout)) return 3;
  Lineage before = rewrittenLineage(ctx, checkout, branch);
  if (!before.rewritten) return 6;

  // An all-zero old value makes git refuse a ref that exists already, so
  // an earlier recovery point is never overwritten; the zeros are as many
  // as the repository's hashes have digits (SHA-1 or SHA-256).
  const std::string ref = recoveryRef(branch, base::clock::now(), before.head);
  if (!git(ctx, checkout, {"update-ref", ref, before.head, std::string(before.head.size(), '0')})) return 4;

  // Another process may have moved HEAD, fetched, or written into the tree
  // since the checks: the reset must act on what was saved.
  Lineage now = rewrittenLineage(ctx, checkout, branch);
  if (!now.rewritten || now.head != before.head || now.remote != before.remote ||
      !cleanRepository(ctx, checkout)) {
    err.write("Checkout or remote changed during recovery; no reset performed. Recovery ref: " + ref + "\n");
    return 6;
  }
  // The reset goes to the hash that was checked, not to the branch name, which a fetch could move.
  // With --keep git refuses if a file it must change has local edits, which covers an edit made
  // after the last check.
  if (!worktreeGit(ctx, checkout, nullptr, &err, {"reset", "--keep", before.remote})) {
    err.write("Recovery ref: " + ref + "\n");
    return 5;
  }
  out.write(ref + "\n");
  return 0;
}

int RepositoryCommand(const prebuilt::Context& ctx, std::span<const std::string> words, base::proc::Writer& out,
                      base::proc::Writer& err) {
  // Answered before any git run, so it needs neither a repository nor git.
  if (words.size() == 1 && words[0] == "--probe") {
    out.write("repository-update-v1\n");
    return 0;
  }
  if ((words.size() != 2 && words.size() != 3) || !words[1].starts_with('/')) {
    err.write("usage: nexil cli repository-update ACTION REPO [BRANCH]\n");
    return 2;
  }
  // Made before the first git run, so finding and checking the branch draws on the same time as
  // the action.
  const prebuilt::Context limited = ctx.withTimeout(commandLimit());
  const std::string& repo = words[1];
  const std::string branch = words.size() == 3 ? words[2] : TrackingBranch(limited, repo);
  // The branch reaches `git pull` as an argument of its own, where a
  // leading "-" would make it an option; git accepts such names.
  if (branch.starts_with('-') || !git(limited, repo, {"check-ref-format", "refs/heads/" + branch})) return 2;
  // The name is looked up only after the branch has passed, so a bad branch and an unknown action
  // both give 2 without a message.
  const Action* action = findAction(words[0]);
  if (action == nullptr) return 2;
  return action->run(Request{limited, repo, branch, out, err});
}

}  // namespace nexil::updatecheck
