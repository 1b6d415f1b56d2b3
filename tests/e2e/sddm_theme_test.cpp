// `nexil cli sddm-theme`: the login theme installed under a test root, with
// a sudo that records what it was asked and runs it without privilege.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/testkit/fake_sudo.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using testkit::Answer;
using V = std::vector<std::string>;

constexpr std::string_view kUsage = "usage: nexil cli sddm-theme REPO ask|yes|no yes|no niri|x11|keep\n";

class SddmTheme : public testing::Test {
 protected:
  void SetUp() override {
    sys = box.root / "sys";
    payload = box.root / "payload";
    tmp = box.root / "tmp";
    fs::create_directories(tmp);
    fs::create_directories(sys / "etc");
    put("dots/sddm/pixel/Main.qml", "Rectangle {}\n");
    put("dots/sddm/pixel/theme.conf", "[General]\nbackground=assets/background.png\n");
    // Executable on purpose: the installed copy must come out as 0644 whatever the mode of the
    // source.
    put("dots/sddm/pixel/components/Clock.qml", "Text {}\n", 0755);
    put("dots/sddm/niri-greeter.kdl", "layout {}\n");
    put("modules/common/widgets/shapes/blob.svg", "<svg/>\n");
    put("assets/fonts/rubik/Rubik-Bold.ttf", "rubik bold");
    put("assets/fonts/rubik/Rubik-Light.ttf", "rubik light");
    // Lies beside the Rubik files but must not be installed with them.
    put("assets/fonts/rubik/Other.ttf", "not rubik");
    put("assets/fonts/inter/Inter-Medium.ttf", "inter medium");
    box.fake("sddm");
    // A failing font lookup is why a full install here reports the missing icon font.
    box.fake("fc-match").answer({.exit_code = 1});
    // Status 1 for every call means that no service counts as enabled, unless a test sets other
    // answers.
    box.fake("systemctl").answer({.exit_code = 1});
    sudoLog = testkit::fake_elevator(box, "sudo");
    accel = box.fake("accel");
  }

  void put(const std::string& rel, const std::string& text, unsigned mode = 0644) {
    testkit::write_file(payload / rel, text, fs::perms(mode));
  }

  fs::path theme() const { return sys / "usr/share/sddm/themes/vl-pixel"; }

  // emplace does not overwrite, so a value the test has already put into opts.env wins over the
  // default here. The root case relies on that to pass 0:0 in place of 1000:1000.
  testkit::Result run(V words, testkit::RunOptions opts = {}) {
    V args = {"cli", "sddm-theme"};
    args.insert(args.end(), words.begin(), words.end());
    opts.env.emplace("NEXIL_TEST_SYSTEM_ROOT", sys.string());
    opts.env.emplace("NEXIL_TEST_USER_IDS", "1000:1000");
    opts.env.emplace("NEXIL_ACCEL", accel.path().string());
    opts.env.emplace("TMPDIR", tmp.string());
    opts.env.emplace("WAYLAND_DISPLAY", std::nullopt);
    opts.env.emplace("DISPLAY", std::nullopt);
    return box.run("nexil", args, opts);
  }
  testkit::Result install(const std::string& themeMode = "ask", const std::string& greeter = "keep",
                          testkit::RunOptions opts = {}) {
    // The third word is fixed to "no", which leaves the services alone; the test that enables SDDM
    // calls run() itself.
    return run({payload.string(), themeMode, "no", greeter}, std::move(opts));
  }
  // A missing log reads as no calls, so a run that never elevates leaves an empty list after this.
  void forgetSudo() { fs::remove(sudoLog); }
  // Staged copies and temporaries left anywhere under the two places.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> found;
    for (const fs::path& top : {sys, tmp}) {
      for (auto& e : fs::recursive_directory_iterator(top)) {
        // The name is searched for anywhere in the file name, which finds both nexil-sddm-... in
        // the temporary folder and the hidden .nexil-sddm-... beside a target.
        if (e.path().filename().string().find("nexil-sddm-") != std::string::npos) found.push_back(e.path());
      }
    }
    return found;
  }

  // box has to be declared before accel, whose initialiser takes its address.
  testkit::Sandbox box;
  fs::path sys, payload, tmp, sudoLog;
  testkit::FakeProgram accel{&box, "accel"};  // made in SetUp
};

