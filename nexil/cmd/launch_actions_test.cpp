#include "nexil/cmd/launch_actions.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "nexil/session/launch.h"
#include "tests/testkit/testkit.h"

namespace nexil::cmd {
namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

// Stands in for the exec: records what would have replaced the process
// and reports it refused, so the handler returns.
struct Recorder {
  std::string path;
  V argv, env;
  int calls = 0;
  ExecFn fn() {
    return [this](const std::string& p, const V& a, const V& e) {
      ++calls;
      path = p;
      argv = a;
      env = e;
      return std::string("refused for the test");
    };
  }
  std::string var(const std::string& name) const {
    for (const auto& kv : env) {
      if (kv.starts_with(name + "=")) return kv.substr(name.size() + 1);
    }
    return "<unset>";
  }
};

class LaunchActions : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* p : {"foot", "systemctl", "loginctl", "gtk-launch", "xdg-open", "cmd"}) box_.fake(p);
    env_.set("PATH", box_.bin.c_str());
    env_.set("NEXIL_TEST_SYSTEM_ROOT", system_.c_str());
    env_.set("XDG_RUNTIME_DIR", box_.runtime.c_str());
    cwd_ = fs::current_path();
  }
  void TearDown() override { fs::current_path(cwd_); }

  int run(int (*handler)(Args, const ExecFn&), const V& args) {
    ::testing::internal::CaptureStderr();
    const int code = handler(args, rec_.fn());
    err_ = ::testing::internal::GetCapturedStderr();
    return code;
  }

  testkit::Sandbox box_;
  testkit::ScopedEnv env_;
  fs::path system_ = box_.root / "system";
  fs::path cwd_;
  Recorder rec_;
  std::string err_;
};

TEST_F(LaunchActions, ArgumentRules) {
  struct Case {
    int (*handler)(Args, const ExecFn&);
    V args;
  };
  const std::vector<Case> cases = {
      {runExecAt, {}},
      {runExecAt, {"/tmp"}},
      {runParentBound, {"1", "cmd"}},
      {runParentBound, {"0", "cmd"}},
      {runParentBound, {"-5", "cmd"}},
      {runParentBound, {"abc", "cmd"}},
      {runParentBound, {"12x", "cmd"}},
      {runParentBound, {"", "cmd"}},
      {runParentBound, {"5"}},
      {runLaunchApp, {"", ""}},
      {runOpenDirectory, {}},
      {runOpenDirectory, {""}},
      {runOpenDirectory, {"/a", "/b"}},
      {runPowerAction, {}},
      {runPowerAction, {"halt"}},
      {runPowerAction, {"Reboot"}},
      {runPowerAction, {"suspend", "--firmware-setup"}},
      {runPowerAction, {"reboot", "--firmware"}},
      {runPowerAction, {"reboot", "--firmware-setup", "x"}},
      {runExecAt, {"", ""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.handler, c.args), 2) << testing::PrintToString(c.args);
    EXPECT_EQ(err_, "");
  }
  EXPECT_EQ(rec_.calls, 0);
}

TEST_F(LaunchActions, ProgramsAreFoundOnPathOrTakenAsGiven) {
  EXPECT_EQ(run(runExecAt, {"", "nosuch", "a"}), 127);
  EXPECT_EQ(err_, "nexil launch: exec: \"nosuch\": executable file not found in $PATH\n");
  EXPECT_EQ(rec_.calls, 0);
  EXPECT_EQ(run(runExecAt, {"", "cmd", "a", ""}), 127);
  EXPECT_EQ(rec_.path, (box_.bin / "cmd").string());
  EXPECT_EQ(rec_.argv, (V{"cmd", "a", ""}));
  EXPECT_EQ(err_, "nexil launch: refused for the test\n");
  EXPECT_EQ(run(runExecAt, {"", "./rel/prog"}), 127);
  EXPECT_EQ(rec_.path, "./rel/prog");
}

TEST_F(LaunchActions, ExecAtEntersTheDirectoryWhenItCan) {
  const fs::path dir = box_.root / "work";
  fs::create_directories(dir);
  run(runExecAt, {dir.string(), "cmd"});
  EXPECT_EQ(fs::current_path(), dir);
  EXPECT_EQ(rec_.var("PWD"), dir.string());
  fs::current_path(cwd_);
  env_.set("PWD", cwd_.c_str());
  for (const std::string& where : {std::string(), (box_.root / "missing").string()}) {
    run(runExecAt, {where, "cmd"});
    EXPECT_EQ(fs::current_path(), cwd_);
    EXPECT_EQ(rec_.var("PWD"), cwd_.string());
  }
}

