/*
 * Checks the environment table, the session questions and the path predicates against small
 * made-up sessions. Most tests build a table with NewEnv from literal entries and compare a single
 * answer; the table-driven ones print the failing case beside the mismatch. Tests that create
 * files, links or sockets do so inside a testkit::Sandbox, and several change that tree step by
 * step, so the order of their statements matters.
 */
#include "nexil/session/env.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "base/xdg.h"
#include "tests/testkit/testkit.h"

namespace nexil::session {
namespace {

TEST(Env, FirstValueWinsAndListIsSorted) {
  // One entry for each parsing rule: a repeated name, a text without "=", a value that itself
  // holds "=", and an empty value, which still makes the name present.
  Env env = NewEnv({"A=1", "A=2", "B", "C=x=y", "E="});
  EXPECT_EQ(env.Get("A"), "1");
  EXPECT_FALSE(env.Has("B"));
  EXPECT_EQ(env.Get("C"), "x=y");
  EXPECT_TRUE(env.Has("E"));
  EXPECT_EQ(env.Get("E"), "");
  env.Set("B", "2");
  EXPECT_EQ(env.List(), (std::vector<std::string>{"A=1", "B=2", "C=x=y", "E="}));
  EXPECT_EQ(NewEnv({"HOME=/h"}).home("XDG_CONFIG_HOME", ".config"), "/h/.config");
  EXPECT_EQ(NewEnv({"HOME=/h", "XDG_CONFIG_HOME=/c"}).home("XDG_CONFIG_HOME", ".config"), "/c");
  // An empty and a relative value are both passed over in favour of HOME.
  for (const char* value : {"XDG_CONFIG_HOME=", "XDG_CONFIG_HOME=rel/dir"})
    EXPECT_EQ(NewEnv({"HOME=/h", value}).home("XDG_CONFIG_HOME", ".config"), "/h/.config") << value;
}

TEST(Env, SetIfEmptyFillsAbsentAndEmptyOnly) {
  Env env = NewEnv({"EMPTY=", "FULL=mine"});
  EXPECT_TRUE(env.setIfEmpty("EMPTY", "x"));
  // Storing an empty value under an absent name counts as a change. The name is then present but
  // still empty, so the next call can fill it.
  EXPECT_TRUE(env.setIfEmpty("ABSENT", ""));
  EXPECT_TRUE(env.Has("ABSENT"));
  EXPECT_TRUE(env.setIfEmpty("ABSENT", "y"));
  EXPECT_FALSE(env.setIfEmpty("FULL", "theirs"));
  EXPECT_EQ(env.List(), (std::vector<std::string>{"ABSENT=y", "EMPTY=x", "FULL=mine"}));
}

TEST(Env, ForeignCompositor) {
  struct Case {
    std::vector<std::string> env;
    bool want;
  } cases[] = {
      {{"XDG_CURRENT_DESKTOP=kelbo"}, true},
      {{"XDG_CURRENT_DESKTOP=GNOME:Jay"}, true},
      {{"XDG_CURRENT_DESKTOP=Hyprland"}, true},
      {{"XDG_CURRENT_DESKTOP=umbriel"}, true},
      // niri anywhere in the list wins over everything else.
      {{"XDG_CURRENT_DESKTOP=hyprland:niri", "UMBRIEL_SOCKET=/u"}, false},
      {{"XDG_CURRENT_DESKTOP=GNOME", "KELBO_SOCKET=/k"}, true},
      {{"UMBRIEL_SOCKET=/u"}, true},
      {{"HYPRLAND_INSTANCE_SIGNATURE=sig"}, true},
      {{"NIRI_SOCKET=/n"}, false},
      {{"XDG_CURRENT_DESKTOP=GNOME", "UMBRIEL_SOCKET="}, false},
      {{}, false},
  };
  // One statement serves all the cases, so the environment is printed to tell which of them
  // failed.
  for (const auto& c : cases) EXPECT_EQ(foreignCompositor(NewEnv(c.env)), c.want) << testing::PrintToString(c.env);
}

TEST(Env, Compositor) {
  // The cases fix three orders: the first known name in the list wins, any text in the list
  // silences the sockets, and among sockets umbriel comes before niri and niri before hyprland.
  struct Case {
    std::vector<std::string> env;
    std::string want;
  } cases[] = {
      {{"XDG_CURRENT_DESKTOP=KDE:Niri"}, "niri"},
      {{"UMBRIEL_SOCKET=/u", "NIRI_SOCKET=/n"}, "umbriel"},
      {{"NIRI_SOCKET=/n", "HYPRLAND_INSTANCE_SIGNATURE=x"}, "niri"},
      {{"HYPRLAND_INSTANCE_SIGNATURE=x"}, "hyprland"},
      {{"XDG_CURRENT_DESKTOP=sway", "NIRI_SOCKET=/n"}, ""},
      {{"XDG_CURRENT_DESKTOP=kelbo"}, ""},
      {{"XDG_CURRENT_DESKTOP=Hyprland"}, "hyprland"},
      {{"XDG_CURRENT_DESKTOP=GNOME:jay:niri"}, "jay"},
      {{"XDG_CURRENT_DESKTOP=niri-session"}, ""},
      {{"XDG_CURRENT_DESKTOP=", "NIRI_SOCKET=/n"}, "niri"},
      {{"XDG_CURRENT_DESKTOP=GNOME", "UMBRIEL_SOCKET=/u"}, ""},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Compositor(NewEnv(c.env)), c.want) << testing::PrintToString(c.env);
  EXPECT_TRUE(desktopIs(NewEnv({"XDG_CURRENT_DESKTOP=KDE:Niri"}), "NIRI"));
  // An empty list matches nothing, not even an empty name.
  EXPECT_FALSE(desktopIs(NewEnv({"XDG_CURRENT_DESKTOP="}), ""));
  // A part must match as a whole; a shared beginning is not enough.
  EXPECT_FALSE(desktopIs(NewEnv({"XDG_CURRENT_DESKTOP=niri-session"}), "niri"));
}

TEST(Env, ShellDisplayOnJayNeedsTheJaySocket) {
  testkit::Sandbox box;
  std::vector<std::string> vars = {"XDG_CURRENT_DESKTOP=jay", "WAYLAND_DISPLAY=wayland-1",
                                   "XDG_RUNTIME_DIR=" + box.runtime.string()};
  // Nothing is bound yet, so the display is refused although the variables name it.
  EXPECT_EQ(ShellDisplay(NewEnv(vars)), "");

  // Binding alone puts the socket into the file system. Nothing listens on it, as the code under
  // test only looks at the type of the path and does not connect.
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = (box.runtime / "wayland-1.jay").string();
  // sun_path is a small fixed array, so a long sandbox path has to stop the test here, before the
  // copy runs past its end. The strict comparison leaves room for the closing NUL, which the
  // zeroed `addr` already holds.
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  std::copy(path.begin(), path.end(), addr.sun_path);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(ShellDisplay(NewEnv(vars)), "wayland-1.jay");
  // A display that already carries the suffix must not get a second one.
  vars[1] = "WAYLAND_DISPLAY=wayland-1.jay";
  EXPECT_EQ(JayDisplay(NewEnv(vars)), "wayland-1.jay");
  // An absolute display is examined where it is; only the desktop list
  // makes a Jay session.
  vars[1] = "WAYLAND_DISPLAY=" + path;
  EXPECT_EQ(JayDisplay(NewEnv(vars)), path);
  vars[1] = "WAYLAND_DISPLAY=wayland-1";
  vars[0] = "XDG_CURRENT_DESKTOP=niri";
  // The socket is still there, but the desktop list no longer names jay. ShellDisplay then hands
  // WAYLAND_DISPLAY on without looking for a socket.
  EXPECT_EQ(JayDisplay(NewEnv(vars)), "");
  EXPECT_EQ(ShellDisplay(NewEnv(vars)), "wayland-1");
  close(fd);
  // A file of that name is no socket.
  testkit::write_file(box.runtime / "wayland-2.jay", "");
  EXPECT_EQ(JayDisplay(NewEnv(
                {"XDG_CURRENT_DESKTOP=jay", "WAYLAND_DISPLAY=wayland-2", "XDG_RUNTIME_DIR=" + box.runtime.string()})),
            "");

  EXPECT_EQ(ShellDisplay(NewEnv({"XDG_CURRENT_DESKTOP=niri", "WAYLAND_DISPLAY=wayland-3"})), "wayland-3");
  EXPECT_EQ(runtimeDirOf(NewEnv({})), "/run/user/" + std::to_string(getuid()));
  EXPECT_EQ(runtimeDirOf(NewEnv({"XDG_RUNTIME_DIR="})), "/run/user/" + std::to_string(getuid()));
  EXPECT_EQ(runtimeDirOf(NewEnv({"XDG_RUNTIME_DIR=/r"})), "/r");
}

TEST(Env, ConfigFilePrefersARealLegacyDirectory) {
  testkit::Sandbox box;
  Env env = NewEnv({"XDG_CONFIG_HOME=" + box.config.string()});
  // Neither directory exists yet; the product path is the answer all the same.
  EXPECT_EQ(ConfigFile(env), (box.config / "nexil/config.json").string());
  std::filesystem::create_directories(box.config / "nexil");
  std::filesystem::create_directories(box.config / "vivid-lattice");
  // With two real directories the legacy one is taken.
  EXPECT_EQ(ConfigFile(env), (box.config / "vivid-lattice/config.json").string());
  // This removes empty directories only, which works because ConfigFile merely names the file and
  // creates nothing.
  std::filesystem::remove(box.config / "vivid-lattice");
  std::filesystem::create_directories(box.root / "elsewhere");
  std::filesystem::create_directory_symlink(box.root / "elsewhere", box.config / "vivid-lattice");
  // The legacy path is now a link and gives way to the real product directory; once that is
  // removed below, the link is taken.
  EXPECT_EQ(ConfigFile(env), (box.config / "nexil/config.json").string());
  std::filesystem::remove(box.config / "nexil");
  EXPECT_EQ(ConfigFile(env), (box.config / "vivid-lattice/config.json").string());
}

TEST(Env, ConfigFileFallsBackToHome) {
  EXPECT_EQ(ConfigFile(NewEnv({"HOME=/nonexistent/h"})), "/nonexistent/h/.config/nexil/config.json");
  EXPECT_EQ(ConfigFile(NewEnv({"HOME=/nonexistent/h", "XDG_CONFIG_HOME="})),
            "/nonexistent/h/.config/nexil/config.json");
  testkit::ScopedEnv standIn;
  // With no HOME in the table, the home comes from the value set here.
  standIn.set("NEXIL_TEST_PASSWORD_HOME", "/pw");
  EXPECT_EQ(ConfigFile(NewEnv({})), "/pw/.config/nexil/config.json");
  standIn.set("NEXIL_TEST_PASSWORD_HOME", "");
  // A relative HOME does not count, and the emptied value offers no other home, so the lookup
  // throws.
  EXPECT_THROW(ConfigFile(NewEnv({"HOME=rel"})), base::NoHome);
}

// A legacy link to nothing, or to a file, is never taken.
TEST(Env, ConfigFileIgnoresALegacyPathThatIsNoDirectory) {
  testkit::Sandbox box;
  Env env = NewEnv({"XDG_CONFIG_HOME=" + box.config.string()});
  // lstat succeeds on this link; it is isDir, following it to a missing target, that rules it out.
  std::filesystem::create_symlink(box.root / "missing", box.config / "vivid-lattice");
  EXPECT_EQ(ConfigFile(env), (box.config / "nexil/config.json").string());
  std::filesystem::remove(box.config / "vivid-lattice");
  testkit::write_file(box.config / "vivid-lattice", "");
  EXPECT_EQ(ConfigFile(env), (box.config / "nexil/config.json").string());
}

TEST(Env, PathPredicatesFollowLinks) {
  testkit::Sandbox box;
  const auto dir = box.root / "p";
  std::filesystem::create_directories(dir / "sub");
  testkit::write_file(dir / "plain", "", std::filesystem::perms(0644));
  testkit::write_file(dir / "owner", "", std::filesystem::perms(0700));
  // Mode 0601 lets only others execute the file, which is still enough for `executable`.
  testkit::write_file(dir / "other", "", std::filesystem::perms(0601));
  std::filesystem::create_symlink(dir / "owner", dir / "to-owner");
  std::filesystem::create_symlink(dir / "sub", dir / "to-sub");
  std::filesystem::create_symlink(dir / "missing", dir / "dangling");
  // The directory gets execute bits for sure, so `executable` can refuse it only for being a
  // directory.
  std::filesystem::permissions(dir / "sub", std::filesystem::perms(0755));
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock = (dir / "s").string();
  ASSERT_LT(sock.size(), sizeof addr.sun_path);
  std::copy(sock.begin(), sock.end(), addr.sun_path);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::filesystem::create_symlink(dir / "s", dir / "to-s");

  // The socket counts as executable as well: bind creates it with mode 0777 less the umask, and
  // the predicate rules out directories alone.
  struct Case {
    std::string name;
    bool executable, dir, file, socket;
  } cases[] = {
      {"plain", false, false, true, false},     {"owner", true, false, true, false},
      {"other", true, false, true, false},      {"to-owner", true, false, true, false},
      {"sub", false, true, false, false},       {"to-sub", false, true, false, false},
      {"dangling", false, false, false, false}, {"absent", false, false, false, false},
      {"s", true, false, false, true},          {"to-s", true, false, false, true},
  };
  for (const auto& c : cases) {
    const std::string p = (dir / c.name).string();
    EXPECT_EQ(executable(p), c.executable) << c.name;
    EXPECT_EQ(isDir(p), c.dir) << c.name;
    EXPECT_EQ(isFile(p), c.file) << c.name;
    EXPECT_EQ(isSocket(p), c.socket) << c.name;
  }
  close(fd);
}

TEST(Env, LookPathSearchesTheTablesOwnPath) {
  testkit::Sandbox box;
  const auto a = box.root / "a", b = box.root / "b";
  std::filesystem::create_directories(a / "tool");  // a directory is not a program
  std::filesystem::create_directories(b);
  testkit::write_file(a / "data", "", std::filesystem::perms(0644));
  testkit::write_file(b / "tool", "", std::filesystem::perms(0755));
  // The doubled colon makes an empty part in the middle, and the last directory ends in a slash.
  // "tool" must be found in `b` after the directory of that name in `a` has been refused.
  const std::string both = a.string() + "::" + b.string() + "/";
  EXPECT_TRUE(lookPath(NewEnv({"PATH=" + both}), "tool"));
  EXPECT_FALSE(lookPath(NewEnv({"PATH=" + a.string()}), "tool"));
  EXPECT_FALSE(lookPath(NewEnv({"PATH=" + both}), "data"));
  EXPECT_FALSE(lookPath(NewEnv({"PATH=" + both}), "missing"));
  EXPECT_FALSE(lookPath(NewEnv({"PATH="}), "sh"));
  // Not the process's own PATH, which does hold sh.
  EXPECT_FALSE(lookPath(NewEnv({}), "sh"));
  // A directory that does not exist is passed over, and the search goes on to the next one.
  EXPECT_TRUE(lookPath(NewEnv({"PATH=/nonexistent:/bin"}), "sh"));
}

}  // namespace
}  // namespace nexil::session
