/*
 * Reports on the compositors nexil can drive, and sets them up, detaches them or refreshes their
 * synced keys. runCompositor checks the words, builds one Run with the resolved session and the
 * payload directory, and hands over to one of its methods. Adding goes through the package, the
 * config, the recorded choice, the key sync and at last the service wiring. Work that installs
 * packages or writes compositor configs mostly goes through CompositorServices, so a caller can
 * replace it. Usage errors give 2 and failed steps mostly 1, while a failed package command passes
 * its own code on.
 */
#include "nexil/cmd/run_compositor.h"

#include <sys/stat.h>

#include <array>
#include <initializer_list>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "base/proc.h"
#include "nexil/cmd/shell_dir.h"
#include "nexil/deps/compositor_package.h"
#include "nexil/doctor/env.h"
#include "nexil/session/bind_sync.h"
#include "nexil/session/compositor_install.h"
#include "nexil/session/compositor_policy.h"
#include "nexil/session/probe.h"
#include "nexil/session/resolve.h"
#include "nexil/session/systemd.h"
#include "nexil/theme/apply.h"

namespace nexil::cmd {

namespace {

constexpr std::string_view kUsage =
    "Usage: nexil compositor [status|add <niri|umbriel|hyprland|jay>|remove <umbriel|hyprland>|sync]\n";

// Ties an id to the program looked up on PATH and to the systemd unit whose .wants directory shows
// whether nexil starts with it.
struct StatusRow {
  std::string_view id;
  std::string_view program;
  std::string_view unit;
};

// Jay has no row because status reports it separately, with its version and config path.
constexpr std::array<StatusRow, 3> kStatusRows = {{
    {"niri", "niri", "niri.service"},
    {"umbriel", "umbriel", "umbriel.service"},
    {"hyprland", "Hyprland", "hyprland-session.target"},
}};

bool oneOf(std::string_view word, std::initializer_list<std::string_view> set) {
  for (auto w : set)
    if (w == word) return true;
  return false;
}

std::string displayName(std::string_view id) {
  if (id == "niri") return "Niri";
  if (id == "umbriel") return "Umbriel";
  if (id == "hyprland") return "Hyprland";
  if (id == "jay") return "Jay";
  return std::string(id);
}

// The suffix of the synced 60-from-niri file: toml for Umbriel, lua for the rest.
std::string_view extensionOf(std::string_view id) { return id == "umbriel" ? "toml" : "lua"; }

bool onPath(std::string_view program) { return session::detail::lookPath(program).has_value(); }

// Anything at the path, a dangling link included.
bool entryExists(const std::string& path) {
  struct stat st {};
  // lstat looks at a link itself and not at its target, which is what lets a dangling link count.
  // Every failure reads as absence, a directory that may not be searched included.
  return ::lstat(path.c_str(), &st) == 0;
}

std::string property(const std::optional<session::Properties>& props, const std::string& key) {
  // A failed query and a missing key both become an empty text, so status can print its line
  // without checking.
  if (!props) return {};
  auto it = props->find(key);
  return it == props->end() ? std::string() : it->second;
}

// One run: the installation, the completed session, the one manager record
// every question to systemd goes through, and where the payload is.
struct Run {
  // The services and both writers are held by reference and have to outlive the Run.
  const CompositorServices& services;
  base::proc::Writer& out;
  base::proc::Writer& err;
  doctor::Env install;
  session::Env env;
  session::Systemd manager;
  // The directory whose defaults/ holds the shipped configs. It is filled in after construction,
  // and add and sync insist on the launcher's directory.
  std::string payload;
  // The pick as it was read before the command began. Methods that store a new pick do not update
  // this copy.
  std::string choice;

  std::string umbrielDir() const { return install.ConfigHome + "/umbriel"; }
  std::string hyprlandDir() const { return install.ConfigHome + "/hypr"; }
  std::string unitDir() const { return install.ServiceUnit().dir; }
  std::string running() const { return session::Compositor(env); }

  void say(const std::string& line) { out.write(line + "\n"); }
  void warn(const std::string& line) { err.write(line + "\n"); }
  // Returns the exit status as well, so a caller can print the error and leave in one statement.
  int fail(const std::string& error) {
    err.write("nexil compositor: " + error + "\n");
    return 1;
  }

