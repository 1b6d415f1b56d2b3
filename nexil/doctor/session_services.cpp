/*
 * Checks the user services, sound, the session environment and Bluetooth, and records each finding
 * as a line on the caller's step. sessionServices drives the run: it handles failed units first,
 * then calls the three narrower checks, and adds a pass line only if none of them wrote anything.
 * A fixable finding carries a closure that runs after the check has returned, so the closures own
 * copies of the unit names and variables they need. Repairs verify their effect by asking
 * systemctl again instead of relying on the exit code of the change alone.
 */
#include "nexil/doctor/session_services.h"

#include <array>
#include <chrono>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/clock.h"
#include "nexil/doctor/checks.h"
#include "nexil/doctor/compositor.h"
#include "nexil/doctor/helpers.h"
#include "nexil/doctor/perf.h"
#include "nexil/doctor/repair.h"
#include "nexil/doctor/service_unit.h"
#include "nexil/session/launch.h"
#include "nexil/session/resolve.h"
#include "nexil/text/text.h"

namespace nexil::doctor {

namespace {

using namespace std::chrono_literals;

// The services the shell leans on without owning them, and what the user
// loses while one is down; the words go into the report.
constexpr std::array<std::pair<std::string_view, std::string_view>, 10> purposes = {{
    {"pipewire.service", "sound"},
    {"pipewire-pulse.service", "sound"},
    {"wireplumber.service", "sound"},
    {"xdg-desktop-portal.service", "file pickers and screen sharing"},
    {"xdg-desktop-portal-gtk.service", "file pickers"},
    {"xdg-desktop-portal-gnome.service", "screen sharing"},
    {"xdg-desktop-portal-umbriel.service", "screen sharing"},
    {"xdg-document-portal.service", "file pickers"},
    {"gnome-keyring-daemon.service", "saved passwords"},
    {"gvfs-daemon.service", "the trash and network folders"},
}};

// PipeWire and its PulseAudio side are probed by socket, because an idle socket-activated service
// may be inactive while its socket still listens. The order here is the order in the report.
constexpr std::array<std::string_view, 3> soundUnits = {"pipewire.socket", "pipewire-pulse.socket",
                                                        "wireplumber.service"};

// What services must agree with the doctor on to serve this session.
constexpr std::array<std::string_view, 2> sessionVariables = {"WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP"};

constexpr auto kQuery = 5s;

// An empty result means the unit is not in the table; sessionServices uses that to ignore failures
// of unrelated units.
std::string_view purposeOf(std::string_view unit) {
  for (const auto& [name, purpose] : purposes)
    if (name == unit) return purpose;
  return {};
}

RunResult userQuery(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"--user"};
  argv.insert(argv.end(), args.begin(), args.end());
  return stdout(kQuery, "systemctl", argv);
}

// Only the exit code counts, as --quiet prints nothing. A unit that is still activating counts as
// not active.
bool userActive(const std::string& unit) {
  return run(kQuery, "systemctl", {"--user", "is-active", "--quiet", unit}).code == 0;
}

// A value of the manager's environment as it holds it: the client prints
// a value with blanks or shell characters quoted as $'…'.
std::string managerVar(std::string_view environment, std::string_view name) {
  return session::managerValue(envValue(environment, name));
}

// `show` prints NAME=value lines; the value of the first line of a name.
std::string property(std::string_view text, std::string_view name) { return envValue(text, name); }

// The kernel lists adapters as hci0, hci1 and so on. The path goes through systemPath so that
// tests can supply their own tree.
bool bluetoothAdapter() { return !perfFiles(session::systemPath("/sys/class/bluetooth/hci*")).empty(); }

struct Assignment {
  std::string name;
  std::string value;
};

std::vector<std::string> assignments(const std::vector<Assignment>& collected) {
  std::vector<std::string> out;
  for (const Assignment& a : collected) out.push_back(a.name + "=" + a.value);
  return out;
}

// The repair of a session environment the services do not share: only
// while the manager still holds what the check saw, so a session that
// moved on meanwhile (a compositor's start-up, another doctor) is left
// alone.
std::expected<void, Error> tellServices(const std::string& seen, const std::vector<Assignment>& collected) {
  // The closure may run long after the check, so the manager is read afresh and both variables are
  // compared with the earlier text before anything is written.
  RunResult now = managerEnvironment();
  if (now.code != 0) return std::unexpected(Error{"cannot recheck the session environment"});
  for (std::string_view name : sessionVariables)
    if (managerVar(now.out, name) != managerVar(seen, name))
      return std::unexpected(Error{"session environment changed after diagnosis; run doctor again"});
  std::vector<std::string> args = {"set-environment"};
  for (std::string& a : assignments(collected)) args.push_back(std::move(a));
  if (auto done = userctl(args); !done) return done;
  // The D-Bus tool is optional: without it the manager's own update stands alone. When it is
  // present, its failure ends the repair before the portal is restarted.
  if (!lookPath("dbus-update-activation-environment").empty()) {
    std::vector<std::string> dbusArgs = {"--systemd"};
    for (std::string& a : assignments(collected)) dbusArgs.push_back(std::move(a));
    RunResult r = run(kQuery, "dbus-update-activation-environment", dbusArgs);
    if (r.code != 0)
      return std::unexpected(
          Error{fmt::format("D-Bus environment update failed ({}): {}", r.code, text::trimSpace(r.out))});
  }
  // Reads the values back, since a successful write does not show that they stayed. A failed read
  // is reported under the first collected name.
  RunResult after = managerEnvironment();
  for (const Assignment& a : collected)
    if (after.code != 0 || managerVar(after.out, a.name) != a.value)
      return std::unexpected(Error{fmt::format("services did not retain {}", a.name)});
  // A running process keeps the environment it started with, so an active portal must be restarted
  // to see the new values. An inactive one gets them at its next start.
  if (userActive("xdg-desktop-portal.service")) return restartUnit("xdg-desktop-portal.service");
  return {};
}

}  // namespace

