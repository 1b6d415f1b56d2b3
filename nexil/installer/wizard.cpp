/*
 * Asks the install questions as terminal forms, sums up the answers as a plan, and hands back a
 * Choices or an error. Ask drives it: initialChoices turns the command-line words and detected
 * facts into starting answers, picks builds the question pages around them, and Review describes
 * the result on a last page that can install, go back or quit. One Choices object is shared by
 * these steps, so each pass starts from the previous answers. The forms go through a FormRunner,
 * which keeps the question flow apart from the terminal. DefaultWizard bundles this with
 * detection, the greeting and the sudo steps.
 */
#include "nexil/installer/wizard.h"

#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>

#include "base/output.h"
#include "nexil/installer/forms.h"
#include "nexil/installer/sudo.h"
#include "nexil/ui/blocks.h"
#include "nexil/ui/form.h"
#include "nexil/ui/style.h"
#include "nexil/ui/terminal.h"

namespace nexil::installer {

namespace {

bool contains(std::span<const std::string> list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// The separator depends on what has been written so far, so one name stands alone, two give "a,
// b", and an empty list gives an empty string.
std::string join(std::span<const std::string> list) {
  std::string out;
  for (const auto& s : list) {
    if (!out.empty()) out += ", ";
    out += s;
  }
  return out;
}

// With loaded groups the first one is not a question: it is held back here, and Review still
// counts its packages. The emptiness test must stay, because subspan(1) on an empty span is
// undefined. The result is a view into the caller's groups, not a copy.
std::span<const Group> offeredOf(std::span<const Group> groups, bool loaded) {
  return loaded && !groups.empty() ? groups.subspan(1) : groups;
}

// A label with its note beside it.
std::string noted(std::string_view label, std::string_view note, const ui::Theme& theme) {
  return fmt::format("{}  {}", label, faint(note, theme));
}

tui::FormGroup page(tui::FormField field) {
  tui::FormGroup g;
  g.Fields.push_back(std::move(field));
  return g;
}

// The aborted flag wins over any text, so leaving a form gives callers the same Cancelled() error
// as choosing "Not now".
Error formError(const tui::FormError& e) {
  if (e.aborted) return Cancelled();
  return Error{e.text};
}

}  // namespace

std::string faint(std::string_view text, const ui::Theme& theme) {
  return ui::Style{}.Foreground(theme.Faint).Render(text, ui::ProfileFor(STDOUT_FILENO));
}

// The colour profile is a parameter, so the text can be built without a terminal; Welcome passes
// the profile of the stream it writes to.
std::string WelcomeText(const ui::Theme& theme, const SystemFacts& facts, ui::Profile p) {
  auto row = [&](std::string_view label, std::string_view value) {
    return "    " + ui::Style{}.Foreground(theme.Faint).Width(12).Render(label, p) +
           ui::Style{}.Foreground(theme.Text).Render(value, p) + "\n";
  };
  std::string out = ui::HeaderText("nexil install", "set up nexil on " + facts.PrettyName, theme, p);
  out += "\n";
  out += row("Install", facts.Fresh ? "a fresh install" : "over the nexil already here (your settings stay)");
  if (!facts.OtherShells.empty()) out += row("Found", join(facts.OtherShells) + " (another shell: it can stay)");
  out += "\n    " +
         ui::Style{}.Foreground(theme.Muted).Render("Pick what you want first. Nothing changes until you say Install.", p) +
         "\n";
  out += "\n";
  return out;
}

// A failed write is ignored, so the greeting cannot stop an install. The flush pushes out anything
// still buffered in the stream before later steps use the terminal.
void Welcome(std::FILE* out, const ui::Theme& theme, const SystemFacts& facts) {
  std::string text = WelcomeText(theme, facts, ui::ProfileFor(out));
  (void)base::write_to(out, text);
  std::fflush(out);
}

// The first list passes on family alone, while debian and ubuntu also need a listed codename. So
// fedora passes with any codename, debian with "trixie" passes, debian with "bookworm" does not,
// and a family in neither group fails.
bool umbrielReady(const SystemFacts& f) {
  static constexpr std::string_view always[] = {"arch", "void", "fedora", "aerynos"};
  static constexpr std::string_view codenames[] = {"trixie", "resolute", "stonking"};
  if (std::find(std::begin(always), std::end(always), f.Family) != std::end(always)) return true;
  if (f.Family != "debian" && f.Family != "ubuntu") return false;
  return std::find(std::begin(codenames), std::end(codenames), f.Codename) != std::end(codenames);
}

Choices initialChoices(std::span<const Group> groups, bool loaded, const SystemFacts& facts,
                       std::span<const std::string> words) {
  Choices c;
  for (const auto& g : offeredOf(groups, loaded)) {
    // Words must match exactly: a group with key "fonts" is dropped only by "--no-fonts".
    if (!contains(words, "--no-" + g.Key)) c.Groups.push_back(g.Key);
  }
  // These strings must equal the option values in picks, which offers both extras under the same
  // conditions. The wallpapers are offered there too but start unselected.
  if (facts.Fresh) {
    c.Extras.push_back("yamis");
    if (facts.HasSDDM) c.Extras.push_back("sddm");
  }
  if (contains(words, "--set-default-shell")) c.Extras.push_back("fish");
  // Either spelling, "--compositor" as its own word or "--compositor=niri", suppresses the session
  // page. The value itself is not read here.
  c.askCompositor = std::none_of(words.begin(), words.end(), [](const std::string& w) {
    return w == "--compositor" || w.starts_with("--compositor=");
  });
  // An installed Umbriel is included by default only when no other shell was found; otherwise the
  // default is Niri alone. Without Umbriel, or with the flag given, Compositor keeps its initial
  // value.
  if (c.askCompositor && facts.HasUmbriel) c.Compositor = facts.OtherShells.empty() ? "both" : "niri";
  return c;
}

// The fields are tied to members of `c`, so `c` must outlive the returned pages and stay in place
// until the form has run. Pages that don't apply are left out, and their answers in `c` then stay
// as they were.
std::vector<tui::FormGroup> picks(std::span<const Group> groups, bool loaded, const std::string& backupDir,
                                  Choices& c, const ui::Theme& theme, const SystemFacts& f) {
  std::vector<tui::FormGroup> pages;

  std::vector<tui::FormOption> what;
  for (const auto& g : offeredOf(groups, loaded)) {
    std::string about = g.Describe();
    // A group without a description shows its bare title, avoiding a trailing gap and an empty
    // note.
    what.push_back({about.empty() ? g.Title : noted(g.Title, about, theme), g.Key});
  }
  pages.push_back(page(tui::MultiSelect("What to install", "The shell itself always goes in. These are the extras around it.",
                                        std::move(what), c.Groups)));

  std::vector<tui::FormOption> extras;
  if (f.Fresh) {
    extras.push_back({noted("YAMIS icons", "monochrome icon theme, 23 MiB; pick it in Settings", theme), "yamis"});
    extras.push_back({noted("nexil-Walls", "a wallpaper collection, downloaded now", theme), "walls"});
    if (f.HasSDDM) extras.push_back({noted("Pixel login screen", "SDDM theme that matches the lock screen", theme), "sddm"});
  }
  // Fish is offered on every install, so this page always has at least one option even when the
  // fresh-install extras are absent.
  extras.push_back({noted("Fish as your login shell", "changes it with chsh", theme), "fish"});
  pages.push_back(page(tui::MultiSelect("Extras", "Small things you can also add later with ./setup extras.",
                                        std::move(extras), c.Extras)));

  const bool ready = umbrielReady(f);
  // Each of these conditions adds at least one option beyond Niri below, so the page never appears
  // with a single choice. A condition added here needs a matching option.
  if (c.askCompositor && (f.HasUmbriel || ready || f.HasJay || f.HasHyprland || f.Family == "arch")) {
    // With Umbriel installed the Niri option has the value "niri" and none has the empty value, so
    // an empty answer would match nothing in the list. initialChoices already avoids this; the
    // line covers a caller bringing its own Choices.
    if (c.Compositor.empty() && f.HasUmbriel) c.Compositor = "niri";
    std::vector<tui::FormOption> sessions;
    if (f.HasUmbriel) {
      sessions.push_back({noted("Niri only", "Umbriel stays exactly as it is", theme), "niri"});
    } else {
      // The value is empty here but "niri" above, and Review tells them apart: only "niri" with
      // Umbriel present yields the line about leaving it alone.
      sessions.push_back({noted("Niri", "add Umbriel any time", theme), ""});
    }
    if (f.HasUmbriel || ready) {
      // An installed Umbriel decides the note first, whatever the family. Without it, void and
      // aerynos get the source-build wording, and other ready families such as fedora get the
      // install wording.
      std::string note = f.HasUmbriel ? "sets up the installed Umbriel"
                         : f.Family == "aerynos" || f.Family == "void"
                             ? "builds Umbriel from source with nexil's setup"
                             : "installs Umbriel with nexil's setup and your Niri shortcuts";
      sessions.push_back({noted("Niri and Umbriel", note, theme), "both"});
    }
    if (f.HasJay || f.Family == "arch") {
      sessions.push_back({noted("Niri and Jay",
                                f.HasJay ? "sets up the installed Jay; existing config is kept"
                                         : "installs stable Jay from the distribution or AUR",
                                theme),
                          "jay"});
    }
    if (f.HasHyprland || f.Family == "arch") {
      sessions.push_back({noted("Niri and Hyprland",
                                f.HasHyprland ? "experimental; existing custom config is kept"
                                              : "experimental; installs Hyprland 0.55 or newer",
                                theme),
                          "hyprland"});
    }
    tui::FormField where = tui::Select("Where nexil runs", std::move(sessions), c.Compositor);
    where.Description = "Choose a session at the login screen. Niri remains available.";
    pages.push_back(page(std::move(where)));
  }

  if (!f.OtherShells.empty()) {
    tui::FormField remove = tui::Confirm("Remove " + join(f.OtherShells) + "?",
                                         "nexil runs on its own runtime and config, so the other shell can stay. "
                                         "Just don't start both in the same session.",
                                         c.RemoveOthers);
    remove.Affirmative = "Remove it";
    remove.Negative = "Keep it";
    pages.push_back(page(std::move(remove)));
  }

  if (f.HasConfigs) {
    tui::FormField backup = tui::Confirm("Back up your current configs first?",
                                         "niri, fish, foot and friends get nexil's versions. Yours are copied to " +
                                             backupDir + " before that.",
                                         c.Backup);
    backup.Affirmative = "Back up";
    backup.Negative = "Skip";
    pages.push_back(page(std::move(backup)));
  }
  return pages;
}

// Works from its arguments alone and changes nothing, so it can be called again after each pass.
// Its conditions mirror those in picks; a new option there needs its line here too.
std::string Review(std::span<const Group> groups, bool loaded, const SystemFacts& f, const Choices& c) {
  std::string out;
  auto line = [&](std::string_view s) { out.append("• ").append(s).push_back('\n'); };

  if (!loaded) {
    line("Installs what the shell needs");
  } else {
    // The count starts with the withheld first group, which goes in whatever was picked, then adds
    // the chosen ones. If the first lacks 3, a chosen group lacks 4 and an unchosen one lacks 10,
    // the total is 7.
    int missing = groups.empty() ? 0 : groups.front().Missing;
    for (const auto& g : offeredOf(groups, loaded)) {
      if (contains(c.Groups, g.Key)) missing += g.Missing;
    }
    if (missing == 0) {
      line("Every package is already installed");
    } else if (missing == 1) {
      line("Installs 1 package");
    } else {
      line(fmt::format("Installs about {} packages", missing));
    }
  }

  if (f.Family == "arch") line("Updates the system first (pacman -Syu), as Arch expects");
  if (!f.OtherShells.empty()) {
    line(c.RemoveOthers ? "Removes " + join(f.OtherShells)
                        : "Keeps " + join(f.OtherShells) + "; nexil starts only where you set it up");
  }
  if (!f.QuickshellVariants.empty()) line("Swaps " + join(f.QuickshellVariants) + " for the stable Quickshell");

  const bool aerynosOrVoid = f.Family == "aerynos" || f.Family == "void";
  if (c.Compositor == "hyprland") {
    line(f.HasHyprland ? "Sets up Hyprland 0.55 or newer; existing custom configuration is kept"
                       : "Installs Hyprland from the distribution and sets up its native session");
  } else if (c.Compositor == "jay") {
    line(f.HasJay ? "Sets up Jay; existing Jay configuration is kept"
                  : "Installs stable Jay and sets up its native session");
  } else if (c.Compositor == "both") {
    line(f.HasUmbriel     ? "Sets nexil up on Umbriel too"
         : aerynosOrVoid ? "Builds Umbriel from its source and sets nexil up on it"
                         : "Installs Umbriel and sets nexil up on it");
  } else if (c.Compositor == "niri" && f.HasUmbriel) {
    // Reached with Umbriel present and Niri chosen. The next branch is for families where setup
    // can't supply Umbriel; on a ready family without it, staying on Niri adds no line.
    line("Leaves Umbriel as it is");
  } else if (!f.HasUmbriel && !umbrielReady(f)) {
    line("Runs on Niri; install Umbriel from its guide and nexil sets itself up there at your first login");
  }

  // The backup answer counts only when configs were found, since its page is shown only then and
  // the flag may hold an unasked default.
  line(f.HasConfigs && c.Backup ? "Backs up your configs, then writes nexil's" : "Writes the shell and its configs");

  for (const auto& e : c.Extras) {
    if (e == "fish") line("Makes fish your login shell");
    if (e == "sddm") line("Puts the pixel theme on the login screen");
    if (e == "walls") line("Downloads nexil-Walls");
    if (e == "yamis") line("Adds the YAMIS icons");
  }
  if (!f.SudoWithoutPassword) line("Asks for your password once, right after this");

  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// `req.system` and `req.theme` are dereferenced at once, so both must be set. An error from either
// form ends the run, and the answers given so far are dropped.
std::expected<Choices, Error> Ask(const AskRequest& req, const FormRunner& run) {
  const SystemFacts& facts = *req.system;
  const ui::Theme& theme = *req.theme;
  auto form = [&](std::vector<tui::FormGroup> pages) {
    tui::Form f;
    f.Groups = std::move(pages);
    f.Accessible = req.accessible;
    return run(std::move(f));
  };

  // One set of answers for the whole run: "Change something" reopens the
  // pages on what was chosen so far.
  Choices c = initialChoices(req.groups, req.loaded, facts, req.words);
  for (;;) {
    if (auto r = form(picks(req.groups, req.loaded, req.backupDir, c, theme, facts)); !r) {
      return std::unexpected(formError(r.error()));
    }
    // Set anew on each pass, so the last page starts on "Install nexil" again after a trip back.
    // The select writes its answer here, so the variable has to live until the form returns.
    std::string next = "install";
    tui::FormField ready = tui::Select("Ready",
                                       {{"Install nexil", "install"}, {"Change something", "back"}, {"Not now", "quit"}},
                                       next);
    // Must be built after the question form has run, because only then does `c` hold this pass's
    // answers.
    ready.Description = Review(req.groups, req.loaded, facts, c);
    std::vector<tui::FormGroup> last;
    last.push_back(page(std::move(ready)));
    if (auto r = form(std::move(last)); !r) return std::unexpected(formError(r.error()));
    if (next == "quit") return std::unexpected(Cancelled());
    // The remaining value, "back", matches neither test and falls through to the next pass with
    // `c` intact.
    if (next == "install") return c;
  }
}

std::expected<Choices, Error> Ask(const AskRequest& req) {
  // The installer's look, with the caller's theme and accessible flag
  // rather than what runForm would read for itself.
  return Ask(req, [&](tui::Form form) -> std::expected<void, tui::FormError> {
    styleForm(form, ui::Width(), req.accessible ? "1" : "");
    // Set after styleForm, so the caller's theme is the one in place when the form runs.
    form.Theme = ui::FormTheme(*req.theme);
    return tui::RunForm(form);
  });
}

Wizard DefaultWizard() {
  Wizard w;
  w.Detect = [](const std::string& confDir) { return Detect(confDir, deps::DetectDistribution); };
  w.Welcome = Welcome;
  // Ask is overloaded, so its bare name could not be assigned to a callable; the lambda selects
  // the version that runs real terminal forms.
  w.Ask = [](const AskRequest& req) { return Ask(req); };
  w.Authenticate = Authenticate;
  w.KeepSudo = [](std::stop_token stop) { KeepSudo(stop); };
  return w;
}

}  // namespace nexil::installer
