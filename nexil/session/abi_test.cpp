/*
 * Runs CheckABI, staleLocalQs and the string and time helpers against a sandbox where a shell
 * script plays the runtime and small text files play the Qt libraries. The fixture redirects the
 * system root, PATH and HOME; a test then lays out a runtime and a library, and compares the whole
 * text check() returns. The script logs each start, so runs() shows whether a check was repeated
 * or answered from the stamp. A mismatch leaves no stamp, a pass writes one, and a runtime with a
 * qt.conf beside it is neither started nor stamped.
 */
#include "nexil/session/abi.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/time.h>

#include "base/hooks.h"
#include "nexil/session/launch.h"
#include "tests/testkit/testkit.h"

namespace nexil::session {
namespace {

namespace fs = std::filesystem;

// Ends each warning. The order is detail, then the note on a local binary if there is one, then
// this, and the tests compare the joined text exactly.
const std::string kFix =
    "\nQuickshell uses Qt internals and asks to be rebuilt after every Qt update. Until then it can crash.\n"
    "Fix: nexil doctor --fix-abi\n\n";

std::string warning(const std::string& detail) {
  return "\nWARNING: Quickshell was built for another Qt version\n  " + detail + "\n";
}

std::string note(const std::string& path) {
  return "\nNOTE: A stale local quickshell binary is shadowing the system package:\n      " + path +
         "\n      Remove it: rm " + path + "\n";
}

// Sets access and modification time to whole seconds, so that a stamp can be spelled out exactly.
// With `link` the time goes on the symbolic link itself and its target keeps its own.
void setMtime(const fs::path& p, time_t t, bool link = false) {
  timespec ts[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), ts, link ? AT_SYMLINK_NOFOLLOW : 0), 0) << p;
}

class AbiTest : public testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running as well, so no test goes on with these
    // paths still empty.
    if (!base::kTestHooks) GTEST_SKIP() << "built without NEXIL_TEST_HOOKS";
    sys_ = box_.root / "sys-root";
    fs::create_directories(sys_);
    scoped_.set("NEXIL_TEST_SYSTEM_ROOT", sys_.c_str());
    // PATH holds the sandbox's bin directory alone, so a pkg-config or qs installed on the machine
    // cannot be found.
    scoped_.set("PATH", box_.bin.c_str());
    scoped_.set("HOME", box_.home.c_str());
    runtime_ = box_.root / "opt/bin/qs";
    runtimeLog_ = box_.root / "runtime.log";
  }

  // The runtime: answers --version with `says` (on standard error when
  // `onStderr`), and carries `built` as a string of its own.
  void runtime(const std::string& built, const std::string& says = "quickshell 0.2.1", bool onStderr = false) {
    // The script logs its arguments, answers and exits before the shell reaches `built`. That last
    // line is therefore never run as a command, yet it is in the file for a search of its strings.
    testkit::write_file(runtime_,
                        "#!/bin/sh\necho \"$*\" >> '" + runtimeLog_.string() + "'\necho '" + says + "'" +
                            (onStderr ? " >&2" : "") + "\nexit 0\n" + built + "\n",
                        fs::perms(0755));
  }

  // The system's Qt core library, in `dir` under the system root, named for
  // `version` (none: the library file itself carries no version).
  fs::path qt(const std::string& version, const std::string& dir = "/usr/lib") {
    // The leading slash has to go: joining a path with an absolute one drops the left side, and
    // "/usr/lib" would then mean the real directory.
    fs::path d = sys_ / dir.substr(1);
    fs::create_directories(d);
    if (version.empty()) {
      testkit::write_file(d / "libQt6Core.so.6", "ELF");
      return d / "libQt6Core.so.6";
    }
    testkit::write_file(d / ("libQt6Core.so." + version), "ELF");
    // The version shows only in the name of the link's target: libQt6Core.so.6 points to
    // libQt6Core.so.6.9.0 for "6.9.0". Creating the link throws if it exists, so call this once
    // per directory and layout.
    fs::create_symlink("libQt6Core.so." + version, d / "libQt6Core.so.6");
    return d / ("libQt6Core.so." + version);
  }

  std::string check() {
    base::proc::StringWriter out;
    CheckABI(runtime_.string(), box_.cache.string(), out);
    return out.text();
  }

  // Each start appends one line, and the log does not exist until the first, which counts as zero.
  size_t runs() const {
    return fs::exists(runtimeLog_) ? testkit::split_lines(testkit::read_file(runtimeLog_)).size() : 0;
  }

  fs::path stamp() const { return box_.cache / "nexil/abi-check"; }

  testkit::Sandbox box_;
  testkit::ScopedEnv scoped_;
  fs::path sys_, runtime_, runtimeLog_;
};