std::expected<void, Error> restartUnit(const std::string& unit) {
  // Clearing the failed state also resets the start-rate counter; without it systemd could refuse
  // the restart of a unit that has crashed repeatedly.
  if (auto done = userctl({"reset-failed", unit}); !done) return done;
  if (auto done = userctl({"restart", unit}); !done) return done;
  // A unit that starts and then crashes can look active for a moment, so its state is read only
  // after this pause.
  base::clock::sleep_for(1s);
  if (userActive(unit)) return {};
  return std::unexpected(Error{fmt::format("it stopped again (journalctl --user -u {})", unit)});
}

void soundServer(checker& c, step& s) {
  std::vector<std::string> stopped;
  for (std::string_view unit : soundUnits) {
    RunResult r = userQuery({"show", "-p", "LoadState,ActiveState", std::string(unit)});
    if (r.code != 0) {
      s.fail("Cannot inspect sound service " + std::string(unit));
      return;
    }
    // Masked and missing units are passed over, since enabling them would not help. A failed
    // wireplumber.service is not counted either: the table of failed units already covers it.
    if (property(r.out, "LoadState") == "loaded" && property(r.out, "ActiveState") == "inactive")
      stopped.emplace_back(unit);
  }
  if (stopped.empty()) return;
  // The compositor may start the sound server itself, outside the manager.
  if (!running(c, {"pipewire"}).empty() && !running(c, {"wireplumber", "pipewire-media-session"}).empty()) return;
  s.mend("Sound is not running: " + fmt::format("{}", fmt::join(stopped, ", ")), "Started sound, now and at login",
         [stopped]() -> std::expected<void, Error> {
           std::vector<std::string> args = {"enable", "--now"};
           args.insert(args.end(), stopped.begin(), stopped.end());
           if (auto done = userctl(args); !done) return done;
           for (const std::string& unit : stopped)
             if (!userActive(unit)) return std::unexpected(Error{fmt::format("{} did not become active", unit)});
           return {};
         });
}