TEST_F(SddmTheme, ArgumentsProbeAndRoot) {
  struct Case {
    V words;
    int status;
    std::string out, err;
    // Left unset, the row runs with the fixture's ordinary ids; only the last row sets them.
    std::optional<std::string> ids;
  };
  const std::string repo = payload.string();
  // Each row answered with the usage text breaks one thing: an extra word, a path that is relative
  // or empty, a value outside its list, or a missing word. The last row is well formed and fails
  // only because the ids say root.
  for (const Case& c : std::vector<Case>{
           {{"--probe"}, 0, "sddm-theme-v1\n", ""},
           {{"--probe", "extra"}, 2, "", std::string(kUsage)},
           {{"relative", "ask", "no", "keep"}, 2, "", std::string(kUsage)},
           {{"", "ask", "no", "keep"}, 2, "", std::string(kUsage)},
           {{repo, "maybe", "no", "keep"}, 2, "", std::string(kUsage)},
           {{repo, "ask", "sometimes", "keep"}, 2, "", std::string(kUsage)},
           {{repo, "ask", "no", "wayland"}, 2, "", std::string(kUsage)},
           {{repo, "ask", "no"}, 2, "", std::string(kUsage)},
           {{repo, "ask", "no", "keep"},
            1,
            "",
            "Run SDDM theme setup as your own user; it elevates system writes when required.\n",
            "0:0"},
       }) {
    testkit::RunOptions opts;
    if (c.ids) opts.env["NEXIL_TEST_USER_IDS"] = *c.ids;
    auto r = run(c.words, opts);
    EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.words);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  // Checked once after all the rows: none of them may have written to the system root or asked for
  // sudo.
  EXPECT_FALSE(fs::exists(sys / "usr"));
  EXPECT_TRUE(testkit::elevated(sudoLog).empty());
}

TEST_F(SddmTheme, WithoutSddmOnlyTheHint) {
  // SDDM counts as installed when its program is found, so removing the fake is enough. With no
  // os-release file yet, the first run gives the general hint.
  fs::remove(box.bin / "sddm");
  auto r = install();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "[sddm] SDDM not installed. Install SDDM and Qt 6 declarative/compatibility packages.\n");
  EXPECT_FALSE(fs::exists(sys / "usr"));
  EXPECT_TRUE(testkit::elevated(sudoLog).empty());

  // The hint follows the distribution of the system root.
  const std::pair<std::string, std::string> releases[] = {
      {"ID=endeavouros\nID_LIKE=arch\n", "Install with: sudo pacman -S sddm qt6-declarative qt6-5compat"},
      {"ID=\"void\"\n", "Install with: sudo xbps-install -S sddm xorg-minimal qt6-declarative qt6-qt5compat"},
  };
  // The first release is recognised through ID_LIKE, since its own ID is not arch; the second has
  // its ID in quotes, which must be stripped before comparing.
  for (const auto& [release, hint] : releases) {
    testkit::write_file(sys / "etc/os-release", release);
    r = install();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "[sddm] SDDM not installed. " + hint + "\n");
  }
  // The quote is opened and never closed. That is an error and not an unknown distribution, so no
  // hint is printed.
  testkit::write_file(sys / "etc/os-release", "ID=\"void\n");
  r = install();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "sddm: invalid os-release value for ID\n");
  EXPECT_FALSE(fs::exists(sys / "usr"));
}

