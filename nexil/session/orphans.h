// The sweep of what a dead shell left behind: its long-running helpers,
// stray shell processes of its service, thumbnail generators, and the dead
// entries of the runtime's instance index. It ends only processes of this
// user that it can prove to be this shell's: by the service's control
// group under systemd, by parentage and command line under runit. Nothing
// is reported; unreadable process files read as empty.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace nexil::session {

// kill(2): 0 or the errno.
int sendSignal(pid_t pid, int sig);

struct Orphans {
  std::string runtimeDir;  // the index lies in <runtimeDir>/quickshell
  std::string procRoot;    // normally /proc
  std::vector<std::string> shellDirs;  // payload directory candidates
  // The systemd side of the sweep: whether the user manager answers, and
  // the main pid of nexil.service (0 when none), as a Systemd handle's
  // Usable and MainPID tell them.
  std::function<bool()> systemdUsable;
  std::function<pid_t()> serviceMainPID;
  std::string runitDir;  // the shell's runit service directory
  // Sends a signal (0 only asks whether the process exists): 0 or errno.
  std::function<int(pid_t, int)> kill = sendSignal;

  void Cleanup() const;
  void pruneIndex() const;
  bool ownedHelper(std::string_view cmdline) const;
  std::vector<pid_t> pids() const;
  std::string read(pid_t pid, std::string_view name) const;
  std::string cmdline(pid_t pid) const;
  pid_t ppid(pid_t pid) const;
};

// The process root the sweep reads: NEXIL_PROC_ROOT of this process's
// environment when set, else /proc.
std::string ProcRoot();

// The pattern tests of the sweep, on command lines (arguments joined by
// single blanks) and process names.
bool helperCommand(std::string_view cmdline);
bool thumbnailCommand(std::string_view cmdline);
// The pid a `tail -s 2 --pid=N -f /dev/null` watcher waits on; 0 for any
// other command line.
pid_t tailWatchedPID(std::string_view cmdline);
bool wallpaperDaemonName(std::string_view comm);

}  // namespace nexil::session
