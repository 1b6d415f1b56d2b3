#include "nexil/cmd/catalog_services.h"

#include <gtest/gtest.h>

#include <set>

namespace nexil::cmd {
namespace {

using V = std::vector<std::string>;

auto system(std::set<std::string> programs) {
  return [programs](std::string_view n) { return programs.count(std::string(n)) > 0; };
}

TEST(CatalogAction, EveryRowOfTheTable) {
  auto has = system({"pacman", "paccache"});
  struct Case {
    std::string action, manager;
    V want;
  } cases[] = {
      {"install", "pacman", {"sudo", "pacman", "-S", "--", "pkg"}},
      {"install", "apt", {"sudo", "apt", "install", "--", "pkg"}},
      {"install", "dnf", {"sudo", "dnf", "install", "--", "pkg"}},
      {"install", "yay", {"yay", "-S", "--", "pkg"}},
      {"install", "paru", {"paru", "-S", "--", "pkg"}},
      {"install", "moss", {"sudo", "moss", "pkg", "add", "--", "pkg"}},
      {"install", "xbps", {"sudo", "xbps-install", "-S", "--", "pkg"}},
      {"install", "flatpak", {"flatpak", "install", "-y", "--", "pkg"}},
      {"remove", "pacman", {"sudo", "pacman", "-Rns", "--", "pkg"}},
      {"remove", "apt", {"sudo", "apt", "remove", "--", "pkg"}},
      {"remove", "dnf", {"sudo", "dnf", "remove", "--", "pkg"}},
      {"remove", "moss", {"sudo", "moss", "pkg", "remove", "--", "pkg"}},
      {"remove", "xbps", {"sudo", "xbps-remove", "-R", "--", "pkg"}},
      {"remove", "flatpak", {"flatpak", "uninstall", "-y", "--", "pkg"}},
      {"update", "pacman", {"sudo", "pacman", "-Syu"}},
      {"update", "yay", {"yay"}},
      {"update", "paru", {"paru"}},
      {"update", "moss", {"sudo", "moss", "sync", "-u"}},
      {"update", "xbps", {"sudo", "xbps-install", "-Su"}},
      {"clean", "pacman", {"sudo", "paccache", "-rk1"}},
      {"clean", "moss", {"sudo", "moss", "cache", "prune"}},
      {"clean", "xbps", {"sudo", "xbps-remove", "-O"}},
  };
  for (const auto& c : cases) {
    auto got = catalogAction(c.action, c.manager, c.action == "install" || c.action == "remove" ? "pkg" : "", has);
    ASSERT_TRUE(got) << c.action << " " << c.manager << ": " << got.error();
    EXPECT_EQ(*got, c.want) << c.action << " " << c.manager;
  }
}

TEST(CatalogAction, RefusalsAndTheAutomaticManager) {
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
    auto got = catalogAction(c.action, c.manager, c.name, system(c.programs));
    std::string label = c.action + " " + c.manager + " '" + c.name + "'";
    if (!c.error.empty()) {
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
