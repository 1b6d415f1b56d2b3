/*
 * Checks the addresses the build gives each tested name, the failure for unknown names, and the
 * environment override with its slash trimming and its empty case.
 */
#include "nexil/buildinfo/hosts.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "base/hooks.h"
#include "tests/testkit/testkit.h"

namespace nexil::buildinfo {
namespace {

TEST(Host, EveryHostTheProgramNamesHasAnAddress) {
  testkit::ScopedEnv env;
  // Overrides left in the environment would replace the built-in addresses, so each one is unset
  // before Host is asked.
  for (const char* name : {"NEXIL_TEST_HOST_AUR", "NEXIL_TEST_HOST_ARCH_GITLAB", "NEXIL_TEST_HOST_QUICKSHELL_DOCS",
                           "NEXIL_TEST_HOST_TERRA", "NEXIL_TEST_HOST_GEMINI"})
    env.set(name, nullptr);
  EXPECT_EQ(Host("aur"), "https://aur.archlinux.org");
  EXPECT_EQ(Host("arch-gitlab"), "https://gitlab.archlinux.org");
  EXPECT_EQ(Host("quickshell-docs"), "https://quickshell.org");
  EXPECT_EQ(Host("gemini"), "https://generativelanguage.googleapis.com");
  // The dollar reaches the program through the build's own quoting.
  EXPECT_EQ(Host("terra"), "https://repos.fyralabs.com/terra$releasever");
  // Names match exactly, case included, so "AUR" does not find "aur".
  EXPECT_THROW(Host("AUR"), std::logic_error);
  EXPECT_THROW(Host(""), std::logic_error);
}

TEST(Host, TestBuildsTakeTheEnvironmentsAddress) {
  if (!base::kTestHooks) GTEST_SKIP() << "only builds with the test hooks read the override";
  testkit::ScopedEnv env;
  // Two slashes at the end show that trimming repeats.
  env.set("NEXIL_TEST_HOST_AUR", "file:///srv/recipes//");
  env.set("NEXIL_TEST_HOST_ARCH_GITLAB", "");
  EXPECT_EQ(Host("aur"), "file:///srv/recipes");
  // An empty override is no override.
  EXPECT_EQ(Host("arch-gitlab"), "https://gitlab.archlinux.org");
}

}  // namespace
}  // namespace nexil::buildinfo
