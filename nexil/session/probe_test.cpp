/*
 * Probes made-up sessions with a fake compositor command and real listening sockets in a sandbox.
 * The main test walks a table: it builds the session and the sockets, runs the probe, then
 * compares the error text and the recorded call. Two further tests cover what the probe leaves
 * behind in the session, and a command that is missing or hangs.
 */
#include "nexil/session/probe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "tests/testkit/testkit.h"
#include "tests/testkit/unix_socket.h"

namespace nexil::session {
namespace {

using V = std::vector<std::string>;
using namespace std::chrono_literals;

// An empty `argv` is itself an expectation: the probe has to give up before it starts the command.
struct Case {
  const char* what;
  V env;                     // @RUN@ stands for the runtime directory
  V sockets;                 // listening sockets under the runtime directory
  std::string program;       // the compositor's command, faked
  testkit::Answer answer;
  std::string want;          // empty: it answers
  V argv = {};               // the query, when one is made
};

class ProbeTest : public testing::Test {
 protected:
  // The process's own PATH is changed because the probe looks the command up there and not in the
  // session. `box_` is declared first, so it is ready when this body runs.
  ProbeTest() { scoped_.set("PATH", box_.env["PATH"].c_str()); }

  testkit::Sandbox box_;
  testkit::ScopedEnv scoped_;
};

TEST_F(ProbeTest, AsksTheNamedCompositorAndChecksItsAnswer) {
  const V jay = {"XDG_CURRENT_DESKTOP=jay", "XDG_RUNTIME_DIR=@RUN@", "WAYLAND_DISPLAY=wayland-1"};
  const V niri = {"XDG_CURRENT_DESKTOP=niri", "NIRI_SOCKET=@RUN@/niri.sock"};
  const V umbriel = {"XDG_CURRENT_DESKTOP=umbriel", "XDG_RUNTIME_DIR=@RUN@", "WAYLAND_DISPLAY=wayland-1"};
  // No socket goes with this session, since for Hyprland the signature is the one thing tested
  // before the query.
  const V hypr = {"XDG_CURRENT_DESKTOP=Hyprland", "HYPRLAND_INSTANCE_SIGNATURE=abc"};
  const V jayPid = {"jay", "pid"};
  const V niriQuery = {"niri", "msg", "-j", "outputs"};
  const V umbrielQuery = {"umbriel", "outputs", "--json"};
  const V hyprQuery = {"hyprctl", "-j", "monitors"};
  // Rows without a query come from a missing variable, a missing socket or an unsupported desktop.
  // `niri fails` prints a valid object but exits with 2, so good output must not hide a bad
  // status. `gnome` has a live Niri socket, which shows that the desktop's name decides and not
  // the sockets lying around.
  const Case cases[] = {
      {"jay answers", jay, {"wayland-1"}, "jay", {.out = " 1234\n"}, "", jayPid},
      {"jay by absolute display", {"XDG_CURRENT_DESKTOP=jay", "WAYLAND_DISPLAY=@RUN@/wayland-9"}, {"wayland-9"},
       "jay", {.out = "77"}, "", jayPid},
      {"jay without display", {"XDG_CURRENT_DESKTOP=jay"}, {}, "jay", {}, "Jay display is missing"},
      {"jay display not a socket", jay, {}, "jay", {}, "Jay display socket is missing"},
      {"jay pid zero", jay, {"wayland-1"}, "jay", {.out = "0\n"}, "invalid jay IPC response", jayPid},
      {"jay pid words", jay, {"wayland-1"}, "jay", {.out = "pid 12\n"}, "invalid jay IPC response", jayPid},
      {"niri answers", niri, {"niri.sock"}, "niri", {.out = "{\"DP-1\": {}}\n"}, "", niriQuery},
      {"niri empty object", niri, {"niri.sock"}, "niri", {.out = "{}"}, "", niriQuery},
      {"niri null", niri, {"niri.sock"}, "niri", {.out = "null"}, "invalid niri IPC response", niriQuery},
      {"niri array", niri, {"niri.sock"}, "niri", {.out = "[]"}, "invalid niri IPC response", niriQuery},
      {"niri trailing junk", niri, {"niri.sock"}, "niri", {.out = "{} x"}, "invalid niri IPC response", niriQuery},
      {"niri fails", niri, {"niri.sock"}, "niri", {.exit_code = 2, .out = "{}"}, "exit status 2", niriQuery},
      {"niri socket missing", niri, {}, "niri", {}, "Niri IPC socket is missing"},
      {"niri socket unset", {"XDG_CURRENT_DESKTOP=niri"}, {}, "niri", {}, "Niri IPC socket is missing"},
      {"umbriel by display", umbriel, {"umbriel-wayland-1.sock"}, "umbriel", {.out = "[]"}, "", umbrielQuery},
      {"umbriel by display path", {"XDG_CURRENT_DESKTOP=umbriel", "XDG_RUNTIME_DIR=@RUN@", "WAYLAND_DISPLAY=/x/wayland-4"},
       {"umbriel-wayland-4.sock"}, "umbriel", {.out = "[{\"name\":\"DP-1\"}]"}, "", umbrielQuery},
      {"umbriel by its variable", {"XDG_CURRENT_DESKTOP=umbriel", "UMBRIEL_SOCKET=@RUN@/u.sock"}, {"u.sock"}, "umbriel",
       {.out = "[]"}, "", umbrielQuery},
      {"umbriel without display", {"XDG_CURRENT_DESKTOP=umbriel"}, {}, "umbriel", {}, "Umbriel display is missing"},
      {"umbriel socket missing", umbriel, {}, "umbriel", {}, "Umbriel IPC socket is missing"},
      {"umbriel object", umbriel, {"umbriel-wayland-1.sock"}, "umbriel", {.out = "{}"}, "invalid umbriel IPC response",
       umbrielQuery},
      {"hyprland answers", hypr, {}, "hyprctl", {.out = "[]\n"}, "", hyprQuery},
      {"hyprland null", hypr, {}, "hyprctl", {.out = "null"}, "invalid hyprland IPC response", hyprQuery},
      {"hyprland without signature", {"XDG_CURRENT_DESKTOP=Hyprland"}, {}, "hyprctl", {},
       "Hyprland instance signature is missing"},
      {"gnome", {"XDG_CURRENT_DESKTOP=GNOME", "NIRI_SOCKET=@RUN@/niri.sock"}, {"niri.sock"}, "niri", {.out = "{}"},
       "no supported compositor session detected"},
      {"kelbo", {"XDG_CURRENT_DESKTOP=kelbo"}, {}, "niri", {}, "no supported compositor session detected"},
  };
  for (const auto& c : cases) {
    // A sandbox per case keeps sockets and recorded calls of one row from reaching the next, and
    // PATH has to follow it to the new fake command.
    testkit::Sandbox box;
    scoped_.set("PATH", box.env["PATH"].c_str());
    auto fake = box.fake(c.program).answer(c.answer);
    // The listeners have to outlive the probe, so they are held here until the end of the case.
    std::vector<testkit::UnixListener> live;
    for (const auto& s : c.sockets) live.emplace_back(box.runtime / s);
    V entries;
    for (auto e : c.env) {
      // Searches again from the start after a replacement, which ends because the runtime path
      // does not contain the marker itself. 5 is the length of `@RUN@`.
      for (auto at = e.find("@RUN@"); at != std::string::npos; at = e.find("@RUN@")) e.replace(at, 5, box.runtime.string());
      entries.push_back(e);
    }
    Env session = NewEnv(entries);
    auto got = Probe(session);
    // The message after `<<` is evaluated only when the expectation fails, so `error()` is not
    // called on a result that holds none.
    if (c.want.empty()) EXPECT_TRUE(got) << c.what << ": " << got.error();
    else EXPECT_EQ(got ? std::string("answered") : got.error(), c.want) << c.what;
    auto calls = fake.calls();
    if (c.argv.empty()) {
      // The fake command is on PATH and could have run, so an empty record means that the probe
      // stopped by itself.
      EXPECT_TRUE(calls.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(calls.size(), 1u) << c.what;
    EXPECT_EQ(calls[0].argv, c.argv) << c.what;
    // The session is the query's whole environment.
    std::map<std::string, std::string> want;
    // Splits at the first `=`, so values that contain one stay whole. The list is read after the
    // probe and so includes an UMBRIEL_SOCKET it derived.
    for (const auto& e : session.List()) want[e.substr(0, e.find('='))] = e.substr(e.find('=') + 1);
    EXPECT_EQ(calls[0].env, want) << c.what;
  }
}

TEST_F(ProbeTest, UmbrielSocketItDerivesStaysInTheSession) {
  Env session = NewEnv({"XDG_CURRENT_DESKTOP=umbriel", "XDG_RUNTIME_DIR=" + box_.runtime.string(),
                        "WAYLAND_DISPLAY=wayland-3"});
  // Nothing listens yet, so the probe fails, but the derived path must already be in the session.
  EXPECT_EQ(Probe(session).error(), "Umbriel IPC socket is missing");
  EXPECT_EQ(session.Get("UMBRIEL_SOCKET"), (box_.runtime / "umbriel-wayland-3.sock").string());

  // Opened at the derived path. The second probe finds the variable set and uses it as it stands.
  testkit::UnixListener sock(box_.runtime / "umbriel-wayland-3.sock");
  auto fake = box_.fake("umbriel").answer({.out = "[]"});
  EXPECT_TRUE(Probe(session));
  EXPECT_EQ(fake.calls().at(0).env.at("UMBRIEL_SOCKET"), sock.path().string());
}

TEST_F(ProbeTest, ACommandThatIsMissingOrSilentFailsWithItsOwnError) {
  // The socket is real, so the probe gets past that check and fails at the command itself.
  testkit::UnixListener sock(box_.runtime / "niri.sock");
  Env session = NewEnv({"XDG_CURRENT_DESKTOP=niri", "NIRI_SOCKET=" + sock.path().string()});
  // No fake `niri` has been installed yet, so the lookup fails before a process is started.
  EXPECT_EQ(Probe(session).error(), "exec: \"niri\": executable file not found in $PATH");

  // From here on the command exists but does not answer, so the time limit has to end it.
  box_.fake("niri").answer({.hang = true, .read_stdin = false});
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(Probe(session).error(), "signal: killed");
  auto took = std::chrono::steady_clock::now() - t0;
  // The lower bound sits just under the five-second limit and shows that the probe waited that
  // long and did not fail early. The upper one leaves a slow machine four seconds to spare and
  // still catches a limit that is not applied.
  EXPECT_GE(took, 4900ms);
  EXPECT_LT(took, 9s);
}

}  // namespace
}  // namespace nexil::session
