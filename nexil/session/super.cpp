/*
 * Switches the user's Super-tap daemon on or off under systemd, turnstile or runsvdir.
 * SuperCommand checks the words and hands over to syncSuper, which first clears or checks the
 * supervisor's `run` script, then the systemd units, then publishes a new `run` script if the mode
 * wants one, and last removes old Python daemons. Files are read and recognised as managed before
 * they are replaced or deleted. An error stops the sequence where it is and does not undo earlier
 * steps.
 */
#include "nexil/session/super.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string_view>

#include <fmt/format.h>

#include "base/proc.h"
#include "base/read_file.h"
#include "base/xdg.h"
#include "nexil/session/integration.h"
#include "nexil/session/quote.h"
#include "nexil/session/supervisor.h"
#include "nexil/session/systemd.h"
#include "nexil/session/unit.h"

namespace nexil::session {

namespace {

using namespace std::chrono_literals;

constexpr auto kReloadLimit = 15s;
constexpr auto kUnitLimit = 30s;

constexpr std::string_view kUnitName = "nexil-super-overview.service";
constexpr std::string_view kRetiredUnit = "vl-super-overview.service";
// The single quotes are part of the placeholder and disappear with it.
constexpr std::string_view kPlaceholder = "'@NEXIL_ACCEL@'";
constexpr std::string_view kDescription = "Description=Super key tap -> Quickshell";
constexpr std::string_view kSuperCodes = "SUPER_CODES = {ecodes.KEY_LEFTMETA, ecodes.KEY_RIGHTMETA}";

std::string join(const std::string& dir, std::string_view name) { return dir + "/" + std::string(name); }

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Absent, or a regular file (never a link) that the earlier or the
// current daemon's unit reads as.
bool managedUnit(const integrationEntry& unit) {
  // A missing unit counts as managed, so enabling may create it and disabling still goes on to a
  // left-over link in default.target.wants.
  if (!unit.info) return true;
  if (!S_ISREG(unit.info->st_mode)) return false;
  return contains(unit.data, kDescription) &&
         (contains(unit.data, " super-overview-daemon") || contains(unit.data, "_super_overview_daemon.py"));
}

// A file already gone is success, which lets the same request be repeated. unlink takes a link
// itself, not its target.
std::expected<void, std::string> removeIfPresent(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(fmt::format("remove {}: {}", path, base::proc::ErrnoText(errno)));
  }
  return {};
}

std::expected<void, std::string> systemctlOr(std::chrono::milliseconds limit, const std::vector<std::string>& args) {
  SystemctlResult r = systemctl(limit, args);
  if (!r.ok) return std::unexpected(r.error);
  return {};
}

std::expected<void, std::string> writeUnit(const std::string& path, const std::string& accel,
                                           const std::string& payload) {
  std::string templ = join(payload, "scripts/systemd/nexil-super-overview.service");
  auto text = base::read_file(templ, {.follow_link = true});
  if (!text) return std::unexpected(fmt::format("open {}: {}", templ, base::proc::ErrnoText(text.error().code)));
  // A template without the placeholder would give a unit that never names the program, so it is
  // refused before anything is written.
  if (!contains(*text, kPlaceholder)) return std::unexpected(std::string("invalid Super-tap template"));
  auto exec = serviceExec(accel);
  if (!exec) return std::unexpected(exec.error());
  std::string unit;
  // Copies the text up to each placeholder, then the command: "ExecStart='@NEXIL_ACCEL@' x" gives
  // "ExecStart=", the command, then " x". Only the remaining template is searched, so inserted
  // text is not expanded again. When nothing more is found, substr takes all that is left.
  for (std::string_view rest = *text;;) {
    size_t at = rest.find(kPlaceholder);
    unit += rest.substr(0, at);
    if (at == std::string_view::npos) break;
    unit += *exec;
    rest.remove_prefix(at + kPlaceholder.size());
  }
  // A unit already as it would be written stays the same file.
  if (fileEquals(path, unit)) return {};
  return writeUnitFile(path, unit, "");
}

}  // namespace

