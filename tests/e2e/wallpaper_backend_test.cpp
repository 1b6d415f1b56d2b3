// `__awww`, `__web-wallpaper-runner` and `__web-wallpaper-stop` over a
// scripted awww client and daemon (a script of that name, so its command
// name is right) and web-wallpaper runners that are a shell under the
// runner's name reading the wallpaper file as its script.
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "tests/testkit/script_fake.h"
#include "tests/testkit/testkit.h"
#include "tests/testkit/unix_socket.h"

namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;
using namespace std::chrono_literals;

// Used as uid and gid alike when spawn gives the foreign daemon away.
constexpr unsigned kNobody = 65534;
// Compared whole with what nexil prints. SetUp cuts the final newline off before putting the text
// into the fake client's printf format, which adds it back as an escape, so the text must stay
// free of single quotes and percent signs.
constexpr std::string_view kQuery = ": eDP-1: 1920x1080, scale: 1, currently displaying: image: x\n";

// A zombie keeps its /proc entry but has an empty cmdline, so a process that ended without being
// reaped counts as gone here, where kill with signal 0 would still find it.
bool alive(pid_t pid) {
  std::string cmdline = testkit::read_file("/proc/" + std::to_string(pid) + "/cmdline");
  return !cmdline.empty();
}

// Gives each test a sandbox in which the fake client and fake daemon meet through a marker file in
// the runtime directory. Daemons append their pid and arguments to one log and the client its
// arguments to another, and the tests judge nexil by these two logs, by its output and by which
// processes still live.
class WallpaperBackend : public ::testing::Test {
 protected:
  void SetUp() override {
    box.env["WAYLAND_DISPLAY"] = "wayland-7";
    // The fakes come first so that they win over an installed awww; the system directories stay
    // because the scripts need sleep, tr, grep, env and sort.
    box.env["PATH"] = box.bin.string() + ":/usr/bin:/bin";
    box.env["AWWW_LOG"] = (box.root / "daemons").string();
    const std::string calls = (box.root / "client").string();
    // The daemon answers through a marker holding its pid, one per display
    // and namespace; a mute one never answers.
    testkit::script_fake(box.bin / "awww-daemon",
                         "#!/bin/sh\necho \"$$ $*\" >> \"$AWWW_LOG\" 2>/dev/null\nname=awww-$WAYLAND_DISPLAY\n"
                         "[ \"$1\" = --namespace ] && name=$name-$2\n"
                         "[ -z \"$AWWW_MUTE\" ] && echo $$ > \"$XDG_RUNTIME_DIR/$name\" 2>/dev/null\n"
                         "while :; do sleep 0.1; done\n");
    // The client counts a daemon as running only if the pid in the marker still has a command
    // line, so a marker left by a killed daemon reads as no daemon. An img call fails when its
    // last argument contains "bad", with a message broken over two lines, and otherwise leaves its
    // environment in img-env. With AWWW_KILL_IGNORED set, kill does nothing at all.
    testkit::script_fake(box.bin / "awww",
                         "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"" + calls + "\"\nm=\"$XDG_RUNTIME_DIR/awww-$WAYLAND_DISPLAY\"\n"
                         "running() { [ -f \"$m\" ] && tr -d '\\000' < /proc/$(cat \"$m\")/cmdline 2>/dev/null | grep -q .; }\n"
                         "case \"$1\" in\n"
                         "query) running || { echo 'error: no daemon' >&2; exit 1; }; printf '" + std::string(kQuery.substr(0, kQuery.size() - 1)) + "\\n' ;;\n"
                         "kill) [ -n \"$AWWW_KILL_IGNORED\" ] || { running && kill $(cat \"$m\"); rm -f \"$m\"; } ;;\n"
                         "img) env | sort > \"" + (box.root / "img-env").string() + "\"\n"
                         "  for last; do :; done\n"
                         "  case \"$last\" in *bad*) printf 'error: cannot\\nread image\\n' >&2; exit 1 ;; esac ;;\n"
                         "esac\n");
    wall = box.root / "walls" / "wall.png";
    testkit::write_file(wall, "png");
    // A link, so that the path handed to the client (the link) and the path reported after "ok"
    // (its target) can be told apart.
    fs::create_symlink(wall, box.root / "current.png");
  }
  void TearDown() override {
    for (pid_t pid : spawned) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    // Daemons that nexil started are not children of the test: they are known only from the log,
    // and can be signalled but not waited for.
    for (pid_t pid : daemonPids()) kill(pid, SIGKILL);
  }
  // A process of the test's own: `path` with `argv`, the sandbox's
  // environment changed by `env`, as `uid` when given.
  pid_t spawn(const fs::path& path, const V& argv, const std::map<std::string, std::optional<std::string>>& env,
              std::optional<unsigned> uid = {}) {
    auto vars = box.env;
    for (const auto& [k, v] : env) {
      // A value replaces or adds the variable, while nullopt takes it out of the environment
      // altogether.
      if (v) vars[k] = *v;
      else vars.erase(k);
    }
    std::vector<std::string> envText;
    for (const auto& [k, v] : vars) envText.push_back(k + "=" + v);
    std::vector<char*> cenv, cargv;
    // The pointers are taken only once envText is complete, since a growing vector would move its
    // strings and leave earlier pointers dangling. The arguments are copied first for a similar
    // reason: execve wants writable char pointers.
    for (auto& e : envText) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    V args = argv;
    for (auto& a : args) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      // A session of its own keeps signals meant for the test's process group away from the child.
      setsid();
      // Groups go first, then the gid, then the uid, because without root the process may no
      // longer change its groups. Status 126 means this step failed, 127 that execve did.
      if (uid && (setgroups(0, nullptr) != 0 || setresgid(*uid, *uid, *uid) != 0 || setresuid(*uid, *uid, *uid) != 0))
        _exit(126);
      execve(path.c_str(), cargv.data(), cenv.data());
      _exit(127);
    }
    spawned.push_back(pid);
    mine.push_back(pid);
    return pid;
  }
  pid_t daemon(const std::map<std::string, std::optional<std::string>>& env, V extra = {},
               std::optional<unsigned> uid = {}) {
    V argv = {"awww-daemon"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    pid_t pid = spawn(box.bin / "awww-daemon", argv, env, uid);
    // Up once its shell has taken the script's name.
    auto until = std::chrono::steady_clock::now() + 5s;
    // Until execve the child still bears the test program's name, and a nexil run in that window
    // could miss it. When the five seconds run out the pid is returned all the same, without a
    // failure.
    while (std::chrono::steady_clock::now() < until &&
           testkit::read_file("/proc/" + std::to_string(pid) + "/comm") != "awww-daemon\n")
      std::this_thread::sleep_for(10ms);
    return pid;
  }
  // Every daemon started so far, by its own account.
  std::vector<pid_t> daemonPids() const {
    std::vector<pid_t> out;
    fs::path log = box.root / "daemons";
    if (!fs::exists(log)) return out;
    // stoi stops at the first character that is no digit, so "4242 --no-cache" gives 4242.
    for (const auto& line : testkit::split_lines(testkit::read_file(log))) out.push_back(std::stoi(line));
    return out;
  }
  // Those the test did not start itself (they may write their line late).
  std::vector<pid_t> startedByNexil() const {
    std::vector<pid_t> out;
    for (pid_t pid : daemonPids())
      if (std::find(mine.begin(), mine.end(), pid) == mine.end()) out.push_back(pid);
    return out;
  }
  V daemonLines() const {
    fs::path log = box.root / "daemons";
    // The log comes into being with the first line written, so no file means that nothing was
    // started.
    return fs::exists(log) ? testkit::split_lines(testkit::read_file(log)) : V{};
  }
  V client() const {
    fs::path log = box.root / "client";
    return fs::exists(log) ? testkit::split_lines(testkit::read_file(log)) : V{};
  }
  // Whether a child of the test ended within `within`; `signal` is what
  // ended it.
  bool ends(pid_t pid, std::chrono::milliseconds within, int* signal = nullptr) {
    auto until = std::chrono::steady_clock::now() + within;
    // The check comes before the clock, so a limit of 0ms still looks once.
    do {
      int st = 0;
      if (waitpid(pid, &st, WNOHANG) == pid) {
        // waitpid has reaped the child here, so TearDown's wait loop must not meet this pid again.
        std::erase(spawned, pid);
        // Zero stands for a child that exited by itself.
        if (signal) *signal = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
        return true;
      }
      std::this_thread::sleep_for(10ms);
    } while (std::chrono::steady_clock::now() < until);
    return false;
  }

  testkit::Sandbox box;
  fs::path wall;
  // spawned holds the children still to be reaped; mine keeps every pid the test ever started,
  // ended or not.
  std::vector<pid_t> spawned, mine;
};

