/*
 * Checks the `__` helpers without touching a session, by running them on substitute services. Fake
 * supplies those services, logs what they receive and answers with whatever the test put in it.
 * The run function finds a helper by its word, calls it with in-memory writers and returns status
 * and both outputs for comparison. Between them the tests cover refused argument counts, operands
 * passed through, printed results and the prefix of a failure.
 */
#include "nexil/cmd/helper_services.h"

#include <gtest/gtest.h>

#include "nexil/cmd/compositor.h"
#include "nexil/cmd/plugin_entries.h"
#include "nexil/cmd/recorder.h"
#include "nexil/cmd/session_handoff.h"

namespace nexil::cmd {
namespace {

using V = std::vector<std::string>;
using Done = std::expected<void, std::string>;

// Services that record what they were given and answer as told.
struct Fake {
  // One entry per service call: the service's short name, then the WAYLAND_DISPLAY of the
  // environment if the service takes one, then the operands in order.
  std::vector<V> calls;
  // A default-constructed expected<void> holds success, so a test sets this only to make the
  // services fail.
  Done answer;
  session::CompositorInstall install;
  std::vector<pid_t> pids;

  // The lambdas capture `this`, so the Fake must outlive the services it hands out. Construction
  // first fills in the real functions and then each member is replaced; a member added to
  // HelperServices must be replaced here too, or a test would reach the real service.
  HelperServices services() {
    HelperServices s;
    // A fixed display value lets a test see in `calls` that the environment a helper passed on
    // came from sessionEnv.
    s.sessionEnv = [] { return session::NewEnv({"WAYLAND_DISPLAY=wayland-9"}); };
    auto display = [](const session::Env& env) { return env.Get("WAYLAND_DISPLAY"); };
    s.handoff = [this, display](session::Env& env, const std::string& mode) {
      calls.push_back({"handoff", display(env), mode});
      return answer;
    };
    s.syncCompositor = [this, display](session::Env& env, const std::string& k, const std::string& p,
                                       const std::string& c) {
      calls.push_back({"sync", display(env), k, p, c});
      return answer;
    };
    s.compositorLogin = [this, display](session::Env& env, const std::string& k) {
      calls.push_back({"login", display(env), k});
      return answer;
    };
    s.installCompositorConfig = [this](const std::string& k, const std::string& d, const std::string& c,
                                       bool take) -> std::expected<session::CompositorInstall, std::string> {
      // The flag is logged as a word so that the test table shows what the helper made of its
      // fourth operand.
      calls.push_back({"install", k, d, c, take ? "take" : "keep"});
      // The error is carried over by hand because the result type here holds a CompositorInstall,
      // not void.
      if (!answer) return std::unexpected(answer.error());
      return install;
    };
    s.compositorSettings = [this](Args args, base::proc::Writer& out, base::proc::Writer&) {
      V call{"settings"};
      call.insert(call.end(), args.begin(), args.end());
      calls.push_back(call);
      // Written before the answer is returned, so this text appears even when the service is told
      // to fail.
      out.write("settings output\n");
      return answer;
    };
    s.syncPluginEntries = [this, display](session::Env& env, Args args) {
      V call{"plugins", display(env)};
      call.insert(call.end(), args.begin(), args.end());
      calls.push_back(call);
      return answer;
    };
    s.recorderPIDs = [this, display](const session::Env& env) {
      calls.push_back({"recorders", display(env)});
      return pids;
    };
    return s;
  }
};

struct Outcome {
  int status;
  std::string out, err;
};

using Runner = int (*)(Args, base::proc::Writer&, base::proc::Writer&, const HelperServices&);

// The helpers differ in whether they take an output writer; the lambdas drop the unused one so
// that all fit the Runner signature. They capture nothing, which is what lets them convert to
// plain function pointers.
const std::map<std::string, Runner>& runners() {
  static const std::map<std::string, Runner> m = {
      {"__session-handoff", [](Args a, base::proc::Writer&, base::proc::Writer& e, const HelperServices& s) {
         return runSessionHandoff(a, e, s);
       }},
      {"__compositor-sync", [](Args a, base::proc::Writer&, base::proc::Writer& e, const HelperServices& s) {
         return runCompositorSync(a, e, s);
       }},
      {"__compositor-login", [](Args a, base::proc::Writer&, base::proc::Writer& e, const HelperServices& s) {
         return runCompositorLogin(a, e, s);
       }},
      {"__compositor-install", runCompositorInstall},
      {"__compositor-settings", runCompositorSettings},
      {"__plugin-entries", [](Args a, base::proc::Writer&, base::proc::Writer& e, const HelperServices& s) {
         return runPluginEntries(a, e, s);
       }},
  };
  return m;
}

// An unknown word makes at() throw, which fails the test. The temporary services live until the
// helper has returned, and the Fake belongs to the caller, so its calls can be inspected
// afterwards.
Outcome run(Fake& fake, const std::string& word, const V& rest) {
  base::proc::StringWriter out, err;
  int status = runners().at(word)(rest, out, err, fake.services());
  return {status, out.text(), err.text()};
}

TEST(HelperWords, WrongArgumentCountsAreUsageErrors) {
  struct Case {
    std::string word;
    V rest;
    std::string err;
  };
  // The counts lie on both sides of the accepted one where that is possible, such as 2 and 4 for
  // the sync helper's 3. The login helper refuses without a message, hence its empty texts.
  for (const Case& c : std::vector<Case>{
           {"__session-handoff", {"a", "b"}, "nexil session: expected one supervisor mode\n"},
           {"__compositor-sync", {}, "nexil compositor: expected kind, payload and config\n"},
           {"__compositor-sync", {"a", "b"}, "nexil compositor: expected kind, payload and config\n"},
           {"__compositor-sync", {"a", "b", "c", "d"}, "nexil compositor: expected kind, payload and config\n"},
           {"__compositor-login", {}, ""},
           {"__compositor-login", {"a", "b"}, ""},
           {"__compositor-install", {"a", "b", "c"},
            "nexil compositor: expected kind, defaults, config and take flag\n"},
           {"__compositor-install", {"a", "b", "c", "take", "e"},
            "nexil compositor: expected kind, defaults, config and take flag\n"},
       }) {
    Fake fake;
    Outcome r = run(fake, c.word, c.rest);
    EXPECT_EQ(r.status, 2) << c.word << testing::PrintToString(c.rest);
    EXPECT_EQ(r.err, c.err) << c.word;
    EXPECT_EQ(r.out, "");
    // An empty log shows that the count was checked before a service ran.
    EXPECT_TRUE(fake.calls.empty()) << c.word;
  }
}

TEST(HelperWords, ServicesGetTheSessionAndTheOperands) {
  struct Case {
    std::string word;
    V rest;
    V call;
    std::string out;
  };
  // A missing handoff mode arrives as an empty text. The flag is compared exactly: `take` is
  // logged as take, while `Take` is logged as keep. The settings and plugin helpers have no count
  // check, so their empty argument lists reach the service.
  for (const Case& c : std::vector<Case>{
           {"__session-handoff", {}, {"handoff", "wayland-9", ""}, ""},
           {"__session-handoff", {"runit"}, {"handoff", "wayland-9", "runit"}, ""},
           {"__compositor-sync", {"hyprland", "/p", "/c"}, {"sync", "wayland-9", "hyprland", "/p", "/c"}, ""},
           {"__compositor-login", {"/p"}, {"login", "wayland-9", "/p"}, ""},
           {"__compositor-install", {"hyprland", "/d", "/c", "take"}, {"install", "hyprland", "/d", "/c", "take"},
            "replaced\nconfig.d/10-binds.lua hyprland.lua\n/c/hyprland.lua.nexil-old-1\n"},
           {"__compositor-install", {"hyprland", "/d", "/c", "Take"}, {"install", "hyprland", "/d", "/c", "keep"},
            "replaced\nconfig.d/10-binds.lua hyprland.lua\n/c/hyprland.lua.nexil-old-1\n"},
           {"__compositor-settings", {"snapshot", "x"}, {"settings", "snapshot", "x"}, "settings output\n"},
           {"__compositor-settings", {}, {"settings"}, "settings output\n"},
           {"__plugin-entries", {"id", "Name", "Sum", "/p"}, {"plugins", "wayland-9", "id", "Name", "Sum", "/p"}, ""},
           {"__plugin-entries", {}, {"plugins", "wayland-9"}, ""},
       }) {
    Fake fake;
    fake.install = {"replaced", {"config.d/10-binds.lua", "hyprland.lua"}, "/c/hyprland.lua.nexil-old-1"};
    Outcome r = run(fake, c.word, c.rest);
    EXPECT_EQ(r.status, 0) << c.word << testing::PrintToString(c.rest);
    EXPECT_EQ(r.out, c.out) << c.word;
    EXPECT_EQ(r.err, "") << c.word;
    // Comparing the whole log also proves that the service was called exactly once.
    EXPECT_EQ(fake.calls, std::vector<V>{c.call}) << c.word;
  }
}

TEST(HelperWords, CompositorInstallPrintsThreeLinesEvenWhenEmpty) {
  Fake fake;
  fake.install = {"current", {}, ""};
  Outcome r = run(fake, "__compositor-install", {"umbriel", "/d", "/c", "keep"});
  EXPECT_EQ(r.status, 0);
  // The kept list and the backup path are empty but still get their lines, so a reader can rely on
  // line positions.
  EXPECT_EQ(r.out, "current\n\n\n");
}

TEST(HelperWords, FailuresCarryTheirPrefix) {
  struct Case {
    std::string word;
    V rest;
    std::string prefix;
  };
  for (const Case& c : std::vector<Case>{
           {"__session-handoff", {}, "nexil session: "},
           {"__compositor-sync", {"a", "b", "c"}, "nexil compositor: "},
           {"__compositor-login", {"a"}, "nexil compositor: "},
           {"__compositor-install", {"a", "b", "c", "d"}, "nexil compositor: "},
           {"__compositor-settings", {"op"}, "nexil compositor settings: "},
           {"__plugin-entries", {"a"}, "nexil plugin entries: "},
       }) {
    Fake fake;
    fake.answer = std::unexpected(std::string("it broke"));
    Outcome r = run(fake, c.word, c.rest);
    EXPECT_EQ(r.status, 1) << c.word;
    EXPECT_EQ(r.err, c.prefix + "it broke\n") << c.word;
    // The settings service has already written its output by the time it fails, so only the other
    // helpers must leave it empty.
    if (c.word != "__compositor-settings") {
      EXPECT_EQ(r.out, "") << c.word;
    }
  }
}

TEST(HelperWords, RecorderListOnePidALine) {
  Fake fake;
  fake.pids = {4711, 12};
  base::proc::StringWriter out;
  // This helper takes no arguments, so it is called directly and not through run(). The pids come
  // out in the order given: 4711 stays before 12.
  EXPECT_EQ(runRecorderList(out, fake.services()), 0);
  EXPECT_EQ(out.text(), "4711\n12\n");
  EXPECT_EQ(fake.calls, (std::vector<V>{{"recorders", "wayland-9"}}));

  Fake none;
  base::proc::StringWriter empty;
  // An empty list is told by status 1 and no output, not by an error text.
  EXPECT_EQ(runRecorderList(empty, none.services()), 1);
  EXPECT_EQ(empty.text(), "");
}

}  // namespace
}  // namespace nexil::cmd
