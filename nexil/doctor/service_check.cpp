/*
 * Finds out why the shell's user service would not run and attaches a repair to what can be
 * mended. service() settles first which unit file counts, the package's or the user's, and
 * collects the result in Facts; the later wiring, state and KillMode checks are judged by those
 * facts. Findings that leave nothing reliable to judge end the step early. The repairs run later
 * than the check, so those that delete or restart look at the state again before they act.
 */
#include "nexil/doctor/service_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/clock.h"
#include "base/niri_config.h"
#include "base/path.h"
#include "base/proc.h"
#include "base/read_file.h"
#include "nexil/doctor/checks.h"
#include "nexil/doctor/helpers.h"
#include "nexil/doctor/patterns.h"
#include "nexil/doctor/providers.h"
#include "nexil/doctor/repair.h"
#include "nexil/doctor/service_unit.h"
#include "nexil/doctor/session_repairs.h"
#include "nexil/session/launch.h"
#include "nexil/session/probe.h"
#include "nexil/session/profile.h"
#include "nexil/session/systemd.h"
#include "nexil/session/unit.h"
#include "nexil/shell/dirs.h"
#include "nexil/shell/instances.h"
#include "nexil/text/text.h"

namespace nexil::doctor {

namespace {

using namespace std::chrono_literals;

// How much of a journal line a message carries.
constexpr size_t kLastWordsBytes = 220;

// Where a distribution's package puts the unit, in the order looked at.
constexpr std::string_view kPackagedUnits[] = {
    "/usr/lib/systemd/user/nexil.service",
    "/usr/local/lib/systemd/user/nexil.service",
    "/lib/systemd/user/nexil.service",
};

// Returns the first candidate that exists, so the order of the list decides when several are
// installed.
std::string firstPackagedUnit() {
  for (std::string_view path : kPackagedUnits) {
    if (std::string p = session::systemPath(path); isFile(p)) return p;
  }
  return {};
}

// The error number is passed in because cleanup calls between the failure and the message can
// overwrite errno.
Error systemError(std::string_view op, const std::string& path, int code) {
  return Error{fmt::format("{} {}: {}", op, path, base::proc::ErrnoText(code))};
}

// What the journal's --since takes, in this machine's local time.
std::string journalSince(base::clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  struct tm local {};
  ::localtime_r(&secs, &local);
  return fmt::format("{:%Y-%m-%d %H:%M:%S}", local);
}

// Steps 4 and 5: where the unit comes from, what the check will rewrite,
// and the compositor units that apply to it. False when a finding ends the
// step.
struct Facts {
  std::string unit;  // T: the unit file the wiring is about
  // May be empty, which means that no compositor service was found to wire the unit to.
  std::vector<std::string> units;
  // A repair already offered will replace or remove the loaded unit, so later checks look at what
  // comes after it instead of what systemd shows now.
  bool rewrite = false;
  // An offered repair also redoes the wiring, so a separate wiring repair would be a duplicate.
  bool covered = false;
};

// Starts from the fragment systemd reports, since a unit in the user's directory can hide the
// package's. False means that no unit is left to judge.
bool packagedUnit(checker& c, step& s, const session::ServiceUnit& desc, const std::string& U, Facts& f) {
  std::string fragment = systemdShow("FragmentPath", true);
  if (!isFile(fragment)) {
    s.fail("Packaged nexil.service is missing");
    s.hint("Reinstall the nexil shell package");
    return false;
  }
  f.rewrite = fragment == U && !nixManaged(U);
  std::string packaged;
  if (f.rewrite) {
    packaged = firstPackagedUnit();
    const std::string& asset = desc.asset;
    // Removal is offered only when the user's unit, the package's and the payload's asset are
    // identical. A unit that differs may hold the user's own changes, so it is left for them to
    // look at and the step ends.
    if (!packaged.empty() && isFile(asset) && sameContent(U, packaged) && sameContent(U, asset)) {
      s.mend("A user nexil.service duplicates the package's", "Removed redundant user service shadowing the package",
             [U, packaged, asset] { return removePackageShadow(U, packaged, asset); });
    } else {
      s.fail("Local nexil.service shadows the package-managed unit");
      s.hint("Review " + U + ", then run: nexil service uninstall && nexil service enable");
      return false;
    }
  }
  // When the shadow is to be removed, wiring is judged against the package's unit, because that is
  // the one systemd should load afterwards.
  f.unit = f.rewrite ? packaged : fragment;
  f.units = c.e.compositorUnits(f.unit);
  return true;
}

bool userUnitFile(checker& c, step& s, const session::ServiceUnit& desc, const std::string& U, Facts& f) {
  if (!isFile(U)) {
    if (!isFile(desc.asset)) {
      s.fail("User nexil.service missing");
      s.hint("Run: nexil service install");
      return false;
    }
    // The repair writes the unit and wires it in one go, and it can be offered only because the
    // asset to restore from is there.
    s.mend("User nexil.service missing", "Restored missing user nexil.service", [&c] { return syncService(c, true); });
    f.rewrite = true;
  }
  f.unit = U;
  f.units = c.e.compositorUnits(U);
  return true;
}

}  // namespace

// Looks at the file before asking systemd, so a link to /dev/null is recognised even without a
// usable user manager.
bool serviceMasked(checker& c, const session::ServiceUnit& desc) {
  const std::string U = joinPath(desc.dir, kUnit);
  if (isSymlink(U) && readlinkF(U) == "/dev/null") return true;
  if (!c.systemd()) return false;
  std::string state(text::trimSpace(stdout(5s, "systemctl", {"--user", "is-enabled", std::string(kUnit)}).out));
  return state == "masked" || state == "masked-runtime";
}

bool legacyNiriStartup(checker& c) {
  for (const std::string& file : {base::niri::file_in(c.e.ConfigHome, "config.d/50-startup.kdl"),
                                  base::niri::file_in(c.e.ConfigHome, base::niri::kMain)}) {
    auto text = base::read_file(file, {.follow_link = true});
    if (text && session::LegacyNiriStartup(*text)) return true;
  }
  return false;
}

// With wire false the unit is only written and loaded. The path given to WireService is the one
// systemd reported, not one put together here.
std::expected<void, Error> syncService(checker& c, bool wire) {
  session::Systemd manager(c.e.RuntimeHome);
  auto loaded = c.e.SyncServiceUnit(manager);
  if (!loaded) return std::unexpected(Error{loaded.error()});
  if (!wire) return {};
  if (auto wired = c.e.WireService(manager, *loaded); !wired) return std::unexpected(Error{wired.error()});
  return {};
}

bool wiringChanges(checker& c, const session::ServiceUnit& desc, const std::string& unitPath, bool rewrite,
                   const std::vector<std::string>& units) {
  if (!c.systemd()) return false;
  // A missing unit has no wiring to judge unless an offered repair is about to supply it.
  if (!isFile(unitPath) && !rewrite) return false;
  session::Systemd manager(c.e.RuntimeHome);
  return manager.WantsChanges(desc.dir, unitPath, units, desc.mode == kPackageManaged);
}

// Moves the user's unit U aside, reloads, and deletes it only once systemd loads the package's
// unit P. If that does not happen, the unit is put back, so the user is not left without one.
std::expected<void, Error> removePackageShadow(const std::string& U, const std::string& P, const std::string& A) {
  // The check that offered this repair ran earlier. Both files are compared with the asset A
  // again, so a unit edited in between is kept.
  const bool stillLoaded = nixManaged(U) || systemdShow("FragmentPath", true) == U;
  if (!stillLoaded || !sameContent(U, A) || !sameContent(P, A))
    return std::unexpected(Error{"service unit changed meanwhile"});

  // The directory is made beside the unit so that the rename stays on one filesystem, which rename
  // requires. mkdtemp replaces the X characters in the string itself, so pattern holds the real
  // name afterwards.
  std::string pattern = joinPath(base::dir_name(U), ".nexil-service-XXXXXX");
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(systemError("mkdtemp", pattern, errno));
  const std::string aside = pattern;
  const std::string moved = joinPath(aside, kUnit);
  if (::rename(U.c_str(), moved.c_str()) != 0) {
    int code = errno;
    ::rmdir(aside.c_str());
    return std::unexpected(systemError("rename", U, code));
  }

  auto reloaded = userctl({"daemon-reload"});
  // A reload that succeeds does not prove which file was picked, so the loaded path has to be P
  // before the copy is deleted.
  if (reloaded && systemdShow("FragmentPath", true) == P) {
    if (::unlink(moved.c_str()) != 0) return std::unexpected(systemError("remove", moved, errno));
    if (::rmdir(aside.c_str()) != 0) return std::unexpected(systemError("remove", aside, errno));
    return {};
  }
  // Something was written at U while the manager reloaded: it wins, and
  // the user's copy stays where it can be found.
  if (exists(U)) return std::unexpected(Error{"service changed during reload; original retained at " + moved});
  if (::rename(moved.c_str(), U.c_str()) != 0)
    return std::unexpected(Error{"restore service from " + moved + ": " + base::proc::ErrnoText(errno)});
  ::rmdir(aside.c_str());
  (void)userctl({"daemon-reload"});
  return std::unexpected(Error{"packaged unit did not load; restored local unit"});
}

// Takes the last matching line, as the one nearest to the failure. The result is made to be
// appended to a message: a colon and the line, or a pointer to nexil logs when none matches.
std::string lastWords(const std::string& since) {
  RunResult r = stdout(10s, "journalctl",
                       {"--user", "-u", std::string(kUnit), "--since", since, "-n", "200", "-o", "cat", "--no-pager"});
  const Patterns& p = patterns();
  std::string chosen;
  bool found = false;
  for (std::string line : lines(r.out)) {
    // Colour codes are removed before matching, since they could split a word that the pattern
    // looks for and would end up in the message.
    re2::RE2::GlobalReplace(&line, p.terminalColour, "");
    std::string_view trimmed = text::trimSpace(line);
    if (!re2::RE2::PartialMatch(trimmed, p.logErrorWords)) continue;
    chosen = std::string(trimmed);
    found = true;
  }
  if (!found) return " (nexil logs)";
  // A line of 300 bytes keeps its first 220 and gets an ellipsis, while one of exactly 220 is left
  // whole.
  if (chosen.size() > kLastWordsBytes) chosen = chosen.substr(0, kLastWordsBytes) + "\u2026";
  return ": " + chosen;
}

// Refuses first if this session is not the one the manager serves. The failed state is then reset,
// because systemd would otherwise refuse the restart once the start limit is reached.
std::expected<void, Error> startService(checker& c) {
  session::Systemd manager(c.e.RuntimeHome);
  session::Env session = c.e.compositorEnvFrom(c.e.Getenv);
  if (auto same = session::MatchManagerSession(session, manager); !same) return std::unexpected(Error{same.error()});
  (void)run(10s, "systemctl", {"--user", "reset-failed", std::string(kUnit)});
  // Taken just before the restart, so that the log lines quoted on failure belong to this attempt
  // and not to earlier ones.
  const std::string since = journalSince(base::clock::now());
  if (auto started = manager.StartService("restart"); !started)
    return std::unexpected(Error{started.error().text + lastWords(since)});
  // A shell that dies of its configuration does so within moments of
  // coming up; a start that only looked good is caught here.
  base::clock::sleep_for(4s);
  if (systemdShow("ActiveState", true) == "active") return {};
  return std::unexpected(Error{"it stopped again" + lastWords(since)});
}

// Guards the offer to start the shell: without a compositor that answers, an inactive service is
// no finding. Jay must have a display as well.
bool compositorUp(checker& c) {
  session::Env session = c.e.compositorEnvFrom(c.e.Getenv);
  if (!session::Probe(session)) return false;
  return session::Compositor(session) != "jay" || !session::JayDisplay(session).empty();
}

// An unset or unusable runtime directory counts as no instances, the same answer as a shell that
// is not running.
int shellInstances(checker& c) {
  if (c.e.RuntimeDir.empty()) return 0;
  auto dir = shell::Installed(c.e.RuntimeDir);
  if (!dir) return 0;
  return static_cast<int>(shell::instances(joinPath(*dir, "shell.qml"), "").size());
}

void service(checker& c, step& s) {
  const Env& e = c.e;
  // Without a user manager there is no unit to check. On Void the step turns to NetworkManager
  // instead, and a missing nmcli counts like one that reports failure.
  if (!c.systemd()) {
    if (e.OS != "void") return s.pass("User service checks skipped (no usable systemd user manager)");
    if (lookPath("nmcli").empty() || run(10s, "nmcli", {"-t", "-f", "STATE", "general"}).code != 0) {
      s.fail("NetworkManager is installed but its Void runit service is not running");
      return s.hint("Run: ./setup install and accept the NetworkManager migration prompt");
    }
    return s.pass("Void NetworkManager provider running");
  }

  const session::ServiceUnit desc = e.ServiceUnit();
  // A masked unit cannot be started, so the step ends before it offers repairs that would fail.
  if (serviceMasked(c, desc)) {
    s.fail("User nexil.service is masked");
    return s.hint("Run: nexil service install && nexil service enable");
  }

  const std::string U = joinPath(desc.dir, kUnit);
  const bool packaged = e.Version().UpdateStrategy() == "package-manager";
  // A launcher no unit can name is no unit present, and no restore could
  // write one.
  if (auto exec = session::serviceExec(desc.launcher); !packaged && !exec)
    return s.fail("Cannot inspect service unit: " + exec.error());
  Facts f;
  if (!(packaged ? packagedUnit(c, s, desc, U, f) : userUnitFile(c, s, desc, U, f))) return;
  // Both repairs that set rewrite for a user's unit call syncService with wiring. Removing a
  // package shadow does not, so a packaged unit still gets its own wiring check below.
  f.covered = f.rewrite && !packaged && !f.units.empty();

  if (!packaged) {
    if (legacyNiriStartup(c))
      providerMend(c, s, "Niri still starts the shell itself", "Removed legacy Niri shell startup",
                   provider::legacyStartup);
    if (!isFile(desc.asset)) return s.fail("Could not refresh user nexil.service from repo");
    // A unit that is about to be restored from the asset needs no comparison with it, and the same
    // repair is not offered twice.
    if (!f.rewrite) {
      auto needs = desc.NeedsSync();
      if (!needs) return s.fail("Cannot inspect service unit: " + needs.error());
      if (*needs) {
        s.mend("User nexil.service differs from installed payload", "Refreshed user nexil.service from installed payload",
               [&c] { return syncService(c, true); });
        f.rewrite = true;
        f.covered = !f.units.empty();
      }
    }
  }

  if (!f.covered && wiringChanges(c, desc, f.unit, f.rewrite, f.units))
    s.mend(fmt::format("nexil.service is not wired to {}", fmt::join(f.units, " and ")),
           "Repaired nexil.service compositor wiring", [&c] { return syncService(c, true); });

  // The properties are read in one call, so they describe the service at one moment. The
  // references below point into this map, which has to stay in scope.
  auto shown = systemdShowAll({"ActiveState", "Result", "KillMode", "FragmentPath"});
  const std::string& active = shown["ActiveState"];
  const std::string& result = shown["Result"];
  // A unit about to be rewritten is judged by what it will become.
  const std::string killMode = f.rewrite ? unitKillMode(desc.asset) : shown["KillMode"];
  // With a rewrite pending this equals f.unit, so the warning about another loaded file stays
  // quiet.
  const std::string loadedFrom = f.rewrite ? f.unit : shown["FragmentPath"];

  // One start repair at most is offered, as the branches exclude each other. The second needs a
  // running compositor and no shell instance, so a shell started by other means does not get a
  // rival.
  if (active == "failed" || result == "start-limit-hit") {
    s.mend("The shell gave up (" + (result.empty() ? std::string("unknown result") : result) + ")",
           "Started the shell again", [&c] { return startService(c); });
  } else if (active == "inactive" && compositorUp(c) && shellInstances(c) == 0) {
    s.mend("The shell is not running", "Started the shell", [&c] { return startService(c); });
  }

  // An empty value means that the mode could not be read, and it is not held against the unit.
  if (killMode.empty() || killMode == "process") {
    s.pass("User service file present");
  } else {
    s.fail("nexil.service KillMode is '" + killMode + "'");
    s.hint("Run: nexil service install");
  }
  if (!loadedFrom.empty() && loadedFrom != f.unit) s.warn("systemd is loading nexil.service from " + loadedFrom);

  const std::string compositor = session::Compositor(e.compositorEnvFrom(e.Getenv));
  // Jay has no service unit to wire to, so an empty list of units is worth a warning only under
  // another compositor.
  if (compositor != "jay") {
    if (f.units.empty()) s.warn("No supported compositor service detected for enablement wiring");
  } else if (active == "active") {
    s.pass("nexil user service is active; Jay uses compositor startup wiring");
  }
}

}  // namespace nexil::doctor
