// The process sections of the performance report: the shell's children,
// and what else runs in the shell's user service and is counted with it.
#include <fmt/format.h>

#include <map>

#include "nexil/doctor/helpers.h"
#include "nexil/doctor/perf.h"
#include "nexil/doctor/service_unit.h"
#include "nexil/gofmt/verbs.h"
#include "nexil/session/launch.h"
#include "nexil/text/text.h"

namespace nexil::doctor {

namespace {

// Digits alone may form the path, so stray text from ps reads as empty and not as some other file.
// A process that has exited reads as empty too, and the trimmed newline lets callers compare a
// comm with ==.
std::string procFile(std::string_view pid, std::string_view name) {
  if (!detail::pidText(pid)) return {};
  return perfRead(session::systemPath("/proc/" + std::string(pid) + "/" + std::string(name)));
}

// Lays out the header and the rows alike. A width pads but does not cut: the 48-character outsider
// note overruns its 42 columns and pushes the command right.
std::string row(std::string_view pid, std::string_view ppid, std::string_view rss, std::string_view comm,
                std::string_view note, std::string_view command) {
  using gofmt::LeftAligned;
  return "  " + LeftAligned(pid, 7) + " " + LeftAligned(ppid, 7) + " " + LeftAligned(rss, 7) + " " +
         LeftAligned(comm, 18) + " " + LeftAligned(note, 42) + " " + std::string(command) + "\n";
}

// Both views point at string literals, so a Note may outlive the strings it was chosen from. An
// empty recommendation means there is nothing to advise.
struct Note {
  std::string_view text;
  std::string_view recommendation;
};

// Shared by noteFor and perfProcesses, which recognises an outsider by comparing the note's text
// with this.
constexpr std::string_view kOutsider = "possible launched app/helper inside nexil cgroup";

// The first match wins, so order matters: /usr/libexec/nexil/keyboard-lock-daemon also contains
// "nexil" and must be tested before the general helper rule. That daemon is sought in the command
// because Linux cuts a comm to 15 bytes.
Note noteFor(std::string_view pid, std::string_view shell, std::string_view comm, std::string_view command) {
  if (pid == shell || comm == "qs") return {"shell", {}};
  if (comm == "awww-daemon")
    return {"wallpaper daemon counted under nexil",
            "awww-daemon is inside nexil.service, so cgroup totals include wallpaper memory and CPU."};
  if (comm == "wl-copy")
    return {"clipboard helper counted under nexil",
            "wl-copy is inside nexil.service. Clipboard helpers may appear as nexil resource usage."};
  if (comm == "cava") return {"audio visualizer helper", {}};
  if (comm == "nmcli") return {"NetworkManager monitor", {}};
  if (command.find("keyboard-lock-daemon") != std::string_view::npos) return {"keyboard lock daemon", {}};
  if (command.find("nexil") != std::string_view::npos || comm == "udevadm") return {"shell helper", {}};
  return {kOutsider, {}};
}

void children(const std::string& pid, Recommendations& recs, std::string& out) {
  out += "\n=== Child processes ===\n";
  int cava = 0;
  for (const std::string& line : lines(perfOutput("ps", {"--ppid", pid, "-o", "pid=,args="}))) {
    const std::string_view trimmed = text::trimUnicodeSpace(line);
    // ps pads the pid on the left; untrimmed, the first space would stand before it.
    const size_t space = trimmed.find(' ');
    if (space == std::string_view::npos) continue;
    const std::string_view id = trimmed.substr(0, space);
    out += fmt::format("  PID {}  {}\n", id, text::trimUnicodeSpace(trimmed.substr(space + 1)));
    if (procFile(id, "comm") == "cava") ++cava;
  }
  if (cava > 1) recs.push_back(fmt::format("Cava duplication ({} processes for one audio stream). See #160.", cava));
}

}  // namespace

Recommendations perfProcesses(const std::string& pid, std::string& out) {
  Recommendations recs;
  children(pid, recs, out);

  out += "\n=== nexil.service cgroup ===\n";
  std::map<std::string, std::string> props = systemdShowAll({"MemoryCurrent", "ControlGroup", "MainPID"});
  // Text that is no signed 64-bit number, such as "[not set]", leaves the line out; 734003200
  // prints as 700 MB.
  if (auto bytes = detail::atoi(props["MemoryCurrent"]); bytes && *bytes > 0)
    out += fmt::format("  MemoryCurrent: {} MB\n", *bytes / 1048576);
  // Stays valid when props["MainPID"] inserts a key below, as a std::map does not move its
  // elements.
  const std::string& group = props["ControlGroup"];
  // An empty group must stop here: each absolute cgroup path would pass the prefix test below.
  if (group.empty() || group == "/") {
    out += "  (no processes found under nexil.service)\n";
    return recs;
  }
  out += fmt::format("  ControlGroup:  {}\n", group);
  out += fmt::format("  MainPID:       {}\n", props["MainPID"]);
  out += row("PID", "PPID", "RSS_MB", "COMM", "NOTE", "COMMAND");
  bool outsiders = false;
  for (const std::string& line : lines(perfOutput("ps", {"-eo", "pid=,ppid=,rss=,args="}))) {
    const auto f = text::fields(line);
    if (f.size() <= 3) continue;
    const std::string member = procFile(f[0], "cgroup");
    std::string_view in = member;
    if (in.starts_with("0::")) in.remove_prefix(3);
    // The group itself or a path below it; the slash keeps nexil.service-old out.
    if (in != group && !(in.starts_with(group) && in.substr(group.size()).starts_with('/'))) continue;
    std::string command;
    for (size_t i = 3; i < f.size(); ++i) command += (i > 3 ? " " : "") + std::string(f[i]);
    // 117 bytes and three dots make 120, the longest command shown.
    if (command.size() > 120) command = command.substr(0, 117) + "...";
    const std::string comm = procFile(f[0], "comm");
    const Note note = noteFor(f[0], pid, comm, command);
    if (!note.recommendation.empty()) recs.emplace_back(note.recommendation);
    if (note.text == kOutsider) outsiders = true;
    const std::string rss = std::to_string(detail::atoi(f[2]).value_or(0) / 1024);
    out += row(f[0], f[1], rss, comm, note.text, command);
  }
  if (outsiders)
    recs.push_back("Non-shell processes are inside nexil.service. Check #167 before trusting cgroup-level app totals.");
  return recs;
}

}  // namespace nexil::doctor
