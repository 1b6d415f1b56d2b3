// `nexil cli integration` as the setup script runs it: the argument table
// through the program, the launcher switched between a link and a copy,
// desktop entries that GLib and desktop-file-validate read back, the hooks,
// and real bash, zsh and fish finding the launcher and its completion.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/proc.h"
#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using testkit::Result;
using V = std::vector<std::string>;

// The whole of stderr for a call the command does not understand, compared byte for byte along
// with exit status 2. Operations that are understood but fail exit 1 with a message of their own.
const std::string kUsage =
    "integration: expected launcher PAYLOAD MODE, desktop-integration PAYLOAD, bundled-fonts PAYLOAD, accel-hooks, "
    "legacy-startup, shell-path BIN or rc-block set NAME FILE\n";

// Two groups here and one in kSettings give three Exec lines per installation. These qs commands
// are only the payload's: the read-back test expects both groups of this entry to run the launcher
// with "service restart", and the settings entry to run it with "settings".
const std::string kEntry =
    "[Desktop Entry]\nType=Application\nName=nexil\nExec=qs -c nexil\nIcon=nexil\nActions=settings;\n\n"
    "[Desktop Action settings]\nName=Settings\nExec=qs -c nexil -n settings\n";
const std::string kSettings =
    "[Desktop Entry]\nType=Application\nName=nexil settings\nExec=qs -n settings\nIcon=nexil\n";

// Builds a small payload inside a sandbox and runs the real program on it. Each test gets its own
// fixture, so files installed by one test are never there in another, while calls within a test
// build on each other.
class Integration : public testing::Test {
 protected:
  // The members below are initialised before this body runs, so payload_ is already usable. The
  // script holds the absolute path of the built program, so it works the same whether it is
  // reached through a link or run as a copy in another directory.
  Integration() {
    // The payload's launcher hands over to the program under test.
    testkit::write_file(payload_ / "scripts/nexil",
                        "#!/bin/sh\nexec '" + (testkit::bin_dir() / "nexil").string() + "' \"$@\"\n", fs::perms(0755));
    testkit::write_file(payload_ / "assets/icons/nexil.svg", "<svg/>\n");
    testkit::write_file(payload_ / "assets/applications/nexil.desktop", kEntry);
    testkit::write_file(payload_ / "assets/applications/nexil-settings.desktop", kSettings);
  }

  // Runs one sub-command in the sandbox, with args holding only what follows "cli integration". A
  // nullopt in env stands for a variable that is to be unset.
  Result integration(V args, std::map<std::string, std::optional<std::string>> env = {},
                     const std::string& input = "") const {
    args.insert(args.begin(), {"cli", "integration"});
    // emplace leaves an existing key alone, so a test that passes its own SHELL, such as
    // /usr/bin/bash, keeps it and /bin/sh is only the default.
    env.emplace("SHELL", "/bin/sh");
    // No user manager to ask for its PATH.
    env.emplace("XDG_RUNTIME_DIR", std::nullopt);
    return box_.run("nexil", args, {.stdin_text = input, .env = std::move(env)});
  }

  // Must stay the first member: the two paths below are computed from it, and members are
  // initialised in the order of their declaration.
  testkit::Sandbox box_;
  fs::path payload_ = box_.root / "payload";
  // Where the launcher lands by default. A test that sets XDG_BIN_HOME moves it, and this path
  // does not follow.
  fs::path launcher_ = box_.home / ".local/bin/nexil";
};

