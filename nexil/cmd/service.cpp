/*
 * Checks the subcommand against a table, then sends it to systemd when the user manager answers,
 * or to runit when the manager has no socket. Usage mistakes return 2 and failed operations 1.
 * Under systemd, status and logs run another program on this terminal, and its exit code becomes
 * the result. For logs --full, the supervisor in use supplies the main pid, fullServiceLog turns
 * it into a command, and handOver runs that too.
 */
#include "nexil/cmd/service.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <string_view>

#include "base/proc.h"
#include "base/writer.h"
#include "nexil/session/env.h"
#include "nexil/session/runit.h"
#include "nexil/session/systemd.h"
#include "nexil/shell/dirs.h"
#include "nexil/shell/instances.h"
#include "nexil/shell/process.h"

namespace nexil::cmd {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kUnit = "nexil.service";
constexpr std::string_view kUsage =
    "Usage: nexil service install|enable|disable|start|stop|restart|status|logs|uninstall\n";

struct Sub {
  std::string_view name;
  bool takesArguments;
};

// `remove` is kept for older scripts; the usage line does not offer it.
constexpr auto kSubs = std::to_array<Sub>({
    {"install", false},
    {"enable", false},
    {"disable", false},
    {"start", false},
    {"stop", false},
    {"restart", false},
    {"status", true},
    {"logs", true},
    {"uninstall", false},
    {"remove", false},
});

int fail(const std::string& error) {
  // Returns 1 so that a caller can report and leave in one statement.
  base::proc::Stderr().write("nexil service: " + error + "\n");
  return 1;
}

void say(const std::string& line) { base::proc::Stdout().write(line + "\n"); }

// A decimal integer with an optional sign, nothing around it.
std::optional<std::int64_t> parseInt(std::string_view s) {
  // from_chars reads a leading minus but no plus, so the plus is stripped here. Without the check
  // below, "+-5" would then pass as -5. "+12" gives 12, while "12x" gives nothing because parsing
  // stops before the end.
  bool plus = s.starts_with('+');
  if (plus) s.remove_prefix(1);
  if (s.empty() || (plus && s.starts_with('-'))) return std::nullopt;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string get(const std::optional<session::Properties>& props, const std::string& key) {
  // A failed query and an absent key both read as empty text, which matches none of the states
  // compared below and which parseInt turns into nothing.
  if (!props) return "";
  auto it = props->find(key);
  return it == props->end() ? std::string() : it->second;
}

// The runtime's search of PATH, as this process's own.
std::optional<std::string> lookPath(std::string_view name) {
  return base::proc::LookPath(name, base::proc::PathVar());
}

// The candidates a full log looks through: the installed shell first.
std::vector<std::string> logCandidates(const doctor::Env& env) {
  std::vector<std::string> candidates = {env.RuntimeDir};
  // Order matters here, since fullServiceLog settles on the first directory that fits.
  for (auto& dir : shell::ConfigDirsFrom(shell::Getenv)) candidates.push_back(std::move(dir));
  return candidates;
}

std::vector<std::string> fullLogArgv(const FullLogPlan& plan, Args extra) {
  std::vector<std::string> argv = {plan.exe};
  // The user's own words go last: a plan for pid 42 with the extra word -f ends in log --pid 42
  // --rules *=true -f.
  argv.insert(argv.end(), plan.args.begin(), plan.args.end());
  argv.insert(argv.end(), extra.begin(), extra.end());
  return argv;
}

// Runs the program with this process's terminal and no time limit: the
// user is watching it (and may follow a log until they interrupt it). Its
// exit code is ours; a death by signal reads as 255.
int handOver(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  std::string path = argv[0];
  // A bare name such as journalctl is searched for, while one holding a slash is run as it is.
  // argv must not be empty; its first word is passed on unchanged even when the search finds a
  // full path.
  if (path.find('/') == std::string::npos) {
    auto found = session::detail::lookPath(path);
    if (!found) return fail(found.error());
    path = *found;
  }
  base::proc::Spec spec;
  spec.path = path;
  spec.argv = argv;
  // Left unset for an empty list, as for systemctl, journalctl and the plan of a stopped service,
  // so that those run with this process's environment and not with none.
  if (!env.empty()) spec.env = env;
  spec.in = base::proc::Input::Inherit;
  spec.out = base::proc::Output::Inherit;
  spec.err = base::proc::Output::Inherit;
  spec.terminal = true;
  base::proc::Result run = base::proc::Run(spec);
  if (!run.started) return fail(run.error);
  if (run.exited) return run.code;
  return 255;
}

std::string bracketed(Args args) {
  std::string out = "[";
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ' ';
    out += args[i];
  }
  return out + "]";
}

int runSystemd(const doctor::Env& env, session::Systemd& manager, const std::string& sub, Args extra) {
  if (sub == "status" || sub == "logs") {
    std::vector<std::string> argv;
    std::vector<std::string> planEnv;
    // --full counts only as the first word after logs. In any other place it goes to journalctl
    // with the rest.
    if (sub == "logs" && !extra.empty() && extra[0] == "--full") {
      auto props = manager.Show(kUnit, {"MainPID", "ActiveState"});
      // If the query failed, both values are empty, pid holds nothing and the check below refuses.
      // A pid of 0 passes only with inactive or failed, so 0 with activating is refused as well.
      auto pid = parseInt(get(props, "MainPID"));
      std::string state = get(props, "ActiveState");
      // Between two runs the manager may report no pid for a shell that is
      // still there or already coming: reading some other shell's log then
      // would mislead.
      if (!pid || *pid < 0 || (*pid == 0 && state != "inactive" && state != "failed")) {
        return fail("cannot establish nexil.service instance identity");
      }
      auto plan = fullServiceLog(static_cast<pid_t>(*pid), logCandidates(env), env.DataHome);
      if (!plan) return fail(plan.error());
      // Drops --full, which is a word of this command and not of the runtime.
      argv = fullLogArgv(*plan, extra.subspan(1));
      planEnv = plan->env;
    } else if (sub == "status") {
      argv = {"systemctl", "--user", "status", std::string(kUnit)};
      argv.insert(argv.end(), extra.begin(), extra.end());
    } else {
      argv = {"journalctl", "--user-unit", std::string(kUnit)};
      argv.insert(argv.end(), extra.begin(), extra.end());
    }
    return handOver(argv, planEnv);
  }

  // uninstall, disable and stop are dealt with before SyncServiceUnit, so a unit that cannot be
  // synced does not keep the user from stopping or removing the service.
  session::ServiceUnit unit = env.ServiceUnit();
  if (sub == "uninstall" || sub == "remove") {
    auto removed = manager.RemoveService(unit);
    if (!removed) return fail(removed.error());
    // Having nothing to remove is a success too; only the message differs.
    say(*removed ? "Uninstalled nexil.service (personal drop-ins preserved)" : "nexil.service was not installed");
    return 0;
  }
  if (sub == "disable") {
    auto unwired = manager.DisableService(unit.dir);
    if (!unwired) return fail(unwired.error());
    say(*unwired ? "Disabled nexil.service (removed user compositor wiring)"
                 : "nexil.service stopped; no user compositor wiring to remove");
    return 0;
  }
  if (sub == "stop") {
    if (auto stopped = manager.Control(90s, {"stop", std::string(kUnit)}); !stopped) return fail(stopped.error().text);
    return 0;
  }

  // A unit the user masked stays masked for every road but an explicit
  // install; a package's unit is the package's business.
  if (sub == "install" && unit.mode != "package-managed") {
    auto props = manager.Show(kUnit, {"LoadState", "UnitFileState"});
    std::string fileState = get(props, "UnitFileState");
    // The mask can show in either property. A failed query reads as empty, so the install then
    // goes on without unmasking.
    if (get(props, "LoadState") == "masked" || fileState == "masked" || fileState == "masked-runtime") {
      // A mask can be persistent or last only for this boot, and both kinds are lifted whichever
      // was reported. If either call fails, the install ends before the unit is synced.
      for (const std::vector<std::string>& args :
           {std::vector<std::string>{"unmask", std::string(kUnit)},
            std::vector<std::string>{"unmask", "--runtime", std::string(kUnit)}}) {
        if (auto unmasked = manager.Control(20s, args); !unmasked) return fail(unmasked.error().text);
      }
    }
  }
  // install, enable, start and restart all need the synced unit first. The value it returns is
  // both the line that install prints and what EnableService is given.
  auto loaded = env.SyncServiceUnit(manager);
  if (!loaded) return fail(loaded.error());
  if (sub == "install") {
    say(*loaded);
    return 0;
  }
  if (sub == "enable") {
    if (auto wired = env.EnableService(manager, *loaded); !wired) return fail(wired.error());
    say("Enabled nexil.service (compositor wiring)");
    return 0;
  }
  // Only start and restart get this far, so sub can be passed on as the verb.
  if (auto started = manager.StartService(sub); !started) return fail(started.error().text);
  return 0;
}

}  // namespace

