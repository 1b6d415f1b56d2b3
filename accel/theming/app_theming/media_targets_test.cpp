#include "accel/theming/app_theming/media_targets.h"
#include "accel/theming/app_theming/test_world.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/testkit/testkit.h"

namespace accel::media_targets {
namespace {

namespace fs = std::filesystem;

// A sleeping shell started with the given arguments and home directory
// (and as another user when `uid` is given); killed with its group.
struct Process {
  pid_t pid = -1;
  Process(const std::vector<std::string>& args, const std::string& home, std::optional<uid_t> uid = {}) {
    std::vector<std::string> argv = {args.front(), "-c", "sleep 30; :"};
    argv.insert(argv.end(), args.begin() + 1, args.end());
    std::vector<char*> av, ev;
    for (auto& a : argv) av.push_back(a.data());
    av.push_back(nullptr);
    std::string env_home = "HOME=" + home, env_path = "PATH=/usr/bin:/bin";
    ev = {env_home.data(), env_path.data(), nullptr};
    pid = ::fork();
    if (pid == 0) {
      ::setpgid(0, 0);
      if (uid && (::setgid(*uid) != 0 || ::setuid(*uid) != 0)) ::_exit(127);
      ::execve("/bin/sh", av.data(), ev.data());
      ::_exit(127);
    }
    // Until the exec the child still shows this program's command line.
    std::string want = argv.back();
    for (int i = 0; i < 200; ++i) {
      std::string cmdline = testkit::read_file("/proc/" + std::to_string(pid) + "/cmdline");
      if (cmdline.find(want) != std::string::npos && cmdline.find("sleep 30") != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~Process() {
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
};

// HOME, the XDG directories and PATH of this process in a sandbox, with a
// system launcher folder of its own, and a shell payload.
struct Env : app_theming::ThemingWorld {
  fs::path system;
  Env() {
    system = box.root / "system";
    env.set("XDG_DATA_DIRS", ((system / "a").string() + "::" + (system / "b").string()).c_str());
  }
  fs::path user_launcher(const std::string& name) { return box.data / "applications" / name; }
};

TEST(MediaTargets, ColourByRoleOrFallback) {
  struct Case {
    std::string palette;
    std::vector<std::string> roles;
    std::string fallback, want, error;
  } cases[] = {
      {R"({"a":null,"b":"#AbCdEf"})", {"a", "b"}, "#000000", "#AbCdEf", ""},
      {R"({"c":"#123456"})", {"a", "b"}, "#000000", "#000000", ""},
      {R"({"a":"#12345"})", {"a", "b"}, "#000000", "", "invalid colour for a/b"},
      {R"({"a":"red"})", {"a"}, "#000000", "", "invalid colour for a"},
      {R"({"a":7})", {"a", "b"}, "#000000", "", "invalid colour value"},
      {R"(["#123456"])", {"a"}, "#ffffff", "#ffffff", ""},
      {"null", {"a", "b"}, "none", "", "invalid colour for a/b"},
  };
  for (const auto& c : cases) {
    auto r = color(*jsonvalue::parse(c.palette), c.roles, c.fallback);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.palette << ": " << r.error().text;
      EXPECT_EQ(*r, c.want) << c.palette;
    } else {
      ASSERT_FALSE(r) << c.palette;
      EXPECT_EQ(r.error().text, c.error) << c.palette;
    }
  }
}

TEST(MediaTargets, ModeIsLightOnlyWhenTheMetaSaysSo) {
  testkit::Sandbox box;
  std::string gen = box.root.string();
  EXPECT_EQ(*mode(gen), "dark");
  testkit::write_file(box.root / "theme-meta.json", R"({"mode":"light"})");
  EXPECT_EQ(*mode(gen), "light");
  testkit::write_file(box.root / "theme-meta.json", R"({"mode":"LIGHT"})");
  EXPECT_EQ(*mode(gen), "dark");
  testkit::write_file(box.root / "theme-meta.json", "{");
  EXPECT_FALSE(mode(gen));
}

TEST(MediaTargets, PaletteIsTheFirstPaletteFile) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> files;  // a value "/" makes a directory
    std::string want, error;
  } cases[] = {
      {{}, "", ""},
      {{{"colors.json", R"({"c":"#000001"})"}}, R"({"c":"#000001"})", ""},
      {{{"app-palette.json", "/"}, {"palette.json", R"({"p":"#000002"})"}, {"colors.json", "{}"}},
       R"({"p":"#000002"})", ""},
      {{{"app-palette.json", "[1]"}, {"palette.json", R"({"p":"#000002"})"}}, "", "invalid application palette"},
      {{{"app-palette.json", "{"}, {"palette.json", "{}"}}, "", "EOF while parsing an object at line 1 column 1"},
  };
  for (const auto& c : cases) {
    Env e;
    for (const auto& [name, text] : c.files) {
      if (text == "/")
        fs::create_directories(e.generated / name);
      else
        testkit::write_file(e.generated / name, text);
    }
    auto p = palette(e.generated.string());
    if (!c.error.empty()) {
      ASSERT_FALSE(p) << c.want;
      EXPECT_EQ(p.error().text, c.error);
    } else if (c.want.empty()) {
      ASSERT_TRUE(p) << p.error().text;
      EXPECT_FALSE(*p);
    } else {
      ASSERT_TRUE(p && *p) << c.want;
      EXPECT_EQ(jsonvalue::compact(**p), c.want);
    }
  }
}

TEST(MediaTargets, FontFamilyFromGtkSettings) {
  struct Case {
    std::string ini, want;
  } cases[] = {
      {"[Settings]\ngtk-font-name=Rubik 11\n", "Rubik"},
      {"[Settings]\r\ngtk-font-name=Noto Sans Bold 10.5\r\n", "Noto Sans Bold"},
      {"gtk-font-name=Fira Sans\n", "Fira Sans"},
      {"gtk-font-name=\"Inter Display\" 12\n", "Inter Display"},
      {"gtk-font-name=Font 12x\n", "Font 12x"},
      {"gtk-font-name=Odd 1e3\ngtk-font-name=Second 9\n", "Odd"},
      {"gtk-font-name=Back\\slash -inf", "Back\\\\slash"},
      {"  gtk-font-name=Indented 10\n", ""},
      {"[Settings]\n", ""},
  };
  for (const auto& c : cases) {
    Env e;
    testkit::write_file(e.box.config / "gtk-3.0/settings.ini", c.ini);
    auto f = font(e.box.config.string());
    ASSERT_TRUE(f) << c.ini << ": " << f.error().text;
    EXPECT_EQ(*f, c.want) << c.ini;
  }
  Env e;
  EXPECT_EQ(*font(e.box.config.string()), "");
  testkit::write_file(e.box.config / "gtk-3.0/settings.ini", "gtk-font-name=\xff\n");
  EXPECT_EQ(font(e.box.config.string()).error().text, "stream did not contain valid UTF-8");
}

TEST(MediaTargets, CssFillsColoursAndMode) {
  Env e;
  std::vector<ColorRow> rows = {{"bg", {"app_background", "surface"}, "#121318"}, {"fg", {"on_surface"}, "#e3e2e9"}};
  Json pal = *jsonvalue::parse(R"({"surface":"#ABCDEF","on_surface":null})");
  // The template is read before any colour is looked at.
  Json bad = *jsonvalue::parse(R"({"surface":5})");
  EXPECT_EQ(css(e.paths, bad, "x.css", rows).error().text,
            "No such file or directory (os error 2): " + (e.colors / "templates/x.css").string());
  testkit::write_file(e.colors / "templates/x.css", "a{b:${bg};c:${fg}} /* ${mode} */");
  EXPECT_EQ(*css(e.paths, pal, "x.css", rows), "a{b:#ABCDEF;c:#e3e2e9} /* dark */");
  EXPECT_EQ(css(e.paths, bad, "x.css", rows).error().text, "invalid colour value");
  testkit::write_file(e.generated / "theme-meta.json", R"({"mode":"light"})");
  EXPECT_EQ(*css(e.paths, pal, "x.css", rows), "a{b:#ABCDEF;c:#e3e2e9} /* light */");
  testkit::write_file(e.colors / "templates/x.css", "${other}");
  EXPECT_EQ(css(e.paths, pal, "x.css", rows).error().text, "unresolved template field other");
}

TEST(MediaTargets, ProcessOfThisUserAndHomeRunningTheApp) {
  Env e;
  std::string home = e.box.home.string();
  {
    Process asar({"electron", "/usr/lib/pear-desktop/app.asar"}, home);
    EXPECT_TRUE(process_running(home, {"youtube-music", "pear-desktop"}));
    EXPECT_FALSE(process_running(home, {"youtube-music"}));
    EXPECT_FALSE(process_running(home + "/other", {"pear-desktop"}));
  }
  {
    Process named({"/opt/pear-desktop/pear-desktop", "--flag"}, home);
    EXPECT_TRUE(process_running(home, {"pear-desktop"}));
    EXPECT_FALSE(process_running(home, {"pear"}));
  }
  EXPECT_FALSE(process_running(home, {"pear-desktop"}));
  if (::geteuid() == 0 && !testkit::cannot_become(65534)) {
    Process other({"/opt/pear-desktop/pear-desktop", "--other-user"}, home, 65534);
    EXPECT_FALSE(process_running(home, {"pear-desktop"}));
  }
}

TEST(MediaTargets, CdpFlagInTheFlagsFileTheStartScriptReads) {
  const std::string flag = "--remote-debugging-port=9223";
  struct Case {
    std::optional<std::string> before;
    std::string after;
  } cases[] = {
      {std::nullopt, flag + "\n"},
      {"--enable-wayland", "--enable-wayland\n" + flag + "\n"},
      {"--a\n" + flag + "\r\n", "--a\n" + flag + "\r\n"},
      {"--remote-debugging-port=1\n", "--remote-debugging-port=1\n" + flag + "\n"},
  };
  for (const auto& c : cases) {
    Env e;
    fs::path script = e.box.bin / "pear-desktop";
    testkit::write_file(script, "#!/bin/sh\nexec electron $(cat ~/.config/pear-flags.conf) \"$@\"\n", fs::perms(0755));
    fs::path flags = e.box.config / "pear-flags.conf";
    struct stat before{}, after{};
    if (c.before) {
      testkit::write_file(flags, *c.before);
      ::stat(flags.c_str(), &before);
    }
    ASSERT_TRUE(ensure_cdp_flag(e.paths, {"pear-desktop", script.string()}, "pear-flags.conf", 9223));
    EXPECT_EQ(testkit::read_file(flags), c.after);
    ::stat(flags.c_str(), &after);
    if (c.before == c.after) {
      EXPECT_EQ(after.st_ino, before.st_ino) << "rewritten without a change";
    }
    EXPECT_FALSE(fs::exists(e.box.data / "applications"));
  }
  Env e;
  fs::path script = e.box.bin / "pear-desktop";
  testkit::write_file(script, "#!/bin/sh\n# reads pear-flags.conf\n", fs::perms(0755));
  testkit::write_file(e.box.config / "pear-flags.conf", "--a\xff\n");
  EXPECT_EQ(ensure_cdp_flag(e.paths, {"pear-desktop", script.string()}, "pear-flags.conf", 9223).error().text,
            "invalid utf-8 sequence of 1 bytes from index 3");
  testkit::write_file(e.box.config / "pear-flags.conf", "--a\xe2\x82");
  EXPECT_EQ(ensure_cdp_flag(e.paths, {"pear-desktop", script.string()}, "pear-flags.conf", 9223).error().text,
            "incomplete utf-8 byte sequence from index 3");
  // No command found: nothing to change.
  fs::remove(e.box.config / "pear-flags.conf");
  EXPECT_TRUE(ensure_cdp_flag(e.paths, {"pear-desktop", std::nullopt}, "pear-flags.conf", 9223));
  EXPECT_FALSE(fs::exists(e.box.config / "pear-flags.conf"));
}

TEST(MediaTargets, CdpFlagInTheUserCopyOfTheFirstMatchingLauncher) {
  struct Case {
    std::string system, override_before, override_after;
  } cases[] = {
      {"[Desktop Entry]\r\nName=S\r\nExec=spotify %U\r\n", "",
       "[Desktop Entry]\r\nName=S\r\nExec=spotify --remote-debugging-port=8976 %U\r\n"},
      {"Exec=/usr/bin/spotify\nExec=spotify --x", "", "Exec=/usr/bin/spotify --remote-debugging-port=8976\nExec=spotify "
                                                     "--remote-debugging-port=8976 --x"},
      {"Exec=spotify --remote-debugging-port=1 %U\n", "", "Exec=spotify --remote-debugging-port=1 %U\n"},
      {"Exec=env A=1 spotify\n", "", ""},
      {"Exec=spotify\n", "Name=Mine\nExec=  spotify  %U\n", "Name=Mine\nExec=spotify --remote-debugging-port=8976  %U\n"},
  };
  for (const auto& c : cases) {
    Env e;
    testkit::write_file(e.system / "b/applications/spotify.desktop", c.system);
    testkit::write_file(e.system / "b/applications/.desktop", "Exec=spotify\n");
    if (!c.override_before.empty()) testkit::write_file(e.user_launcher("spotify.desktop"), c.override_before);
    testkit::write_file(e.box.bin / "spotify", "\x7f" "ELF binary", fs::perms(0755));
    ASSERT_TRUE(ensure_cdp_flag(e.paths, {"spotify", (e.box.bin / "spotify").string()}, "spotify-flags.conf", 8976));
    fs::path out = e.user_launcher("spotify.desktop");
    if (c.override_after.empty()) {
      EXPECT_FALSE(fs::exists(out)) << c.system;
    } else {
      EXPECT_EQ(testkit::read_file(out), c.override_after) << c.system;
    }
    EXPECT_FALSE(fs::exists(e.user_launcher(".desktop")));
    EXPECT_FALSE(fs::exists(e.box.config / "spotify-flags.conf"));
  }
}

TEST(MediaTargets, LimusicLaunchersGainAndLoseTheModule) {
  Env e;
  std::string prefix = "env \"GTK_MODULES=" + (e.generated / "bin/libnexil-webkit-theme.so").string() + "\" ";
  testkit::write_file(e.system / "a/applications/limusic.desktop", "[Desktop Entry]\nExec=limusic %U\n");
  testkit::write_file(e.system / "b/applications/com.limusic.App.desktop",
                      "Exec=/usr/bin/LiMusic-App\r\nTryExec=limusic\r\n");
  testkit::write_file(e.system / "b/applications/other.desktop", "Exec=other --limusic\n");
  testkit::write_file(e.system / "b/applications/mine.desktop", "Exec=limusic --system\n");
  testkit::write_file(e.user_launcher("mine.desktop"), "Exec=limusic-app --mine\nExec=GTK_MODULES=x limusic\n");
  const std::string system_a = testkit::read_file(e.system / "a/applications/limusic.desktop");

  ASSERT_TRUE(limusic_launchers(e.paths, true));
  EXPECT_EQ(testkit::read_file(e.user_launcher("limusic.desktop")), "[Desktop Entry]\nExec=" + prefix + "limusic %U\n");
  EXPECT_EQ(testkit::read_file(e.user_launcher("com.limusic.App.desktop")),
            "Exec=" + prefix + "/usr/bin/LiMusic-App\r\nTryExec=limusic\r\n");
  EXPECT_EQ(testkit::read_file(e.user_launcher("mine.desktop")),
            "Exec=" + prefix + "limusic-app --mine\nExec=GTK_MODULES=x limusic\n");
  // A launcher that only mentions the app gets a copy, its command unchanged.
  EXPECT_EQ(testkit::read_file(e.user_launcher("other.desktop")), "Exec=other --limusic\n");
  EXPECT_EQ(testkit::read_file(e.system / "a/applications/limusic.desktop"), system_a);

  ASSERT_TRUE(limusic_launchers(e.paths, true));
  EXPECT_EQ(testkit::read_file(e.user_launcher("limusic.desktop")), "[Desktop Entry]\nExec=" + prefix + "limusic %U\n");

  ASSERT_TRUE(limusic_launchers(e.paths, false));
  EXPECT_EQ(testkit::read_file(e.user_launcher("limusic.desktop")), "[Desktop Entry]\nExec=limusic %U\n");
  EXPECT_EQ(testkit::read_file(e.user_launcher("com.limusic.App.desktop")),
            "Exec=/usr/bin/LiMusic-App\r\nTryExec=limusic\r\n");
  EXPECT_EQ(testkit::read_file(e.user_launcher("mine.desktop")),
            "Exec=limusic-app --mine\nExec=GTK_MODULES=x limusic\n");
  EXPECT_EQ(testkit::read_file(e.system / "a/applications/limusic.desktop"), system_a);
}

}  // namespace
}  // namespace accel::media_targets

namespace accel::media_targets {
namespace {

TEST(MediaTargets, SteamRootsInstallAndThemes) {
  app_theming::ThemingWorld w;
  const std::string home = w.box.home.string();
  auto roots = steam_roots(home);
  EXPECT_EQ(roots, (std::array<std::string, 3>{home + "/.steam/steam", home + "/.local/share/Steam",
                                               home + "/.var/app/com.valvesoftware.Steam/.steam/steam"}));
  w.env.set("PATH", w.box.bin.c_str());
  EXPECT_FALSE(steam_installed(home)) << "no root, no steam on PATH";
  w.box.fake("steam");
  EXPECT_TRUE(steam_installed(home));
  fs::remove(w.box.bin / "steam");
  fs::create_directories(roots[2]);
  EXPECT_TRUE(steam_installed(home));

  // One skin reached through a link from another root is listed once; a
  // skin folder without skin.json is not listed at all.
  fs::path real = fs::path(roots[1]) / "millennium/themes/Material-Theme";
  testkit::write_file(real / "skin.json", "{}");
  fs::create_directories(fs::path(roots[0]).parent_path());
  fs::create_symlink(roots[1], roots[0]);
  fs::create_directories(fs::path(roots[2]) / "millennium/themes/Material-Theme");
  EXPECT_EQ(steam_themes(home), std::vector<std::string>{fs::canonical(real).string()});
}

TEST(MediaTargets, LaunchersUserFirstThenTheDataDirsInOrder) {
  app_theming::ThemingWorld w;
  fs::path user = w.box.home / ".local/share/applications";
  fs::path a = w.box.root / "a", b = w.box.root / "b";
  testkit::write_file(user / "z.desktop", "");
  testkit::write_file(user / ".desktop", "");
  testkit::write_file(user / "notes.txt", "");
  testkit::write_file(b / "applications/a.desktop", "");
  testkit::write_file(a / "applications/y.desktop", "");
  testkit::write_file(a / "applications/b.desktop", "");
  w.env.set("XDG_DATA_DIRS", (b.string() + ":" + (w.box.root / "missing").string() + "::" + a.string()).c_str());
  EXPECT_EQ(launchers(w.box.home.string()),
            (std::vector<std::string>{(user / "z.desktop").string(), (b / "applications/a.desktop").string(),
                                      (a / "applications/b.desktop").string(), (a / "applications/y.desktop").string()}));
  w.env.set("XDG_DATA_DIRS", nullptr);
  auto unset = launchers(w.box.home.string());
  ASSERT_FALSE(unset.empty());
  EXPECT_EQ(unset.front(), (user / "z.desktop").string());
  for (std::size_t i = 1; i < unset.size(); ++i)
    EXPECT_TRUE(unset[i].starts_with("/usr/local/share/applications/") || unset[i].starts_with("/usr/share/applications/"))
        << unset[i];
}

}  // namespace
}  // namespace accel::media_targets
