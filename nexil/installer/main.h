// The guided install: finds the checkout, looks at the system, lets the
// user choose in the wizard, asks for the sudo password once, and runs the
// checkout's setup script under the progress view, ending with a card.
// Main takes every service it calls as a parameter, so a whole install can
// be driven with scripted answers.
#pragma once

#include <cstdio>
#include <expected>
#include <functional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "nexil/doctor/env.h"
#include "nexil/installer/system.h"
#include "nexil/ui/theme.h"

namespace nexil::installer {

// One package group the wizard offers.
struct Group {
  std::string Key;    // "core" or an optional group's key
  std::string Title;  // empty for "core"
  std::vector<std::string> Packages;
  int Missing = 0;  // how many of Packages are not installed yet

  // "all here (a, b, c, …)" or "2 to install (a, b)"; empty without packages.
  std::string Describe() const;
};

// The optional groups, in the order the wizard shows them.
const std::vector<Group>& OptionalGroups();

// The wizard's answers.
struct Choices {
  std::vector<std::string> Groups;  // chosen optional group keys
  std::vector<std::string> Extras;  // among them walls, yamis, sddm, fish
  bool Backup = true;  // a user's own configurations are kept unless they skip it
  std::string Compositor;  // may be empty
  bool askCompositor = false;
  bool RemoveOthers = false;

  struct Script {
    std::vector<std::string> args;
    std::vector<std::string> env;  // NAME=value
  };
  // The setup script's arguments and environment for these answers over
  // the groups that were offered.
  Script Flags(std::span<const Group> offered) const;
};

// A failure of a wizard service; `cancelled` is the user saying no, which
// is answered with a card rather than logged.
struct Error {
  std::string text;
  bool cancelled = false;
};
Error Cancelled();

struct AskRequest {
  std::span<const Group> groups;
  bool loaded = false;
  std::string backupDir;
  bool accessible = false;
  const ui::Theme* theme = nullptr;
  const SystemFacts* system = nullptr;
  std::span<const std::string> words;  // the user's words after `install`
};

// The wizard and the password prompt in front of the run.
struct Wizard {
  std::function<SystemFacts(const std::string& confDir)> Detect;
  std::function<void(std::FILE* out, const ui::Theme&, const SystemFacts&)> Welcome;
  std::function<std::expected<Choices, Error>(const AskRequest&)> Ask;
  std::function<std::expected<void, Error>(bool accessible, const ui::Theme&)> Authenticate;
  // Keeps the sudo ticket fresh until the token asks it to stop.
  std::function<void(std::stop_token)> KeepSudo;
};

struct Packages {
  std::vector<Group> groups;
  bool loaded = false;
};

struct Services {
  Wizard wizard;
  std::function<ui::Theme()> theme;
  std::function<doctor::Env()> env;
  std::function<Packages(const std::string& checkout, const std::string& distro)> loadPackages;
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  int termIn = 0;   // the terminal the view reads keys from
  int termOut = 1;  // and draws on
};

// The real services around a wizard: the current theme, the installation
// environment, the dependency catalogue, standard output and error.
Services DefaultServices(Wizard wizard);

// Runs the guided install with the user's words after `install`; the exit
// status.
int Main(std::span<const std::string> words, const Services& services);

// The checkout to use: NEXIL_SETUP_DIR, the working directory, then the
// environment's setup directory; empty when none is one.
std::string SetupDir(const doctor::Env& env);
// A directory with an executable `setup` and an `sdata/subcmd-install`.
bool isSetup(const std::string& dir);
bool isTTY(std::FILE* f);

// The checkout's package groups for a distribution; not loaded when the
// catalogue cannot be read, planned or sorted.
Packages LoadPackages(const std::string& checkout, const std::string& distro);

// The groups of a plan: "core", then the optional groups, each holding the
// plan's packages assigned to it (regular first, then the user repository's)
// with those in `missing` counted.
std::vector<Group> groupsFromPlan(const std::vector<std::string>& packages, const std::vector<std::string>& aur,
                                  const std::function<std::string(const std::string&)>& groupOf,
                                  const std::set<std::string>& missing);

// The wizard's arguments followed by the user's words, less those that are
// the wizard's to decide and those already there.
std::vector<std::string> withUserWords(std::vector<std::string> args, std::span<const std::string> words);

}  // namespace nexil::installer
