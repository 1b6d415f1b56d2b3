#include "nexil/installer/conflicts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "tests/fakes/systemctl_manager.h"
#include "tests/testkit/testkit.h"

namespace nexil::installer {
namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

// The order the report asks in: the nine other shells, then the ten
// conflicts.
constexpr int kShellCall = 1;
constexpr int kConflictCall = 10;
enum Conflict { Mako, Swaync, Waybar, Ironbar, Eww, Ags, Hyprpaper, Swww, Mpvpaper, Wpaperd };

struct Outcome {
  int code;
  std::string out;
};

class ConflictsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("PATH", box_.bin.c_str());
    env_.set("XDG_RUNTIME_DIR", box_.runtime.c_str());
    env_.set("HOME", box_.home.c_str());
    env_.set("XDG_CONFIG_HOME", box_.config.c_str());
  }

  Outcome run(const V& args, const prebuilt::Context& ctx = {}) {
    base::proc::StringWriter out;
    int code = ConflictCommand(ctx, args, out);
    return {code, out.text()};
  }

  testkit::Sandbox box_;
  testkit::ScopedEnv env_;
};

// Each manager answering for a few packages, and the report it gives
// (without a user manager: no service lines).
TEST_F(ConflictsTest, TheReportByManager) {
  struct Case {
    const char* name;
    V programs;  // on PATH, answering "not installed" unless listed below
    std::string asked;
    std::map<int, testkit::Answer> answers;  // of `asked`, by call
    std::string want;
    V wantArgs;  // of `asked`'s first call, less the package
  };
  const testkit::Answer none{.exit_code = 1};
  const std::vector<Case> cases = {
      {"pacman, one answering another name",
       {"pacman", "xbps-query", "rpm", "dpkg"},
       "pacman",
       {{kShellCall + 1, {.out = "Name            : noctalia-shell\n"}},
        {kConflictCall + Mako, {.out = "Version : 1.9\n"}},
        {kConflictCall + Waybar, {.out = "Repository : extra\nName:\nName            : waybar-git\nName: x\n"}}},
       "manager\tpacman\nshell\tnoctalia-shell\nconflict\tmako (Notification Daemon)\n"
       "conflict\twaybar-git (provides waybar, Status Bar)\n",
       {"pacman", "-Qi"}},
      {"xbps on Void",
       {"xbps-query", "rpm"},
       "xbps-query",
       {{kConflictCall + Swww, {.out = "swww-0.9.5_1\n"}}},
       "manager\txbps\nconflict\tswww (Wallpaper Daemon)\n",
       {"xbps-query", "-p", "pkgver"}},
      {"rpm before dpkg",
       {"rpm", "dpkg"},
       "rpm",
       {{kConflictCall + Ags, {.out = "ags-1.8-1.fc41.x86_64\n"}}},
       "manager\trpm\nconflict\tags (Shell System)\n",
       {"rpm", "-q"}},
      {"dpkg with its two installed states",
       {"dpkg"},
       "dpkg",
       {{kConflictCall + Mako, {.out = "Package: mako\nStatus: deinstall ok config-files\n"}},
        {kConflictCall + Swaync, {.out = "Package: swaync\nStatus: hold ok installed\n"}},
        {kConflictCall + Eww, {.exit_code = 1, .out = "Status: install ok installed\n"}},
        {kConflictCall + Wpaperd, {.out = "Package: wpaperd\nStatus: install ok installed\n"}}},
       "manager\tdpkg\nconflict\tswaync (Notification Daemon)\nconflict\twpaperd (Wallpaper Daemon)\n",
       {"dpkg", "-s"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::Sandbox box;
    testkit::ScopedEnv env;
    env.set("PATH", box.bin.c_str());
    env.set("XDG_RUNTIME_DIR", box.runtime.c_str());
    env.set("LC_ALL", "de_DE.UTF-8");
    for (const auto& p : c.programs) box.fake(p).answer(none);
    auto asked = box.fake(c.asked);
    asked.answer(none);
    for (const auto& [n, a] : c.answers) asked.answer_call(n, a);
    base::proc::StringWriter out;
    EXPECT_EQ(ConflictCommand({}, {}, out), 0);
    EXPECT_EQ(out.text(), c.want);
    auto calls = asked.calls();
    ASSERT_EQ(calls.size(), 19u);
    V first = c.wantArgs;
    first.push_back("cachyos-niri-noctalia");
    EXPECT_EQ(calls[0].argv, first);
    EXPECT_EQ(calls.back().argv.back(), "wpaperd");
    EXPECT_EQ(calls[0].env.at("LC_ALL"), "C");
  }
}

TEST_F(ConflictsTest, WithoutAManagerPrograms) {
  box_.fake("waybar");
  box_.fake("caelestia-shell");
  auto got = run({});
  EXPECT_EQ(got.code, 0);
  EXPECT_EQ(got.out, "manager\t\nshell\tcaelestia-shell\nconflict\twaybar (Status Bar)\n");
}

TEST_F(ConflictsTest, ServicesOnlyWithAUsableManager) {
  for (const char* p : {"mako", "swaync", "waybar", "eww"}) box_.fake(p);
  const std::string conflicts =
      "manager\t\nconflict\tmako (Notification Daemon)\nconflict\tswaync (Notification Daemon)\n"
      "conflict\twaybar (Status Bar)\nconflict\teww (Widget System)\n";
  {
    fakesystemctl::Manager gone(box_, {.socket = false});
    EXPECT_EQ(run({}).out, conflicts);
    EXPECT_TRUE(gone.calls().empty());
  }
  fakesystemctl::Manager manager(box_);
  manager.unit("waybar.service", {{"ActiveState", "active"}, {"UnitFileState", "disabled"}});
  manager.unit("mako.service", {{"ActiveState", "inactive"}, {"UnitFileState", "enabled"}});
  manager.unit("swaync.service", {{"ActiveState", "inactive"}, {"UnitFileState", "disabled"}});
  auto got = run({});
  EXPECT_EQ(got.code, 0);
  EXPECT_EQ(got.out,
            "manager\t\nconflict\tmako (Notification Daemon)\nservice\tmako.service\n"
            "conflict\tswaync (Notification Daemon)\nconflict\twaybar (Status Bar)\nservice\twaybar.service\n"
            "conflict\teww (Widget System)\n");
  EXPECT_EQ(manager.verbs(), (V{"show-environment", "is-active", "is-enabled", "is-active", "is-enabled",
                                "is-active", "is-active", "is-enabled"}));
}

TEST_F(ConflictsTest, DisableOnlyTheTablesUnits) {
  fakesystemctl::Manager manager(box_);
  const fs::path unit = manager.unitDir() / "waybar.service";
  testkit::write_file(unit, "[Service]\nExecStart=/bin/sleep 30\n[Install]\nWantedBy=graphical-session.target\n");
  fs::create_directories(manager.unitDir() / "graphical-session.target.wants");
  fs::create_symlink(unit, manager.unitDir() / "graphical-session.target.wants/waybar.service");
  ASSERT_EQ(manager.reload().status, 0);
  const auto before = manager.calls().size();

  struct Case {
    V args;
    int code;
  };
  for (const auto& c : std::vector<Case>{{{"disable", "sshd.service"}, 2},
                                         {{"disable", "waybar"}, 2},
                                         {{"disable", "nexil.service"}, 2},
                                         {{"disable"}, 2},
                                         {{"disable", "waybar.service", "mako.service"}, 2},
                                         {{"enable", "waybar.service"}, 2},
                                         {{"--probe", "extra"}, 2}}) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    auto got = run(c.args);
    EXPECT_EQ(got.code, c.code);
    EXPECT_EQ(got.out, "");
  }
  EXPECT_EQ(manager.calls().size(), before) << "the manager was asked";

  auto got = run({"disable", "waybar.service"});
  EXPECT_EQ(got.code, 0);
  EXPECT_EQ(got.out, "");
  auto calls = manager.calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().argv, (V{"systemctl", "--user", "disable", "--now", "waybar.service"}));
  EXPECT_FALSE(fs::is_symlink(manager.unitDir() / "graphical-session.target.wants/waybar.service"));

  // A failed disable is 1: mako has no unit file.
  EXPECT_EQ(run({"disable", "mako.service"}).code, 1);
}

