// The keyring entry, its unlock, voice clips and privileged graphical
// programs over stand-ins of secret-tool, busctl, the keyring daemon,
// pw-record and pkexec.
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "tests/testkit/script_fake.h"
#include "tests/testkit/spawned.h"
#include "tests/testkit/testkit.h"
#include "tests/testkit/tmux_pane.h"

namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;
using namespace std::chrono_literals;

class RuntimeActions : public ::testing::Test {
 protected:
  void SetUp() override { box.env["PATH"] = box.bin.string() + ":/bin"; }
  // Records its words and standard input; answers with `out`.
  void recorder(const std::string& name, const std::string& out = "", int status = 0) {
    testkit::script_fake(box.bin / name, "#!/bin/sh\necho \"" + name + " $*\" >> \"" + log().string() +
                                             "\"\n[ -t 0 ] || cat > \"" + (box.root / (name + ".in")).string() +
                                             "\"\nenv > \"" + (box.root / (name + ".env")).string() +
                                             "\"\nprintf '%s' '" + out + "'\nexit " + std::to_string(status) + "\n");
    system_modes(name);
  }
  // A system program's modes whatever the umask: the privileged road
  // refuses a program its group could change.
  void system_modes(const std::string& name) {
    fs::permissions(box.bin, fs::perms(0755));
    fs::permissions(box.bin / name, fs::perms(0755));
  }
  fs::path log() const { return box.root / "ran"; }
  V ran() const { return fs::exists(log()) ? testkit::split_lines(testkit::read_file(log())) : V{}; }
  testkit::Result run(V args, std::map<std::string, std::optional<std::string>> env = {}) {
    return box.run("nexil", args, {.env = env});
  }
  testkit::Sandbox box;
};

TEST_F(RuntimeActions, TheKeyringEntryAndItsState) {
  struct Case {
    std::string stored;
    std::string locked;  // busctl's answer
    int status;
    std::string out;
  } cases[] = {
      {"{\"apiKeys\":{}}\n\n", "b false\n", 0, "{\"apiKeys\":{}}\n"},
      {"\n\n", "b false\n", 1, "not found\n"},
      {"", "b true\n", 2, "locked\n"},
      {"", "", 2, "locked\n"},
  };
  for (const auto& c : cases) {
    recorder("secret-tool", c.stored, c.stored.empty() ? 1 : 0);
    recorder("busctl", c.locked);
    auto r = run({"__keyring-lookup", "ignored"});
    EXPECT_EQ(r.status, c.status) << c.stored;
    EXPECT_EQ(r.out, c.out);
  }
}

TEST_F(RuntimeActions, UnlockGivesThePasswordToTheDaemonAlone) {
  recorder("busctl", "b false");
  recorder("killall");
  recorder("gnome-keyring-daemon");
  EXPECT_EQ(run({"__keyring-unlock"}, {{"UNLOCK_PASSWORD", "hunter2"}}).status, 1);
  EXPECT_TRUE(ran() == V{"busctl --user get-property org.freedesktop.secrets /org/freedesktop/secrets/collection/login "
                         "org.freedesktop.Secret.Collection Locked"});

  recorder("busctl", "b true");
  fs::remove(log());
  // The daemon ended is the real user's, whatever USER says (su keeps the
  // caller's).
  const passwd* me = ::getpwuid(::getuid());
  ASSERT_NE(me, nullptr);
  ASSERT_STRNE(me->pw_name, "someone");
  auto r = run({"__keyring-unlock"}, {{"UNLOCK_PASSWORD", "hunter2"}, {"USER", "someone"}});
  EXPECT_EQ(r.status, 0) << r.err;
  auto calls = ran();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1], std::string("killall -q -u ") + me->pw_name + " gnome-keyring-daemon");
  EXPECT_EQ(calls[2], "gnome-keyring-daemon --daemonize --login");
  EXPECT_EQ(testkit::read_file(box.root / "gnome-keyring-daemon.in"), "hunter2");
  for (const char* p : {"busctl", "killall", "gnome-keyring-daemon"}) {
    EXPECT_EQ(testkit::read_file(box.root / (std::string(p) + ".env")).find("hunter2"), std::string::npos) << p;
  }
  // Off a terminal, with no password given, nothing starts.
  fs::remove(log());
  EXPECT_EQ(run({"__keyring-unlock"}, {{"UNLOCK_PASSWORD", std::nullopt}}).status, 1);
  EXPECT_EQ(ran().size(), 1u);
}

