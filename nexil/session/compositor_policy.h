// Which compositor the user picked for the shell, whether Hyprland may start
// it, where Jay keeps its configuration, and how the shell is unhooked from
// a compositor's session unit. The policy lives only in two small files of
// the shell's configuration directory, so nothing here is cached.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <vector>

#include "base/writer.h"
#include "nexil/session/compositor_files.h"
#include "nexil/session/env.h"

namespace nexil::session {

// "jay", "both", "niri", "umbriel" or "hyprland" from `<confDir>/compositor`;
// empty when the file is missing, unreadable or names none of them.
std::string CompositorChoice(const std::string& confDir);
std::expected<void, std::string> SetCompositorChoice(const std::string& confDir, const std::string& word);

// The one writer of the choice and the marker: never over anything but a
// regular file, and never over one changed since it was looked at.
std::expected<void, std::string> publishCompositorPolicy(const std::string& path, const std::string& body);

// False while `<confDir>/hyprland-off` exists in any form, or while the
// Hyprland configuration in `<configHome>/hypr` is the user's own.
bool HyprlandWanted(const std::string& confDir, const std::string& configHome);
std::expected<void, std::string> SetHyprlandWanted(const std::string& confDir, bool wanted);

// A compositor tool's answer, trimmed, and how its run went; the text is
// kept even when the run failed.
struct CompositorAnswer {
  std::string out;
  std::expected<void, std::string> run;
};

// Runs `program` with the session's environment, for at most 5 seconds.
CompositorAnswer CompositorVersion(const Env& env, const std::string& program, const std::vector<std::string>& args);

std::expected<std::string, std::string> JayConfigPath(const Env& env);

// Puts the payload's `config.toml` at `target` only where nothing is;
// "installed", "current" (already those bytes) or "foreign".
std::expected<CompositorInstall, std::string> InstallJayConfig(const std::string& source, const std::string& target);

// `nexil cli compositor-policy …`, the arguments after the words.
int CompositorPolicyCommand(Env& env, std::span<const std::string> args, base::proc::Writer& out,
                            base::proc::Writer& err);

}  // namespace nexil::session
