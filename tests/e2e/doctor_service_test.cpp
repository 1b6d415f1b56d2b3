// The doctor's user-service step as the built program runs it against the
// stand-in user manager: a deleted unit is restored with its compositor
// wiring in fix mode, and the check that follows finds it healthy.
#include <gtest/gtest.h>

#include "tests/fakes/shell_env.h"
#include "tests/fakes/systemctl_manager.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using testkit::Result;

TEST(DoctorService, RestoresADeletedUnitAndItsWiring) {
  testkit::Sandbox box;
  const fs::path payload = box.config / "quickshell/nexil";
  fakeqs::installPayload(payload, "{}");
  fakeqs::noSystemRuntimes(box);
  box.env["NEXIL_TEST_SYSTEM_ROOT"] = (box.root / "system").string();
  testkit::write_file(payload / "assets/systemd/nexil.service",
                      testkit::read_file(testkit::fixture("shell/assets/systemd/nexil.service")));
  testkit::write_file(box.config / "nexil/version.json", "{\"installMode\": \"repo-copy\"}\n");
  testkit::write_file(box.config / "nexil/compositor", "niri\n");
  testkit::write_file(box.home / ".local/bin/nexil", "#!/bin/sh\n", fs::perms(0755));
  fakesystemctl::Manager mgr(box);
  const fs::path niri = box.root / "system/usr/lib/systemd/user/niri.service";
  testkit::write_file(niri, "[Unit]\n");
  // FragmentPath names the unit file just written under the test's system root, so the manager's
  // answer and the disk agree about niri.service.
  mgr.unit("niri.service", {{"LoadState", "loaded"}, {"FragmentPath", niri.string()}});

  const fs::path unit = box.config / "systemd/user/nexil.service";
  Result check = box.run("nexil", {"doctor", "--check", "--only=11"});
  EXPECT_EQ(check.status, 1);
  EXPECT_NE(check.out.find("User nexil.service missing"), std::string::npos) << check.out;
  // Check mode may only report: the unit must still be absent here, or the fix below would have
  // nothing to restore.
  EXPECT_FALSE(fs::exists(unit));

  Result fix = box.run("nexil", {"doctor", "-y", "--only=11"});
  EXPECT_EQ(fix.status, 0) << fix.out << fix.err;
  EXPECT_NE(fix.out.find("Restored missing user nexil.service"), std::string::npos) << fix.out;
  EXPECT_TRUE(fs::is_regular_file(unit));
  // read_symlink returns the stored target unresolved, so a relative link to the same unit would
  // fail here; a missing link throws, which also fails the test.
  EXPECT_EQ(fs::read_symlink(box.config / "systemd/user/niri.service.wants/nexil.service"), unit);
  // The test registers only niri.service itself, so this state must come from the fix run.
  EXPECT_EQ(mgr.property("nexil.service", "LoadState"), "loaded");

  Result again = box.run("nexil", {"doctor", "--check", "--only=11"});
  EXPECT_EQ(again.status, 0) << again.out;
  EXPECT_NE(again.out.find("User service file present"), std::string::npos) << again.out;
}

}  // namespace