TEST_F(AbiTest, MismatchWarnsEveryLaunchWithAndWithoutTheNote) {
  runtime("6.8.1");
  qt("6.9.0");
  std::string detail = "Quickshell built against Qt 6.8.1 but system has Qt 6.9.0";
  EXPECT_EQ(check(), warning(detail) + kFix);
  // Without a stamp the next check has to start the runtime again, hence two runs after two
  // checks.
  EXPECT_FALSE(fs::exists(stamp()));
  EXPECT_EQ(check(), warning(detail) + kFix);
  EXPECT_EQ(runs(), 2u);

  // A user-local runtime of another version, first on the search path.
  fs::path local = box_.home / ".local/bin/qs";
  testkit::write_file(local, "ELF\nquickshell 0.2.0\n", fs::perms(0755));
  // The system's binary is looked for under the redirected root. Its 0.2.1 differs from the local
  // 0.2.0, which is what brings the note.
  testkit::write_file(sys_ / "usr/bin/qs", "ELF\nversion 0.2.1-git\n", fs::perms(0755));
  scoped_.set("PATH", (box_.home.string() + "/.local/bin:" + box_.bin.string()).c_str());
  EXPECT_EQ(staleLocalQs(), local.string());
  EXPECT_EQ(check(), warning(detail) + note(local.string()) + kFix);

  // Found through a link, the local file is named by its real path.
  fs::path link = box_.bin / "quickshell";
  fs::create_symlink(local, link);
  fs::rename(local, box_.home / ".local/bin/quickshell-0.2.0");
  fs::remove(link);
  fs::create_symlink(box_.home / ".local/bin/quickshell-0.2.0", link);
  scoped_.set("PATH", box_.bin.c_str());
  EXPECT_EQ(staleLocalQs(), (box_.home / ".local/bin/quickshell-0.2.0").string());

  // The same version, no system binary, or a binary elsewhere: no note.
  testkit::write_file(box_.home / ".local/bin/quickshell-0.2.0", "quickshell 0.2.1\n", fs::perms(0755));
  // 0.2.1 here equals the system's "0.2.1-git": only the numeric part is compared.
  EXPECT_EQ(staleLocalQs(), "");
  testkit::write_file(box_.home / ".local/bin/quickshell-0.2.0", "quickshell 0.2.0\n", fs::perms(0755));
  // Without an execute bit the system's file counts as no binary, so there is nothing to compare
  // with.
  fs::permissions(sys_ / "usr/bin/qs", fs::perms(0644));
  EXPECT_EQ(staleLocalQs(), "");
  fs::permissions(sys_ / "usr/bin/qs", fs::perms(0755));
  fs::remove(link);
  fs::create_symlink(box_.root / "opt/bin/qs", link);
  EXPECT_EQ(staleLocalQs(), "");
}

