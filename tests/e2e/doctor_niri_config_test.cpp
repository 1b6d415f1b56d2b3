// The doctor's compositor configuration step as the built program reports
// and mends it: a niri include that was deleted comes back from the
// payload's defaults, and a configuration niri rejects is shown with niri's
// own words, its colours removed.
#include <gtest/gtest.h>

#include "tests/e2e/doctor_steps.h"
#include "tests/fakes/shell_env.h"
#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using testkit::Result;

class DoctorNiriConfig : public testing::Test {
 protected:
  void SetUp() override {
    payload_ = box_.config / "quickshell/nexil";
    fakeqs::installPayload(payload_, "{}");
    fakeqs::noSystemRuntimes(box_);
    fakeqs::niriSession(box_);
    box_.fake("niri");
    niri_ = box_.config / "niri";
    testkit::write_file(niri_ / "config.kdl",
                        "include \"config.d/60-extra.kdl\"\n"
                        "binds {\n    Mod+Tab { spawn \"nexil\" \"overview\" \"toggle\"; }\n}\n");
    testkit::write_file(payload_ / "defaults/niri/config.d/60-extra.kdl", "layout {\n    gaps 12\n}\n");
  }

  std::string report(const std::vector<std::string>& args) { return doctorsteps::report(box_, args, status_); }

  testkit::Sandbox box_;
  fs::path payload_, niri_;
  int status_ = -1;
};

TEST_F(DoctorNiriConfig, ADeletedIncludeIsRestoredAndThenValid) {
  const std::string extra = (niri_ / "config.d/60-extra.kdl").string();
  EXPECT_EQ(report({"doctor", "--check", "--json", "--only=24"}),
            "24 fixable\n"
            "  fixable Niri reads a file that is gone: " + extra + "\n");
  EXPECT_EQ(status_, 1);
  EXPECT_FALSE(fs::exists(extra));

  EXPECT_EQ(report({"doctor", "-y", "--json", "--only=24"}),
            "24 fixed\n"
            "  fixed Restored " + extra + "\n");
  EXPECT_EQ(status_, 0);
  EXPECT_EQ(testkit::read_file(extra), "layout {\n    gaps 12\n}\n");

  EXPECT_EQ(report({"doctor", "--check", "--json", "--only=24"}),
            "24 pass\n"
            "  pass Niri config valid\n");
  EXPECT_EQ(status_, 0);
}

TEST_F(DoctorNiriConfig, ARejectedConfigShowsNirisLines) {
  testkit::write_file(niri_ / "config.d/60-extra.kdl", "layout {\n    gaps 12\n");
  Result r = box_.run("nexil", {"doctor", "--check", "--only=24"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  // The hints are niri's error lines, without its colour sequences.
  EXPECT_NE(r.out.find("  24  ✗  Compositor config\n"
                       "      ├── ✗ Niri config has errors: Niri keeps the last one that worked, and none at the next "
                       "login\n"
                       "      ├── Error: "),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
}

}  // namespace
