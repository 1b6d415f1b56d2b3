// `vscode-themegen` and `zed-themegen` run on their own write the very
// files the editors and zed targets write: each run holds its target's
// lock, so that it never meets the target, or another run, halfway.
#pragma once

#include <span>
#include <string>

namespace accel::app_theming {

// The generators' own commands (the program path, then the arguments)
// under <generated>/.editors-theme.lock and <generated>/.zed-themegen.lock,
// with the targets' waits; a lock still held when the wait ends is its
// error on standard error, status 1. Without a place for the lock file (no
// HOME, a state directory that cannot be made) the run goes ahead.
int vscode_themegen(std::span<const std::string> args);
int zed_themegen(std::span<const std::string> args);

}  // namespace accel::app_theming
