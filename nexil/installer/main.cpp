#include "nexil/installer/main.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "nexil/installer/unbuilt.h"

namespace nexil::installer {

namespace {

std::string processValue(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

bool contains(std::span<const std::string> list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

std::string yesNo(bool b) { return b ? "yes" : "no"; }

}  // namespace

const std::vector<Group>& OptionalGroups() {
  static const std::vector<Group> groups = {
      {"audio", "Audio tools", {}, 0},
      {"toolkit", "Input and brightness tools", {}, 0},
      {"screencapture", "Screenshots and recording", {}, 0},
      {"fonts", "Fonts and themes", {}, 0},
  };
  return groups;
}

std::string Group::Describe() const {
  if (Packages.empty()) return "";
  std::string state = Missing == 0 ? "all here" : fmt::format("{} to install", Missing);
  std::string names;
  for (size_t i = 0; i < Packages.size() && i < 3; ++i) {
    if (i > 0) names += ", ";
    names += Packages[i];
  }
  return fmt::format("{} ({}{})", state, names, Packages.size() > 3 ? ", …" : "");
}

Choices::Script Choices::Flags(std::span<const Group> offered) const {
  Script s;
  for (const auto& g : offered) {
    if (!contains(Groups, g.Key)) s.args.push_back("--no-" + g.Key);
  }
  if (!Compositor.empty()) s.args.push_back("--compositor=" + Compositor);
  s.env = {
      "NEXIL_BACKUP_CONFIGS=" + yesNo(Backup),
      "NEXIL_INSTALL_WALLS=" + yesNo(contains(Extras, "walls")),
      "NEXIL_INSTALL_YAMIS=" + yesNo(contains(Extras, "yamis")),
      "NEXIL_INSTALL_SDDM_THEME=" + yesNo(contains(Extras, "sddm")),
      "NEXIL_REMOVE_OTHER_SHELLS=" + yesNo(RemoveOthers),
  };
  if (contains(Extras, "fish")) s.env.push_back("NEXIL_SET_DEFAULT_SHELL=true");
  return s;
}

bool isSetup(const std::string& dir) {
  if (dir.empty()) return false;
  struct stat st {};
  if (stat((dir + "/setup").c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0) return false;
  return lstat((dir + "/sdata/subcmd-install").c_str(), &st) == 0;
}

bool isTTY(std::FILE* f) { return f && isatty(fileno(f)) == 1; }

std::string SetupDir(const doctor::Env& env) {
  std::string candidates[3] = {processValue("NEXIL_SETUP_DIR"), {}, env.SetupDir};
  if (char* cwd = getcwd(nullptr, 0)) {
    candidates[1] = cwd;
    std::free(cwd);
  }
  for (const auto& dir : candidates) {
    if (isSetup(dir)) return dir;
  }
  return "";
}

std::vector<Group> groupsFromPlan(const std::vector<std::string>& packages, const std::vector<std::string>& aur,
                                  const std::function<std::string(const std::string&)>& groupOf,
                                  const std::set<std::string>& missing) {
  std::vector<Group> groups = {{"core", "", {}, 0}};
  groups.insert(groups.end(), OptionalGroups().begin(), OptionalGroups().end());
  auto place = [&](const std::string& name) {
    std::string key = groupOf(name);
    auto g = std::find_if(groups.begin(), groups.end(), [&](const Group& x) { return x.Key == key; });
    if (g == groups.end()) return;
    g->Packages.push_back(name);
    if (missing.contains(name)) ++g->Missing;
  };
  for (const auto& p : packages) place(p);
  for (const auto& p : aur) place(p);
  return groups;
}

Packages LoadPackages(const std::string& checkout, const std::string& distro) {
  std::set<std::string> wanted;
  for (const auto& g : OptionalGroups()) wanted.insert(g.Key);
  auto plan = deps::LoadPlan(checkout + "/sdata/deps.toml", distro, wanted);
  if (!plan) return {};
  auto missing = deps::MissingPackages(distro, *plan);
  if (!missing) return {};
  auto groupOf = [&](const std::string& name) {
    auto it = plan->Group.find(name);
    return it == plan->Group.end() ? std::string() : it->second;
  };
  return {groupsFromPlan(plan->Packages, plan->AUR, groupOf, missing->value_or(std::set<std::string>{})), true};
}

std::vector<std::string> withUserWords(std::vector<std::string> args, std::span<const std::string> words) {
  for (const auto& w : words) {
    if (w.starts_with("--no-") || w == "--set-default-shell" || contains(args, w)) continue;
    args.push_back(w);
  }
  return args;
}

}  // namespace nexil::installer