TEST_F(SddmTheme, InstallsSelectsAndASecondRunAsksForNothing) {
  // Root's umask under sudo is the user's: the strictest one must not close
  // the way to the theme and its drop-in for the greeter's user.
  const mode_t mask = ::umask(077);
  // The child inherits the umask. It is put back before the first assertion, because an ASSERT
  // that returned earlier would leave the strict mask to the tests that follow.
  auto r = install();
  ::umask(mask);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string t = theme().string();
  EXPECT_EQ(r.out,
            "[sddm] Material Symbols Rounded is not installed; login icons will be missing\n"
            "[sddm] vl-pixel installed and configured. Test with: sddm-greeter-qt6 --test-mode --theme "
            "/usr/share/sddm/themes/vl-pixel\n");
  EXPECT_EQ(testkit::read_file(sys / "etc/sddm.conf.d/99-nexil-theme.conf"), "[Theme]\nCurrent=vl-pixel\n");
  EXPECT_EQ(testkit::read_file(theme() / "Main.qml"), "Rectangle {}\n");
  EXPECT_EQ(testkit::read_file(theme() / "shapes/blob.svg"), "<svg/>\n");
  EXPECT_EQ(testkit::lstat_of(theme() / "components/Clock.qml").st_mode & 07777, 0644u);
  // Climbs from components to just below sys, so every directory made on the way is checked. Under
  // umask 077 a plainly created one would be 0700 and closed to the greeter's user.
  for (fs::path p = theme() / "components"; p != sys; p = p.parent_path()) {
    EXPECT_EQ(testkit::lstat_of(p).st_mode & 07777, 0755u) << p;
  }
  EXPECT_EQ(testkit::lstat_of(sys / "etc/sddm.conf.d").st_mode & 07777, 0755u);
  std::vector<std::string> fonts;
  for (auto& e : fs::directory_iterator(theme() / "fonts")) fonts.push_back(e.path().filename());
  // Directory iteration has no fixed order, so the names are sorted before they are compared.
  std::sort(fonts.begin(), fonts.end());
  EXPECT_EQ(fonts, (V{"Inter-Medium.ttf", "Rubik-Bold.ttf", "Rubik-Light.ttf"}));

  // The built-in background: one pixel of #141B20, as Pillow reads it.
  const fs::path background = theme() / "assets/background.png";
  // The PNG signature takes 8 bytes, the header chunk 25 and the end chunk 12; the remaining 24
  // are the single data chunk, 12 of framing and 12 of compressed pixel.
  EXPECT_EQ(fs::file_size(background), 69u);
  auto decoded = box.run("/usr/bin/python3", {"-c",
                                              "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                                              "print(im.size, im.mode, '#%02X%02X%02X' % im.getpixel((0, 0)))",
                                              background.string()});
  EXPECT_EQ(decoded.out, "(1, 1) RGB #141B20\n") << decoded.err;

  // The colour sync ran as the user with the payload named.
  auto syncs = accel.calls();
  // Exactly one sync, so nothing runs it a second time with other rights or another payload.
  ASSERT_EQ(syncs.size(), 1u);
  EXPECT_EQ(syncs[0].argv, (V{accel.path().string(), "sddm-sync"}));
  EXPECT_EQ(syncs[0].env["NEXIL_SHELL"], payload.string());

  // Root made the directories and moved each staged file into place; the
  // user's pictures and colours were made for the user.
  auto calls = testkit::elevated(sudoLog);
  // Before any real command, sudo is tried with -n, which makes it fail instead of asking for a
  // password.
  EXPECT_EQ(calls.front(), "-n true");
  EXPECT_NE(std::find(calls.begin(), calls.end(), "-n install -d -m755 -- " + t), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "-n install -d -m755 -o 1000 -g 1000 -- " + t + "/assets"),
            calls.end());
  // The end of the staged name differs from run to run, so it is cut from the command itself: for
  // a line ending in .nexil-sddm-x7 the last dash gives x7, and the rest of the target must then
  // match exactly.
  EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [&](const std::string& c) {
    return c.starts_with("-n install -Dm644 -o 1000 -g 1000 -- " + tmp.string() + "/nexil-sddm-") &&
           c.ends_with(" " + t + "/.nexil-sddm-" + c.substr(c.rfind('-') + 1));
  })) << testing::PrintToString(calls);
  EXPECT_TRUE(leftovers().empty()) << testing::PrintToString(leftovers());
  if (::geteuid() == 0) {
    // The empty name stands for the theme folder itself. Only the pictures and theme.conf belong
    // to the user; the code and fonts that the login screen loads stay root's.
    for (auto [rel, uid] : std::vector<std::pair<std::string, uid_t>>{
             {"", 0}, {"Main.qml", 0}, {"components", 0}, {"fonts", 0}, {"fonts/Rubik-Bold.ttf", 0},
             {"shapes/blob.svg", 0}, {"assets", 1000}, {"theme.conf", 1000}}) {
      EXPECT_EQ(testkit::lstat_of(theme() / rel).st_uid, uid) << rel;
    }
  }

  // The tree a normal user's run leaves is its own, not root's, so a second
  // run rightly hands it back to root.
  if (auto why = testkit::needs_root("a theme tree owned by root")) GTEST_SKIP() << *why;
  forgetSudo();
  auto again = install();
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, r.out);
  // With everything already in place not even the trial "-n true" is run, so a repeated install
  // never needs a password.
  EXPECT_TRUE(testkit::elevated(sudoLog).empty()) << testing::PrintToString(testkit::elevated(sudoLog));
}

