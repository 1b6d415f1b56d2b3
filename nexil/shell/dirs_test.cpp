/*
 * Checks the order and defaults of the candidate directories with a made-up environment, and the
 * test for an installed payload with real files and links in a sandbox.
 */
#include "nexil/shell/dirs.h"

#include <gtest/gtest.h>

#include <map>

#include "tests/testkit/testkit.h"

namespace nexil::shell {
namespace {

Lookup from(std::map<std::string, std::string> vars) {
  // The map is captured by value, so the Lookup stays usable after the argument is gone.
  return [vars](std::string_view k) {
    auto it = vars.find(std::string(k));
    return it == vars.end() ? std::string() : it->second;
  };
}

TEST(ConfigDirsFrom, OrderAndFallbacks) {
  // The empty NEXIL_RUNTIME_DIR counts as unset and adds no entry.
  EXPECT_EQ(ConfigDirsFrom(from({{"HOME", "/h"}, {"NEXIL_RUNTIME_DIR", ""}})),
            (std::vector<std::string>{"/h/.config/quickshell/nexil", "/usr/local/share/quickshell/nexil",
                                      "/usr/share/quickshell/nexil"}));
  // XDG_CONFIG_HOME wins over HOME, so /h appears nowhere in the result.
  EXPECT_EQ(ConfigDirsFrom(from({{"HOME", "/h"},
                                 {"XDG_CONFIG_HOME", "/c"},
                                 {"NEXIL_RUNTIME_DIR", "/dev/shell"},
                                 {"NEXIL_SYSTEM_RUNTIME_DIR", "/s"},
                                 {"NEXIL_FALLBACK_SYSTEM_RUNTIME_DIR", "/f"}})),
            (std::vector<std::string>{"/dev/shell", "/c/quickshell/nexil", "/s", "/f"}));
}

TEST(Installed, ResolvesLinksAndNeedsShellQml) {
  testkit::Sandbox box;
  auto real = box.root / "payload";
  testkit::write_file(real / "shell.qml", "");
  std::filesystem::create_directory_symlink(real, box.root / "link");
  EXPECT_EQ(Installed((box.root / "link").string()), real.string());
  // Resolving also drops the trailing slash.
  EXPECT_EQ(Installed(real.string() + "/"), real.string());

  std::filesystem::create_directories(box.root / "empty");
  // The directory exists but has no shell.qml, which gives the same answer as a missing directory.
  EXPECT_EQ(Installed((box.root / "empty").string()), std::nullopt);
  EXPECT_EQ(Installed((box.root / "missing").string()), std::nullopt);
  EXPECT_EQ(Installed(""), std::nullopt);

  // An entry of any type counts, even a link that leads nowhere.
  std::filesystem::create_directories(box.root / "dangling");
  std::filesystem::create_symlink(box.root / "nowhere", box.root / "dangling" / "shell.qml");
  EXPECT_EQ(Installed((box.root / "dangling").string()), (box.root / "dangling").string());
}

}  // namespace
}  // namespace nexil::shell
