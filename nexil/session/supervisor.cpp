/*
 * Brings run files, the ydotool user unit and niri's startup text into the state one of three
 * supervisors needs, and takes back what this program wrote for the others. SupervisorCommand
 * checks the arguments and sets one deadline, which syncSupervisor hands to the steps that run
 * service commands. A step takes a snapshot of a file, judges from it whether the file may be
 * touched, and publishes or removes on the strength of that snapshot; a file that belongs to the
 * user ends the step with success. niri's startup text comes last, so an error in an earlier step
 * leaves the login handoff as it was.
 */
#include "nexil/session/supervisor.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/clock.h"
#include "base/niri_config.h"
#include "base/proc.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/session/integration.h"
#include "nexil/session/niri_lock.h"
#include "nexil/session/profile.h"
#include "nexil/session/quote.h"
#include "nexil/session/systemd.h"
#include "nexil/session/unit.h"
#include "nexil/text/text.h"

namespace nexil::session {

namespace {

using namespace std::chrono_literals;

// Serves twice: as the budget of the whole command and as the cap on a single `ydotoold
// --version`.
constexpr auto kCommandLimit = 120s;
constexpr auto kReloadLimit = 15s;
constexpr auto kUnitLimit = 30s;

// Ownership mark of the user unit. syncInputUnit leaves a file without these first bytes alone, so
// with another text here the units already written would pass for the user's.
constexpr std::string_view kManagedUnit = "# Managed by nexil.\n";
// The variable is expanded by the shell when the service starts, not here, and chpst then loads
// the environment from that directory before it runs the command.
constexpr std::string_view kTurnstilePrefix = "exec chpst -e \"$TURNSTILE_ENV_DIR\" ";
constexpr std::string_view kDefaultExamples = "/usr/share/examples/turnstile";

// Without a display or the program the script turns into `pause` instead of ending, since runsv
// would start an ended script again and again. It must hold no single quote: syncSupervisor puts
// it between single quotes for turnstile.
constexpr std::string_view kTrayProxy =
    "[ -n \"${DISPLAY:-}\" ] || exec pause\n"
    "xembed_bin=\"$(command -v xembedsniproxy 2>/dev/null || true)\"\n"
    "[ -n \"$xembed_bin\" ] || exec pause\n"
    "exec env QT_NO_XDG_DESKTOP_PORTAL=1 QT_QPA_PLATFORM=xcb \"$xembed_bin\"";

// Written into the systemd block, and also half of the older unmarked block that syncStartup
// searches for. A change of wording leaves that older text unrecognised.
constexpr std::string_view kMenuComment =
    "// Export XDG_MENU_PREFIX into the systemd user session and rebuild the\n"
    "// sycoca database so KDE/Qt apps see the correct .desktop entries.";
constexpr std::string_view kOldSpawn =
    "spawn-at-startup \"bash\" \"-c\" \"systemctl --user import-environment XDG_MENU_PREFIX && kbuildsycoca6\"";
// Must stay one line, the same in the note that syncStartup writes and in the pattern that removes
// it; otherwise each changed run would add another note.
constexpr std::string_view kTwoShells = "// Do not add a compositor startup entry here or you'll get two shells.";

struct Helper {
  std::string_view program;
  std::string_view service;
};

// Programs are looked up in PATH, services name directories under the service root. The tray proxy
// is the one whose two names differ, and syncSupervisor picks its special script by the service
// name.
constexpr Helper kHelpers[] = {
    {"pipewire", "pipewire"},
    {"wireplumber", "wireplumber"},
    {"pipewire-pulse", "pipewire-pulse"},
    {"xembedsniproxy", "nexil-xembedsniproxy"},
};

// `mode` selects the block to write, `name` completes its BEGIN and END lines, and `wording` goes
// into the note above it.
struct Block {
  std::string_view mode;
  std::string_view name;
  std::string_view wording;
};

// Each wording needs its counterpart in the note pattern of syncStartup, or a note once written is
// not found again. An entry's name must also stay as it is for as long as files may hold its
// block.
constexpr Block kBlocks[] = {
    {"systemd", "systemd-environment", "user systemd service (nexil.service)"},
    {"turnstile", "turnstile-environment", "turnstile user service (service/nexil)"},
    {"runsvdir", "runsvdir-fallback", "runit user service (service/nexil)"},
};

std::string join(const std::string& dir, std::string_view name) { return dir + "/" + std::string(name); }

std::string_view trimLeft(std::string_view s, std::string_view set) {
  while (!s.empty() && set.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  return s;
}

std::string_view trimRight(std::string_view s, std::string_view set) {
  while (!s.empty() && set.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return s;
}

std::string pathError(std::string_view op, const std::string& path, int e) {
  return fmt::format("{} {}: {}", op, path, base::proc::ErrnoText(e));
}

// Only a regular file can count as managed. A symbolic link or a missing file does not, whatever
// `data` holds.
bool startsWith(const integrationEntry& entry, std::string_view prefix) {
  return entry.info && S_ISREG(entry.info->st_mode) && std::string_view(entry.data).starts_with(prefix);
}

// An empty result means not found; the callers turn it into an empty body, which asks for removal.
std::string lookup(std::string_view program) {
  auto path = base::proc::LookPath(program, base::proc::PathVar());
  return path ? *path : std::string();
}

// The smaller of the limit and the time left, never below zero: a 30 s limit with 12 s left gives
// 12 s, and a past deadline gives 0. Rounding up makes 0.4 ms count as 1 ms, so 0 means that the
// deadline is reached. Callers test for 0 before they use the value as a timeout.
std::chrono::milliseconds leftOf(Deadline deadline, std::chrono::milliseconds limit) {
  if (!deadline) return limit;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - base::clock::monotonic());
  return std::max(std::min(limit, left), 0ms);
}

// What `ydotoold --version` prints, its white-space runs as single blanks.
std::string daemonVersion(Deadline deadline, const std::string& path) {
  auto limit = leftOf(deadline, kCommandLimit);
  if (limit <= 0ms) return {};
  base::proc::Spec spec;
  spec.path = path;
  spec.argv = {path, "--version"};
  spec.in = base::proc::Input::Null;
  spec.err = base::proc::Output::Discard;
  spec.timeout = limit;
  base::proc::Result r = base::proc::Run(spec);
  if (!r.started || !r.exited || r.code != 0) return {};
  std::string out;
  // "ydotoold  1.0\n" becomes "ydotoold 1.0". Joining the words also keeps line breaks out of the
  // result, which goes into a "# Version:" line; a break there would end the comment and turn the
  // rest into unit or shell text.
  for (std::string_view rest = r.out;;) {
    rest = trimLeft(rest, " \t\n\v\f\r");
    if (rest.empty()) break;
    size_t end = rest.find_first_of(" \t\n\v\f\r");
    if (!out.empty()) out += ' ';
    out += rest.substr(0, end);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end);
  }
  return out;
}

// A missing file is an error here, so callers first make sure that there is one. A symbolic link
// is removed itself, not its target.
std::expected<void, std::string> removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return std::unexpected(pathError("remove", path, errno));
  return {};
}

// Removes the unit's enablement link while it is the one systemd made.
std::expected<void, std::string> removeWantsLink(const std::string& unitDir, const std::string& name) {
  std::string link = join(unitDir, "default.target.wants/" + name);
  auto entry = integrationSnapshot(link);
  if (!entry) return std::unexpected(entry.error().text);
  if (!entry->info || !S_ISLNK(entry->info->st_mode)) return {};
  // Both spellings of the target are accepted, the absolute path and "../NAME". A link to anything
  // else stays, and that is no error.
  if (entry->link != join(unitDir, name) && entry->link != "../" + name) return {};
  return removeFile(link);
}

// Any begin line of a managed startup block whose own end line does not
// come before the next begin line: the block removal would reach past it.
std::expected<void, std::string> completeBlocks(const std::string& text, const std::string& path) {
  std::vector<std::string> lines = text::splitLines(text);
  // An empty name matches the begin line of any block, a given name only its own, with blanks
  // allowed around it.
  auto begins = [](std::string_view line, std::string_view name) {
    std::string_view t = trimLeft(line, " \t");
    if (!t.starts_with("// BEGIN nexil-")) return false;
    return name.empty() || trimRight(t, " \t\r") == "// BEGIN nexil-" + std::string(name);
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    for (const Block& b : kBlocks) {
      if (!begins(lines[i], b.name)) continue;
      bool ended = false;
      // The search ends at the next begin line of any block. BEGIN systemd, BEGIN turnstile, END
      // systemd is therefore refused, although the end line exists further down.
      for (size_t j = i + 1; j < lines.size() && !begins(lines[j], ""); ++j) {
        if (trimLeft(lines[j], " \t").starts_with("// END nexil-" + std::string(b.name))) {
          ended = true;
          break;
        }
      }
      if (!ended) {
        return std::unexpected(fmt::format("incomplete nexil block in {}; preserve and review this profile", path));
      }
    }
  }
  return {};
}

}  // namespace

