// Process inspection with real children: trees, command lines, details,
// log owners, the Xwayland test and identity tokens.
#include "accel/telemetry/gameperf/process.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "accel/telemetry/gameperf/test_support.h"
#include "tests/testkit/testkit.h"

namespace accel::gameperf {
namespace {

using gameperf_test::Child;
using gameperf_test::sleeper;
using gameperf_test::spawn;


// No process has this pid, far above Linux's limit for pids, yet the tree still holds the pid
// itself: the root is not checked for existence. The details likewise keep all four members, with
// empty texts and the pid asked for.
TEST(GameProcess, TreeOfPidsWithoutChildren) {
  EXPECT_TRUE(process_tree(0).empty());
  EXPECT_TRUE(process_tree(-1).empty());
  EXPECT_EQ(process_tree(2147483600), (std::vector<std::int32_t>{2147483600}));
  EXPECT_EQ(jsonvalue::compact(process_details(0)), "{}");
  EXPECT_EQ(jsonvalue::compact(process_details(-4)), "{}");
  EXPECT_EQ(jsonvalue::compact(process_details(2147483600)),
            R"({"fexStats":"","graphicsApi":"","sourcePid":2147483600,"wineProton":""})");
}

TEST(GameProcess, TreeVisitsTheLastChildFirst) {
  testkit::Sandbox box;
  // A shell whose two children are listed in start order; the later one
  // (with a grandchild) comes first in the tree.
  const auto dir = box.root / "bin";
  // The shell starts `first`, then a second shell that starts `grand`, and both shells wait so
  // that the family stays alive. The expected order is therefore root, second shell, `grand`,
  // `first`.
  auto script = box.root / "tree.sh";
  testkit::write_file(script, "#!/bin/sh\n" + sleeper(dir, "first").string() + " 100 &\n" +
                                  "/bin/sh -c '" + sleeper(dir, "grand").string() + " 100 & wait' &\nwait\n",
                      std::filesystem::perms(0755));
  Child root = spawn("/bin/sh", {"sh", script.string()});
  auto comm = [](std::int32_t p) { return testkit::read_file("/proc/" + std::to_string(p) + "/comm"); };
  // Until every child has started its own program.
  std::vector<std::int32_t> tree;
  // A forked child bears its parent's comm until its exec, so four pids alone do not prove the
  // tree is ready; the names are checked too. The size test comes first because it guards the
  // indexing. The wait is about five seconds at most.
  for (int i = 0; i < 1000; ++i) {
    tree = process_tree(root.pid);
    if (tree.size() == 4 && comm(tree[2]) == "grand\n" && comm(tree[3]) == "first\n") break;
    ::usleep(5000);
  }
  ASSERT_EQ(tree.size(), 4u);
  EXPECT_EQ(tree[0], root.pid);
  EXPECT_EQ(comm(tree[1]), "sh\n");
  EXPECT_EQ(comm(tree[2]), "grand\n");
  EXPECT_EQ(comm(tree[3]), "first\n");
  // The whole family's details: the shell's own ancestors come after it.
  auto details = process_details(tree[2]);
  // The pid reported is the one asked for, not the root of the family it belongs to.
  EXPECT_EQ(details.get("sourcePid")->number().i, tree[2]);
  ::kill(tree[2], SIGKILL);
  ::kill(tree[3], SIGKILL);
  ::kill(tree[1], SIGKILL);
}

TEST(GameProcess, CommandLines) {
  testkit::Sandbox box;
  const auto dir = box.root / "bin";
  using gameperf_test::looping;
  using gameperf_test::shell_copy;
  Child a = spawn(shell_copy(dir, "sh"), looping("a", {"", "b"}));
  // The empty argument between the loop and `b` leaves no second space behind.
  EXPECT_EQ(process_command(a.pid), "a -c while :; do sleep 1; done b");
  // The file's name and argument 0 are set apart, so a row can put the telling word in either one.
  // The Proton row started as `launcher`, for instance, is known only by its command line.
  struct Case {
    std::vector<std::string> argv;
    std::string name;
    std::string wine;
  };
  for (const auto& c : std::vector<Case>{
           {{"wine", "game.exe"}, "wine", "Wine"},
           {{"/opt/GE-Proton9-20/files/bin/wine"}, "GE-Proton9-20", "proton9-20"},
           {{"/steam/Proton 9.0/proton"}, "launcher", "proton"},
           {{"WINEPROTON"}, "x", "proton"},
           {{"plain"}, "plain", ""},
       }) {
    // Argument 0 goes before the loop and the others after it: the first row runs as `wine -c
    // <loop> game.exe`.
    Child p = spawn(shell_copy(dir, c.name), looping(c.argv[0], {c.argv.begin() + 1, c.argv.end()}));
    auto d = process_details(p.pid);
    EXPECT_EQ(d.get("wineProton")->str(), c.wine) << c.argv[0];
  }
}

TEST(GameProcess, GraphicsApiFromTheMaps) {
  testkit::Sandbox box;
  auto lib = box.root / "libvulkan_test.so";
  // Any loadable library will do, as the test depends on the name of the mapped file and not on
  // its contents.
  std::filesystem::copy_file("/lib/x86_64-linux-gnu/libz.so.1", lib);
  Child vk = gameperf_test::holder(lib, true);
  auto d = process_details(vk.pid);
  EXPECT_EQ(d.get("graphicsApi")->str(), "Vulkan");
  auto gl = box.root / "libGLX_fake.so";
  std::filesystem::copy_file("/lib/x86_64-linux-gnu/libz.so.1", gl);
  Child g = gameperf_test::holder(gl, true);
  EXPECT_EQ(process_details(g.pid).get("graphicsApi")->str(), "OpenGL");
  // Here a copy of sleep is enough: the name alone makes the details report FEX.
  Child fex = spawn(gameperf_test::sleeper(box.root / "bin", "FEXInterpreter"), {"FEXInterpreter", "100"});
  EXPECT_EQ(process_details(fex.pid).get("fexStats")->str(), "FEX detected");
}

TEST(GameProcess, LogOwnersAndExitedPids) {
  testkit::Sandbox box;
  auto log = box.root / "game.csv";
  testkit::write_file(log, "fps,frametime\n");
  // The holder returns only after its child has tried to open the file, so the scan below needs no
  // waiting loop.
  Child h = gameperf_test::holder(log);
  auto owners = log_owner_pids(log.string());
  EXPECT_NE(std::find(owners.begin(), owners.end(), h.pid), owners.end());
  EXPECT_TRUE(log_owner_pids((box.root / "./game.csv").string()).empty());  // byte for byte
  // Stopping the child resets its pid to -1, so the number is saved first. It also reaps the
  // child, which removes its /proc entry.
  const pid_t gone = h.pid;
  h.stop();
  EXPECT_TRUE(log_owner_pids(log.string()).empty());
  EXPECT_EQ(process_command(gone), "");
  EXPECT_EQ(jsonvalue::compact(process_details(gone)).find("\"sourcePid\":" + std::to_string(gone)) != std::string::npos, true);
}

TEST(GameProcess, Xwayland) {
  testkit::Sandbox box;
  const auto dir = box.root / "bin";
  struct Case {
    std::string name;
    std::vector<std::string> argv;
    bool yes;
  };
  // The two rows with the same argument 0 differ only in the program's name, and that decides the
  // answer. In argument 0 a mere prefix is not enough: `xwayland-satellite` counts,
  // `xwaylandvideobridge` does not. Directories and letter case make no difference.
  for (const auto& c : std::vector<Case>{{"Xwayland", {"/usr/bin/Xwayland", ":0"}, true},
                                         {"satellite", {"xwayland-satellite"}, true},
                                         {"xwaylandvideobridge", {"xwaylandvideobridge"}, true},
                                         {"bridge", {"xwaylandvideobridge"}, false},
                                         {"bridge", {"/usr/bin/xwayland"}, true},
                                         {"plain", {"sleep"}, false}}) {
    Child p = spawn(gameperf_test::shell_copy(dir, c.name),
                    gameperf_test::looping(c.argv[0], {c.argv.begin() + 1, c.argv.end()}));
    EXPECT_EQ(is_xwayland_process(p.pid), c.yes) << c.name << " " << c.argv[0];
  }
}

TEST(GameProcess, IdentityTokens) {
  using Set = std::set<std::string>;
  // `com` and `steam` are long enough but are stop words, so one token is left.
  EXPECT_EQ(identity_tokens({"com.valvesoftware.Steam", ""}), (Set{"valvesoftware"}));
  // The underscore separates runs; `steam` and `app` are stop words and the number has no letter.
  EXPECT_EQ(identity_tokens({"steam_app_1091500", ""}), Set{});
  EXPECT_EQ(identity_tokens({"", "Cyberpunk 2077"}), (Set{"cyberpunk"}));
  EXPECT_EQ(identity_tokens({"", "12345"}), Set{});
  // The accented letter splits its word: `h` is too short, `llo` just long enough. `game` is a
  // stop word, `ab` and `x2` have two characters, and `a1b` passes with its digit.
  EXPECT_EQ(identity_tokens({"Héllo GAME ab a1b x2", "hello"}), (Set{"llo", "a1b", "hello"}));
}

}  // namespace
}  // namespace accel::gameperf
