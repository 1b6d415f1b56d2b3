/*
 * Writes small files into a sandbox and reads them back, checking key order, the lookup through
 * XDG_CONFIG_HOME and the wording of failures.
 */
#include "nexil/cmd/shell_config.h"

#include <nlohmann/json.hpp>
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/testkit/testkit.h"

namespace nexil::cmd {
namespace {

TEST(ShellConfig, ReadsTheObjectInItsOrder) {
  testkit::Sandbox box;
  std::string path = (box.config / "nexil/config.json").string();
  testkit::write_file(path, R"({"zeta": 1, "panelFamily": "ferrow", "alpha": {"b": 2, "a": 1}})");
  auto config = loadConfigFile(path);
  ASSERT_TRUE(config) << config.error();
  // A plain nlohmann::json would sort the keys and put alpha first, so comparing the dump proves
  // that the order is kept.
  EXPECT_EQ(config->dump(), R"({"zeta":1,"panelFamily":"ferrow","alpha":{"b":2,"a":1}})");

  // loadConfig reads the file ConfigPath names.
  const char* old = std::getenv("XDG_CONFIG_HOME");
  // Copied because setenv may invalidate what getenv returned.
  std::string saved = old ? old : "";
  setenv("XDG_CONFIG_HOME", box.config.c_str(), 1);
  auto found = loadConfig();
  // Restored before the assertion, which leaves the test on failure.
  if (old) setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else unsetenv("XDG_CONFIG_HOME");
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, *config);
}

TEST(ShellConfig, Failures) {
  testkit::Sandbox box;
  std::string path = (box.root / "config.json").string();
  EXPECT_EQ(loadConfigFile(path).error(), "no config at " + path);
  // A directory is refused by regular_only and reads like an absent file.
  std::filesystem::create_directory(path);
  EXPECT_EQ(loadConfigFile(path).error(), "no config at " + path);
  std::filesystem::remove(path);

  for (const std::string text : {"", "{", "{\"a\": 1,}", "nope"}) {
    testkit::write_file(path, text);
    auto r = loadConfigFile(path);
    ASSERT_FALSE(r) << text;
    // rfind from position 0 is a prefix test; the parser's own words after the prefix are left
    // open.
    EXPECT_EQ(r.error().rfind(path + ": ", 0), 0u) << r.error();
  }
  for (const std::string text : {"[]", "\"x\"", "3", "null"}) {
    testkit::write_file(path, text);
    EXPECT_EQ(loadConfigFile(path).error(), path + " is not a JSON object") << text;
  }
}

}  // namespace
}  // namespace nexil::cmd
