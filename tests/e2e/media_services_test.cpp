// The media helpers and `__yt-dlp` over stand-ins of the media programs on
// a PATH of stand-ins.
#include <gtest/gtest.h>

#include "tests/testkit/script_fake.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

class Media : public ::testing::Test {
 protected:
  void SetUp() override { box.env["PATH"] = box.bin.string() + ":/bin"; }
  void recorder(const std::string& name, const std::string& body = "") {
    testkit::script_fake(box.bin / name, "#!/bin/sh\necho \"" + name + " $*\" >> \"" + log().string() + "\"\n" + body);
  }
  fs::path log() const { return box.root / "ran"; }
  // No log file means that nothing ran, and gives an empty list instead of a failed read.
  V ran() const { return fs::exists(log()) ? testkit::split_lines(testkit::read_file(log())) : V{}; }
  testkit::Result run(V args, std::map<std::string, std::optional<std::string>> env = {}) {
    return box.run("nexil", args, {.env = env});
  }
  testkit::Sandbox box;
};

TEST_F(Media, ProbesAnswerByStatus) {
  // The status tells what is missing: 1 without the browser host, 10 without wtype, and 11, their
  // sum, without both.
  struct Case {
    V programs;
    int status;
  } browser[] = {{{"plasma-browser-integration-host", "wtype"}, 0},
                 {{"wtype"}, 1},
                 {{"plasma-browser-integration-host"}, 10},
                 {{}, 11}};
  for (const auto& c : browser) {
    // Clears what the previous case installed, since the cases share one sandbox.
    for (const char* p : {"plasma-browser-integration-host", "wtype"}) fs::remove(box.bin / p);
    for (const auto& p : c.programs) recorder(p);
    EXPECT_EQ(run({"__media-probe", "browser"}).status, c.status) << c.programs.size();
  }

  // This help text does not offer --js-runtimes and deno is not installed yet, so the probe names
  // both as needed.
  recorder("yt-dlp", "echo '  --no-js'\n");
  recorder("mpv");
  auto old = run({"__media-probe", "ytmusic"});
  EXPECT_EQ(old.status, 1);
  EXPECT_EQ(old.err, "yt-dlp>=2025.11.12 deno\n");
  recorder("yt-dlp", "echo '  --js-runtimes RUNTIMES'\n");
  recorder("deno");
  auto ok = run({"__media-probe", "ytmusic"});
  EXPECT_EQ(ok.status, 0) << ok.err;
  // On success the probe prints the path of the yt-dlp that it found.
  EXPECT_EQ(ok.out, (box.bin / "yt-dlp").string() + "\n");

  fs::create_directories(box.home / ".zen");
  fs::create_directories(box.home / ".mozilla/firefox");
  // A regular file under a browser's directory name must not be listed as a profile directory.
  testkit::write_file(box.home / ".librewolf", "not a directory");
  auto browsers = run({"__media-probe", "browsers"});
  // .zen was created first but is printed second, so the order does not follow creation.
  EXPECT_EQ(browsers.out, (box.home / ".mozilla/firefox").string() + "\n" + (box.home / ".zen").string() + "\n");

  // Moves the lookup of system files into the sandbox, so a plugin installed on the test machine
  // cannot change the answer.
  box.env["NEXIL_TEST_SYSTEM_ROOT"] = (box.root / "system").string();
  EXPECT_EQ(run({"__media-probe", "mpv-mpris"}).status, 1);
  testkit::write_file(box.root / "system/usr/lib/mpv-mpris/mpris.so", "");
  EXPECT_EQ(run({"__media-probe", "mpv-mpris"}).status, 0);
  // The system copy is still present; adding one in the user's scripts directory turns the answer
  // back to 1.
  testkit::write_file(box.home / ".config/mpv/scripts/mpris.so", "");
  EXPECT_EQ(run({"__media-probe", "mpv-mpris"}).status, 1);

  for (const V& words : {V{"__media-probe"}, V{"__media-probe", "tv"}, V{"__media-probe", "browser", "x"}}) {
    EXPECT_EQ(run(words).status, 2);
  }
}

TEST_F(Media, AYtDlpOfTheUsersOwnComesFirstWhenItCanRun) {
  recorder("yt-dlp");
  fs::path own = box.data / "nexil/yt-dlp/yt-dlp";
  // Mode 0644 makes the user's copy present but not executable, so the first run falls back to the
  // one on PATH.
  testkit::write_file(own, "#!/bin/sh\necho \"own $*\" >> \"" + log().string() + "\"\n", fs::perms(0644));
  EXPECT_EQ(run({"__yt-dlp", "-x", "url"}).status, 0);
  fs::permissions(own, fs::perms(0755));
  EXPECT_EQ(run({"__yt-dlp", "-x", "url"}).status, 0);
  // The same command was run twice and just the file mode changed in between; both times the
  // arguments arrive unaltered.
  EXPECT_EQ(ran(), (V{"yt-dlp -x url", "own -x url"}));
  fs::remove(own);
  fs::remove(box.bin / "yt-dlp");
  auto none = run({"__yt-dlp"});
  // 127 is the status a shell gives for a command that is not found.
  EXPECT_EQ(none.status, 127);
  EXPECT_EQ(none.err, "nexil YT Music runtime: yt-dlp is unavailable\n");
}