TEST_F(LaunchActions, ApplicationEnvironment) {
  session::Env env = session::NewEnv({"QT_SCALE_FACTOR=2", "GDK_SCALE=2", "mesa_glthread=true",
                                      "NEXIL_SHELL_GPU_POLICY_VARS=AMD_VULKAN_ICD  RADV_PERFTEST",
                                      "AMD_VULKAN_ICD=RADV", "RADV_PERFTEST=gpl", "NEXIL_CLI=/x/nexil",
                                      "NEXIL_BASH_LAUNCHER=/x/l", "NEXIL_DISABLE_HOT_RELOAD=1", "XCURSOR_SIZE=",
                                      "PATH=/home/u/.local/bin:/usr/bin::", "DISPLAY=:0", "WAYLAND_DISPLAY=wayland-1",
                                      "HOME=/home/u"});
  const std::map<std::string, std::string> manager = {
      {"PATH", "/usr/bin:/bin"},       {"GDK_SCALE", "1"},         {"RADV_PERFTEST", "aco"},
      {"XCURSOR_SIZE", "24"},          {"XCURSOR_THEME", "Adwaita"}, {"LANG", ""},
      {"WAYLAND_DISPLAY", "wayland-0"}, {"NIRI_SOCKET", ""},          {"QT_PLUGIN_PATH", "/qt"}};
  applicationEnvironment(env, manager);
  EXPECT_EQ(env.List(), (V{"DISPLAY=:0", "GDK_SCALE=1", "HOME=/home/u", "PATH=/usr/bin:/bin:/home/u/.local/bin",
                           "QT_PLUGIN_PATH=/qt", "RADV_PERFTEST=aco", "WAYLAND_DISPLAY=wayland-0",
                           "XCURSOR_SIZE=", "XCURSOR_THEME=Adwaita", "_JAVA_AWT_WM_NONREPARENTING=1"}));

  // Without a manager: the shell's settings still go, the rest stays.
  session::Env alone = session::NewEnv({"QT_SCALE_FACTOR=2", "PATH=/a::/b", "_JAVA_AWT_WM_NONREPARENTING=0",
                                        "DISPLAY=:1"});
  applicationEnvironment(alone, std::nullopt);
  EXPECT_EQ(alone.List(), (V{"DISPLAY=:1", "PATH=/a::/b", "_JAVA_AWT_WM_NONREPARENTING=0"}));
  session::Env noDisplay = session::NewEnv({"DISPLAY="});
  applicationEnvironment(noDisplay, std::nullopt);
  EXPECT_FALSE(noDisplay.Has("_JAVA_AWT_WM_NONREPARENTING"));
}

TEST_F(LaunchActions, LaunchAppInAScopeOnlyWithAUsableManager) {
  box_.fake("systemd-run");
  env_.set("QT_SCALE_FACTOR", "2");
  // No manager socket: started directly.
  EXPECT_EQ(run(runLaunchApp, {"", "", "foot", "-e", "top"}), 127);
  EXPECT_EQ(rec_.argv, (V{"foot", "-e", "top"}));
  EXPECT_EQ(rec_.var("QT_SCALE_FACTOR"), "<unset>");

  // A manager that answers: a scope, the name as its description.
  testkit::write_file(box_.runtime / "systemd/private", "");
  box_.fake("systemctl").answer({.out = "PATH=/nowhere:" + box_.bin.string() + "\nQT_SCALE_FACTOR=1.5\n"});
  run(runLaunchApp, {"", "", "foot"});
  EXPECT_EQ(rec_.argv, (V{(box_.bin / "systemd-run").string(), "--user", "--quiet", "--collect", "--same-dir",
                          "--scope", "--", "foot"}));
  EXPECT_EQ(rec_.var("QT_SCALE_FACTOR"), "1.5");
  EXPECT_EQ(rec_.var("PATH"), "/nowhere:" + box_.bin.string());
  EXPECT_EQ(std::string(std::getenv("PATH")), "/nowhere:" + box_.bin.string());
  const fs::path dir = box_.root / "app";
  fs::create_directories(dir);
  run(runLaunchApp, {"Foot Terminal", dir.string(), "foot"});
  EXPECT_EQ(rec_.argv[6], "--description=Foot Terminal");
  EXPECT_EQ(rec_.var("PWD"), dir.string());

  // Without systemd-run on the path the manager does not matter.
  fs::remove(box_.bin / "systemd-run");
  run(runLaunchApp, {"x", "", "foot"});
  EXPECT_EQ(rec_.argv, (V{"foot"}));
}

