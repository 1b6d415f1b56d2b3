/*
 * Turns a dependency plan into package tool commands and checks their effect. ManagerFor picks a
 * distribution's row of commands and binds it to the system's runner as the install and refresh
 * operations. Resolve classifies the plan's names and sorts them into lists, which InstallPackages
 * and InstallAUR then act on. Both ask the package database again afterwards, so a command's
 * success alone is not enough. A classification error travels inside the Resolution and stops both
 * installs before they run anything.
 */
#include "nexil/deps/manager.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
#include <map>
#include <unordered_set>

#include "nexil/deps/classify.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/text/text.h"

namespace nexil::deps {

namespace {

using V = std::vector<std::string>;

struct Commands {
  std::string_view distro;
  // The program and its arguments; empty words are no words.
  std::array<std::string_view, 3> refresh;
  // Shorter commands are padded with empty words, which words() drops: {"xbps-install", "", ""}
  // becomes a single word.
  std::array<std::string_view, 3> install;
  std::string_view yes;
  // Whether the refresh also gets the yes flag. Installs get it on request in every row, but
  // "apt-get update" goes out without it.
  bool refreshTakesYes;
};

// On arch the refresh is a full upgrade: a bare -Sy before an install
// would leave a partial upgrade behind.
constexpr std::array<Commands, 6> kCommands = {{
    {"arch", {"pacman", "-Syu", ""}, {"pacman", "-S", "--needed"}, "--noconfirm", true},
    {"void", {"xbps-install", "-S", ""}, {"xbps-install", "", ""}, "-y", true},
    {"debian", {"apt-get", "update", ""}, {"apt-get", "install", ""}, "-y", false},
    {"ubuntu", {"apt-get", "update", ""}, {"apt-get", "install", ""}, "-y", false},
    {"fedora", {"dnf", "makecache", ""}, {"dnf", "install", ""}, "-y", false},
    {"aerynos", {"moss", "repo", "update"}, {"moss", "pkg", "add"}, "-y", false},
}};

V words(std::span<const std::string_view> parts) {
  V out;
  for (auto p : parts)
    if (!p.empty()) out.emplace_back(p);
  return out;
}

// "a+b" gives a and b, and a name without a plus gives itself. At the last part plus is npos, and
// substr cuts the oversized count at the end of the string.
std::vector<std::string> splitPlus(const std::string& alternative) {
  V parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t plus = alternative.find('+', start);
    parts.push_back(alternative.substr(start, plus - start));
    if (plus == std::string::npos) return parts;
    start = plus + 1;
  }
}

// The order is the preference: paru is tried before yay.
constexpr std::array<std::string_view, 2> kAURHelpers = {"paru", "yay"};

}  // namespace

std::expected<void, std::string> Manager::Refresh(bool yes) const { return refresh(yes); }

bool Manager::HasAURHelper() const {
  for (auto helper : kAURHelpers)
    if (sys.Query(helper, {"--version"}).code == 0) return true;
  return false;
}

Resolution Manager::Resolve(const Plan& plan, const std::map<std::string, bool>* due) const {
  // Each name is asked about once: on void every name costs two queries.
  V names;
  std::unordered_set<std::string> asked;
  // The set answers whether a name was seen, while the vector keeps the order of first appearance
  // for the query.
  auto ask = [&](const std::string& n) {
    if (asked.insert(n).second) names.push_back(n);
  };
  for (const auto& n : plan.Packages) ask(n);
  for (const auto& n : plan.AUR) ask(n);
  for (const auto& list : plan.First)
    for (const auto& alternative : list)
      for (const auto& part : splitPlus(alternative)) ask(part);

  Resolution res;
  auto classified = ClassifyRepository(sys, distro, names);
  if (!classified) {
    res.Err = classified.error();
    return res;
  }
  std::map<std::string, std::string> state;
  for (const auto& e : *classified) state[e.Package] = e.State;
  // A name the classification returned no entry for counts as missing.
  auto stateOf = [&](const std::string& n) {
    auto it = state.find(n);
    return it == state.end() ? std::string("missing") : it->second;
  };

  // Plain packages come first and chosen alternatives after them, which fixes the order of the
  // install list.
  V candidates = plan.Packages;
  for (const auto& list : plan.First) {
    bool chosen = false;
    for (const auto& alternative : list) {
      V parts = splitPlus(alternative);
      bool ok = true;
      // An alternative is usable when each of its parts is installed or available. With x and z
      // available but y missing, {"x+y", "z"} skips the first and takes z.
      for (const auto& p : parts) {
        const std::string s = stateOf(p);
        if (s != "installed" && s != "available") ok = false;
      }
      if (!ok) continue;
      candidates.insert(candidates.end(), parts.begin(), parts.end());
      chosen = true;
      break;
    }
    // An unsatisfiable choice is reported as one entry, such as "x | y+z". This loop runs before
    // the one below, so these entries precede missing plain packages.
    if (!chosen) res.Missing.push_back(fmt::format("{}", fmt::join(list, " | ")));
  }
  std::unordered_set<std::string> seen;
  for (const auto& n : candidates) {
    // A package can be named in the plan and again in a chosen alternative; the first mention
    // keeps its place.
    if (!seen.insert(n).second) continue;
    const std::string s = stateOf(n);
    if (s == "installed") continue;
    (s == "available" ? res.Install : res.Missing).push_back(n);
  }
  // The test is for installed, not available, so a name that a repository also offers still goes
  // to the AUR list.
  for (const auto& n : plan.AUR)
    if (stateOf(n) != "installed") res.AUR.push_back(n);
  if (due) {
    for (const auto& b : plan.Builds) {
      auto it = due->find(b);
      // A build that the map does not know is treated as not due.
      if (it != due->end() && it->second) res.Builds.push_back(b);
    }
  }
  return res;
}

