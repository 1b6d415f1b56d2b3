/*
 * Tests catalogAction alone, with the installed programs given as a set, so the results do not
 * depend on the machine and no package command runs. The first test walks the supported pairs of
 * action and manager and checks rules common to them, then compares a few commands word for word.
 * The second covers refusals and the choice of an automatic manager.
 */
#include "nexil/cmd/catalog_services.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace nexil::cmd {
namespace {

using V = std::vector<std::string>;

// Builds the predicate catalogAction asks about programs. The set is captured by value because the
// lambda outlives the parameter.
auto system(std::set<std::string> programs) {
  return [programs](std::string_view n) { return programs.count(std::string(n)) > 0; };
}

// What every action must hold, whatever its words: the package name comes
// only after "--", so that no name can read as an option; root comes only
// through sudo, and never for the AUR helpers or flatpak, which refuse to
// run as root or would install for root instead of the user.
TEST(CatalogAction, NamesAfterDashesAndRootOnlyThroughSudo) {
  // paccache is needed for the pacman clean row, which is refused without it. The other managers
  // can be absent from this set because a manager named outright is not looked up.
  auto has = system({"pacman", "paccache"});
  const std::set<std::string> asUser = {"yay", "paru", "flatpak"};
  const struct {
    std::string action;
    std::vector<std::string> managers;
  } actions[] = {
      {"install", {"pacman", "apt", "dnf", "yay", "paru", "moss", "xbps", "flatpak"}},
      {"remove", {"pacman", "apt", "dnf", "moss", "xbps", "flatpak"}},
      {"update", {"pacman", "yay", "paru", "moss", "xbps"}},
      {"clean", {"pacman", "moss", "xbps"}},
  };
  // Only install and remove take a package name; the other actions refuse one, so they are called
  // with an empty name.
  for (const auto& a : actions) {
    const bool named = a.action == "install" || a.action == "remove";
    for (const auto& manager : a.managers) {
      SCOPED_TRACE(a.action + " " + manager);
      auto got = catalogAction(a.action, manager, named ? "somepkg" : "", has);
      ASSERT_TRUE(got) << got.error();
      ASSERT_FALSE(got->empty());
      // Tested in both directions: sudo must come first for the system managers and must not for
      // the three run as the user.
      EXPECT_EQ((*got)[0] == "sudo", !asUser.contains(manager));
      const std::string program = (*got)[0] == "sudo" ? got->at(1) : (*got)[0];
      EXPECT_FALSE(program.empty());
      if (named) {
        ASSERT_GE(got->size(), 2u);
        // The name must be the last word with the dashes right before it; the count after this
        // shows that it does not also appear earlier.
        EXPECT_EQ(V(got->end() - 2, got->end()), (V{"--", "somepkg"}));
        EXPECT_EQ(std::count(got->begin(), got->end(), "somepkg"), 1);
      } else {
        EXPECT_EQ(std::count(got->begin(), got->end(), "--"), 0);
      }
    }
  }
  // A few rows word for word.
  const struct {
    std::string action, manager;
    V want;
  } rows[] = {
      {"install", "moss", {"sudo", "moss", "pkg", "add", "--", "pkg"}},
      {"remove", "pacman", {"sudo", "pacman", "-Rns", "--", "pkg"}},
      {"update", "xbps", {"sudo", "xbps-install", "-Su"}},
      {"clean", "pacman", {"sudo", "paccache", "-rk1"}},
  };
  for (const auto& r : rows) {
    auto got = catalogAction(r.action, r.manager, r.action == "install" || r.action == "remove" ? "pkg" : "", has);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, r.want) << r.action << " " << r.manager;
  }
}

TEST(CatalogAction, RefusalsAndTheAutomaticManager) {
  // A non-empty error means that a refusal with exactly that text is expected, and want is then
  // not looked at; otherwise want is the whole command. The cases differ in programs as well as
  // words: updating under auto gives paru when only that helper is installed, and yay once both
  // are.
  struct Case {
    std::set<std::string> programs;
    std::string action, manager, name;
    V want;
    std::string error;
  } cases[] = {
      {{"pacman"}, "remove", "yay", "pkg", {}, "no supported package manager found"},
      {{"pacman"}, "update", "apt", "", {}, "no supported package manager found"},
      {{"pacman"}, "clean", "flatpak", "", {}, "no supported package manager found"},
      {{"pacman"}, "frobnicate", "pacman", "", {}, "no supported package manager found"},
      {{"pacman"}, "install", "pacman", "", {}, "invalid package name"},
      {{"pacman"}, "install", "pacman", "-x", {}, "invalid package name"},
      {{"pacman"}, "remove", "pacman", "foo bar", {}, "invalid package name"},
      {{"pacman"}, "install", "pacman", "a/b", {}, "invalid package name"},
      {{"pacman"}, "update", "pacman", "foo", {}, "unexpected package name"},
      {{"pacman"}, "clean", "pacman", "", {}, "paccache is unavailable; install pacman-contrib"},
      {{"pacman", "paru"}, "update", "auto", "", {"paru"}, ""},
      {{"pacman", "paru", "yay"}, "update", "auto", "", {"yay"}, ""},
      {{"pacman", "paru"}, "install", "auto", "firefox", {"sudo", "pacman", "-S", "--", "firefox"}, ""},
      {{"pacman", "paru"}, "install", "auto-aur", "firefox", {"paru", "-S", "--", "firefox"}, ""},
      {{"pacman"}, "install", "auto-aur", "firefox", {"sudo", "pacman", "-S", "--", "firefox"}, ""},
      {{"apt"}, "install", "auto", "vim", {}, "unsupported automatic package action"},
      {{"dnf"}, "remove", "auto", "vim", {}, "unsupported automatic package action"},
      {{"xbps-query", "xbps-install", "xbps-remove"}, "update", "auto", "", {"sudo", "xbps-install", "-Su"}, ""},
      {{}, "update", "auto", "", {}, "no supported package manager found"},
      {{"pacman"}, "install", "pacman", "lib32-gcc@9+._x", {"sudo", "pacman", "-S", "--", "lib32-gcc@9+._x"}, ""},
  };
  for (const auto& c : cases) {
    // Each case gets its own set of programs, so the automatic manager is chosen afresh from that
    // set alone.
    auto got = catalogAction(c.action, c.manager, c.name, system(c.programs));
    std::string label = c.action + " " + c.manager + " '" + c.name + "'";
    if (!c.error.empty()) {
      // The assertion must stop the test here, since error() may be called only on a result that
      // holds no value; the same goes for dereferencing in the other branch.
      ASSERT_FALSE(got) << label;
      EXPECT_EQ(got.error(), c.error) << label;
    } else {
      ASSERT_TRUE(got) << label << ": " << got.error();
      EXPECT_EQ(*got, c.want) << label;
    }
  }
}

}  // namespace
}  // namespace nexil::cmd
