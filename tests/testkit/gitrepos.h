// Repositories of the real git for tests: a bare "origin" reached over
// file://, clones of it, and an upstream clone that pushes to it. No user
// or system configuration is read, each clone has its own identity, and
// commit dates are fixed, so hashes stay put and relative dates read the
// same from one run to the next.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/testkit/testkit.h"

namespace testkit {

class GitRepos {
 public:
  // `format` is the object format: "sha1" or "sha256". The origin starts
  // with one commit on `main`; `upstream` is a clone that pushes to it.
  explicit GitRepos(const Sandbox& box, std::string format = "sha1") : box_(box) {
    origin = box.root / "origin.git";
    upstream = box.root / "upstream";
    // An empty repository cloned over file:// comes back with the default
    // format, so the origin is made from a repository that has a commit.
    runOK(box.root, {"init", "-q", "--object-format=" + format, "-b", "main", upstream.string()});
    identify(upstream, "Upstream Author");
    commit(upstream, "initial");
    runOK(box.root, {"clone", "-q", "--bare", upstream.string(), origin.string()});
    runOK(upstream, {"remote", "add", "origin", url()});
    runOK(upstream, {"fetch", "-q", "origin"});
    runOK(upstream, {"branch", "-q", "--set-upstream-to=origin/main"});
  }

  fs::path origin;
  fs::path upstream;

  std::string url() const { return "file://" + origin.string(); }

  // The variables every git run of a test needs, the program's under test
  // included.
  static std::map<std::string, std::optional<std::string>> env() {
    return {{"GIT_CONFIG_GLOBAL", "/dev/null"}, {"GIT_CONFIG_NOSYSTEM", "1"}};
  }

  // A clone of the origin at box.root / name.
  fs::path clone(const std::string& name, const std::string& author = "Clone Author") {
    fs::path dir = box_.root / name;
    runOK(box_.root, {"clone", "-q", url(), dir.string()});
    identify(dir, author);
    return dir;
  }

  // A commit adding one file of its own; its full hash.
  std::string commit(const fs::path& repo, const std::string& subject) {
    ++commits_;
    write_file(repo / ("file-" + std::to_string(commits_)), subject + "\n");
    runOK(repo, {"add", "-A"});
    runOK(repo, {"commit", "-q", "-m", subject}, dateEnv());
    return git(repo, {"rev-parse", "HEAD"});
  }

  // Commits in `upstream` and pushes them to the origin's main.
  void push(const std::vector<std::string>& subjects) {
    for (const auto& s : subjects) commit(upstream, s);
    runOK(upstream, {"push", "-q", "origin", "HEAD:main"});
  }

  // git's standard output, trimmed at its end; a failed run fails the test.
  std::string git(const fs::path& repo, const std::vector<std::string>& args) {
    Result r = run(repo, args);
    EXPECT_EQ(r.status, 0) << "git " << join(args) << ": " << r.err;
    while (!r.out.empty() && (r.out.back() == '\n' || r.out.back() == ' ')) r.out.pop_back();
    return r.out;
  }

  Result run(const fs::path& repo, const std::vector<std::string>& args,
             std::map<std::string, std::optional<std::string>> extra = {}) const {
    RunOptions opts;
    opts.env = env();
    for (auto& [k, v] : extra) opts.env[k] = v;
    opts.cwd = repo;
    return box_.run("/usr/bin/git", args, opts);
  }

 private:
  void identify(const fs::path& repo, const std::string& author) {
    runOK(repo, {"config", "user.name", author});
    runOK(repo, {"config", "user.email", "author@example.invalid"});
  }

  // Far enough back that "N years ago" does not change while a suite runs.
  std::map<std::string, std::optional<std::string>> dateEnv() const {
    std::string at = "2001-02-03T04:05:" + std::string(commits_ < 10 ? "0" : "") + std::to_string(commits_ % 60) +
                     "Z";
    return {{"GIT_AUTHOR_DATE", at}, {"GIT_COMMITTER_DATE", at}};
  }

  void runOK(const fs::path& dir, const std::vector<std::string>& args,
             std::map<std::string, std::optional<std::string>> extra = {}) {
    Result r = run(dir, args, std::move(extra));
    ASSERT_EQ(r.status, 0) << "git " << join(args) << ": " << r.err;
  }

  static std::string join(const std::vector<std::string>& args) {
    std::string s;
    for (const auto& a : args) s += (s.empty() ? "" : " ") + a;
    return s;
  }

  const Sandbox& box_;
  int commits_ = 0;
};

}  // namespace testkit
