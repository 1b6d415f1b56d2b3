/*
 * Drives Systemd, the raw systemctl() and MatchManagerSession against a scripted systemctl, and
 * checks both the results and the commands that were run. A test builds a Box, scripts answers or
 * unit properties on mgr, takes a handle, and reads the recorded calls back, mostly through
 * asked(). Since a handle keeps its first probe, the manager's environment has to be set up before
 * the first question. Some tests wait out real time limits or start real child processes.
 */
#include "nexil/session/systemd.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <functional>

#include "tests/fakes/systemctl_manager.h"
#include "tests/testkit/testkit.h"
#include "tests/testkit/unix_socket.h"

namespace nexil::session {
namespace {

using V = std::vector<std::string>;
using namespace std::chrono_literals;
using Unit = fakesystemctl::Properties;

// The stand-in manager in a sandbox, found the way the program finds the
// real one: systemctl on PATH, the manager through XDG_RUNTIME_DIR.
struct Box {
  explicit Box(fakesystemctl::Options opts = {}) : mgr(box, opts) {
    // lookPath searches the PATH of this very process, so the variable has to change here and not
    // just in a table meant for a child.
    env.set("PATH", box.env["PATH"].c_str());
    env.set("XDG_RUNTIME_DIR", box.runtime.c_str());
  }
  // The new handle has not probed yet; a test that keeps one across several scripted answers also
  // shows that the probe is not repeated.
  Systemd handle() { return Systemd(box.runtime.string()); }
  std::string runtime(const std::string& name) const { return (box.runtime / name).string(); }
  // The verbs the manager was asked, after --user.
  std::vector<V> asked() const {
    std::vector<V> out;
    // Drops "systemctl" and "--user", so it needs at least two words per call and fits calls made
    // through a handle. The raw runner may leave --user out, and its test reads calls() instead.
    for (const auto& c : mgr.calls()) out.emplace_back(c.argv.begin() + 2, c.argv.end());
    return out;
  }