void sessionEnvironment(checker& c, step& s) {
  const std::string display = c.e.get("WAYLAND_DISPLAY");
  if (display.empty()) return;
  RunResult seen = managerEnvironment();
  if (seen.code != 0) {
    s.fail("Cannot inspect the session environment published to services");
    return;
  }
  // The doctor runs in another session than the services: taking them
  // over would break the session they serve.
  if (std::string theirs = managerVar(seen.out, "WAYLAND_DISPLAY"); !theirs.empty() && theirs != display) {
    s.warn("Services belong to a different Wayland display; preserving their session environment");
    return;
  }
  std::vector<Assignment> collected;
  std::vector<std::string> names;
  for (std::string_view name : sessionVariables) {
    std::string ours = c.e.get(name);
    // A variable the doctor itself lacks is skipped, so the repair never publishes an empty value.
    // Only the differing ones are collected: if the display agrees and the desktop is missing, the
    // desktop alone is sent.
    if (ours.empty() || managerVar(seen.out, name) == ours) continue;
    collected.push_back({std::string(name), ours});
    names.emplace_back(name);
  }
  if (collected.empty()) return;
  s.mend("Services do not know this session (" + fmt::format("{}", fmt::join(names, ", ")) +
             "): file pickers and screen sharing hang",
         "Told the services about this session",
         [seen = std::move(seen.out), collected] { return tellServices(seen, collected); });
}

void bluetooth(checker& c, step& s) {
  if (!bluetoothAdapter()) return;
  RunResult r = stdout(kQuery, "systemctl", {"show", "-p", "LoadState,ActiveState", "--value", "bluetooth.service"});
  // The words are views into r.out, so r has to outlive them. A reply that is not exactly two
  // words ends the check without a line.
  std::vector<std::string_view> words = text::fields(r.out);
  if (words.size() != 2 || words[0] != "loaded" || words[1] == "active") return;
  // The closure holds the checker by reference, so the checker must outlive the step's lines.
  s.mend("Bluetooth is installed and not running", "Started Bluetooth, now and at boot",
         [&c]() -> std::expected<void, Error> {
           if (auto done = sudo(c, {"systemctl", "enable", "--now", "bluetooth.service"}); !done) return done;
           if (run(kQuery, "systemctl", {"is-active", "--quiet", "bluetooth.service"}).code != 0)
             return std::unexpected(Error{"Bluetooth did not become active"});
           return {};
         });
}

void sessionServices(checker& c, step& s) {
  if (!c.systemd()) {
    s.pass("Session services (no systemd user manager)");
    return;
  }
  RunResult failed = userQuery({"list-units", "--failed", "--plain", "--no-legend", "--no-pager"});
  // Without the listing the step ends here, and the sound, environment and Bluetooth checks do not
  // run.
  if (failed.code != 0) {
    s.fail(fmt::format("Cannot inspect failed session services (systemctl exit {})", failed.code));
    return;
  }
  for (const std::string& line : lines(failed.out)) {
    std::vector<std::string_view> words = text::fields(line);
    if (words.empty()) continue;
    // Copied out of the line because the repair closure outlives the loop.
    const std::string unit(words[0]);
    std::string_view purpose = purposeOf(unit);
    if (purpose.empty()) continue;
    std::string detail;
    RunResult shown = userQuery({"show", "-p", "Result,ExecMainStatus", unit});
    // The detail is a bonus: if the query fails or Result is empty, the line is still written
    // without it. With it, the text reads "pipewire.service failed (sound; exit-code, exit 1)".
    if (std::string result = property(shown.out, "Result"); shown.code == 0 && !result.empty())
      detail = fmt::format("; {}, exit {}", result, property(shown.out, "ExecMainStatus"));
    s.mend(fmt::format("{} failed ({}{})", unit, purpose, detail), "Started " + unit + " again",
           [unit] { return restartUnit(unit); });
  }
  soundServer(c, s);
  sessionEnvironment(c, s);
  bluetooth(c, s);
  // This has to stay last, as an empty step is the only sign that none of the checks found
  // anything.
  if (s.lines.empty()) s.pass("Session services running");
}

}  // namespace nexil::doctor