TEST_F(WallpaperBackend, PaintStartsTheDaemonAndReportsEachOutput) {
  // After the number come pairs of output and file up to "--", and what follows is passed on to
  // each img call. No bad.png exists; the fake client fails on the name alone, and one failed
  // output does not change the exit status.
  auto r = box.run("nexil", {"__awww", "paint", "5", "eDP-1", (box.root / "current.png").string(), "HDMI-A-1",
                             (box.root / "bad.png").string(), "--", "--resize=crop"});
  EXPECT_EQ(r.status, 0) << r.err;
  auto daemons = daemonLines();
  ASSERT_EQ(daemons.size(), 1u);
  pid_t pid = std::stoi(daemons[0]);
  EXPECT_EQ(daemons[0], std::to_string(pid) + " --no-cache");
  // Detached: a session of its own, and still there after the command.
  EXPECT_EQ(getsid(pid), pid);
  EXPECT_TRUE(alive(pid));
  // The client's two-line error has become one line, so that each output keeps to a line of its
  // own. The pid line and the daemon's query reply follow the results.
  EXPECT_EQ(r.out, "ok eDP-1 " + fs::canonical(wall).string() + "\nfail HDMI-A-1 error: cannot read image\npid " +
                       std::to_string(pid) + "\n" + std::string(kQuery));
  auto calls = client();
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(calls.front(), "query");
  // The number of queries made while the daemon comes up can vary, so only the first call and the
  // last three are fixed.
  V tail(calls.end() - 3, calls.end());
  EXPECT_EQ(tail, (V{"img --outputs eDP-1 --resize=crop -- " + (box.root / "current.png").string(),
                     "img --outputs HDMI-A-1 --resize=crop -- " + (box.root / "bad.png").string(), "query"}));
  // The client runs with the session's environment and the C locale.
  auto env = testkit::split_lines(testkit::read_file(box.root / "img-env"));
  EXPECT_NE(std::find(env.begin(), env.end(), "LC_ALL=C"), env.end());
  EXPECT_NE(std::find(env.begin(), env.end(), "WAYLAND_DISPLAY=wayland-7"), env.end());

  // Running now: painting nothing starts nothing and still reports.
  fs::remove(box.root / "client");
  auto again = box.run("nexil", {"__awww", "paint", "5", "--"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, "pid " + std::to_string(pid) + "\n" + std::string(kQuery));
  EXPECT_EQ(client(), (V{"query", "query"}));
  EXPECT_EQ(daemonLines().size(), 1u);

  // Stopped: asked first, then what is left is killed.
  auto stop = box.run("nexil", {"__awww", "stop"});
  EXPECT_EQ(stop.status, 0);
  EXPECT_EQ(client().back(), "kill");
  // The daemon is no child of the test, so its end is watched through alive() and not through
  // ends().
  auto until = std::chrono::steady_clock::now() + 5s;
  while (alive(pid) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(alive(pid));
}

TEST_F(WallpaperBackend, TheUserManagerStartsTheDaemonWhenItIsThere) {
  // A listener at this path in the runtime directory is all it takes for nexil to go through
  // systemd-run; the test before has none and sees a direct start.
  testkit::UnixListener manager(box.runtime / "systemd" / "private");
  const std::string log = (box.root / "systemd-run").string();
  // The fake writes one argument per line, then shifts away everything up to and including "--"
  // and runs the rest in the background. Here that leaves the daemon's path and --no-cache.
  testkit::script_fake(box.bin / "systemd-run", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + log +
                                                    "\"\nfor a in \"$@\"; do shift; [ \"$a\" = -- ] && break; done\n"
                                                    "setsid \"$@\" < /dev/null > /dev/null 2>&1 &\n");
  auto r = box.run("nexil", {"__awww", "paint", "3", "eDP-1", wall.string(), "--"});
  EXPECT_EQ(r.status, 0) << r.err;
  // A unit gets the user manager's environment and not that of the caller, so the display and the
  // runtime directory have to be named in --setenv.
  EXPECT_EQ(testkit::split_lines(testkit::read_file(log)),
            (V{"--user", "--quiet", "--collect", "--property=Description=nexil wallpaper daemon",
               "--setenv=WAYLAND_DISPLAY=wayland-7", "--setenv=XDG_RUNTIME_DIR=" + box.runtime.string(), "--",
               (box.bin / "awww-daemon").string(), "--no-cache"}));
  // One line shows that nexil did not start a second daemon by itself next to the unit.
  ASSERT_EQ(daemonLines().size(), 1u);
  EXPECT_TRUE(r.out.starts_with("ok eDP-1 " + fs::canonical(wall).string() + "\npid ")) << r.out;
}

TEST_F(WallpaperBackend, OnlyThisUsersDaemonOnThisDisplayIsTouched) {
  // Others' daemons: in a namespace, on another display, of another user.
  pid_t named = daemon({}, {"--namespace", "lock"});
  pid_t elsewhere = daemon({{"WAYLAND_DISPLAY", "wayland-9"}});
  std::optional<pid_t> foreign;
  // Without root, or without the means to run as the other user, only this part is left out. The
  // rest of the test runs and the reason is reported as a skip at its end.
  std::optional<std::string> noForeign = testkit::needs_root("another user's daemon, to be left alone");
  if (!noForeign) noForeign = testkit::cannot_run_as(kNobody);
  if (!noForeign) {
    // The other user must be able to pass through the sandbox and read the daemon's script.
    for (const fs::path& p : {box.root, box.bin}) fs::permissions(p, fs::perms(0755));
    foreign = daemon({}, {}, kNobody);
  }
  // This display's own, stale: it never answers, so it is replaced.
  pid_t stale = daemon({{"AWWW_MUTE", "1"}});

  auto r = box.run("nexil", {"__awww", "paint", "5", "eDP-1", wall.string(), "--"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(ends(stale, 2s));
  auto fresh = startedByNexil();
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_NE(r.out.find("\npid " + std::to_string(fresh[0]) + "\n"), std::string::npos) << r.out;

  // The client's kill does nothing in this run, so the daemon can only end if nexil signals it
  // itself.
  auto stop = box.run("nexil", {"__awww", "stop"}, {.env = {{"AWWW_KILL_IGNORED", "1"}}});
  EXPECT_EQ(stop.status, 0);
  auto until = std::chrono::steady_clock::now() + 5s;
  while (alive(fresh[0]) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(alive(fresh[0]));
  for (pid_t other : {named, elsewhere}) EXPECT_TRUE(alive(other)) << other;
  if (foreign) {
    EXPECT_TRUE(alive(*foreign));
  }

  // The lowest id reported is this display's newest daemon (one that
  // never answers), not one of the older others.
  auto report = box.run("nexil", {"__awww", "paint", "5", "--"}, {.env = {{"AWWW_MUTE", "1"}}});
  EXPECT_EQ(report.status, 0);
  ASSERT_EQ(startedByNexil().size(), 2u);
  EXPECT_EQ(report.out, "pid " + std::to_string(startedByNexil().back()) + "\n");
  for (pid_t other : {named, elsewhere}) EXPECT_TRUE(alive(other)) << other;
  if (noForeign) GTEST_SKIP() << *noForeign;
}

TEST_F(WallpaperBackend, ArgumentsAndMissingPieces) {
  struct Case {
    V args;
    int status;
  };
  const std::string file = wall.string();
  // The number must be positive and is not cut to 32 bits: 4294967301 is 2^32 + 5 and would pass
  // as 5. The other rows lack the "--", leave an output without a file, or give an empty name or
  // path.
  for (const Case& c : {Case{{}, 2}, Case{{"frob"}, 2}, Case{{"stop", "extra"}, 2}, Case{{"paint"}, 2},
                        Case{{"paint", "5"}, 2}, Case{{"paint", "5", "eDP-1", file}, 2},
                        Case{{"paint", "0", "eDP-1", file, "--"}, 2}, Case{{"paint", "-3", "--"}, 2},
                        Case{{"paint", "x", "--"}, 2}, Case{{"paint", "4294967301", "--"}, 2},
                        Case{{"paint", "5", "eDP-1", "--"}, 2}, Case{{"paint", "5", "", file, "--"}, 2},
                        Case{{"paint", "5", "eDP-1", "", "--"}, 2}}) {
    V args = {"__awww"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = box.run("nexil", args);
    std::string shown;
    for (const auto& a : c.args) shown += "[" + a + "]";
    EXPECT_EQ(r.status, c.status) << shown;
    EXPECT_EQ(r.out + r.err, "");
  }
  // Every refusal above came before the client was run even once.
  EXPECT_EQ(client(), V{});

  // Without a display, a runtime directory, the client or the daemon.
  const std::map<std::string, std::optional<std::string>> envs[] = {
      {{"WAYLAND_DISPLAY", ""}}, {{"XDG_RUNTIME_DIR", std::nullopt}}};
  for (const auto& env : envs) {
    auto r = box.run("nexil", {"__awww", "paint", "5", "--"}, {.env = env});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out + r.err, "");
  }
  // probe ignores the extra word that stop refuses.
  auto probe = box.run("nexil", {"__awww", "probe", "extra"});
  EXPECT_EQ(probe.status, 0);
  EXPECT_EQ(probe.out, "awww\nawww-daemon\n");
  // The first pass has a client but no daemon program, the second has neither, and stop fails in
  // both without calling the client.
  for (const char* gone : {"awww-daemon", "awww"}) {
    fs::remove(box.bin / gone);
    auto r = box.run("nexil", {"__awww", "stop"});
    EXPECT_EQ(r.status, 1) << gone;
    EXPECT_EQ(r.out + r.err, "");
  }
  EXPECT_EQ(box.run("nexil", {"__awww", "probe"}).out, "");
  EXPECT_EQ(client(), V{});
}

class WebWallpaper : public WallpaperBackend {
 protected:
  void SetUp() override {
    WallpaperBackend::SetUp();
    // Started through this link, the shell runs under the name qml6 and takes its first argument,
    // the page, as the script.
    fs::create_symlink("/bin/sh", box.bin / "qml6");
    page = box.root / "page.qml";
    testkit::write_file(page, "[ -n \"$IGNORE_TERM\" ] && trap '' TERM\nwhile :; do sleep 0.1; done\n");
  }
  pid_t runner(const std::string& screen, const std::map<std::string, std::optional<std::string>>& env = {}) {
    pid_t pid = spawn(box.bin / "qml6", {(box.bin / "qml6").string(), page.string(), "--screen", screen, "--quiet"},
                      env);
    auto until = std::chrono::steady_clock::now() + 5s;
    // The last argument is waited for: once it shows, execve has replaced the test's own command
    // line with the runner's.
    while (std::chrono::steady_clock::now() < until &&
           testkit::read_file("/proc/" + std::to_string(pid) + "/cmdline").find("--quiet") == std::string::npos)
      std::this_thread::sleep_for(10ms);
    return pid;
  }
  fs::path page;
};

TEST_F(WebWallpaper, OnlyTheNamedScreensRunnerEnds) {
  pid_t stubborn = runner("DP-1", {{"IGNORE_TERM", "1"}});
  pid_t other = runner("HDMI-A-1");
  // Same page and same screen name as the first runner; only the display in its environment sets
  // it apart.
  pid_t elsewhere = runner("DP-1", {{"WAYLAND_DISPLAY", "wayland-9"}});
  auto start = std::chrono::steady_clock::now();
  auto r = box.run("nexil", {"__web-wallpaper-stop", page.string(), "DP-1"});
  EXPECT_EQ(r.status, 0);
  // It ignored SIGTERM: killed once its second was up.
  int sig = 0;
  EXPECT_TRUE(ends(stubborn, 3s, &sig));
  EXPECT_EQ(sig, SIGKILL);
  // The lower bound shows that the runner was given its second and not killed at once.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_FALSE(ends(other, 100ms));
  EXPECT_FALSE(ends(elsewhere, 0ms));

  EXPECT_EQ(box.run("nexil", {"__web-wallpaper-stop", page.string(), "HDMI-A-1"}).status, 0);
  EXPECT_TRUE(ends(other, 2s, &sig));
  // A runner that does not ignore SIGTERM ends by it, with no SIGKILL needed.
  EXPECT_EQ(sig, SIGTERM);
  EXPECT_FALSE(ends(elsewhere, 0ms));

  // Nothing to stop is no failure; the words must be two and non-empty.
  EXPECT_EQ(box.run("nexil", {"__web-wallpaper-stop", page.string(), "DP-2"}).status, 0);
  for (const V& args : {V{page.string()}, V{"", "DP-1"}, V{page.string(), ""}, V{page.string(), "DP-1", "x"}})
    EXPECT_EQ(box.run("nexil", [&] {
                V w = {"__web-wallpaper-stop"};
                w.insert(w.end(), args.begin(), args.end());
                return w;
              }()).status,
              2);
  EXPECT_FALSE(ends(elsewhere, 0ms));
}

TEST_F(WebWallpaper, TheRunnerIsFoundOrNamedMissing) {
  auto r = box.run("nexil", {"__web-wallpaper-runner", "ignored"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, (box.bin / "qml6").string() + "\n");
  // With qml6 gone the plain qml is taken, so qml6 has precedence.
  fs::remove(box.bin / "qml6");
  fs::create_symlink("/bin/sh", box.bin / "qml");
  EXPECT_EQ(box.run("nexil", {"__web-wallpaper-runner"}).out, (box.bin / "qml").string() + "\n");
  fs::remove(box.bin / "qml");
  // A qml in one of these directories could be found even with PATH cut down, and the missing case
  // could not be shown.
  if (fs::exists("/usr/lib/qt6/bin/qml") || fs::exists("/usr/lib64/qt6/bin/qml")) GTEST_SKIP() << "a qml is installed";
  // PATH is narrowed to the sandbox because the system directories might hold a real runner.
  auto none = box.run("nexil", {"__web-wallpaper-runner"}, {.env = {{"PATH", box.bin.string()}}});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "qml6 was not found\n");
}

}  // namespace
