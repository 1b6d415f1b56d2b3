#include "nexil/deps/classify.h"

#include <gtest/gtest.h>

#include "tests/testkit/dpkg_root.h"
#include "tests/testkit/testkit.h"

namespace nexil::deps {
namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

// The fixture root answers the real Debian tools, and only from itself.
TEST(DpkgRootFixture, TheRealToolsAnswerFromTheFixture) {
  testkit::Sandbox box;
  testkit::DpkgRoot db(box.root / "db",
                       {testkit::dpkg_installed("bash"), testkit::dpkg_config_files("oldthing"),
                        testkit::dpkg_multiarch("libfoo", "i386")},
                       {{.name = "curl", .version = "8.0-1"}});
  testkit::RunOptions opts;
  for (const auto& [k, v] : db.env()) opts.env[k] = v;
  auto q = box.run("/usr/bin/dpkg-query",
                   {"-W", "-f=${binary:Package}\\t${db:Status-Abbrev}\\n", "bash", "oldthing", "libfoo", "curl"}, opts);
  EXPECT_EQ(q.status, 1) << q.err;
  EXPECT_EQ(q.out, "bash\tii \nlibfoo:i386\tii \noldthing\trc \n");
  EXPECT_EQ(q.err.find("warning"), std::string::npos) << q.err;
  auto p = box.run("/usr/bin/apt-cache", {"policy", "curl", "oldthing"}, opts);
  EXPECT_EQ(p.status, 0) << p.err;
  EXPECT_NE(p.out.find("curl:\n  Installed: (none)\n  Candidate: 8.0-1\n"), std::string::npos) << p.out;
  EXPECT_NE(p.out.find("oldthing:\n  Installed: (none)\n  Candidate: (none)\n"), std::string::npos) << p.out;
  db.add_installed({testkit::dpkg_installed("curl")});
  auto s = box.run("/usr/bin/dpkg", {"--get-selections"}, opts);
  EXPECT_EQ(s.out, "bash\t\t\t\t\t\tinstall\ncurl\t\t\t\t\t\tinstall\nlibfoo:i386\t\t\t\t\tinstall\noldthing\t\t\t\t\tdeinstall\n");
  EXPECT_FALSE(fs::exists(db.root / "var/cache/apt/pkgcache.bin"));
}

}  // namespace
}  // namespace nexil::deps
