// The harness is shared by every test: its fakes must record and answer
// exactly as scripted, or every test built on it proves nothing.
#include "tests/testkit/testkit.h"
#include "tests/testkit/fake_sudo.h"
#include "tests/testkit/script_fake.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace {

using namespace testkit;
namespace fs = std::filesystem;

TEST(Sandbox, EnvironmentStaysInside) {
  Sandbox box;
  for (const char* k : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
    EXPECT_TRUE(box.env.at(k).starts_with(box.root.string())) << k;
  // The sandbox's own bin directory must come first, so that a fake placed there is found before a
  // system program of the same name.
  EXPECT_TRUE(box.env.at("PATH").starts_with(box.bin.string() + ":"));
}

// A test that closed folders up (0500, 0000) still leaves nothing behind.
// As root, permission bits stop nobody: the sandbox is then made and
// removed by a child that gave root up.
TEST(Sandbox, GoesEvenWhenATestClosedItsFoldersUp) {
  // The child's Sandbox lives only in the child's memory, so the pipe is how the parent learns
  // which path to look for afterwards.
  int pipefd[2];
  ASSERT_EQ(::pipe(pipefd), 0);
  // The child leaves through _exit on each path, so it never returns into the test runner it was
  // copied from.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipefd[0]);
    // The order matters: supplementary groups and group ids go first, because a process that has
    // already given up user id 0 may no longer change them.
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                             ::setresuid(65534, 65534, 65534) != 0)) {
      ::_exit(2);
    }
    // Declared outside the inner block because the path is still needed after the Sandbox's
    // destructor has run at the block's end.
    std::string root;
    {
      Sandbox box;
      root = box.root.string();
      write_file(box.home / "kept/deep/file", "x");
      fs::create_directories(box.home / "shut/inner");
      // The modes are set only after the contents exist. 0500 still allows listing and entering a
      // folder but not removing its entries, and 0 allows none of these, so removal has to open
      // both kinds up again.
      fs::permissions(box.home / "kept/deep", fs::perms(0500));
      fs::permissions(box.home / "kept", fs::perms(0500));
      fs::permissions(box.home / "shut", fs::perms(0));
      // Removal must take away the link itself. Following it would lead out of the sandbox and
      // into the whole file system.
      fs::create_directory_symlink("/", box.home / "link");
    }
    (void)!::write(pipefd[1], root.data(), root.size());
    ::_exit(fs::exists(root) ? 1 : 0);
  }
  ::close(pipefd[1]);
  std::string root(4096, '\0');
  // The parent has closed its own write end, so a child that ends without writing gives end of
  // file here instead of blocking the read for good.
  ssize_t n = ::read(pipefd[0], root.data(), root.size());
  ::close(pipefd[0]);
  // End of file (0) and a failed read (-1) both become an empty string, which the later check on
  // root catches.
  root.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  // 0 means the sandbox was gone, 1 that its root still existed, and 2 that the child could not
  // give up root.
  EXPECT_EQ(WEXITSTATUS(status), 0) << root;
  // An empty path never exists, so without this check the last expectation would hold without
  // having tested anything.
  ASSERT_FALSE(root.empty());
  std::error_code ec;
  // Looks again from the parent, which may still be root and so is not misled by a folder the
  // child could not see into.
  EXPECT_FALSE(fs::exists(root, ec)) << root;
}

