#include "nexil/doctor/env.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <optional>

#include "nexil/doctor/error.h"
#include "tests/testkit/testkit.h"

namespace nexil::doctor {
namespace {

namespace fs = std::filesystem;

// The variables NewEnv reads, pointed into a sandbox and put back after.
class DoctorEnv : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* n : {"XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "HOME", "NEXIL_RUNTIME_DIR", "NEXIL_SYSTEM_RUNTIME_DIR",
                          "NEXIL_FALLBACK_SYSTEM_RUNTIME_DIR"}) {
      const char* v = getenv(n);
      saved_[n] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    setenv("HOME", box_.home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", box_.config.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", box_.runtime.c_str(), 1);
    setenv("NEXIL_SYSTEM_RUNTIME_DIR", (box_.root / "system").c_str(), 1);
    setenv("NEXIL_FALLBACK_SYSTEM_RUNTIME_DIR", (box_.root / "fallback").c_str(), 1);
    unsetenv("NEXIL_RUNTIME_DIR");
  }
  void TearDown() override {
    for (auto& [n, v] : saved_) v ? setenv(n.c_str(), v->c_str(), 1) : unsetenv(n.c_str());
  }

  void shellAt(const fs::path& dir) { testkit::write_file(dir / "shell.qml", ""); }

  testkit::Sandbox box_;
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(DoctorEnv, RuntimeHomeIsTheSessionsRuntimeDirectory) {
  EXPECT_EQ(NewEnv().RuntimeHome, box_.runtime.string());
  setenv("XDG_RUNTIME_DIR", "", 1);
  EXPECT_EQ(NewEnv().RuntimeHome, "/run/user/" + std::to_string(getuid()));
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(NewEnv().RuntimeHome, "/run/user/" + std::to_string(getuid()));
}

TEST_F(DoctorEnv, RuntimeDirIsTheFirstCandidateThatHoldsTheShell) {
  EXPECT_EQ(NewEnv().RuntimeDir, "");

  shellAt(box_.root / "fallback");
  EXPECT_EQ(NewEnv().RuntimeDir, (box_.root / "fallback").string());
  shellAt(box_.config / "quickshell/nexil");
  EXPECT_EQ(NewEnv().RuntimeDir, (box_.config / "quickshell/nexil").string());

  // An override that does not hold the shell is passed over.
  setenv("NEXIL_RUNTIME_DIR", (box_.root / "override").c_str(), 1);
  EXPECT_EQ(NewEnv().RuntimeDir, (box_.config / "quickshell/nexil").string());
  shellAt(box_.root / "override");
  EXPECT_EQ(NewEnv().RuntimeDir, (box_.root / "override").string());
}

TEST(DoctorError, PinnedArtifactSurvivesWrapping) {
  Error pinned = PinnedArtifact();
  EXPECT_EQ(pinned.text, "could not download or verify the pinned artifact");
  EXPECT_TRUE(pinned.pinnedArtifact);
  Error caused = PinnedArtifact("HTTP 404 from example.org");
  EXPECT_EQ(caused.text, "could not download or verify the pinned artifact: HTTP 404 from example.org");

  Error wrapped = Wrap("web engine", Wrap("fetch", caused));
  EXPECT_EQ(wrapped.text,
            "web engine: fetch: could not download or verify the pinned artifact: HTTP 404 from example.org");
  EXPECT_TRUE(wrapped.pinnedArtifact);

  // Only the failure itself counts, not a message that reads like it.
  Error lookalike = Wrap("web engine", Error{std::string(kPinnedArtifact)});
  EXPECT_FALSE(lookalike.pinnedArtifact);
}

}  // namespace
}  // namespace nexil::doctor