namespace detail {

std::expected<void, std::string> systemctlWithin(Deadline deadline, std::chrono::milliseconds limit,
                                                 const std::vector<std::string>& args) {
  auto left = leftOf(deadline, limit);
  // With no time left systemctl is not started at all.
  if (left <= 0ms) return std::unexpected(std::string(kDeadlineExceeded));
  SystemctlResult r = systemctl(left, args);
  if (!r.ok) return std::unexpected(r.error);
  return {};
}

// `exec` puts the program in the shell's place, so the supervisor's signals reach it directly. The
// turnstile prefix brings its own `exec`.
std::string runBody(const std::string& mode, const std::string& program) {
  std::string prefix = mode == "turnstile" ? std::string(kTurnstilePrefix) : "exec ";
  return prefix + shellQuote(program);
}

}  // namespace detail

std::expected<void, std::string> syncRun(Deadline deadline, const std::string& dir, const std::string& body,
                                         bool restart) {
  struct stat st {};
  // lstat does not follow links, so a link to a directory is left alone like a plain file. A
  // missing directory goes on, because publishing the run file makes it.
  if (::lstat(dir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return {};
  std::string run = join(dir, "run");
  auto entry = integrationSnapshot(run);
  if (!entry) return std::unexpected(entry.error().text);
  if (entry->info && !startsWith(*entry, kManagedRun)) return {};
  Runit service(dir, "");
  if (!body.empty()) {
    auto changed = entry->publish(std::string(kManagedRun) + body + "\n", "", 0755);
    if (!changed) return std::unexpected(changed.error().text);
    // A restart is only for a run file that was there before and has new bytes. The status must
    // start with "run:", so a service the user has taken down is not started by it.
    if (*changed && restart && entry->info) {
      if (auto status = service.Status(); status && status->starts_with("run:")) {
        if (SvOutput r = service.commandContext(deadline, "restart"); !r.ok()) return std::unexpected(r.error);
      }
    }
    return {};
  }
  if (!entry->info) return {};
  // The service goes down while its run file is still there; removing the file alone would leave
  // the process running.
  if (auto status = service.Status(); status && status->starts_with("run:")) {
    if (SvOutput r = service.commandContext(deadline, "down"); !r.ok()) return std::unexpected(r.error);
  }
  // Taking the service down can last a while, so the file is compared with the snapshot again
  // before it is unlinked.
  if (auto same = entry->unchanged(); !same) return std::unexpected(same.error().text);
  if (auto removed = removeFile(run); !removed) return removed;
  // It stays while it holds anything else: runsv's supervise directory, a
  // down marker.
  ::rmdir(dir.c_str());
  return {};
}

std::expected<void, std::string> turnstileDBus(const Env& env, const std::string& serviceRoot) {
  std::string examples = env.Get("NEXIL_TURNSTILE_EXAMPLES");
  if (examples.empty()) examples = kDefaultExamples;
  for (std::string_view name : {"run", "check"}) {
    auto example = integrationAsset(examples, "dbus." + std::string(name));
    if (!example) return std::unexpected(example.error().text);
    auto target = integrationSnapshot(join(serviceRoot, "dbus/" + std::string(name)));
    if (!target) return std::unexpected(target.error().text);
    // Whatever already stands there is kept, even if it differs from the example, so a user's own
    // script survives and only a missing one of the pair is filled in.
    if (target->info) continue;
    if (auto published = target->publish(example->data, "", 0755); !published) {
      return std::unexpected(published.error().text);
    }
  }

  std::string confPath = join(serviceRoot, "turnstile-ready/conf");
  auto conf = integrationSnapshot(confPath);
  if (!conf) return std::unexpected(conf.error().text);
  if (conf->info && S_ISLNK(conf->info->st_mode)) return {};
  std::string text = conf->data;
  // The output below ends each line with a newline, so the last one is dropped first; otherwise
  // the file could gain a blank line.
  if (text.ends_with('\n')) text.pop_back();
  std::vector<std::string> lines;
  if (!text.empty()) {
    lines = text::splitLines(text);
  }
  constexpr std::string_view key = "core_services=";
  bool found = false;
  for (std::string& line : lines) {
    if (!line.starts_with(key)) continue;
    found = true;
    std::string_view value = line;
    value.remove_prefix(key.size());
    while (value.starts_with('"')) value.remove_prefix(1);
    while (value.ends_with('"')) value.remove_suffix(1);
    // The added blanks make this a whole-word search: "dbus" and "pipewire dbus" match,
    // "dbus-broker" does not.
    if ((" " + std::string(value) + " ").find(" dbus ") != std::string::npos) return {};
    // Only a value that is quoted to the end of the line can be extended by cutting its last
    // quote. Other forms, such as one with a comment behind it, are reported and the file stays as
    // it was.
    if (!line.starts_with(std::string(key) + "\"") || !line.ends_with('"')) {
      return std::unexpected(fmt::format("check core_services in {}", confPath));
    }
    // core_services="pipewire" becomes core_services="pipewire dbus".
    line = line.substr(0, line.size() - 1) + " dbus\"";
  }
  if (!found) lines.push_back(std::string(key) + "\"dbus\"");
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  // An existing file keeps its permission bits.
  mode_t mode = conf->info ? conf->info->st_mode & 0777 : 0644;
  if (auto published = conf->publish(out, "", mode); !published) return std::unexpected(published.error().text);
  return {};
}

std::expected<void, std::string> syncInputUnit(Deadline deadline, const std::string& configHome, bool systemd,
                                               const std::string& ydotoold, const std::string& version) {
  const std::string unitDir = join(configHome, "systemd/user");
  const std::string path = join(unitDir, "ydotool.service");
  auto entry = integrationSnapshot(path);
  if (!entry) return std::unexpected(entry.error().text);
  if (entry->info && !startsWith(*entry, kManagedUnit)) return {};
  if (systemd && !ydotoold.empty()) {
    auto exec = serviceExec(ydotoold);
    if (!exec) return std::unexpected(exec.error());
    // The version is part of the text so that a daemon upgraded at the same path still changes the
    // file, which leads to the restart below.
    std::string text = std::string(kManagedUnit) + "# Version: " + version +
                       "\n[Unit]\nDescription=ydotool input daemon\n\n[Service]\nExecStart=" + *exec +
                       "\nRestart=always\n\n[Install]\nWantedBy=default.target\n";
    auto changed = entry->publish(text, "", 0644);
    if (!changed) return std::unexpected(changed.error().text);
    // Reload comes before enable, so systemd reads the new text. Both run even when nothing was
    // published, which completes an earlier run that wrote the unit and then failed.
    if (auto r = detail::systemctlWithin(deadline, kReloadLimit, {"--user", "daemon-reload"}); !r) return r;
    if (auto r = detail::systemctlWithin(deadline, kUnitLimit, {"--user", "enable", "--now", "ydotool.service"}); !r) {
      return r;
    }
    // `enable --now` leaves a running daemon as it is, so changed text needs a restart. A new unit
    // has just been started and needs none.
    if (*changed && entry->info) {
      return detail::systemctlWithin(deadline, kUnitLimit, {"--user", "restart", "ydotool.service"});
    }
    return {};
  }
  if (!entry->info) return {};
  // Outside systemd mode systemctl is not called; the enablement link is then removed by hand
  // below.
  if (systemd) {
    if (auto r = detail::systemctlWithin(deadline, kUnitLimit, {"--user", "disable", "--now", "ydotool.service"}); !r) {
      return r;
    }
  }
  if (auto same = entry->unchanged(); !same) return std::unexpected(same.error().text);
  // The link goes before the unit. If this fails, the unit is still there for the next run to
  // find; with the unit gone first, the next run would return early and the link would stay.
  if (auto removed = removeWantsLink(unitDir, "ydotool.service"); !removed) return removed;
  return removeFile(path);
}

std::expected<void, std::string> syncStartup(const Env& env, const std::string& mode, const std::string& launcher) {
  const Block* block = nullptr;
  for (const Block& b : kBlocks) {
    if (b.mode == mode) block = &b;
  }
  if (!block) return std::unexpected("unknown session supervisor " + gofmt::Quote(mode));
  auto configHome = integrationPath(env, "XDG_CONFIG_HOME", ".config");
  if (!configHome) return std::unexpected(configHome.error());

  // From the choice of the file to its rename.
  auto edit = niriEdit(env);
  if (!edit) return std::unexpected(edit.error());
  std::string target = base::niri::file_in(*configHome, "config.d/50-startup.kdl");
  struct stat st {};
  // The main file is the fallback only when the startup file does not exist. Another lstat error
  // keeps the first choice, so trouble there does not send the block elsewhere.
  if (::lstat(target.c_str(), &st) != 0 && errno == ENOENT) target = base::niri::file_in(*configHome, base::niri::kMain);
  auto snap = profileSnapshot(target);
  if (!snap) return std::unexpected(snap.error());
  // A missing file is not created: without a niri configuration there is nothing to do.
  if (snap->skip || !snap->entry.info) return {};
  auto read = edit->read(target);
  if (!read) return std::unexpected("read " + target + ": " + base::proc::ErrnoText(read.error().os_code()));
  if (!*read) return {};

  std::string text = **read;
  // Has to come before the removals: their pattern runs to the first matching end line, however
  // far away, and would take the user's lines in between.
  if (auto complete = completeBlocks(text, target); !complete) return complete;
  // The blocks of all modes go, not just the wanted one, so a change of mode leaves a single
  // handoff.
  for (const Block& b : kBlocks) {
    RE2 re("(?ms)^[ \\t]*// BEGIN nexil-" + std::string(b.name) + "\\n.*?^[ \\t]*// END nexil-" +
           std::string(b.name) + "[ \\t]*\\n?");
    RE2::GlobalReplace(&text, re, "");
  }
  std::string oldBlock = std::string(kMenuComment) + "\n" + std::string(kOldSpawn) + "\n";
  // Goes before the line filter, which would drop only the spawn line and leave its two comment
  // lines behind.
  for (size_t at; (at = text.find(oldBlock)) != std::string::npos;) text.erase(at, oldBlock.size());
  // Both lines of the note must follow one another, so a user's comment that merely begins like
  // the first stays.
  static const RE2 note(
      "(?m)^[ \\t]*// nexil is managed by the (user systemd service \\(nexil\\.service\\)|(?:runit|turnstile) user "
      "service \\(service/nexil\\))\\.\\n[ \\t]*" +
      RE2::QuoteMeta(kTwoShells) + "\\n?");
  RE2::GlobalReplace(&text, note, "");

  std::string kept;
  bool first = true;
  for (const std::string& line : text::splitLines(text)) {
    std::string_view t = text::trimSpace(line);
    if (t == kOldSpawn) continue;
    // A line that starts `runsvdir -P ~/.config/service` goes, while `runsvdir ~/elsewhere` stays
    // because it lacks "service".
    if (t.starts_with("spawn-sh-at-startup") && t.find("runsvdir") != std::string_view::npos &&
        t.find("service") != std::string_view::npos) {
      continue;
    }
    // The flag, not `kept.empty()`, tells the first line: when that line is blank, `kept` is still
    // empty and the line break after it would be lost.
    if (!first) kept += '\n';
    kept += line;
    first = false;
  }
  while (!kept.empty() && std::string_view(" \t\r\n").find(kept.back()) != std::string_view::npos) kept.pop_back();

  std::string handoff = "spawn-at-startup " + configQuote(launcher) + " \"__session-handoff\" " + configQuote(mode);
  std::string body = mode == "systemd" ? std::string(kMenuComment) + "\n" + handoff : handoff;
  std::string name(block->name);
  // Since the trailing blanks are cut and the rest is fixed text, a second run strips this tail
  // and builds the same bytes, so the comparison below finds nothing to write.
  std::string next = kept + "\n\n// nexil is managed by the " + std::string(block->wording) + ".\n" +
                     std::string(kTwoShells) + "\n\n// BEGIN nexil-" + name + "\n" + body + "\n// END nexil-" + name +
                     "\n";
  if (next == **read) return {};
  // Fails rather than overwrites when the file has changed since it was read.
  if (auto written = edit->write(target, next, {.durable = true}); !written) {
    return std::unexpected(written.error().text());
  }
  return {};
}

std::expected<void, std::string> syncSupervisor(Deadline deadline, Env& env, const std::string& mode, bool onVoid,
                                                bool input) {
  auto configHome = integrationPath(env, "XDG_CONFIG_HOME", ".config");
  if (!configHome) return std::unexpected(configHome.error());
  auto binHome = integrationPath(env, "XDG_BIN_HOME", ".local/bin");
  if (!binHome) return std::unexpected(binHome.error());
  const std::string serviceRoot = join(*configHome, "service");
  const std::string self = join(*binHome, "nexil");
  // Decides two things that must agree: whether the shell's run file is written, and whether the
  // handoff names the full path or just "nexil".
  const bool launcherReady = executable(self);

  if (launcherReady) {
    Runit shell(join(serviceRoot, "nexil"), self);
    auto run = integrationSnapshot(join(shell.dir(), "run"));
    if (!run) return std::unexpected(run.error().text);
    // Ownership is judged by the whole content here, not by a marker. The file must equal one of
    // the two scripts this program writes, so one edited by hand is kept, while a change to or
    // from turnstile replaces it.
    bool owned = run->info && S_ISREG(run->info->st_mode) &&
                 (run->data == shell.script(false) || run->data == shell.script(true));
    if (!run->info || owned) {
      if (auto published = run->publish(shell.script(mode == "turnstile"), "", 0755); !published) {
        return std::unexpected(published.error().text);
      }
    }
  }

  if (mode == "turnstile") {
    if (auto done = turnstileDBus(env, serviceRoot); !done) return done;
  }

  const bool systemd = mode == "systemd";
  for (const Helper& h : kHelpers) {
    std::string path = lookup(h.program);
    std::string body;
    // In systemd mode, or without the program, the body stays empty and syncRun takes the runit
    // service away, so a change to systemd does not leave both running.
    if (!path.empty() && !systemd) {
      if (h.service == "nexil-xembedsniproxy") {
        // The script runs in an inner shell started by chpst, so its test of DISPLAY sees the
        // loaded environment. In the outer shell the test would come too early.
        body = mode == "turnstile" ? std::string(kTurnstilePrefix) + "sh -c '\n" + std::string(kTrayProxy) + "\n'"
                                   : std::string(kTrayProxy);
      } else {
        body = detail::runBody(mode, path);
      }
    }
    if (auto done = syncRun(deadline, join(serviceRoot, h.service), body, false); !done) return done;
  }
  // At most one of the two calls gets a daemon to set up: the unit in systemd mode, the run file
  // otherwise. The other call removes its file, and without `input` both do.
  if (onVoid) {
    std::string path = lookup("ydotoold");
    std::string version;
    if (input && !path.empty()) version = daemonVersion(deadline, path);
    if (auto done = syncInputUnit(deadline, *configHome, systemd, input ? path : std::string(), version); !done) {
      return done;
    }
    std::string body;
    // The version comment makes an upgraded daemon change the run file, and `true` below then
    // restarts it.
    if (!path.empty() && !systemd && input) body = "# Version: " + version + "\n" + detail::runBody(mode, path);
    if (auto done = syncRun(deadline, join(serviceRoot, "ydotool"), body, true); !done) return done;
  }
  return syncStartup(env, mode, launcherReady ? self : std::string("nexil"));
}

int SupervisorCommand(Env& env, std::span<const std::string> args, base::proc::Writer& out,
                      base::proc::Writer& err) {
  // Answers before the argument count is checked and touches no file.
  if (args.size() == 1 && args[0] == "--probe") {
    out.write("setup-supervisor-v1\n");
    return 0;
  }
  if (args.size() != 3) return 2;
  const std::string& mode = args[0];
  if (mode != "systemd" && mode != "turnstile" && mode != "runsvdir") return 2;
  Deadline deadline = base::clock::monotonic() + kCommandLimit;
  // Any word other than "void" or "true" counts as no, without an error.
  if (auto done = syncSupervisor(deadline, env, mode, args[1] == "void", args[2] == "true"); !done) {
    err.write("setup supervisor: " + done.error() + "\n");
    return 1;
  }
  out.write(mode + "\n");
  return 0;
}

}  // namespace nexil::session