TEST(Fake, RecordsAndAnswersPerCall) {
  Sandbox box;
  auto qs = box.fake("qs");
  // This answer serves each call without one of its own. Calls are numbered from 1, so
  // answer_call(2, ...) changes r2 alone, and r3 falls back to the default.
  qs.answer(Answer{.exit_code = 0, .out = "default\n"});
  qs.answer_call(2, Answer{.exit_code = 255, .out = "second\n", .err = "Target not found.\n"});
  RunOptions opts;
  opts.stdin_text = "payload";
  opts.env["EXTRA"] = "1";
  auto r1 = box.run(qs.path().string(), {"ipc", "call", "a b"}, opts);
  auto r2 = box.run(qs.path().string(), {"again"});
  auto r3 = box.run(qs.path().string(), {});
  EXPECT_EQ(r1.status, 0);
  EXPECT_EQ(r1.out, "default\n");
  EXPECT_EQ(r2.status, 255);
  EXPECT_EQ(r2.err, "Target not found.\n");
  EXPECT_EQ(r3.out, "default\n");
  auto calls = qs.calls();
  // Stops the test here on a wrong count, since the lines below index into calls. The vector
  // counts from 0, so calls[0] is the run that gave r1.
  ASSERT_EQ(calls.size(), 3u);
  // The first word is the path the fake was run by, and "a b" must come back as one argument, not
  // split at its space.
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{qs.path().string(), "ipc", "call", "a b"}));
  EXPECT_EQ(calls[0].stdin_text, "payload");
  EXPECT_EQ(calls[0].env.at("EXTRA"), "1");
}

TEST(Fake, ProcessNameIsThePlayedOne) {
  Sandbox box;
  auto fake = box.fake("niri");
  // The fake has to stay alive while the shell reads its /proc entry. The short sleep there gives
  // the background child time to execute niri, as until then its name is still the shell's.
  fake.answer(Answer{.hang = true});
  // Callers find the runtime by its process name, which comes from the
  // path it was executed by: the link's name, not the fake's file name.
  auto r = box.run("/bin/sh", {"-c", "niri & pid=$!; sleep 0.2; cat /proc/$pid/comm; kill $pid"});
  EXPECT_EQ(r.out, "niri\n");
}

TEST(Fake, DelayAndHangUntilKilled) {
  Sandbox box;
  auto slow = box.fake("slow");
  slow.answer(Answer{.delay_ms = 200});
  auto t0 = std::chrono::steady_clock::now();
  auto r = box.run(slow.path().string(), {});
  // Only the lower bound is checked, because a busy machine may take any amount longer. The steady
  // clock keeps changes of the system time out of the measurement.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(200));
  EXPECT_EQ(r.status, 0);

  auto stuck = box.fake("stuck");
  stuck.answer(Answer{.hang = true});
  RunOptions opts;
  // The fake never ends by itself, so this limit is what ends the run, which must then report both
  // the timeout and the SIGKILL.
  opts.timeout = std::chrono::milliseconds(500);
  r = box.run(stuck.path().string(), {}, opts);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.signal, SIGKILL);
}

// The colour-free lines of the fake niri's report.
std::vector<std::string> plainLines(std::string text) {
  // Cuts from the escape character through the closing m: in "\x1b[31mError" the m is at index 4,
  // so five characters go and "Error" stays. It relies on each sequence being a colour one that
  // ends in m.
  for (std::size_t at; (at = text.find("\x1b[")) != std::string::npos;) text.erase(at, text.find('m', at) - at + 1);
  return split_lines(text);
}

