/*
 * Sends calls for session repairs through one process-wide table of functions, and holds the
 * native versions that start the shell, generate its colours and run theming commands. The outer
 * functions look their entry up at call time, so a replaced entry takes effect at the next call.
 * Starting the shell follows a fixed order: probe the session, compare its display, ask whether
 * the shell answers, launch, then wait. Failures come back as Error values whose text callers can
 * show as it stands.
 */
#include "nexil/doctor/session_repairs.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>

#include "base/path.h"
#include "base/proc.h"
#include "nexil/doctor/helpers.h"
#include "nexil/doctor/repair.h"
#include "nexil/doctor/service_unit.h"
#include "nexil/doctor/shell_checks.h"
#include "nexil/session/env.h"
#include "nexil/session/probe.h"
#include "nexil/shell/instances.h"
#include "nexil/text/text.h"

namespace nexil::doctor {

namespace {

using namespace std::chrono_literals;

std::string trimmed(std::string_view out) { return std::string(text::trimSpace(out)); }

}  // namespace

// An entry left out here would be an empty std::function, and calling it would throw
// std::bad_function_call. The Nix question is answered by nixStoreLink directly.
SessionServices SessionServices::Native() {
  return {
      .qtPlatformTheme = native::qtPlatformTheme,
      .legacyAllocatorEnvironment = native::legacyAllocatorEnvironment,
      .startMissingShell = native::startMissingShell,
      .generateThemeColors = native::generateThemeColors,
      .runThemeRepair = native::runThemeRepair,
      .repairShellProfile = native::repairShellProfile,
      .nixManaged = nixStoreLink,
  };
}

// Built at the first call and returned by reference, so a test's replacement stays in force until
// it is put back.
SessionServices& sessionServices() {
  static SessionServices services = SessionServices::Native();
  return services;
}

void qtPlatformTheme(checker& c, step& s) { sessionServices().qtPlatformTheme(c, s); }

void legacyAllocatorEnvironment(checker& c, step& s) { sessionServices().legacyAllocatorEnvironment(c, s); }

std::expected<void, Error> startMissingShell(checker& c, const std::string& dir, const std::string& display) {
  return sessionServices().startMissingShell(c, dir, display);
}

std::expected<void, Error> generateThemeColors(checker& c, const std::string& wallpaper, const std::string& generated) {
  return sessionServices().generateThemeColors(c, wallpaper, generated);
}

std::expected<void, Error> runThemeRepair(checker& c, const std::string& program,
                                          const std::vector<std::string>& args) {
  return sessionServices().runThemeRepair(c, program, args);
}

std::expected<void, Error> repairShellProfile(const std::string& path, const std::string& shell,
                                              const std::string& content) {
  return sessionServices().repairShellProfile(path, shell, content);
}

bool nixManaged(const std::string& path) { return sessionServices().nixManaged(path); }

namespace native {

std::expected<void, Error> startMissingShell(checker& c, const std::string& dir, const std::string& display) {
  return startShell(c, dir, display, shell::RunningOnDisplay);
}

std::expected<void, Error> startShell(checker& c, const std::string& dir, const std::string& display,
                                      const std::function<bool(const std::string&, const std::string&)>& answers) {
  session::Env session = c.e.compositorEnvFrom(c.e.Getenv);
  if (auto probed = session::Probe(session); !probed)
    return std::unexpected(Error{"cannot start nexil: " + probed.error()});
  // The session may have moved to another display since the check saw the
  // shell missing: starting one there is not what the user agreed to.
  const std::string now = session::ShellDisplay(session);
  // The empty check matters on its own: with `display` empty too, the comparison alone would let
  // the start go on.
  if (now.empty() || now != display)
    return std::unexpected(Error{"cannot start nexil: shell display changed or unavailable"});
  // Asked before the launcher is looked for, so a shell that came up meanwhile counts as success
  // even where no launcher is installed.
  if (answers(dir, now)) return {};

  const std::string launcher = joinPath(c.e.BinHome, "nexil");
  if (!isExec(launcher)) return std::unexpected(Error{"nexil launcher missing: " + launcher});
  // The launcher gets the environment of the session just probed, so the shell starts on the
  // display compared above.
  RunResult started = runEnv(30s, session.List(), launcher, {"start", "-c", dir});
  if (started.code != 0)
    return std::unexpected(
        Error{"launcher failed (" + std::to_string(started.code) + "): " + trimmed(started.out)});
  // Exit status 0 only says that the launcher finished. Success needs the shell itself to answer,
  // within a further 10 s.
  if (waitFor(10s, [&] { return answers(dir, now); })) return {};
  return std::unexpected(Error{"nexil did not appear on " + now});
}

std::expected<void, Error> generateThemeColors(checker& c, const std::string& wallpaper, const std::string& generated) {
  if (themeColorsPublished(generated)) return {};
  if (auto made = makeDirs(generated); !made) return made;
  // The one publication of the set: under the palette lock, through a
  // stage whose journal the next lock holder finishes should this run die
  // between its renames. A direct write of colors.json would leave the
  // rest of the set to whatever stood there.
  std::string templates = joinPath(c.e.ConfigHome, "matugen");
  // Cleared, not left out: the empty string still fills its place in the argument list, so "false"
  // and the options after it do not shift.
  if (!isFile(joinPath(templates, "templates.json"))) templates.clear();
  // Qualified to reach the table's entry, which a test may have replaced; this namespace has a
  // function of the same name and signature.
  return doctor::runThemeRepair(c, accelBin(c),
                                {"material-publish", generated, templates, "false", "--path", wallpaper, "--mode", "dark"});
}

std::expected<void, Error> runThemeRepair(checker& c, const std::string& program,
                                          const std::vector<std::string>& args) {
  const Env& e = c.e;
  // The directories come from the checker's Env, so the command works on the same ones the checks
  // look at.
  RunResult r = runEnv(60s,
                       {"HOME=" + e.Home, "XDG_CONFIG_HOME=" + e.ConfigHome, "XDG_DATA_HOME=" + e.DataHome,
                        "XDG_STATE_HOME=" + e.StateHome, "XDG_CACHE_HOME=" + e.CacheHome,
                        "DOTS_CORE_CONFDIR=" + e.ConfDir},
                       program, args);
  if (r.code == 0) return {};
  // A program /x/nexil-accel that exits with 3 gives "nexil-accel failed (3): " and its trimmed
  // output.
  return std::unexpected(
      Error{base::base_name(program) + " failed (" + std::to_string(r.code) + "): " + trimmed(r.out)});
}

}  // namespace native

}  // namespace nexil::doctor
