/*
 * Drives the repository actions and the update check against real git repositories in a sandbox,
 * and checks the count parser and the ref namer on tables of values. The fixture holds a checkout
 * cloned from a bare origin. Tests move the two apart by committing in the checkout, by pushing
 * from a separate upstream work tree, or by force-pushing, then compare exit status and captured
 * text with what git itself answers. A push changes the origin alone, so the checkout has to fetch
 * before its origin/main shows the new or rewritten history.
 */
#include "nexil/updatecheck/repository.h"

#include <gtest/gtest.h>

#include <ctime>
#include <functional>

#include "nexil/updatecheck/counts.h"
#include "nexil/updatecheck/updatecheck.h"
#include "tests/testkit/gitrepos.h"

namespace nexil::updatecheck {
namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

// Leading blanks and a trailing newline are accepted, and a minus sign is parsed, so the parser
// checks the shape and not the range. Anything short of two whole numbers gives nullopt and no
// partial pair: "1x 2" does not become 1 and 2.
TEST(LeftRightCounts, ReadsTwoIntegers) {
  struct Case {
    const char* text;
    std::optional<std::pair<long long, long long>> want;
  };
  for (const Case& c : {Case{"1\t2\n", std::pair{1LL, 2LL}}, Case{"  0 0", std::pair{0LL, 0LL}},
                        Case{"-1\t3", std::pair{-1LL, 3LL}}, Case{"7", std::nullopt}, Case{"", std::nullopt},
                        Case{"1\tx", std::nullopt}, Case{"1x 2", std::nullopt}}) {
    EXPECT_EQ(leftRightCounts(c.text), c.want) << c.text;
  }
}

TEST(RecoveryRef, NamesTheLocalTimeAndTheHead) {
  testkit::ScopedEnv env;
  using namespace std::chrono;
  const std::string sha1 = "0123456789abcdef0123456789abcdef01234567";
  const std::string sha256 = "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210";
  struct Case {
    const char* tz;
    long long ns;  // since the epoch
    std::string branch, head, want;
  };
  // The last case traced: 1700000000 s is 22:13:20 UTC on 14 November 2023, the added 2 * 3600 s
  // make it 00:13:20 on the 15th, and the zone two hours ahead shows 02:13:20, hence
  // 20231115-021320. In the first case 42 ns are padded to 000000042. The slash in feature/x
  // stays, which puts that ref one level deeper.
  for (const Case& c : {
           Case{"UTC", 1700000000'000000042LL, "main", sha1,
                "refs/nexil/recovery/main-20231114-221320-000000042-01234567"},
           Case{"UTC", 1700000000'123456789LL, "feature/x", sha256,
                "refs/nexil/recovery/feature/x-20231114-221320-123456789-fedcba98"},
           // Two hours east of UTC in POSIX terms, across midnight.
           Case{"XYZ-2", 1700000000'000000000LL + 2 * 3600'000000000LL, "main", sha1,
                "refs/nexil/recovery/main-20231115-021320-000000000-01234567"},
       }) {
    env.set("TZ", c.tz);
    // The C library may go on using the zone it read last, so each change of TZ is followed by
    // tzset.
    tzset();
    // The cast keeps the last digits only where system_clock ticks in nanoseconds; with
    // microsecond ticks the 42 ns of the first case would be cut to 0.
    auto at = base::clock::time_point(duration_cast<system_clock::duration>(nanoseconds(c.ns)));
    EXPECT_EQ(recoveryRef(c.branch, at, c.head), c.want);
  }
  // The zone is state of the whole process: without this pair the two-hour offset of the last case
  // could leak into tests that run later.
  env.set("TZ", nullptr);
  tzset();
}

// A checkout cloned from a bare origin, with git reading no configuration
// of the user's.
class Checkout : public ::testing::Test {
 public:
  // Runs after the members below are constructed, so the clone already exists; the variables are
  // for the git commands that follow in the test body.
  void SetUp() override {
    for (const auto& [k, v] : testkit::GitRepos::env()) env.set(k.c_str(), v->c_str());
  }

  // Both writers are replaced first, so out and err hold the text of the latest call alone. Check
  // them before running the next command.
  int command(const V& words) {
    out = base::proc::StringWriter();
    err = base::proc::StringWriter();
    return RepositoryCommand(prebuilt::Context{}, words, out, err);
  }
  std::string head() { return repos.git(checkout, {"rev-parse", "HEAD"}); }

