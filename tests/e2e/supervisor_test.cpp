// `nexil cli setup-supervisor` and `nexil cli setup-super` in a sandbox
// HOME: the files each writes, that a second run writes nothing, what is
// the user's and stays, with real runit supervising the helper services
// and Debian's unit checker reading the units written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <thread>

#include "tests/fakes/systemctl_manager.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::read_file;
using testkit::Result;
using testkit::write_file;
using V = std::vector<std::string>;

// The two lines that mark a run file as one the program may rewrite or remove. A file whose second
// line differs, such as "# Managed by me.", counts as the user's. The shell's own nexil/run is
// written without this header.
const std::string kHeader = "#!/bin/sh\n# Managed by nexil.\n";
const std::string kNote = "// Do not add a compositor startup entry here or you'll get two shells.";
// Both guards end in exec pause, so a session without an X display or without the tray program
// leaves an idle process up instead of one the supervisor would keep starting again. The text
// holds no single quote, because turnstile mode wraps it in sh -c '...', and no final newline,
// which each expectation adds.
const std::string kTray =
    "[ -n \"${DISPLAY:-}\" ] || exec pause\n"
    "xembed_bin=\"$(command -v xembedsniproxy 2>/dev/null || true)\"\n"
    "[ -n \"$xembed_bin\" ] || exec pause\n"
    "exec env QT_NO_XDG_DESKTOP_PORTAL=1 QT_QPA_PLATFORM=xcb \"$xembed_bin\"";
// Prefix of the commands expected in turnstile mode; chpst -e loads the environment from that
// directory before it runs the rest. The trailing space matters, since the program's path is
// appended directly. In runsvdir mode the same services are expected without it.
const std::string kTurnstile = "exec chpst -e \"$TURNSTILE_ENV_DIR\" ";

// What identifies a file as the one that was there: a publication that
// rewrote it would change at least one of these.
struct Stamp {
  // A file replaced by rename gets another inode, while one rewritten in place with the same bytes
  // still gets a new ctime. Together they show a rewrite that comparing contents would miss.
  ino_t ino;
  mode_t mode;
  off_t size;
  timespec mtime, ctime;
  std::string link;
  bool operator==(const Stamp& o) const {
    return ino == o.ino && mode == o.mode && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec &&
           link == o.link;
  }
};

// Maps each path below root to its stamp; root itself is not in the map. Links are stamped as
// links through lstat, and the iterator does not descend into linked directories. A missing root
// makes the iterator throw, so the directory must exist first.
std::map<std::string, Stamp> stamps(const fs::path& root) {
  std::map<std::string, Stamp> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    struct stat st {};
    lstat(it->path().c_str(), &st);
    // A directory's size depends on the filesystem, so it is recorded as 0. Its times still count:
    // a temporary file created and removed again inside a subdirectory changes that directory's
    // mtime and shows up as a change.
    Stamp s{st.st_ino, st.st_mode, S_ISDIR(st.st_mode) ? 0 : st.st_size, st.st_mtim, st.st_ctim, {}};
    if (S_ISLNK(st.st_mode)) s.link = fs::read_symlink(it->path()).string();
    out[it->path().string()] = s;
  }
  return out;
}

// The first loop finds paths that vanished or changed, the second those that are new, so no path
// is listed twice. Callers compare the result with an empty V, and on failure gtest prints the
// paths concerned.
std::vector<std::string> changedBetween(const std::map<std::string, Stamp>& a, const std::map<std::string, Stamp>& b) {
  std::vector<std::string> out;
  for (const auto& [p, s] : a) {
    auto it = b.find(p);
    if (it == b.end() || !(it->second == s)) out.push_back(p);
  }
  for (const auto& [p, s] : b) {
    if (!a.contains(p)) out.push_back(p);
  }
  return out;
}

// Follows a link to its target and keeps just the nine rwx bits, so setuid, setgid and sticky bits
// do not take part in the comparison.
unsigned permsOf(const fs::path& p) { return static_cast<unsigned>(fs::status(p).permissions()) & 0777; }

// Debian's unit checker on one unit file; any line it prints is a fault.
std::string verifyUnit(const testkit::Sandbox& box, const fs::path& unit) {
  return testkit::systemd_verify(box, unit, box.root / "verify-config");
}