  // The reload Hyprland needs to read a file it did not have at its start.
  std::expected<void, std::string> reloadHyprland() {
    auto answer = session::CompositorVersion(env, "hyprctl", {"reload"});
    return answer.run;
  }

  int status();
  int add(const std::string& id);
  int remove(const std::string& id);
  int sync();
  int wire(const std::string& id);
  void umbrielLine();
  void hyprlandLine();
};

// A report that returns 0 whatever it finds; a part that cannot be read becomes a line of text and
// not an error.
int Run::status() {
  if (std::string id = running(); !id.empty()) {
    say("Running now: " + id);
    std::string display = env.Get("WAYLAND_DISPLAY");
    say("Session display: " + (display.empty() ? std::string("unknown") : display));
    say(session::Probe(env) ? "Native compositor IPC: responding" : "Native compositor IPC: not responding");
    if (std::string shell = session::JayDisplay(env); !shell.empty()) say("Shell display: " + shell);
  } else {
    say("Running now: none nexil drives (start Niri, Umbriel, Hyprland or Jay)");
  }

  // Without a usable manager both service lines are left out. If the manager is usable but the
  // query fails, they appear with empty values.
  if (manager.Usable()) {
    auto props = manager.Show("nexil.service", {"ActiveState", "MainPID"});
    say("nexil service: " + property(props, "ActiveState"));
    say("nexil service PID: " + property(props, "MainPID"));
  }

  if (choice == "jay") {
    say("Your pick: Niri and Jay");
  } else if (choice == "both" || choice == "umbriel") {
    say("Your pick: Niri and Umbriel");
  } else if (choice == "hyprland") {
    say("Your pick: Niri and Hyprland");
  } else if (choice == "niri") {
    say("Your pick: Niri alone; Umbriel is left as it is ('nexil compositor add umbriel' changes it)");
  } else {
    say("Your pick: none yet; nexil sets itself up on Umbriel the first time you log into it");
  }

  const std::string units = unitDir();
  for (const auto& row : kStatusRows) {
    std::string installed = "not installed";
    if (onPath(row.program)) {
      auto answer = session::CompositorVersion(env, std::string(row.program), {"--version"});
      // Being on PATH is not enough: a program that cannot run --version is reported as broken.
      if (!answer.run) {
        installed = "installed but broken (reinstall the package)";
      } else {
        // Keeps the first line and cuts it at " built from ", so "X built from Y" shows as
        // "installed, X". When either mark is missing, find gives npos and substr keeps the whole
        // text.
        std::string first = answer.out.substr(0, answer.out.find('\n'));
        installed = "installed, " + first.substr(0, first.find(" built from "));
      }
    }
    // For Niri this looks for niri.service.wants/nexil.service in the unit directory. The entry
    // itself is what counts, even if its target is gone.
    bool starts = entryExists(units + "/" + std::string(row.unit) + ".wants/nexil.service");
    // Names are padded to eight characters, the length of Hyprland, so the columns line up.
    say(fmt::format("{:<8} {}; starts nexil: {}", displayName(row.id), installed, starts ? "yes" : "no"));
  }

  if (onPath("jay")) {
    auto version = session::CompositorVersion(env, "jay", {"version"});
    auto config = session::JayConfigPath(env);
    // A config path that cannot be worked out shows as an empty text.
    say("Jay: " + version.out + "; config: " + (config ? *config : std::string()));
  }

  umbrielLine();
  hyprlandLine();
  return 0;
}

void Run::umbrielLine() {
  auto state = session::compositorState("umbriel", umbrielDir());
  if (!state) {
    say("Umbriel config: unreadable (kept)");
    return;
  }
  switch (*state) {
    case session::compositorOwnership::old:
      say("Umbriel config: the early nexil-Umbriel port's, which today's Umbriel refuses: replaced at your next "
          "Umbriel login, or now with 'nexil compositor add umbriel'");
      return;
    case session::compositorOwnership::none: {
      // Asked again: the choice may have changed since the run began.
      std::string now = session::CompositorChoice(install.ConfDir);
      // Prints nothing when Umbriel is not on PATH or the pick leaves it out, because no config
      // would go in at a login then.
      if (!onPath("umbriel") || oneOf(now, {"niri", "jay", "hyprland"})) return;
      say("Umbriel config: none yet; nexil's goes in at your first Umbriel login");
      return;
    }
    case session::compositorOwnership::nexil:
      say("Umbriel config: nexil's, in ~/.config/umbriel");
      return;
    case session::compositorOwnership::foreign:
      say("Umbriel config: your own (nexil's is in " + payload + "/defaults/umbriel)");
      return;
  }
  // Each case above returns, so this is reached just for a state outside the four named ones.
  say("Umbriel config: unreadable (kept)");
}

void Run::hyprlandLine() {
  if (!onPath("Hyprland")) return;
  // The marker's presence is enough, whatever it contains. It is tested before the config state,
  // so a Hyprland that was turned off gets this line even if nexil's config is still there.
  if (entryExists(install.ConfDir + "/hyprland-off")) {
    say("Hyprland config: left as it is ('nexil compositor add hyprland' changes it)");
    return;
  }
  auto state = session::compositorState("hyprland", hyprlandDir());
  if (!state) {
    say("Hyprland config: unreadable (kept)");
    return;
  }
  switch (*state) {
    case session::compositorOwnership::old:
      say("Hyprland config: the one Hyprland generated: replaced at your next Hyprland login, or now with 'nexil "
          "compositor add hyprland'");
      return;
    case session::compositorOwnership::none:
      say("Hyprland config: none yet; nexil's goes in at your first Hyprland login");
      return;
    case session::compositorOwnership::nexil:
      say("Hyprland config: nexil's, in ~/.config/hypr");
      return;
    case session::compositorOwnership::foreign:
      say("Hyprland config: your own, kept; 'nexil compositor add hyprland' moves it aside and puts nexil's in");
      return;
  }
  say("Hyprland config: unreadable (kept)");
}

// The order matters: the package comes before the config, the pick is stored once the config is
// in, and the service is wired last. A step that fails ends the run and leaves the earlier ones in
// place, with nothing rolled back.
int Run::add(const std::string& id) {
  const std::vector<std::string> package = {"install", payload, id};
  // The package command's own code is passed on, and no config or pick has been touched yet.
  if (int code = services.packageCommand(package, out, err); code != 0) return code;

  // Jay takes a path of its own and returns before wire, so no service unit is linked and no pick
  // is stored here.
  if (id == "jay") {
    auto path = session::JayConfigPath(env);
    if (!path) return fail(path.error());
    auto done = session::InstallJayConfig(payload + "/defaults/jay", *path);
    if (!done) return fail(done.error());
    if (done->Status == "current") {
      say("Jay config already current");
    } else if (done->Status == "foreign") {
      say("Your Jay config is kept; see " + payload + "/defaults/jay/config.toml for nexil's startup and shortcuts");
    } else {
      say("Jay config installed in " + *path);
    }
    return 0;
  }

  if (id == "niri") {
    // Only the pick "umbriel" is widened to "both". The others are left alone, since adding Niri
    // takes nothing away from them.
    if (choice == "umbriel") {
      if (auto set = session::SetCompositorChoice(install.ConfDir, "both"); !set) return fail(set.error());
    }
    return wire(id);
  }

  const std::string name = displayName(id);
  const std::string target = id == "umbriel" ? umbrielDir() : hyprlandDir();
  auto done = services.installConfig(id, payload + "/defaults/" + id, target, id == "hyprland");
  if (!done) return fail(done.error());
  // Umbriel is recorded in the shared pick, while Hyprland has a separate wanted setting, so
  // adding Hyprland leaves the pick as it was.
  auto wish = id == "umbriel" ? session::SetCompositorChoice(install.ConfDir, "both")
                              : session::SetHyprlandWanted(install.ConfDir, true);
  if (!wish) return fail(wish.error());

  // Refers into done, which stays alive to the end of the method.
  const std::string& word = done->Status;
  if (word == "current") {
    say(name + " config already current");
  } else if (word == "foreign") {
    say("Your own " + target + " config is kept; see " + payload + "/defaults/" + id);
  } else if (word == "updated") {
    say(name + " config refreshed in " + target);
  } else if (word == "replaced") {
    say(name + " config replaced; the previous one is in " + done->Backup);
  } else if (word == "installed") {
    say(name + " config installed in " + target);
  }
  if (!done->Kept.empty()) {
    std::string kept;
    for (const auto& file : done->Kept) kept += (kept.empty() ? "" : ", ") + file;
    say("Kept your changes in: " + kept);
  }

  // A config that is the user's own gets neither colors nor synced keys, but the run still goes on
  // to wire the service.
  if (word != "foreign") {
    if (id == "hyprland") {
      // A failure in the colors or in the key sync is a warning, so the service is still wired
      // afterwards. A failed reload further down does end the run.
      if (auto applied = services.applyTheme(payload, {"hyprland"}, out, err); !applied)
        warn("Hyprland colors: " + applied.error());
    }
    if (auto synced = services.syncCompositor(env, id, payload, target); !synced) {
      warn("Niri config sync: " + synced.error());
    } else {
      say(fmt::format("Your Niri keys and keyboard layout are on {} too (config.d/60-from-niri.{})", name,
                      extensionOf(id)));
    }
    // Follows the sync so that the reload picks up the file just written, and is skipped unless
    // Hyprland is the compositor now running.
    if (id == "hyprland" && running() == "hyprland") {
      if (auto reloaded = reloadHyprland(); !reloaded) return fail(reloaded.error());
    }
  }
  return wire(id);
}

// The shell's unit brought in step and linked into the compositors' session
// units, then the way to reach the compositor just set up.
int Run::wire(const std::string& id) {
  // The unit is synced first because EnableService takes the result. When the manager is not
  // usable, systemd's private socket tells two cases apart: with the socket there a manager should
  // have answered and this is an error; without it the wiring is skipped quietly.
  if (manager.Usable()) {
    auto loaded = install.SyncServiceUnit(manager);
    if (!loaded) return fail(loaded.error());
    if (auto wired = install.EnableService(manager, *loaded); !wired) return fail(wired.error());
  } else if (session::isSocket(install.RuntimeHome + "/systemd/private")) {
    return fail("systemd user manager is not responding");
  }
  // The compositor is already running, so there is no need to log out.
  if (running() == id) return 0;
  say("Log out and pick " + displayName(id) + " at the login screen.");
  return 0;
}

// Unhooks the service before storing the wish, so a failure there leaves the recorded pick as it
// was. Config files are not deleted; the closing lines just tell the user where they are.
int Run::remove(const std::string& id) {
  const bool umbriel = id == "umbriel";
  if (auto unhooked = manager.RemoveCompositorWants(unitDir(), umbriel ? "umbriel.service" : "hyprland-session.target");
      !unhooked)
    return fail(unhooked.error());
  // Storing "niri" makes a later sync pass over Umbriel and makes status report Niri alone.
  auto wish = umbriel ? session::SetCompositorChoice(install.ConfDir, "niri")
                      : session::SetHyprlandWanted(install.ConfDir, false);
  if (!wish) return fail(wish.error());
  say("nexil no longer starts on " + displayName(id) + " or writes its config ('nexil compositor add " + id +
      "' brings it back).");
  auto state = session::compositorState(id, umbriel ? umbrielDir() : hyprlandDir());
  // The reminder is for nexil's own config. One that is foreign, absent or unreadable gets no
  // mention.
  if (state && *state == session::compositorOwnership::nexil) {
    say(umbriel ? "nexil's Umbriel config is still in ~/.config/umbriel; delete it to get Umbriel's own back."
                : "nexil's Hyprland config is still in ~/.config/hypr; an earlier one of yours is beside it as "
                  "hyprland.lua.nexil-old-*, if there was one.");
  }
  return 0;
}

// Refreshes the Niri keys in each wanted compositor that runs nexil's config. A failure ends the
// run at once, so when Umbriel fails, Hyprland is not reached.
int Run::sync() {
  struct Row {
    std::string id;
    std::string dir;
    bool wanted;
  };
  const Row rows[] = {
      {"umbriel", umbrielDir(), !oneOf(choice, {"niri", "jay", "hyprland"})},
      {"hyprland", hyprlandDir(), session::HyprlandWanted(install.ConfDir, install.ConfigHome)},
  };
  bool any = false;
  for (const auto& row : rows) {
    if (!row.wanted) continue;
    auto state = session::compositorState(row.id, row.dir);
    // An unreadable or foreign config is skipped without a word; it shows up later just through
    // the error for having found none.
    if (!state || *state != session::compositorOwnership::nexil) continue;
    any = true;
    const std::string_view ext = extensionOf(row.id);
    // Has to be asked before the sync, which may create the file. Hyprland needs a reload for a
    // file it did not have at its start, but not for one that was already there.
    const bool existed = entryExists(row.dir + "/config.d/60-from-niri." + std::string(ext));
    if (auto synced = services.syncCompositor(env, row.id, payload, row.dir); !synced) return fail(synced.error());
    if (row.id == "hyprland" && !existed && running() == "hyprland") {
      if (auto reloaded = reloadHyprland(); !reloaded) return fail(reloaded.error());
    }
    const std::string name = displayName(row.id);
    say(fmt::format("Your Niri keys and keyboard layout are on {} (config.d/60-from-niri.{}); {} reloads it by itself.",
                    name, ext, name));
  }
  if (!any) {
    return fail(
        "Neither Umbriel nor Hyprland runs nexil's config here: run 'nexil compositor add umbriel' or 'nexil "
        "compositor add hyprland' first");
  }
  return 0;
}

// The words' shape alone, before anything is looked at: a usage error, or
// the first word and the second (empty when absent).
std::optional<std::pair<std::string, std::string>> checkWords(Args words) {
  if (words.size() > 2) return std::nullopt;
  std::string first = words.empty() ? std::string() : words[0];
  std::string second = words.size() > 1 ? words[1] : std::string();
  // An unknown first word passes this check and is refused at the end of runCompositor. "help"
  // passes too, even with a second word after it.
  if ((first == "status" || first == "sync") && !second.empty()) return std::nullopt;
  if (first == "add" && !oneOf(second, {"niri", "umbriel", "hyprland", "jay"})) return std::nullopt;
  if (first == "remove" && !oneOf(second, {"umbriel", "hyprland"})) return std::nullopt;
  return std::pair{first, second};
}

}  // namespace

// The default services call the real functions; the lambdas adapt those whose signatures differ.
CompositorServices::CompositorServices()
    : packageCommand([](Args args, base::proc::Writer& out, base::proc::Writer& err) {
        return deps::CompositorPackageCommand(prebuilt::Context{}, args, deps::Streams{}, out, err);
      }),
      installConfig(session::InstallCompositorConfig),
      syncCompositor(session::SyncCompositor),
      applyTheme([](const std::string& payload, const std::vector<std::string>& ids, base::proc::Writer& out,
                    base::proc::Writer& err) -> std::expected<void, std::string> {
        // Keeps just the text of the theme error, to fit the string error type that the services
        // share.
        if (auto applied = theme::Apply(payload, ids, out, err); !applied) return std::unexpected(applied.error().text);
        return {};
      }) {}

std::optional<int> compositorWord(Args words) {
  // Drops the command's own word, so words must hold at least one.
  return runCompositor(words.subspan(1), base::proc::Stdout(), base::proc::Stderr());
}

int runCompositor(Args words, base::proc::Writer& out, base::proc::Writer& err, const CompositorServices& services) {
  auto checked = checkWords(words);
  if (!checked) {
    err.write(kUsage);
    return 2;
  }
  // These names refer into checked, which lives until the function returns.
  const auto& [first, second] = *checked;

  doctor::Env install = doctor::NewEnv();
  session::Env env = session::NewEnv(base::proc::Environment());
  // The values follow the order of Run's fields. The last two, payload and choice, start empty and
  // are set below.
  Run run{services, out, err, install, std::move(env), session::Systemd(install.RuntimeHome), {}, {}};
  // Completes the session before any method asks which compositor is running or talks to it.
  session::Resolve(run.env, run.manager);
  run.payload = install.RuntimeDir.empty() ? install.RepoRoot : install.RuntimeDir;
  // These two copy from the payload, so a launcher directory that cannot be found is an error.
  // Status and remove make do with the runtime directory, or with the repository root when that is
  // empty.
  if (first == "add" || first == "sync") {
    auto dir = launcherDir("");
    if (!dir) return run.fail(dir.error());
    run.payload = *dir;
  }
  run.choice = session::CompositorChoice(install.ConfDir);

  if (first.empty() || first == "status") return run.status();
  if (first == "add") return run.add(second);
  if (first == "remove") return run.remove(second);
  if (first == "sync") return run.sync();
  if (first == "help" || first == "-h" || first == "--help") {
    out.write(kUsage);
    return 0;
  }
  // An unknown first word ends here, with the usage on the error stream; a request for help gets
  // the same text on standard output and 0.
  err.write(kUsage);
  return 2;
}

}  // namespace nexil::cmd
