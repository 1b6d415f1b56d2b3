/*
 * Tests the wizard's text, default answers, pages, review and question loop without a terminal.
 * Facts about a made-up system go in, and the tests compare the resulting strings, form fields and
 * script arguments with literal expectations. The pages point into one Choices object, so a change
 * made through a field is a change to the answers themselves. The loop tests rely on this: a
 * scripted runner stands in for the user, edits the answers through each form it is handed, and
 * records what was shown.
 */
#include "nexil/installer/wizard.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace nexil::installer {
namespace {

using Strings = std::vector<std::string>;

// What a page shows, as text, whatever the terminal's colours: escape
// sequences are dropped.
std::string plain(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
      // Steps over both the escape byte and the '['. The bracket itself lies between '@' and '~',
      // so the loop below would otherwise take it for the end of the sequence and leave the
      // parameters in the text.
      i += 2;
      while (i < s.size() && !(s[i] >= '@' && s[i] <= '~')) ++i;
      // Here i stands on the sequence's final byte, such as the 'm' of a colour, and the for
      // loop's own increment moves past it. A sequence cut short by the end of the text leaves i
      // at the size, which ends the loop.
      continue;
    }
    out.push_back(s[i]);
  }
  return out;
}

const std::vector<Group>& loadedGroups() {
  // The last number of each group is its count of missing packages: 1 for core, 0 for audio, 2 for
  // screencapture and 1 for fonts. The expected labels and package totals further down are worked
  // out from these, so a change here changes them too. The empty package list of toolkit and the
  // empty title of core are cases of their own.
  static const std::vector<Group> groups = {
      {"core", "", {"quickshell", "niri"}, 1},
      {"audio", "Audio tools", {"pipewire", "wireplumber", "pavucontrol", "playerctl"}, 0},
      {"toolkit", "Input and brightness tools", {}, 0},
      {"screencapture", "Screenshots and recording", {"grim", "slurp"}, 2},
      {"fonts", "Fonts and themes", {"noto"}, 1},
  };
  return groups;
}

SystemFacts facts(std::string family, auto&& edit) {
  SystemFacts f;
  f.PrettyName = "Test Linux";
  f.Family = std::move(family);
  // The edit runs after the defaults are set, so a test names just the facts that matter to it and
  // can override the name or family as well.
  edit(f);
  return f;
}
auto none = [](SystemFacts&) {};

TEST(Wizard, WelcomeRows) {
  const ui::Theme theme = ui::Stock(true);
  // With the NoTTY profile the text comes back without escape sequences, so these rows can be
  // compared as ordinary strings, blank lines and indentation included.
  const std::string header = "\n   nexil install   set up nexil on Test Linux\n\n";
  const std::string closing = "\n    Pick what you want first. Nothing changes until you say Install.\n\n";
  EXPECT_EQ(WelcomeText(theme, facts("arch", [](SystemFacts& f) { f.Fresh = true; }), ui::Profile::NoTTY),
            header + "    Install     a fresh install\n" + closing);
  EXPECT_EQ(WelcomeText(theme, facts("arch", [](SystemFacts& f) { f.OtherShells = {"caelestia", "waybar"}; }),
                        ui::Profile::NoTTY),
            header + "    Install     over the nexil already here (your settings stay)\n" +
                "    Found       caelestia, waybar (another shell: it can stay)\n" + closing);
  // The label is faint and padded to its column, the value in Text.
  const auto p = ui::Profile::TrueColor;
  std::string coloured = WelcomeText(theme, facts("arch", none), p);
  auto in = [&](ui::Color c, std::string_view text) { return ui::Style{}.Foreground(c).Render(text, p); };
  // The padding stands outside the styled label. "Install" is 7 characters and gets 5 spaces,
  // "Found" above is 5 and gets 7, so both values start 12 columns after the label does. Styling
  // the padding along with the label would break this match.
  EXPECT_NE(coloured.find("    " + in(theme.Faint, "Install") + "     " +
                          in(theme.Text, "over the nexil already here (your settings stay)") + "\n"),
            std::string::npos)
      << coloured;
  EXPECT_NE(coloured.find("\n    " + in(theme.Muted, "Pick what you want first. Nothing changes until you say Install.")),
            std::string::npos);
}