TEST(FakeNiri, ValidateJudgesTheFileAndItsIncludesByBracesAndStrings) {
  Sandbox box;
  auto niri = box.fake("niri");
  fs::path dir = box.config / "niri";
  struct Case {
    const char* name;
    std::string main, included;
    int code;
    std::vector<std::string> report;  // every line after the first; empty when accepted
  };
  // Valid by itself, so in the cases that use it the verdict depends on the included file alone.
  const std::string okMain = "include \"config.d/10.kdl\"\nlayout {\n    gaps 8\n}\n";
  // Reported places are line:column, both counted from 1. In `  keyboard "us` the two spaces, the
  // eight letters and one more space put the quote in column 12, hence 2:12. The raw string opened
  // with two hashes is not closed by a quote and one hash, and is reported where its r stands, at
  // 2:5.
  const Case cases[] = {
      {"balanced", okMain, "input { keyboard { xkb { layout \"us\"; } } }\n", 0, {}},
      {"braces in strings and comments", okMain,
       "// }\n/* { */\nbinds { Mod+T { spawn \"sh\" \"-c\" \"echo \\\"}\\\"\"; } }\n", 0, {}},
      {"raw strings hold quotes, backslashes and braces", okMain,
       "animations {\n    window-open {\n        custom-shader r#\"\n  s = \"}\\\\\"; r\"x\n\"#\n    }\n}\n"
       "binds { Mod+R { spawn r\"a\\b{\"; } }\n",
       0, {}},
      {"unclosed raw string", okMain, "x {\n  y r##\"a\"#\n}\n", 1,
       {"  ╰─▶ failed to parse included config", "  ╰─▶ unclosed string",
        "  ╭─[" + (dir / "config.kdl").parent_path().string() + "/config.d/10.kdl:2:5]", " 2 │   y r##\"a\"#",
        "  ·     ┬", "  ·     ╰── this string is never closed"}},
      {"unclosed block", "layout {\n    gaps 8\n", "", 1,
       {"  ╰─▶ unclosed block", "  ╭─[" + (dir / "config.kdl").string() + ":1:8]", " 1 │ layout {", "  ·        ┬",
        "  ·        ╰── this block is never closed"}},
      {"closing brace too many", "layout {\n}\n  }\n", "", 1,
       {"  ╰─▶ unexpected closing brace", "  ╭─[" + (dir / "config.kdl").string() + ":3:3]", " 3 │   }", "  ·   ┬",
        "  ·   ╰── no block is open here"}},
      {"unclosed string in an included file", okMain, "input {\n  keyboard \"us\n}\n", 1,
       {"  ╰─▶ failed to parse included config", "  ╰─▶ unclosed string",
        "  ╭─[" + (dir / "config.kdl").parent_path().string() + "/config.d/10.kdl:2:12]", " 2 │   keyboard \"us",
        "  ·            ┬", "  ·            ╰── this string is never closed"}},
  };
  for (const auto& c : cases) {
    // Both files are rewritten for each case, so nothing carries over from the one before. A main
    // text without an include line leaves 10.kdl out of the verdict.
    write_file(dir / "config.kdl", c.main);
    write_file(dir / "config.d" / "10.kdl", c.included);
    auto r = box.run(niri.path().string(), {"validate", "-c", (dir / "config.kdl").string()});
    EXPECT_EQ(r.status, c.code) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    if (c.code == 0) {
      EXPECT_EQ(r.err, "config is valid\n") << c.name;
      continue;
    }
    // Looks at the raw output, because the colours are gone once plainLines has run.
    EXPECT_NE(r.err.find("\x1b[31m"), std::string::npos) << c.name;
    auto lines = plainLines(r.err);
    // Guards lines[0] and begin() + 1 below, neither of which is valid on an empty vector.
    ASSERT_FALSE(lines.empty()) << c.name;
    EXPECT_EQ(lines[0], "Error: × error loading config") << c.name;
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), c.report) << c.name << "\n" << r.err;
  }
}

TEST(FakeNiri, ValidateRecordsTheTreeItWasGivenWithLinksKept) {
  Sandbox box;
  auto niri = box.fake("niri");
  fs::path copy = box.root / "copy";
  write_file(copy / "config.kdl", "include \"config.d/a.kdl\"\n");
  write_file(copy / "config.d" / "a.kdl", "layout { gaps 4; }\n");
  // The test never creates the link's target, so the recorder has to copy the link as a link and
  // not what it points to.
  fs::create_directory_symlink(box.root / "elsewhere", copy / "linked");
  auto r = box.run(niri.path().string(), {"validate", "-c", (copy / "config.kdl").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  auto calls = niri.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{niri.path().string(), "validate", "-c", (copy / "config.kdl").string()}));
  fs::path tree = calls[0].record / "tree";
  EXPECT_EQ(read_file(tree / "config.kdl"), "include \"config.d/a.kdl\"\n");
  EXPECT_EQ(read_file(tree / "config.d" / "a.kdl"), "layout { gaps 4; }\n");
  // read_symlink throws on anything that is not a link, so the test stops here first.
  ASSERT_TRUE(fs::is_symlink(tree / "linked"));
  EXPECT_EQ(fs::read_symlink(tree / "linked"), box.root / "elsewhere");
}

