// The launcher directory on PATH as the real login shells read the profiles
// and the fish snippet written for them, in a sandbox HOME.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "nexil/session/env.h"
#include "nexil/session/profile.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using nexil::session::Env;

// Every character a double-quoted shell word treats specially, and a blank.
const std::string kOddName = "odd dir $x `y` \"q\" \\z";

// A sandbox whose launcher directory has a name full of characters the shell treats specially,
// with a small program inside. If a written profile quotes the name wrongly, the directory does
// not reach PATH intact and nexil-probe is not found. box is declared before dir because dir is
// built from it.
struct Home {
  Home() : dir(box.root / kOddName / "bin") {
    testkit::write_file(dir / "nexil-probe", "#!/bin/sh\necho probe-ran\n", fs::perms(0755));
  }

  Env session(const std::string& shell) const {
    std::vector<std::string> entries = {"SHELL=" + shell, "XDG_RUNTIME_DIR="};
    for (const auto& [k, v] : box.env) entries.push_back(k + "=" + v);
    return nexil::session::NewEnv(entries);
  }

  // What the script printed in a login shell of `argv`.
  std::string login(std::vector<std::string> argv, const std::string& script) const {
    // The first word is the program, and the script goes last so that it follows -c.
    std::string program = argv.front();
    argv.erase(argv.begin());
    argv.push_back(script);
    testkit::RunOptions opts;
    // These variables can point zsh, sh and bash at start-up files outside the sandbox home, so
    // they are given no value here.
    opts.env["ZDOTDIR"] = std::nullopt;
    opts.env["ENV"] = std::nullopt;
    opts.env["BASH_ENV"] = std::nullopt;
    opts.env["SHELL"] = program;
    opts.cwd = box.home;
    testkit::Result r = box.run(program, argv, opts);
    EXPECT_EQ(r.status, 0) << program << ": " << r.err;
    return r.out;
  }

  // How often the launcher directory is an element of the PATH text.
  int timesOnPath(const std::string& printed) const {
    // The scripts print PATH as their first line; what follows is output of the probe.
    std::string path = printed.substr(0, printed.find('\n'));
    int n = 0;
    std::size_t start = 0;
    for (;;) {
      std::size_t colon = path.find(':', start);
      // Compares whole elements, so a longer path that starts with the launcher directory does not
      // count. For /a:/b:/a and the directory /a the result is 2.
      n += path.substr(start, colon == std::string::npos ? std::string::npos : colon - start) == dir.string();
      if (colon == std::string::npos) return n;
      start = colon + 1;
    }
  }

  void parses(const std::vector<std::string>& argv, const fs::path& file) const {
    std::vector<std::string> args(argv.begin() + 1, argv.end());
    args.push_back(file.string());
    testkit::Result r = box.run(argv.front(), args);
    EXPECT_EQ(r.status, 0) << argv.front() << " " << file << ": " << r.err;
  }

  testkit::Sandbox box;
  fs::path dir;
};

// Single quotes keep $PATH for the login shell to expand. The probe is called by its bare name, so
// it runs only if PATH leads to it.
const std::string kShowPosix = "printf '%s\\n' \"$PATH\"; nexil-probe";

TEST(ProfilePath, EveryLoginShellFindsTheLauncherOnceAlsoWhenReadTwice) {
  Home h;
  auto first = nexil::session::SyncShellPath(h.session("/usr/bin/zsh"), h.dir.string());
  ASSERT_FALSE(first.error) << *first.error;
  EXPECT_EQ(first.count, 3);  // ~/.profile, ~/.zprofile and the fish snippet
  // The files already hold their blocks, so the second call changes none and counts 0.
  auto second = nexil::session::SyncShellPath(h.session("/usr/bin/zsh"), h.dir.string());
  ASSERT_FALSE(second.error) << *second.error;
  EXPECT_EQ(second.count, 0);

  fs::path profile = h.box.home / ".profile", zprofile = h.box.home / ".zprofile",
           fish = h.box.config / "fish/conf.d/nexil-path.fish";
  h.parses({"/bin/sh", "-n"}, profile);
  h.parses({"/usr/bin/bash", "-n"}, profile);
  h.parses({"/usr/bin/zsh", "-n"}, zprofile);
  h.parses({"/usr/bin/fish", "--no-execute"}, fish);

  struct Shell {
    std::vector<std::string> argv;
    std::string again;  // reads the profile a second time
    std::string show;
  };
  const std::vector<Shell> shells = {
      {{"/usr/bin/bash", "-l", "-c"}, ". \"$HOME/.profile\"; ", kShowPosix},
      {{"/usr/bin/dash", "-l", "-c"}, ". \"$HOME/.profile\"; ", kShowPosix},
      {{"/usr/bin/zsh", "-l", "-c"}, ". \"$HOME/.zprofile\"; ", kShowPosix},
      {{"/usr/bin/fish", "-l", "-c"}, "source $XDG_CONFIG_HOME/fish/conf.d/nexil-path.fish; ",
       "string join : $PATH; nexil-probe"},
  };
  for (const auto& s : shells) {
    // The profile is read once by the login itself, then once or twice more by hand.
    for (const std::string& prefix : {std::string(), s.again, s.again + s.again}) {
      std::string out = h.login(s.argv, prefix + s.show);
      EXPECT_EQ(h.timesOnPath(out), 1) << s.argv[0] << " with \"" << prefix << "\": " << out;
      EXPECT_NE(out.find("\nprobe-ran\n"), std::string::npos) << s.argv[0] << ": " << out;
    }
  }
}

// A bash user whose ~/.bash_profile reads ~/.bashrc runs both blocks.
TEST(ProfilePath, BashProfileAndBashrcTogetherAddItOnce) {
  Home h;
  testkit::write_file(h.box.home / ".bash_profile", "[ -f ~/.bashrc ] && . ~/.bashrc\n");
  testkit::write_file(h.box.home / ".bashrc", "export FROM_BASHRC=1\n");
  auto r = nexil::session::SyncShellPath(h.session("/bin/bash"), h.dir.string());
  ASSERT_FALSE(r.error) << *r.error;
  // ~/.bash_profile exists, and a login bash would then pass over ~/.profile, so no such file is
  // made.
  EXPECT_FALSE(fs::exists(h.box.home / ".profile"));
  for (const char* name : {".bash_profile", ".bashrc"}) {
    h.parses({"/bin/sh", "-n"}, h.box.home / name);
    EXPECT_NE(testkit::read_file(h.box.home / name).find("# end nexil launcher PATH\n"), std::string::npos) << name;
  }
  std::string out = h.login({"/usr/bin/bash", "-l", "-c"}, kShowPosix + "; echo \"$FROM_BASHRC\"");
  EXPECT_EQ(h.timesOnPath(out), 1) << out;
  // The 1 comes from ~/.bashrc, which proves that both files were read and both blocks ran.
  EXPECT_NE(out.find("probe-ran\n1\n"), std::string::npos) << out;
}

}  // namespace
