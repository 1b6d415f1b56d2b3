// The command words whose checks, usage texts and statuses are the entry's
// own: the cli probes and helper shapes, bind, run, webengine and the `__`
// helpers, run as whole programs. Where a service behind a word is not in
// this build, the run ends at that service with its message.
#include <gtest/gtest.h>

#include "tests/fakes/fake_runtime.h"
#include "tests/fakes/shell_env.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using testkit::Result;
using V = std::vector<std::string>;

class NexilInlineWords : public testing::Test {
 protected:
  void SetUp() override { fakeqs::noSystemRuntimes(box_); }

  Result nexil(const V& args) { return box_.run("nexil", args); }

  testkit::Sandbox box_;
};

TEST_F(NexilInlineWords, CliProbesAnswerOnlyInTheirExactShape) {
  // With anything after --probe, the word's handler runs.
  Result r = nexil({"cli", "info", "--probe", "extra"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Usage: nexil info\n");
  r = nexil({"cli", "uninstall-cleanup", "--probe", "x"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.rfind("uninstall-files: expected ", 0), 0u) << r.err;
}

TEST_F(NexilInlineWords, CliUpdateContextAndSetupDesktopShapes) {
  for (const V& rest : {V{}, V{"a", "b"}, V{"--probe", "x"}}) {
    V args = {"cli", "update-context"};
    args.insert(args.end(), rest.begin(), rest.end());
    Result r = nexil(args);
    EXPECT_EQ(r.status, 2) << testing::PrintToString(args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "usage: nexil cli update-context PAYLOAD\n");
  }
  Result r = nexil({"cli", "update-context", (box_.root / "payload").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "update context: invalid shell payload\n");

  // setup-desktop takes exactly one argument; other counts are the cli usage.
  for (const V& args : {V{"cli", "setup-desktop"}, V{"cli", "setup-desktop", "a", "b"},
                        V{"cli", "setup-desktop", "--probe", "x"}}) {
    r = nexil(args);
    EXPECT_EQ(r.status, 2) << testing::PrintToString(args);
    EXPECT_EQ(r.err, "usage: nexil cli version\n");
  }
  // A payload without the portal configuration fails before any write.
  r = nexil({"cli", "setup-desktop", (box_.root / "payload").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "openat " + (box_.root / "payload").string() + ": no such file or directory\n");
}

TEST_F(NexilInlineWords, RunChoosesActivitySessionOrLifecycle) {
  // With "--" the command runs here (no session bus in the sandbox, so
  // without notifications) and its status is the result.
  Result r = nexil({"run", "-t", "Build", "--", "sh", "-c", "echo built; exit 3"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "built\n");
  EXPECT_EQ(r.err, "");

  // Without "--" the lifecycle's run gets the arguments and rejects options
  // that are not its own.
  r = nexil({"run", "-t", "Build"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "nexil run: unexpected arguments: -t Build\nUsage: nexil help run\n");

  // The session entry takes "--session" with -c/--config pairs.
  box_.env["NEXIL_QS_BIN"] = fakeqs::program().string();
  r = nexil({"run", "-c", "/s", "--session"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Invalid nexil config path: /s\n");

  // Anything else is the lifecycle's run, which needs a display here.
  for (const V& args : {V{"run"}, V{"run", "--debug"}}) {
    r = nexil(args);
    EXPECT_EQ(r.status, 1) << testing::PrintToString(args);
    EXPECT_EQ(r.err,
              "nexil run: no Wayland session (or Jay privileged socket); use nexil service for administrative control\n");
  }
}

TEST_F(NexilInlineWords, BindAsksTheServiceManagerOfTheUsersRuntimeDirectory) {
  testkit::write_file(box_.runtime / "systemd/private", "");
  auto systemctl = box_.fake("systemctl");
  systemctl.answer({.out = "WAYLAND_DISPLAY=wayland-7\nXDG_CURRENT_DESKTOP=Hyprland\n"});
  testkit::write_file(box_.config / "nexil/config.json", R"({"panelFamily": "ferrow"})");

  // The desktop the manager knows reaches the command's compositor gate.
  Result r = nexil({"bind", "--list"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "nexil bind: currently edits Niri KDL only. Use hyprland native shortcuts or compositor Settings\n");
  // And the configured family reaches the examples.
  Result examples = nexil({"bind", "--examples"});
  EXPECT_EQ(examples.status, 0) << examples.err;
  EXPECT_TRUE(examples.out.starts_with("Binds for ferrow.\n")) << examples.out;
  // The installation environment completes its own session first, so the
  // manager may be asked more than once; only ever for its environment.
  ASSERT_FALSE(systemctl.calls().empty());
  for (const auto& call : systemctl.calls()) EXPECT_EQ(call.argv, (V{"systemctl", "--user", "show-environment"}));
}

TEST_F(NexilInlineWords, WebEngineOnlyAlone) {
  Result r = nexil({"webengine"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The payload found has no pins to install the add-on from.
  EXPECT_EQ(r.err, "nexil webengine: open " + (box_.config / "quickshell/nexil/sdata/prebuilt.json").string() +
                       ": no such file or directory\n");
}

TEST_F(NexilInlineWords, HelperArgumentChecks) {
  struct Case {
    V args;
    int status;
    std::string err;
  };
  const std::string sync = "nexil compositor: expected kind, payload and config\n";
  const std::string install = "nexil compositor: expected kind, defaults, config and take flag\n";
  for (const Case& c : std::vector<Case>{
           {{"__session-handoff", "a", "b"}, 2, "nexil session: expected one supervisor mode\n"},
           {{"__session-handoff", "runit"}, 1, "nexil session: unknown session supervisor \"runit\"\n"},
           {{"__compositor-sync"}, 2, sync},
           {{"__compositor-sync", "a", "b"}, 2, sync},
           {{"__compositor-sync", "a", "b", "c", "d"}, 2, sync},
           {{"__compositor-sync", "hyprland", "/p", "/c"}, 1,
            "nexil compositor: read Niri bindings: exec " + (box_.data / "nexil/accel/current/nexil-accel").string() +
                ": no such file or directory\n"},
           {{"__compositor-login"}, 2, ""},
           {{"__compositor-login", "a", "b"}, 2, ""},
           // Outside an Umbriel or Hyprland session there is nothing to refresh.
           {{"__compositor-login", "/p"}, 0, ""},
           {{"__compositor-install", "a", "b", "c"}, 2, install},
           {{"__compositor-install", "a", "b", "c", "take", "x"}, 2, install},
           {{"__compositor-install", "hyprland", "/d", "/c", "take"}, 1,
            "nexil compositor: missing compositor defaults: /d\n"},
           {{"__compositor-install", "sway", "/d", "/c", "take"}, 1, "nexil compositor: unsupported compositor \"sway\"\n"},
           {{"__compositor-settings"}, 1, "nexil compositor settings: missing compositor settings operation\n"},
           {{"__compositor-settings", "files-list"}, 1,
            "nexil compositor settings: invalid compositor settings operation \"files-list\"\n"},
           {{"__compositor-settings", "input-devices", "x"}, 1,
            "nexil compositor settings: invalid compositor settings operation \"input-devices\"\n"},
           {{"__plugin-entries", "id", "Name", "Summary"}, 1,
            "nexil plugin entries: expected plugin id, name, summary and path\n"},
           {{"__plugin-entries", "Id", "Name", "Summary", "/p"}, 1, "nexil plugin entries: invalid plugin entry \"Id\"\n"},
           {{"__recorder-pids"}, 1, ""},  // no recorder of this program runs
           {{"__recorder-gsr-pids", "ignored"}, 1, ""},
       }) {
    Result r = nexil(c.args);
    EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.args);
    EXPECT_EQ(r.out, "") << testing::PrintToString(c.args);
    EXPECT_EQ(r.err, c.err) << testing::PrintToString(c.args);
  }
}

}  // namespace
