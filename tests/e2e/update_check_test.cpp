// `nexil cli update-check` and `nexil cli repository-update` as the setup
// script runs them, against the real git: a bare origin over file://, a
// clone standing in for the shell's checkout, and an upstream clone that
// pushes (and force-pushes) to the origin.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>

#include "tests/testkit/gitrepos.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;
using testkit::Result;

// Replaces each {NAME} of `golden` by its value.
std::string fill(std::string golden, const std::map<std::string, std::string>& values) {
  for (const auto& [name, value] : values) {
    const std::string key = "{" + name + "}";
    for (std::size_t at = golden.find(key); at != std::string::npos; at = golden.find(key, at + value.size())) {
      golden.replace(at, key.size(), value);
    }
  }
  return golden;
}

class UpdateCheckCli : public ::testing::Test {
 protected:
  Result cli(const std::string& word, const V& args, testkit::RunOptions opts = {}) {
    V all = {"cli", word};
    all.insert(all.end(), args.begin(), args.end());
    for (auto& [k, v] : testkit::GitRepos::env()) opts.env.emplace(k, v);
    return box.run("nexil", all, opts);
  }

  testkit::Sandbox box;
  testkit::GitRepos repos{box};
  fs::path checkout = repos.clone("checkout");
};

// The relation goldens: {L} is the checkout's short head, {R} the compared
// remote branch's, {P} the commit before {R}, {cr} git's own relative date
// of {R} (every fixture commit is from the same minute long ago).
TEST(UpdateCheck, ReportsTheCheckoutAgainstItsRemote) {
  struct Case {
    const char* name;
    std::function<void(testkit::GitRepos&, const fs::path&)> arrange;
    std::string golden;
  };
  const std::vector<Case> cases = {
      {"current", [](auto&, auto&) {},
       R"({"currentBranch":"main","remoteBranch":"main","localCommit":"{L}","remoteCommit":"{L}","commitsAhead":0,"commitsBehind":0,"repoRelation":"current","commitLog":"","latestMessage":""})"},
      {"behind", [](auto& g, auto&) { g.push({"second", "third"}); },
       R"({"currentBranch":"main","remoteBranch":"main","localCommit":"{L}","remoteCommit":"{R}","commitsAhead":0,"commitsBehind":2,"repoRelation":"behind","commitLog":"{R}|third|{cr}|Upstream Author\n{P}|second|{cr}|Upstream Author","latestMessage":"{R} third"})"},
      {"ahead", [](auto& g, auto& c) { g.commit(c, "local work"); },
       R"({"currentBranch":"main","remoteBranch":"main","localCommit":"{L}","remoteCommit":"{R}","commitsAhead":1,"commitsBehind":0,"repoRelation":"ahead","commitLog":"","latestMessage":""})"},
      {"diverged",
       [](auto& g, auto& c) {
         g.commit(c, "local work");
         g.push({"second", "third"});
       },
       R"({"currentBranch":"main","remoteBranch":"main","localCommit":"{L}","remoteCommit":"{R}","commitsAhead":1,"commitsBehind":2,"repoRelation":"diverged","commitLog":"{R}|third|{cr}|Upstream Author\n{P}|second|{cr}|Upstream Author","latestMessage":"{R} third"})"},
      // Detached, HEAD is the first name tried: the clone's origin/HEAD.
      {"detached", [](auto& g, auto& c) { g.git(c, {"checkout", "-q", "--detach"}); },
       R"({"currentBranch":"HEAD","remoteBranch":"HEAD","localCommit":"{L}","remoteCommit":"{L}","commitsAhead":0,"commitsBehind":0,"repoRelation":"current","commitLog":"","latestMessage":""})"},
      {"branch the remote lacks",
       [](auto& g, auto& c) {
         g.git(c, {"checkout", "-q", "-b", "feature"});
         g.push({"second"});
       },
       R"({"currentBranch":"feature","remoteBranch":"main","localCommit":"{L}","remoteCommit":"{R}","commitsAhead":0,"commitsBehind":1,"repoRelation":"behind","commitLog":"{R}|second|{cr}|Upstream Author","latestMessage":"{R} second"})"},
      // The subject is cut at its own "|"; the JSON escapes < > & as Go's does.
      {"subject with | and <", [](auto& g, auto&) { g.push({"fix a|b <c> & d"}); },
       R"({"currentBranch":"main","remoteBranch":"main","localCommit":"{L}","remoteCommit":"{R}","commitsAhead":0,"commitsBehind":1,"repoRelation":"behind","commitLog":"{R}|fix a|b \u003cc\u003e \u0026 d|{cr}|Upstream Author","latestMessage":"{R} fix a"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::Sandbox box;
    testkit::GitRepos repos(box);
    fs::path checkout = repos.clone("checkout");
    c.arrange(repos, checkout);
    Result r = box.run("nexil", {"cli", "update-check", checkout.string()}, {.env = testkit::GitRepos::env()});

    auto short_of = [&](const std::string& rev) { return repos.git(checkout, {"rev-parse", "--short", rev}); };
    const std::string remote = r.out.find(R"("remoteBranch":"HEAD")") != std::string::npos ? "origin/HEAD" : "origin/main";
    std::map<std::string, std::string> values = {
        {"L", short_of("HEAD")},
        {"R", short_of(remote)},
        {"cr", repos.git(checkout, {"log", "-1", "--format=%cr", remote})}};
    if (repos.run(checkout, {"rev-parse", "--verify", "-q", remote + "~1"}).status == 0) {
      values["P"] = short_of(remote + "~1");
    }
    EXPECT_EQ(r.out, fill(c.golden, values) + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

TEST_F(UpdateCheckCli, RefusesAnythingButOneAbsolutePath) {
  for (const V& args : {V{}, V{"checkout"}, V{checkout.string(), checkout.string()}}) {
    Result r = cli("update-check", args);
    EXPECT_EQ(r.status, 2) << testing::PrintToString(args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "usage: nexil cli update-check REPO\n");
  }
}

// The fetch error is reported twice: in the JSON, where every other field
// still has its starting value, and on standard error with exit 1.
TEST_F(UpdateCheckCli, UnreachableRemoteIsUnknown) {
  repos.git(checkout, {"remote", "set-url", "origin", "file://" + (box.root / "gone.git").string()});
  Result r = cli("update-check", {checkout.string()});
  EXPECT_EQ(r.status, 1);
  const std::string start =
      R"({"currentBranch":"","remoteBranch":"","localCommit":"","remoteCommit":"","commitsAhead":0,"commitsBehind":0,"repoRelation":"unknown","commitLog":"","latestMessage":"","fetchError":"exit status 128: fatal: ')" +
      (box.root / "gone.git").string() + "' does not appear to be a git repository";
  EXPECT_EQ(r.out.substr(0, start.size()), start);
  EXPECT_TRUE(r.out.ends_with("\"}\n")) << r.out;
  // Standard error holds the same text, its line breaks not escaped.
  std::string fetchError = r.out.substr(r.out.find(R"("fetchError":")") + 14);
  fetchError = fetchError.substr(0, fetchError.size() - 3);
  for (std::size_t at; (at = fetchError.find("\\n")) != std::string::npos;) fetchError.replace(at, 2, "\n");
  EXPECT_EQ(r.err, "update check: " + fetchError + "\n");
}

// A lost JSON line must not pass for a check that went through.
TEST_F(UpdateCheckCli, LostOutputFails) {
  Result r = cli("update-check", {checkout.string()}, {.stdout_reader_gone = true});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "update check: write /dev/stdout: broken pipe\n");
}

bool gone(pid_t pid) {
  if (kill(pid, 0) != 0) return true;
  // The process may end while it is read: read_file gives "" then.
  std::string text = testkit::read_file("/proc/" + std::to_string(pid) + "/stat");
  std::size_t paren = text.rfind(')');
  return paren != std::string::npos && text.size() > paren + 2 && text[paren + 2] == 'Z';
}

// A remote that never answers: at the (shortened) limit the fetch is
// killed with its whole group, the ssh stand-in included, and a helper
// that left the group and still holds git's standard error does not keep
// the command waiting.
TEST_F(UpdateCheckCli, HangingRemoteStopsAtTheLimit) {
  fs::path ssh = box.root / "ssh-stand-in";
  testkit::write_file(ssh,
                      "#!/bin/sh\n"
                      "echo $$ > '" + (box.root / "ssh.pid").string() + "'\n"
                      "setsid sleep 30 &\n"
                      "echo $! > '" + (box.root / "escaped.pid").string() + "'\n"
                      "exec sleep 30\n",
                      fs::perms(0755));
  repos.git(checkout, {"remote", "set-url", "origin", "ssh://nowhere.invalid/origin.git"});
  testkit::RunOptions opts;
  opts.env = {{"GIT_SSH_COMMAND", ssh.string()}, {"NEXIL_TEST_ACTION_LIMIT_MS", "1500"}};
  auto start = std::chrono::steady_clock::now();
  Result r = cli("update-check", {checkout.string()}, opts);
  auto took = std::chrono::steady_clock::now() - start;
  pid_t escaped = std::stoi(testkit::read_file(box.root / "escaped.pid"));
  kill(escaped, SIGKILL);

  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            R"({"currentBranch":"","remoteBranch":"","localCommit":"","remoteCommit":"","commitsAhead":0,"commitsBehind":0,"repoRelation":"unknown","commitLog":"","latestMessage":"","fetchError":"context deadline exceeded"})"
            "\n");
  EXPECT_EQ(r.err, "update check: context deadline exceeded\n");
  EXPECT_GE(took, std::chrono::milliseconds(1400));
  EXPECT_LT(took, std::chrono::milliseconds(1500 + 2000));
  pid_t ssh_pid = std::stoi(testkit::read_file(box.root / "ssh.pid"));
  bool dead = false;
  for (int i = 0; i < 100 && !(dead = gone(ssh_pid)); ++i) usleep(10000);
  EXPECT_TRUE(dead) << "the ssh stand-in outlived the limit";
}

TEST_F(UpdateCheckCli, RepositoryUpdateWords) {
  Result r = cli("repository-update", {"--probe"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "repository-update-v1\n");
  EXPECT_EQ(r.err, "");

  const std::string repo = checkout.string();
  for (const V& args : {V{}, V{"check"}, V{"check", "checkout"}, V{"check", repo, "main", "extra"}}) {
    r = cli("repository-update", args);
    EXPECT_EQ(r.status, 2) << testing::PrintToString(args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "usage: nexil cli repository-update ACTION REPO [BRANCH]\n");
  }
  // Refused without a word: an unknown action, a branch that git rejects,
  // and one that `git pull` would take for an option.
  for (const V& args : {V{"frobnicate", repo}, V{"--probe", repo}, V{"branch", repo, "a..b"},
                        V{"branch", repo, "-x"}, V{"pull", repo, "--rebase"}}) {
    r = cli("repository-update", args);
    EXPECT_EQ(r.status, 2) << testing::PrintToString(args);
    EXPECT_EQ(r.out + r.err, "") << testing::PrintToString(args);
  }
  r = cli("repository-update", {"branch", repo});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "main\n");
}

// git's own output reaches the script as git writes it, and a checkout on
// another branch than the one named is left alone.
TEST_F(UpdateCheckCli, PullFastForwardsTheNamedBranch) {
  const std::string repo = checkout.string();
  repos.push({"second"});
  Result r = cli("repository-update", {"pull", repo, "feature"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Refusing to pull: checkout branch changed or is detached\n");
  r = cli("repository-update", {"pull", repo});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Fast-forward"), std::string::npos) << r.out;
  EXPECT_EQ(repos.git(checkout, {"rev-parse", "HEAD"}), repos.git(checkout, {"rev-parse", "origin/main"}));
}

// `check` answers with its exit status; an up-to-date checkout is 1.
TEST_F(UpdateCheckCli, CheckExitsWithTheState) {
  struct Case {
    const char* name;
    std::function<void(testkit::GitRepos&, const fs::path&)> arrange;
    V branch;
    int status;
  };
  const std::vector<Case> cases = {
      {"behind", [](auto& g, auto&) { g.push({"second"}); }, {}, 0},
      {"current", [](auto&, auto&) {}, {}, 1},
      {"no such remote branch", [](auto&, auto&) {}, {"nosuch"}, 2},
      {"ahead", [](auto& g, auto& c) { g.commit(c, "local"); }, {}, 3},
      {"diverged",
       [](auto& g, auto& c) {
         g.commit(c, "local");
         g.push({"second"});
       },
       {},
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::Sandbox caseBox;
    testkit::GitRepos g(caseBox);
    fs::path clone = g.clone("checkout");
    c.arrange(g, clone);
    V args = {"cli", "repository-update", "check", clone.string()};
    args.insert(args.end(), c.branch.begin(), c.branch.end());
    Result r = caseBox.run("nexil", args, {.env = testkit::GitRepos::env()});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out + r.err, "");
  }
}

// After a forced push that the checkout's fetch saw, realign saves the old
// head under a recovery ref and resets onto the new remote branch.
TEST_F(UpdateCheckCli, RealignAfterForcedPush) {
  const std::string repo = checkout.string();
  repos.push({"second"});
  repos.git(checkout, {"pull", "-q", "--ff-only"});
  const std::string oldHead = repos.git(checkout, {"rev-parse", "HEAD"});
  repos.git(repos.upstream, {"reset", "-q", "--hard", "HEAD~1"});
  repos.commit(repos.upstream, "rewritten");
  repos.git(repos.upstream, {"push", "-q", "--force", "origin", "HEAD:main"});
  // The setup script's own check fetches what realign acts on.
  EXPECT_EQ(cli("repository-update", {"check", repo}).status, 4);
  EXPECT_EQ(cli("repository-update", {"rewrite", repo}).status, 0);

  // A change in the tree: nothing is written.
  testkit::write_file(checkout / "file-1", "changed\n");
  Result r = cli("repository-update", {"realign", repo});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(repos.git(checkout, {"for-each-ref", "refs/nexil"}), "");
  repos.git(checkout, {"checkout", "-q", "--", "file-1"});

  // The name's time is the fixed clock's, in the local zone (UTC here): one
  // that exists already is never replaced.
  testkit::RunOptions fixed;
  fixed.env = {{"NEXIL_TEST_CLOCK", "1700000000.000000042"}};
  const std::string taken = "refs/nexil/recovery/main-20231114-221320-000000042-" + oldHead.substr(0, 8);
  repos.git(checkout, {"update-ref", taken, oldHead});
  r = cli("repository-update", {"realign", repo}, fixed);
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.out + r.err, "");
  repos.git(checkout, {"update-ref", "-d", taken});
  EXPECT_EQ(repos.git(checkout, {"rev-parse", "HEAD"}), oldHead);

  r = cli("repository-update", {"realign", repo}, fixed);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, taken + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(repos.git(checkout, {"rev-parse", taken}), oldHead);
  EXPECT_EQ(repos.git(checkout, {"rev-parse", "HEAD"}), repos.git(checkout, {"rev-parse", "origin/main"}));
  EXPECT_EQ(repos.git(checkout, {"status", "--porcelain"}), "");
  // Realigned, there is no rewrite left to follow.
  EXPECT_EQ(cli("repository-update", {"rewrite", repo}).status, 1);
  r = cli("repository-update", {"realign", repo});
  EXPECT_EQ(r.status, 6);
  EXPECT_EQ(r.out + r.err, "");
}

}  // namespace