TEST(Wizard, InitialAnswers) {
  const auto& offered = OptionalGroups();
  const Strings all = {"audio", "toolkit", "screencapture", "fonts"};
  struct Case {
    const char* name;
    SystemFacts facts;
    Strings words;
    Strings groups, extras;
    std::string compositor;
    // False once the command line has already settled the session, either as --compositor=jay or
    // as a bare --compositor with its value in the next word. The --compositors case shows that
    // sharing the prefix is not enough.
    bool ask;
  };
  // A fresh install preselects yamis, and sddm as well when it is present; sddm without a fresh
  // install selects nothing. The fish extra comes from --set-default-shell. An unknown word such
  // as --no-nothing changes no answer. When --compositor is given the Compositor answer stays
  // empty, even with Umbriel installed.
  const Case cases[] = {
      {"--no-fonts", facts("arch", none), {"--no-fonts", "--no-nothing"}, {"audio", "toolkit", "screencapture"}, {}, "", true},
      {"--set-default-shell", facts("arch", none), {"--set-default-shell"}, all, {"fish"}, "", true},
      {"--compositor=jay with Umbriel", facts("arch", [](SystemFacts& f) { f.HasUmbriel = true; }),
       {"--compositor=jay"}, all, {}, "", false},
      {"--compositor alone", facts("arch", none), {"--compositor", "jay"}, all, {}, "", false},
      {"--compositors is not it", facts("arch", none), {"--compositors"}, all, {}, "", true},
      {"fresh", facts("debian", [](SystemFacts& f) { f.Fresh = true; }), {}, all, {"yamis"}, "", true},
      {"fresh with sddm and fish", facts("debian", [](SystemFacts& f) { f.Fresh = f.HasSDDM = true; }),
       {"--set-default-shell"}, all, {"yamis", "sddm", "fish"}, "", true},
      {"sddm without a fresh install", facts("debian", [](SystemFacts& f) { f.HasSDDM = true; }), {}, all, {}, "", true},
      {"Umbriel alone", facts("void", [](SystemFacts& f) { f.HasUmbriel = true; }), {}, all, {}, "both", true},
      {"Umbriel and another shell",
       facts("arch", [](SystemFacts& f) {
         f.HasUmbriel = true;
         // A second shell changes the preselected session: Umbriel alone gives "both" in the case
         // above, Umbriel beside waybar gives "niri".
         f.OtherShells = {"waybar"};
       }),
       {}, all, {}, "niri", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Choices got = initialChoices(offered, false, c.facts, c.words);
    EXPECT_EQ(got.Groups, c.groups);
    EXPECT_EQ(got.Extras, c.extras);
    EXPECT_EQ(got.Compositor, c.compositor);
    EXPECT_EQ(got.askCompositor, c.ask);
    // In every case here the cautious answers are the starting ones: existing configs are backed
    // up and other shells are kept until the user says otherwise.
    EXPECT_TRUE(got.Backup);
    EXPECT_FALSE(got.RemoveOthers);
  }
  // A loaded list starts with the base group, which is never offered.
  Strings words = {"--no-audio", "--no-core"};
  // --no-audio removes audio, while --no-core has nothing to remove because core is not among the
  // choices. Three of the five loaded groups are left.
  EXPECT_EQ(initialChoices(loadedGroups(), true, facts("arch", none), words).Groups,
            (Strings{"toolkit", "screencapture", "fonts"}));

  // --no-fonts left unchosen reaches the script; --compositor=jay does not
  // come from the wizard.
  Strings fonts = {"--no-fonts"};
  // Flags works in the other direction from initialChoices: an offered group missing from the
  // answers becomes a --no- argument. Leaving fonts unticked therefore gives back the word that
  // unticked it.
  EXPECT_EQ(initialChoices(offered, false, facts("arch", none), fonts).Flags(offered).args, Strings{"--no-fonts"});
  Strings jay = {"--compositor=jay"};
  EXPECT_EQ(initialChoices(offered, false, facts("arch", [](SystemFacts& f) { f.HasUmbriel = true; }), jay)
                .Flags(offered)
                .args,
            Strings{});
}

TEST(Wizard, UmbrielReadyFamilies) {
  struct Case {
    const char* family;
    const char* codename;
    bool ready;
  };
  // The first four families are ready whatever their codename, here an empty one. Debian and
  // Ubuntu depend on the release, and an empty codename counts as not ready. The opensuse row with
  // "trixie" shows that a codename counts only together with its family.
  const Case cases[] = {
      {"arch", "", true},         {"void", "", true},           {"fedora", "", true},
      {"aerynos", "", true},      {"debian", "trixie", true},   {"ubuntu", "resolute", true},
      {"ubuntu", "stonking", true}, {"debian", "bookworm", false}, {"ubuntu", "noble", false},
      {"debian", "", false},      {"opensuse", "trixie", false}, {"unknown", "", false},
  };
  for (const auto& c : cases) {
    SystemFacts f;
    f.Family = c.family;
    f.Codename = c.codename;
    EXPECT_EQ(umbrielReady(f), c.ready) << c.family << " " << c.codename;
  }
}

// A page as "Title [buttons]: label = value; …".
std::string describe(const tui::FormGroup& page) {
  // A fatal ASSERT_EQ returns from the function without a value, so it cannot be used in one that
  // returns a string; the non-fatal form is needed here.
  EXPECT_EQ(page.Fields.size(), 1u);
  const tui::FormField& f = page.Fields.front();
  std::string out = f.Title;
  if (f.kind == tui::FormField::Kind::Confirm) out += " [" + f.Affirmative + "/" + f.Negative + "]";
  if (!f.Options.empty()) out += ":";
  // Labels carry theme colours, so they are stripped before comparing. An option whose value is
  // empty prints as "label = ;", which is how the plain Niri choice appears in the expected pages.
  for (const auto& o : f.Options) out += " " + plain(o.Label) + " = " + o.Value + ";";
  return out;
}

TEST(Wizard, PagesAndTheirOptions) {
  const ui::Theme theme = ui::Stock(true);
  const std::string what = "What to install: Audio tools = audio; Input and brightness tools = toolkit; "
                           "Screenshots and recording = screencapture; Fonts and themes = fonts;";
  // Starts with a space because describe puts one before every option. That lets this piece follow
  // "Extras:" or another option directly, while the pieces that open with a page title have none.
  const std::string fish = " Fish as your login shell  changes it with chsh = fish;";
  const std::string fresh = "Extras: YAMIS icons  monochrome icon theme, 23 MiB; pick it in Settings = yamis; "
                            "nexil-Walls  a wallpaper collection, downloaded now = walls;";
  const std::string jayNew = " Niri and Jay  installs stable Jay from the distribution or AUR = jay;";
  const std::string hyprNew = " Niri and Hyprland  experimental; installs Hyprland 0.55 or newer = hyprland;";
  struct Case {
    const char* name;
    SystemFacts facts;
    Strings words;
    Strings pages;
    std::string compositor;  // after the pages are built
  };
  // The session page appears when there is something to choose: a family ready for Umbriel, or
  // Umbriel, Jay or Hyprland already installed. Plain Debian with none of them gets two pages, and
  // so does a run where --compositor was given. Other shells add the removal page and existing
  // configs add the backup page, in that order, after the session page.
  const Case cases[] = {
      {"fresh Arch with sddm",
       facts("arch", [](SystemFacts& f) { f.Fresh = f.HasSDDM = true; }),
       {},
       {what,
        fresh + " Pixel login screen  SDDM theme that matches the lock screen = sddm;" + fish,
        "Where nexil runs: Niri  add Umbriel any time = ; Niri and Umbriel  installs Umbriel with nexil's setup "
        "and your Niri shortcuts = both;" + jayNew + hyprNew},
       ""},
      {"not fresh, not Umbriel-ready, nothing installed", facts("debian", none), {}, {what, "Extras:" + fish}, ""},
      {"fresh without sddm on Void", facts("void", [](SystemFacts& f) { f.Fresh = true; }), {},
       {what, fresh + fish,
        "Where nexil runs: Niri  add Umbriel any time = ; Niri and Umbriel  builds Umbriel from source with "
        "nexil's setup = both;"},
       ""},
      {"Umbriel, another shell and configs",
       facts("fedora",
             [](SystemFacts& f) {
               f.HasUmbriel = f.HasConfigs = true;
               f.OtherShells = {"caelestia", "waybar"};
             }),
       {},
       {what, "Extras:" + fish,
        "Where nexil runs: Niri only  Umbriel stays exactly as it is = niri; Niri and Umbriel  sets up the "
        "installed Umbriel = both;",
        "Remove caelestia, waybar? [Remove it/Keep it]", "Back up your current configs first? [Back up/Skip]"},
       "niri"},
      {"Jay and Hyprland installed on Debian bookworm",
       facts("debian", [](SystemFacts& f) { f.HasJay = f.HasHyprland = true; }),
       {},
       {what, "Extras:" + fish,
        "Where nexil runs: Niri  add Umbriel any time = ; Niri and Jay  sets up the installed Jay; existing "
        "config is kept = jay; Niri and Hyprland  experimental; existing custom config is kept = hyprland;"},
       ""},
      {"--compositor=jay on Arch", facts("arch", none), {"--compositor=jay"}, {what, "Extras:" + fish}, ""},
      {"--compositor given with Umbriel", facts("arch", [](SystemFacts& f) { f.HasUmbriel = true; }),
       {"--compositor=jay"}, {what, "Extras:" + fish}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Choices ch = initialChoices(OptionalGroups(), false, c.facts, c.words);
    // initialChoices has already filled in a session when Umbriel is present. Emptying it forces
    // picks to supply the default itself; otherwise the check on ch.Compositor below would pass
    // even if picks set nothing.
    if (c.facts.HasUmbriel && ch.askCompositor) ch.Compositor.clear();  // the page's own default
    auto pages = picks(OptionalGroups(), false, "~/keep", ch, theme, c.facts);
    Strings got;
    for (const auto& p : pages) got.push_back(describe(p));
    EXPECT_EQ(got, c.pages);
    // Building the pages can change the answers: in the Umbriel case the session was emptied above
    // and reads "niri" afterwards.
    EXPECT_EQ(ch.Compositor, c.compositor);
  }
}

TEST(Wizard, PagesEditTheAnswers) {
  const ui::Theme theme = ui::Stock(true);
  SystemFacts f = facts("arch", [](SystemFacts& f) {
    f.HasConfigs = true;
    f.OtherShells = {"waybar"};
  });
  // The pages built next hold pointers into c, so c has to stay in place and outlive them.
  Choices c = initialChoices(loadedGroups(), true, f, {});
  auto pages = picks(loadedGroups(), true, "/tmp/old", c, theme, f);
  // Fatal on purpose, since the lines below index up to pages[4]. The five pages are groups,
  // extras, session, removal and backup; waybar brings the fourth and HasConfigs the fifth.
  ASSERT_EQ(pages.size(), 5u);
  const tui::FormField& groups = pages[0].Fields[0];
  EXPECT_EQ(groups.kind, tui::FormField::Kind::MultiSelect);
  EXPECT_EQ(groups.Description, "The shell itself always goes in. These are the extras around it.");
  // The field edits the wizard's own list, not a copy, so nothing has to be carried back once the
  // form ends.
  EXPECT_EQ(groups.choices, &c.Groups);
  // The groups' own descriptions ride beside the titles; one without
  // packages has none.
  Strings labels;
  for (const auto& o : groups.Options) labels.push_back(plain(o.Label));
  // A count of zero missing reads "all here", any other count reads "N to install". At most three
  // package names are listed, so audio's fourth, playerctl, becomes the ellipsis. The core group
  // has no row.
  EXPECT_EQ(labels, (Strings{"Audio tools  all here (pipewire, wireplumber, pavucontrol, …)",
                             "Input and brightness tools", "Screenshots and recording  2 to install (grim, slurp)",
                             "Fonts and themes  1 to install (noto)"}));
  EXPECT_EQ(pages[1].Fields[0].choices, &c.Extras);
  EXPECT_EQ(pages[1].Fields[0].Description, "Small things you can also add later with ./setup extras.");
  EXPECT_EQ(pages[2].Fields[0].kind, tui::FormField::Kind::Select);
  // Each kind of field uses its own pointer: choices to a list for MultiSelect, choice to a string
  // for Select, answer to a bool for a yes or no page.
  EXPECT_EQ(pages[2].Fields[0].choice, &c.Compositor);
  EXPECT_EQ(pages[2].Fields[0].Description, "Choose a session at the login screen. Niri remains available.");
  EXPECT_EQ(pages[3].Fields[0].answer, &c.RemoveOthers);
  EXPECT_EQ(pages[3].Fields[0].Description,
            "nexil runs on its own runtime and config, so the other shell can stay. Just don't start both in the "
            "same session.");
  // The backup page writes to c.Backup, and its text quotes the directory that was handed to
  // picks, here /tmp/old.
  EXPECT_EQ(pages[4].Fields[0].answer, &c.Backup);
  EXPECT_EQ(pages[4].Fields[0].Description,
            "niri, fish, foot and friends get nexil's versions. Yours are copied to /tmp/old before that.");
}

TEST(Wizard, ReviewLines) {
  const std::string needs = "• Installs what the shell needs\n";
  const std::string writes = "• Writes the shell and its configs\n";
  const std::string arch = "• Updates the system first (pacman -Syu), as Arch expects\n";
  // Expected when the family is not ready for Umbriel, Umbriel is not installed and the session is
  // empty, "niri" or a value the wizard does not know. A ready family such as fedora gets no
  // session line in that situation.
  const std::string niriOnly =
      "• Runs on Niri; install Umbriel from its guide and nexil sets itself up there at your first login\n";
  const std::string password = "• Asks for your password once, right after this";
  // Sudo without a password removes the closing password line, so most cases can leave it out of
  // their expected text. The last case uses plain facts to bring it back.
  auto sudo = [](SystemFacts& f) { f.SudoWithoutPassword = true; };
  auto with = [](std::string family, auto&& edit) {
    return facts(std::move(family), [&](SystemFacts& f) {
      f.SudoWithoutPassword = true;
      edit(f);
    });
  };
  auto choices = [](std::string compositor, auto&& edit) {
    Choices c;
    c.Compositor = std::move(compositor);
    edit(c);
    return c;
  };
  auto same = [](Choices&) {};
  struct Case {
    const char* name;
    // Chooses between the group list with package counts and the one without. The groups column
    // takes effect only when this is true.
    bool loaded;
    Strings groups;  // chosen
    SystemFacts facts;
    Choices choices;
    std::string want;
  };
  // The expected order is packages, the Arch update, shells or session, writing the configs,
  // extras, and the password last. Package totals add core's missing one to those of the chosen
  // groups: audio gives 1 + 0 = 1, written "1 package", while screencapture with fonts gives 1 + 2
  // + 1 = 4, written "about 4 packages".
  const Case cases[] = {
      // Packages: the base group's missing ones and the chosen groups'.
      {"one missing package", true, {"audio"}, facts("debian", sudo), {}, "• Installs 1 package\n" + niriOnly + writes},
      {"many", true, {"screencapture", "fonts"}, with("fedora", [](SystemFacts&) {}), {},
       "• Installs about 4 packages\n" + writes},
      {"not loaded", false, {}, with("fedora", [](SystemFacts&) {}), {}, needs + writes},
      // Other shells and Quickshell variants, on Arch.
      {"shells kept", false, {},
       with("arch",
            [](SystemFacts& f) {
              f.OtherShells = {"caelestia", "waybar"};
              f.QuickshellVariants = {"quickshell-git"};
            }),
       {},
       needs + arch + "• Keeps caelestia, waybar; nexil starts only where you set it up\n" +
           "• Swaps quickshell-git for the stable Quickshell\n" + writes},
      {"shells removed", false, {}, with("arch", [](SystemFacts& f) { f.OtherShells = {"waybar"}; }),
       choices("", [](Choices& c) { c.RemoveOthers = true; }), needs + arch + "• Removes waybar\n" + writes},
      // Each session value.
      {"hyprland installed", false, {}, with("debian", [](SystemFacts& f) { f.HasHyprland = true; }),
       choices("hyprland", same),
       needs + "• Sets up Hyprland 0.55 or newer; existing custom configuration is kept\n" + writes},
      {"hyprland to install", false, {}, with("arch", [](SystemFacts&) {}), choices("hyprland", same),
       needs + arch + "• Installs Hyprland from the distribution and sets up its native session\n" + writes},
      {"jay installed", false, {}, with("arch", [](SystemFacts& f) { f.HasJay = true; }), choices("jay", same),
       needs + arch + "• Sets up Jay; existing Jay configuration is kept\n" + writes},
      {"jay to install", false, {}, with("arch", [](SystemFacts&) {}), choices("jay", same),
       needs + arch + "• Installs stable Jay and sets up its native session\n" + writes},
      {"both, Umbriel installed", false, {}, with("debian", [](SystemFacts& f) { f.HasUmbriel = true; }),
       choices("both", same), needs + "• Sets nexil up on Umbriel too\n" + writes},
      {"both, built on Void", false, {}, with("void", [](SystemFacts&) {}), choices("both", same),
       needs + "• Builds Umbriel from its source and sets nexil up on it\n" + writes},
      {"both, built on AerynOS", false, {}, with("aerynos", [](SystemFacts&) {}), choices("both", same),
       needs + "• Builds Umbriel from its source and sets nexil up on it\n" + writes},
      {"both, installed on trixie", false, {},
       with("debian", [](SystemFacts& f) { f.Codename = "trixie"; }), choices("both", same),
       needs + "• Installs Umbriel and sets nexil up on it\n" + writes},
      {"niri with Umbriel", false, {}, with("fedora", [](SystemFacts& f) { f.HasUmbriel = true; }),
       choices("niri", same), needs + "• Leaves Umbriel as it is\n" + writes},
      {"niri without Umbriel, not ready", false, {}, with("debian", [](SystemFacts&) {}), choices("niri", same),
       needs + niriOnly + writes},
      {"niri alone on a ready family", false, {}, with("fedora", [](SystemFacts&) {}), {}, needs + writes},
      {"an unknown session value", false, {}, with("unknown", [](SystemFacts&) {}), choices("sway", same),
       needs + niriOnly + writes},
      // Backup, extras and the password.
      {"backup", false, {}, with("fedora", [](SystemFacts& f) { f.HasConfigs = true; }), {},
       needs + "• Backs up your configs, then writes nexil's\n"},
      {"backup skipped", false, {}, with("fedora", [](SystemFacts& f) { f.HasConfigs = true; }),
       choices("", [](Choices& c) { c.Backup = false; }), needs + writes},
      {"extras in their order", false, {}, with("fedora", [](SystemFacts&) {}),
       choices("", [](Choices& c) { c.Extras = {"walls", "fish", "other", "yamis", "sddm"}; }),
       needs + writes + "• Downloads nexil-Walls\n• Makes fish your login shell\n• Adds the YAMIS icons\n" +
           "• Puts the pixel theme on the login screen"},
      {"password", false, {}, facts("fedora", none), {}, needs + writes + password},
  };
  // The extras case shows that lines follow the order in which the extras were chosen, and that an
  // unknown one, "other", adds no line.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Choices ch = c.choices;
    if (c.loaded) ch.Groups = c.groups;
    // Review's result has no newline at its end, but the expected texts are joined from whole
    // lines that mostly do. Trimming here lets each case end on any line.
    std::string want = c.want;
    while (!want.empty() && want.back() == '\n') want.pop_back();
    if (c.loaded) {
      EXPECT_EQ(Review(loadedGroups(), true, c.facts, ch), want);
    } else {
      EXPECT_EQ(Review(OptionalGroups(), false, c.facts, ch), want);
    }
  }
  // Nothing missing anywhere.
  std::vector<Group> all = loadedGroups();
  // Works on a copy, because the shared list is const and other tests count on its numbers.
  for (auto& g : all) g.Missing = 0;
  Choices c;
  c.Groups = {"audio", "fonts"};
  // With all counts at zero, core's included, a sentence replaces the package total. The substr
  // drops the newline at the end of the last line, as the trimming does in the loop above.
  EXPECT_EQ(Review(all, true, with("fedora", [](SystemFacts&) {}), c),
            "• Every package is already installed\n" + writes.substr(0, writes.size() - 1));
}

// Plays the user: each form is answered by the next step, which sees the
// pages as the wizard built them.
struct Script {
  struct Seen {
    Strings titles;
    Strings groups;  // what the first page held when shown
    std::string review;
    bool accessible = false;
  };
  // Step n answers form n, counted over the whole run, so question pages and Ready forms take
  // turns in one list.
  std::vector<std::function<std::expected<void, tui::FormError>(tui::Form&)>> steps;
  std::vector<Seen> seen;

  FormRunner runner() {
    // The form arrives by value, yet its fields still point to the wizard's answers, so a step's
    // edits reach them. The runner keeps a pointer to this Script, which must stay alive and in
    // place while Ask runs.
    return [this](tui::Form f) -> std::expected<void, tui::FormError> {
      Seen s;
      s.accessible = f.Accessible;
      for (const auto& g : f.Groups) {
        for (const auto& field : g.Fields) s.titles.push_back(field.Title);
      }
      // Copies the list before the step runs, so the record holds what the user was shown and not
      // what the step made of it. The field on a Ready form is no multiple choice, and its record
      // keeps an empty list.
      if (!f.Groups.empty() && f.Groups[0].Fields[0].choices) s.groups = *f.Groups[0].Fields[0].choices;
      if (!f.Groups.empty() && f.Groups[0].Fields[0].Title == "Ready") s.review = f.Groups[0].Fields[0].Description;
      // Recording comes before answering, so the size also gives the step's index: after the first
      // form it is 1 and steps[0] runs. A form beyond the script is still recorded, then gets an
      // error in place of an out-of-range access.
      seen.push_back(s);
      if (seen.size() > steps.size()) return std::unexpected(tui::FormError{"no more steps"});
      return steps[seen.size() - 1](f);
    };
  }
};

std::function<std::expected<void, tui::FormError>(tui::Form&)> choose(std::string value) {
  return [value](tui::Form& f) -> std::expected<void, tui::FormError> {
    tui::FormField& ready = f.Groups.at(0).Fields.at(0);
    EXPECT_EQ(ready.Title, "Ready");
    Strings options;
    for (const auto& o : ready.Options) options.push_back(o.Label + "=" + o.Value);
    EXPECT_EQ(options, (Strings{"Install nexil=install", "Change something=back", "Not now=quit"}));
    // Install is preselected each time Ready opens, even in the second round of the loop test,
    // where the previous answer was "back".
    EXPECT_EQ(*ready.choice, "install");
    *ready.choice = value;
    // Success here means that the form was completed. Going back or quitting is told by the chosen
    // value, not by an error.
    return {};
  };
}

TEST(Wizard, AskLoopKeepsTheAnswers) {
  const ui::Theme theme = ui::Stock(true);
  const SystemFacts f = facts("arch", [](SystemFacts& f) {
    f.Fresh = true;
    f.HasConfigs = true;
  });
  const Strings words = {"--no-fonts"};
  // The request holds pointers to the theme and the facts, so both are locals that outlive the
  // call to Ask. The true is the accessible setting, which the test later finds on the first form.
  AskRequest req{OptionalGroups(), false, "~/nexil-backup", true, &theme, &f, words};

  Script script;
  // The steps index pages by position: 0 groups, 1 extras, 2 session, 3 backup. Backup is at 3
  // because no other shell is present to put a removal page before it.
  script.steps = {
      [](tui::Form& f) -> std::expected<void, tui::FormError> {
        *f.Groups[0].Fields[0].choices = {"toolkit"};
        *f.Groups[2].Fields[0].choice = "jay";
        *f.Groups[3].Fields[0].answer = false;
        return {};
      },
      choose("back"),
      [](tui::Form& f) -> std::expected<void, tui::FormError> {
        // The second pass opens on the first one's answers.
        EXPECT_EQ(*f.Groups[2].Fields[0].choice, "jay");
        EXPECT_FALSE(*f.Groups[3].Fields[0].answer);
        // Added to the yamis that the fresh install preselected, which is why the final extras are
        // yamis and then fish.
        f.Groups[1].Fields[0].choices->push_back("fish");
        return {};
      },
      choose("install"),
  };
  auto got = Ask(req, script.runner());
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(got->Groups, Strings{"toolkit"});
  EXPECT_EQ(got->Extras, (Strings{"yamis", "fish"}));
  EXPECT_EQ(got->Compositor, "jay");
  EXPECT_FALSE(got->Backup);
  // Two rounds of question pages followed by Ready make four forms: even indexes are pages, odd
  // ones are Ready.
  ASSERT_EQ(script.seen.size(), 4u);
  const Strings pages = {"What to install", "Extras", "Where nexil runs", "Back up your current configs first?"};
  EXPECT_EQ(script.seen[0].titles, pages);
  EXPECT_EQ(script.seen[0].groups, (Strings{"audio", "toolkit", "screencapture"}));
  EXPECT_EQ(script.seen[2].groups, Strings{"toolkit"});
  EXPECT_EQ(script.seen[1].titles, Strings{"Ready"});
  EXPECT_TRUE(script.seen[0].accessible);
  // This is the first round's review, shown before fish was added, so it lists just the icons. The
  // backup was already declined, hence the plain line about writing the configs although
  // HasConfigs is set.
  EXPECT_EQ(script.seen[1].review,
            "• Installs what the shell needs\n• Updates the system first (pacman -Syu), as Arch expects\n"
            "• Installs stable Jay and sets up its native session\n• Writes the shell and its configs\n"
            "• Adds the YAMIS icons\n• Asks for your password once, right after this");
  // Only toolkit remains of the four offered groups, so the other three become --no- arguments in
  // the offered order, followed by the session. The two extras add nothing to args.
  EXPECT_EQ(got->Flags(OptionalGroups()).args,
            (Strings{"--no-audio", "--no-screencapture", "--no-fonts", "--compositor=jay"}));
}

TEST(Wizard, AskEndings) {
  const ui::Theme theme = ui::Stock(true);
  const SystemFacts f = facts("debian", none);
  AskRequest req{OptionalGroups(), false, "~/nexil-backup", false, &theme, &f, {}};
  auto pass = [](tui::Form&) -> std::expected<void, tui::FormError> { return {}; };
  auto abort = [](tui::Form&) -> std::expected<void, tui::FormError> {
    // The second member marks the error as the user's own doing. The broken runner below leaves it
    // out, and the test expects such an error not to count as cancelled.
    return std::unexpected(tui::FormError{"user aborted", true});
  };
  auto broken = [](tui::Form&) -> std::expected<void, tui::FormError> {
    return std::unexpected(tui::FormError{"open /dev/tty: no such device"});
  };
  struct Case {
    const char* name;
    decltype(Script::steps) steps;
    std::string error;
    bool cancelled;
  };
  // Choosing "Not now" and aborting a form end alike: Ask reports "cancelled", replacing the
  // form's own "user aborted". A terminal failure keeps its text and is not marked as cancelled,
  // whichever of the two forms it strikes.
  const Case cases[] = {
      {"not now", {pass, choose("quit")}, "cancelled", true},
      {"aborted pages", {abort}, "cancelled", true},
      {"aborted at Ready", {pass, abort}, "cancelled", true},
      {"no terminal", {broken}, "open /dev/tty: no such device", false},
      {"no terminal at Ready", {pass, broken}, "open /dev/tty: no such device", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Script script;
    script.steps = c.steps;
    auto got = Ask(req, script.runner());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, c.error);
    EXPECT_EQ(got.error().cancelled, c.cancelled);
    // Ask must stop at the first failure or refusal. Another form shown after it would be recorded
    // too and make this count too high.
    EXPECT_EQ(script.seen.size(), c.steps.size());
  }
}

}  // namespace
}  // namespace nexil::installer