// A real user id the password database does not know has no daemon to
// end: nothing is ended or started, whatever USER names.
TEST_F(RuntimeActions, UnlockWithoutALoginNameEndsNothing) {
  constexpr unsigned kUnknown = 54321;
  if (auto why = testkit::needs_root("the program run as a uid without a login name, not the tests' own"))
    GTEST_SKIP() << *why;
  if (::getpwuid(kUnknown)) GTEST_SKIP() << "uid " << kUnknown << " has an entry here";
  if (auto why = testkit::cannot_run_as(kUnknown)) GTEST_SKIP() << "not tested: " << *why;
  // The stand-ins, open to that user whatever the umask made their directory, record into a log it may write.
  for (const fs::path& p : {box.root, box.bin}) fs::permissions(p, fs::perms(0755));
  testkit::write_file(log(), "", fs::perms(0666));
  fs::permissions(log(), fs::perms(0666));
  recorder("busctl", "b true");
  recorder("killall");
  recorder("gnome-keyring-daemon");
  testkit::RunOptions opts;
  opts.user = kUnknown;
  opts.env = {{"UNLOCK_PASSWORD", "hunter2"}, {"USER", "someone"}};
  auto r = box.run("nexil", {"__keyring-unlock"}, opts);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(ran().size(), 1u) << testing::PrintToString(ran());  // the lock probe alone
}

// On a terminal, without UNLOCK_PASSWORD, the password is asked for and
// typed without echo.
TEST_F(RuntimeActions, UnlockAsksForThePasswordOnATerminal) {
  ASSERT_TRUE(testkit::TmuxPane::path()) << "tmux is not installed (scripts/install-deps installs it)";
  recorder("busctl", "b true");
  recorder("killall");
  recorder("gnome-keyring-daemon");
  std::map<std::string, std::string> env = box.env;
  env.erase("UNLOCK_PASSWORD");
  env["USER"] = "someone";
  const V argv = {(testkit::bin_dir() / "nexil").string(), "__keyring-unlock"};
  struct Case {
    const char* what;
    V keys;  // after the prompt; "-l" types the next word as text
    int status;
    std::string typed;  // what the daemon got; none when it did not start
  } cases[] = {
      {"a typed password", {"-l", "s3cret", "Enter"}, 0, "s3cret"},
      {"a line edited before Enter", {"-l", "s3crex", "BSpace", "-l", "t", "Enter"}, 0, "s3cret"},
      {"an end of input at once", {"C-d"}, 1, ""},
  };
  for (const auto& c : cases) {
    fs::remove(log());
    fs::remove(box.root / "gnome-keyring-daemon.in");
    testkit::TmuxPane pane(box.root / "pane", env);
    ASSERT_EQ(pane.start(argv, env).status, 0);
    // The screen drops the blank that ends the prompt.
    const std::string prompt = pane.waitFor({"Login password:"});
    ASSERT_NE(prompt.find("Login password:"), std::string::npos) << c.what << prompt;
    // Echo goes off right after the prompt; keys sent before that would
    // be dropped with the pending input.
    std::this_thread::sleep_for(300ms);
    for (std::size_t i = 0; i < c.keys.size(); ++i) {
      if (c.keys[i] == "-l") {
        ASSERT_TRUE(pane.type(c.keys[++i])) << c.what;
      } else {
        ASSERT_TRUE(pane.keys({c.keys[i]})) << c.what;
      }
    }
    EXPECT_EQ(pane.waitStatus(), c.status) << c.what;
    const std::string screen = pane.history();
    EXPECT_EQ(screen.find("s3cre"), std::string::npos) << c.what << screen;
    EXPECT_EQ(testkit::read_file(pane.dir() / "mode.after"), testkit::read_file(pane.dir() / "mode.before")) << c.what;
    if (c.typed.empty()) {
      EXPECT_EQ(ran().size(), 1u) << c.what;  // the lock probe alone
      EXPECT_FALSE(fs::exists(box.root / "gnome-keyring-daemon.in")) << c.what;
    } else {
      EXPECT_EQ(ran().back(), "gnome-keyring-daemon --daemonize --login") << c.what;
      EXPECT_EQ(testkit::read_file(box.root / "gnome-keyring-daemon.in"), c.typed) << c.what;
    }
  }
}

