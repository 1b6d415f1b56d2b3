// Both programs without a usable HOME: the words that need a home take the
// password database's, and where there is none they stop with one line
// and leave the working directory as it was; nothing below it is run.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/xdg.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

// Everything below `dir`, by path relative to it.
V tree(const fs::path& dir) {
  V out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) out.push_back(fs::relative(e.path(), dir).string());
  return out;
}

// A HOME unset, empty or relative is no home of its own.
const std::optional<std::string> kNoHomes[] = {std::nullopt, "", "rel"};

TEST(NoHome, SwitchFamilyRunsNothingBelowTheWorkingDirectory) {
  testkit::Sandbox box;
  testkit::write_file(box.config / "vivid-lattice/config.json", "{}");
  const fs::path work = box.root / "work";
  const fs::path ran = box.root / "ran";
  // The programs a home taken as relative would find: they tell of a run.
  for (const char* rel : {".local/bin/nexil", "rel/.local/bin/nexil"})
    testkit::write_file(work / rel, "#!/bin/sh\necho \"$*\" >> '" + ran.string() + "'\n", fs::perms(0755));
  // The password database's home (its stand-in in test builds) holds no
  // launcher, nor does PATH.
  fs::create_directories(box.root / "pw");
  for (const auto& home : kNoHomes) {
    SCOPED_TRACE(home ? "HOME=" + *home : "HOME unset");
    testkit::RunOptions o;
    o.cwd = work;
    o.env["HOME"] = home;
    o.env["NEXIL_TEST_PASSWORD_HOME"] = (box.root / "pw").string();
    auto r = box.run("nexil-accel", {"switch-family", "waffle", R"(["bar"])"}, o);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "family switch failed: nexil launcher not found\n");
    EXPECT_FALSE(fs::exists(ran)) << testkit::read_file(ran);
  }
}

// No home at all (none in the password database either): each word that
// needs one says so in the one line and leaves the working directory and
// every place it names as they were.
TEST(NoHome, WordsThatNeedOneStopWithOneLine) {
  testkit::Sandbox box;
  const fs::path work = box.root / "work";
  fs::create_directories(work);
  const std::string state = (box.root / "state").string();
  struct Case {
    const char* program;
    V args;
  } cases[] = {
      {"nexil", {"bind", "--add", "Mod+O", "settings"}},
      {"nexil", {"hub", "status"}},
      {"nexil", {"doctor"}},
      {"nexil", {"cli", "setup-config", "prepare", state + "/shell", state + "/marker", state, state}},
      {"nexil-accel", {"japanese-dictionary", "list"}},
      {"nexil-accel", {"switch-family", "waffle", R"(["bar"])"}},
  };
  for (const auto& home : kNoHomes) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.program) + " " + c.args.front() + (home ? " HOME=" + *home : " HOME unset"));
      testkit::RunOptions o;
      o.cwd = work;
      o.env["HOME"] = home;
      o.env["NEXIL_TEST_PASSWORD_HOME"] = "";
      for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
        o.env[name] = std::nullopt;
      auto r = box.run(c.program, c.args, o);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, std::string(c.program) + ": " + std::string(base::NoHome::message()) + "\n");
      EXPECT_EQ(tree(work), V{});
      EXPECT_FALSE(fs::exists(state));
    }
  }
}

}  // namespace