TEST_F(AbiTest, PassedCheckIsStampedAndNotRepeated) {
  runtime("6.9.0");
  fs::path lib = qt("6.9.0");
  auto pkgConfig = box_.fake("pkg-config");
  setMtime(runtime_, 1700000000);
  setMtime(lib, 1600000000);
  EXPECT_EQ(check(), "");
  // The runtime's time comes first, the library's second.
  EXPECT_EQ(testkit::read_file(stamp()), "v2:1700000000:1600000000");
  EXPECT_EQ(fs::status(stamp()).permissions(), fs::perms(0644));
  EXPECT_EQ(fs::status(stamp().parent_path()).permissions(), fs::perms(testkit::under_umask(0755)));
  // A second launch with unchanged files starts no process.
  EXPECT_EQ(check(), "");
  EXPECT_EQ(runs(), 1u);
  // The library's file name already gave the version, so pkg-config was not needed.
  EXPECT_TRUE(pkgConfig.calls().empty());

  // An upgrade of either file checks again.
  setMtime(lib, 1600000001);
  EXPECT_EQ(check(), "");
  EXPECT_EQ(runs(), 2u);
  EXPECT_EQ(testkit::read_file(stamp()), "v2:1700000000:1600000001");

  // The runtime path's own time counts when it is a link.
  fs::path real = box_.root / "opt/bin/qs-real";
  fs::rename(runtime_, real);
  fs::create_symlink(real, runtime_);
  // The renamed file keeps 1700000000 while the link gets 1500000000. The stamp must then hold the
  // link's time, so that pointing the link elsewhere is noticed.
  setMtime(runtime_, 1500000000, /*link=*/true);
  EXPECT_EQ(check(), "");
  EXPECT_EQ(testkit::read_file(stamp()), "v2:1500000000:1600000001");
}

TEST_F(AbiTest, WhereTheDetailComesFrom) {
  auto pkgConfig = box_.fake("pkg-config");
  // One row is one layout and the outcome it must give. A complaint from the runtime wins over the
  // comparison: the first row warns although 6.9.0 meets 6.9.0. "x6.8.1" passes because a built
  // version must begin its string, and a row without any system version passes because there is
  // nothing to compare.
  struct Case {
    std::string name;
    std::string built, says;
    bool onStderr;
    std::string libVersion;  // empty: a library name without a version
    std::string libDir;
    std::optional<std::string> pkgConfigSays;  // nullopt: no pkg-config at all
    std::string detail;                        // empty: no warning, stamped
    bool asksPkgConfig;
  } cases[] = {
      {"the runtime's own complaint", "6.9.0", "warning: built against Qt 6.7 (running 6.9)", false, "6.9.0",
       "/usr/lib", "6.9.0", "warning: built against Qt 6.7 (running 6.9)", false},
      {"complaint on stderr", "6.9.0", "Qt ABI MISMATCH detected", true, "", "/usr/lib", "6.9.0",
       "Qt ABI MISMATCH detected", false},
      {"library in lib64", "6.8.1", "quickshell 0.2.1", false, "6.9.0", "/usr/lib64", "6.8.1",
       "Quickshell built against Qt 6.8.1 but system has Qt 6.9.0", false},
      {"multiarch library", "6.8.1", "quickshell 0.2.1", false, "6.8.2", std::string(multiarchLibDir()), "6.8.1",
       "Quickshell built against Qt 6.8.1 but system has Qt 6.8.2", false},
      {"version from pkg-config", "6.8.1", "quickshell 0.2.1", false, "", "/usr/lib", "6.9.2\n",
       "Quickshell built against Qt 6.8.1 but system has Qt 6.9.2", true},
      {"pkg-config agrees", "6.8.1", "quickshell 0.2.1", false, "", "/usr/lib", "  6.8.1\n", "", true},
      {"no pkg-config", "6.8.1", "quickshell 0.2.1", false, "", "/usr/lib", std::nullopt, "", false},
      {"no Qt at all", "6.8.1", "quickshell 0.2.1", false, "", "", "6.9.0",
       "Quickshell built against Qt 6.8.1 but system has Qt 6.9.0", true},
      {"not built against a 6.x", "x6.8.1", "quickshell 0.2.1", false, "6.9.0", "/usr/lib", "6.9.0", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.libDir.empty() && !c.libVersion.empty()) continue;
    // The rows share one sandbox, so libraries, stamp and the fake pkg-config go first. A stamp
    // left by a passing row could silence the next one, and older calls would spoil the count.
    fs::remove_all(sys_);
    fs::create_directories(sys_);
    fs::remove_all(box_.cache);
    fs::remove_all(box_.bin / ".fake-pkg-config");
    fs::remove(box_.bin / "pkg-config");
    // A row without an answer leaves no pkg-config on PATH. The blanks and newline in "  6.8.1\n"
    // must not count as a difference.
    if (c.pkgConfigSays) pkgConfig = box_.fake("pkg-config").answer({.out = *c.pkgConfigSays});
    runtime(c.built, c.says, c.onStderr);
    if (!c.libDir.empty()) qt(c.libVersion, c.libDir);
    std::string got = check();
    if (c.detail.empty()) {
      EXPECT_EQ(got, "");
      EXPECT_TRUE(fs::exists(stamp()));
    } else {
      EXPECT_EQ(got, warning(c.detail) + kFix);
      EXPECT_FALSE(fs::exists(stamp()));
    }
    if (c.pkgConfigSays) {
      auto calls = pkgConfig.calls();
      // pkg-config is asked once, and only where the library's name gives no version and the
      // runtime did not complain itself.
      EXPECT_EQ(calls.size(), c.asksPkgConfig ? 1u : 0u);
      if (!calls.empty()) {
        EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"pkg-config", "--modversion", "Qt6Core"}));
      }
    }
  }
}

