// The installation environment: where the user's directories, the shell's
// configuration, its installed payload, its setup script and its checkout
// are, and the graphical-session environment as completed from the user's
// manager. Built once at the start of a command and only read after.
#pragma once

#include <expected>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "nexil/doctor/error.h"
#include "nexil/session/env.h"
#include "nexil/session/systemd.h"
#include "nexil/session/unit.h"

namespace nexil::doctor {

// How the installed shell is kept up to date, for the setup script.
struct UpdateContext {
  std::string RepoPath;
  bool RepoFound = false;
  std::string InstallMode;
  std::string UpdateStrategy;
  std::string InstallSource;
  std::string LocalVersion;
};

// The installed-version record as read now: its file (empty when none) and
// its object (null when there is none or it does not decode; numbers are
// doubles), with the two directories of the Env it was made from that the
// install mode compares. It outlives that Env.
struct Version {
  std::string runtimeDir;
  std::string repoRoot;
  std::string file;
  nlohmann::json data;

  std::string InstallMode() const;
  std::string UpdateStrategy() const;
};

using Lookup = std::function<std::string(std::string_view)>;

struct Env {
  std::string Home;
  std::string ConfigHome;
  std::string StateHome;
  std::string CacheHome;
  std::string DataHome;
  std::string BinHome;
  // XDG_RUNTIME_DIR, else /run/user/<uid>.
  std::string RuntimeHome;
  std::string ConfDir;
  // The shell's checkout, else the setup directory; possibly empty.
  std::string RepoRoot;
  std::string SetupDir;
  // The installed shell directory; empty when none holds shell.qml.
  std::string RuntimeDir;
  std::string OS = "unknown";
  // The process environment's non-empty value, else the completed
  // session's. Unset in an Env built by hand: then nothing is set.
  Lookup Getenv;
  Lookup processGetenv;
  // The completed session that Getenv falls back to, shared with it: the
  // compositor check adds the niri session it verified for the later
  // steps. None in an Env built by hand.
  std::shared_ptr<session::Env> resolved;

  std::string get(std::string_view name) const;
  std::string envOr(std::string_view name, const std::string& fallback) const;
  std::string configDir() const;
  std::vector<std::string> runtimeCandidates() const;
  std::string runtimeShellDir() const;
  std::string storedRepo() const;
  std::string Checkout(const std::string& dir) const;
  std::string setupDir() const;
  // A session for talking to the compositor and the shell: the process
  // environment with the display and compositor variables taken from
  // `getenv` (Getenv, or processGetenv for only what the process has),
  // also where they are empty, and this Env's runtime and home
  // directories.
  session::Env compositorEnvFrom(const Lookup& getenv) const;
  // The user's manager has its private socket and answers, or at least
  // does not refuse, within 3 s. Asked afresh each time.
  bool usableSystemdUserManager() const;

  ::nexil::doctor::Version Version() const;
  std::string installedVersionFile() const;
  std::string installModeForSync() const;
  std::string payloadRoot() const;
  bool splitPayload() const;

  // The shell's unit as this installation calls for it.
  session::ServiceUnit ServiceUnit() const;
  // Brings the unit in step, reloads the manager when needed and checks
  // what it loaded; the path of the loaded unit file.
  std::expected<std::string, std::string> SyncServiceUnit(session::Systemd& manager) const;
  // Wires the loaded unit into the compositor units; with none to wire,
  // WireService does nothing and EnableService fails.
  std::expected<void, std::string> WireService(session::Systemd& manager, const std::string& unitPath) const;
  std::expected<void, std::string> EnableService(session::Systemd& manager, const std::string& unitPath) const;
  // The compositor units the unit may be wired into: read from the
  // payload's template, or in package-managed mode from `unitPath`.
  std::vector<std::string> compositorUnits(const std::string& unitPath) const;

  // The update context of a payload directory; for the installed, marked
  // payload it also brings the profile record in step with the checkout.
  std::expected<UpdateContext, Error> ResolveUpdateContext(const std::string& payload) const;
};

// Never fails. Appends the bin directory to this process's PATH.
Env NewEnv();

// A source checkout: .git in any form, a regular setup and shell.qml.
bool isCheckout(const std::string& dir);

// The first usable value among `keys` as text; empty when none.
std::string firstString(const nlohmann::json& object, std::initializer_list<std::string_view> keys);

// The compositor units to wire, given the shell's configuration directory,
// the XDG configuration home and the unit's text: every candidate the
// text supports once the manager has any one of them, else none.
std::vector<std::string> compositorUnits(const std::string& confDir, const std::string& configHome,
                                         std::string_view unitText);

// The candidates, in their order, that the text's [Unit] section names in
// both After= and PartOf=.
std::vector<std::string> supportedCompositorUnits(const std::vector<std::string>& candidates,
                                                  std::string_view unitText);

}  // namespace nexil::doctor
