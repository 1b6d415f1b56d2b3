/*
 * Runs the two preflights against made-up machines and pins their messages and status codes.
 * Settings reach the code through a lookup built from a map, so the process environment matters
 * just for PATH in the last test. The graphics tests build render nodes and device directories in
 * a sandbox and point the code's two root settings at them. The Void tests pass architecture and
 * libc as settings, or put fake programs on PATH to see how their answers are read.
 */
#include "nexil/doctor/preflight.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "tests/testkit/testkit.h"

namespace nexil::doctor {
namespace {

namespace fs = std::filesystem;
using Vars = std::map<std::string, std::string>;

// The lambda keeps its own copy of the map, so the lookup may outlive the argument. A name that is
// not in the map gives an empty string, which the preflights treat as unset.
Lookup from(const Vars& vars) {
  return [vars](std::string_view name) {
    auto it = vars.find(std::string(name));
    return it == vars.end() ? std::string() : it->second;
  };
}

// Render nodes under dri/ and the kernel's device tree under sys/: each
// node's class entry links to a device directory, which for a VirtIO GPU
// holds virtio<N>/features.
class Graphics : public testing::Test {
 protected:
  // With no features the device gets no virtio directory, which the preflight takes for a GPU that
  // is not VirtIO. Otherwise the strings become virtio0/features, virtio1/features and so on.
  void node(const std::string& name, const std::vector<std::string>& features) {
    testkit::write_file(box_.root / "dri" / name, "");
    fs::path device = box_.root / "sys/devices/pci0000:00" / name;
    fs::create_directories(device);
    for (size_t i = 0; i < features.size(); ++i)
      testkit::write_file(device / ("virtio" + std::to_string(i)) / "features", features[i]);
    fs::create_directories(box_.root / "sys/class/drm" / name);
    // A relative target is resolved from the directory that holds the link, sys/class/drm/NAME, so
    // three steps up reach sys.
    fs::create_symlink("../../../devices/pci0000:00/" + name, box_.root / "sys/class/drm" / name / "device");
  }

  Preflight look(Vars vars = {}) {
    // emplace keeps an entry that is already there, so a test can pass its own NEXIL_DRI_ROOT and
    // still get the sandbox for the other root.
    vars.emplace("NEXIL_DRI_ROOT", (box_.root / "dri").string());
    vars.emplace("NEXIL_SYSFS_ROOT", (box_.root / "sys").string());
    return GraphicsPreflight(from(vars));
  }

  std::string dri(const std::string& name) const { return (box_.root / "dri" / name).string(); }

