/*
 * Turns a Plan, and a Resolution when there is one, into terminal text or JSON. planText leads: it
 * folds the resolution into a Verdicts, writes the header, sends each group's names through
 * section, which has columns lay them out, then adds the first-available and build lines and
 * closes with card. Names are painted before layout but measured plain, so both lists travel
 * together in the same order. planJSON works from the plan alone.
 */
#include "nexil/deps/plan_view.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "base/output.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/text/text.h"
#include "nexil/ui/blocks.h"
#include "nexil/ui/style.h"
#include "nexil/ui/terminal.h"
#include "nexil/ui/textwidth.h"

namespace nexil::deps {

namespace {

// Writes text in one colour, bold or not, for the view's profile.
class Painter {
 public:
  Painter(const ui::Theme& theme, ui::Profile profile) : t(theme), p(profile) {}

  std::string operator()(ui::Color c, std::string_view text, bool bold = false) const {
    return ui::Style{}.Bold(bold).Foreground(c).Render(text, p);
  }

  // Held by reference, so the theme must outlive the Painter.
  const ui::Theme& t;
  const ui::Profile p;
};

// What the resolution says of the plan's names.
struct Verdicts {
  std::set<std::string> toInstall;
  std::set<std::string> notFound;

  // The sets drop duplicates, so a name in both Install and AUR counts once in the card's total.
  explicit Verdicts(const Resolution& r) {
    toInstall.insert(r.Install.begin(), r.Install.end());
    toInstall.insert(r.AUR.begin(), r.AUR.end());
    notFound.insert(r.Missing.begin(), r.Missing.end());
  }
};

std::string section(std::string_view name, const std::vector<std::string>& names, const Verdicts* verdicts,
                    const Painter& paint, int width) {
  // An empty group leaves no heading and no blank line behind.
  if (names.empty()) return "";
  std::vector<std::string> rendered;
  rendered.reserve(names.size());
  int missing = 0;
  int due = 0;
  // Not found is asked before to install, so it wins for a name in both sets.
  for (const auto& n : names) {
    if (!verdicts) {
      rendered.push_back(paint(paint.t.Muted, n));
    } else if (verdicts->notFound.contains(n)) {
      ++missing;
      rendered.push_back(paint(paint.t.Error, n, true));
    } else if (verdicts->toInstall.contains(n)) {
      ++due;
      rendered.push_back(paint(paint.t.Warning, n, true));
    } else {
      // A name in neither set is taken as installed; nothing else marks it so.
      rendered.push_back(paint(paint.t.Faint, n));
    }
  }
  std::string summary = paint(paint.t.Muted, fmt::format("{} packages", names.size()));
  if (verdicts) {
    const std::string dot = paint(paint.t.Muted, " · ");
    if (due > 0) summary += dot + paint(paint.t.Warning, fmt::format("{} to install", due));
    if (missing > 0) summary += dot + paint(paint.t.Error, fmt::format("{} not found", missing));
    if (due == 0 && missing == 0) summary += dot + paint(paint.t.Success, "all installed");
  }
  return "  " + paint(paint.t.Accent, groupCaps(name), true) + "  " + summary + "\n" + columns(rendered, names, width) +
         "\n\n";
}

std::string card(const Plan& plan, const Resolution* resolution, const Painter& paint) {
  const std::size_t n = plan.Packages.size() + plan.AUR.size();
  if (!resolution) return ui::CardText(paint.t.Accent, fmt::format("{} packages for {}", n, plan.Distro), paint.p);
  Verdicts v(*resolution);
  const auto& missing = resolution->Missing;
  if (v.toInstall.empty() && missing.empty()) {
    return ui::CardText(paint.t.Success, fmt::format("{} packages, all installed.", n), paint.p);
  }
  // Counts the whole resolution, not just the names shown: with git, pipewire and kitty-terminfo
  // in Install and yay-bin in AUR it says 4, though the sections mark only 3 when kitty-terminfo
  // stands only in a first list.
  std::string text = fmt::format("{} packages, {} to install.", n, v.toInstall.size());
  if (!missing.empty()) {
    text += "\n" + paint(paint.t.Error, fmt::format("{} not in your repositories: {}", missing.size(), text::joinWords(missing)));
  }
  // Missing names alone keep the error colour; anything to install turns it to the warning one,
  // even beside missing names.
  ui::Color border = paint.t.Error;
  if (!v.toInstall.empty()) {
    text += "\n" + paint(paint.t.Muted, "nexil deps install takes care of that.");
    border = paint.t.Warning;
  }
  return ui::CardText(border, text, paint.p);
}

}  // namespace

std::string groupCaps(std::string_view group) {
  std::string out(group);
  for (auto& c : out) {
    // Bytes outside a to z pass unchanged whatever the locale, so UTF-8 sequences stay whole.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string planJSON(const Plan& plan) {
  // ordered_json keeps the order of insertion, where plain nlohmann::json would sort the keys.
  nlohmann::ordered_json j;
  j["distro"] = plan.Distro;
  j["groups"] = plan.Groups.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(plan.Groups);
  // Set up as an array first, so that a plan without packages gives [] and not null.
  j["packages"] = nlohmann::ordered_json::array();
  for (const auto& p : plan.Packages) j["packages"].push_back(p);
  if (!plan.AUR.empty()) j["aur"] = plan.AUR;
  if (!plan.First.empty()) j["first"] = plan.First;
  if (!plan.Builds.empty()) j["builds"] = plan.Builds;
  return gofmt::MarshalIndent(j, "", "  ") + "\n";
}

std::string columns(const std::vector<std::string>& rendered, const std::vector<std::string>& plain, int width) {
  const std::size_t n = std::min(rendered.size(), plain.size());
  if (n == 0) return "";
  std::vector<int> widths(n);
  int widest = 0;
  for (std::size_t k = 0; k < n; ++k) {
    widths[k] = ui::DisplayWidth(plain[k]);
    widest = std::max(widest, widths[k]);
  }
  // At least 3 even when the names are all empty, so the division below never meets zero.
  const int cell = widest + 3;
  const std::size_t cols = static_cast<std::size_t>(std::max(1, width / cell));
  // Rounded up: 5 names where 4 columns would fit take 2 rows, 0 2 4 and 1 3, so the grid may use
  // fewer columns than fit.
  const std::size_t rows = (n + cols - 1) / cols;
  std::string out;
  for (std::size_t r = 0; r < rows; ++r) {
    if (r > 0) out += '\n';
    out += "  ";
    for (std::size_t k = r; k < n; k += rows) {
      out += rendered[k];
      // The padding goes outside the painted text; a row's last name gets none.
      if (k + rows < n) out.append(static_cast<std::size_t>(cell - widths[k]), ' ');
    }
  }
  return out;
}

std::string planText(const Plan& plan, const Resolution* resolution, const ui::Theme& theme, ui::Profile profile,
                     int width) {
  const Painter paint(theme, profile);
  std::string out = ui::HeaderText("nexil deps", plan.Distro + " · core " + text::joinWords(plan.Groups), theme, profile);
  out += '\n';
  std::optional<Verdicts> verdicts;
  if (resolution) verdicts.emplace(*resolution);
  // Points into verdicts, which must stay in place until the last section is built.
  const Verdicts* v = verdicts ? &*verdicts : nullptr;

  auto inGroup = [&](std::string_view group) {
    std::vector<std::string> names;
    // Only Packages is walked, so an AUR name that the map puts in core still shows under aur
    // alone.
    for (const auto& p : plan.Packages) {
      auto it = plan.Group.find(p);
      if (it != plan.Group.end() && it->second == group) names.push_back(p);
    }
    return names;
  };
  out += section("core", inGroup("core"), v, paint, width);
  for (std::string_view g : OptionalGroups) out += section(g, inGroup(g), v, paint, width);
  out += section("aur", plan.AUR, v, paint, width);

  for (const auto& first : plan.First) {
    // fmt::join only refers to its separator; the painted temporary lives until this whole
    // statement ends, so the call must stay in one expression.
    out += fmt::format("  {}{}\n", paint(theme.Muted, "first available of "),
                       fmt::join(first, paint(theme.Muted, ", ")));
  }
  if (!plan.Builds.empty()) {
    out += "  " + paint(theme.Muted, "built from source when still missing: ") + text::joinWords(plan.Builds) + "\n\n";
  }
  out += card(plan, resolution, paint);
  return out;
}

void printPlan(std::FILE* out, const Plan& plan, const Resolution* resolution) {
  std::string text = planText(plan, resolution, ui::Current(), ui::ProfileFor(out), ui::Width() - 4);
  (void)base::write_to(out, text);
}

}  // namespace nexil::deps