TEST_F(SddmTheme, AskYesNo) {
  struct Case {
    std::string name, mode, answer;
    std::string current;           // /etc/sddm.conf selects it
    std::string earlier;           // the earlier drop-in's content
    bool selected;
    bool asked;
  };
  const std::string prompt = "[sddm] Current theme: breeze. Apply vl-pixel? [y/N] ";
  // An empty answer and the end of input both count as no, while " YES " is accepted despite its
  // spaces and capitals. In the last row "no" still leaves the theme selected, because the earlier
  // drop-in had already selected it and the new one takes over that choice.
  for (const Case& c : std::vector<Case>{
           {"no theme set", "ask", "", "", "", true, false},
           {"another theme, empty answer", "ask", "\n", "breeze", "", false, true},
           {"another theme, end of input", "ask", "", "breeze", "", false, true},
           {"another theme, yes", "ask", " YES \n", "breeze", "", true, true},
           {"yes over another theme", "yes", "", "breeze", "", true, false},
           {"no", "no", "", "", "", false, false},
           {"no, only the earlier drop-in selects it", "no", "", "", "[Theme]\nCurrent=vl-pixel\n", true, false},
       }) {
    SCOPED_TRACE(c.name);
    // The rows share one sandbox. Without this, a drop-in written for one row would decide the
    // current theme of the next.
    fs::remove_all(sys / "etc");
    fs::create_directories(sys / "etc/sddm.conf.d");
    // The spaces around "=" are deliberate: the reader of the current theme has to accept them.
    if (!c.current.empty()) testkit::write_file(sys / "etc/sddm.conf", "[Theme]\nCurrent = " + c.current + "\n");
    const fs::path earlier = sys / "etc/sddm.conf.d/nexil-theme.conf";
    if (!c.earlier.empty()) testkit::write_file(earlier, c.earlier);
    auto r = install(c.mode, "keep", {.stdin_text = c.answer});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find(prompt) != std::string::npos, c.asked) << r.out;
    const fs::path dropIn = sys / "etc/sddm.conf.d/99-nexil-theme.conf";
    EXPECT_EQ(fs::exists(dropIn), c.selected);
    EXPECT_EQ(r.out.find("[sddm] Installed vl-pixel; keeping the current SDDM theme\n") != std::string::npos,
              !c.selected);
    if (!c.earlier.empty()) {
      // The earlier drop-in must go once its choice is carried over, or two files would be setting
      // the theme.
      EXPECT_FALSE(fs::exists(earlier));
    }
  }
}