TEST_F(ConflictsTest, DisableWithoutAManagerFails) {
  fakesystemctl::Manager gone(box_, {.socket = false});
  EXPECT_EQ(run({"disable", "waybar.service"}).code, 1);
  EXPECT_TRUE(gone.calls().empty());
}

TEST_F(ConflictsTest, Probe) {
  auto got = run({"--probe"});
  EXPECT_EQ(got.code, 0);
  EXPECT_EQ(got.out, "install-conflicts-v1\n");
}

TEST_F(ConflictsTest, AnEndedContextRunsNothingAndExits1) {
  auto pacman = box_.fake("pacman");
  box_.fake("waybar");
  fakesystemctl::Manager manager(box_);
  prebuilt::Context ctx;
  ctx.cancel();
  auto got = run({}, ctx);
  EXPECT_EQ(got.code, 1);
  EXPECT_EQ(got.out, "manager\tpacman\n");
  EXPECT_TRUE(pacman.calls().empty());
  EXPECT_TRUE(manager.calls().empty());

  // Without a manager the search path still answers, but services are not
  // asked once the context has ended.
  fs::remove(box_.bin / "pacman");
  got = run({}, ctx);
  EXPECT_EQ(got.code, 1);
  EXPECT_EQ(got.out, "manager\t\nconflict\twaybar (Status Bar)\n");
  EXPECT_TRUE(manager.calls().empty());
}

}  // namespace
}  // namespace nexil::installer
