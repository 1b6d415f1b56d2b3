// `nexil cli uninstall-files` (and `uninstall-cleanup`) run verb by verb
// over a throw-away installation, as the setup script's uninstall runs it.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/fakes/fake_runtime.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using testkit::read_file;
using testkit::Result;
using testkit::write_file;
using V = std::vector<std::string>;

// Each test gets a new fixture and so its own sandbox, which plays the user's home with nexil
// installed. A test lays out files with put(), builds the long operand list with operands(), and
// runs the real program through nexil(). Later verbs work on what earlier ones left in the same
// sandbox, so the order of calls within a test is part of what it checks.
class UninstallFiles : public testing::Test {
 protected:
  // The operands are positional and follow the order of the usage text: HOME CONFIG PROFILE STATE
  // CACHE DATA BIN PREINSTALL. PROFILE is the nexil directory inside CONFIG. The "shared" verb
  // takes its paths after these eight.
  V operands(const std::string& word, const std::string& verb) const {
    return {"cli",
            word,
            verb,
            box_.home.string(),
            box_.config.string(),
            (box_.config / "nexil").string(),
            box_.state.string(),
            box_.cache.string(),
            box_.data.string(),
            (box_.home / ".local/bin").string(),
            (box_.root / "preinstall").string()};
  }
  Result nexil(const V& args, const testkit::RunOptions& opts = {}) const { return box_.run("nexil", args, opts); }

  static void put(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    write_file(p, text);
  }

  testkit::Sandbox box_;
};

