// Sandbox setup shared by nexil's whole-program tests: an installed shell
// payload, a niri session, and no runtime directories outside the sandbox.
#pragma once

#include <filesystem>
#include <string>

#include "tests/fakes/fake_runtime.h"
#include "tests/testkit/testkit.h"

namespace fakeqs {

// The shell payload at `payload` (shell.qml and its registry `registry`).
inline void installPayload(const std::filesystem::path& payload, const std::string& registry) {
  testkit::write_file(payload / "shell.qml", "");
  testkit::write_file(payload / "scripts/lib/ipc.json", registry);
}

// A niri session on wayland-1.
inline void niriSession(testkit::Sandbox& box) {
  box.env["WAYLAND_DISPLAY"] = "wayland-1";
  box.env["XDG_CURRENT_DESKTOP"] = "niri";
}

// Only the sandbox's own runtime directory holds instances: the system-wide
// and fallback ones point at nothing.
inline void noSystemRuntimes(testkit::Sandbox& box) {
  box.env["NEXIL_SYSTEM_RUNTIME_DIR"] = (box.root / "no-system").string();
  box.env["NEXIL_FALLBACK_SYSTEM_RUNTIME_DIR"] = (box.root / "no-fallback").string();
}

// What a quiet start of the shell needs to stay inside the sandbox (test
// builds): no system root, /proc or delegated manager of the machine's,
// and the fake runtime as the one started. Returns the directory of the
// started instance's script (FAKEQS_DIR).
inline std::filesystem::path sandboxedStarts(testkit::Sandbox& box) {
  std::filesystem::path sys = box.root / "sys-root";
  std::filesystem::create_directories(sys);
  std::filesystem::create_directories(box.root / "proc");
  box.env["NEXIL_TEST_SYSTEM_ROOT"] = sys.string();
  box.env["NEXIL_PROC_ROOT"] = (box.root / "proc").string();
  box.env["NEXIL_CLI_DELEGATED"] = "1";
  box.fake("pkg-config").answer({.exit_code = 1});
  box.env["NEXIL_QS_BIN"] = program().string();
  std::filesystem::path script = box.root / "started-shell";
  box.env["FAKEQS_DIR"] = script.string();
  return script;
}

}  // namespace fakeqs