// runsv on one service directory, a child of the test.
struct Runsv {
  pid_t pid = -1;
  // The path is copied into d before the fork, so the child has a writable buffer for argv and
  // allocates nothing before execve. If fork fails, pid stays at -1 and the destructor has nothing
  // to stop.
  explicit Runsv(const fs::path& dir) {
    std::string d = dir.string();
    pid = fork();
    if (pid == 0) {
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0), dup2(null, 1), dup2(null, 2);
      // A session of its own keeps terminal signals such as Ctrl-C, meant for the test, from
      // reaching runsv and its service.
      setsid();
      char* argv[] = {const_cast<char*>("/usr/bin/runsv"), d.data(), nullptr};
      // A bare PATH without the sandbox's bin directory: the run file has to name its daemon by
      // full path to start here.
      char* envp[] = {const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
      execve(argv[0], argv, envp);
      // Reached when execve fails. _exit skips the exit handlers and stream buffers copied from
      // the test process, which exit would run and flush a second time.
      _exit(127);
    }
  }
  // On SIGTERM runsv takes its service down and then exits. It gets 300 polls of 10 ms, about 3
  // seconds, before SIGKILL. Each path reaps the child, so no zombie outlives the object.
  ~Runsv() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 300; ++i) {
      if (waitpid(pid, nullptr, WNOHANG) == pid) return;
      std::this_thread::sleep_for(10ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
};

// Fixture for all the tests: one sandbox per test, with the paths that the commands are expected
// to write to. The fixture's members outlive the locals of a test body, so a Runsv or a manager
// declared there is gone before the sandbox is.
class Setup : public testing::Test {
 protected:
  void SetUp() override {
    // The run files and the handoff line are expected to name this path, so the launcher has to
    // exist as an executable before a command runs. The stub just exits 0.
    launcher_ = box_.home / ".local/bin/nexil";
    write_file(launcher_, "#!/bin/sh\nexit 0\n", fs::perms(0755));
    services_ = box_.config / "service";
    examples_ = box_.root / "examples";
    write_file(examples_ / "dbus.run", "#!/bin/sh\nexec dbus-daemon --session\n", fs::perms(0755));
    write_file(examples_ / "dbus.check", "#!/bin/sh\nexec test -S \"$DBUS_SOCKET\"\n", fs::perms(0755));
    // Points the command at the sandbox's copies of turnstile's dbus scripts. Tests compare the
    // published dbus/run and dbus/check with these files, not with whatever the machine has
    // installed.
    box_.env["NEXIL_TURNSTILE_EXAMPLES"] = examples_.string();
    // Just a path: no niri configuration is created here. Tests that want one write it, and
    // WhatIsTheUsersStays relies on its absence.
    niri_ = box_.config / "niri/config.kdl";
  }

  // The arguments are the supervisor mode, the distribution and whether the input daemon is
  // wanted, as "true" or "false". Other counts of arguments are refused with status 2.
  Result supervisor(const V& args) {
    V all = {"cli", "setup-supervisor"};
    all.insert(all.end(), args.begin(), args.end());
    return box_.run("nexil", all);
  }
  // The arguments are enable or disable, the mode and the payload directory that holds the unit
  // template.
  Result super(const V& args) {
    V all = {"cli", "setup-super"};
    all.insert(all.end(), args.begin(), args.end());
    return box_.run("nexil", all);
  }

  // The helper programs the session needs, found on PATH.
  void helpers() {
    // Run files are expected to hold the full path of these fakes, box_.bin plus the name. Tests
    // that skip this call still see setup succeed, so the programs are optional to the command.
    for (const char* name : {"pipewire", "wireplumber", "pipewire-pulse", "xembedsniproxy"}) box_.fake(name);
  }

  // Builds the whole text expected for one mode: the wording line, the note, a blank line, then
  // body between the BEGIN and END markers. The blank line that separates it from the user's text
  // is not included and has to be added by the caller.
  std::string block(const std::string& name, const std::string& wording, const std::string& body) {
    return "// nexil is managed by the " + wording + ".\n" + kNote + "\n\n// BEGIN nexil-" + name + "\n" + body +
           "\n// END nexil-" + name + "\n";
  }
  // The mode is passed on as the last argument, so the same launcher line differs between modes in
  // that word alone. There is no newline at the end; block adds it.
  std::string handoffLine(const std::string& mode) {
    return "spawn-at-startup \"" + launcher_.string() + "\" \"__session-handoff\" \"" + mode + "\"";
  }

  testkit::Sandbox box_;
  fs::path launcher_, services_, examples_, niri_;
};

TEST_F(Setup, ArgumentsAndProbes) {
  struct Case {
    V args;
    int status;
    std::string out;
  };
  // A probe answers with its command's name and a version suffix, and needs neither a mode nor any
  // other argument.
  for (const auto& [cmd, probe] : {std::pair{"setup-supervisor", "setup-supervisor-v1\n"},
                                   std::pair{"setup-super", "setup-super-v1\n"}}) {
    Result r = box_.run("nexil", {"cli", cmd, "--probe"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, probe);
  }
  // Each row breaks one rule: an argument too few, an unknown supervisor, an argument too many, a
  // probe with an extra word, a missing payload, an unknown action, and "runit" where a mode name
  // such as runsvdir belongs.
  for (const Case& c : std::vector<Case>{
           {{"cli", "setup-supervisor", "turnstile", "void"}, 2, ""},
           {{"cli", "setup-supervisor", "launchd", "void", "true"}, 2, ""},
           {{"cli", "setup-supervisor", "turnstile", "void", "true", "x"}, 2, ""},
           {{"cli", "setup-supervisor", "--probe", "x"}, 2, ""},
           {{"cli", "setup-super", "enable", "turnstile"}, 2, ""},
           {{"cli", "setup-super", "on", "turnstile", "/d"}, 2, ""},
           {{"cli", "setup-super", "enable", "runit", "/d"}, 2, ""},
       }) {
    Result r = box_.run("nexil", c.args);
    EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.args);
    // Joining both streams checks in one step that a usage error prints nothing at all; the exit
    // status is the only signal.
    EXPECT_EQ(r.out + r.err, c.out) << testing::PrintToString(c.args);
  }
  // Refused arguments must be caught before anything is published, so not even the service
  // directory appears.
  EXPECT_FALSE(fs::exists(services_));
}

TEST_F(Setup, TurnstileWritesEachFileOnceAndASecondRunNothing) {
  helpers();
  // The answer has two spaces, a newline with a tab, and a final newline. The expected version
  // comment is "ydotoold v1.0.4 built today": each run of white space becomes one space and the
  // end is trimmed, which keeps a multi-line answer inside one shell comment.
  box_.fake("ydotoold").answer({.out = "ydotoold  v1.0.4\n\tbuilt today\n"});
  write_file(niri_, "input {\n    keyboard {}\n}\n");
  Result r = supervisor({"turnstile", "void", "true"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "turnstile\n");
  EXPECT_EQ(r.err, "");

  // The shell's own service in turnstile's form.
  EXPECT_EQ(read_file(services_ / "nexil/run"), "#!/bin/sh\nexec chpst -e \"$TURNSTILE_ENV_DIR\" /usr/bin/env "
                                                 "QS_DISABLE_POLKIT=1 '" + launcher_.string() + "' run --session\n");
  EXPECT_EQ(permsOf(services_ / "nexil/run"), 0755u);
  for (const char* name : {"pipewire", "wireplumber", "pipewire-pulse"}) {
    fs::path run = services_ / name / "run";
    EXPECT_EQ(read_file(run), kHeader + kTurnstile + (box_.bin / name).string() + "\n") << name;
    EXPECT_EQ(permsOf(run), 0755u) << name;
  }
  std::string tray = read_file(services_ / "nexil-xembedsniproxy/run");
  // chpst has to be given a program, and the tray script is several shell lines, so in this mode
  // it is handed to sh -c as one quoted string.
  EXPECT_EQ(tray, kHeader + kTurnstile + "sh -c '\n" + kTray + "\n'\n");
  EXPECT_EQ(read_file(services_ / "ydotool/run"),
            kHeader + "# Version: ydotoold v1.0.4 built today\n" + kTurnstile + (box_.bin / "ydotoold").string() + "\n");
  // Every run file the shell reads parses.
  for (const char* name : {"nexil", "pipewire", "nexil-xembedsniproxy", "ydotool"}) {
    // With -n the shell parses the file without running it, which catches a broken quote around
    // the launcher path or the tray script.
    Result sh = box_.run("/bin/sh", {"-n", (services_ / name / "run").string()});
    EXPECT_EQ(sh.status, 0) << name << ": " << sh.err;
  }
  // turnstile's session bus, copied once, and the readiness list.
  EXPECT_EQ(read_file(services_ / "dbus/run"), read_file(examples_ / "dbus.run"));
  EXPECT_EQ(read_file(services_ / "dbus/check"), read_file(examples_ / "dbus.check"));
  EXPECT_EQ(permsOf(services_ / "dbus/check"), 0755u);
  EXPECT_EQ(read_file(services_ / "turnstile-ready/conf"), "core_services=\"dbus\"\n");
  EXPECT_EQ(permsOf(services_ / "turnstile-ready/conf"), 0644u);
  // No unit outside systemd mode.
  EXPECT_FALSE(fs::exists(box_.config / "systemd/user/ydotool.service"));
  // The block goes after the user's text with one blank line between them; the first lines stay
  // byte for byte.
  EXPECT_EQ(read_file(niri_), "input {\n    keyboard {}\n}\n\n" +
                                  block("turnstile-environment", "turnstile user service (service/nexil)",
                                        handoffLine("turnstile")));

  // Services and the niri file both lie under box_.config, so this one snapshot covers everything
  // the first run published there.
  auto before = stamps(box_.config);
  r = supervisor({"turnstile", "void", "true"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(changedBetween(before, stamps(box_.config)), V{});
}

TEST_F(Setup, SwitchingModesMovesBlockAndHelpers) {
  helpers();
  // The user's own lines around entries of earlier versions.
  const std::string user =
      "// mine\n"
      "spawn-at-startup \"waybar\"\n"
      "// Export XDG_MENU_PREFIX into the systemd user session and rebuild the\n"
      "// sycoca database so KDE/Qt apps see the correct .desktop entries.\n"
      "spawn-at-startup \"bash\" \"-c\" \"systemctl --user import-environment XDG_MENU_PREFIX && kbuildsycoca6\"\n"
      "  spawn-sh-at-startup \"runsvdir ~/.config/service\"\n"
      "binds {\n}\n";
  fs::path startup = box_.config / "niri/config.d/50-startup.kdl";
  // Mode 0600 lets the test see that replacing the file's text keeps its permissions instead of
  // giving it default ones.
  write_file(startup, user, fs::perms(0600));
  // With both files present the block belongs in 50-startup.kdl, and config.kdl must come through
  // unchanged.
  write_file(niri_, "untouched\n");
  // Lacks the header, so it must survive all three mode changes below, including the systemd run
  // that clears out the managed helpers.
  write_file(services_ / "pipewire/run", "#!/bin/sh\nexec my-pipewire\n", fs::perms(0755));

  Result r = supervisor({"runsvdir", "debian", "false"});
  ASSERT_EQ(r.status, 0) << r.err;
  // What is left of the text above: the two comment lines, the import-environment entry and the
  // indented runsvdir entry are gone, while waybar and binds stay in order. The last newline is
  // the blank line before the block.
  const std::string userKept = "// mine\nspawn-at-startup \"waybar\"\nbinds {\n}\n\n";
  EXPECT_EQ(read_file(startup),
            userKept + block("runsvdir-fallback", "runit user service (service/nexil)", handoffLine("runsvdir")));
  EXPECT_EQ(permsOf(startup), 0600u);
  EXPECT_EQ(read_file(niri_), "untouched\n");
  EXPECT_EQ(read_file(services_ / "nexil-xembedsniproxy/run"), kHeader + kTray + "\n");
  EXPECT_EQ(read_file(services_ / "wireplumber/run"), kHeader + "exec " + (box_.bin / "wireplumber").string() + "\n");
  EXPECT_EQ(read_file(services_ / "nexil/run"), "#!/bin/sh\nexec '" + launcher_.string() + "' run --session\n");
  // Not Void: no input daemon service.
  EXPECT_FALSE(fs::exists(services_ / "ydotool"));

  // The user adds lines below the block; the next mode's block replaces it
  // and the note, and every line of the user's keeps its place.
  write_file(startup, read_file(startup) + "window-rule {\n}\n");
  r = supervisor({"turnstile", "debian", "false"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The note's blank line stays behind with the user's lines.
  EXPECT_EQ(read_file(startup), userKept + "\nwindow-rule {\n}\n\n" +
                                    block("turnstile-environment", "turnstile user service (service/nexil)",
                                          handoffLine("turnstile")));

  // systemd: the managed helpers go, with their emptied directories; the
  // user's run file and the shell's own stay.
  fs::create_directories(services_ / "wireplumber/supervise");
  r = supervisor({"systemd", "debian", "false"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "systemd\n");
  EXPECT_FALSE(fs::exists(services_ / "nexil-xembedsniproxy"));
  EXPECT_FALSE(fs::exists(services_ / "pipewire-pulse"));
  EXPECT_FALSE(fs::exists(services_ / "wireplumber/run"));
  EXPECT_TRUE(fs::exists(services_ / "wireplumber/supervise"));
  EXPECT_EQ(read_file(services_ / "pipewire/run"), "#!/bin/sh\nexec my-pipewire\n");
  // Still the plain form from the first run, without chpst, although a turnstile run came in
  // between.
  EXPECT_EQ(read_file(services_ / "nexil/run"), "#!/bin/sh\nexec '" + launcher_.string() + "' run --session\n");
  // The two comment lines that were removed from the user's text as old entries are now part of
  // the systemd block's own body, between its markers.
  EXPECT_EQ(read_file(startup),
            userKept + "\nwindow-rule {\n}\n\n" +
                block("systemd-environment", "user systemd service (nexil.service)",
                      "// Export XDG_MENU_PREFIX into the systemd user session and rebuild the\n"
                      "// sycoca database so KDE/Qt apps see the correct .desktop entries.\n" +
                          handoffLine("systemd")));
}

TEST_F(Setup, WhatIsTheUsersStays) {
  helpers();
  // A run file without the header, the shell's own run file edited, a
  // linked readiness configuration, an existing bus service.
  write_file(services_ / "wireplumber/run", "#!/bin/sh\n# Managed by me.\nexec wireplumber\n", fs::perms(0755));
  write_file(services_ / "nexil/run", "#!/bin/sh\nexec nexil run --session --debug\n", fs::perms(0755));
  write_file(box_.root / "dotfiles/conf", "core_services=\"mine\"\n");
  fs::create_directories(services_ / "turnstile-ready");
  // The target lacks dbus, which a plain file would have added to its list. Being reached through
  // a link is what protects it, and both the link and its target are in the list checked below.
  fs::create_symlink(box_.root / "dotfiles/conf", services_ / "turnstile-ready/conf");
  write_file(services_ / "dbus/run", "#!/bin/sh\nexec my-bus\n", fs::perms(0700));
  // Without any niri configuration nothing is created for it.
  const V mine = {(services_ / "wireplumber/run").string(), (services_ / "nexil/run").string(),
                  (services_ / "turnstile-ready/conf").string(), (box_.root / "dotfiles/conf").string(),
                  (services_ / "dbus/run").string()};
  // Stamps the whole sandbox, because dotfiles lies outside box_.config, then keeps the listed
  // files alone, since other files are meant to appear. at throws if one of them was deleted,
  // which ends the test as a failure.
  auto stampsOf = [&] {
    std::map<std::string, Stamp> all = stamps(box_.root), out;
    for (const auto& p : mine) out[p] = all.at(p);
    return out;
  };
  auto before = stampsOf();
  Result r = supervisor({"turnstile", "arch", "true"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(changedBetween(before, stampsOf()), V{});
  EXPECT_TRUE(fs::is_symlink(services_ / "turnstile-ready/conf"));
  // The decision is made per file: the user's dbus/run stays, yet the missing check beside it is
  // still supplied.
  EXPECT_EQ(read_file(services_ / "dbus/check"), read_file(examples_ / "dbus.check"));
  EXPECT_EQ(read_file(services_ / "pipewire/run"), kHeader + kTurnstile + (box_.bin / "pipewire").string() + "\n");
  EXPECT_FALSE(fs::exists(box_.config / "niri"));
}

TEST_F(Setup, CoreServicesLine) {
  struct Case {
    std::string conf;  // absent when empty
    std::string want;  // the conf afterwards, or the error
    bool fails = false;
  };
  // Declared before the table because the expected error messages contain this path.
  fs::path conf = services_ / "turnstile-ready/conf";
  // dbus is appended inside the quotes after a space, so an empty list becomes " dbus", and a
  // missing final newline is added. A file without the setting gets a new last line. A list that
  // already names dbus is left alone, even unquoted; an unquoted list without it, or an unclosed
  // quote, is refused.
  const Case cases[] = {
      {"", "core_services=\"dbus\"\n"},
      {"core_services=\"elogind\"\n", "core_services=\"elogind dbus\"\n"},
      {"core_services=\"\"", "core_services=\" dbus\"\n"},
      {"# ready\ntimeout=30\n", "# ready\ntimeout=30\ncore_services=\"dbus\"\n"},
      {"core_services=\"elogind dbus\"\n", "core_services=\"elogind dbus\"\n"},
      {"core_services=dbus\n", "core_services=dbus\n"},
      {"core_services=elogind\n", "setup supervisor: check core_services in " + conf.string() + "\n", true},
      {"core_services=\"elogind\n", "setup supervisor: check core_services in " + conf.string() + "\n", true},
  };
  for (const Case& c : cases) {
    // Each case starts from no directory at all, so a result cannot come from the file of the case
    // before.
    fs::remove_all(services_ / "turnstile-ready");
    if (!c.conf.empty()) write_file(conf, c.conf, fs::perms(0600));
    Result r = supervisor({"turnstile", "void", "false"});
    if (c.fails) {
      EXPECT_EQ(r.status, 1) << c.conf;
      EXPECT_EQ(r.err, c.want) << c.conf;
      // A refused file keeps its text exactly; the error asks the user to look at it.
      EXPECT_EQ(read_file(conf), c.conf);
      continue;
    }
    EXPECT_EQ(r.status, 0) << c.conf << r.err;
    EXPECT_EQ(read_file(conf), c.want) << c.conf;
    // A newly created conf gets 0644, while an existing one keeps the 0600 it was written with
    // above.
    EXPECT_EQ(permsOf(conf), c.conf.empty() ? 0644u : 0600u) << c.conf;
  }
}

TEST_F(Setup, OrphanBeginLineIsRefused) {
  // The second text has an indented begin line and no end; the third closes with another block's
  // name, which does not count as its end. Both concern modes other than the runsvdir one being
  // set up, so markers of every mode are examined. Removing up to a wrong end would delete the
  // user's lines.
  const std::string texts[] = {
      // A begin line without its end, the user's lines after it, then a
      // complete block the lazy match would reach.
      "// BEGIN nexil-runsvdir-fallback\nspawn-at-startup \"mine\"\n// BEGIN nexil-runsvdir-fallback\nx\n"
      "// END nexil-runsvdir-fallback\n",
      "a\n  // BEGIN nexil-systemd-environment\nspawn-at-startup \"mine\"\n",
      "// BEGIN nexil-turnstile-environment\nx\n// END nexil-systemd-environment\n",
  };
  for (const std::string& text : texts) {
    write_file(niri_, text);
    // Stamps the directory's contents as well as comparing the text, so a rewrite with equal bytes
    // or a leftover temporary file would also be reported.
    auto before = stamps(box_.config / "niri");
    Result r = supervisor({"runsvdir", "debian", "false"});
    EXPECT_EQ(r.status, 1) << text;
    EXPECT_EQ(r.err, "setup supervisor: incomplete nexil block in " + niri_.string() +
                         "; preserve and review this profile\n");
    EXPECT_EQ(read_file(niri_), text);
    EXPECT_EQ(changedBetween(before, stamps(box_.config / "niri")), V{});
  }
}

TEST_F(Setup, NewDaemonVersionRestartsItsRunningService) {
  // The daemon answers its version and otherwise stays, as one supervised.
  auto daemon = box_.fake("ydotoold");
  daemon.answer({.hang = true, .read_stdin = false});
  // The scripted answers depend on the order of calls: 1 is the version question of the first
  // setup, 2 the daemon under runsv, 3 and 4 the version questions of the next two setups, 5 the
  // restarted daemon. Calls without an answer of their own hang, as a daemon would.
  daemon.answer_call(1, {.out = "v1.0.3\n", .read_stdin = false});
  Result r = supervisor({"runsvdir", "void", "true"});
  ASSERT_EQ(r.status, 0) << r.err;
  fs::path dir = services_ / "ydotool";
  EXPECT_EQ(read_file(dir / "run"), kHeader + "# Version: v1.0.3\nexec " + daemon.path().string() + "\n");

  // Started after the first setup because runsv needs the run file to be there.
  Runsv runsv(dir);
  auto daemonPid = [&] {
    Result s = box_.run("/usr/bin/sv", {"status", dir.string()});
    auto at = s.out.find("run: ");
    auto pid = s.out.find("(pid ");
    // sv prints a line such as "run: /dir: (pid 123) 5s". Skipping the five characters of "(pid "
    // leaves atoi at the digits, and it stops at the bracket. A service that is down or
    // unreachable gives 0.
    return at == 0 && pid != std::string::npos ? std::atoi(s.out.c_str() + pid + 5) : 0;
  };
  int first = 0;
  // A pid alone is not enough: runsv reports one before the fake has recorded its call. Waiting
  // for two recorded calls makes sure that the next version question is number 3 and gets the
  // answer prepared for it.
  for (int i = 0; i < 300 && (first == 0 || daemon.calls().size() < 2); ++i) {
    std::this_thread::sleep_for(10ms);
    first = daemonPid();
  }
  ASSERT_GT(first, 0);

  // The same version: nothing is restarted.
  daemon.answer_call(3, {.out = "v1.0.3\n", .read_stdin = false});
  r = supervisor({"runsvdir", "void", "true"});
  ASSERT_EQ(r.status, 0) << r.err;
  // An unchanged pid shows that the process itself was left running, not merely that the service
  // is up again.
  EXPECT_EQ(daemonPid(), first);

  daemon.answer_call(4, {.out = "v1.1.0\n", .read_stdin = false});
  r = supervisor({"runsvdir", "void", "true"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir / "run"), kHeader + "# Version: v1.1.0\nexec " + daemon.path().string() + "\n");
  // Taken down; runsv starts a run that lasted under a second again only
  // a second later.
  int second = 0;
  // Between the two runs the status can give the old pid or 0, and both mean keep waiting. The 500
  // rounds of at least 10 ms allow 5 seconds, enough for the one-second pause.
  for (int i = 0; i < 500 && (second == 0 || second == first); ++i) {
    second = daemonPid();
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_GT(second, 0);
  EXPECT_NE(second, first);
  // Three version questions and two daemon starts. A sixth call would mean an extra restart or a
  // version asked twice.
  EXPECT_EQ(daemon.calls().size(), 5u);
}

// systemd mode against the stand-in manager: the units written pass the
// unit checker, and the manager really enables and disables them.
TEST_F(Setup, SystemdUnitsAreCheckedEnabledAndDisabled) {
  fakesystemctl::Manager mgr(box_);
  mgr.setEnvironment({{"HOME", box_.home.string()}, {"PATH", "/usr/bin:/bin"}});
  const fs::path units = box_.config / "systemd/user";
  // Gives the link's target as stored, or an empty string when there is no link, so one comparison
  // checks both that it exists and where it points.
  auto linkOf = [&](const std::string& unit) {
    fs::path link = units / "default.target.wants" / unit;
    return fs::is_symlink(link) ? fs::read_symlink(link).string() : std::string();
  };
  // Leaves out argv[0], the program's name, and gives an empty list if nothing was called, so a
  // missing call fails the comparison instead of reading past the end.
  auto lastCall = [&] {
    auto calls = mgr.calls();
    return calls.empty() ? V{} : V(calls.back().argv.begin() + 1, calls.back().argv.end());
  };
  // The daemon answers its version, then runs as the unit's process.
  auto daemon = box_.fake("ydotoold");
  daemon.answer({.hang = true, .read_stdin = false});
  // Call 1 is the version question and call 2 the process that enable --now starts, which takes
  // the hanging answer. Call 3 is the version question of the second setup.
  daemon.answer_call(1, {.out = "v1.0.4\n", .read_stdin = false});
  daemon.answer_call(3, {.out = "v1.0.4\n", .read_stdin = false});
  Result r = supervisor({"systemd", "void", "true"});
  ASSERT_EQ(r.status, 0) << r.err;
  fs::path unit = units / "ydotool.service";
  EXPECT_EQ(read_file(unit), "# Managed by nexil.\n# Version: v1.0.4\n[Unit]\nDescription=ydotool input daemon\n\n"
                             "[Service]\nExecStart=" + daemon.path().string() +
                                 "\nRestart=always\n\n[Install]\nWantedBy=default.target\n");
  EXPECT_EQ(verifyUnit(box_, unit), "");
  // The reload has to come first, so that the manager knows the new unit file when it is asked to
  // enable it.
  EXPECT_EQ(mgr.verbs(), (V{"daemon-reload", "enable"}));
  EXPECT_EQ(lastCall(), (V{"--user", "enable", "--now", "ydotool.service"}));
  EXPECT_EQ(linkOf("ydotool.service"), unit.string());
  EXPECT_EQ(mgr.property("ydotool.service", "UnitFileState"), "enabled");
  EXPECT_EQ(mgr.property("ydotool.service", "ActiveState"), "active");

  // The same unit again: nothing published, nothing restarted.
  auto before = stamps(units);
  r = supervisor({"systemd", "void", "true"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(changedBetween(before, stamps(units)), V{});
  // Reload and enable are repeated even though no file changed; with the unit already active they
  // leave it running, and no restart verb is sent.
  EXPECT_EQ(mgr.verbs(), (V{"daemon-reload", "enable", "daemon-reload", "enable"}));

  // The input daemon no longer wanted: the manager disables and stops it,
  // then the unit goes.
  r = supervisor({"systemd", "void", "false"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lastCall(), (V{"--user", "disable", "--now", "ydotool.service"}));
  EXPECT_FALSE(fs::exists(unit));
  EXPECT_FALSE(fs::is_symlink(units / "default.target.wants/ydotool.service"));
  EXPECT_NE(mgr.property("ydotool.service", "ActiveState"), "active");

  fs::path accel = box_.data / "nexil/accel/current/nexil-accel";
  box_.fake_at(accel).answer({.hang = true, .read_stdin = false});
  fs::path payload = box_.root / "payload";
  // The placeholder stands in single quotes, and the published unit must have the quotes replaced
  // along with it: ExecStart= is followed directly by the accelerator's path.
  write_file(payload / "scripts/systemd/nexil-super-overview.service",
             "[Unit]\nDescription=Super key tap -> Quickshell overview\n\n"
             "[Service]\nExecStart='@NEXIL_ACCEL@' super-overview-daemon\nRestart=on-failure\n\n"
             "[Install]\nWantedBy=default.target\n");
  // The manager's record already holds the ydotool calls, so the calls of this step are found by
  // position: the reload at index seen and the enable at seen + 1.
  const auto seen = mgr.calls().size();
  r = super({"enable", "systemd", payload.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  fs::path superUnit = units / "nexil-super-overview.service";
  EXPECT_EQ(read_file(superUnit), "[Unit]\nDescription=Super key tap -> Quickshell overview\n"
                                  "\n[Service]\nExecStart=" + accel.string() +
                                      " super-overview-daemon\nRestart=on-failure\n\n[Install]\nWantedBy=default.target\n");
  EXPECT_EQ(verifyUnit(box_, superUnit), "");
  auto calls = mgr.calls();
  // An ASSERT, because the two lines below index into the list and would read past its end if a
  // call were missing.
  ASSERT_EQ(calls.size(), seen + 2);
  EXPECT_EQ(V(calls[seen].argv.begin() + 1, calls[seen].argv.end()), (V{"--user", "daemon-reload"}));
  EXPECT_EQ(V(calls[seen + 1].argv.begin() + 1, calls[seen + 1].argv.end()),
            (V{"--user", "enable", "nexil-super-overview.service", "--now"}));
  EXPECT_EQ(linkOf("nexil-super-overview.service"), superUnit.string());
  EXPECT_EQ(mgr.property("nexil-super-overview.service", "ActiveState"), "active");

  r = super({"disable", "systemd", payload.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(lastCall(), (V{"--user", "disable", "--now", "nexil-super-overview.service"}));
  EXPECT_FALSE(fs::exists(superUnit));
  EXPECT_FALSE(fs::is_symlink(units / "default.target.wants/nexil-super-overview.service"));
  EXPECT_NE(mgr.property("nexil-super-overview.service", "ActiveState"), "active");
}

TEST_F(Setup, SuperTapServiceIsOnlyEverTheProgramsOwn) {
  // A plain recording fake instead of the manager: the steps below that check it expect no call at
  // all, whether a setup is refused or moves between runit modes.
  auto systemctl = box_.fake("systemctl");
  fs::path payload = box_.root / "payload";
  fs::path units = box_.config / "systemd/user";
  // At this point just a path. The program is created by fake_at further down, after the case
  // where it is missing.
  fs::path accel = box_.data / "nexil/accel/current/nexil-accel";
  write_file(payload / "scripts/systemd/nexil-super-overview.service",
             "[Unit]\nDescription=Super key tap -> Quickshell\n[Service]\nExecStart='@NEXIL_ACCEL@' "
             "super-overview-daemon\n");

  // No accelerator: skipped, nothing written.
  Result r = super({"enable", "turnstile", payload.string()});
  // A missing accelerator is a notice on stderr and not a failure, so the exit status stays 0.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "nexil-accel is missing, Super-tap daemon skipped\n");
  EXPECT_FALSE(fs::exists(box_.config / "service"));
  box_.fake_at(accel);

  // A unit the user wrote is refused in systemd mode and left as it is.
  write_file(units / "nexil-super-overview.service", "[Service]\nExecStart=/usr/bin/my-daemon\n");
  r = super({"enable", "systemd", payload.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Super-tap: unmanaged service: " + (units / "nexil-super-overview.service").string() + "\n");
  EXPECT_EQ(read_file(units / "nexil-super-overview.service"), "[Service]\nExecStart=/usr/bin/my-daemon\n");
  EXPECT_TRUE(systemctl.calls().empty());

  // A managed unit, enabled, and turnstile mode: the unit and its link go
  // without asking systemctl; the runit service comes.
  write_file(units / "nexil-super-overview.service",
             "[Unit]\nDescription=Super key tap -> Quickshell\n[Service]\nExecStart=/x/nexil-accel super-overview-daemon\n");
  fs::create_directories(units / "default.target.wants");
  // A relative target, unlike the absolute one the manager wrote in the test above; the link has
  // to be removed in either form.
  fs::create_symlink("../nexil-super-overview.service", units / "default.target.wants/nexil-super-overview.service");
  // The retired unit and daemon script stay while enabling.
  const std::string retired = "[Unit]\nDescription=Super key tap -> Quickshell\n[Service]\nExecStart=python3 "
                              "%h/.local/bin/vl_super_overview_daemon.py\n";
  write_file(units / "vl-super-overview.service", retired);
  const std::string script = "SUPER_CODES = {ecodes.KEY_LEFTMETA, ecodes.KEY_RIGHTMETA}\n# open the overview\n";
  // Both scripts get the same text but not the same fate: enabling removes the nexil_ one and
  // leaves the vl_ one, which goes when the service is disabled.
  write_file(box_.home / ".local/bin/vl_super_overview_daemon.py", script);
  write_file(box_.home / ".local/bin/nexil_super_overview_daemon.py", script);
  r = super({"enable", "turnstile", payload.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_TRUE(systemctl.calls().empty());
  EXPECT_FALSE(fs::exists(units / "nexil-super-overview.service"));
  EXPECT_FALSE(fs::is_symlink(units / "default.target.wants/nexil-super-overview.service"));
  fs::path run = box_.config / "service/nexil-super-overview/run";
  EXPECT_EQ(read_file(run), kHeader + kTurnstile + accel.string() + " super-overview-daemon\n");
  EXPECT_EQ(read_file(units / "vl-super-overview.service"), retired);
  EXPECT_TRUE(fs::exists(box_.home / ".local/bin/vl_super_overview_daemon.py"));
  EXPECT_FALSE(fs::exists(box_.home / ".local/bin/nexil_super_overview_daemon.py"));

  auto before = stamps(box_.config);
  r = super({"enable", "turnstile", payload.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(changedBetween(before, stamps(box_.config)), V{});

  // A run file the user wrote refuses a runit mode.
  write_file(run, "#!/bin/sh\nexec my-super\n", fs::perms(0755));
  r = super({"enable", "runsvdir", payload.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Super-tap: unmanaged service: " + run.string() + "\n");
  // The header alone makes the file managed again, whatever its command, so the disable below may
  // remove it.
  write_file(run, kHeader + "exec old\n", fs::perms(0755));

  // Disabling retires everything recognised, and keeps a script that is not.
  write_file(box_.home / ".local/bin/nexil_super_overview_daemon.py", "# open the overview\n");
  r = super({"disable", "runsvdir", payload.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(run.parent_path()));
  EXPECT_FALSE(fs::exists(units / "vl-super-overview.service"));
  EXPECT_FALSE(fs::exists(box_.home / ".local/bin/vl_super_overview_daemon.py"));
  EXPECT_TRUE(fs::exists(box_.home / ".local/bin/nexil_super_overview_daemon.py"));
  EXPECT_TRUE(systemctl.calls().empty());

  // A template without the quoted placeholder.
  write_file(payload / "scripts/systemd/nexil-super-overview.service", "[Service]\nExecStart=@NEXIL_ACCEL@\n");
  r = super({"enable", "systemd", payload.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Super-tap: invalid Super-tap template\n");
}

}  // namespace
