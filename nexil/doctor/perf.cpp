// The performance report as a whole: its header, the pressure and shell
// process sections, the settings that cost rendering time, and the
// recommendations the sections drew, in that order.
#include "nexil/doctor/perf.h"

#include <re2/re2.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>

#include "base/clock.h"
#include "nexil/buildinfo/hosts.h"
#include "nexil/doctor/helpers.h"
#include "nexil/doctor/repair.h"
#include "nexil/doctor/settings.h"
#include "nexil/session/launch.h"
#include "nexil/shell/instances.h"
#include "nexil/shell/process.h"
#include "nexil/text/text.h"

namespace nexil::doctor {

namespace {

using namespace std::chrono_literals;

// These names serve both as files in /proc/pressure and, with ".pressure" added, as files of a
// control group. Their order is the order in the report.
constexpr std::string_view kResources[] = {"cpu", "memory", "io"};

std::string localNow() {
  const std::time_t now = std::chrono::system_clock::to_time_t(base::clock::now());
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[128];
  // strftime gives the length without the final null, or 0 when the text does not fit; the
  // buffer's content is then undefined, and the length of 0 makes the result empty.
  const size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S %Z", &tm);
  return std::string(buf, n);
}

// Gives the leftmost match as a whole (submatch 0), so the pattern needs no group, or an empty
// string. The match points into `text`, so it is copied out: header passes temporaries that are
// gone after the statement.
std::string firstMatch(std::string_view text, const RE2& pattern) {
  re2::StringPiece m;
  if (!pattern.Match(text, 0, text.size(), RE2::UNANCHORED, &m, 1)) return {};
  return std::string(m.data(), m.size());
}

void header(const Env& env, const std::string& pid, const std::string& compositor, std::string& out) {
  static const RE2 version(R"([0-9]+\.[0-9]+\.[0-9]+)");
  static const RE2 trailing(R"([0-9]+\.[0-9]+\.[0-9]+$)");
  std::string shellVersion = perfRead(joinPath(env.RuntimeDir, "VERSION"));
  std::string commit = perfOutput("git", {"-C", env.RuntimeDir, "rev-parse", "--short", "HEAD"});
  std::string runtime;
  // Asks the executable of the running process for its version, not whatever the search path would
  // find.
  if (auto exe = shell::Exe(pid)) runtime = firstMatch(runEnv(5s, {}, *exe, {"--version"}).out, version);
  // The version is read from the end of the resolved library name: "libQt6Core.so.6.8.2" gives
  // "6.8.2". A name that ends in ".so.6" gives nothing and shows as "unknown".
  std::string qt = firstMatch(readlinkF(session::systemPath("/usr/lib/libQt6Core.so.6")), trailing);
  out += "=== nexil perf snapshot ===\n";
  out += fmt::format("Date:       {}\n", localNow());
  out += fmt::format("Version:    {} ({})\n", shellVersion.empty() ? "(unknown)" : shellVersion,
                     commit.empty() ? "(unknown)" : commit);
  out += fmt::format("Quickshell: {} | Qt: {} | Compositor: {}\n", runtime.empty() ? "unknown" : runtime,
                     qt.empty() ? "unknown" : qt, compositor);
}

// `dir` must end in a slash, as the name is put right behind it. Each line of a file is kept and
// prefixed, so "some avg10=0.00" from the cpu file becomes "cpu: some avg10=0.00".
void pressure(const std::string& dir, std::string_view suffix, std::string& out) {
  for (std::string_view name : kResources)
    for (const std::string& line : lines(perfRead(dir + std::string(name) + std::string(suffix))))
      out += fmt::format("  {}: {}\n", name, line);
}

// The shell's own control group below the hierarchy's root, when its
// membership names one that stays inside it.
std::optional<std::string> shellCgroup(const std::string& procDir) {
  // "0::" marks the unified hierarchy. Cutting four characters drops the leading slash too, so
  // "0::/user.slice/app.scope" gives "user.slice/app.scope". The root group itself, or a
  // membership of more than one line, gives nothing.
  const std::string membership = perfRead(procDir + "cgroup");
  if (!membership.starts_with("0::/")) return std::nullopt;
  const std::string rest = membership.substr(4);
  if (rest.empty() || rest.starts_with('/') || rest.find('\n') != std::string::npos) return std::nullopt;
  // Follows the path part by part so that ".." cannot lead above the root, since the caller
  // appends the result to the control group directory. "a/../b" goes 1, 0, 1 and passes;
  // "a/../../b" reaches -1 and is refused. Empty parts and "." leave the depth alone.
  int depth = 0;
  for (size_t at = 0; at <= rest.size();) {
    size_t slash = rest.find('/', at);
    if (slash == std::string::npos) slash = rest.size();
    const std::string_view part(rest.data() + at, slash - at);
    if (part == "..") {
      if (--depth < 0) return std::nullopt;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    at = slash + 1;
  }
  return rest;
}

void shellProcess(const std::string& pid, const std::string& procDir, std::string_view maps, size_t fds,
                  Recommendations& recs, std::string& out) {
  // Keys keep their colon, as in "VmRSS:". A value that is no number counts as 0, and so does a
  // missing key, because operator[] creates it with 0.
  std::map<std::string, std::int64_t, std::less<>> status;
  for (const std::string& line : lines(perfRead(procDir + "status"))) {
    const auto f = text::fields(line);
    if (f.size() >= 2) status[std::string(f[0])] = detail::atoi(f[1]).value_or(0);
  }
  const std::string usage = perfOutput("ps", {"-p", pid, "-o", "%cpu=,etime="});
  const auto ps = text::fields(usage);
  // Puts the separator between the two fields ps gives: "3.2 01:02:03" becomes "3.2% over
  // 01:02:03".
  const std::string cpu = fmt::format("{}", fmt::join(ps, "% over "));
  out += fmt::format("\n=== Shell process (PID {}) ===\n", pid);
  // The kernel gives these sizes in kB; the division drops the remainder.
  out += fmt::format("  RSS:        {} MB\n", status["VmRSS:"] / 1024);
  out += fmt::format("  VmSize:     {} MB\n", status["VmSize:"] / 1024);
  out += fmt::format("  Swap:       {} MB\n", status["VmSwap:"] / 1024);
  out += fmt::format("  Threads:    {}\n", status["Threads:"]);
  out += fmt::format("  FDs open:   {}\n", fds);
  out += fmt::format("  Maps:       {}\n", lines(maps).size());
  out += fmt::format("  CPU avg:    {}\n", cpu);
  // 614400 kB is 600 MB and does not count yet; 614401 kB does, though the line above still shows
  // 600 MB.
  if (status["VmRSS:"] > 614400) recs.push_back("High RSS (>600 MB). See #156 for known causes and active sub-issues.");
}

void features(const std::string& file, const Settings& settings, Recommendations& recs, std::string& out) {
  // The setting is stored as a reduction and reported as its opposite, so the fallback of false
  // shows as "Animations: true".
  const bool animations = !flag(settings, "performance.reduceAnimations", false);
  const bool backgroundBlur = flag(settings, "background.effects.enableBlur", true);
  const bool compositorBlur = flag(settings, "performance.compositorBlur", true);
  std::vector<std::string> widgets;
  // A widget counts only when it is an object whose "enable" is the boolean true; a text "true" or
  // a number does not compare equal to it.
  if (auto all = setting(settings, "background.widgets"); all && all->is_object())
    for (const auto& [name, widget] : all->items())
      if (auto on = widget.is_object() ? widget.find("enable") : widget.end(); on != widget.end() && *on == true)
        widgets.push_back(name);
  std::sort(widgets.begin(), widgets.end());
  auto onOff = [](bool b) { return b ? "true" : "false"; };
  // A setting shown by name, empty or not a text as its default.
  auto named = [&](std::string_view path, std::string_view fallback) {
    std::string value = textSetting(settings, path).value_or("");
    return value.empty() ? std::string(fallback) : value;
  };
  out += "\n=== Enabled features ===\n";
  out += fmt::format("  Config file:     {}\n", file);
  out += fmt::format("  Style:           {}\n", named("material.style.globalStyle", "material"));
  out += fmt::format("  Panel family:    {}\n", named("panelFamily", "vl"));
  out += fmt::format("  Animations:      {}\n", onOff(animations));
  out += fmt::format("  Background blur: {}\n", onOff(backgroundBlur));
  out += fmt::format("  Compositor blur: {}\n", onOff(compositorBlur));
  out += fmt::format("  Widgets enabled: {}\n", widgets.empty() ? "(none)" : text::joinWords(widgets));
  // Both settings fall back to true, so this needs compositor blur to be turned off explicitly.
  if (backgroundBlur && !compositorBlur)
    recs.push_back(
        "Background blur on without compositor blur. Toggle compositor blur in settings for cheaper rendering.");
}

// Takes `more` by value so that its strings can be moved, and adds them at the end, which keeps
// the advice in the order of the sections.
void append(Recommendations& to, Recommendations more) {
  to.insert(to.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

}  // namespace

std::string perfTracker() { return buildinfo::Host("perf-tracker"); }

// Collects everything in one string and writes it once at the end, so the two early failures leave
// `out` untouched. Advice does not change the exit status.
int PerfSnapshot(const Env& env, base::proc::Writer& out, base::proc::Writer& err) {
  const std::vector<pid_t> shells = shell::instances(env.RuntimeDir + "/shell.qml", "");
  if (shells.empty()) {
    err.write("nexil: no running shell found. Start it with 'nexil' or 'nexil restart' first.\n");
    return 1;
  }
  // With several shells running, only the first one listed is described.
  const std::string pid = std::to_string(shells.front());
  // The environment is that of the running shell, not of this command, because the compositor and
  // graphics lines must describe the session the shell lives in.
  auto environ = shell::Environ(shells.front());
  if (!environ) {
    err.write(environ.error() + "\n");
    return 1;
  }
  const session::Env shellEnv = session::NewEnv(*environ);
  const std::string compositor = session::Compositor(shellEnv);
  const std::string procDir = session::systemPath("/proc/" + pid + "/");

  std::string report;
  Recommendations recs;
  header(env, pid, compositor, report);
  report += "\n=== System pressure (10/60/300 seconds) ===\n";
  pressure(session::systemPath("/proc/pressure/"), "", report);
  if (auto group = shellCgroup(procDir)) {
    report += "\n=== Shell cgroup pressure ===\n";
    pressure(session::systemPath("/sys/fs/cgroup/" + *group + "/"), ".pressure", report);
  }
  if (compositor == "jay")
    report +=
        "  I/O PSI includes io_uring completion waits on Jay versions that account them as I/O wait. Check device "
        "latency separately.\n";

  // The maps text and the descriptor list are read once and shared, so the counts in the process
  // section and the library and media lines later rest on the same reading.
  const std::string maps = perfRead(procDir + "maps");
  const std::vector<std::string> fds = perfFiles(procDir + "fd/*");
  shellProcess(pid, procDir, maps, fds.size(), recs, report);
  // Each section function writes to the report as it is called, so the order of these calls is the
  // order of the sections.
  append(recs, perfMemory(procDir, report));

  const std::string settingsFile = joinPath(env.ConfDir, "config.json");
  Settings settings;
  // When the file cannot be read, `settings` stays empty: the features section is left out, while
  // the graphics section still appears.
  if (nlohmann::json read; readJSON(settingsFile, read)) settings = std::move(read);
  const bool gpuMonitoring = flag(settings, "resources.monitorGpu", true);
  append(recs, perfGraphics(pid, shellEnv, maps, fds, gpuMonitoring, report));
  append(recs, perfProcesses(pid, report));
  if (settings) features(settingsFile, settings, recs, report);

  report += "\n=== Recommendations ===\n";
  for (const std::string& r : recs) report += "  - " + r + "\n";
  if (recs.empty()) report += "  (no issues flagged by heuristics)\n";
  report += fmt::format("\nTracker: {}\n", perfTracker());
  out.write(report);
  return 0;
}

}  // namespace nexil::doctor
