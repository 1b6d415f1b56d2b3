/*
 * Works out which compositor units the shell's service is wired to, and where that service's files
 * belong. Env::compositorUnits picks the unit text to read according to the mode from
 * Env::ServiceUnit, then passes it to the free compositorUnits. That gathers candidates, keeps
 * those the text names, and asks the user manager whether it has at least one of them.
 */
#include <algorithm>
#include <chrono>
#include <set>

#include "base/read_file.h"
#include "nexil/doctor/env.h"
#include "nexil/doctor/helpers.h"
#include "nexil/doctor/service_unit.h"
#include "nexil/session/compositor_policy.h"
#include "nexil/text/text.h"

namespace nexil::doctor {

namespace {

using namespace std::chrono_literals;

// Whether the user manager has the unit; a manager that does not answer
// in time has none.
bool knownToManager(const std::string& unit) { return session::systemctl(5s, {"--user", "cat", unit}).ok; }

// Splits on runs of blanks, so doubled or trailing spaces give no empty words.
std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (i < s.size()) {
    while (i < s.size() && blank(s[i])) ++i;
    size_t start = i;
    while (i < s.size() && !blank(s[i])) ++i;
    if (i > start) out.emplace_back(s.substr(start, i - start));
  }
  return out;
}

}  // namespace

// A candidate must stand in both lists: with "After=niri.service umbriel.service" and
// "PartOf=niri.service" only niri.service is kept. Repeated After= or PartOf= lines add up, and
// the result keeps the order of the candidates.
std::vector<std::string> supportedCompositorUnits(const std::vector<std::string>& candidates,
                                                  std::string_view unitText) {
  std::set<std::string> after, partOf;
  std::string section;
  for (const auto& raw : text::splitLines(unitText)) {
    std::string_view line = text::trimSpace(raw);
    if (line.starts_with('[')) {
      section = std::string(line);
      continue;
    }
    // The same keys in other sections, or before the first header, do not count.
    if (section != "[Unit]") continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = text::trimSpace(line.substr(0, eq));
    std::set<std::string>* into = key == "After" ? &after : key == "PartOf" ? &partOf : nullptr;
    if (!into) continue;
    for (auto& w : words(line.substr(eq + 1))) into->insert(std::move(w));
  }
  std::vector<std::string> out;
  for (const auto& c : candidates) {
    if (after.count(c) && partOf.count(c)) out.push_back(c);
  }
  return out;
}

std::vector<std::string> compositorUnits(const std::string& confDir, const std::string& configHome,
                                         std::string_view unitText) {
  std::vector<std::string> candidates = {"niri.service"};
  std::string choice = session::CompositorChoice(confDir);
  // An empty or unknown choice still brings in umbriel.service; only these three names rule it
  // out.
  if (choice != "niri" && choice != "jay" && choice != "hyprland") candidates.emplace_back("umbriel.service");
  const bool kelbo = knownToManager("kelbo-session.target");
  if (kelbo) candidates.emplace_back("kelbo-session.target");
  if (session::HyprlandWanted(confDir, configHome)) candidates.emplace_back("hyprland-session.target");

  // One unit the manager has is enough to wire them all: the links of the
  // others wait harmlessly until their compositor is installed, and every
  // caller (enable, compositor add, the doctor) then agrees on one list.
  std::vector<std::string> kept = supportedCompositorUnits(candidates, unitText);
  // The manager has already confirmed this unit, so a further systemctl call, which may take up to
  // 5 seconds, is spared.
  if (kelbo && std::find(kept.begin(), kept.end(), "kelbo-session.target") != kept.end()) return kept;
  for (const auto& unit : kept) {
    if (knownToManager(unit)) return kept;
  }
  return {};
}

// A package-managed install is judged by the unit at unitPath, others by the payload's template.
// An unreadable file gives an empty list, the same answer as when the manager has none of the
// units.
std::vector<std::string> Env::compositorUnits(const std::string& unitPath) const {
  session::ServiceUnit unit = ServiceUnit();
  auto text = base::read_file(unit.mode == kPackageManaged ? unitPath : unit.asset, {.follow_link = true});
  if (!text) return {};
  // The qualifier is needed: inside this member the plain name finds the member itself, not the
  // free function.
  return doctor::compositorUnits(ConfDir, ConfigHome, *text);
}

session::ServiceUnit Env::ServiceUnit() const {
  session::ServiceUnit unit;
  if (std::string root = payloadRoot(); !root.empty()) unit.asset = joinPath(root, "assets/systemd/nexil.service");
  unit.dir = joinPath(ConfigHome, "systemd/user");
  unit.launcher = envOr("NEXIL_LAUNCHER_PATH", joinPath(BinHome, "nexil"));
  unit.mode = installModeForSync();
  // Runs after the install mode is set, so a package-manager strategy wins over whatever that mode
  // says.
  if (Version().UpdateStrategy() == "package-manager") unit.mode = kPackageManaged;
  return unit;
}

}  // namespace nexil::doctor