  // The order of these members matters: repos is built on box, and checkout is cloned through
  // repos, so moving one up would use a member not yet constructed. Destruction runs backwards,
  // which keeps the sandbox until the repositories are done with it.
  testkit::ScopedEnv env;
  testkit::Sandbox box;
  testkit::GitRepos repos{box};
  fs::path checkout = repos.clone("checkout");
  std::string repo = checkout.string();
  base::proc::StringWriter out, err;
};

TEST_F(Checkout, CleanMeansNoChangesAndNoUntrackedFiles) {
  struct Case {
    const char* name;
    std::function<void(Checkout&)> arrange;
    bool clean;
  };
  const std::vector<Case> cases = {
      {"fresh clone", [](Checkout&) {}, true},
      {"ignored file", [](Checkout& t) {
         // The .gitignore is committed because, left untracked, it would make the checkout unclean
         // by itself and hide what the ignored file does.
         testkit::write_file(t.checkout / ".gitignore", "build/\n");
         t.repos.git(t.checkout, {"add", ".gitignore"});
         t.repos.git(t.checkout, {"commit", "-q", "-m", "ignore"});
         testkit::write_file(t.checkout / "build/out", "x");
       }, true},
      {"untracked file", [](Checkout& t) { testkit::write_file(t.checkout / "new", "x"); }, false},
      {"modified file", [](Checkout& t) { testkit::write_file(t.checkout / "file-1", "changed\n"); }, false},
      {"staged file", [](Checkout& t) {
         testkit::write_file(t.checkout / "staged", "x");
         t.repos.git(t.checkout, {"add", "staged"});
       }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange(*this);
    EXPECT_EQ(cleanRepository(prebuilt::Context{}, repo), c.clean);
    EXPECT_EQ(command({"clean", repo}), c.clean ? 0 : 1);
    // The cases share one checkout, so each is undone here: the reset drops staged and modified
    // files, the clean drops untracked ones. Without -x ignored files survive, so build/out and
    // the committed .gitignore are still there in the later cases.
    repos.git(checkout, {"reset", "-q", "--hard"});
    repos.git(checkout, {"clean", "-q", "-fd"});
  }
  // A directory inside a checkout is not one itself.
  fs::create_directories(checkout / "sub");
  // Git started in sub would find the repository of the parent directory, so an empty status alone
  // could not give this answer.
  EXPECT_FALSE(cleanRepository(prebuilt::Context{}, (checkout / "sub").string()));
}

TEST_F(Checkout, BranchFollowsTheCheckout) {
  EXPECT_EQ(TrackingBranch(prebuilt::Context{}, repo), "main");
  repos.git(checkout, {"checkout", "-q", "-b", "feature"});
  EXPECT_EQ(command({"branch", repo}), 0);
  EXPECT_EQ(out.text(), "feature\n");
  // A branch given as a word is printed as it stands: no branch "other" exists in this checkout.
  EXPECT_EQ(command({"branch", repo, "other"}), 0);
  EXPECT_EQ(out.text(), "other\n");
  repos.git(checkout, {"checkout", "-q", "--detach"});
  EXPECT_EQ(command({"branch", repo}), 0);
  EXPECT_EQ(out.text(), "main\n");
  EXPECT_EQ(TrackingBranch(prebuilt::Context{}, (box.root / "nowhere").string()), "main");
}

TEST_F(Checkout, PullOnlyTheNamedBranch) {
  repos.push({"second"});
  repos.git(checkout, {"checkout", "-q", "-b", "feature"});
  const std::string before = head();
  // The new branch sits on the same commit as main, yet the pull is refused: the name of the
  // checked-out branch has to match, not the commit.
  EXPECT_EQ(command({"pull", repo, "main"}), 1);
  EXPECT_EQ(err.text(), "Refusing to pull: checkout branch changed or is detached\n");
  EXPECT_EQ(head(), before);
  repos.git(checkout, {"checkout", "-q", "--detach", "main"});
  EXPECT_EQ(command({"pull", repo, "main"}), 1);
  EXPECT_EQ(err.text(), "Refusing to pull: checkout branch changed or is detached\n");

  repos.git(checkout, {"checkout", "-q", "main"});
  EXPECT_EQ(command({"pull", repo}), 0) << err.text();
  EXPECT_NE(out.text().find("Fast-forward"), std::string::npos) << out.text();
  EXPECT_EQ(head(), repos.git(checkout, {"rev-parse", "origin/main"}));

  // Diverged, a fast-forward is impossible: git says why, and nothing moves.
  repos.commit(checkout, "local");
  repos.push({"third"});
  const std::string local = head();
  EXPECT_EQ(command({"pull", repo}), 1);
  EXPECT_NE(err.text().find("fatal"), std::string::npos) << err.text();
  EXPECT_EQ(head(), local);
}

TEST_F(Checkout, IncomingOutgoingAndRemoteCommit) {
  repos.commit(checkout, "mine");
  repos.push({"theirs one", "theirs two"});
  // One local commit against two pushed ones, so neither side contains the other. This is an
  // ASSERT because the expected lines below are read from origin/main, which has to have moved.
  ASSERT_EQ(RepositoryState(prebuilt::Context{}, repo, "main"), kDiverged);  // fetches
  auto line = [&](const std::string& rev) { return repos.git(checkout, {"log", "-1", "--oneline", rev}); };

  EXPECT_EQ(command({"incoming", repo}), 0);
  // Newest first: the tip of the remote branch, then its parent.
  EXPECT_EQ(out.text(), line("origin/main") + "\n" + line("origin/main~1") + "\n");
  EXPECT_EQ(command({"outgoing", repo}), 0);
  EXPECT_EQ(out.text(), line("HEAD") + "\n");
  EXPECT_EQ(command({"remote-commit", repo}), 0);
  EXPECT_EQ(out.text(), repos.git(checkout, {"rev-parse", "--short", "origin/main"}) + "\n");

  repos.git(checkout, {"reset", "-q", "--hard", "origin/main"});
  EXPECT_EQ(command({"outgoing", repo}), 0);
  EXPECT_EQ(out.text(), "");
  // A missing remote branch makes incoming fail with 1, while remote-commit still succeeds and
  // prints a word in place of the hash.
  EXPECT_EQ(command({"incoming", repo, "nosuch"}), 1);
  EXPECT_EQ(command({"remote-commit", repo, "nosuch"}), 0);
  EXPECT_EQ(out.text(), "unknown\n");
}

TEST_F(Checkout, StateOfAnUnreachableRemoteIsFailure) {
  // Only the URL breaks; origin/main from the clone still resolves. The state has to be a failure
  // all the same, and not a comparison with that stale ref.
  repos.git(checkout, {"remote", "set-url", "origin", "file://" + (box.root / "gone.git").string()});
  EXPECT_EQ(RepositoryState(prebuilt::Context{}, repo, "main"), kStateFailure);
}

// The remote's main rewritten after the checkout had followed it.
void forcePush(testkit::GitRepos& repos, const fs::path& checkout) {
  // With A on the remote, B is pushed and pulled, then upstream drops B and commits C on A. After
  // the fetch HEAD is B, origin/main is C, and the previous value of origin/main was B: a checkout
  // that only followed.
  repos.push({"second"});
  repos.git(checkout, {"pull", "-q", "--ff-only"});
  repos.git(repos.upstream, {"reset", "-q", "--hard", "HEAD~1"});
  repos.commit(repos.upstream, "rewritten");
  repos.git(repos.upstream, {"push", "-q", "--force", "origin", "HEAD:main"});
  // The default refspec of a clone starts with a plus, which lets the fetch move origin/main
  // although this is no fast-forward.
  repos.git(checkout, {"fetch", "-q", "origin"});
}

TEST_F(Checkout, RealignRefusals) {
  EXPECT_EQ(command({"realign", repo, "nosuch"}), 2);
  // Merely behind: the remote still holds everything it had.
  repos.push({"second"});
  repos.git(checkout, {"fetch", "-q", "origin"});
  EXPECT_EQ(command({"rewrite", repo}), 1);
  EXPECT_EQ(command({"realign", repo}), 6);
  // The writers hold the realign call alone, so status 6 comes without any message.
  EXPECT_EQ(out.text() + err.text(), "");
}

TEST_F(Checkout, RealignKeepsLocalCommits) {
  repos.push({"second"});
  repos.git(checkout, {"pull", "-q", "--ff-only"});
  repos.commit(checkout, "local on top");
  repos.git(repos.upstream, {"reset", "-q", "--hard", "HEAD~1"});
  repos.commit(repos.upstream, "rewritten");
  repos.git(repos.upstream, {"push", "-q", "--force", "origin", "HEAD:main"});
  repos.git(checkout, {"fetch", "-q", "origin"});
  // Forced, but the checkout holds work the old remote never had.
  EXPECT_FALSE(rewrittenLineage(prebuilt::Context{}, repo, "main").rewritten);
  EXPECT_EQ(command({"rewrite", repo}), 1);
  const std::string before = head();
  EXPECT_EQ(command({"realign", repo}), 6);
  EXPECT_EQ(head(), before);
  // The refusal comes before anything is written: no recovery ref is left behind for a realignment
  // that did not happen.
  EXPECT_EQ(repos.git(checkout, {"for-each-ref", "refs/nexil"}), "");
}

// The reset fails after the ref was written (the index is locked): the
// ref stays and is named.
TEST_F(Checkout, FailedResetNamesTheRef) {
  forcePush(repos, checkout);
  const std::string before = head();
  // Git creates index.lock exclusively, so a file already there makes the reset fail. Writing a
  // ref does not touch the index, so that earlier step still succeeds.
  testkit::write_file(checkout / ".git/index.lock", "");
  EXPECT_EQ(command({"realign", repo}), 5);
  EXPECT_EQ(out.text(), "");
  const std::string ref = repos.git(checkout, {"for-each-ref", "--format=%(refname)", "refs/nexil/recovery"});
  ASSERT_FALSE(ref.empty());
  EXPECT_TRUE(err.text().ends_with("Recovery ref: " + ref + "\n")) << err.text();
  EXPECT_NE(err.text().find("index.lock"), std::string::npos) << err.text();
  EXPECT_EQ(repos.git(checkout, {"rev-parse", ref}), before);
  EXPECT_EQ(head(), before);
}

// SHA-256 hashes: the ref's old value has 64 zeros, and its name the
// first 8 characters of the longer hash.
TEST(Sha256Checkout, RealignWritesTheRecoveryRef) {
  testkit::ScopedEnv env;
  for (const auto& [k, v] : testkit::GitRepos::env()) env.set(k.c_str(), v->c_str());
  testkit::Sandbox box;
  testkit::GitRepos repos(box, "sha256");
  fs::path checkout = repos.clone("checkout");
  forcePush(repos, checkout);
  const std::string before = repos.git(checkout, {"rev-parse", "HEAD"});
  // Guards the premise: in a SHA-1 repository the hash would have 40 characters and the test would
  // show nothing about the longer ones.
  ASSERT_EQ(before.size(), 64u);
  ASSERT_TRUE(rewriteDetected(prebuilt::Context{}, checkout.string(), "main"));

  base::proc::StringWriter out, err;
  EXPECT_EQ(RepositoryCommand(prebuilt::Context{}, V{"realign", checkout.string()}, out, err), 0) << err.text();
  // Drops the newline after the printed ref. With empty output size() - 1 wraps around, substr
  // gives an empty string, and the checks below report it.
  const std::string ref = out.text().substr(0, out.text().size() - 1);
  EXPECT_TRUE(ref.starts_with("refs/nexil/recovery/main-")) << ref;
  EXPECT_TRUE(ref.ends_with("-" + before.substr(0, 8))) << ref;
  EXPECT_EQ(repos.git(checkout, {"rev-parse", ref}), before);
  EXPECT_EQ(repos.git(checkout, {"rev-parse", "HEAD"}), repos.git(checkout, {"rev-parse", "origin/main"}));
}

// No candidate branch on the remote: the check stops with git's reason,
// after filling what it had.
TEST_F(Checkout, CheckWithoutMatchingRemoteBranch) {
  // Renamed in the origin before the clone, so the new checkout knows origin/trunk and none of the
  // three candidates: topic, main, master.
  repos.git(repos.origin, {"branch", "-m", "main", "trunk"});
  fs::path other = repos.clone("other");
  repos.git(other, {"checkout", "-q", "-b", "topic"});
  Checked c = check(prebuilt::Context{}, other.string());
  ASSERT_TRUE(c.error);
  // The reason quoted is that of the last candidate tried, master.
  EXPECT_EQ(c.error->text, "no matching remote branch: exit status 128: fatal: Needed a single revision");
  EXPECT_EQ(c.found.currentBranch, "topic");
  EXPECT_EQ(c.found.localCommit, repos.git(other, {"rev-parse", "--short", "HEAD"}));
  EXPECT_EQ(c.found.remoteBranch, "");
  EXPECT_EQ(c.found.remoteCommit, "");
  EXPECT_EQ(c.found.repoRelation, "unknown");
  EXPECT_EQ(c.found.fetchError, "");
}

}  // namespace
}  // namespace nexil::updatecheck