// `dir` is the payload directory and matters only when enabling under systemd, where the unit
// template is read from it.
std::expected<void, std::string> syncSuper(Env& env, bool enable, const std::string& mode, const std::string& dir,
                                           base::proc::Writer& messages) {
  auto configHome = integrationPath(env, "XDG_CONFIG_HOME", ".config");
  if (!configHome) return std::unexpected(configHome.error());
  auto dataHome = integrationPath(env, "XDG_DATA_HOME", ".local/share");
  if (!dataHome) return std::unexpected(dataHome.error());
  const std::string accel = join(*dataHome, "nexil/accel/current/nexil-accel");
  // This comes before any change, so a missing program leaves the present setup as it is and still
  // counts as success. Disabling does not need the program.
  if (enable && !executable(accel)) {
    messages.write("nexil-accel is missing, Super-tap daemon skipped\n");
    return {};
  }
  const bool systemd = mode == "systemd";

  const std::string service = join(*configHome, "service/nexil-super-overview");
  struct stat st {};
  // A link here would send the `run` script to some other directory, so anything but a real
  // directory or nothing is refused, also when disabling.
  if (::lstat(service.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    return std::unexpected("protected service directory: " + service);
  }
  const std::string runPath = join(service, "run");
  auto run = integrationSnapshot(runPath);
  if (!run) return std::unexpected(run.error().text);
  bool runOwned = !run->info || (S_ISREG(run->info->st_mode) && run->data.starts_with(kManagedRun));
  if (runOwned) {
    // Under systemd the `run` script has to go as well, or two supervisors could each start the
    // daemon.
    if (!enable || systemd) {
      if (auto removed = syncRun(std::nullopt, service, "", false); !removed) return removed;
    }
  } else if (enable && !systemd) {
    return std::unexpected("unmanaged service: " + runPath);
  }

  const std::string unitDir = join(*configHome, "systemd/user");
  for (std::string_view name : {kUnitName, kRetiredUnit}) {
    // Enabling deals with the current unit only; disabling goes on to the retired name too.
    if (enable && name != kUnitName) break;
    const std::string path = join(unitDir, name);
    auto unit = integrationSnapshot(path);
    if (!unit) return std::unexpected(unit.error().text);
    if (!managedUnit(*unit)) {
      if (enable && systemd) return std::unexpected("unmanaged service: " + path);
      continue;
    }
    if (enable && systemd) {
      if (auto written = writeUnit(path, accel, dir); !written) return written;
      // systemd has to read the new file before it can enable and start what the file describes.
      if (auto r = systemctlOr(kReloadLimit, {"--user", "daemon-reload"}); !r) return r;
      if (auto r = systemctlOr(kUnitLimit, {"--user", "enable", std::string(name), "--now"}); !r) return r;
      continue;
    }
    // This must precede the removal, as systemctl needs the unit file to find what to stop and
    // which links to drop.
    if (unit->info && systemd) {
      if (auto r = systemctlOr(kUnitLimit, {"--user", "disable", "--now", std::string(name)}); !r) return r;
    }
    if (auto removed = removeIfPresent(path); !removed) return removed;
    const std::string link = join(unitDir, "default.target.wants/" + std::string(name));
    auto wants = integrationSnapshot(link);
    if (!wants) return std::unexpected(wants.error().text);
    // Covers the modes in which systemctl was not run. The link goes only if it points to this
    // very unit, by full path or as "../nexil-super-overview.service"; a link to anything else
    // stays.
    if (wants->info && S_ISLNK(wants->info->st_mode) && (wants->link == path || wants->link == "../" + std::string(name))) {
      if (auto removed = removeIfPresent(link); !removed) return removed;
    }
  }

  if (enable && !systemd) {
    // `exec` lets the daemon take the shell's place, so the supervisor's signals reach it
    // directly. For turnstile, `chpst -e` first loads the variables kept as files in that
    // directory.
    std::string body = std::string("exec ") + (mode == "turnstile" ? "chpst -e \"$TURNSTILE_ENV_DIR\" " : "") +
                       shellQuote(accel) + " super-overview-daemon";
    if (auto published = syncRun(std::nullopt, service, body, true); !published) return published;
  }

  std::string home = base::home_dir(env.Get("HOME").c_str());
  for (std::string_view prefix : {"nexil", "vl"}) {
    // Enabling looks for the "nexil" script only; disabling also looks for the "vl" one.
    if (enable && prefix == "vl") break;
    // Only a script under an absolute home is looked at.
    if (!home.starts_with('/')) continue;
    std::string script = home + "/.local/bin/" + std::string(prefix) + "_super_overview_daemon.py";
    auto entry = integrationSnapshot(script);
    // An unreadable or odd entry is passed over here, unlike above, because a stray script does
    // not keep the service from working.
    if (!entry || !entry->info || !S_ISREG(entry->info->st_mode)) continue;
    // The name alone is not enough: the script must also hold the key table and the word
    // "overview", so a user's own file of that name stays.
    if (!contains(entry->data, kSuperCodes) || !contains(entry->data, "overview")) continue;
    // Checked again right before the removal, so a script edited since it was read is reported and
    // not deleted.
    if (auto same = entry->unchanged(); !same) return std::unexpected(same.error().text);
    if (auto removed = removeIfPresent(script); !removed) return removed;
  }
  return {};
}

// Exit code 2 means wrong words and prints nothing, 1 a failure with its reason on `err`, and 0
// success, including the skip for a missing program. The probe answers on `out` and changes
// nothing.
int SuperCommand(Env& env, std::span<const std::string> args, base::proc::Writer& out, base::proc::Writer& err) {
  if (args.size() == 1 && args[0] == "--probe") {
    out.write("setup-super-v1\n");
    return 0;
  }
  if (args.size() != 3) return 2;
  const std::string& action = args[0];
  const std::string& mode = args[1];
  if (action != "enable" && action != "disable") return 2;
  if (mode != "systemd" && mode != "turnstile" && mode != "runsvdir") return 2;
  if (auto done = syncSuper(env, action == "enable", mode, args[2], err); !done) {
    err.write("Super-tap: " + done.error() + "\n");
    return 1;
  }
  return 0;
}

}  // namespace nexil::session
