/*
 * Runs the Qt theming, shell profile and graphics checks of a desktop, each adding its outcome to
 * the step it is given as pass, fail, hint or repairable lines. The distribution name in the
 * checker's Env picks the hint text and decides whether the graphics preflight runs at all.
 * Nothing on disk is changed while the profiles are checked here: a repair is stored in its line
 * as a callback and runs when somebody calls it.
 */
#include "nexil/doctor/desktop_env.h"

#include <cstdlib>
#include <map>
#include <string>

#include "base/proc.h"
#include "base/read_file.h"
#include "nexil/doctor/checks.h"
#include "nexil/doctor/dependencies.h"
#include "nexil/doctor/helpers.h"
#include "nexil/doctor/session_repairs.h"
#include "nexil/session/launch.h"
#include "nexil/text/text.h"

namespace nexil::doctor {

namespace {

// One hint a distribution, with the last for every other.
std::string byOS(const std::string& os, const std::map<std::string, std::string, std::less<>>& table,
                 const std::string& otherwise) {
  auto it = table.find(os);
  return it == table.end() ? otherwise : it->second;
}

constexpr std::string_view kDarklySource = "https://github.com/Bali10050/Darkly";

}  // namespace

// The comparison comes before the test for a missing line feed, so an unterminated last line
// counts too. With "x\n# nexil environment" the first pass compares "x" and drops two bytes; the
// second finds no line feed, compares the whole rest and returns true.
bool carriesEnvironmentBlock(std::string_view profile) {
  while (true) {
    size_t nl = profile.find('\n');
    if (profile.substr(0, nl) == "# nexil environment") return true;
    if (nl == std::string_view::npos) return false;
    profile.remove_prefix(nl + 1);
  }
}

void qtTheming(checker& c, step& s) {
  const std::string& os = c.e.OS;
  bool integration = anyFile(pluginDirs("platformthemes"), "KDEPlasmaPlatformTheme6.so");
  if (integration) {
    // The platform theme setting is looked at only with the plugin present, so a missing plugin
    // gives one failure and its hint.
    qtPlatformTheme(c, s);
  } else {
    s.fail("plasma-integration not installed (Qt apps will have broken colors)");
    s.hint(byOS(os,
                {{"arch", "Run: sudo pacman -S plasma-integration"},
                 {"void", "Run: ./setup install (repairs the managed Void provider)"},
                 {"debian", "Run: sudo apt install plasma-integration"},
                 {"ubuntu", "Run: sudo apt install plasma-integration"},
                 {"fedora", "Run: sudo dnf install plasma-integration"},
                 {"aerynos", "Run: sudo moss pkg add plasma-integration"}},
                "Install plasma-integration using your package manager"));
  }

  if (anyFile(pluginDirs("styles"), "darkly6.so")) {
    s.pass("Darkly Qt style OK");
  } else {
    s.fail("Darkly Qt style not installed (Qt apps won't have Material You style)");
    s.hint(byOS(os,
                {{"arch", "Run: yay -S darkly-bin"},
                 {"void", "Run: ./setup install (repairs the pinned Darkly provider)"},
                 {"aerynos", "Run: ./setup install (repairs the pinned Darkly provider)"}},
                "Install darkly from: " + std::string(kDarklySource)));
  }

  // Without the integration plugin the step ends here and says nothing about kde-cli-tools.
  if (!integration) return;
  // Either program name is enough, as the tool may be installed with or without the 6 suffix.
  if (!lookPath("keditfiletype").empty() || !lookPath("keditfiletype6").empty()) {
    s.pass("kde-cli-tools OK");
    return;
  }
  s.fail("kde-cli-tools not installed (Dolphin 'Open With' dialog won't work)");
  s.hint(byOS(os,
              {{"arch", "Run: sudo pacman -S kde-cli-tools"},
               {"void", "Run: sudo xbps-install -S kde-cli-tools"},
               {"debian", "Run: sudo apt install kde-cli-tools"},
               {"ubuntu", "Run: sudo apt install kde-cli-tools"},
               {"fedora", "Run: sudo dnf install kde-cli-tools"},
               {"aerynos", "Run: sudo moss pkg add kde-cli-tools"},
               {"opensuse", "Run: sudo zypper install kde-cli-tools6"}},
              "Install kde-cli-tools using your package manager"));
}

void environment(checker& c, step& s) {
  legacyAllocatorEnvironment(c, s);
  bool offered = false;
  for (std::string_view shell : {"bash", "zsh"}) {
    std::string path = joinPath(c.e.Home, shell == "bash" ? ".bashrc" : ".zshrc");
    auto content = base::read_file(path, {.follow_link = true});
    if (!content) {
      const base::ReadError& e = content.error();
      // A profile that does not exist is skipped in silence; any other error, such as a directory
      // in its place, becomes a failure and the loop goes on to the next shell.
      if (e.step == base::ReadError::Step::Open && e.code == ENOENT) continue;
      s.fail("Could not read shell profile: " + std::string(e.step == base::ReadError::Step::Open ? "open " : "read ") +
             path + ": " + base::proc::ErrnoText(e.code));
      continue;
    }
    if (carriesEnvironmentBlock(*content) || nixManaged(path)) continue;
    offered = true;
    // The callback runs after this loop has ended, so it owns its path, shell name and text. It
    // passes on the text as read now, even if the file has changed by then.
    s.mend("Shell profile missing nexil environment: " + path, "Added nexil environment to " + path,
           [path, shell = std::string(shell), read = std::move(*content)] {
             return repairShellProfile(path, shell, read);
           });
  }
  // Only an offered repair holds this line back. A read failure or an allocator line can therefore
  // stand beside the pass.
  if (!offered) s.pass("Shell environment variables OK");
}

void graphics(checker& c, step& s) {
  if (c.e.OS != "void") {
    s.pass("Graphics preflight not required for " + (c.e.OS.empty() ? std::string("this distro") : c.e.OS));
    return;
  }
  addPreflight(s, GraphicsPreflight(c.e.Getenv ? c.e.Getenv : Lookup([](std::string_view) { return std::string(); })));
}

// Trailing line feeds go first, so they never end up in the hint. "A\nB\n\n" with code 3 gives the
// failure "A" and the hint "B"; with code 0 it gives just the pass "A", and "B" is dropped.
void addPreflight(step& s, const Preflight& answer) {
  std::string_view message = answer.Message;
  while (message.ends_with('\n')) message.remove_suffix(1);
  size_t nl = message.find('\n');
  std::string first(message.substr(0, nl));
  std::string rest = nl == std::string_view::npos ? std::string() : std::string(message.substr(nl + 1));
  if (answer.Code != 0) {
    s.fail(first);
    if (!rest.empty()) s.hint(rest);
    return;
  }
  s.pass(first);
}

}  // namespace nexil::doctor
