// `hub submit`: one changed item of a hub checkout sent upstream as a pull
// request, after the same check the hub's review runs; only the item's
// folder (and its page) is committed, pushed to the author's own repository
// or fork, and the pull request carries the item's audit card.
#include <unistd.h>

#include <cctype>
#include <chrono>

#include <nlohmann/json.hpp>

#include "base/path.h"
#include "base/proc.h"
#include "nexil/hub/repo.h"

namespace nexil::hub {

namespace {

// A push or a fork may wait on the network for a while; a hung one ends.
constexpr std::chrono::minutes kStepLimit{5};
constexpr std::string_view kWebRoot = "https://github.com/";

// Strips whitespace from both ends, so "main\n" becomes "main" and a string of whitespace alone
// becomes empty. The view shrinks first and only the remainder is copied.
std::string trimSpace(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

struct Ran {
  bool ok = false;
  std::string out;
  std::string why;  // standard error trimmed, else how it failed
};

// Runs one program in `dir` and never reports failure by throwing or by an error type: callers
// read `ok`, then `out` or `why`. `out` is left untrimmed, so a caller wanting a single value
// trims it.
Ran runIn(const std::string& dir, const std::string& program, const std::vector<std::string>& args) {
  Ran r;
  auto path = base::proc::LookPath(program, base::proc::PathVar());
  if (!path) {
    // A missing program ends here as an ordinary failed run, which lets Submit treat an absent gh
    // like a logged-out one.
    r.why = "exec: \"" + program + "\": executable file not found in $PATH";
    return r;
  }
  base::proc::Spec spec;
  spec.path = *path;
  // argv[0] keeps the short name, while `spec.path` holds the file the lookup found.
  spec.argv = {program};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.dir = dir;
  // With no input to read, a program that asks a question on standard input cannot hold up the
  // submission waiting for an answer.
  spec.in = base::proc::Input::Null;
  spec.out = base::proc::Output::Capture;
  spec.err = base::proc::Output::Capture;
  spec.session = true;
  spec.timeout = kStepLimit;
  spec.die_with_parent = true;
  auto res = base::proc::Run(spec);
  r.out = res.out;
  r.ok = res.started && res.exited && res.code == 0;
  if (!r.ok) {
    // The program's own message is preferred. A silent failure falls back to the exit text, and
    // one that never started to the launch error, so `why` has a source in each case.
    r.why = trimSpace(res.err);
    if (r.why.empty()) r.why = res.started ? base::proc::ExitText(res) : res.error;
  }
  return r;
}

// One step of the submission: its trimmed output, or a failure naming it.
Result<std::string> step(const std::string& root, const std::string& program, const std::vector<std::string>& args) {
  Ran r = runIn(root, program, args);
  // Only the first argument is named, so a failed push reads "git push: ..." without the long
  // argument list or pull request body.
  if (!r.ok) return std::unexpected(fail(1, "%s: %s", program + " " + (args.empty() ? "" : args[0]), r.why));
  return trimSpace(r.out);
}

// A member matched without regard to letter case.
const nlohmann::json* member(const nlohmann::json& v, std::string_view key) {
  // Anything but an object, null included, has no members. Submit relies on this when it looks
  // things up in `facts` after gh gave nothing usable.
  if (!v.is_object()) return nullptr;
  for (const auto& [k, value] : v.items()) {
    if (k.size() != key.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < k.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(k[i])) == std::tolower(static_cast<unsigned char>(key[i]));
    if (same) return &value;
  }
  return nullptr;
}

// An absent member and one of the wrong type both read as "", so lookups can be chained without
// checks between them.
std::string text(const nlohmann::json* v) { return v && v->is_string() ? v->get<std::string>() : ""; }

}  // namespace

Result<std::string> submissionTarget(const std::string& base) {
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so "main" is kept whole while
  // "origin/prerelease" gives "prerelease". Only this short name goes to the pull request; the
  // check still gets the full `base`.
  std::string last = base.substr(base.rfind('/') + 1);
  if (last != "main" && last != "prerelease")
    return std::unexpected(fail(2,
                                "submit --base must name main or prerelease (for example origin/prerelease); use hub "
                                "check for an arbitrary revision"));
  return last;
}

// Works in a fixed order: validate, describe, then change. Nothing is switched, staged, pushed or
// opened until the target, the check and the single-folder rule have passed and both early exits
// are behind. A later failure returns at once and undoes nothing, so a branch or commit already
// made stays.
Result<> Repo::Submit(const std::string& folder, const std::string& base, bool dryRun,
                      const std::function<void(const std::string&)>& say) {
  auto target = submissionTarget(base);
  if (!target) return std::unexpected(target.error());
  char cwd[4096];
  const std::string here = ::getcwd(cwd, sizeof cwd) ? cwd : "";
  const std::string abs = base::clean_path(folder.starts_with('/') ? folder : base::join_path(here, folder));

  std::vector<entry> checked = Check(base, false);
  if (!Errors.empty()) return std::unexpected(fail(1, "%d error(s): fix them before submitting", Errors.size()));
  // The check must yield exactly one item and it must be the folder named. Both sides go through
  // `rel`, so they are compared in the same form.
  if (checked.size() != 1 || rel(checked[0].Folder()) != rel(abs))
    return std::unexpected(fail(2, "nexil hub submit ITEM_DIR (one item folder of this hub)"));
  const entry& e = checked[0];
  const std::string version = textOf(e.item.contains("version") ? &e.item["version"] : nullptr);
  std::string name = textOf(e.item.contains("name") ? &e.item["name"] : nullptr);
  if (name.empty()) name = e.id;
  const std::string kind(e.kind.Name);
  const std::vector<Card> cards = Audit({e.folder});
  std::string body = "Submitted with `nexil hub submit`.\n\n";
  if (cards.size() == 1) body += cards[0].Markdown();

  say(detail::sprintf("%s %s checks out (%d warning(s))",
                      {e.id, version, static_cast<std::int64_t>(Warnings.size())}));
  say("Target: " + hubUpstream() + ":" + *target + " (checked against " + base + ")");

  std::string branch = git({"rev-parse", "--abbrev-ref", "HEAD"});
  // "HEAD" is what git prints for a detached checkout. That, an empty answer and the two target
  // branches get a new branch: item "clock" at 1.2.0 on main goes to "submit/clock-1.2.0". Any
  // other current branch is reused.
  const bool create = branch.empty() || branch == "main" || branch == "prerelease" || branch == "HEAD";
  if (create) branch = "submit/" + e.id + "-" + version;
  const std::string item = rel(e.folder);
  const std::string docs = "docs/" + e.id;

  if (dryRun) {
    if (create) say("would create branch " + branch);
    say("would commit only " + item + " and " + docs);
    say("would push " + branch + " and open a pull request against " + *target);
    return {};
  }
  // Being unable to use gh is not an error: the remaining steps are spelled out and the call
  // succeeds, with nothing committed.
  if (!runIn(Root, "gh", {"auth", "status"}).ok) {
    say("gh is missing or logged out, so the rest is yours: commit the folder on a branch, push it to your fork of " +
        hubUpstream() + ", and open a pull request against " + *target + " at " + std::string(kWebRoot) +
        hubUpstream() + "/compare/" + *target + "... (paste the card from `nexil hub audit --markdown " + item +
        "`)");
    return {};
  }

  std::vector<std::string> paths = {item};
  // The page counts if its folder exists or git still tracks files in it, so a deleted page is
  // committed as a deletion. It is left out otherwise, because git add fails on a path that
  // matches nothing.
  if (isDir(base::join_path(Root, docs)) || !git({"ls-files", "--", docs}).empty()) paths.push_back(docs);
  auto withPaths = [&](std::vector<std::string> args) {
    args.push_back("--");
    args.insert(args.end(), paths.begin(), paths.end());
    return args;
  };
  if (create)
    if (auto r = step(Root, "git", {"switch", "-c", branch}); !r) return std::unexpected(r.error());
  // Staging comes before the commit because `commit --only` rejects paths git does not know yet,
  // such as a new item's files. -A also stages deletions.
  if (auto r = step(Root, "git", withPaths({"add", "-A"})); !r) return std::unexpected(r.error());
  // `diff --cached --quiet` exits 0 when these paths have nothing staged. The commit is then
  // skipped, so work already committed on the branch can still be pushed.
  if (!runIn(Root, "git", withPaths({"-C", Root, "diff", "--cached", "--quiet"})).ok) {
    const std::string message = "feat(" + kind + "): " + e.id + " " + version;
    // --only keeps changes staged elsewhere in the checkout out of this commit.
    if (auto r = step(Root, "git", withPaths({"commit", "--only", "-m", message})); !r)
      return std::unexpected(r.error());
  }

  nlohmann::json facts;
  if (Ran view = runIn(Root, "gh", {"repo", "view", "--json", "nameWithOwner,isFork,parent,viewerPermission"}); view.ok)
    facts = nlohmann::json::parse(view.out, nullptr, false);
  // Parsing with exceptions off marks bad JSON as discarded. Turning that into null makes it look
  // like a failed gh call: every fact below reads as empty and the fork path is taken.
  if (facts.is_discarded()) facts = nullptr;
  const std::string nameWithOwner = text(member(facts, "nameWithOwner"));
  std::string owner = nameWithOwner.substr(0, nameWithOwner.find('/'));
  const nlohmann::json* fork = member(facts, "isFork");
  const nlohmann::json* parent = member(facts, "parent");
  std::string parentName;
  if (parent && parent->is_object()) {
    const nlohmann::json* parentOwner = member(*parent, "owner");
    // Missing parts leave "/" or half a name, which cannot equal a full owner/name.
    parentName = text(parentOwner ? member(*parentOwner, "login") : nullptr) + "/" + text(member(*parent, "name"));
  }
  const std::string permission = text(member(facts, "viewerPermission"));
  const bool ownFork = fork && fork->is_boolean() && fork->get<bool>() && parentName == hubUpstream();
  const bool upstream = nameWithOwner == hubUpstream() &&
                        (permission == "ADMIN" || permission == "MAINTAIN" || permission == "WRITE");
  std::string remote = "origin";
  // Origin is used when it is a fork of the hub or the hub itself with write access. Otherwise a
  // fork is set up as remote "fork", and `owner` must change to the logged-in account, since the
  // pull request's head is named owner:branch.
  if (!ownFork && !upstream) {
    if (auto r = step(Root, "gh", {"repo", "fork", hubUpstream(), "--remote", "--remote-name", "fork"}); !r)
      return std::unexpected(r.error());
    remote = "fork";
    Ran login = runIn(Root, "gh", {"api", "user", "-q", ".login"});
    owner = login.ok ? trimSpace(login.out) : "";
  }
  // The push has to come first, as a pull request needs its head branch to exist on the remote.
  if (auto r = step(Root, "git", {"push", "-u", remote, branch}); !r) return std::unexpected(r.error());
  auto opened = step(Root, "gh", {"pr", "create", "--repo", hubUpstream(), "--base", *target, "--head",
                                  owner + ":" + branch, "--title", kind + ": " + name + " " + version, "--body", body});
  if (!opened) return std::unexpected(opened.error());
  say("opened " + *opened + ": Check and the Hub's ownership and review policy determine whether it can merge");
  return {};
}

}  // namespace nexil::hub
