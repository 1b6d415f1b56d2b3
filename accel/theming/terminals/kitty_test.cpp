/*
 * Runs the kitty writer in a throwaway home and checks what it leaves there: theme.conf, the
 * current-theme.conf link, the include line in kitty.conf, backups of a personal theme, and the
 * printed messages. The Kitty fixture holds the paths and calls the writer, and can plant a
 * scripted pkill that records how it was started. With `reload` true the writer may back up a
 * personal theme and signal kitty; with false it refuses and signals nothing. The last test starts
 * its own binary again in a private PID namespace to try the real pkill.
 */
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "accel/theming/terminals/colours.h"
#include "accel/theming/terminals/test_support.h"
#include "accel/theming/terminals/writers.h"

namespace accel::terminals {
namespace {

using namespace testing_support;

// Derivation on an empty dictionary must succeed and supply tabInactiveBg, which the writer cannot
// do without (see the KeyError case below).
Dict fallbacks() {
  Dict d;
  EXPECT_TRUE(derive(d));
  return d;
}

// Only `link` is handed to the writer; `theme` and `conf` are where the tests expect it to put the
// other two files, so the three must stay in one directory.
struct Kitty : Home {
  std::string link = path(".config/kitty/current-theme.conf").string();
  std::string theme = path(".config/kitty/theme.conf").string();
  std::string conf = path(".config/kitty/kitty.conf").string();

  // Captures what the writer prints while it runs. `out` is overwritten, not appended to, so one
  // string can serve several runs.
  std::expected<void, Exc> run(const Dict& d, bool reload, std::string* out = nullptr) {
    std::expected<void, Exc> r;
    std::string o = printed([&] { r = kitty(d, link, home, reload); });
    if (out) *out = o;
    return r;
  }

