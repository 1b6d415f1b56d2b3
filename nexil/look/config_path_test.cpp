/*
 * Checks ConfigPath against real directories, links and files laid out in a sandbox. Each case
 * builds its layout with a small function and names the path it expects below the configuration
 * base, and the whole table runs once for each way of finding that base.
 */
#include "nexil/look/config_path.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/testkit/testkit.h"

namespace nexil::look {
namespace {

namespace fs = std::filesystem;

TEST(ConfigPath, ProductLegacyAndLinks) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& base)> make;
    const char* want;  // under the base
  };
  const Case cases[] = {
      {"neither exists", [](const fs::path&) {}, "nexil/config.json"},
      {"a real legacy directory wins over the product's",
       [](const fs::path& b) {
         fs::create_directories(b / "vivid-lattice");
         fs::create_directories(b / "nexil");
       },
       "vivid-lattice/config.json"},
      {"a legacy link to the product directory",
       [](const fs::path& b) {
         fs::create_directories(b / "nexil");
         // The relative target resolves from the link's own directory, so the link leads to the
         // product directory beside it.
         fs::create_directory_symlink("nexil", b / "vivid-lattice");
       },
       "nexil/config.json"},
      {"a legacy link elsewhere while the product directory is missing",
       [](const fs::path& b) {
         fs::create_directories(b / "other");
         fs::create_directory_symlink(b / "other", b / "vivid-lattice");
       },
       "vivid-lattice/config.json"},
      {"a legacy link elsewhere beside the product directory",
       [](const fs::path& b) {
         fs::create_directories(b / "other");
         fs::create_directories(b / "nexil");
         fs::create_directory_symlink(b / "other", b / "vivid-lattice");
       },
       "nexil/config.json"},
      {"a legacy file is no directory", [](const fs::path& b) { testkit::write_file(b / "vivid-lattice", ""); },
       "nexil/config.json"},
  };
  // The second round sets XDG_CONFIG_HOME to an empty string, which must lead to .config under
  // HOME.
  for (bool viaHome : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (viaHome ? " (XDG_CONFIG_HOME empty)" : ""));
      // A new sandbox for each case keeps one layout from showing up in the next.
      testkit::Sandbox box;
      testkit::ScopedEnv env;
      env.set("HOME", box.home.c_str());
      env.set("XDG_CONFIG_HOME", viaHome ? "" : box.config.c_str());
      const fs::path base = viaHome ? box.home / ".config" : box.config;
      // The base exists even for "neither exists", so there only the two candidates are missing.
      fs::create_directories(base);
      c.make(base);
      EXPECT_EQ(ConfigPath(), (base / c.want).string());
    }
  }
}

}  // namespace
}  // namespace nexil::look
