// `nexil __compositor-sync KIND PAYLOAD CONFIG` as the running shell and
// the login call it: the real accelerator of this build reads the user's
// niri binds, and the generated file lands in the compositor's config.d.
#include <gtest/gtest.h>

#include "tests/fakes/shell_env.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using testkit::Result;

// Feeds a copied niri configuration through the sync word and compares the generated file with a
// golden one, Lua for hyprland and TOML for umbriel. SetUp lays out the payload, the niri config
// and an empty config.d, and sync() passes the payload and a target directory to the program.
// Which accelerator reads the binds depends on NEXIL_ACCEL or, when that is unset, on the copy in
// the data home.
class CompositorSync : public testing::Test {
 protected:
  void SetUp() override {
    fakeqs::noSystemRuntimes(box_);
    fs::copy(testkit::fixture("niri-sync/payload"), payload_, fs::copy_options::recursive);
    fs::copy(testkit::fixture("niri-sync/changed"), box_.config / "niri", fs::copy_options::recursive);
    fs::create_directories(hypr_ / "config.d");
  }

  Result sync(const std::string& kind, const fs::path& config) {
    return box_.run("nexil", {"__compositor-sync", kind, payload_.string(), config.string()});
  }

  testkit::Sandbox box_;
  fs::path payload_ = box_.root / "payload";
  fs::path hypr_ = box_.config / "hypr";
};

TEST_F(CompositorSync, TheInstalledAcceleratorReadsTheBinds) {
  // No NEXIL_ACCEL: the activated accelerator of the data home.
  const fs::path installed = box_.data / "nexil/accel/current/nexil-accel";
  // install_as is given the place relative to the sandbox root, hence the conversion from the
  // absolute path.
  testkit::install_as(box_, "nexil-accel", fs::relative(installed, box_.root).string());
  Result r = sync("hyprland", hypr_);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(testkit::read_file(hypr_ / "config.d/60-from-niri.lua"),
            testkit::read_file(testkit::fixture("niri-sync/golden/changed.lua")));

  box_.env["NEXIL_ACCEL"] = (testkit::bin_dir() / "nexil-accel").string();
  // With the installed copy gone, the second sync can succeed only through the accelerator named
  // in the environment.
  fs::remove(installed);
  const fs::path umbriel = box_.config / "umbriel";
  fs::create_directories(umbriel / "config.d");
  r = sync("umbriel", umbriel);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testkit::read_file(umbriel / "config.d/60-from-niri.toml"),
            testkit::read_file(testkit::fixture("niri-sync/golden/changed.toml")));
}

TEST_F(CompositorSync, AFailingReaderEndsTheWordAndWritesNothing) {
  // The reader prints well-formed JSON and still exits with 1: the status decides, and neither its
  // output nor its "Traceback" is passed on.
  auto reader = box_.fake("accel").answer({.exit_code = 1, .out = R"({"binds": []})", .err = "Traceback"});
  box_.env["NEXIL_ACCEL"] = reader.path().string();
  Result r = sync("hyprland", hypr_);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "nexil compositor: read Niri bindings: exit status 1\n");
  EXPECT_TRUE(fs::is_empty(hypr_ / "config.d"));

  r = sync("sway", hypr_);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "nexil compositor: unsupported compositor \"sway\"\n");
  // The count is still one, from the first sync, so the unknown kind was refused before the reader
  // was started.
  EXPECT_EQ(reader.calls().size(), 1u);
}

}  // namespace