TEST_F(Media, KeysCookiesAndTheTrayProxy) {
  recorder("wtype");
  recorder("niri");
  // In turn: a key that is not accepted, a negative window id, a missing last word and an unknown
  // last word.
  for (const V& words : {V{"12", "x", "niri"}, V{"-5", "p", "niri"}, V{"12", "p"}, V{"12", "p", "tv"}}) {
    V args = {"__media-browser-key"};
    args.insert(args.end(), words.begin(), words.end());
    EXPECT_EQ(run(args).status, 2) << testing::PrintToString(words);
  }
  // The words are checked before anything is run, so a refused call sends no key.
  EXPECT_TRUE(ran().empty());
  EXPECT_EQ(run({"__media-browser-key", "12", "p", "socket"}).status, 0);
  // With "socket" the id is not used to focus a window; just the key is sent.
  EXPECT_EQ(ran(), V{"wtype -M shift -k p"});
  fs::remove(log());
  EXPECT_EQ(run({"__media-browser-key", "12", "n", "niri"}).status, 0);
  // The window is focused before the key is typed, since wtype sends keys to whatever has the
  // focus.
  EXPECT_EQ(ran(), (V{"niri msg action focus-window --id 12", "wtype -M shift -k n"}));

  recorder("mpv");
  testkit::write_file(box.root / "cookies.txt", "cookie");
  // A program other than mpv is refused with 2, whereas the missing cookie file further down gives
  // 1.
  EXPECT_EQ(run({"__media-with-cookies", "a", "b", "vlc"}).status, 2);
  // Neither parent directory exists, so the helper has to create them.
  fs::path dest = box.root / "new/dir/cookies.txt";
  box.env["PATH"] = box.bin.string() + ":/usr/bin:/bin";
  fs::remove(log());
  auto r = run({"__media-with-cookies", (box.root / "cookies.txt").string(), dest.string(), "mpv", "--cookies", "u"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testkit::read_file(dest), "cookie");
  // The copy is readable and writable by its owner alone.
  EXPECT_EQ(testkit::lstat_of(dest).st_mode & 0777, 0600u);
  // What follows the program's name is passed on unchanged; the two cookie paths are not.
  EXPECT_EQ(ran(), V{"mpv --cookies u"});
  auto failed = run({"__media-with-cookies", (box.root / "none").string(), dest.string(), "mpv"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_TRUE(failed.err.ends_with("nexil media cookies: exit status 1\n")) << failed.err;

  box.env["PATH"] = box.bin.string() + ":/bin";
  // With no xembedsniproxy installed there is nothing to start, and that counts as success.
  EXPECT_EQ(run({"__xembed-proxy", "xembed"}).status, 0);
  recorder("xembedsniproxy");
  recorder("sv");
  fs::remove(log());
  EXPECT_EQ(run({"__xembed-proxy", "xembed"}).status, 0);
  EXPECT_EQ(ran(), V{"sv up xembed"});
  EXPECT_EQ(run({"__xembed-proxy"}).status, 2);
}

// With a user service manager the proxy becomes a transient service tied
// to the shell's; without one (no private socket in the runtime directory,
// or a manager that does not answer) runit starts it.
TEST_F(Media, TheTrayProxyUnderAUsableUserManager) {
  // The stand-ins alone: this machine has a systemd-run of its own.
  box.env["PATH"] = box.bin.string();
  recorder("xembedsniproxy");
  recorder("sv");
  const std::string unit = "systemd-run --user --quiet --collect --unit=nexil-xembedsniproxy --service-type=exec "
                           "--property=BindsTo=nexil.service --property=After=nexil.service "
                           "--property=Restart=on-failure --property=RestartSec=1s "
                           "--setenv=QT_NO_XDG_DESKTOP_PORTAL=1 --setenv=QT_QPA_PLATFORM=xcb " +
                           (box.bin / "xembedsniproxy").string();
  const std::string probe = "systemctl --user show-environment";
  // An existing directory without the socket, so that case fails on the missing socket and not on
  // a missing directory.
  const fs::path other = box.root / "other-runtime";
  fs::create_directories(other);
  struct Case {
    const char* what;
    bool socket;         // <runtime>/systemd/private exists
    int manager;         // systemctl's exit status
    int run;             // systemd-run's exit status; -1 not installed
    bool other_runtime;  // XDG_RUNTIME_DIR names a directory without the socket
    int status;
    V ran;
  } cases[] = {
      {"a usable manager", true, 0, 0, false, 0, {probe, unit}},
      {"a failing systemd-run", true, 0, 3, false, 1, {probe, unit}},
      {"no systemd-run", true, 0, -1, false, 1, {probe}},
      {"a manager that does not answer", true, 1, 0, false, 0, {probe, "sv up xembed"}},
      {"no private socket", false, 0, 0, false, 0, {"sv up xembed"}},
      {"the socket of another runtime directory", true, 0, 0, true, 0, {"sv up xembed"}},
  };
  for (const auto& c : cases) {
    fs::remove(box.runtime / "systemd/private");
    if (c.socket) testkit::write_file(box.runtime / "systemd/private", "");
    recorder("systemctl", "exit " + std::to_string(c.manager) + "\n");
    fs::remove(box.bin / "systemd-run");
    if (c.run >= 0) recorder("systemd-run", "exit " + std::to_string(c.run) + "\n");
    fs::remove(log());
    std::map<std::string, std::optional<std::string>> env;
    if (c.other_runtime) env["XDG_RUNTIME_DIR"] = other.string();
    EXPECT_EQ(run({"__xembed-proxy", "xembed"}, env).status, c.status) << c.what;
    // Once the manager has answered, a failing or absent systemd-run ends in status 1 and sv is
    // not tried; runit is used just when the manager cannot be reached.
    EXPECT_EQ(ran(), c.ran) << c.what;
  }
}

}  // namespace