  testkit::Sandbox box_;
};

constexpr std::string_view kNoVirgl =
    "VirtIO GPU has no VirGL support. Niri cannot use this VM renderer configuration.\n"
    "Enable 3D acceleration with virtio-vga-gl or virtio-gpu-gl; lavapipe/software EGL is not a supported fallback "
    "here.";

TEST_F(Graphics, APhysicalGpuAnswersAtOnceWithItsNode) {
  node("renderD129", {});
  node("renderD128", {"0000000"});
  // In name order: the VirtIO node without VirGL first, then the GPU.
  Preflight got = look();
  EXPECT_EQ(got.Message, "DRM render node available: " + dri("renderD129"));
  EXPECT_EQ(got.Code, 0);
}

TEST_F(Graphics, VirglOnAnyNodeIsEnoughAndWithoutItTheVmIsRefused) {
  // Just the first character counts: 0101 reads as no VirGL in spite of its later ones.
  node("renderD128", {"0101"});
  node("renderD129", {"0000", "1"});
  Preflight got = look();
  // The first file of renderD129 says 0 and the second 1; the search goes on through a device's
  // files, so the second settles it.
  EXPECT_EQ(got.Message, "VirtIO VirGL render node available: " + dri("renderD129"));
  EXPECT_EQ(got.Code, 0);

  // This leaves a 0 on both nodes, so the loop ends with two accessible nodes and no VirGL, which
  // is code 3.
  fs::remove_all(box_.root / "sys/devices/pci0000:00/renderD129/virtio1");
  got = look();
  EXPECT_EQ(got.Message, kNoVirgl);
  EXPECT_EQ(got.Code, 3);
}

// Neither feature entry yields a 0 or a 1, so both nodes count as accessible without being marked
// as lacking VirGL, and the answer names no node.
TEST_F(Graphics, FeatureFilesThatSayNothingLeaveAPlainAnswer) {
  node("renderD128", {""});
  testkit::write_file(box_.root / "dri/card0", "");
  // A features entry that is a directory cannot be read.
  node("renderD130", {});
  // The entry exists, so it is listed as a feature file, but reading a byte from a directory
  // fails. Without it the device would have no VirtIO files and the answer would name renderD130.
  fs::create_directories(box_.root / "sys/devices/pci0000:00/renderD130/virtio0/features");
  Preflight got = look();
  EXPECT_EQ(got.Message, "DRM render node available.");
  EXPECT_EQ(got.Code, 0);
}

TEST_F(Graphics, NoNodeIsCodeTwoNamingTheDirectory) {
  fs::create_directories(box_.root / "dri");
  testkit::write_file(box_.root / "dri/card0", "");
  Preflight got = look();
  EXPECT_EQ(got.Message, "No accessible DRM render node was found under " + (box_.root / "dri").string() +
                             ".\nVoid must already have working kernel/firmware and Mesa or vendor graphics "
                             "support before installing nexil.");
  EXPECT_EQ(got.Code, 2);
  // A directory that is not there at all is the same answer.
  got = look({{"NEXIL_DRI_ROOT", (box_.root / "nowhere").string()}});
  EXPECT_EQ(got.Code, 2);
  EXPECT_TRUE(got.Message.starts_with("No accessible DRM render node was found under " +
                                      (box_.root / "nowhere").string() + ".\n"));
}

TEST_F(Graphics, OnlyExactlyOneSkips) {
  for (const char* value : {"true", "yes", "1 ", "0"}) {
    // No dri directory is made in this test, so a preflight that really runs ends in code 2, which
    // shows that the value did not skip it.
    EXPECT_EQ(look({{"NEXIL_SKIP_GRAPHICS_PREFLIGHT", value}}).Code, 2) << value;
  }
  Preflight got = look({{"NEXIL_SKIP_GRAPHICS_PREFLIGHT", "1"}});
  EXPECT_EQ(got.Message, "Graphics preflight skipped by NEXIL_SKIP_GRAPHICS_PREFLIGHT=1");
  EXPECT_EQ(got.Code, 0);
}

// The architecture is judged first, so aarch64 gets code 2 even beside a good glibc. Unlike the
// graphics preflight, this one skips on true as well as 1, and its message says =1 for both.
TEST(VoidReleaseProfile, ArchitectureThenLibc) {
  constexpr std::string_view kOnly = "This nexil release supports Void Linux x86_64 glibc only";
  const struct {
    Vars vars;
    std::string message;
    int code;
  } cases[] = {
      {{{"NEXIL_TEST_VOID_ARCH", "x86_64"}, {"NEXIL_TEST_VOID_LIBC", "glibc 2.39"}},
       "Void release profile supported: x86_64 / glibc 2.39",
       0},
      {{{"NEXIL_TEST_VOID_ARCH", "aarch64"}, {"NEXIL_TEST_VOID_LIBC", "glibc 2.39"}},
       "Unsupported Void architecture: aarch64\n" + std::string(kOnly) + ".",
       2},
      {{{"NEXIL_TEST_VOID_ARCH", "x86_64"}, {"NEXIL_TEST_VOID_LIBC", "musl 1.2.5"}},
       "Unsupported Void libc: musl 1.2.5\n" + std::string(kOnly) + "; musl is not a release target.",
       3},
      // "glibc" alone lacks the blank that names a version.
      {{{"NEXIL_TEST_VOID_ARCH", "x86_64"}, {"NEXIL_TEST_VOID_LIBC", "glibc"}},
       "Unsupported Void libc: glibc\n" + std::string(kOnly) + "; musl is not a release target.",
       3},
      {{{"NEXIL_SKIP_VOID_PROFILE_PREFLIGHT", "true"}, {"NEXIL_TEST_VOID_ARCH", "aarch64"}},
       "Void release-profile preflight skipped by NEXIL_SKIP_VOID_PROFILE_PREFLIGHT=1",
       0},
      {{{"NEXIL_SKIP_VOID_PROFILE_PREFLIGHT", "1"}},
       "Void release-profile preflight skipped by "
       "NEXIL_SKIP_VOID_PROFILE_PREFLIGHT=1",
       0},
      {{{"NEXIL_SKIP_VOID_PROFILE_PREFLIGHT", "yes"}, {"NEXIL_TEST_VOID_ARCH", "i686"}},
       "Unsupported Void architecture: i686\n" + std::string(kOnly) + ".",
       2},
  };
  for (const auto& c : cases) {
    Preflight got = VoidReleaseProfile(from(c.vars));
    EXPECT_EQ(got.Message, c.message);
    EXPECT_EQ(got.Code, c.code) << c.message;
  }
}

TEST(VoidReleaseProfile, ProgramsThatDoNotAnswerCountAsEmpty) {
  testkit::Sandbox box;
  testkit::ScopedEnv env;
  env.set("PATH", box.bin.c_str());
  // uname is missing: no architecture at all.
  Preflight got = VoidReleaseProfile(from({}));
  EXPECT_EQ(got.Code, 2);
  EXPECT_TRUE(got.Message.starts_with("Unsupported Void architecture: \n")) << got.Message;

  // getconf fails as it does on musl, whatever it printed.
  box.fake("uname").answer({.out = " x86_64\n"});
  box.fake("getconf").answer({.exit_code = 1, .out = "glibc 2.39\n", .err = "getconf: Unrecognized variable\n"});
  got = VoidReleaseProfile(from({}));
  // Code 3 instead of 2 shows that the white space around x86_64 was trimmed: the architecture
  // passed and the libc was refused.
  EXPECT_EQ(got.Code, 3);
  EXPECT_TRUE(got.Message.starts_with("Unsupported Void libc: unknown/musl\n")) << got.Message;
  EXPECT_EQ(box.fake("uname").calls().at(0).argv, (std::vector<std::string>{"uname", "-m"}));
  EXPECT_EQ(box.fake("getconf").calls().at(0).argv, (std::vector<std::string>{"getconf", "GNU_LIBC_VERSION"}));
}

}  // namespace
}  // namespace nexil::doctor