  // A pkill that records how it was run and answers with `mode`: an exit
  // status, "hang", or "broken" (cannot be started).
  fs::path fake_pkill(const std::string& mode) {
    fs::path rec = box.root / "pkill-record";
    fs::create_directories(rec);
    // For "broken" the file exists and is executable, but its interpreter does not, so it is found
    // on PATH and fails only at exec. In the other script `$$` stays the main shell's pid even
    // inside `$(...)`, so the recorded descriptors are the ones pkill was given, not the
    // substitution's pipe.
    std::string script = mode == "broken" ? "#!/nonexistent/interpreter\n"
                                          : "#!/bin/sh\n"
                                            "rec='" + rec.string() + "'\n"
                                            "printf '%s\\n' \"$@\" > \"$rec/argv\"\n"
                                            "fds=$(/bin/readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
                                            "echo \"$fds\" > \"$rec/fds\"\n"
                                            "/usr/bin/cut -d' ' -f5 /proc/$$/stat > \"$rec/pgrp\"\n"
                                            "echo $$ > \"$rec/pid\"\n";
    // exec keeps the pid, so the number in the pid file is that of the sleeping process which must
    // be killed. Without it the shell would wait on a separate child.
    if (mode == "hang") script += "exec /bin/sleep 1000\n";
    else if (mode != "broken") script += "exit " + mode + "\n";
    testkit::write_file(box.bin / "pkill", script, fs::perms(0755));
    return rec;
  }
};

TEST(KittyWriter, GoldenThemeAndFirstRun) {
  Kitty k;
  std::string out;
  ASSERT_TRUE(k.run(fallbacks(), false, &out));
  EXPECT_EQ(out, "✓ Generated Kitty config and auto-integrated\n");
  // The whole file is compared byte for byte, so a change to the template or to a fallback colour
  // needs the golden file updated too.
  EXPECT_EQ(testkit::read_file(k.theme), testkit::read_file(testkit::fixture("terminals/kitty.golden")));
  EXPECT_EQ(fs::read_symlink(k.link), "theme.conf");
  EXPECT_EQ(testkit::read_file(k.conf), "include current-theme.conf\n");

  // The right link and an include already there: only theme.conf changes.
  Stamp link = stamp(k.link), conf = stamp(k.conf);
  // A second run with one colour changed shows that theme.conf is rewritten while the link and
  // kitty.conf keep their stamps.
  Dict d = fallbacks();
  d.set("term1", Json("#010101"));
  ASSERT_TRUE(k.run(d, false, &out));
  EXPECT_EQ(out, "✓ Generated Kitty config (already integrated)\n");
  EXPECT_EQ(stamp(k.link), link);
  EXPECT_EQ(stamp(k.conf), conf);
  EXPECT_NE(testkit::read_file(k.theme).find("\ncolor1 #010101\n"), std::string::npos);
}

TEST(KittyWriter, SelectionAndInactiveTab) {
  Kitty k;
  Dict d = colours_from({{"tabInactiveBg", "#282828"}});
  ASSERT_TRUE(k.run(d, false));
  std::string theme = testkit::read_file(k.theme);
  // No selection colour was given here, and the key is still written with its padding and an empty
  // value.
  EXPECT_NE(theme.find("\nselection_background    \n"), std::string::npos);
  // By the usual luminance formula #A89984 on #282828 has a contrast of about 5.3, above the 4.5
  // limit tested below.
  EXPECT_NE(theme.find("\ninactive_tab_foreground #A89984\n"), std::string::npos);

  d.set("tabInactiveBg", Json("#EBDBB2"));
  ASSERT_TRUE(k.run(d, false));
  EXPECT_NE(testkit::read_file(k.theme).find("\ninactive_tab_foreground #EBDBB2\n"), std::string::npos);

  // The ratio is (0.4 + 0.05) / (0.05 + 0.05) = 4.5, so the limit itself counts as readable. The
  // slightly larger second luminance gives about 4.499996 and fails.
  EXPECT_TRUE(detail::readable(0.4, 0.05)) << "a ratio of exactly 4.5 is readable";
  EXPECT_FALSE(detail::readable(0.4, 0.0500001));

  // Failures before any file.
  Kitty fresh;
  // The dictionary is empty and has not been through derive, so the first key the writer insists
  // on is absent.
  auto missing = fresh.run(Dict{}, false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().type, "KeyError");
  EXPECT_EQ(missing.error().message, "'tabInactiveBg'");
  // The colour is parsed in pairs of hex digits, so '#zz0000' fails on its first pair, 'zz'.
  Dict bad = colours_from({{"tabInactiveBg", "#282828"}, {"term7", "#zz0000"}});
  auto unparsable = fresh.run(bad, false);
  ASSERT_FALSE(unparsable);
  EXPECT_EQ(unparsable.error().type, "ValueError");
  EXPECT_EQ(unparsable.error().message, "invalid literal for int() with base 16: 'zz'");
  // Both failures come before the directory is made, so bad colours cannot leave a half-written
  // setup behind.
  EXPECT_FALSE(fs::exists(fresh.path(".config/kitty")));
}

// Each row puts something different at the link's path and states how the run must end. A personal
// file or link is refused in-process but backed up and replaced on the command path; a directory
// fails on both.
TEST(KittyWriter, TheLinkTable) {
  struct Case {
    const char* name;
    const char* existing;  // "file", "link", "dangling", "dir", "tmp", "theme-link", "none"
    bool reload;
    std::string error;   // "" for success
    // False only skips the check of the link's target. "dot-link" has it false because its target
    // reads ./theme.conf, and the stamp comparison shows it was left alone.
    bool linked;         // current-theme.conf ends as the link to theme.conf
    std::string backup;  // what the backup holds: "file:<bytes>" or "link:<target>", "" for none
  };
  // The directory row on the command path expects no backup: the failure comes from renaming the
  // temporary link over a directory, which the system refuses with EISDIR.
  const Case cases[] = {
      {"none", "none", false, "", true, ""},
      {"the right link", "theme-link", false, "", true, ""},
      {"the right link as ./theme.conf", "dot-link", false, "", false, ""},
      {"a file, in-process", "file", false, "OSError: refusing to replace a personal Kitty theme link", false, ""},
      {"a file, command", "file", true, "", true, "file:my theme\n"},
      {"a link elsewhere, in-process", "link", false, "OSError: refusing to replace a personal Kitty theme link",
       false, ""},
      {"a link elsewhere, command", "link", true, "", true, "link:../mine.conf"},
      {"dangling, command", "dangling", true, "", true, "link:nowhere.conf"},
      {"a directory, in-process", "dir", false, "OSError: refusing to replace a personal Kitty theme link", false,
       ""},
      {"a directory, command", "dir", true, "IsADirectoryError: [Errno 21] Is a directory: '<tmp>'", false, ""},
      {"a leftover temporary", "tmp", false, "", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Kitty k;
    // Rows with `reload` set would otherwise look for some other pkill; the fake one ends at once
    // with status 0.
    k.fake_pkill("0");
    std::string existing = c.existing;
    // The writer runs inside the test process, so getpid() gives the same number that it puts in
    // its temporary name. That lets the "tmp" row plant a stale link exactly where the new one
    // will be made.
    std::string tmp = k.link + "." + std::to_string(::getpid()) + ".tmp";
    fs::create_directories(k.path(".config/kitty"));
    k.write(".config/kitty/kitty.conf", "font_size 11\n");
    if (existing == "file") k.write(".config/kitty/current-theme.conf", "my theme\n");
    if (existing == "link") fs::create_symlink("../mine.conf", k.link);
    if (existing == "dangling") fs::create_symlink("nowhere.conf", k.link);
    if (existing == "dir") fs::create_directories(k.link);
    if (existing == "theme-link") fs::create_symlink("theme.conf", k.link);
    if (existing == "dot-link") fs::create_symlink("./theme.conf", k.link);
    if (existing == "tmp") fs::create_symlink("stale", tmp);
    // Stamped only for the two links that already lead to theme.conf, which must not be replaced
    // even by an equal link.
    std::optional<Stamp> before;
    if (existing == "theme-link" || existing == "dot-link") before = stamp(k.link);

    auto r = k.run(fallbacks(), c.reload);
    std::string error = r ? "" : r.error().type + ": " + r.error().message;
    std::string want = c.error;
    // The pid and the home path are known only at run time, so the table holds a five-character
    // marker that is swapped for the real name here.
    if (auto at = want.find("<tmp>"); at != std::string::npos) want.replace(at, 5, tmp);
    EXPECT_EQ(error, want);
    EXPECT_EQ(testkit::read_file(k.theme), testkit::read_file(testkit::fixture("terminals/kitty.golden")))
        << "theme.conf is written first in every case";
    if (c.linked) {
      EXPECT_EQ(fs::read_symlink(k.link), "theme.conf");
    }
    if (before) {
      EXPECT_EQ(stamp(k.link), *before);
    }
    // The include is added only on success, so the link has to be settled before kitty.conf is
    // edited. The other order would leave an include pointing at a personal theme the run had
    // refused to touch.
    EXPECT_EQ(testkit::read_file(k.conf),
              r ? "font_size 11\ninclude current-theme.conf\n" : "font_size 11\n");
    std::string backup = k.link + ".backup_20260101_000000";
    std::string kept;
    // The symlink test has to come first: exists() follows links, so a backup of the dangling link
    // would look absent.
    if (fs::is_symlink(backup)) kept = "link:" + fs::read_symlink(backup).string();
    else if (fs::exists(backup)) kept = "file:" + testkit::read_file(backup);
    EXPECT_EQ(kept, c.backup);
    if (existing == "dir") {
      EXPECT_TRUE(fs::is_directory(k.link));
      // In-process the directory is refused before a temporary is made. On the command path the
      // temporary exists by the time the rename fails.
      EXPECT_EQ(fs::is_symlink(tmp), c.reload) << "a temporary left by a failed rename stays";
    } else if (r) {
      // symlink_status looks at the link itself. A plain exists() would follow a dangling
      // temporary and report it gone while it was still there.
      EXPECT_FALSE(fs::exists(fs::symlink_status(tmp)));
    }
  }
}

// A name taken in the same second (by an earlier backup or anything
// else) is left alone; the personal theme, a file or a link, is kept under
// the next free one.
TEST(KittyWriter, APersonalThemeIsKeptUnderAFreeName) {
  // Files and links are kept by different means, so both kinds go through the same name clash.
  for (bool as_link : {false, true}) {
    SCOPED_TRACE(as_link ? "a link" : "a file");
    Kitty k;
    k.fake_pkill("0");
    fs::create_directories(k.path(".config/kitty"));
    if (as_link) {
      fs::create_symlink("../mine.conf", k.link);
    } else {
      k.write(".config/kitty/current-theme.conf", "mine\n");
      ::chmod(k.link.c_str(), 0600);
    }
    // The plain backup name is taken by a file and ".1" by a directory, so ".2" is the first free
    // one. An entry of either kind counts as taken.
    std::string backup = k.link + ".backup_20260101_000000";
    k.write(".config/kitty/current-theme.conf.backup_20260101_000000", "taken");
    fs::create_directories(backup + ".1");
    std::string out;
    ASSERT_TRUE(k.run(fallbacks(), true, &out));
    EXPECT_EQ(testkit::read_file(backup), "taken");
    EXPECT_TRUE(fs::is_directory(backup + ".1"));
    if (as_link) {
      EXPECT_EQ(fs::read_symlink(backup + ".2"), "../mine.conf");
    } else {
      EXPECT_EQ(testkit::read_file(backup + ".2"), "mine\n");
      // The 0600 set above must survive, so keeping a private theme does not open it to other
      // users.
      EXPECT_EQ(testkit::lstat_of(backup + ".2").st_mode & 0777, 0600u);
    }
    // The backup is reported first, then the generated config, then the reload, each on its own
    // line.
    EXPECT_EQ(out, "  → Kept the earlier " + k.link + " as " + backup +
                       ".2\n✓ Generated Kitty config and auto-integrated\n  → Live-reloaded Kitty config (SIGUSR1)\n");
  }
}

// The message depends on kitty.conf alone. Every row starts without a link, yet the rows whose
// include is already there still print "already integrated".
TEST(KittyWriter, KittyConfInclude) {
  struct Case {
    std::optional<std::string> before;
    std::string after;
    bool wrote;
  };
  // Extra spaces and even a commented-out include count as present, and the file stays as it was.
  // A last line without a newline gets one first, so the include does not run into "font_size 11".
  const Case cases[] = {
      {std::nullopt, "include current-theme.conf\n", true},
      {"include    current-theme.conf\n", "include    current-theme.conf\n", false},
      {"# include current-theme.conf\n", "# include current-theme.conf\n", false},
      {"font_size 11", "font_size 11\ninclude current-theme.conf\n", true},
  };
  for (const auto& c : cases) {
    Kitty k;
    if (c.before) k.write(".config/kitty/kitty.conf", *c.before);
    std::string out;
    ASSERT_TRUE(k.run(fallbacks(), false, &out));
    EXPECT_EQ(testkit::read_file(k.conf), c.after);
    EXPECT_EQ(out, c.wrote ? "✓ Generated Kitty config and auto-integrated\n"
                           : "✓ Generated Kitty config (already integrated)\n");
  }
}

TEST(KittyWriter, LiveReload) {
  const std::string line = "  → Live-reloaded Kitty config (SIGUSR1)\n";
  // pkill exits with 1 when no process matched. That is no failure here: the reload line is
  // printed for both statuses.
  for (const char* mode : {"0", "1"}) {
    SCOPED_TRACE(mode);
    Kitty k;
    fs::path rec = k.fake_pkill(mode);
    std::string out;
    ASSERT_TRUE(k.run(fallbacks(), true, &out));
    EXPECT_EQ(out, "✓ Generated Kitty config and auto-integrated\n" + line);
    // -x asks for an exact name match, so a process whose name merely contains "kitty" is not
    // signalled.
    EXPECT_EQ(testkit::read_file(rec / "argv"), "--signal\nSIGUSR1\n-x\nkitty\n");
    EXPECT_EQ(testkit::read_file(rec / "fds"), "/dev/null\n/dev/null\n/dev/null\n");
    // A process leads its own group when its group id equals its pid. Both files hold one number
    // and a newline, so they can be compared as they are.
    EXPECT_EQ(testkit::read_file(rec / "pgrp"), testkit::read_file(rec / "pid")) << "its own process group";
  }
  {
    Kitty k;
    std::string out;
    ASSERT_TRUE(k.run(fallbacks(), true, &out));
    EXPECT_EQ(out, "✓ Generated Kitty config and auto-integrated\n") << "no pkill on PATH";
  }
  {
    Kitty k;
    // The theme is already in place when pkill fails to start, so the run succeeds and only the
    // reload line is left out.
    k.fake_pkill("broken");
    std::string out;
    ASSERT_TRUE(k.run(fallbacks(), true, &out));
    EXPECT_EQ(out, "✓ Generated Kitty config and auto-integrated\n") << "a pkill that cannot start";
  }
  {
    Kitty k;
    fs::path rec = k.fake_pkill("hang");
    // The sleep log gets one line per wait, in milliseconds, so the timeout can be judged by
    // counting polls instead of measuring time.
    k.env.set("NEXIL_TEST_SLEEP_LOG", (k.box.root / "sleeps").c_str());
    std::string out;
    ASSERT_TRUE(k.run(fallbacks(), false, &out));
    EXPECT_EQ(out, "✓ Generated Kitty config and auto-integrated\n");
    EXPECT_FALSE(fs::exists(rec / "pid")) << "no reload in-process";
    ASSERT_TRUE(k.run(fallbacks(), true, &out));
    // A pkill that runs out of time gives no reload line and no error. The include dates from the
    // run before, hence "already integrated".
    EXPECT_EQ(out, "✓ Generated Kitty config (already integrated)\n");
    // Polled every 5 ms until two whole seconds had passed.
    auto sleeps = testkit::split_lines(testkit::read_file(k.box.root / "sleeps"));
    // 2000 ms in steps of 5 ms makes 400 waits, and the bounds below allow one either way.
    ASSERT_FALSE(sleeps.empty());
    EXPECT_EQ(sleeps.front(), "5");
    EXPECT_GE(sleeps.size(), 399u);
    EXPECT_LE(sleeps.size(), 401u);
    // The fake may still be starting when it is killed: then it recorded
    // nothing, or made its pid file and was killed before writing it;
    // else it is gone, reaped.
    if (fs::exists(rec / "pid")) {
      const auto pid = testkit::split_lines(testkit::read_file(rec / "pid"));
      if (!pid.empty()) {
        // A killed child that nobody waited for would keep its /proc entry as a zombie, so the
        // absent entry shows both the kill and the wait.
        EXPECT_FALSE(fs::exists("/proc/" + pid.front())) << "killed and reaped";
      }
    }
  }
}

// The real pkill in a PID namespace of its own, where the only kitty is a
// child of this test: it gets SIGUSR1.
TEST(KittyWriter, RealPkillInAPrivateNamespace) {
  // The outer run sets this variable for the inner one. Inside the namespace the test does the
  // real work and returns; outside it only prepares and launches.
  if (const char* inside = std::getenv("NEXIL_KITTY_NAMESPACE_CHILD"); inside && *inside) {
    Kitty k;
    k.env.set("PATH", "/usr/bin:/bin");
    fs::path decoy = k.box.root / "kitty";
    // pkill -x compares the process name, which the kernel takes from the executable's file name.
    // A copy of sleep called kitty therefore matches, while changing argv[0] alone would not be
    // enough.
    fs::copy_file("/bin/sleep", decoy);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::signal(SIGUSR1, SIG_DFL);
      // The default action was restored just before because an ignored signal stays ignored across
      // exec, and SIGUSR1 would then not end the child.
      execl(decoy.c_str(), "kitty", "100", static_cast<char*>(nullptr));
      // Reached only if exec fails; _exit keeps the forked copy from running the test program's
      // exit handlers.
      _exit(127);
    }
    // Until exec has happened the child still carries the test's name and pkill would miss it. The
    // wait is bounded at 500 × 10 ms, five seconds.
    for (int i = 0; i < 500 && testkit::read_file("/proc/" + std::to_string(pid) + "/comm") != "kitty\n"; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::string out;
    ASSERT_TRUE(k.run(fallbacks(), true, &out));
    int status = 0;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    // A child already ended by SIGUSR1 is a zombie, and the later SIGKILL does not change its
    // status. If the signal never came, SIGKILL ends the wait at once and this check fails.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGUSR1) << status;
    EXPECT_NE(out.find("  → Live-reloaded Kitty config (SIGUSR1)\n"), std::string::npos);
    return;
  }
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"},
                                            {"NEXIL_KITTY_NAMESPACE_CHILD", "1"},
                                            {"NEXIL_BUILD_DIR", testkit::bin_dir().parent_path().string()},
                                            {"NEXIL_SOURCE_DIR", testkit::source_dir().string()}};
  if (const char* asan = std::getenv("ASAN_OPTIONS")) env["ASAN_OPTIONS"] = asan;
  testkit::RunOptions opts;
  opts.timeout = std::chrono::milliseconds(60000);
  // A normal user gets the PID namespace inside a user namespace of its
  // own, as the same uid.
  std::vector<std::string> unshare = {"unshare", "--pid", "--fork", "--mount-proc"};
  // Inserted right after the program name, because unshare's options must precede the command that
  // `with` appends. --mount-proc gives the inner run a /proc that matches its own pids.
  if (::geteuid() != 0) unshare.insert(unshare.begin() + 1, {"--user", "--map-current-user"});
  auto with = [&](std::vector<std::string> tail) {
    std::vector<std::string> args = unshare;
    args.insert(args.end(), tail.begin(), tail.end());
    return args;
  };
  // A trivial command is tried first, so a system that forbids such namespaces skips the test,
  // while a failure of the inner run still counts as one.
  auto probe = testkit::run_process("/usr/bin/unshare", with({"/bin/true"}), env, opts);
  if (probe.status != 0) GTEST_SKIP() << "no private PID namespace here: " << probe.err;
  auto r = testkit::run_process("/usr/bin/unshare",
                                with({self, "--gtest_filter=KittyWriter.RealPkillInAPrivateNamespace"}), env, opts);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // Status 0 is not enough: gtest also returns it when the filter matches nothing or the test is
  // skipped.
  EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace accel::terminals
