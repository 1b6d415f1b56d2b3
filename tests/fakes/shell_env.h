// Sandbox setup shared by nexil's whole-program tests: an installed shell
// payload, a niri session, and no runtime directories outside the sandbox.
#pragma once

#include <filesystem>
#include <string>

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

}  // namespace fakeqs
