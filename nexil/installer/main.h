// The guided install's pieces: the checkout, the package groups the
// wizard describes, and the wizard's answers as the setup script's
// arguments and environment.
#pragma once

#include <cstdio>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "nexil/doctor/env.h"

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
  bool Backup = false;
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

struct Packages {
  std::vector<Group> groups;
  bool loaded = false;
};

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