TEST_F(AbiTest, RuntimeWithItsOwnQtIsNotChecked) {
  runtime("6.8.1");
  qt("6.9.0");
  // The qt.conf lies beside the real file while the check is given a link in another directory, so
  // the link has to be resolved before looking.
  testkit::write_file(box_.root / "opt/bin/qt.conf", "[Paths]\n");
  fs::path link = box_.root / "links/qs";
  fs::create_directories(link.parent_path());
  fs::create_symlink(runtime_, link);
  base::proc::StringWriter out;
  CheckABI(link.string(), box_.cache.string(), out);
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(runs(), 0u);
  EXPECT_FALSE(fs::exists(stamp()));
}

TEST_F(AbiTest, PrintableStringsOfABinary) {
  fs::path file = box_.root / "blob";
  // A run that straddles the 64 KiB read, one of three bytes, a tab inside
  // a run, bytes above 0x7E ending one.
  std::string bytes(65534, '\0');
  // It starts at offset 65534, so "st" ends the first 65536 bytes and "raddles" begins the next
  // read; both must come out as one string.
  bytes += "straddles";
  bytes += '\0';
  bytes += "abc";
  bytes += '\x01';
  bytes += "tab\there";
  bytes += "\xc3\xa9";
  bytes += "0.2.10-x";
  bytes += '\n';
  // Nothing follows this run, so the end of the file has to close it.
  bytes += "6.8.1";
  testkit::write_file(file, bytes);
  std::vector<std::string> all;
  eachString(file.string(), [&](std::string_view s) {
    all.emplace_back(s);
    return false;
  });
  EXPECT_EQ(all, (std::vector<std::string>{"straddles", "tab\there", "0.2.10-x", "6.8.1"}));
  std::vector<std::string> untilTab;
  eachString(file.string(), [&](std::string_view s) {
    untilTab.emplace_back(s);
    return s.find('\t') != std::string_view::npos;
  });
  // The string that `fn` accepts is delivered before the walk stops: "straddles", then the one
  // with the tab.
  EXPECT_EQ(untilTab.size(), 2u);
  EXPECT_EQ(firstString(file.string(), R"(^6\.\d+\.\d+$)"), "6.8.1");
  EXPECT_EQ(firstString(file.string(), R"(^\d)"), "0.2.10-x");
  // firstMatch gives the matched part only, 0.2.10, where firstString above gives the whole run,
  // 0.2.10-x.
  EXPECT_EQ(firstMatch(file.string(), R"(\b0\.\d+\.\d+\b)"), "0.2.10");
  EXPECT_EQ(firstMatch(file.string(), R"(nowhere)"), "");
  // A file that cannot be read gives an empty string, the same answer as no match.
  EXPECT_EQ(firstString((box_.root / "missing").string(), "."), "");

  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  fs::create_symlink(file, box_.root / "link");
  setMtime(box_.root / "link", 1234, /*link=*/true);
  setMtime(file, 5678);
  EXPECT_EQ(mtime(::lstat, (box_.root / "link").string()), 1234);
  EXPECT_EQ(mtime(::stat, (box_.root / "link").string()), 5678);
  EXPECT_EQ(mtime(::stat, (box_.root / "missing").string()), 0);
}

}  // namespace
}  // namespace nexil::session