TEST(FakeNiri, AScriptedVerdictVersionAndNeverAnswering) {
  Sandbox box;
  auto niri = box.fake("niri");
  fs::path config = box.config / "niri" / "config.kdl";
  // The block is left open on purpose: judged by its contents the file fails, which makes the
  // scripted acceptance further down tell the two apart.
  write_file(config, "layout {\n");
  // Without -c, niri's own configuration is the one judged.
  auto r = box.run(niri.path().string(), {"validate"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(config.string() + ":1:8]"), std::string::npos) << r.err;

  // With scripted set, the answer replaces the judging, so the same broken file now gets status 0
  // and the scripted text.
  niri.answer({.exit_code = 0, .err = "scripted\n", .scripted = true});
  r = box.run(niri.path().string(), {"validate", "-c", config.string()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "scripted\n");

  // A default Answer takes the scripted one away, so that --version gets its built-in reply.
  niri.answer({});
  r = box.run(niri.path().string(), {"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "niri 25.08 (nexil test stand-in)\n");
  // Other words answer as scripted, as every fake does.
  niri.answer({.out = "{}\n"});
  EXPECT_EQ(box.run(niri.path().string(), {"msg", "-j", "outputs"}).out, "{}\n");

  niri.answer({.hang = true});
  RunOptions opts;
  opts.timeout = std::chrono::milliseconds(500);
  r = box.run(niri.path().string(), {"validate", "-c", config.string()}, opts);
  EXPECT_TRUE(r.timed_out);
  // Joining the two streams checks in one step that nothing was written to either before the kill.
  EXPECT_EQ(r.out + r.err, "");
}

TEST(ScopedEnv, SetsAndUnsetsThenRestoresEverything) {
  ::setenv("TESTKIT_KEPT", "old", 1);
  ::unsetenv("TESTKIT_NEW");
  {
    ScopedEnv env;
    env.set("TESTKIT_KEPT", nullptr);
    env.set("TESTKIT_NEW", "a");
    // The second set must not replace the remembered state: what comes back at the end of the
    // block is "unset", not "a".
    env.set("TESTKIT_NEW", "b");
    EXPECT_EQ(std::getenv("TESTKIT_KEPT"), nullptr);
    EXPECT_STREQ(std::getenv("TESTKIT_NEW"), "b");
  }
  EXPECT_STREQ(std::getenv("TESTKIT_KEPT"), "old");
  EXPECT_EQ(std::getenv("TESTKIT_NEW"), nullptr);
  ::unsetenv("TESTKIT_KEPT");
}

TEST(Sandbox, InstallAsLinksTheBuiltProgram) {
  Sandbox box;
  fs::path p = install_as(box, "fakeprog", "a/b/other-name");
  EXPECT_EQ(p, box.root / "a/b/other-name");
  EXPECT_TRUE(fs::is_symlink(p));
  // read_symlink returns the stored target as it is. It has to be absolute, since a relative one
  // would be looked up from the link's own directory.
  EXPECT_EQ(fs::read_symlink(p), fs::absolute(bin_dir() / "fakeprog"));
}

TEST(Text, Words) {
  // Only spaces separate words: leading, doubled and trailing ones yield no empty words, while a
  // tab stays inside its word.
  EXPECT_EQ(words(""), std::vector<std::string>{});
  EXPECT_EQ(words("a  b c "), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(words(" x\ty"), (std::vector<std::string>{"x\ty"}));
}

// The sandboxed elevator is what keeps a root step of a helper under test
// off this machine: what it lets through and what it refuses.
TEST(SandboxedElevator, RunsFileCommandsAsFakeRootInsideTheSandboxOnly) {
  Sandbox box;
  // A sibling of the sandbox's root, not a folder in it, so writes there pass only because it is
  // handed to sandboxed_elevator as an extra allowed place.
  const fs::path other = fs::path(box.root.string() + "-other");
  // The Sandbox does not own this directory, so the test clears it before use and again at its
  // end.
  fs::remove_all(other);
  const fs::path log = sandboxed_elevator(box, "sudo", {other});
  EXPECT_EQ(box.env.at("TMPDIR"), (box.root / "tmp").string());
  const std::string sudo = (box.bin / "sudo").string();
  write_file(box.root / "tmp/src", "hello\n");
  // Prints the user id it sees, the elevation mark and its first argument, so "0 1 <path>" shows
  // that the command believed itself root.
  script_fake(box.bin / "owner", "#!/bin/sh\necho \"$(id -u) $TESTKIT_ELEVATED $1\"\n");

  Result r = box.run(sudo, {"install", "-Dm600", "-o", "root", "-g", "root", "--",
                            (box.root / "tmp/src").string(), (other / "etc/x.conf").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(other / "etc/x.conf"), "hello\n");
  EXPECT_EQ(fs::status(other / "etc/x.conf").permissions() & fs::perms::all, fs::perms(0600));
  r = box.run(sudo, {"owner", (other / "etc/x.conf").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "0 1 " + (other / "etc/x.conf").string() + "\n");
  // -n belongs to sudo itself, so the command to run starts at ln.
  r = box.run(sudo, {"-n", "ln", "-sT", (other / "etc/x.conf").string(), (box.root / "link").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(box.root / "link"));
  EXPECT_EQ(box.run(sudo, {"-n", "true"}).status, 0);
  // Addresses and an option's words are no paths.
  r = box.run(sudo, {"owner", "--repofrompath=terra,https://example.org/terra", "--opt=a/b"},
              {.cwd = fs::path("/")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(elevator_refusals(log).empty());
  // The five are install, owner, ln, true and the second owner. Indexes start at 0, so entry 1 is
  // the first owner call, in elevated_env as well.
  ASSERT_EQ(elevated(log).size(), 5u);
  EXPECT_EQ(elevated(log)[1], "owner " + (other / "etc/x.conf").string());
  EXPECT_EQ(elevated_env(log, 1).at("HOME"), box.home.string());

  // Stopping the elevator stops what it runs.
  const fs::path pid = box.root / "hang.pid";
  // exec keeps the process id, so the number written to the file is that of the sleep itself.
  script_fake(box.bin / "hang", "#!/bin/sh\necho $$ > '" + pid.string() + "'\nexec sleep 60\n");
  // The shell waits until the id has been written before it sends TERM, then prints the elevator's
  // status: 128 + 15 = 143.
  r = box.run("/bin/sh", {"-c", "\"$0\" hang & p=$!; while [ ! -s '" + pid.string() +
                                    "' ]; do sleep 0.05; done; kill -TERM $p; wait $p; echo $?",
                          sudo});
  EXPECT_EQ(r.out, "143\n") << r.err;
  const pid_t hung = std::stoi(read_file(pid));
  // Signal 0 delivers nothing and only asks whether the process exists, so a non-zero result means
  // it is gone.
  EXPECT_NE(::kill(hung, 0), 0);

  // Files named after the log steer the elevator: .nopass turns the `-n true` that gave 0 above
  // into 1, and .fail-unlink makes unlink fail with the link left in place.
  write_file(log.string() + ".nopass", "");
  EXPECT_EQ(box.run(sudo, {"-n", "true"}).status, 1);
  write_file(log.string() + ".fail-unlink", "");
  EXPECT_EQ(box.run(sudo, {"unlink", (box.root / "link").string()}).status, 1);
  EXPECT_TRUE(fs::is_symlink(box.root / "link"));
  fs::remove_all(other);
}

TEST(SandboxedElevator, RefusesPathsOutsideAndOtherCommands) {
  Sandbox box;
  const fs::path log = sandboxed_elevator(box, "pkexec");
  const std::string pkexec = (box.bin / "pkexec").string();
  EXPECT_EQ(box.run(pkexec, {"--version"}).status, 0);
  write_file(box.root / "tmp/src", "x");
  // A link inside the sandbox to a directory outside it is no way out.
  fs::create_directory_symlink("/etc", box.root / "etc-link");
  const std::string src = (box.root / "tmp/src").string();
  // The places are named directly, through .., through a link, inside an option and relative to
  // the working directory. Where the expected text ends after the colon, only the reason is
  // compared, not the path.
  const struct {
    std::vector<std::string> argv;
    std::string refusal;
  } cases[] = {
      {{"install", "-m644", src, "/etc/nexil-testkit-refused"}, "outside the sandbox: /etc/nexil-testkit-refused"},
      {{"install", "-m644", src, (box.root / "../nexil-testkit-refused").string()}, "outside the sandbox: "},
      {{"install", "-m644", src, (box.root / "etc-link/nexil-testkit-refused").string()}, "outside the sandbox: "},
      {{"install", "-m644", src, "--target-directory=/etc"}, "outside the sandbox: /etc"},
      {{"install", "-m644", src, "../../nexil-testkit-refused"}, "outside the sandbox: "},
      {{"cat", src}, "not a file-system command or a fake: cat"},
      {{"nexil-testkit-no-such-program"}, "no such command: nexil-testkit-no-such-program"},
      {{}, "no command: "},
  };
  std::size_t n = 0;
  for (const auto& c : cases) {
    // From root/tmp, "../../" climbs to the parent of the sandbox's root, which is what makes the
    // relative case an outside one.
    Result r = box.run(pkexec, c.argv, {.cwd = box.root / "tmp"});
    EXPECT_EQ(r.status, 97) << c.refusal;
    const auto refused = elevator_refusals(log);
    // The log grows over the loop, so each case must add exactly one refusal, and the newest is
    // the last. The --version call before the loop must have added none.
    ASSERT_EQ(refused.size(), ++n) << c.refusal;
    EXPECT_TRUE(refused.back().starts_with(c.refusal)) << refused.back();
  }
  // The refusals alone do not prove that nothing was written, so the real places are looked at
  // too.
  EXPECT_FALSE(fs::exists("/etc/nexil-testkit-refused"));
  EXPECT_FALSE(fs::exists(box.root.parent_path() / "nexil-testkit-refused"));
}

TEST(SandboxedElevator, ChangesANamedFileOnceJustBeforeACommand) {
  Sandbox box;
  const fs::path log = sandboxed_elevator(box, "sudo");
  const fs::path built = box.root / "tmp/built";
  write_file(built, "checked", fs::perms(0755));
  // The change fires just before the first install, so a receives "swapped", and b does too
  // because the file stays changed. Writing "again" afterwards and finding it in c shows that the
  // change does not fire a second time.
  elevator_change_before(log, "install", built, "swapped");
  const std::string sudo = (box.bin / "sudo").string();
  for (const char* dest : {"a", "b"}) {
    Result r = box.run(sudo, {"install", "-m755", built.string(), (box.root / dest).string()});
    EXPECT_EQ(r.status, 0) << r.err;
  }
  EXPECT_EQ(read_file(box.root / "a"), "swapped");
  EXPECT_EQ(read_file(box.root / "b"), "swapped");
  EXPECT_EQ(fs::status(built).permissions() & fs::perms::all, fs::perms(0755));
  write_file(built, "again");
  EXPECT_EQ(box.run(sudo, {"install", "-m755", built.string(), (box.root / "c").string()}).status, 0);
  EXPECT_EQ(read_file(box.root / "c"), "again");
}

}  // namespace
