#include "nexil/deps/compositor_package.h"

#include <gtest/gtest.h>

#include "tests/testkit/testkit.h"

namespace nexil::deps {
namespace {

using V = std::vector<std::string>;

TEST(HyprlandRecentEnough, ReadsTheReleaseFromTheFirstLine) {
  const std::pair<std::string, bool> cases[] = {
      {"Hyprland 0.55.0 built from branch main at commit abc", true},
      {"Hyprland 0.55 built from branch", true},
      {"Hyprland 0.56.2", true},
      {"Hyprland v1.0.0 built from branch", true},
      {"Hyprland 0.54.9 built from branch main", false},
      {"Hyprland 0.41.2", false},
      {"Hyprland, built from branch main at commit abc\nVersion 0.60.0", false},
      {"", false},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(hyprlandRecentEnough(text), want) << text;
}

class CompositorPackage : public testing::Test {
 protected:
  void SetUp() override {
    env_.set("PATH", box_.bin.c_str());
    env_.set("SKIP_ALLDEPS", nullptr);
  }
  std::pair<int, std::string> run(const V& args) {
    base::proc::StringWriter out, err;
    int code = CompositorPackageCommand(args, out, err);
    EXPECT_EQ(out.text(), "");
    return {code, err.text()};
  }
  testkit::Sandbox box_;
  testkit::ScopedEnv env_;
};

TEST_F(CompositorPackage, AcceptsOnlyAnInstalledCompositorThatAnswers) {
  const std::string usage = "usage: nexil cli compositor-package install PAYLOAD niri|umbriel|hyprland|jay\n";
  for (const V& args : {V{}, V{"install"}, V{"install", "/p"}, V{"install", "p", "niri"}, V{"install", "", "niri"},
                        V{"install", "/p", "sway"}, V{"remove", "/p", "niri"}, V{"install", "/p", "niri", "x"}}) {
    EXPECT_EQ(run(args), (std::pair<int, std::string>{2, usage})) << testing::PrintToString(args);
  }

  auto missing = [](const std::string& name) {
    return std::pair<int, std::string>{
        1,
        "compositor-package: " + name + " is not installed; installing compositors is not built into this nexil yet\n"};
  };
  EXPECT_EQ(run({"install", "/p", "niri"}), missing("Niri"));
  box_.fake("niri").answer({.out = "niri 25.08\n"});
  EXPECT_EQ(run({"install", "/p", "niri"}), (std::pair<int, std::string>{0, ""}));
  EXPECT_EQ(box_.fake("niri").calls().back().argv, (V{"niri", "--version"}));

  // Jay answers its own version word.
  auto jay = box_.fake("jay").answer({.out = "jay 1.9.0\n"});
  EXPECT_EQ(run({"install", "/p", "jay"}).first, 0);
  EXPECT_EQ(jay.calls().back().argv, (V{"jay", "version"}));

  box_.fake("umbriel").answer({.exit_code = 1});
  EXPECT_EQ(run({"install", "/p", "umbriel"}), missing("Umbriel"));

  auto hyprland = box_.fake("Hyprland").answer({.out = "Hyprland 0.54.0 built from branch main\n"});
  EXPECT_EQ(run({"install", "/p", "hyprland"}), missing("Hyprland"));
  hyprland.answer({.out = "Hyprland 0.55.1 built from branch main\n"});
  EXPECT_EQ(run({"install", "/p", "hyprland"}).first, 0);

  // Told to skip dependencies, a missing one says so.
  env_.set("SKIP_ALLDEPS", "true");
  box_.fake("umbriel").answer({});
  EXPECT_EQ(run({"install", "/p", "umbriel"}).first, 0);
  EXPECT_EQ(run({"install", "/p", "jay"}).first, 0);
  std::filesystem::remove(box_.bin / "jay");
  EXPECT_EQ(run({"install", "/p", "jay"}),
            (std::pair<int, std::string>{1, "compositor-package: compositor install skipped with --skip-deps\n"}));
}

TEST_F(CompositorPackage, AVersionCommandThatNeverAnswersIsNotUsable) {
  box_.fake("niri").answer({.hang = true});
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run({"install", "/p", "niri"}).first, 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
}  // namespace nexil::deps