// Each word has its own version line. A probe with an extra argument is not a probe any more: it
// gets the usage text and status 2.
TEST_F(UninstallFiles, ProbesOfBothWords) {
  Result r = nexil({"cli", "uninstall-files", "--probe"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "uninstall-files-v1\n");
  r = nexil({"cli", "uninstall-cleanup", "--probe"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "uninstall-cleanup-v1\n");
  r = nexil({"cli", "uninstall-files", "--probe", "x"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "uninstall-files: expected backup|restore|shell-integration|stop|remove|shared HOME CONFIG PROFILE STATE "
            "CACHE DATA BIN PREINSTALL\n");
}

// The verbs run in the order of a real uninstall, each on the tree the last one left. The backup
// has to come first, since the later checks compare against files that the other verbs change or
// delete.
TEST_F(UninstallFiles, TheUninstallVerbByVerb) {
  const fs::path C = box_.config, D = box_.data, H = box_.home;
  put(C / "quickshell/nexil/shell.qml", "// shell");
  put(C / "nexil/config.json", "{\"bar\": {}}");
  put(box_.state / "quickshell/user/generated/colors.json", "{}");
  put(H / ".local/bin/nexil", "#!/bin/sh\n");
  put(C / "fuzzel/fuzzel.ini", "[main]\n");
  put(C / "kitty/kitty.conf", "include theme.conf\n");
  // The .old file stands for the user's configuration from before the installation; "restore" is
  // expected to put it back over kitty.conf.
  put(C / "kitty/kitty.conf.old", "font_size 11\n");
  // The marked block is preceded by a blank line, which must go together with it: what is left of
  // the file is exactly "set -o vi" and one line break.
  put(H / ".bashrc",
      "set -o vi\n\n# nexil launcher PATH\nexport PATH=\"$HOME/.local/bin:$PATH\"\n# end nexil launcher PATH\n");
  put(C / "fish/conf.d/nexil-env.fish", "set -gx NEXIL 1\n");
  // A drop-in the user wrote for the service. It lies outside the directories being removed and
  // must survive them.
  put(C / "systemd/user/nexil.service.d/mine.conf", "[Service]\n");
  put(H / "Documents/notes.txt", "mine");
  // A link from inside the shell's tree to the user's own files. The backup must keep it as a
  // link, and removing the tree must not follow it into Documents.
  fs::create_symlink(H / "Documents", C / "quickshell/nexil/docs");

  // backup: the directory on standard output, complete.
  Result r = nexil(operands("uninstall-files", "backup"));
  // These are ASSERTs because the rest of the test builds on the printed path; back() on an empty
  // string would be undefined.
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_FALSE(r.out.empty());
  ASSERT_EQ(r.out.back(), '\n');
  // The path is the whole output less its final line break, which would otherwise become part of
  // the file name.
  fs::path backup = r.out.substr(0, r.out.size() - 1);
  EXPECT_EQ(backup.parent_path(), D);
  EXPECT_EQ(backup.filename().string().rfind("nexil-uninstall-backup-", 0), 0u);
  EXPECT_EQ(read_file(backup / "nexil/config.json"), "{\"bar\": {}}");
  // Names inside the backup differ from the originals: quickshell/user under STATE becomes
  // quickshell-state, and quickshell/nexil under CONFIG becomes quickshell-nexil.
  EXPECT_EQ(read_file(backup / "quickshell-state/generated/colors.json"), "{}");
  EXPECT_EQ(read_file(backup / "quickshell-nexil/shell.qml"), "// shell");
  EXPECT_TRUE(fs::is_symlink(backup / "quickshell-nexil/docs"));
  EXPECT_EQ(read_file(backup / "shared-configs/kitty/kitty.conf.old"), "font_size 11\n");
  // This comparison has to come before "shell-integration", which rewrites the original .bashrc.
  EXPECT_EQ(read_file(backup / "shell-integration/.bashrc"), read_file(H / ".bashrc"));

  // stop: no sv and no user manager on this PATH; the shell is told to go.
  fs::create_symlink(fakeqs::program(), box_.bin / "qs");
  testkit::RunOptions stopEnv;
  stopEnv.env["PATH"] = box_.bin.string();
  stopEnv.env["FAKEQS_KILL_SCRIPT"] = (box_.root / "kill").string();
  r = nexil(operands("uninstall-cleanup", "stop"), stopEnv);
  EXPECT_EQ(r.status, 0) << r.err;
  // The recorded arguments are separated by NUL bytes. The shell is addressed by its directory,
  // which still exists because "stop" runs before "remove".
  EXPECT_EQ(testkit::split_nul(read_file(box_.root / "kill/runs/1/argv")),
            (V{"qs", "-p", (C / "quickshell/nexil").string(), "kill"}));

  r = nexil(operands("uninstall-files", "shell-integration"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Removed nexil shell profile integration\n");
  EXPECT_EQ(read_file(H / ".bashrc"), "set -o vi\n");
  EXPECT_FALSE(fs::exists(C / "fish/conf.d/nexil-env.fish"));

  // Only kitty has an .old file, so only kitty is listed, by its path relative to CONFIG;
  // fuzzel.ini is not mentioned.
  r = nexil(operands("uninstall-files", "restore"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Restored: kitty/kitty.conf\n");
  EXPECT_EQ(read_file(C / "kitty/kitty.conf"), "font_size 11\n");

  r = nexil(operands("uninstall-files", "remove"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(C / "quickshell/nexil"));
  EXPECT_FALSE(fs::exists(C / "nexil"));
  EXPECT_FALSE(fs::exists(H / ".local/bin/nexil"));
  // Documents was reachable through the link in the removed tree, so this shows that only the link
  // was deleted.
  EXPECT_EQ(read_file(H / "Documents/notes.txt"), "mine");
  EXPECT_TRUE(fs::exists(C / "systemd/user/nexil.service.d/mine.conf"));
  EXPECT_TRUE(fs::exists(C / "fuzzel/fuzzel.ini")) << "shared: only on request";

  // The paths to delete are appended to the usual operands. The last element is then swapped for a
  // path the verb does not know, which is refused by name with status 1, not with the usage status
  // 2.
  V shared = operands("uninstall-files", "shared");
  shared.push_back((C / "fuzzel").string());
  r = nexil(shared);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(C / "fuzzel"));
  shared.back() = (C / "starship.toml").string();
  r = nexil(shared);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "uninstall-files: unknown shared path: " + (C / "starship.toml").string() + "\n");

  // The backup is untouched by everything after it.
  EXPECT_EQ(read_file(backup / "nexil/config.json"), "{\"bar\": {}}");
  // The original fuzzel.ini was deleted just above, so the backup's copy has to stand on its own.
  EXPECT_EQ(read_file(backup / "shared-configs/fuzzel/fuzzel.ini"), "[main]\n");
}

}  // namespace

namespace {

// The backup's copies reach the disk before it takes its final name, and
// that name before the verb reports it: `remove` deletes the originals
// next, so after a power cut a backup under its final name must be whole.
TEST_F(UninstallFiles, TheBackupIsFlushedBeforeItIsNamed) {
  put(box_.config / "quickshell/nexil/shell.qml", "// shell");
  put(box_.config / "nexil/config.json", "{}");
  const fs::path log = box_.root / "strace.log";
  // With -f strace also follows child processes and starts each log line with a process id, which
  // is why the searches below look for a blank before the call's name. Tracing three calls only
  // keeps the log down to what the order depends on.
  V argv = {"strace", "-f", "-qq", "-o", log.string(), "-e", "trace=syncfs,fsync,renameat2",
            (testkit::bin_dir() / "nexil").string()};
  V rest = operands("uninstall-files", "backup");
  argv.insert(argv.end(), rest.begin(), rest.end());
  // LeakSanitizer cannot run under ptrace; the rest of the sanitizers can.
  auto env = box_.env;
  env["ASAN_OPTIONS"] = "detect_leaks=0";
  Result r = testkit::run_process("/usr/bin/strace", argv, env, {.timeout = std::chrono::seconds(120)});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> calls = testkit::split_lines(read_file(log));
  // Gives the index of the first matching line at or after `from`, or calls.size() when there is
  // none. "Found" is therefore written as a result below calls.size().
  auto at = [&](const std::function<bool(const std::string&)>& match, size_t from = 0) {
    for (size_t i = from; i < calls.size(); ++i) {
      if (match(calls[i])) return i;
    }
    return calls.size();
  };
  // The old name must begin with a dot straight after the quote: the copy is hidden until this
  // call. RENAME_NOREPLACE makes the call fail if the final name is already taken, and " = 0"
  // admits only a call that succeeded.
  size_t rename = at([](const std::string& l) {
    return l.find("renameat2(") != std::string::npos && l.find("\".nexil-uninstall-backup-") != std::string::npos &&
           l.find("RENAME_NOREPLACE)") != std::string::npos && l.ends_with(" = 0");
  });
  // This must stop the test: with no rename found, its index would be calls.size(), and any flush
  // at all would seem to come before it.
  ASSERT_LT(rename, calls.size()) << read_file(log);
  size_t flush = at([](const std::string& l) { return l.find(" syncfs(") != std::string::npos && l.ends_with(" = 0"); });
  EXPECT_LT(flush, rename) << read_file(log);
  // The search starts behind the rename, so an fsync made while copying does not count. With the
  // rename at index 4, it begins at 5.
  size_t dir = at([](const std::string& l) { return l.find(" fsync(") != std::string::npos && l.ends_with(" = 0"); },
                  rename + 1);
  EXPECT_LT(dir, calls.size()) << "the parent directory is flushed after the rename:\n" << read_file(log);
}

}  // namespace

namespace {

// Hidden copies an uninstall backup left in HOME/.local/share.
std::vector<std::string> hiddenBackups(const fs::path& share) {
  std::vector<std::string> out;
  std::error_code ec;
  // With the error code, a directory that does not exist gives an empty range and so an empty
  // list, not an exception. Finished backups have no leading dot and are not listed.
  for (const auto& e : fs::directory_iterator(share, ec)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(".nexil-uninstall-backup-") && name != ".nexil-uninstall-backup.lock") out.push_back(name);
  }
  return out;
}

// A backup interrupted by a signal removes its hidden copy on the way out;
// one killed outright leaves it, and the next backup removes it. Either
// way the next backup is whole, and the only one.
TEST_F(UninstallFiles, AnInterruptedBackupLeavesNoHiddenCopy) {
  put(box_.config / "quickshell/nexil/shell.qml", "// shell");
  put(box_.config / "nexil/config.json", "{\"bar\": {}}");
  put(box_.config / "kitty/kitty.conf", "font_size 11\n");
  const fs::path share = box_.home / ".local/share";
  struct Case {
    std::string point, signal;
    int sig;
  };
  // Three cases name a signal that a process can handle. The two with an empty name expect
  // SIGKILL, which cannot be caught, so no cleanup can run there.
  const Case cases[] = {
      {"uninstall-backup:1", "INT", SIGINT},  {"uninstall-backup:3", "TERM", SIGTERM},
      {"uninstall-backup:30", "HUP", SIGHUP}, {"uninstall-backup:1", "", SIGKILL},
      {"uninstall-backup:3", "", SIGKILL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.point + " " + c.signal);
    Result stopped = nexil(operands("uninstall-files", "backup"),
                           {.env = {{"NEXIL_TEST_FAULT", c.point}, {"NEXIL_TEST_FAULT_SIGNAL", c.signal}}});
    // The process must die by the signal itself; cleaning up and then leaving with an ordinary
    // exit status would not pass.
    EXPECT_EQ(stopped.signal, c.sig) << stopped.status << stopped.err;
    if (c.sig != SIGKILL) {
      EXPECT_EQ(hiddenBackups(share), V{}) << "removed on the way out";
    }

    // No fault is set this time. After a SIGKILL round, this run is the one that has to clear away
    // what the killed backup left behind.
    Result again = nexil(operands("uninstall-files", "backup"));
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(hiddenBackups(share), V{});
    const fs::path backup = again.out.substr(0, again.out.size() - 1);
    EXPECT_EQ(read_file(backup / "quickshell-nexil/shell.qml"), "// shell");
    EXPECT_EQ(read_file(backup / "nexil/config.json"), "{\"bar\": {}}");
    EXPECT_EQ(read_file(backup / "shared-configs/kitty/kitty.conf"), "font_size 11\n");
    // Removing the finished backup lets the next round start without one.
    fs::remove_all(backup);
  }
}

}  // namespace