TEST_F(SddmTheme, Greeter) {
  const fs::path dropIn = sys / "etc/sddm.conf.d/98-nexil-greeter.conf";
  // A normal user's stand-in sudo cannot give files away: the user's
  // files are its own, whatever its uid.
  testkit::RunOptions mine;
  if (::geteuid() != 0) mine.env["NEXIL_TEST_USER_IDS"] = std::to_string(::geteuid()) + ":" + std::to_string(::getegid());
  // X11 with nothing there changes nothing; with a drop-in it goes.
  ASSERT_EQ(install("ask", "x11", mine).status, 0);
  EXPECT_FALSE(fs::exists(dropIn));
  testkit::write_file(dropIn, "[General]\nDisplayServer=wayland\n");
  forgetSudo();
  ASSERT_EQ(install("ask", "x11", mine).status, 0);
  EXPECT_FALSE(fs::exists(dropIn));
  // The whole list is compared, order included, so any further elevated command fails the test.
  // Each privileged step is preceded by its own "-n true".
  V want = {"-n true", "-n rm -f -- " + dropIn.string()};
  if (::geteuid() != 0) {
    // A normal user's run left the theme tree its own, and this one hands
    // it back to root first, but for the user's pictures and theme.conf;
    // past that, only the drop-in goes.
    const std::string ids = mine.env.at("NEXIL_TEST_USER_IDS").value();
    want.insert(want.begin(), {"-n true", "-n chown -hR -P 0:0 -- " + theme().string(), "-n true",
                               "-n chown -hR -P " + ids + " -- " + (theme() / "assets").string() + " " +
                                   (theme() / "theme.conf").string()});
  }
  EXPECT_EQ(testkit::elevated(sudoLog), want);

  // A niri of the user's own is never what the login screen runs.
  const std::string missing = "[sddm] Niri or its greeter config is missing; keeping the login screen\n";
  testkit::write_file(box.home / ".local/bin/niri", "#!/bin/sh\n", fs::perms(0755));
  testkit::RunOptions own;
  // The user's folder comes first in PATH, so this niri is the one found, and it must be turned
  // down although the payload has the greeter config.
  own.env["PATH"] = (box.home / ".local/bin").string() + ":" + box.env.at("PATH");
  auto r = install("ask", "niri", own);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(missing), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(dropIn));

  // A root's niri that no one else can change, and one in a directory its
  // group may write.
  if (::geteuid() != 0) GTEST_SKIP() << "a root's niri needs the tests to run as root";
  // Every directory above it must be root's and closed to others too, so
  // it goes under /run (root's, 0755, on every system the tests run as
  // root on) rather than beside a build that may lie under /tmp.
  struct stat run{};
  ASSERT_EQ(::stat("/run", &run), 0);
  ASSERT_TRUE(S_ISDIR(run.st_mode) && run.st_uid == 0 && (run.st_mode & 022) == 0) << "/run is not root's alone";
  // The process id keeps test runs at the same time apart, as this folder lies outside the
  // sandbox.
  const fs::path trusted = fs::path("/run") / ("nexil-test-sddm-niri-" + std::to_string(::getpid()));
  fs::remove_all(trusted);
  testkit::write_file(trusted / "bin/niri", "#!/bin/sh\n", fs::perms(0755));
  fs::permissions(trusted, fs::perms(0755));
  fs::permissions(trusted / "bin", fs::perms(0755));
  testkit::RunOptions system;
  system.env["PATH"] = (trusted / "bin").string() + ":" + box.env.at("PATH");
  // From here on only EXPECT is used: an ASSERT that returned early would skip the removal at the
  // end and leave the folder under /run.
  r = install("ask", "niri", system);
  EXPECT_EQ(r.status, 0) << r.err;
  // The config path in the command has no test root in front, since the login screen will see the
  // real one, while the file itself is looked for below sys.
  EXPECT_EQ(testkit::read_file(dropIn), "[General]\nDisplayServer=wayland\n\n[Wayland]\nCompositorCommand=" +
                                            (trusted / "bin/niri").string() +
                                            " -c /usr/share/nexil/sddm/niri-greeter.kdl\n");
  EXPECT_EQ(testkit::read_file(sys / "usr/share/nexil/sddm/niri-greeter.kdl"), "layout {}\n");

  fs::remove(dropIn);
  // Only the directory changes; the program keeps mode 0755. Write permission for the group on the
  // directory is enough to swap the program, so it must be refused.
  fs::permissions(trusted / "bin", fs::perms(0775));
  r = install("ask", "niri", system);
  EXPECT_NE(r.out.find(missing), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(dropIn));
  fs::remove_all(trusted);
}