TEST_F(Integration, TheArgumentTableThroughTheProgram) {
  const std::string p = payload_.string();
  const std::string profile = (box_.home / ".bashrc").string();
  struct Case {
    V args;
    int status;
    std::string out, err;
    std::string input = "";
  };
  // The order matters, because all cases share one home. The first desktop-integration prints 3
  // and the same call after it prints 0, as nothing is left to change. The oversized block is (1
  // << 20) + 1 = 1048577 bytes, one more than 1 MiB, and is refused with 1 rather than 2 since its
  // arguments are well formed.
  const std::vector<Case> cases = {
      {{"--probe"}, 0, "integration-v1\n", ""},
      {{"--probe", "extra"}, 2, "", kUsage},
      {{}, 2, "", kUsage},
      {{"launcher", p, "package-managed"}, 0, launcher_.string() + "\n", ""},
      {{"launcher", p, "repo-copy"}, 0, launcher_.string() + "\n", ""},
      {{"desktop-integration", p}, 0, "3\n", ""},
      {{"desktop-integration", p}, 0, "0\n", ""},
      {{"accel-hooks"}, 0, "", ""},
      {{"legacy-startup"}, 0, "0\n", ""},
      {{"rc-block", "remove"}, 2, "", kUsage},
      {{"rc-block", "set", "env", profile},
       1,
       "",
       "integration: shell profile block is too large\n",
       std::string((1u << 20) + 1, '#')},
      {{"rc-block", "set", "env", profile}, 0, "", "", "export A=1\n"},
  };
  for (const auto& c : cases) {
    // Names the case by its first three arguments at most. The min keeps the end iterator inside
    // the vector for the case with no arguments.
    SCOPED_TRACE(testing::PrintToString(V(c.args.begin(), c.args.begin() + std::min<std::size_t>(c.args.size(), 3))));
    Result r = integration(c.args, {}, c.input);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  // Only the last case's block is in the profile, between its markers: the refused one before it
  // left none of its '#' bytes behind.
  EXPECT_EQ(testkit::read_file(profile), "# nexil environment\nexport A=1\n# end nexil\n");
}

// What the setup script runs, twice: the second time every file under the
// home keeps its inode and modification time, and fc-cache does not run.
TEST_F(Integration, ASecondRunChangesNothing) {
  testkit::write_file(payload_ / "assets/fonts/Sample.ttf", "not really a font\n");
  // accel-hooks links helpers only while the accelerator exists, so without this file the run
  // would make no hook to compare.
  testkit::write_file(box_.data / "nexil/accel/current/nexil-accel", "#!/bin/sh\n", fs::perms(0755));
  auto fcCache = box_.fake("fc-cache");
  const std::vector<V> script = {{"launcher", payload_.string(), "repo-link"},
                                 {"desktop-integration", payload_.string()},
                                 {"accel-hooks"},
                                 {"bundled-fonts", payload_.string()}};
  // Maps each path to its inode and its modification time in nanoseconds. The inode shows a file
  // replaced by an identical one, the time shows one rewritten in place. lstat records a symlink
  // itself, so a link made anew is noticed even with the same target. Directories are left out, so
  // a change to a directory's own time does not count.
  auto files = [&] {
    std::map<std::string, std::pair<ino_t, long long>> seen;
    for (const auto& e : fs::recursive_directory_iterator(box_.home)) {
      struct stat st {};
      EXPECT_EQ(::lstat(e.path().c_str(), &st), 0) << e.path();
      if (!S_ISDIR(st.st_mode))
        seen[e.path().string()] = {st.st_ino, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
    }
    return seen;
  };
  std::vector<std::string> firstOut;
  for (const auto& args : script) {
    Result r = integration(args, {{"SHELL", "/usr/bin/bash"}});
    ASSERT_EQ(r.status, 0) << args[0] << ": " << r.err;
    firstOut.push_back(r.out);
  }
  EXPECT_EQ(firstOut, (std::vector<std::string>{launcher_.string() + "\n", "3\n", "", ""}));
  // Proof that the first run did install a hook, a completion and a font. Without these checks, a
  // script that did nothing at all would pass the comparison below.
  EXPECT_TRUE(fs::is_symlink(box_.state / "quickshell/user/generated/bin/nexil-zed-themegen"));
  EXPECT_TRUE(fs::is_regular_file(box_.data / "bash-completion/completions/nexil"));
  EXPECT_TRUE(fs::exists(box_.data / "fonts/nexil/Sample.ttf"));
  auto before = files();
  std::vector<std::string> secondOut;
  for (const auto& args : script) {
    Result r = integration(args, {{"SHELL", "/usr/bin/bash"}});
    ASSERT_EQ(r.status, 0) << args[0] << ": " << r.err;
    secondOut.push_back(r.out);
  }
  // Only the desktop-integration count differs from the first run, 0 in place of 3. The launcher
  // path is printed again although nothing was written.
  EXPECT_EQ(secondOut, (std::vector<std::string>{launcher_.string() + "\n", "0\n", "", ""}));
  EXPECT_EQ(files(), before);
  // The fake counts over both runs, so the one call is the first run's.
  EXPECT_EQ(fcCache.calls().size(), 1u);
}

TEST_F(Integration, TheLauncherGoesFromACopyToALinkAndBack) {
  // The four modes cover a first install as a copy, copy to link, link over an existing link, and
  // link back to copy. The last one matters further down, where the refusal has to find a copy in
  // place.
  for (const std::string mode : {"repo-copy", "repo-link", "repo-link", "repo-copy"}) {
    SCOPED_TRACE(mode);
    Result r = integration({"launcher", payload_.string(), mode});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, launcher_.string() + "\n");
    EXPECT_EQ(fs::is_symlink(launcher_), mode == "repo-link");
    // fs::status follows links, so for repo-link it would report the payload's mode instead of the
    // launcher's.
    if (mode == "repo-copy") {
      EXPECT_EQ(fs::status(launcher_).permissions(), fs::perms(0755));
    }
    // Whichever it is, the launcher runs this program.
    Result version = box_.run(launcher_.string(), {"cli", "version"});
    // rfind with position 0 is a prefix test, which leaves the version number itself free to
    // change.
    EXPECT_EQ(version.out.rfind("nexil-cli ", 0), 0u) << version.out << version.err;
  }
  // Takes the execute bits from the payload's script. The refusal names that script, not the
  // launcher, and the copy from the loop's last round must not have been turned into a link.
  fs::permissions(payload_ / "scripts/nexil", fs::perms(0644));
  Result refused = integration({"launcher", payload_.string(), "repo-link"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "integration: installed launcher is not executable: " + payload_.string() + "/scripts/nexil\n");
  EXPECT_FALSE(fs::is_symlink(launcher_));
}

TEST_F(Integration, EntriesForAnOddLauncherDirectoryReadBackAndValidate) {
  // A plain directory, then one with a space, one with the '%' that starts a field code in Exec,
  // and one with characters that are special inside a quoted Exec argument.
  const std::vector<std::string> dirs = {(box_.home / ".local/bin").string(), (box_.root / "My Apps").string(),
                                         (box_.root / "50%").string(), (box_.root / "a\\b\"c$d`e'f").string()};
  std::string input;
  for (const auto& dir : dirs) {
    SCOPED_TRACE(dir);
    Result r = integration({"desktop-integration", payload_.string()}, {{"XDG_BIN_HOME", dir}});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* name : {"nexil.desktop", "nexil-settings.desktop"}) {
      fs::path entry = box_.data / "applications" / name;
      Result check = testkit::run_process("/usr/bin/desktop-file-validate", {"desktop-file-validate", entry.string()},
                                          box_.env, {});
      EXPECT_EQ(check.status, 0) << name << ": " << check.out << check.err;
      // The validator can print warnings and still exit 0, so its output has to be empty as well.
      EXPECT_EQ(check.out + check.err, "") << name;
      // Hex puts each entry on one line whatever newlines it contains. Lines go by directory, then
      // by file, the order in which the expected list is built.
      input += testkit::hex(testkit::read_file(entry)) + "\n";
    }
  }
  // Every Exec= line of every group, split as a desktop entry reader does.
  std::string out = testkit::python(R"(
import sys
from gi.repository import GLib
for line in sys.stdin.read().split("\n")[:-1]:
    raw = bytes.fromhex(line)
    kf = GLib.KeyFile()
    kf.load_from_data(raw.decode(), len(raw), GLib.KeyFileFlags.NONE)
    for group in kf.get_groups()[0]:
        ok, argv = GLib.shell_parse_argv(kf.get_string(group, "Exec"))
        print(" ".join(w.replace("%%", "%").encode().hex() for w in argv))
)",
                                    input);
  // The script undoes three layers in a reader's order: GLib's key file escapes, the shell-like
  // quoting, then "%%" to "%". Each word comes back in hex, so a space within a path cannot be
  // mistaken for the gap between words.
  std::vector<std::string> want;
  for (const auto& dir : dirs) {
    // A '%' in the directory makes the entry start the launcher through env. For "50%" the words
    // are /usr/bin/env, --, the launcher, service and restart: five instead of three.
    std::string prefix =
        dir.find('%') != std::string::npos ? testkit::hex("/usr/bin/env") + " " + testkit::hex("--") + " " : "";
    std::string launcher = prefix + testkit::hex(dir + "/nexil");
    std::string restart = launcher + " " + testkit::hex("service") + " " + testkit::hex("restart");
    std::string settings = launcher + " " + testkit::hex("settings");
    // Two restarts for the two groups of nexil.desktop and one settings for the other file, so
    // four directories give twelve lines.
    want.insert(want.end(), {restart, restart, settings});
  }
  EXPECT_EQ(testkit::split_lines(out), want);
}

