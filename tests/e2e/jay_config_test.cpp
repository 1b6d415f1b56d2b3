// jay-config through the built accelerator: one setting changed with its
// comment kept, an output rule added that tomllib reads back, and a
// failure that leaves the file alone.
#include <gtest/gtest.h>

#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace {

TEST(JayConfigE2E, SetsASettingAndAnOutputRule) {
  testkit::Sandbox box;
  const auto file = box.config / "jay" / "config.toml";
  testkit::write_file(file, "# Jay\n[idle]\nminutes = 10 # before locking\n");
  auto r = box.run("nexil-accel", {"jay-config", "set", file.string(), "idle.minutes", "15"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\"idle\":{\"minutes\":15}}\n");
  EXPECT_EQ(testkit::read_file(file), "# Jay\n[idle]\nminutes = 15 # before locking\n");

  r = box.run("nexil-accel", {"jay-config", "set-output", file.string(), "DP-1", "", "scale", "1.5"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string text = testkit::read_file(file);
  EXPECT_EQ(testkit::python("import sys, tomllib\nd = tomllib.loads(sys.stdin.read())\nprint(d['outputs'], d['idle'])\n",
                            text),
            "[{'match': {'connector': 'DP-1'}, 'scale': 1.5}] {'minutes': 15}\n");

  r = box.run("nexil-accel", {"jay-config", "set", file.string(), "idle.minutes", "fifteen"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find(" at line 1 column "), std::string::npos) << r.err;
  EXPECT_EQ(testkit::read_file(file), text);
}

}  // namespace