TEST_F(SddmTheme, FailedMoveLeavesTheTargetAndNoStagedFile) {
  const fs::path dropIn = sys / "etc/sddm.conf.d/99-nexil-theme.conf";
  ASSERT_EQ(install().status, 0);
  // The added line makes the file differ from what the command wants, so the second run has
  // something to replace.
  testkit::write_file(dropIn, "[Theme]\nCurrent=vl-pixel\n# mine\n");
  testkit::write_file(sudoLog.string() + ".fail-mv", "");
  auto r = install("yes");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "sddm: exit status 1\n");
  // The new content only reaches the target through the move, so a failed move must leave the old
  // file whole, and the staged copy must be cleared away.
  EXPECT_EQ(testkit::read_file(dropIn), "[Theme]\nCurrent=vl-pixel\n# mine\n");
  EXPECT_TRUE(leftovers().empty()) << testing::PrintToString(leftovers());
}

TEST_F(SddmTheme, LinkInsideTheThemeSource) {
  // The link's target is itself a regular file, so the refusal shows that the entry is judged
  // without following it. Otherwise the content of any file the link names could end up in the
  // theme.
  fs::create_symlink("/etc/passwd", payload / "dots/sddm/pixel/passwd.qml");
  auto r = install();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "sddm: not a regular theme asset: " + (payload / "dots/sddm/pixel/passwd.qml").string() + "\n");
}

TEST_F(SddmTheme, FailingColourSyncStillSucceeds) {
  accel.answer({.exit_code = 3});
  auto r = install();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("[sddm] Color sync skipped (run after first wallpaper generation)\n[sddm] vl-pixel installed"),
            std::string::npos)
      << r.out;

  // One deadline over every child: a colour sync that never ends is cut
  // off with it, and counts as failed like any other.
  accel.answer({.hang = true});
  auto start = std::chrono::steady_clock::now();
  // The limit is 1.5 seconds, and the bound of 10 below leaves room for a slow machine while still
  // catching a wait that is not cut off.
  r = install("ask", "keep", {.env = {{"NEXIL_TEST_ACTION_LIMIT_MS", "1500"}}});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("[sddm] Color sync skipped (run after first wallpaper generation)\n"), std::string::npos)
      << r.out;
}

TEST_F(SddmTheme, LegacyScriptAndHook) {
  testkit::write_file(box.home / ".local/bin/sync-pixel-sddm.py", "#!/usr/bin/python3\n", fs::perms(0755));
  const std::string hook = "[config.hooks]\npost_hook = 'sudo python3 ~/.local/bin/sync-pixel-sddm.py'\n";
  testkit::write_file(box.config / "matugen/config.toml", hook);
  auto r = install();
  EXPECT_EQ(r.status, 0) << r.err;
  // The old script is deleted, but the user's matugen config is only reported on and stays byte
  // for byte as it was.
  EXPECT_FALSE(fs::exists(box.home / ".local/bin/sync-pixel-sddm.py"));
  EXPECT_NE(r.out.find("[sddm] Remove the legacy sudo SDDM theming hook from your matugen config\n"),
            std::string::npos);
  EXPECT_EQ(testkit::read_file(box.config / "matugen/config.toml"), hook);
}

