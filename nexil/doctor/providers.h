// The named repair providers: the repairs this program performs itself
// (the desktop integration) and those the payload's setup script performs
// as `setup repair-provider <name>`, with the rule for which findings get a
// repair of their own; and the two repairs of the prebuilt runtime.
#pragma once

#include <array>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/writer.h"
#include "nexil/doctor/checker.h"
#include "nexil/doctor/env.h"
#include "nexil/doctor/error.h"
#include "nexil/doctor/records.h"
#include "nexil/session/env.h"

namespace nexil::doctor {

namespace provider {
inline constexpr std::string_view dependencies = "dependencies";
inline constexpr std::string_view fonts = "fonts";
inline constexpr std::string_view bundledFonts = "bundled-fonts";
inline constexpr std::string_view launcher = "launcher";
inline constexpr std::string_view cliBinary = "cli-binary";
inline constexpr std::string_view desktopIntegration = "desktop-integration";
inline constexpr std::string_view legacyStartup = "legacy-startup";
inline constexpr std::string_view accelHooks = "accel-hooks";
inline constexpr std::string_view ytDlp = "yt-dlp";
inline constexpr std::string_view deno = "deno";
inline constexpr std::string_view runtimeAddons = "runtime-addons";
inline constexpr std::string_view serviceSync = "service-sync";
inline constexpr std::string_view runtimeAddon = "runtime-addon";
}  // namespace provider

// Repaired by this program itself.
bool nativeIntegration(std::string_view name);
// Repairs assets of the installed payload, which may be another tree than
// the checkout.
bool payloadProvider(std::string_view name);

// Adds one fixable line to the step: with a repair through the provider
// when this program or the setup script can run it, else without one.
void providerMend(checker& c, step& s, std::string text, std::string fix, std::string_view name,
                  std::vector<std::string> arguments = {});
// Runs the provider: natively, or as `setup [-y] repair-provider <name>
// [arguments...]` in the setup directory (in the checkout for a payload
// provider of a split payload, when its script can work on another tree).
std::expected<void, Error> runRepairProvider(checker& c, std::string_view name,
                                             const std::vector<std::string>& arguments);
// The session environment of the integration operations: this process's,
// with the home, XDG and runtime directories and SHELL of the Env.
session::Env integrationEnv(const Env& e);
// The native repair of that name; any other name does nothing.
std::expected<void, Error> repairIntegration(checker& c, std::string_view name);
// Removes the runtime link `link` (read as `target` when it was found) only
// when its program still does not start and another Quickshell does.
std::expected<void, Error> retireFailedRuntime(checker& c, const std::string& link, const std::string& target);

// Installs the runtime's web-engine add-on from the pinned manifest of the
// installed payload, its progress to `out`; a failed download or
// verification of the pinned add-on is the pinned-artifact failure.
std::expected<void, Error> InstallWebEngine(const Env& env, base::proc::Writer& out);

}  // namespace nexil::doctor
