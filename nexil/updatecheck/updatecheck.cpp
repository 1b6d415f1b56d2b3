/*
 * Turns a fetch and a short run of git queries into one line of JSON and an exit status. The fetch
 * comes first because the comparison reads the remote-tracking refs it updates. The check fills
 * its result step by step and returns at the first failure, so what was learned so far stays
 * beside the error and the rest keeps its defaults. The command prints that result in either case
 * and reports the error after it.
 */
#include "nexil/updatecheck/updatecheck.h"

#include <array>

#include "base/output.h"
#include "base/proc.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/updatecheck/counts.h"
#include "nexil/updatecheck/git.h"

namespace nexil::updatecheck {

// An ordered_json keeps the order of insertion, so the order of these lines is the order in the
// output; the plain json type would sort the keys by name.
nlohmann::ordered_json toJSON(const result& r) {
  nlohmann::ordered_json j;
  j["currentBranch"] = r.currentBranch;
  j["remoteBranch"] = r.remoteBranch;
  j["localCommit"] = r.localCommit;
  j["remoteCommit"] = r.remoteCommit;
  j["commitsAhead"] = r.commitsAhead;
  j["commitsBehind"] = r.commitsBehind;
  j["repoRelation"] = r.repoRelation;
  j["commitLog"] = r.commitLog;
  j["latestMessage"] = r.latestMessage;
  if (!r.fetchError.empty()) j["fetchError"] = r.fetchError;
  return j;
}

Checked check(const prebuilt::Context& ctx, const std::string& checkout) {
  Checked c;
  result& r = c.found;
  auto stop = [&c](prebuilt::Error e) {
    c.error = std::move(e);
    return c;
  };

  // Tags are not compared, and fetching them could bring in many.
  if (auto fetched = git(ctx, checkout, {"fetch", "origin", "--quiet", "--no-tags"}); !fetched) {
    r.fetchError = fetched.error().text;
    return stop(fetched.error());
  }
  auto branch = git(ctx, checkout, {"rev-parse", "--abbrev-ref", "HEAD"});
  if (!branch) return stop(branch.error());
  r.currentBranch = *branch;
  auto local = git(ctx, checkout, {"rev-parse", "--short", "HEAD"});
  if (!local) return stop(local.error());
  r.localCommit = *local;

  // A checkout on a branch of its own is still compared with the line it
  // came from.
  prebuilt::Error last;
  bool found = false;
  // The first name that resolves wins. In a detached checkout the first candidate is "HEAD", so
  // origin/HEAD is tried before main, where the clone has one.
  for (const std::string& candidate : std::array<std::string, 3>{r.currentBranch, "main", "master"}) {
    auto remote = git(ctx, checkout, {"rev-parse", "--verify", "--short", "refs/remotes/origin/" + candidate});
    r.remoteCommit = remote ? *remote : "";
    if (remote) {
      r.remoteBranch = candidate;
      found = true;
      break;
    }
    last = remote.error();
  }
  if (!found) return stop(prebuilt::Error("no matching remote branch: " + last.text, last.code));

  const std::string remoteRef = "refs/remotes/origin/" + r.remoteBranch;
  // Three dots count what only one side holds, HEAD's side on the left: "1\t2" means one commit
  // ahead and two behind.
  auto counted = git(ctx, checkout, {"rev-list", "--left-right", "--count", "HEAD..." + remoteRef});
  if (!counted) return stop(counted.error());
  auto counts = leftRightCounts(*counted);
  if (!counts) return stop(prebuilt::Error("unexpected rev-list output: " + gofmt::Quote(*counted)));
  r.commitsAhead = counts->first;
  r.commitsBehind = counts->second;

  if (r.commitsAhead > 0 && r.commitsBehind > 0) r.repoRelation = "diverged";
  else if (r.commitsAhead > 0) r.repoRelation = "ahead";
  else if (r.commitsBehind > 0) r.repoRelation = "behind";
  else r.repoRelation = "current";

  if (r.commitsBehind > 0) {
    // Two dots list only what the remote has and HEAD lacks, newest first, so the first line is
    // the latest commit.
    auto log = git(ctx, checkout, {"log", "--pretty=format:%h|%s|%cr|%an", "HEAD.." + remoteRef});
    if (!log) return stop(log.error());
    r.commitLog = *log;
    std::string_view first = std::string_view(r.commitLog).substr(0, r.commitLog.find('\n'));
    // The subject is what follows the hash up to the next "|": one that
    // holds a "|" itself is cut there.
    std::size_t bar = first.find('|');
    // A line "a1b2c3d|Fix bar|2 days ago|someone" becomes "a1b2c3d Fix bar".
    if (bar != std::string_view::npos) {
      std::string_view rest = first.substr(bar + 1);
      r.latestMessage = std::string(first.substr(0, bar)) + " " + std::string(rest.substr(0, rest.find('|')));
    }
  }
  return c;
}

int Command(const prebuilt::Context& ctx, std::span<const std::string> words, base::proc::Writer& out,
            base::proc::Writer& err) {
  if (words.size() != 1 || !words[0].starts_with('/')) {
    err.write("usage: nexil cli update-check REPO\n");
    return 2;
  }
  Checked c = check(ctx.withTimeout(commandLimit()), words[0]);

  // The JSON goes out even when the check stopped early: its
  // "unknown" and fetchError are what the reader shows.
  const bool toStdout = &out == &base::proc::Stdout();
  // Remembered so that only an error first seen after this write counts as a failure of it. An
  // error of the check itself goes first: the write is not looked at then.
  const int before = base::stdout_error();
  out.write(gofmt::Marshal(toJSON(c.found)) + "\n");
  std::optional<prebuilt::Error> failed = c.error;
  if (!failed && toStdout && before == 0 && base::stdout_error() != 0) {
    failed = prebuilt::Error("write /dev/stdout: " + base::proc::ErrnoText(base::stdout_error()));
    base::stdout_error_reported();
  }
  if (failed) {
    err.write("update check: " + failed->text + "\n");
    return 1;
  }
  return 0;
}

}  // namespace nexil::updatecheck