  // The order of these members matters: mgr is constructed from box, and as destruction runs in
  // reverse, the sandbox outlives the manager.
  testkit::Sandbox box;
  fakesystemctl::Manager mgr;
  testkit::ScopedEnv env;
};

TEST(Systemd, WithoutThePrivateSocketNoSystemctlRuns) {
  // With no private socket, probe() stops at its stat, and the methods below must answer from
  // usable_ alone.
  Box b({.socket = false});
  b.mgr.unit("nexil.service", {{"KillMode", "process"}});
  Systemd sd = b.handle();
  EXPECT_FALSE(sd.Usable());
  EXPECT_FALSE(sd.Environment().has_value());
  EXPECT_FALSE(sd.Show("nexil.service", {"LoadState"}).has_value());
  EXPECT_EQ(sd.MainPID("nexil.service"), 0);
  EXPECT_FALSE(sd.NiriSockets(NewEnv({"XDG_RUNTIME_DIR=" + b.box.runtime.string()})).has_value());
  EXPECT_EQ(sd.Control(5s, {"restart", "nexil.service"}).error().text, "systemd user manager unavailable");
  EXPECT_EQ(sd.Reload().error().text, "systemd user manager unavailable");
  // "start" is a valid verb, so the gate is reached; Show has no answer, LoadState reads as "",
  // and the gate's message appears instead of Control's.
  EXPECT_EQ(sd.StartService("start").error().text,
            "nexil.service unavailable or KillMode is not process; run nexil service install");
  // An empty list shows that the calls did not merely fail: no systemctl was started.
  EXPECT_TRUE(b.mgr.calls().empty());
}

TEST(Systemd, ShowEnvironmentThatNeverAnswersLeavesItUsableWithoutEnvironment) {
  Box b;
  b.mgr.script("show-environment", {.hang = true});
  b.mgr.unit("niri.service", {{"ActiveState", "active"}, {"MainPID", "42"}});
  Systemd sd = b.handle();
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(sd.Usable());
  auto took = std::chrono::steady_clock::now() - t0;
  // The lower bound shows that the probe waited out its 3 s limit, less 100 ms of slack. The upper
  // one allows for a slow machine but not for a second wait, which would reach 6 s.
  EXPECT_GE(took, 2900ms);
  EXPECT_LT(took, 6s);
  EXPECT_FALSE(sd.Environment().has_value());
  // The directory holds no niri socket, so the result is empty either way; it is the call list
  // below that shows NiriSockets stopping early.
  EXPECT_FALSE(sd.NiriSockets(NewEnv({"XDG_RUNTIME_DIR=" + b.box.runtime.string()})).has_value());
  // Probed once, and nothing asked of niri.service without an environment.
  EXPECT_EQ(b.asked(), (std::vector<V>{{"show-environment"}}));
}

TEST(Systemd, ReadsWhatTheManagerPrints) {
  Box b;
  // A value with a blank comes quoted; the table holds the value itself.
  b.mgr.script("show-environment",
               {.exit_code = 0, .out = "A=1\nA=2\nB=x=y\nnoequals\nC=\nPATH=$'/my bin:/usr/bin'\n"});
  Systemd sd = b.handle();
  // A keeps its first value, B splits at the first '=', "noequals" is skipped, C is present but
  // empty, and PATH loses its $'…' quoting.
  EXPECT_EQ(sd.Environment(), (std::map<std::string, std::string>{
                                  {"A", "1"}, {"B", "x=y"}, {"C", ""}, {"PATH", "/my bin:/usr/bin"}}));

  // A repeated property: the last one wins.
  b.mgr.script("show", {.exit_code = 0, .out = "MainPID=7\nActiveState=active\nMainPID=42\n"});
  EXPECT_EQ(sd.Show("nexil.service", {"MainPID", "ActiveState"}),
            (Properties{{"ActiveState", "active"}, {"MainPID", "42"}}));
  // Properties are asked for in the caller's order, one -p each, although the resulting map is
  // sorted by name.
  EXPECT_EQ(b.asked().back(), (V{"show", "nexil.service", "-p", "MainPID", "-p", "ActiveState"}));

  // Signs are accepted, so +5 gives 5 and -3 stays -3. An empty value, a trailing letter, a
  // leading blank, a number beyond 64 bits and no line at all give 0.
  const std::pair<std::string, std::int64_t> pids[] = {
      {"MainPID=1234\n", 1234}, {"MainPID=+5\n", 5}, {"MainPID=-3\n", -3}, {"MainPID=\n", 0},
      {"MainPID=12x\n", 0},     {"MainPID= 9\n", 0}, {"MainPID=99999999999999999999\n", 0}, {"", 0},
  };
  for (const auto& [out, want] : pids) {
    b.mgr.script("show", {.exit_code = 0, .out = out});
    EXPECT_EQ(sd.MainPID("nexil.service"), want) << out;
  }
  // The printed line alone would parse as 5, so the absent table and the 0 show that a non-zero
  // exit overrides the output.
  b.mgr.script("show", {.exit_code = 1, .out = "MainPID=5\n"});
  EXPECT_FALSE(sd.Show("nexil.service", {"MainPID"}).has_value());
  EXPECT_EQ(sd.MainPID("nexil.service"), 0);
  // One probe for the handle's whole life.
  auto asked = b.asked();
  EXPECT_EQ(std::count(asked.begin(), asked.end(), V{"show-environment"}), 1);
}

TEST(Systemd, TheRawRunnerTellsTheDeadlineApart) {
  Box b;
  b.mgr.script("show", {.hang = true});
  // The raw function takes its limit from the caller and does not probe, so 300 ms is enough here
  // in place of a handle's 3 s.
  SystemctlResult late = systemctl(300ms, {"--user", "show", "x.service"});
  EXPECT_TRUE(late.deadline);
  EXPECT_FALSE(late.ok);
  EXPECT_EQ(late.error, kDeadlineExceeded);
  EXPECT_EQ(late.out, "");

  // A run that fails by itself keeps what it printed, unlike the one cut off above. "noise" must
  // not turn up in the result, because standard error is discarded.
  b.mgr.script("show", {.exit_code = 4, .out = "partial\n", .err = "noise\n"});
  SystemctlResult no = systemctl(3s, {"--user", "show", "x.service"});
  EXPECT_FALSE(no.deadline);
  EXPECT_FALSE(no.ok);
  EXPECT_EQ(no.error, "exit status 4");
  EXPECT_EQ(no.out, "partial\n");

  // Exactly the given arguments: without --user the stand-in refuses.
  SystemctlResult system = systemctl(3s, {"show-environment"});
  EXPECT_EQ(system.error, "exit status 1");
  EXPECT_EQ(b.mgr.calls().back().argv, (V{"systemctl", "show-environment"}));
}

TEST(Systemd, NiriSocketsNeedsExactlyOneQualifyingInstance) {
  // A case states only what differs from an active niri with pid 4242. With display unset, nothing
  // may be found.
  struct Case {
    const char* what;
    V sockets;  // listening sockets in the runtime directory
    V files;    // plain files there
    V stale;    // sockets whose listener is gone
    std::optional<std::string> display;  // found, with this display
    Unit niri = {{"ActiveState", "active"}, {"MainPID", "4242"}};
  };
  const Unit failed = {{"ActiveState", "failed"}, {"MainPID", "4242"}};
  // A qualifying pair is niri.<display>.4242.sock and <display>, both sockets. A bad name beside a
  // good pair leaves the count at one, while two good pairs make it two and yield nothing. The "no
  // main pid" case puts 0 in its socket name, so that the name would match if a pid of 0 were let
  // through.
  const Case cases[] = {
      {.what = "one", .sockets = {"niri.wayland-1.4242.sock", "wayland-1"}, .display = "wayland-1"},
      {.what = "two displays",
       .sockets = {"niri.wayland-1.4242.sock", "wayland-1", "niri.wayland-2.4242.sock", "wayland-2"}},
      {.what = "stale display gone beside a live one",
       .sockets = {"niri.wayland-1.4242.sock", "wayland-1", "niri.wayland-3.4242.sock"},
       .display = "wayland-1"},
      {.what = "stale display gone alone", .sockets = {"niri.wayland-3.4242.sock"}},
      // A socket file left behind is still a socket: it counts.
      {.what = "abandoned sockets", .stale = {"niri.wayland-5.4242.sock", "wayland-5"}, .display = "wayland-5"},
      {.what = "not a wayland- name", .sockets = {"niri.kelbo-1.4242.sock", "kelbo-1"}},
      {.what = "not a wayland- name beside one",
       .sockets = {"niri.kelbo-1.4242.sock", "kelbo-1", "niri.wayland-1.4242.sock", "wayland-1"},
       .display = "wayland-1"},
      {.what = "another pid", .sockets = {"niri.wayland-1.999.sock", "wayland-1"}},
      {.what = "pid with a longer tail", .sockets = {"niri.wayland-1.14242.sock", "wayland-1"}},
      {.what = "ipc path a plain file", .sockets = {"wayland-1"}, .files = {"niri.wayland-1.4242.sock"}},
      {.what = "display a plain file", .sockets = {"niri.wayland-1.4242.sock"}, .files = {"wayland-1"}},
      {.what = "niri not active", .sockets = {"niri.wayland-1.4242.sock", "wayland-1"}, .niri = failed},
      {.what = "no main pid", .sockets = {"niri.wayland-1.0.sock", "wayland-1"}, .niri = {{"ActiveState", "active"}}},
  };
  for (const auto& c : cases) {
    Box b;
    b.mgr.setEnvironment({{"WAYLAND_DISPLAY", "wayland-1"}});
    b.mgr.unit("niri.service", c.niri);
    // Keeps the listeners open until the end of the iteration, past the NiriSockets call; those in
    // stale are abandoned at once and leave only their files.
    std::vector<testkit::UnixListener> live;
    for (const auto& s : c.sockets) live.emplace_back(b.box.runtime / s);
    for (const auto& s : c.stale) testkit::UnixListener(b.box.runtime / s).abandon();
    for (const auto& f : c.files) testkit::write_file(b.box.runtime / f, "");
    Systemd sd = b.handle();
    auto got = sd.NiriSockets(NewEnv({"XDG_RUNTIME_DIR=" + b.box.runtime.string()}));
    // ASSERT rather than EXPECT, since the lines below dereference both optionals as soon as got
    // is set.
    ASSERT_EQ(got.has_value(), c.display.has_value()) << c.what;
    if (!got) continue;
    EXPECT_EQ(got->display, *c.display) << c.what;
    EXPECT_EQ(got->socket, b.runtime("niri." + *c.display + ".4242.sock")) << c.what;
    EXPECT_EQ(b.asked().back(), (V{"show", "niri.service", "-p", "ActiveState", "-p", "MainPID"})) << c.what;
  }
}

TEST(Systemd, ControlFailuresCarryTheCommandItsCauseAndItsOutput) {
  Box b;
  // Blank lines sit at both ends of the joined output. Trimming takes those off but leaves the
  // line break between the two sentences.
  b.mgr.script("restart", {.exit_code = 1, .out = "\n", .err = "Job for nexil.service failed.\nSee logs.\n\n"});
  Systemd sd = b.handle();
  auto failed = sd.Control(10s, {"restart", "--no-block", "nexil.service"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text,
            "systemctl --user restart --no-block nexil.service: exit status 1: Job for nexil.service failed.\n"
            "See logs.");
  EXPECT_FALSE(failed.error().deadline);
  EXPECT_EQ(b.asked().back(), (V{"restart", "--no-block", "nexil.service"}));

  b.mgr.script("restart", {.hang = true});
  // The first call already probed this handle, so the 300 ms cover the restart alone.
  auto late = sd.Control(300ms, {"restart", "--no-block", "nexil.service"});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().text, "systemctl --user restart --no-block nexil.service: signal: killed: ");
  EXPECT_TRUE(late.error().deadline);

  EXPECT_TRUE(sd.Reload());
  EXPECT_EQ(b.asked().back(), V{"daemon-reload"});
  b.mgr.script("daemon-reload", {.exit_code = 1, .err = "Access denied\n"});
  EXPECT_EQ(sd.Reload().error().text, "systemctl --user daemon-reload: exit status 1: Access denied");
}

TEST(Systemd, StartServiceGatesOnTheUnitBeforeStartingIt) {
  struct Case {
    const char* what;
    std::optional<Unit> unit;
  };
  const Case refused[] = {
      {"kill mode control-group", Unit{{"KillMode", "control-group"}, {"ExecStart", "/bin/sleep 30"}}},
      {"kill mode mixed", Unit{{"KillMode", "mixed"}, {"ExecStart", "/bin/sleep 30"}}},
      {"kill mode unset", Unit{{"ExecStart", "/bin/sleep 30"}}},
      {"masked", Unit{{"LoadState", "masked"}, {"KillMode", "process"}}},
      {"not found", std::nullopt},
  };
  for (const auto& c : refused) {
    Box b;
    if (c.unit) b.mgr.unit("nexil.service", *c.unit);
    Systemd sd = b.handle();
    EXPECT_EQ(sd.StartService("restart").error().text,
              "nexil.service unavailable or KillMode is not process; run nexil service install")
        << c.what;
    // The list ends with the gate's query: no restart and no second show came after it.
    EXPECT_EQ(b.asked(), (std::vector<V>{{"show-environment"}, {"show", "nexil.service", "-p", "LoadState", "-p", "KillMode"}}))
        << c.what;
    EXPECT_EQ(b.mgr.property("nexil.service", "MainPID"), "") << c.what;
  }

  Box b;
  Systemd sd = b.handle();
  EXPECT_EQ(sd.StartService("stop").error().text, "invalid service operation: stop");
  // Not even show-environment ran, because the verb is refused before the probe.
  EXPECT_TRUE(b.mgr.calls().empty());
}

TEST(Systemd, StartServiceChecksOnceThatTheUnitCameUp) {
  Box b;
  b.mgr.unit("nexil.service", {{"KillMode", "process"}, {"ExecStart", "/bin/sleep 30"}});
  Systemd sd = b.handle();
  // The streamed call is evaluated only if the assertion fails, so on success the indexes below
  // belong to a single StartService.
  ASSERT_TRUE(sd.StartService("start")) << sd.StartService("start").error().text;
  long pid = std::atol(b.mgr.property("nexil.service", "MainPID").c_str());
  EXPECT_GT(pid, 0);
  // Signal 0 delivers nothing and only tests that the process exists.
  EXPECT_EQ(kill(static_cast<pid_t>(pid), 0), 0);
  auto asked = b.asked();
  // Indexes 0 to 3 hold the probe, the gate's show, the start and the final show; the assertion
  // guards the indexing.
  ASSERT_GE(asked.size(), 4u);
  EXPECT_EQ(asked[2], (V{"start", "nexil.service"}));
  EXPECT_EQ(asked[3], (V{"show", "nexil.service", "-p", "ActiveState", "-p", "MainPID", "-p", "Result"}));

  // A main process that is gone by the check.
  Box f;
  f.mgr.unit("nexil.service", {{"KillMode", "process"}, {"ExecStart", "/bin/false"}});
  // The delay gives /bin/false time to exit before the final check reads the state, which could
  // otherwise still be active. 400 ms stays well inside the 3 s query limit.
  f.mgr.script("show", {.delay_ms = 400});
  Systemd failing = f.handle();
  EXPECT_EQ(failing.StartService("restart").error().text,
            "nexil.service did not start (state failed, result exit-code); run nexil service logs");

  // A start the manager refuses passes its error through.
  Box r;
  r.mgr.unit("nexil.service", {{"KillMode", "process"}, {"ExecStart", "/bin/sleep 30"}});
  r.mgr.script("start", {.exit_code = 1, .err = "Job failed.\n"});
  Systemd refusing = r.handle();
  // The text is Control's own and not "did not start", because a failed order returns before the
  // second look at the unit.
  EXPECT_EQ(refusing.StartService("start").error().text, "systemctl --user start nexil.service: exit status 1: Job failed.");
}

TEST(Systemd, MatchManagerSession) {
  struct Case {
    const char* what;
    V session;
    std::map<std::string, std::string> manager;
    std::string want;  // empty: a match
    bool silent = false;
  };
  // The socket's path is known only once a case has its Box, so fill() swaps @SOCK@ for it later
  // on both sides, which keeps the two equal.
  const std::string sock = "NIRI_SOCKET=@SOCK@";
  const std::map<std::string, std::string> niri = {
      {"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_CURRENT_DESKTOP", "niri"}, {"NIRI_SOCKET", "@SOCK@"}};
  const std::string graphical = "this is not the systemd graphical session";
  // The rows follow the order of the checks: display, compositor, instance variables, then the
  // probe. UMBRIEL_SOCKET held as "" against "/u" is a difference, whereas a NIRI_SOCKET that the
  // manager lacks is not.
  const Case cases[] = {
      {"same session", {"WAYLAND_DISPLAY=wayland-1", "XDG_CURRENT_DESKTOP=niri", sock}, niri, ""},
      {"other display", {"WAYLAND_DISPLAY=wayland-2", "XDG_CURRENT_DESKTOP=niri", sock}, niri, graphical},
      {"no display", {"XDG_CURRENT_DESKTOP=niri", sock}, niri, graphical},
      {"other compositor", {"WAYLAND_DISPLAY=wayland-1", "XDG_CURRENT_DESKTOP=Hyprland", "HYPRLAND_INSTANCE_SIGNATURE=x"},
       niri, graphical},
      {"no compositor on either side", {"WAYLAND_DISPLAY=wayland-1"}, {{"WAYLAND_DISPLAY", "wayland-1"}}, graphical},
      {"other niri instance", {"WAYLAND_DISPLAY=wayland-1", "XDG_CURRENT_DESKTOP=niri", "NIRI_SOCKET=/elsewhere"},
       niri, "this is not the systemd compositor instance"},
      {"held empty on one side", {"WAYLAND_DISPLAY=wayland-1", "XDG_CURRENT_DESKTOP=niri", sock, "UMBRIEL_SOCKET="},
       {{"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_CURRENT_DESKTOP", "niri"}, {"NIRI_SOCKET", "@SOCK@"}, {"UMBRIEL_SOCKET", "/u"}},
       "this is not the systemd compositor instance"},
      {"manager lacks the socket: the probe decides",
       {"WAYLAND_DISPLAY=wayland-1", "XDG_CURRENT_DESKTOP=niri", sock},
       {{"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_CURRENT_DESKTOP", "niri"}}, ""},
      {"compositor silent", {"WAYLAND_DISPLAY=wayland-1", "XDG_CURRENT_DESKTOP=niri", sock}, niri,
       "compositor session unavailable: exit status 1", true},
  };
  for (const auto& c : cases) {
    Box b;
    testkit::UnixListener ipc(b.box.runtime / "niri.sock");
    auto fill = [&](std::string s) {
      auto at = s.find("@SOCK@");
      // 6 is the length of @SOCK@. Only the first mark is replaced, and a string without one
      // passes through unchanged.
      if (at != std::string::npos) s.replace(at, 6, ipc.path().string());
      return s;
    };
    std::map<std::string, std::string> managerEnv;
    for (const auto& [k, v] : c.manager) managerEnv[k] = fill(v);
    // Has to come before MatchManagerSession, whose first question makes the handle read the
    // environment for good.
    b.mgr.setEnvironment(managerEnv);
    auto niriFake = b.box.fake("niri");
    // This answers the probe that ends a match; exit status 1 becomes the tail of the error
    // expected in the "compositor silent" row.
    niriFake.answer(c.silent ? testkit::Answer{.exit_code = 1} : testkit::Answer{.out = "{}"});
    V entries;
    for (const auto& e : c.session) entries.push_back(fill(e));
    Env session = NewEnv(entries);
    Systemd sd = b.handle();
    auto got = MatchManagerSession(session, sd);
    if (c.want.empty()) {
      // got.error() is evaluated only when the expectation fails, which is when there is an error
      // to read.
      EXPECT_TRUE(got) << c.what << ": " << got.error();
    } else {
      ASSERT_FALSE(got) << c.what;
      EXPECT_EQ(got.error(), c.want) << c.what;
    }
  }

  // A manager too slow to show its environment cannot match.
  Box b;
  b.mgr.script("show-environment", {.hang = true});
  Env session = NewEnv({"WAYLAND_DISPLAY=wayland-1", "XDG_CURRENT_DESKTOP=niri"});
  Systemd sd = b.handle();
  // The timeout leaves the handle usable but without an environment, so there is no display on the
  // manager's side to compare with.
  EXPECT_EQ(MatchManagerSession(session, sd).error(), graphical);
}

}  // namespace
}  // namespace nexil::session