// Drops the word service itself; words must not be empty.
std::optional<int> serviceWord(Args words) { return runService(words.subspan(1)); }

int runService(Args args) {
  // With no word at all the command means status. The empty case is tested again for extra,
  // because subspan(1) may not be taken of an empty span.
  std::string sub = args.empty() ? "status" : args[0];
  Args extra = args.empty() ? Args{} : args.subspan(1);
  auto row = std::find_if(kSubs.begin(), kSubs.end(), [&](const Sub& s) { return s.name == sub; });
  if (row == kSubs.end()) {
    base::proc::Stderr().write(std::string(kUsage));
    return 2;
  }
  // Refused before any manager is contacted, so a mistyped "stop now" changes nothing and returns
  // 2.
  if (!row->takesArguments && !extra.empty()) {
    base::proc::Stderr().write("nexil service: " + sub + " does not accept arguments\n");
    return 2;
  }

  doctor::Env env = doctor::NewEnv();
  session::Systemd manager(env.RuntimeHome);
  if (manager.Usable()) return runSystemd(env, manager, sub, extra);
  // A manager that is there but silent is not a reason to reach for runit.
  if (session::isSocket(env.RuntimeHome + "/systemd/private")) return fail("systemd user manager is not responding");
  return runRunitService(env, sub, extra);
}

