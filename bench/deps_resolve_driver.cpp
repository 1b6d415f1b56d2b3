// Plans a dependency catalogue for a distribution and resolves it against
// the machine's own package tools (whatever is first on PATH), as
// `nexil deps plan` does for the distribution it runs on, for
// bench/deps_plan.sh:
//
//   deps_resolve_driver <deps.toml> <distribution>
//
// Prints the sizes of the resolution's lists.
#include <cstdio>
#include <map>
#include <string>

#include "nexil/deps/catalogue.h"
#include "nexil/deps/manager.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: deps_resolve_driver <deps.toml> <distribution>\n");
    return 2;
  }
  namespace deps = nexil::deps;
  auto table = deps::Load(argv[1]);
  if (!table) {
    std::fprintf(stderr, "%s\n", table.error().c_str());
    return 1;
  }
  std::map<std::string, bool> wanted;
  for (auto g : deps::OptionalGroups) wanted.emplace(g, true);
  auto plan = table->Plan(argv[2], wanted);
  if (!plan) {
    std::fprintf(stderr, "%s\n", plan.error().c_str());
    return 1;
  }
  auto manager = deps::ManagerFor(plan->Distro, deps::RealSystem());
  if (!manager) {
    std::fprintf(stderr, "%s\n", manager.error().c_str());
    return 1;
  }
  deps::Resolution r = manager->Resolve(*plan, nullptr);
  if (!r.Err.empty()) {
    std::fprintf(stderr, "%s\n", r.Err.c_str());
    return 1;
  }
  std::printf("install %zu missing %zu aur %zu\n", r.Install.size(), r.Missing.size(), r.AUR.size());
  return 0;
}
