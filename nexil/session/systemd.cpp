/*
 * Questions and orders for the user's systemd manager become systemctl runs, and their printed
 * output becomes tables, pids and error texts. Queries go through the free systemctl(), which
 * drops standard error, while orders go through Control, which keeps both streams for its message.
 * The methods that reach the manager call probe() first; its result stays in usable_ and env_ for
 * the handle's life, so a manager that appears later goes unnoticed. StartService puts one Control
 * call between two Show calls. MatchManagerSession compares two environments before it asks the
 * compositor itself.
 */
#include "nexil/session/systemd.h"

#include <dirent.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include "base/proc.h"
#include "nexil/session/probe.h"
#include "nexil/session/resolve.h"
#include "nexil/text/text.h"

namespace nexil::session {

namespace detail {

// A program that never started has no exit status to describe, so the launch error takes its
// place.
std::string failureText(const base::proc::Result& run) {
  if (!run.started) return run.error;
  return base::proc::ExitText(run);
}

std::expected<std::string, std::string> lookPath(std::string_view name) {
  auto path = base::proc::LookPath(name, base::proc::PathVar());
  if (!path) return std::unexpected("exec: \"" + std::string(name) + "\": executable file not found in $PATH");
  return *path;
}

}  // namespace detail

namespace {

// These limit single systemctl runs, not whole methods: StartService on a fresh handle can take 3
// s for the probe, 3 s for its gate, 90 s for the start and 3 s for the check.
constexpr auto kQueryLimit = std::chrono::seconds(3);
constexpr auto kReloadLimit = std::chrono::seconds(20);
constexpr auto kStartLimit = std::chrono::seconds(90);
constexpr std::string_view kUnit = "nexil.service";

bool socketAt(const std::string& path) {
  // stat follows links and looks only at the file type. Nothing connects, so a socket whose
  // listener is gone still passes.
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// A signed decimal that fits 64 bits, nothing around it.
std::optional<std::int64_t> parseInt(std::string_view s) {
  // std::from_chars takes a leading minus but no plus, so the plus is cut off by hand; without the
  // test for '-' after it, "+-3" would read as -3.
  if (!s.empty() && s[0] == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s[0] == '-') return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars stops quietly at the first character it cannot use, so "12x" is caught only by the
  // end test, while " 9" and numbers beyond 64 bits fail through ec.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// An absent answer, a missing key and an empty value all come back as "", so callers can compare
// or parse without checking the query first.
std::string get(const std::optional<Properties>& props, const std::string& key) {
  if (!props) return {};
  auto it = props->find(key);
  return it == props->end() ? std::string() : it->second;
}

// Splits at the first '=' only: "B=x=y" gives B and "x=y", "C=" gives an empty value, and a line
// without '=' is skipped. The last line needs no newline.
template <class F>
void eachLine(std::string_view out, F&& f) {
  size_t start = 0;
  while (start < out.size()) {
    size_t nl = out.find('\n', start);
    if (nl == std::string_view::npos) nl = out.size();
    std::string_view line = out.substr(start, nl - start);
    size_t eq = line.find('=');
    if (eq != std::string_view::npos) f(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
    start = nl + 1;
  }
}

std::string join(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

}  // namespace

SystemctlResult systemctl(std::chrono::milliseconds limit, const std::vector<std::string>& args) {
  SystemctlResult r;
  auto path = detail::lookPath("systemctl");
  if (!path) {
    r.error = path.error();
    return r;
  }
  base::proc::Spec spec;
  spec.path = *path;
  spec.argv = {"systemctl"};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.in = base::proc::Input::Null;
  spec.err = base::proc::Output::Discard;
  spec.timeout = limit;
  base::proc::Result run = base::proc::Run(spec);
  // Tested before the exit status: without the deadline flag, probe() would take a slow manager
  // for an absent one.
  if (run.timed_out) {
    r.deadline = true;
    r.error = std::string(kDeadlineExceeded);
    return r;
  }
  r.out = std::move(run.out);
  r.ok = run.started && run.exited && run.code == 0;
  if (!r.ok) r.error = detail::failureText(run);
  return r;
}

// Ends in one of three states: unusable, usable without env_ after a timeout, or usable with env_
// filled.
void Systemd::probe() {
  if (probed_) return;
  // Set before any work, so a failed or timed out probe is not repeated either.
  probed_ = true;
  struct stat st {};
  // Without the manager's private socket no process is started. Its existence alone is not enough,
  // as systemctl must still answer.
  if (stat((runtimeDir_ + "/systemd/private").c_str(), &st) != 0) return;
  SystemctlResult r = systemctl(kQueryLimit, {"--user", "show-environment"});
  if (!r.ok && !r.deadline) return;
  usable_ = true;
  // Too busy to answer in time still counts as there, without an environment.
  if (r.deadline) return;
  // emplace keeps the first of a repeated name, so "A=1" then "A=2" leaves A at 1. Show assigns
  // instead, and there the last one wins.
  std::map<std::string, std::string> env;
  // show-environment prints a value with blanks or special characters as
  // $'…'; every user of the table wants the value itself.
  eachLine(r.out, [&](std::string name, std::string value) { env.emplace(std::move(name), managerValue(value)); });
  env_ = std::move(env);
}

bool Systemd::Usable() {
  probe();
  return usable_;
}

const std::optional<std::map<std::string, std::string>>& Systemd::Environment() {
  probe();
  return env_;
}

std::optional<Properties> Systemd::Show(std::string_view unit, const std::vector<std::string>& properties) {
  probe();
  if (!usable_) return std::nullopt;
  std::vector<std::string> args = {"--user", "show", std::string(unit)};
  for (const auto& p : properties) {
    args.emplace_back("-p");
    args.push_back(p);
  }
  SystemctlResult r = systemctl(kQueryLimit, args);
  // A timeout and a non-zero exit look alike to the caller, and whatever was printed before the
  // failure is dropped.
  if (!r.ok) return std::nullopt;
  Properties props;
  eachLine(r.out, [&](std::string name, std::string value) { props[std::move(name)] = std::move(value); });
  return props;
}

// Passes on any integer that was printed, -3 included, so only a value above 0 names a process.
std::int64_t Systemd::MainPID(std::string_view unit) {
  return parseInt(get(Show(unit, {"MainPID"}), "MainPID")).value_or(0);
}

std::optional<NiriInstance> Systemd::NiriSockets(const Env& session) {
  // After a timed out probe the manager is usable but has no environment; stopping here spares
  // another wait of up to kQueryLimit.
  if (!Environment()) return std::nullopt;
  auto props = Show("niri.service", {"ActiveState", "MainPID"});
  auto pid = parseInt(get(props, "MainPID"));
  if (get(props, "ActiveState") != "active" || !pid || *pid <= 0) return std::nullopt;

  std::string dir = runtimeDirOf(session);
  const std::string prefix = "niri.";
  // The leading dot pins the whole pid: for 4242, a name ending in ".14242.sock" does not match.
  const std::string suffix = "." + std::to_string(*pid) + ".sock";
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string_view n = e->d_name;
      // The length test keeps prefix and suffix from sharing a dot. "niri.4242.sock" passes both
      // other tests for pid 4242, and its display length below would wrap around: 14 - 5 - 10.
      if (n.size() >= prefix.size() + suffix.size() && n.starts_with(prefix) && n.ends_with(suffix))
        names.emplace_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());

  std::string base = dir;
  if (base.empty() || base.back() != '/') base += '/';
  std::optional<NiriInstance> found;
  int counted = 0;
  for (const auto& name : names) {
    std::string display = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    std::string path = base + name;
    // A name that fails a test is passed over, so a stale socket beside a live pair does not spoil
    // the count.
    if (!socketAt(path) || !display.starts_with("wayland-") || !socketAt(base + display)) continue;
    ++counted;
    found = NiriInstance{path, display};
  }
  if (counted != 1) return std::nullopt;
  return found;
}

std::expected<void, SystemdError> Systemd::Control(std::chrono::milliseconds limit,
                                                   const std::vector<std::string>& args) {
  probe();
  if (!usable_) return std::unexpected(SystemdError{"systemd user manager unavailable"});
  std::vector<std::string> argv = {"systemctl", "--user"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string cause;
  std::string output;
  bool deadline = false;
  if (auto path = detail::lookPath("systemctl"); !path) {
    cause = path.error();
  } else {
    base::proc::Spec spec;
    spec.path = *path;
    spec.argv = argv;
    spec.in = base::proc::Input::Null;
    spec.timeout = limit;
    base::proc::Result run = base::proc::Run(spec);
    if (run.started && run.exited && run.code == 0) return {};
    cause = detail::failureText(run);
    // failureText words a timeout like any other kill, "signal: killed", so this flag is what
    // tells them apart.
    deadline = run.timed_out;
    output = run.out + run.err;
  }
  // Only the output is trimmed; when there is none, the text still ends in ": ".
  return std::unexpected(SystemdError{
      "systemctl --user " + join(args) + ": " + cause + ": " + std::string(text::trimSpace(output)), deadline});
}

std::expected<void, SystemdError> Systemd::Reload() { return Control(kReloadLimit, {"daemon-reload"}); }

std::expected<void, SystemdError> Systemd::StartService(std::string_view operation) {
  if (operation != "start" && operation != "restart")
    return std::unexpected(SystemdError{"invalid service operation: " + std::string(operation)});
  // The gate comes before any change to the unit. Missing properties read as "", so an unusable
  // manager and a failed query are refused with the same message.
  auto gate = Show(kUnit, {"LoadState", "KillMode"});
  if (get(gate, "LoadState") != "loaded" || get(gate, "KillMode") != "process")
    return std::unexpected(
        SystemdError{"nexil.service unavailable or KillMode is not process; run nexil service install"});
  if (auto started = Control(kStartLimit, {std::string(operation), std::string(kUnit)}); !started) return started;
  // An exit status of 0 does not prove that the process is still there, so state and pid are read
  // again. If this query fails, state and result are empty in the message.
  auto after = Show(kUnit, {"ActiveState", "MainPID", "Result"});
  std::string state = get(after, "ActiveState");
  auto pid = parseInt(get(after, "MainPID"));
  if (state == "active" && pid && *pid > 0) return {};
  return std::unexpected(SystemdError{"nexil.service did not start (state " + state + ", result " +
                                      get(after, "Result") + "); run nexil service logs"});
}

std::expected<void, std::string> MatchManagerSession(Env& session, Systemd& manager) {
  std::vector<std::string> entries;
  // With no environment to copy, the list stays empty, their side has no display, and the
  // comparison below refuses the match.
  if (const auto& env = manager.Environment()) {
    for (const auto& [name, value] : *env) entries.push_back(name + "=" + value);
  }
  Env theirs = NewEnv(entries);
  std::string display = ShellDisplay(session);
  std::string compositor = Compositor(session);
  // Two empty strings compare equal, hence the extra tests: two sides that both lack a display or
  // a compositor prove nothing.
  if (display.empty() || display != ShellDisplay(theirs) || compositor != Compositor(theirs) || compositor.empty())
    return std::unexpected("this is not the systemd graphical session");
  for (std::string_view name : {"NIRI_SOCKET", "UMBRIEL_SOCKET", "HYPRLAND_INSTANCE_SIGNATURE"}) {
    // A variable that one side lacks is left to the probe below. One that is held but empty still
    // counts, so "" against "/u" is a mismatch.
    if (session.Has(name) && theirs.Has(name) && session.Get(name) != theirs.Get(name))
      return std::unexpected("this is not the systemd compositor instance");
  }
  // Matching variables can outlive the compositor that set them, so it must answer as well.
  if (auto probed = Probe(session); !probed) return std::unexpected("compositor session unavailable: " + probed.error());
  return {};
}

}  // namespace nexil::session