TEST_F(LaunchActions, DirectoryDesktopID) {
  struct Case {
    std::string handler;
    V installed;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"org.kde.dolphin.desktop\n", {}, "org.kde.dolphin"},
      {"  Thunar.desktop ", {}, "Thunar"},
      {"nautilus", {}, "nautilus"},
      {"Kitty-open.desktop", {"nemo", "thunar"}, "thunar"},
      {"my-terminal.desktop", {"pcmanfm-qt"}, "pcmanfm-qt"},
      {"FOOT.desktop", {"org.gnome.Nautilus", "org.kde.dolphin"}, "org.gnome.Nautilus"},
      {"", {"nemo"}, "nemo"},
      {"xterm", {}, ""},
  };
  for (const Case& c : cases) {
    auto isRegular = [&](const std::string& path) {
      for (const auto& id : c.installed) {
        if (path == session::systemPath("/usr/share/applications/" + id + ".desktop")) return true;
      }
      return false;
    };
    EXPECT_EQ(directoryDesktopID(c.handler, isRegular), c.want) << c.handler;
  }
}

TEST_F(LaunchActions, OpenDirectory) {
  // No xdg-mime and no file manager: xdg-open.
  EXPECT_EQ(run(runOpenDirectory, {"/d"}), 127);
  EXPECT_EQ(rec_.argv, (V{"xdg-open", "/d"}));
  box_.fake("xdg-mime").answer({.out = "org.kde.dolphin.desktop\n"});
  run(runOpenDirectory, {"/d"});
  EXPECT_EQ(rec_.argv, (V{"gtk-launch", "org.kde.dolphin", "/d"}));
  EXPECT_EQ(box_.fake("xdg-mime").calls().back().argv, (V{"xdg-mime", "query", "default", "inode/directory"}));
  // A terminal as the folder handler: the installed file manager instead.
  box_.fake("xdg-mime").answer({.out = "kitty-open.desktop\n"});
  testkit::write_file(system_ / "usr/share/applications/nemo.desktop", "");
  run(runOpenDirectory, {"/d"});
  EXPECT_EQ(rec_.argv, (V{"gtk-launch", "nemo", "/d"}));
  // A failing xdg-mime counts as no answer; a directory is no installed entry.
  box_.fake("xdg-mime").answer({.exit_code = 1, .out = "org.kde.dolphin.desktop\n"});
  fs::remove(system_ / "usr/share/applications/nemo.desktop");
  fs::create_directories(system_ / "usr/share/applications/nemo.desktop");
  run(runOpenDirectory, {"/d"});
  EXPECT_EQ(rec_.argv, (V{"xdg-open", "/d"}));
  // Without gtk-launch an id is no use.
  box_.fake("xdg-mime").answer({.out = "thunar.desktop\n"});
  fs::remove(box_.bin / "gtk-launch");
  run(runOpenDirectory, {"/d"});
  EXPECT_EQ(rec_.argv, (V{"xdg-open", "/d"}));
}

TEST_F(LaunchActions, PowerOnBothKindsOfHost) {
  struct Case {
    V args;
    bool systemd;
    V want;
  };
  const std::vector<Case> cases = {
      {{"reboot", "--firmware-setup"}, true, {"systemctl", "reboot", "--firmware-setup", "-i"}},
      {{"reboot", "--firmware-setup"}, false, {"loginctl", "--ignore-inhibitors", "reboot", "--firmware-setup"}},
      {{"suspend"}, true, {"systemctl", "suspend", "-i"}},
      {{"poweroff"}, false, {"loginctl", "--ignore-inhibitors", "poweroff"}},
      {{"hibernate"}, true, {"systemctl", "hibernate", "-i"}},
  };
  for (const Case& c : cases) {
    fs::remove_all(system_ / "run/systemd/system");
    if (c.systemd) fs::create_directories(system_ / "run/systemd/system");
    EXPECT_EQ(run(runPowerAction, c.args), 127);
    EXPECT_EQ(rec_.argv, c.want);
    EXPECT_EQ(rec_.path, (box_.bin / c.want[0]).string());
  }
}

}  // namespace
}  // namespace nexil::cmd
