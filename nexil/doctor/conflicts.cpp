/*
 * Finds the processes that compete with the shell for notifications, bar or keys, and offers a
 * repair that hands them to retire. Both checks work on one listing from processes(c):
 * conflictingServices matches daemon names and adds the owner of the bus name, while
 * conflictingShells matches shell names and the runtime's configuration arguments. Packages are
 * queried only when no other shell runs.
 */
#include "nexil/doctor/conflicts.h"

#include <algorithm>
#include <charconv>
#include <chrono>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "nexil/doctor/checks.h"
#include "nexil/doctor/helpers.h"
#include "nexil/doctor/patterns.h"
#include "nexil/doctor/repair.h"
#include "nexil/doctor/user_config.h"
#include "nexil/text/text.h"

namespace nexil::doctor {

namespace {

template <size_t N>
bool listed(const std::array<std::string_view, N>& table, std::string_view name) {
  return std::find(table.begin(), table.end(), name) != table.end();
}

// Keeps the order of the process listing, not that of the table, and keeps several processes of
// one name, since each has its own pid to be stopped.
template <size_t N>
std::vector<process> named(const std::vector<process>& procs, const std::array<std::string_view, N>& table) {
  std::vector<process> out;
  for (const process& p : procs)
    if (listed(table, p.name)) out.push_back(p);
  return out;
}

// The options by which the shell's runtime is told which configuration to
// load.
bool configOption(std::string_view arg) { return arg == "-c" || arg == "--config" || arg == "-p" || arg == "--path"; }

// Asks the session bus for the pid behind the notification name and looks it up in the given
// listing. No busctl, no usable manager, a failed call or a pid outside the listing all give
// nullopt.
std::optional<process> ownerAmong(checker& c, const std::vector<process>& procs) {
  if (lookPath("busctl").empty() || !c.systemd()) return std::nullopt;
  RunResult r = stdout(std::chrono::seconds(5), "busctl",
                       {"--user", "call", "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                        "GetConnectionUnixProcessID", "s", "org.freedesktop.Notifications"});
  if (r.code != 0) return std::nullopt;
  std::string_view answer = text::trimSpace(r.out);
  // The reply carries its type before the value: "u 30" becomes "30".
  if (answer.starts_with("u ")) answer.remove_prefix(2);
  int pid = 0;
  auto [end, ec] = std::from_chars(answer.data(), answer.data() + answer.size(), pid);
  // The whole rest must be a number. For "30x" parsing stops at the x, so the 30 already read is
  // thrown away.
  if (ec != std::errc() || end != answer.data() + answer.size()) pid = 0;
  for (const process& p : procs)
    if (p.pid == pid) return p;
  return std::nullopt;
}

// The other shells' packages the system's package manager has installed.
std::vector<std::string> installedOtherShells() {
  std::vector<std::string> out;
  // When both package managers are there, only pacman is asked.
  const bool pacman = !lookPath("pacman").empty();
  if (!pacman && lookPath("xbps-query").empty()) return out;
  for (std::string_view package : otherShellPackages) {
    const std::string name(package);
    RunResult r = pacman ? run(std::chrono::seconds(10), "pacman", {"-Qi", name})
                         : run(std::chrono::seconds(10), "xbps-query", {"-p", "pkgver", name});
    if (r.code == 0) out.push_back(name);
  }
  return out;
}

}  // namespace

std::optional<process> notificationOwner(checker& c) { return ownerAmong(c, processes(c)); }

void conflictingServices(checker& c, step& s) {
  const std::vector<process> all = processes(c);
  std::vector<process> found = named(all, notificationDaemons);
  if (auto owner = ownerAmong(c, all)) {
    // Compared by pid, not by name, so a listed daemon that also owns the bus name is not added a
    // second time.
    bool seen = std::any_of(found.begin(), found.end(), [&](const process& p) { return p.pid == owner->pid; });
    if (!seen && !listed(selfNames, owner->name)) found.push_back(std::move(*owner));
  }
  if (found.empty()) {
    s.pass("No conflicting notification daemons");
    return;
  }
  const std::string names = fmt::format("{}", fmt::join(namesOf(found), " "));
  // The repair copies found but refers to the checker, which therefore has to outlive the step's
  // lines.
  s.mend("Another program takes the notifications: " + names,
         "Stopped " + names + " and its start at login (nexil has built-in notifications)",
         [&c, found] { return retire(c, found); });
}

std::vector<process> runningShells(checker& c, const Settings& settings) {
  const std::vector<process> all = processes(c);
  std::vector<process> out = barOff(settings) ? named(all, wholeShells) : named(all, shellsAndBars);
  for (const process& p : all) {
    // Neither name is in the tables used above, so no process is added twice.
    if (p.name != "qs" && p.name != "quickshell") continue;
    // Starts after the program name and stops one short of the end, because an option counts only
    // with a word after it. An empty argument list skips the loop.
    for (size_t i = 1; i + 1 < p.args.size(); ++i) {
      if (configOption(p.args[i]) && re2::RE2::PartialMatch(p.args[i + 1], patterns().otherShell)) {
        out.push_back(p);
        break;
      }
    }
  }
  return out;
}

bool barOff(const Settings& settings) { return noPanelEndingIn(settings, "Bar"); }

std::vector<std::string> describe(const std::vector<process>& procs) {
  std::vector<std::string> out;
  for (const process& p : procs) {
    std::string label = p.name;
    if (listed(selfNames, p.name)) {
      // There is no break, so the last option wins: "qs -c a --path b" is labelled "qs b".
      for (size_t i = 1; i + 1 < p.args.size(); ++i)
        if (configOption(p.args[i])) label = p.name + " " + p.args[i + 1];
    }
    if (!contains(out, label)) out.push_back(std::move(label));
  }
  return out;
}

void conflictingShells(checker& c, step& s) {
  const std::vector<process> shells = runningShells(c, config(c));
  if (!shells.empty()) {
    const std::string labels = fmt::format("{}", fmt::join(describe(shells), ", "));
    s.mend("Another shell runs beside nexil and takes its bar, notifications or keys: " + labels,
           "Stopped " + labels + " and its start at login", [&c, shells] { return retire(c, shells); });
    return;
  }
  const std::vector<std::string> installed = installedOtherShells();
  if (installed.empty()) {
    s.pass("No other shells running");
    return;
  }
  s.pass(fmt::format("Other shells installed: {} (fine; don't start them in nexil's session)",
                     fmt::join(installed, " ")));
}

}  // namespace nexil::doctor
