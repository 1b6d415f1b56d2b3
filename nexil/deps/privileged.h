// Package commands run with root rights. The setup script's requests (the
// dependency provider's `run`) and the package-manager drivers' installs
// come through RunPackageCommand, which accepts only package managers and
// honours SKIP_ALLDEPS; runProviderPrivileged chooses how root is had:
// not at all when this program already is root, else sudo, pkexec or su,
// whichever this machine and session allow.
#pragma once

#include <sys/types.h>

#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nexil/deps/attached.h"
#include "nexil/prebuilt/context.h"

namespace nexil::deps {

// apt, apt-get, dnf, rpm, dpkg, moss, pacman, zypper, xbps-install.
bool packageManager(std::string_view word);

// Whether SKIP_ALLDEPS=true asks that no dependency be installed or built.
bool skipAllDeps();

// Whether the command installs or upgrades packages (and so is what
// SKIP_ALLDEPS=true skips).
bool packageInstalls(std::span<const std::string> argv);

// `argv` is a package manager and its arguments (two words at least),
// `mode` is auto or sudo; else "dependency provider: expected a supported
// package-manager command" on the error stream and 2. An install under
// SKIP_ALLDEPS=true prints "Skipped with --skip-deps: COMMAND" and gives 1.
// Otherwise the result of runProviderPrivileged.
int RunPackageCommand(const prebuilt::Context &ctx, std::string_view mode,
                      std::span<const std::string> argv,
                      const Streams &streams);

// Runs `argv` as root on `streams` and gives its exit status: the command
// itself when this program is root; `sudo` in mode sudo; with
// USE_ELEVATE=true, sudo on a terminal or with a ticket, else pkexec;
// without sudo, pkexec where polkit can ask (a bus or a graphical session,
// and `pkexec --version` answers), su on a text console, pkexec anyway;
// else sudo (`sudo -n` for pacman under the installer's event pipe, where
// nobody could answer a prompt). apt and apt-get get
// DEBIAN_FRONTEND=noninteractive unless it is set. 128 + the signal when a
// signal ended the command; 127 after "dependency provider: …" when it
// could not be started; 1 after "No package-manager privilege escalation
// available; configure sudo or polkit and retry setup" when no means is
// there. Ending `ctx` ends the command.
int runProviderPrivileged(const prebuilt::Context &ctx, std::string_view mode,
                          std::span<const std::string> argv,
                          const Streams &streams);

// A root action of a setup helper: nothing when the command exited 0,
// else the helper's own text for it.
using Privileged = std::function<std::expected<void, std::string>(
    const std::vector<std::string> &argv)>;

// runProviderPrivileged in mode auto on `streams`, an exit code other
// than 0 becoming `failure` formatted with the program and the code (as
// "%s failed (exit %d)" gives "install failed (exit 1)"). `ctx` must
// outlive the action.
Privileged privilegedAs(const prebuilt::Context &ctx, Streams streams,
                        std::string failure = "{} failed (exit {})");

// The word in single quotes for a POSIX shell, each single quote inside it
// written as '\''.
std::string shellArg(std::string_view word);

// The effective user id; in builds with the test hooks NEXIL_TEST_EUID
// stands for it, so that the runner can be tested as a user where the
// tests run as root and as root where they do not.
uid_t effectiveUid();

} // namespace nexil::deps