// The Missing list is not consulted here: names that no repository offers do not make the install
// fail.
std::expected<void, std::string> Manager::InstallPackages(bool yes, const Resolution& resolution) const {
  if (!resolution.Err.empty()) return std::unexpected(resolution.Err);
  if (resolution.Install.empty()) return {};
  if (auto r = install(resolution.Install, yes); !r) return r;
  return VerifyPackages(resolution.Install);
}

std::expected<void, std::string> Manager::InstallAUR(bool yes, const Resolution& resolution) const {
  if (!resolution.Err.empty()) return std::unexpected(resolution.Err);
  if (resolution.AUR.empty()) return {};
  for (auto helper : kAURHelpers) {
    // The first helper that answers is final. If its install fails, that error is returned and the
    // next helper is not tried.
    if (sys.Query(helper, {"--version"}).code != 0) continue;
    // AUR helpers build as the user and ask for root themselves.
    V args = {"-S", "--needed"};
    if (yes) args.push_back("--noconfirm");
    args.insert(args.end(), resolution.AUR.begin(), resolution.AUR.end());
    if (auto r = sys.Run(helper, args); !r) return r;
    return VerifyPackages(resolution.AUR);
  }
  return std::unexpected("AUR packages need paru or yay: " + text::joinWords(resolution.AUR));
}

std::expected<void, std::string> Manager::VerifyPackages(const std::vector<std::string>& names) const {
  auto classified = ClassifyRepository(sys, distro, names);
  if (!classified) return std::unexpected(classified.error());
  V still;
  for (const auto& e : *classified) {
    if (e.State == "installed") continue;
    if (distro == "arch") {
      // A group is installed when all of its members are.
      QueryResult members = sys.Query("pacman", {"-Sgq", e.Package});
      // The members are tested together, and exit status 0 means that none is unsatisfied. The
      // list must not be empty, or the test would have nothing to check and a name that is no
      // group could pass.
      auto f = text::fields(members.output);
      if (members.code == 0 && !f.empty()) {
        V check = {"-T"};
        check.insert(check.end(), f.begin(), f.end());
        if (sys.Query("pacman", check).code == 0) continue;
      }
    }
    still.push_back(e.Package);
  }
  if (still.empty()) return {};
  return std::unexpected("package transaction returned success but dependencies are still missing: " +
                         text::joinWords(still));
}

std::expected<Manager, std::string> ManagerFor(const std::string& distribution, System system) {
  const Commands* cmds = nullptr;
  for (const auto& c : kCommands)
    if (c.distro == distribution) cmds = &c;
  if (!cmds) return std::unexpected(fmt::format("no package manager for {}", gofmt::Quote(distribution)));
  // The runner is copied here because system is moved into the Manager below. The row pointer
  // stays valid for as long as the closures live, since the table has static storage.
  auto installOp = [run = system.Run, cmds](const V& names, bool yes) {
    V args = words(cmds->install);
    if (yes) args.emplace_back(cmds->yes);
    args.insert(args.end(), names.begin(), names.end());
    return run("sudo", args);
  };
  auto refreshOp = [run = system.Run, cmds](bool yes) {
    V args = words(cmds->refresh);
    if (yes && cmds->refreshTakesYes) args.emplace_back(cmds->yes);
    return run("sudo", args);
  };
  return Manager(std::move(system), distribution, installOp, refreshOp);
}

}  // namespace nexil::deps
