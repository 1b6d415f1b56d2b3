/*
 * Checks the path splitting, the order in which the venv sources are tried, and the scan for PIL,
 * using directories made in a sandbox and environment variables set through ScopedEnv. The steps
 * inside a test build on each other: files and variables set early still hold for the later
 * expectations.
 */
#include "accel/palette/material/venv.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/xdg.h"
#include "tests/testkit/testkit.h"

namespace accel::material {
namespace {

namespace fs = std::filesystem;

using testkit::ScopedEnv;

TEST(Venv, Parent) {
  // The cases cover trailing slashes, doubled slashes in the middle, which are dropped with the
  // last component, and doubled leading slashes, which stay when a component follows them.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"venv/bin/python3", "venv/bin"}, {"venv/bin", "venv"}, {"venv", ""},  {"", std::nullopt},
      {"/", std::nullopt},              {"/bin", "/"},        {"//x//y/", "//x"}, {"a//b", "a"}};
  for (const auto& [path, want] : cases) EXPECT_EQ(detail::parent(path), want) << path;
}

TEST(Venv, FromProgramPathThenEnvironmentThenHome) {
  testkit::Sandbox box;
  ScopedEnv env;
  env.set("HOME", box.home.c_str());
  env.set("NEXIL_VENV", nullptr);

  fs::path venv = box.root / "venv";
  fs::create_directories(venv / "bin");
  std::string program = (venv / "bin/python3").string();
  // No pyvenv.cfg yet: the home's venv.
  EXPECT_EQ(detail::venv_dir_for(program), box.home.string() + "/.local/state/quickshell/.venv");
  // Only the presence of this file matters to the lookup; its content is not read.
  testkit::write_file(venv / "pyvenv.cfg", "home = /usr/bin\n");
  EXPECT_EQ(detail::venv_dir_for(program), venv.string());
  // A bare name has no venv of its own.
  EXPECT_EQ(detail::venv_dir_for("python3"), box.home.string() + "/.local/state/quickshell/.venv");

  // Expansion is plain text replacement with no notion of where a variable name ends, so $HOMEx
  // becomes the home followed by x.
  env.set("NEXIL_VENV", "${HOME}/a:$HOME/b:$HOMEx");
  const std::string h = box.home.string();
  EXPECT_EQ(detail::venv_dir_for("python3"), h + "/a:" + h + "/b:" + h + "x");
  EXPECT_EQ(detail::venv_dir_for(program), venv.string());  // the program's venv still wins
  // Without HOME, the password database's home, never the root's or the
  // working directory's; a venv named outright needs no home.
  env.set("NEXIL_VENV", "");
  // An empty NEXIL_VENV counts as not given, so from here on the home is needed and has to come
  // from somewhere other than HOME.
  env.set("HOME", nullptr);
  env.set("NEXIL_TEST_PASSWORD_HOME", "/pw");
  EXPECT_EQ(detail::venv_dir_for("python3"), "/pw/.local/state/quickshell/.venv");
  env.set("NEXIL_TEST_PASSWORD_HOME", "");
  EXPECT_THROW(detail::venv_dir_for("python3"), base::NoHome);
  env.set("NEXIL_VENV", "/v");
  EXPECT_EQ(detail::venv_dir_for("python3"), "/v");
}

TEST(Venv, SitePackagesHoldingPil) {
  testkit::Sandbox box;
  ScopedEnv env;
  fs::path venv = box.root / "v";
  env.set("NEXIL_VENV", venv.c_str());
  EXPECT_EQ(site_packages(), std::nullopt);  // no lib at all

  // A site-packages directory without PIL must not be accepted, whichever entry is listed first.
  fs::create_directories(venv / "lib/python3.11/site-packages/numpy");
  fs::create_directories(venv / "lib/python3.12/site-packages");
  EXPECT_EQ(site_packages(), std::nullopt);

  fs::create_directories(venv / "lib/python3.12/site-packages/PIL");
  EXPECT_EQ(site_packages(), (venv / "lib/python3.12/site-packages").string());
}

}  // namespace
}  // namespace accel::material