int runRunitService(const doctor::Env& env, const std::string& sub, Args extra) {
  // Built from the config home of env and the launcher named by the service unit, so both
  // supervisors start the shell through the same launcher.
  session::Runit runit(env.ConfigHome + "/service/nexil", env.ServiceUnit().launcher);
  if (sub == "logs" && !extra.empty() && extra[0] == "--full") {
    auto pid = runit.MainPID();
    if (!pid) return fail(pid.error());
    auto plan = fullServiceLog(*pid, logCandidates(env), env.DataHome);
    if (!plan) return fail(plan.error());
    return handOver(fullLogArgv(*plan, extra.subspan(1)), plan->env);
  }
  // The table lets status and logs carry arguments, but here no outside program would receive
  // them: "logs -n 5" fails and names [-n 5].
  if (!extra.empty()) return fail("unsupported runit service arguments: " + bracketed(extra));

  // Without --full both words print the same supervisor status.
  if (sub == "status" || sub == "logs") {
    auto status = runit.Status();
    if (!status) return fail(status.error());
    say(*status);
    return 0;
  }
  if (sub == "enable" || sub == "disable") {
    bool enable = sub == "enable";
    if (auto set = runit.SetEnabled(enable); !set) return fail(set.error());
    say(enable ? "Enabled runit service" : "Disabled runit service");
    return 0;
  }
  if (sub == "install") {
    // Writing the service is the setup's job; here it is only confirmed.
    if (auto installed = runit.Installed(); !installed) return fail(installed.error());
    say("Runit service already installed at " + runit.dir());
    return 0;
  }
  if (sub == "uninstall" || sub == "remove") {
    session::Removal removal = runit.Remove();
    if (!removal.ok()) return fail(removal.error);
    // An empty archived path on success means there was nothing to remove; otherwise it tells the
    // user where the files went.
    say(removal.archived.empty() ? "Runit service was not installed"
                                 : "Removed runit service; files preserved at " + removal.archived);
    return 0;
  }
  // What remains is start, stop and restart, each reporting the status that follows.
  auto status = runit.Control(sub);
  if (!status) return fail(status.error());
  say(*status);
  return 0;
}

std::expected<FullLogPlan, std::string> fullServiceLog(pid_t mainPid, const std::vector<std::string>& candidates,
                                                       const std::string& dataHome) {
  if (mainPid > 0) {
    std::string pidText = std::to_string(mainPid);
    for (const auto& candidate : candidates) {
      if (candidate.empty()) continue;
      auto dir = shell::Installed(candidate);
      if (!dir) continue;
      // The pid must be among the instances running from this directory. A live process that is no
      // shell, or a shell from a directory outside the list, is therefore never read.
      auto pids = shell::instances(*dir + "/shell.qml", "");
      if (std::find(pids.begin(), pids.end(), mainPid) == pids.end()) continue;
      auto exe = shell::Exe(pidText);
      // The pid has already been matched, so trying other directories would not help; leaving the
      // loop gives the error below.
      if (!exe) break;
      // The reader gets the environment of the running shell, since the caller's may differ from
      // it.
      auto environ = shell::Environ(mainPid);
      if (!environ) return std::unexpected(environ.error());
      return FullLogPlan{*exe, {"log", "--pid", pidText, "--rules", "*=true"}, std::move(*environ)};
    }
    return std::unexpected("cannot identify the shell instance owned by nexil.service (PID " + pidText + ")");
  }
  for (const auto& candidate : candidates) {
    auto dir = shell::Installed(candidate);
    if (!dir) continue;
    // The first installed directory decides the outcome, and later ones are not looked at. With no
    // service pid, a running instance cannot be the service's, so its log is not offered as such.
    if (!shell::instances(*dir + "/shell.qml", "").empty()) {
      return std::unexpected(std::string("another shell is running; use nexil service logs for supervisor status"));
    }
    std::string runtime = shell::LaunchRuntime(dataHome, lookPath);
    if (runtime.empty()) return std::unexpected(std::string("qs not found"));
    // With no process to name, the log is selected by directory, and the empty environment means
    // this process's own.
    return FullLogPlan{runtime, {"log", "--path", *dir, "--rules", "*=true"}, {}};
  }
  return std::unexpected(std::string("installed shell not found; use nexil service logs for supervisor status"));
}

}  // namespace nexil::cmd
