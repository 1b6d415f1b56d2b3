/*
 * Drives one runit service directory through the `sv` program, /proc and plain file operations.
 * MainPID, Control and SetEnabled ask for the state through Status, which checks the directory
 * first and then runs `sv status`; runitStatusPID turns that text into a pid. SetEnabled pairs the
 * `down` marker with Control, and Remove builds on SetEnabled, so the service is disabled and
 * stopped before its directory moves. Remove and Environment first require ownedRun, which
 * compares the run file with the text script produces. The handle keeps just two strings, so state
 * is read afresh on each call.
 */
#include "nexil/session/runit.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/proc.h"
#include "base/read_file.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/text/text.h"

namespace nexil::session {

namespace {

using namespace std::chrono_literals;

constexpr auto kStatusLimit = 3s;
// Longer than the 30 s that `sv -w 30` waits by itself, so `sv` can report its own timeout before
// this limit ends it.
constexpr auto kActionLimit = 35s;
constexpr auto kEnvLimit = 3s;
// At one poll per 50 ms this allows about 100 looks at the state, fewer when `sv status` is slow.
constexpr auto kControlWait = 5s;
constexpr auto kControlPoll = 50ms;

std::string pathError(std::string_view op, const std::string& path, int e) {
  return fmt::format("{} {}: {}", op, path, base::proc::ErrnoText(e));
}

std::string signalName(int sig) {
  const char* text = strsignal(sig);
  // The text is copied at once because strsignal may reuse its buffer. Lowering the first letter
  // turns "Killed" into "killed" for signal 9.
  std::string name = text ? text : "signal " + std::to_string(sig);
  if (!name.empty() && name[0] >= 'A' && name[0] <= 'Z') name[0] = static_cast<char>(name[0] - 'A' + 'a');
  return name;
}

// Why a child did not succeed, worded as callers of these services expect
// ("exit status 1", "signal: killed"); empty when it exited 0.
std::string runError(const base::proc::Spec& spec, const base::proc::Result& r) {
  if (!r.started) return fmt::format("fork/exec {}: {}", spec.path, base::proc::ErrnoText(r.error_code));
  // A timeout is worded as the signal that ended the child, so the message does not mention the
  // limit.
  if (r.timed_out || !r.exited) return "signal: " + signalName(r.signal);
  if (r.code != 0) return "exit status " + std::to_string(r.code);
  return "";
}

std::string notFound(std::string_view program) {
  return fmt::format("exec: \"{}\": executable file not found in $PATH", program);
}

// An inode number is unique only within one device, so both must match.
bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool emptyRegular(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_size == 0; }

// Splits NUL-separated data such as /proc/<pid>/environ. Empty pieces are dropped and the last
// piece needs no terminator: "A=1", NUL, NUL, "B=2" gives two entries.
std::vector<std::string> splitNul(std::string_view data) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < data.size()) {
    size_t end = data.find('\0', start);
    if (end == std::string_view::npos) end = data.size();
    if (end > start) out.emplace_back(data.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Makes the marker afresh, never over anything that is there.
std::expected<struct stat, std::string> createMarker(const std::string& path) {
  // O_EXCL makes the call fail when the name exists in any form, even as a dangling symlink.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(pathError("open", path, errno));
  struct stat st {};
  // fchmod gives exactly 0600 whatever the umask took away. fstat on the descriptor identifies the
  // file just made, even if the path has since come to name another one.
  int rc = fchmod(fd, 0600) == 0 ? fstat(fd, &st) : -1;
  // Saved before close, which may overwrite errno.
  int e = errno;
  close(fd);
  if (rc != 0) return std::unexpected(pathError("open", path, e));
  return st;
}

// Removes the marker only while it is still the empty file that was seen.
std::expected<void, std::string> removeMarker(const std::string& path, const struct stat& seen) {
  struct stat now {};
  // unlink goes by name, so identity and emptiness are compared again just before it. A marker
  // that has vanished meanwhile is an error too.
  if (lstat(path.c_str(), &now) != 0 || !sameFile(now, seen) || !emptyRegular(now)) {
    return std::unexpected(fmt::format("down marker changed: {}", path));
  }
  if (unlink(path.c_str()) != 0) return std::unexpected(pathError("remove", path, errno));
  return {};
}

// "/a/nexil" gives "/a", "/nexil" gives "/", and a bare "nexil" gives ".".
std::string parentOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

std::expected<void, std::string> Runit::Installed() const {
  // `sv` looks up a bare name in its default service directory, so a relative path could address
  // another service.
  if (dir_.empty() || dir_[0] != '/') return std::unexpected(std::string("runit service path must be absolute"));
  struct stat st {};
  std::string run = dir_ + "/run";
  // stat follows symlinks, so a linked run file counts as installed, while ownedRun uses lstat and
  // rejects it. One execute bit of the three is enough.
  if (stat(run.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0) {
    return std::unexpected(fmt::format("runit service not installed at {}; run setup install", dir_));
  }
  return {};
}

SvOutput Runit::commandContext(Deadline deadline, std::string_view action) const {
  SvOutput result;
  // Failures before the command runs carry empty output; later ones quote what `sv` printed.
  auto fail = [&](const std::string& cause) {
    result.error = fmt::format("sv {}: {}: {}", action, cause, result.out);
    return result;
  };
  std::chrono::milliseconds limit = action == "status" ? kStatusLimit : kActionLimit;
  if (deadline) {
    // Rounded up so that a remaining 0.4 ms becomes 1 ms instead of 0. A deadline already reached
    // returns here without running anything.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - base::clock::monotonic());
    if (left <= 0ms) return fail("context deadline exceeded");
    limit = std::min(limit, left);
  }
  auto path = base::proc::LookPath("sv", base::proc::PathVar());
  if (!path) return fail(notFound("sv"));
  base::proc::Spec spec;
  spec.path = *path;
  spec.argv = {"sv", "-w", "30", std::string(action), dir_};
  spec.in = base::proc::Input::Null;
  spec.timeout = limit;
  base::proc::Result run = base::proc::Run(spec);
  // sv reports on standard output; only its usage goes to standard error.
  result.out = std::string(text::trimSpace(run.out + run.err));
  // The output is stored before this check because fail puts it into the error text.
  std::string cause = runError(spec, run);
  if (!cause.empty()) return fail(cause);
  return result;
}

std::expected<std::string, std::string> Runit::Status() const {
  if (auto ok = Installed(); !ok) return std::unexpected(ok.error());
  SvOutput r = commandContext(std::nullopt, "status");
  if (!r.ok()) return std::unexpected(r.error);
  return r.out;
}

// "run: /s/nexil: (pid 412) 9s; run: log: (pid 400) 9s" gives 412, since the cut at ";" leaves out
// the logger's pid. Text that starts with neither "down:" nor "run:", such as "finish:", is an
// error.
std::expected<int, std::string> runitStatusPID(std::string_view status) {
  if (status.size() >= 5 && status.starts_with("down:")) return 0;
  if (status.starts_with("run:")) {
    std::string_view head = status.substr(0, status.find(';'));
    constexpr std::string_view open = "(pid ";
    // The directory name comes before the pid and may contain "(pid " itself. In "run: /a(pid
    // b)/nexil: (pid 7) 3s" the first match has no digits, so the search moves on and finds 7.
    for (size_t at = head.find(open); at != std::string_view::npos; at = head.find(open, at + 1)) {
      size_t i = at + open.size(), j = i;
      // Digits are no longer read once the value exceeds INT_MAX, so the long long cannot overflow
      // on a long number.
      long long pid = 0;
      while (j < head.size() && head[j] >= '0' && head[j] <= '9' && pid <= INT_MAX) pid = pid * 10 + (head[j++] - '0');
      if (j == i || j >= head.size() || head[j] != ')') continue;
      if (pid > 0 && pid <= INT_MAX) return static_cast<int>(pid);
      // A closed number that is zero or too large ends the search with the error below.
      break;
    }
  }
  return std::unexpected(fmt::format("cannot establish runit service state: {}", status));
}

// An error means the state is unknown, which callers must keep apart from 0 for a service that is
// down.
std::expected<int, std::string> Runit::MainPID() const {
  auto status = Status();
  if (!status) return std::unexpected(status.error());
  return runitStatusPID(*status);
}

std::expected<std::string, std::string> Runit::Control(std::string_view action) const {
  if (auto ok = Installed(); !ok) return std::unexpected(ok.error());
  if (action != "start" && action != "stop" && action != "restart") {
    return std::unexpected(fmt::format("unsupported runit action {}", gofmt::Quote(action)));
  }
  // Stays 0 for "start", "stop" and the restart of a service that is down; any positive pid then
  // counts as new.
  int old = 0;
  if (action == "restart") {
    auto status = Status();
    if (!status) return std::unexpected(status.error());
    // runitStatusPID rejects "finish:", yet a restart may be asked for while the finish script
    // runs, so this state passes with no old pid.
    if (!status->starts_with("finish:")) {
      auto pid = runitStatusPID(*status);
      if (!pid) return std::unexpected(pid.error());
      old = *pid;
    }
  }
  if (SvOutput r = commandContext(std::nullopt, action); !r.ok()) return std::unexpected(r.error);
  // Counted from the return of `sv`, so the whole call may take the 35 s of the command plus these
  // 5 s, and a last Status begun just in time can add its own limit.
  auto deadline = base::clock::monotonic() + kControlWait;
  std::string last;
  while (base::clock::monotonic() < deadline) {
    // A failed or unreadable status does not end the wait. `last` keeps the latest text for the
    // error message.
    if (auto status = Status()) {
      last = *status;
      if (auto pid = runitStatusPID(last)) {
        // With old pid 412, a restart keeps waiting on 412 and on 0, and is done at 430.
        bool reached = action == "stop" ? *pid == 0 : action == "start" ? *pid > 0 : *pid > 0 && *pid != old;
        if (reached) return last;
      }
    }
    base::clock::sleep_for(kControlPoll);
  }
  return std::unexpected(fmt::format("runit {} did not reach the requested state: {}", action, last));
}

std::expected<void, std::string> Runit::SetEnabled(bool enabled) const {
  // Asked first so that a service whose state cannot be read fails before its marker is touched.
  if (auto status = Status(); !status) return std::unexpected(status.error());
  std::string marker = dir_ + "/down";
  struct stat seen {};
  // lstat sees a symlink as itself, so a linked marker fails the emptyRegular test below and is
  // left alone.
  bool present = lstat(marker.c_str(), &seen) == 0;
  if (!present && errno != ENOENT) return std::unexpected(pathError("lstat", marker, errno));
  if (present && !emptyRegular(seen)) {
    return std::unexpected(fmt::format("refusing to replace personal down marker: {}", marker));
  }
  // Remembers what to undo. With None the marker already fitted, but Control still runs to bring
  // the process into line.
  enum class Change { None, Removed, Created } change = Change::None;
  if (enabled && present) {
    if (auto ok = removeMarker(marker, seen); !ok) return ok;
    change = Change::Removed;
  } else if (!enabled && !present) {
    auto made = createMarker(marker);
    if (!made) return std::unexpected(made.error());
    // The new file's identity is kept so that the rollback deletes this marker and no other.
    seen = *made;
    change = Change::Created;
  }
  auto control = Control(enabled ? "start" : "stop");
  if (control) return {};
  if (change == Change::None) return std::unexpected(control.error());
  std::expected<void, std::string> restored;
  if (change == Change::Removed) {
    // The rollback restores the marker, not the process. It creates a new empty file and fails if
    // something has taken the name meanwhile.
    if (auto made = createMarker(marker); !made) restored = std::unexpected(made.error());
  } else {
    restored = removeMarker(marker, seen);
  }
  // The caller gets the Control error even when the marker is back in place; if that failed too,
  // both causes are joined.
  if (restored) return std::unexpected(control.error());
  return std::unexpected(fmt::format("{}; restoring down marker: {}", control.error(), restored.error()));
}

// ownedRun compares these bytes exactly, so a change to the text makes run files already written
// in the old form count as modified.
std::string Runit::script(bool turnstile) const {
  std::string q = "'";
  for (char c : launcher_) {
    // A single quote cannot be escaped inside single quotes, so the string is closed, an escaped
    // quote added and the string reopened: it's becomes 'it'\''s'.
    if (c == '\'') q += "'\\''";
    else q += c;
  }
  q += "'";
  if (turnstile) {
    return "#!/bin/sh\nexec chpst -e \"$TURNSTILE_ENV_DIR\" /usr/bin/env QS_DISABLE_POLKIT=1 " + q + " run --session\n";
  }
  return "#!/bin/sh\nexec " + q + " run --session\n";
}

std::expected<void, std::string> Runit::ownedRun() const {
  std::string run = dir_ + "/run";
  struct stat st {};
  if (lstat(run.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return std::unexpected(fmt::format("refusing to remove unrecognized runit service: {}", dir_));
  }
  auto bytes = base::read_file(run, {.regular_only = true});
  if (!bytes) return std::unexpected(pathError("open", run, bytes.error().code));
  // Either form is accepted, but the launcher must be the one the file was written with; a handle
  // with another launcher path fails here.
  if (*bytes != script(false) && *bytes != script(true)) {
    return std::unexpected(fmt::format("refusing to remove modified run file: {}/run", dir_));
  }
  return {};
}

Removal Runit::Remove() const {
  Removal r;
  auto fail = [&](std::string error) {
    r.error = std::move(error);
    return r;
  };
  struct stat before {};
  if (lstat(dir_.c_str(), &before) != 0) {
    // Nothing to remove counts as success, with `archived` left empty.
    if (errno == ENOENT) return r;
    return fail(pathError("lstat", dir_, errno));
  }
  if (!S_ISDIR(before.st_mode)) return fail(fmt::format("refusing to remove non-directory service: {}", dir_));
  if (auto ok = ownedRun(); !ok) return fail(ok.error());
  if (auto ok = SetEnabled(false); !ok) return fail(ok.error());
  // Stopping can take many seconds, so the directory's identity and its run file are both checked
  // again before the move.
  struct stat after {};
  if (lstat(dir_.c_str(), &after) != 0 || !S_ISDIR(after.st_mode) || !sameFile(before, after)) {
    return fail("service directory changed during stop");
  }
  if (auto ok = ownedRun(); !ok) return fail(ok.error());
  // A sibling directory normally lies on the same filesystem, which rename needs.
  std::string tmpl = parentOf(dir_) + "/.nexil-removed-XXXXXX";
  // mkdtemp writes the chosen name over the X characters, so it needs a writable buffer ending in
  // NUL.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) return fail(pathError("mkdir", tmpl, errno));
  std::string archive(buf.data());
  std::string archived = archive + "/nexil";
  if (rename(dir_.c_str(), archived.c_str()) != 0) {
    // Saved before rmdir, which may overwrite errno.
    int e = errno;
    rmdir(archive.c_str());
    return fail(fmt::format("rename {} {}: {}", dir_, archived, base::proc::ErrnoText(e)));
  }
  // Set before the shutdown so that a failure there still tells the caller where the service went.
  r.archived = archived;
  // The supervisor keeps running in the moved directory until told to go.
  SvOutput shutdown = Runit(archived, launcher_).commandContext(std::nullopt, "shutdown");
  if (!shutdown.ok()) {
    return fail(fmt::format("service stopped and archived at {}; supervisor shutdown not confirmed: {}", archived,
                            shutdown.error));
  }
  return r;
}

std::expected<Env, std::string> Runit::Environment() const {
  if (auto ok = ownedRun(); !ok) return std::unexpected(ok.error());
  struct stat service {};
  if (stat(dir_.c_str(), &service) != 0) return std::unexpected(pathError("stat", dir_, errno));
  uid_t uid = getuid();
  std::optional<std::vector<std::string>> supervisor;
  DIR* proc = opendir("/proc");
  if (!proc) return std::unexpected(pathError("open", "/proc", errno));
  // Errors inside the loop are stored and followed by break, so closedir runs on those paths as
  // well.
  std::string error;
  while (struct dirent* ent = readdir(proc)) {
    std::string_view name = ent->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string_view::npos) continue;
    std::string base = "/proc/" + std::string(name);
    auto comm = base::read_file(base + "/comm");
    if (!comm || text::trimSpace(*comm) != "runsv") continue;
    struct stat cwd {}, entry {};
    // runsv works from inside its service directory, so its current directory shows which service
    // it owns, however the path was spelled at its start.
    if (stat((base + "/cwd").c_str(), &cwd) != 0 || !sameFile(cwd, service)) continue;
    if (stat(base.c_str(), &entry) != 0 || entry.st_uid != uid) continue;
    // The scan goes on after the first match, because two owners would leave it open whose
    // environment applies.
    if (supervisor) {
      error = fmt::format("multiple supervisors own {}", dir_);
      break;
    }
    auto environ = base::read_file(base + "/environ");
    if (!environ) {
      error = "cannot read service supervisor environment: " + pathError("open", base + "/environ", environ.error().code);
      break;
    }
    supervisor = splitNul(*environ);
  }
  closedir(proc);
  if (!error.empty()) return std::unexpected(error);
  if (!supervisor) return std::unexpected(fmt::format("no runsv owns {}", dir_));

  auto run = base::read_file(dir_ + "/run", {.regular_only = true});
  // With the plain run file the shell simply inherits the supervisor's environment, so that is the
  // answer.
  if (!run || *run != script(true)) return NewEnv(*supervisor);
  Env env = NewEnv(*supervisor);
  std::string envDir = env.Get("TURNSTILE_ENV_DIR");
  if (envDir.empty() || envDir[0] != '/') return std::unexpected(std::string("Turnstile environment directory is unavailable"));
  auto chpst = base::proc::LookPath("chpst", base::proc::PathVar());
  if (!chpst) return std::unexpected("cannot read Turnstile session environment: " + notFound("chpst"));
  base::proc::Spec spec;
  spec.path = *chpst;
  // `chpst -e` applies the directory's variables as the run file does, and `env -0` separates
  // entries with NUL, so values containing newlines survive splitNul.
  spec.argv = {"chpst", "-e", envDir, "/usr/bin/env", "-0"};
  // Started from the supervisor's variables, so the result is those with the directory's changes
  // on top.
  spec.env = *supervisor;
  spec.in = base::proc::Input::Null;
  spec.err = base::proc::Output::Discard;
  spec.timeout = kEnvLimit;
  base::proc::Result out = base::proc::Run(spec);
  if (std::string cause = runError(spec, out); !cause.empty()) {
    return std::unexpected("cannot read Turnstile session environment: " + cause);
  }
  return NewEnv(splitNul(out.out));
}

}  // namespace nexil::session