TEST_F(RuntimeActions, VoiceClipsGoToAPrivateDirectory) {
  fs::path tmp = box.root / "tmp";
  fs::create_directories(tmp);
  box.env["TMPDIR"] = tmp.string();
  // Writes a header at once and finishes its file when stopped.
  testkit::script_fake(box.bin / "pw-record", "#!/bin/sh\necho \"$*\" > \"" + (box.root / "pw-args").string() +
                                                  "\"\nfor last; do :; done\nprintf 'RIFF' > \"$last\"\n"
                                                  "trap 'printf data >> \"$last\"; exit 0' TERM\n"
                                                  "while :; do sleep 0.1; done\n");
  for (const V& words : {V{"0"}, V{"86401"}, V{"1", "2"}, V{"x"}}) {
    V args = {"__record-voice"};
    args.insert(args.end(), words.begin(), words.end());
    EXPECT_EQ(run(args).status, 2) << testing::PrintToString(words);
  }
  fs::path file = tmp / "quickshell/media/voicesearch/recording.wav";
  auto r = run({"__record-voice", "1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, file.string() + "\n");
  EXPECT_EQ(testkit::read_file(file), "RIFFdata");
  EXPECT_EQ(testkit::read_file(box.root / "pw-args"), "--format=s16 --rate=16000 --channels=1 " + file.string() + "\n");
  for (const auto& d : {tmp / "quickshell", tmp / "quickshell/media", tmp / "quickshell/media/voicesearch"}) {
    EXPECT_EQ(testkit::lstat_of(d).st_mode & 0777, 0700u) << d;
  }

  // A stop by signal leaves no clip.
  fs::remove(file);
  {
    testkit::Spawned rec("nexil", {"__record-voice", "30"}, box.env);
    auto until = std::chrono::steady_clock::now() + 10s;
    while (!fs::exists(file) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
    kill(rec.pid(), SIGTERM);
    EXPECT_EQ(rec.wait(), 1);
    EXPECT_FALSE(fs::exists(file));
  }

  // A media directory others may write to, or a link, is not used.
  fs::remove_all(tmp / "quickshell");
  fs::create_directories(tmp / "elsewhere");
  fs::create_directories(tmp / "quickshell");
  fs::permissions(tmp / "quickshell", fs::perms(0700));
  fs::create_directory_symlink(tmp / "elsewhere", tmp / "quickshell/media");
  fs::remove(box.root / "pw-args");
  EXPECT_EQ(run({"__record-voice", "1"}).status, 1);
  fs::remove(tmp / "quickshell/media");
  fs::create_directories(tmp / "quickshell/media");
  fs::permissions(tmp / "quickshell/media", fs::perms(0777));
  EXPECT_EQ(run({"__record-voice", "1"}).status, 1);
  EXPECT_FALSE(fs::exists(box.root / "pw-args"));
}

TEST_F(RuntimeActions, APrivilegedProgramMustBeRootsOwn) {
  // The recording stand-in for pkexec is root's own only when the tests
  // run as root; the checks after the call need no such stand-in.
  const auto noStandIn = testkit::needs_root("a root-owned stand-in for pkexec records the call");
  recorder("pkexec");
  std::map<std::string, std::optional<std::string>> wayland = {
      {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_RUNTIME_DIR", "/run/user/1000"},
      {"XDG_SESSION_TYPE", std::nullopt}, {"QT_QPA_PLATFORM", std::nullopt}, {"GDK_BACKEND", std::nullopt},
      {"XAUTHORITY", std::nullopt}, {"PATH", box.bin.string() + ":/usr/bin:/bin"}};
  if (!noStandIn) {
    auto r = run({"__launch-privileged-gui", "true", "/dev/sda"}, wayland);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ran(),
              V{"pkexec /usr/bin/env WAYLAND_DISPLAY=wayland-1 XDG_RUNTIME_DIR=/run/user/1000 /usr/bin/true /dev/sda"});
  }

  auto missing = run({"__launch-privileged-gui", "no-such-editor"}, wayland);
  EXPECT_EQ(missing.status, 127);
  EXPECT_EQ(missing.err, "Privileged graphical application not found: no-such-editor\n");

  // A program in a directory others can write to could be anyone's.
  fs::path open = box.root / "open";
  fs::create_directories(open);
  fs::permissions(open, fs::perms(0777));
  testkit::script_fake(open / "editor", "#!/bin/sh\n");
  fs::remove(log());
  auto mine = run({"__launch-privileged-gui", "editor"}, {{"PATH", open.string() + ":" + box.bin.string() + ":/usr/bin:/bin"},
                                                           {"WAYLAND_DISPLAY", "wayland-1"}});
  EXPECT_EQ(mine.status, 126);
  EXPECT_EQ(mine.err, "Privileged graphical application is not a root-owned system program: " + (open / "editor").string() + "\n");
  EXPECT_TRUE(ran().empty());

  // A pkexec that passes as root's own for any user: a link to a system
  // program, judged by its real path. Without a display it is never run.
  const fs::path system = box.root / "system";
  fs::create_directories(system);
  fs::create_symlink("/usr/bin/true", system / "pkexec");
  auto noDisplay = run({"__launch-privileged-gui", "true"},
                       {{"PATH", system.string() + ":/usr/bin:/bin"}, {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
  EXPECT_EQ(noDisplay.status, 1);
  EXPECT_EQ(noDisplay.err, "No graphical display is available for /usr/bin/true\n");
  EXPECT_EQ(run({"__launch-privileged-gui"}).status, 2);
  if (noStandIn) GTEST_SKIP() << *noStandIn << "; the other checks ran";
}

// What pkexec runs as root is the very file that was checked: the real
// path, not a link found on PATH that its owner can re-point while the
// password prompt is open.
TEST_F(RuntimeActions, PkexecIsGivenTheCheckedRealPath) {
  if (::geteuid() != 0) GTEST_SKIP() << "a root-owned stand-in for pkexec needs root";
  constexpr unsigned kUser = 65534;
  const fs::path mine = box.root / "mine";
  fs::create_directories(mine);
  ASSERT_EQ(::chown(mine.c_str(), kUser, kUser), 0);
  const fs::path evil = mine / "evil";
  testkit::script_fake(evil, "#!/bin/sh\n");
  ASSERT_EQ(::chown(evil.c_str(), kUser, kUser), 0);
  const fs::path link = mine / "gparted";
  fs::create_symlink("/usr/bin/true", link);
  // Re-points the link as its owner could while the prompt waits, then
  // records its words and the owner of the program it was told to run.
  testkit::script_fake(box.bin / "pkexec", "#!/bin/sh\nln -sfn '" + evil.string() + "' '" + link.string() +
                                               "'\necho \"pkexec $*\" >> '" + log().string() +
                                               "'\nstat -L -c %u \"$3\" >> '" +
                                               log().string() + "'\n");
  system_modes("pkexec");
  auto r = run({"__launch-privileged-gui", "gparted", "/dev/sda"},
               {{"PATH", mine.string() + ":" + box.bin.string() + ":/usr/bin:/bin"},
                {"WAYLAND_DISPLAY", "wayland-1"},
                {"DISPLAY", std::nullopt},
                {"XDG_RUNTIME_DIR", std::nullopt},
                {"XDG_SESSION_TYPE", std::nullopt},
                {"QT_QPA_PLATFORM", std::nullopt},
                {"GDK_BACKEND", std::nullopt},
                {"XAUTHORITY", std::nullopt}});
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(fs::read_symlink(link), evil);  // re-pointed before the words were read
  const V calls = ran();
  ASSERT_EQ(calls.size(), 2u) << testing::PrintToString(calls);
  EXPECT_EQ(calls[0], "pkexec /usr/bin/env WAYLAND_DISPLAY=wayland-1 /usr/bin/true /dev/sda");
  EXPECT_EQ(calls[1], "0");  // what it runs is still root's
}

// env is what pkexec elevates, and pkexec is what is run: a copy of
// either that anyone but root could have placed runs nothing, with the
// program's own message; the system's own, reached through a link
// anywhere, passes as its real path.
TEST_F(RuntimeActions, EnvAndPkexecMustBeRootsOwnToo) {
  if (::geteuid() != 0) GTEST_SKIP() << "a root-owned stand-in for pkexec needs root";
  constexpr unsigned kUser = 65534;
  recorder("pkexec");
  const fs::path pkexec = box.bin / "pkexec";
  const fs::path mine = box.root / "mine";
  struct Case {
    const char* what;
    const char* name;        // env or pkexec
    std::string target;      // a link to this; empty: a script of its own
    bool userOwnedFile;      // the script is the user's
    bool userOwnedDir;       // the directory it is in is the user's
    int status;
  };
  const Case cases[] = {
      {"the user's env", "env", "", true, false, 126},
      {"an env in the user's directory", "env", "", false, true, 126},
      {"a link in the user's directory to the system's env", "env", "/usr/bin/env", false, true, 0},
      {"the user's pkexec", "pkexec", "", true, false, 126},
      {"a pkexec in the user's directory", "pkexec", "", false, true, 126},
      {"a link in the user's directory to root's pkexec", "pkexec", pkexec.string(), false, true, 0},
  };
  for (const auto& c : cases) {
    fs::remove_all(mine);
    fs::create_directories(mine);
    fs::permissions(mine, fs::perms(0755));
    const fs::path placed = mine / c.name;
    if (c.target.empty()) {
      testkit::script_fake(placed, "#!/bin/sh\necho \"placed $*\" >> '" + log().string() + "'\n");
      if (c.userOwnedFile) {
        ASSERT_EQ(::chown(placed.c_str(), kUser, kUser), 0) << c.what;
      }
    } else {
      fs::create_symlink(c.target, placed);
    }
    if (c.userOwnedDir) {
      ASSERT_EQ(::chown(mine.c_str(), kUser, kUser), 0) << c.what;
    }
    fs::remove(log());
    auto r = run({"__launch-privileged-gui", "true"}, {{"PATH", mine.string() + ":" + box.bin.string() + ":/usr/bin:/bin"},
                                                       {"WAYLAND_DISPLAY", "wayland-1"},
                                                       {"DISPLAY", std::nullopt},
                                                       {"XDG_RUNTIME_DIR", std::nullopt},
                                                       {"XDG_SESSION_TYPE", std::nullopt},
                                                       {"QT_QPA_PLATFORM", std::nullopt},
                                                       {"GDK_BACKEND", std::nullopt},
                                                       {"XAUTHORITY", std::nullopt}});
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
    if (c.status == 126) {
      EXPECT_EQ(r.err, "Privileged graphical application is not a root-owned system program: " + placed.string() + "\n")
          << c.what;
      EXPECT_TRUE(ran().empty()) << c.what << testing::PrintToString(ran());
    } else {
      EXPECT_EQ(ran(), V{"pkexec /usr/bin/env WAYLAND_DISPLAY=wayland-1 /usr/bin/true"}) << c.what;
    }
  }
}

}  // namespace

namespace {

class Avatar : public RuntimeActions {
 protected:
  void SetUp() override {
    RuntimeActions::SetUp();
    box.env["PATH"] = box.bin.string() + ":/usr/bin:/bin";
    box.env["USER"] = "someone";
    recorder("busctl", "o \"/org/freedesktop/Accounts/User1000\"\n");
  }
  // A noisy image of `side` pixels, so that its PNG is large.
  fs::path image(const std::string& name, int side) {
    fs::path p = box.root / name;
    auto r = box.run("/usr/bin/convert", {"-size", std::to_string(side) + "x" + std::to_string(side), "xc:", "+noise",
                                          "Random", p.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    return p;
  }
  std::string identify(const fs::path& p) {
    return box.run("/usr/bin/identify", {"-format", "%w %h", p.string()}).out;
  }
};

TEST_F(Avatar, SetsTheImageOrAShrunkCopy) {
  fs::path small = image("face.JPG", 100);
  auto r = run({"__set-avatar", small.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  auto calls = ran();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], "busctl --system call org.freedesktop.Accounts /org/freedesktop/Accounts "
                      "org.freedesktop.Accounts FindUserByName s someone");
  EXPECT_EQ(calls[1], "busctl --system call org.freedesktop.Accounts /org/freedesktop/Accounts/User1000 "
                      "org.freedesktop.Accounts.User SetIconFile s " + small.string());

  // 2000 pixels of noise are well over 1 MiB as PNG: shrunk to 512.
  fs::path big = image("big.png", 1200);
  ASSERT_GT(fs::file_size(big), 1u << 20);
  fs::remove(log());
  r = run({"__set-avatar", big.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  fs::path avatar = box.cache / "nexil/avatar.png";
  EXPECT_EQ(identify(avatar), "512 512");
  EXPECT_EQ(ran().back(), "busctl --system call org.freedesktop.Accounts /org/freedesktop/Accounts/User1000 "
                          "org.freedesktop.Accounts.User SetIconFile s " + avatar.string());
  EXPECT_EQ(testkit::lstat_of(box.cache / "nexil").st_mode & 0777, 0700u);
  for (const auto& e : fs::directory_iterator(box.cache / "nexil"))
    EXPECT_FALSE(e.path().filename().string().starts_with(".avatar-")) << e.path();

  fs::remove(log());
  auto check = run({"__set-avatar", "--check", big.string()});
  EXPECT_EQ(check.out, "/org/freedesktop/Accounts/User1000\n");
  EXPECT_EQ(ran().size(), 1u);
  auto late = run({"__set-avatar", big.string(), "--check"});
  EXPECT_EQ(late.status, 2);
  EXPECT_EQ(late.err, "Usage: nexil __set-avatar [--check] IMAGE_FILE\n");
  EXPECT_EQ(run({"__set-avatar", (box.root / "none.png").string()}).status, 2);

  recorder("busctl", "o \"/somewhere/else\"\n");
  auto foreign = run({"__set-avatar", small.string()});
  EXPECT_EQ(foreign.status, 1);
  EXPECT_EQ(foreign.err, "nexil avatar: could not resolve AccountsService user object\n");
}

TEST_F(Avatar, TriesAgainAt256WhenThe512ResultIsOverTheLimit) {
  // A stand-in for ImageMagick that writes a result of a chosen size for
  // each square.
  auto magick = [&](long long at512, long long at256) {
    testkit::script_fake(box.bin / "magick", "#!/bin/sh\necho \"magick $*\" >> \"" + log().string() +
                                                 "\"\nfor out; do :; done\ncase \" $* \" in *\" 512x512^ \"*) n=" +
                                                 std::to_string(at512) + ";; *) n=" + std::to_string(at256) +
                                                 ";; esac\nhead -c \"$n\" /dev/zero > \"$out\"\n");
  };
  const fs::path image = box.root / "face.webp";
  testkit::write_file(image, "not decoded by the stand-in");
  const fs::path cache = box.cache / "nexil";
  const fs::path avatar = cache / "avatar.png";
  auto shrink = [&](int n) {
    const std::string g = std::to_string(n) + "x" + std::to_string(n);
    return "magick " + image.string() + "[0] -auto-orient -resize " + g + "^ -gravity center -extent " + g +
           " -depth 8 -strip " + (cache / ".avatar-").string();
  };
  constexpr long long kMiB = 1 << 20;
  struct Case {
    long long at512, at256;
    std::vector<int> squares;  // the sizes tried
    int status;
    long long icon;  // the size of avatar.png; -1 when none is set
  } cases[] = {
      {kMiB + 1, 5000, {512, 256}, 0, 5000},
      {kMiB, 5000, {512}, 0, kMiB},
      {0, 100, {512, 256}, 0, 100},
      {2 * kMiB, kMiB + 1, {512, 256}, 1, -1},
      {kMiB + 1, 0, {512, 256}, 1, -1},
  };
  for (const auto& c : cases) {
    const std::string what = std::to_string(c.at512) + "/" + std::to_string(c.at256);
    magick(c.at512, c.at256);
    fs::remove_all(cache);
    fs::remove(log());
    auto r = run({"__set-avatar", image.string()});
    EXPECT_EQ(r.status, c.status) << what << r.err;
    auto calls = ran();
    ASSERT_EQ(calls.size(), 1 + c.squares.size() + (c.icon < 0 ? 0 : 1)) << what << testing::PrintToString(calls);
    for (std::size_t i = 0; i < c.squares.size(); ++i) {
      EXPECT_TRUE(calls[1 + i].starts_with(shrink(c.squares[i])) && calls[1 + i].ends_with(".png")) << calls[1 + i];
    }
    if (c.icon < 0) {
      EXPECT_EQ(r.err, "nexil avatar: avatar exceeds AccountsService size limit\n") << what;
      EXPECT_FALSE(fs::exists(avatar)) << what;
    } else {
      EXPECT_EQ(calls.back(), "busctl --system call org.freedesktop.Accounts /org/freedesktop/Accounts/User1000 "
                              "org.freedesktop.Accounts.User SetIconFile s " + avatar.string()) << what;
      EXPECT_EQ(static_cast<long long>(fs::file_size(avatar)), c.icon) << what;
    }
    for (const auto& e : fs::directory_iterator(cache))
      EXPECT_FALSE(e.path().filename().string().starts_with(".avatar-")) << what << e.path();
  }
}

}  // namespace