TEST_F(Integration, HooksFollowTheAccelerator) {
  fs::path accel = box_.data / "nexil/accel/current/nexil-accel";
  fs::path hook = box_.state / "quickshell/user/generated/bin/nexil-kozra";
  testkit::write_file(accel, "#!/bin/sh\n", fs::perms(0755));
  // A regular file already at the hook's path is someone's earlier helper. It must be moved to
  // ".go.bak", not lost, when the link takes its place.
  testkit::write_file(hook, "#!/bin/sh\necho older\n", fs::perms(0755));
  EXPECT_EQ(integration({"accel-hooks"}).status, 0);
  EXPECT_EQ(fs::read_symlink(hook), accel);
  EXPECT_EQ(testkit::read_file(hook.string() + ".go.bak"), "#!/bin/sh\necho older\n");

  // With the accelerator gone the link would dangle. The same command then puts the saved helper
  // back and uses up the backup.
  fs::remove(accel);
  EXPECT_EQ(integration({"accel-hooks"}).status, 0);
  EXPECT_FALSE(fs::is_symlink(hook));
  EXPECT_EQ(testkit::read_file(hook), "#!/bin/sh\necho older\n");
  EXPECT_FALSE(fs::exists(hook.string() + ".go.bak"));

  testkit::write_file(accel, "#!/bin/sh\n", fs::perms(0755));
  // The restored helper has to go first, since create_symlink fails on an existing path. A link to
  // anything but the accelerator counts as the user's own and is refused; its target need not
  // exist.
  fs::remove(hook);
  fs::create_symlink("/usr/bin/foo", hook);
  Result refused = integration({"accel-hooks"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "integration: preserving personal helper link: " + hook.string() + "\n");
}

// The fonts' lock held by util-linux flock(1) from another process: the
// command's own two minutes end the wait (on the test clock, whose sleeps
// are only logged), and nothing is written; once it is free the fonts are
// linked with one cache refresh, and a second run starts no process.
TEST_F(Integration, BundledFontsWaitTwoMinutesAtMostForTheLock) {
  using namespace std::chrono_literals;
  testkit::write_file(payload_ / "assets/fonts/Sample.ttf", "not really a font\n");
  auto fcCache = box_.fake("fc-cache");
  fs::path lock = box_.state / "quickshell/user/generated/bundled-fonts.lock";
  fs::path ready = box_.root / "held";
  // flock creates the lock file but not its directory.
  fs::create_directories(lock.parent_path());
  base::proc::Spec spec;
  spec.path = "/usr/bin/flock";
  // flock runs the shell only once it has the lock, so the "ready" file proves the lock is held.
  // The sleep inherits the locked descriptor, and killing flock alone would leave the lock taken;
  // hence the kill below goes to the whole process group.
  spec.argv = {"flock", lock.string(), "/bin/sh", "-c", "touch '" + ready.string() + "'; exec sleep 60"};
  spec.in = base::proc::Input::Null;
  spec.keep_at_limit = true;
  auto held = base::proc::Start(spec);
  ASSERT_TRUE(held.error.empty()) << held.error;
  // Waits up to 500 x 10 ms = 5 s for the holder to start.
  for (int i = 0; i < 500 && !fs::exists(ready); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(fs::exists(ready));

  fs::path sleeps = box_.root / "sleeps";
  Result waited = integration({"bundled-fonts", payload_.string()},
                              {{"NEXIL_TEST_CLOCK", "1700000000"}, {"NEXIL_TEST_SLEEP_LOG", sleeps.string()}});
  ::kill(-held.pid, SIGKILL);
  ::waitpid(held.pid, nullptr, 0);
  EXPECT_EQ(waited.status, 1);
  EXPECT_EQ(waited.out, "");
  EXPECT_EQ(waited.err, "integration: another process held " + lock.string() + " past the 120 s wait; try again\n");
  long long slept = 0;
  // The log has one sleep in milliseconds per line. Summing them checks the 120 s without fixing
  // how long each single pause is.
  for (const auto& line : testkit::split_lines(testkit::read_file(sleeps))) slept += std::stoll(line);
  EXPECT_EQ(slept, 120000);
  EXPECT_FALSE(fs::exists(box_.data / "fonts"));
  EXPECT_TRUE(fcCache.calls().empty());

  Result linked = integration({"bundled-fonts", payload_.string()});
  EXPECT_EQ(linked.status, 0) << linked.err;
  EXPECT_EQ(linked.out, "");
  EXPECT_TRUE(fs::exists(box_.data / "fonts/nexil/Sample.ttf"));
  EXPECT_EQ(fcCache.calls().size(), 1u);
  Result again = integration({"bundled-fonts", payload_.string()});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(fcCache.calls().size(), 1u);
}

// A login shell of each kind finds the launcher on its PATH, runs it, and
// loads the completion installed for it.
TEST_F(Integration, RealShellsFindTheLauncherAndItsCompletion) {
  // One shell, with a script that prints the version first and something about the completion
  // last. Lines in between, as from a system profile, are allowed.
  struct Shell {
    std::string path;
    std::vector<std::string> args;
    std::string wantLast;  // the script's last line of output
  };
  // The bash and zsh scripts load the completion by hand and then ask what is registered for
  // nexil. For zsh, -u accepts directories compinit would question and -D writes no dump file.
  // fish completes a half-typed word, and its answer is candidate, tab, description.
  const std::vector<Shell> shells = {
      {"/usr/bin/bash",
       {"-l", "-c",
        "exec </dev/null; nexil cli version; source \"$XDG_DATA_HOME/bash-completion/completions/nexil\"; "
        "complete -p nexil"},
       "complete -F _nexil nexil"},
      {"/usr/bin/zsh",
       {"-l", "-c",
        "exec </dev/null; nexil cli version; fpath=($XDG_DATA_HOME/zsh/site-functions $fpath); "
        "autoload -Uz compinit && compinit -u -D; print -r -- ${_comps[nexil]}"},
       "_nexil"},
      // fish loads completions from its configuration directory itself.
      {"/usr/bin/fish",
       {"-l", "-c", "nexil cli version; complete -C 'nexil completions i' </dev/null"},
       "install\tInstall them where your shell looks"},
  };
  for (const auto& s : shells) {
    SCOPED_TRACE(s.path);
    // A new home for each shell, so one shell's profile cannot help the next. The payload still
    // comes from the fixture's own sandbox.
    testkit::Sandbox box;
    testkit::RunOptions opts;
    opts.env["SHELL"] = s.path;
    opts.env["XDG_RUNTIME_DIR"] = std::nullopt;
    // The only setup step: SHELL tells it whose profile and completion to write, and the login
    // below relies on both.
    Result r = box.run("nexil", {"cli", "integration", "launcher", payload_.string(), "repo-link"}, opts);
    ASSERT_EQ(r.status, 0) << r.err;

    testkit::RunOptions login;
    login.env["SHELL"] = s.path;
    // These variables can point a shell at startup files other than those in its home, and values
    // from the test's environment would bypass the profile just written.
    login.env["ZDOTDIR"] = std::nullopt;
    login.env["ENV"] = std::nullopt;
    login.env["BASH_ENV"] = std::nullopt;
    // The launcher comes from the profile's PATH, not from the test's.
    login.env["PATH"] = "/usr/local/bin:/usr/bin:/bin";
    login.cwd = box.home;
    Result shell = box.run(s.path, s.args, login);
    ASSERT_EQ(shell.status, 0) << shell.out << shell.err;
    std::vector<std::string> lines = testkit::split_lines(shell.out);
    ASSERT_GE(lines.size(), 2u) << shell.out;
    EXPECT_EQ(lines.front().rfind("nexil-cli ", 0), 0u) << shell.out;
    EXPECT_EQ(lines.back(), s.wantLast) << shell.out;
  }
}

}  // namespace
