#include "nexil/doctor/compositor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>

#include "nexil/doctor/checks.h"
#include "tests/fakes/systemctl_manager.h"
#include "nexil/doctor/testing/lines.h"
#include "tests/testkit/testkit.h"
#include "tests/testkit/unix_socket.h"

namespace nexil::doctor {
namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

V shown(const step& s) { return shownLines(s.lines); }

TEST(EnvValue, FirstWholeNameWins) {
  // Each line holds one trap: A occurs twice and the first wins, AB begins like A but is another
  // name, E has an empty value, and S keeps its spaces while the carriage return before the
  // newline is dropped. Asking for B gives nothing, although "AB=2" contains "B=2", because a name
  // counts only from the start of a line.
  const std::string text = "A=1\nAB=2\nA=3\nE=\nS= spaced \r\n";
  const std::pair<const char*, const char*> cases[] = {
      {"A", "1"}, {"AB", "2"}, {"B", ""}, {"E", ""}, {"S", " spaced "}, {"", ""},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(envValue(text, name), want) << name;
}

// The stand-in user manager running niri.service as pid 4242, the
// sockets of the sandbox's runtime directory, a fake niri that answers its
// IPC, and the process view the test chooses.
class Compositor : public testing::Test {
 public:
  void SetUp() override {
    scoped_.set("PATH", (box_.bin.string() + ":/usr/bin:/bin").c_str());
    scoped_.set("XDG_RUNTIME_DIR", box_.runtime.c_str());
    env_.Home = box_.home.string();
    env_.RuntimeHome = box_.runtime.string();
    // Reads process_ at each call, so a test may change the map after SetUp. A name that is not in
    // it reads as empty, like an unset variable.
    env_.processGetenv = [this](std::string_view name) {
      auto it = process_.find(std::string(name));
      return it == process_.end() ? std::string() : it->second;
    };
    // The checks write the session they found into this object, and the tests read it back from
    // there.
    env_.resolved = std::make_shared<session::Env>();
    niri_.answer({.out = "{}\n"});
  }

  std::string runtime(const std::string& name) const { return (box_.runtime / name).string(); }
  // Adds to the listeners already open. A test that wants other sockets has to clear live_ first.
  void sockets(const V& names) {
    for (const auto& n : names) live_.emplace_back(box_.runtime / n);
  }
  void niriService(const std::string& state = "active") {
    // 4242 is also the number in the socket names the tests use, as in niri.wayland-1.4242.sock.
    // That match is what ties a socket to this service.
    mgr_.unit("niri.service", {{"ActiveState", state}, {"MainPID", "4242"}});
  }
  // The manager's environment naming niri's first pair.
  void managerKnows() {
    mgr_.setEnvironment({{"NIRI_SOCKET", runtime("niri.wayland-1.4242.sock")}, {"WAYLAND_DISPLAY", "wayland-1"}});
  }
  // The checker lives only for this call, while the returned step, with any repair in it, lives
  // on.
  step check() {
    checker c{.e = env_, .out = discardWriter()};
    step s;
    niriRunning(c, s);
    return s;
  }
  // Counts writes to the manager's environment, which lets a test tell a repair that changed
  // something from one that found nothing to do.
  int setEnvironmentCalls() const {
    int n = 0;
    for (const auto& v : mgr_.verbs()) n += v == "set-environment";
    return n;
  }

  // Must stay the first member: mgr_ and niri_ are built from it, and since members are destroyed
  // in reverse order the listeners in live_ close before the sandbox goes.
  testkit::Sandbox box_;
  testkit::ScopedEnv scoped_;
  fakesystemctl::Manager mgr_{box_};
  testkit::FakeProgram niri_ = box_.fake("niri");
  std::vector<testkit::UnixListener> live_;
  std::map<std::string, std::string> process_;
  Env env_;
};

// process_ stays empty here, so the session can be found only through the service and its sockets,
// not through the caller's own variables.
TEST_F(Compositor, OverSshTheServiceSocketsAreFound) {
  niriService();
  sockets({"niri.wayland-1.4242.sock", "wayland-1"});
  managerKnows();
  EXPECT_EQ(shown(check()), V{"pass Niri compositor running"});
  // The later steps see the niri session.
  EXPECT_EQ(env_.resolved->Get("NIRI_SOCKET"), runtime("niri.wayland-1.4242.sock"));
  EXPECT_EQ(env_.resolved->Get("WAYLAND_DISPLAY"), "wayland-1");
  EXPECT_EQ(env_.resolved->Get("XDG_CURRENT_DESKTOP"), "niri");
  ASSERT_FALSE(niri_.calls().empty());
  EXPECT_EQ(niri_.calls().back().argv, (V{"niri", "msg", "-j", "outputs"}));
  EXPECT_EQ(niri_.calls().back().env.at("NIRI_SOCKET"), runtime("niri.wayland-1.4242.sock"));

  // The sockets and the manager are unchanged and only niri's exit code differs, so the failure
  // comes from the IPC call alone.
  niri_.answer({.exit_code = 1});
  step s = check();
  ASSERT_EQ(s.lines.size(), 2u);
  EXPECT_EQ(shown(s)[0], "fail Niri session detected but its native IPC did not respond");
  EXPECT_EQ(s.lines[1].Level, "hint");
  EXPECT_FALSE(s.lines[1].Text.empty());
}

TEST_F(Compositor, ManagerLackingTheVariablesIsRepairedOnce) {
  niriService();
  sockets({"niri.wayland-1.4242.sock", "wayland-1"});
  // Only half of the pair is known to the manager. NIRI_SOCKET is missing, and that is enough to
  // make the line fixable.
  mgr_.setEnvironment({{"WAYLAND_DISPLAY", "wayland-1"}});
  step s = check();
  ASSERT_EQ(shown(s), V{"fixable Niri session environment is missing from the user manager"});
  EXPECT_EQ(s.lines[0].Fix, "Repaired Niri session environment in the user manager");
  EXPECT_TRUE(env_.resolved->Get("NIRI_SOCKET").empty()) << "nothing published before it passes";
  ASSERT_TRUE(s.lines[0].mend);
  // The checker made inside check() is gone by now, so a repair must not hold a reference to it.
  auto done = s.lines[0].mend();
  ASSERT_TRUE(done) << done.error().text;
  EXPECT_EQ(setEnvironmentCalls(), 1);
  EXPECT_EQ(mgr_.environment().at("NIRI_SOCKET"), runtime("niri.wayland-1.4242.sock"));
  EXPECT_EQ(mgr_.environment().at("WAYLAND_DISPLAY"), "wayland-1");
  // The repair writes the socket and the display only. The desktop name is not pushed into the
  // manager.
  EXPECT_EQ(mgr_.environment().count("XDG_CURRENT_DESKTOP"), 0u);

  // Run again, the repair finds the manager right and changes nothing.
  ASSERT_TRUE(s.lines[0].mend());
  EXPECT_EQ(setEnvironmentCalls(), 1);
  EXPECT_EQ(shown(check()), V{"pass Niri compositor running"});
}

TEST_F(Compositor, RepairLeavesTheManagerAloneWhenTheSocketsMoved) {
  niriService();
  sockets({"niri.wayland-1.4242.sock", "wayland-1"});
  step s = check();
  ASSERT_EQ(shown(s), V{"fixable Niri session environment is missing from the user manager"});
  // The service keeps its pid but its pair goes from wayland-1 to wayland-2 between check and
  // repair. The repair has to look again and refuse, as the values it was offered for are stale.
  live_.clear();
  sockets({"niri.wayland-2.4242.sock", "wayland-2"});
  auto done = s.lines[0].mend();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text, "Niri service sockets changed meanwhile");
  EXPECT_EQ(setEnvironmentCalls(), 0);
}

TEST_F(Compositor, Sessions) {
  const std::string none = "fail No supported compositor session detected (Niri, Umbriel, Hyprland or Jay)";
  struct Case {
    const char* what;
    std::map<std::string, std::string> process;
    V sockets;
    bool service;
    V want;
  };
  // The rows vary the process's variables, the live sockets and the service. For example, a
  // process on wayland-9 beside a service that owns the wayland-1 pair must fail, not be given the
  // service's session.
  const Case cases[] = {
      {"two socket pairs of the service",
       {},
       {"niri.wayland-1.4242.sock", "wayland-1", "niri.wayland-2.4242.sock", "wayland-2"},
       true,
       {"fail niri.service is running but its session sockets could not be verified"}},
      {"no socket of the service",
       {},
       {},
       true,
       {"fail niri.service is running but its session sockets could not be verified"}},
      {"no service, nothing set", {}, {}, false, {none}},
      {"a display of another session",
       {{"WAYLAND_DISPLAY", "wayland-9"}},
       {"niri.wayland-1.4242.sock", "wayland-1", "wayland-9"},
       true,
       {"fail Niri session socket does not belong to the current display"}},
      {"Hyprland without its signature",
       {{"XDG_CURRENT_DESKTOP", "Hyprland"}, {"WAYLAND_DISPLAY", "wayland-1"}},
       {},
       true,
       {"fail Hyprland session detected but its native IPC did not respond",
        "hint Hyprland instance signature is missing"}},
      {"Jay without its privileged socket",
       {{"XDG_CURRENT_DESKTOP", "jay"}, {"WAYLAND_DISPLAY", "wayland-2"}},
       {"wayland-2"},
       true,
       {"pass Jay compositor running",
        "fail Jay privileged Wayland socket is missing; nexil needs it for shell protocols"}},
      {"Jay with it",
       {{"XDG_CURRENT_DESKTOP", "jay"}, {"WAYLAND_DISPLAY", "wayland-2"}},
       {"wayland-2", "wayland-2.jay"},
       true,
       {"pass Jay compositor running"}},
      {"a kelbo session",
       {{"KELBO_SOCKET", "/run/kelbo.sock"}, {"XDG_CURRENT_DESKTOP", "kelbo"}},
       {},
       true,
       {"fail No supported compositor session detected"}},
      {"X11", {{"DISPLAY", ":0"}}, {"niri.wayland-1.4242.sock", "wayland-1"}, true, {none}},
      {"niri named by the process, no service",
       {{"XDG_CURRENT_DESKTOP", "niri"}, {"NIRI_SOCKET", (box_.runtime / "niri.sock").string()}},
       {"niri.sock"},
       false,
       {"pass Niri compositor running"}},
      {"niri's socket missing",
       {{"XDG_CURRENT_DESKTOP", "niri"}},
       {},
       false,
       {"fail Niri session detected but its native IPC did not respond", "hint Niri IPC socket is missing"}},
  };
  box_.fake("jay").answer({.out = "77\n"});
  for (const auto& c : cases) {
    // Sockets and manager environment are emptied for each row, so that nothing a former row set
    // up can make this one pass.
    live_.clear();
    mgr_.setEnvironment({});
    if (c.service)
      niriService();
    else
      mgr_.unit("niri.service", {{"ActiveState", "inactive"}, {"MainPID", "0"}});
    sockets(c.sockets);
    process_ = c.process;
    // The manager's call log runs through all rows. Remembering its length limits the X11 test
    // below to the calls of this row.
    const std::size_t before = mgr_.calls().size();
    EXPECT_EQ(shown(check()), c.want) << c.what;
    if (std::string(c.what) == "X11") {
      for (std::size_t i = before; i < mgr_.calls().size(); ++i)
        EXPECT_NE(mgr_.verbs()[i], "show") << "X11 never asks niri.service";
    }
  }
}

}  // namespace
}  // namespace nexil::doctor
