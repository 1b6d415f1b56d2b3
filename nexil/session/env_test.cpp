#include "nexil/session/env.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "tests/testkit/testkit.h"

namespace nexil::session {
namespace {

TEST(Env, FirstValueWinsAndListIsSorted) {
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
}

TEST(Env, Compositor) {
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
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Compositor(NewEnv(c.env)), c.want) << testing::PrintToString(c.env);
  EXPECT_TRUE(desktopIs(NewEnv({"XDG_CURRENT_DESKTOP=KDE:Niri"}), "NIRI"));
  EXPECT_FALSE(desktopIs(NewEnv({"XDG_CURRENT_DESKTOP="}), ""));
}

TEST(Env, ShellDisplayOnJayNeedsTheJaySocket) {
  testkit::Sandbox box;
  std::vector<std::string> vars = {"XDG_CURRENT_DESKTOP=jay", "WAYLAND_DISPLAY=wayland-1",
                                   "XDG_RUNTIME_DIR=" + box.runtime.string()};
  EXPECT_EQ(ShellDisplay(NewEnv(vars)), "");

  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = (box.runtime / "wayland-1.jay").string();
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  std::copy(path.begin(), path.end(), addr.sun_path);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(ShellDisplay(NewEnv(vars)), "wayland-1.jay");
  vars[1] = "WAYLAND_DISPLAY=wayland-1.jay";
  EXPECT_EQ(JayDisplay(NewEnv(vars)), "wayland-1.jay");
  close(fd);

  EXPECT_EQ(ShellDisplay(NewEnv({"XDG_CURRENT_DESKTOP=niri", "WAYLAND_DISPLAY=wayland-3"})), "wayland-3");
  EXPECT_EQ(runtimeDirOf(NewEnv({})), "/run/user/" + std::to_string(getuid()));
}

TEST(Env, ConfigFilePrefersARealLegacyDirectory) {
  testkit::Sandbox box;
  Env env = NewEnv({"XDG_CONFIG_HOME=" + box.config.string()});
  EXPECT_EQ(ConfigFile(env), (box.config / "nexil/config.json").string());
  std::filesystem::create_directories(box.config / "nexil");
  std::filesystem::create_directories(box.config / "vivid-lattice");
  EXPECT_EQ(ConfigFile(env), (box.config / "vivid-lattice/config.json").string());
  std::filesystem::remove(box.config / "vivid-lattice");
  std::filesystem::create_directories(box.root / "elsewhere");
  std::filesystem::create_directory_symlink(box.root / "elsewhere", box.config / "vivid-lattice");
  EXPECT_EQ(ConfigFile(env), (box.config / "nexil/config.json").string());
  std::filesystem::remove(box.config / "nexil");
  EXPECT_EQ(ConfigFile(env), (box.config / "vivid-lattice/config.json").string());
}

}  // namespace
}  // namespace nexil::session