TEST_F(SddmTheme, TreeHandedOverEarlierIsGivenBack) {
  if (::geteuid() != 0) GTEST_SKIP() << "ownership on disk needs the tests to run as root";
  ASSERT_EQ(install().status, 0);
  // As an earlier run left it: the whole tree the user's, and theme.conf a
  // link the user put there.
  ASSERT_EQ(::system(("chown -hR 1000:1000 " + theme().string()).c_str()), 0);
  fs::remove(theme() / "theme.conf");
  testkit::write_file(box.root / "elsewhere.conf", "keep me\n");
  // The link's target lies outside the theme, so its content shows whether anything was written
  // through the link.
  fs::create_symlink(box.root / "elsewhere.conf", theme() / "theme.conf");
  forgetSudo();
  auto r = install();
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string t = theme().string();
  auto calls = testkit::elevated(sudoLog);
  ASSERT_GE(calls.size(), 3u);
  // The tree goes to root first and only then do the pictures and theme.conf go back to the user.
  // With -h and -P chown changes links themselves and does not walk through them, which keeps it
  // inside the theme.
  EXPECT_EQ(calls[1], "-n chown -hR -P 0:0 -- " + t);
  EXPECT_EQ(calls[3], "-n chown -hR -P 1000:1000 -- " + t + "/assets " + t + "/theme.conf");
  EXPECT_EQ(testkit::read_file(box.root / "elsewhere.conf"), "keep me\n");
  auto conf = testkit::lstat_of(theme() / "theme.conf");
  // lstat does not follow links, so a regular file here means that the link was replaced by a real
  // theme.conf.
  EXPECT_TRUE(S_ISREG(conf.st_mode));
  EXPECT_EQ(conf.st_uid, 1000u);
  EXPECT_EQ(testkit::lstat_of(theme()).st_uid, 0u);
  EXPECT_EQ(testkit::lstat_of(theme() / "Main.qml").st_uid, 0u);
  EXPECT_EQ(testkit::lstat_of(theme() / "assets").st_uid, 1000u);

  // Another user's theme.conf is replaced the same way, never written through.
  ASSERT_EQ(::chown((theme() / "theme.conf").c_str(), 2000, 2000), 0);
  forgetSudo();
  ASSERT_EQ(install().status, 0);
  EXPECT_EQ(testkit::lstat_of(theme() / "theme.conf").st_uid, 1000u);
  // Putting the owner right needs root, so an empty log would mean that the wrong owner went
  // unnoticed.
  EXPECT_FALSE(testkit::elevated(sudoLog).empty());
}

TEST_F(SddmTheme, EnablesSddmAndDisablesTheOthers) {
  // This directory is the usual sign that systemd is the running init, and here it is looked for
  // below the test root.
  fs::create_directories(sys / "run/systemd/system");
  auto systemctl = box.fake("systemctl");
  // Calls are counted from 1 and those without an answer of their own return 1. So call 1 says
  // SDDM is not enabled, 2 enables it, 3 finds gdm enabled, 4 disables it, and from 5 on the
  // others count as not enabled.
  systemctl.answer({.exit_code = 1});
  systemctl.answer_call(2, {.exit_code = 0});  // enable
  systemctl.answer_call(3, {.exit_code = 0});  // gdm is enabled
  systemctl.answer_call(4, {.exit_code = 0});  // disable gdm
  auto r = run({payload.string(), "ask", "yes", "keep"});
  ASSERT_EQ(r.status, 0) << r.err;
  V seen;
  for (auto& call : systemctl.calls()) {
    // Cuts the folder off the program's path. Without a slash rfind gives npos, and npos + 1 is 0,
    // so the name would be kept whole.
    std::string line = call.argv[0].substr(call.argv[0].rfind('/') + 1);
    for (size_t i = 1; i < call.argv.size(); ++i) line += " " + call.argv[i];
    seen.push_back(line);
  }
  // Only gdm is followed by a disable; the remaining display managers are asked about and left
  // alone because they are not enabled.
  EXPECT_EQ(seen, (V{"systemctl is-enabled sddm.service", "systemctl enable --force sddm.service",
                     "systemctl is-enabled gdm.service", "systemctl disable gdm.service",
                     "systemctl is-enabled lightdm.service", "systemctl is-enabled lxdm.service",
                     "systemctl is-enabled greetd.service", "systemctl is-enabled plasmalogin.service"}));
}

}  // namespace
