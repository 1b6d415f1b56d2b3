#include "nexil/look/config_path.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/testkit/testkit.h"

namespace nexil::look {
namespace {

TEST(ConfigPath, ProductLegacyAndLinks) {
  testkit::Sandbox box;
  const char* old = std::getenv("XDG_CONFIG_HOME");
  std::string saved = old ? old : "";
  setenv("XDG_CONFIG_HOME", box.config.c_str(), 1);
  namespace fs = std::filesystem;
  EXPECT_EQ(ConfigPath(), (box.config / "nexil/config.json").string());
  fs::create_directories(box.config / "vivid-lattice");
  fs::create_directories(box.config / "nexil");
  EXPECT_EQ(ConfigPath(), (box.config / "vivid-lattice/config.json").string());
  fs::remove(box.config / "vivid-lattice");
  fs::create_directory_symlink(box.root, box.config / "vivid-lattice");
  EXPECT_EQ(ConfigPath(), (box.config / "nexil/config.json").string());
  fs::remove(box.config / "nexil");
  EXPECT_EQ(ConfigPath(), (box.config / "vivid-lattice/config.json").string());
  if (old) setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace nexil::look
