// fuzzy-apps through the built accelerator, over sandbox application
// directories: the launcher's JSON line and the word's argument rules.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;

// Compares the launcher search's printed output, byte for byte, with what a small set of desktop
// entries should give. Apps fills a sandbox with entries in the user's data directory and in a
// system one, and run puts the fuzzy-apps word before the arguments it hands to the built program.
// Each test makes its own Apps, so added entries and changed variables stay within that test.
struct Apps {
  testkit::Sandbox box;
  fs::path sys = box.root / "share/applications";

  Apps() {
    box.env["XDG_DATA_DIRS"] = (box.root / "share").string();
    add(box.data / "applications", "firefox.desktop",
        "Name=Firefox\nIcon=firefox\nComment=Browse the \"Web\"\nExec=firefox %u\n");
    // Shares its file name, and so its id, with the user's entry above. The expected lines show
    // "Firefox" and not "Firefox (system)": the user's copy hides this one.
    add(sys, "firefox.desktop", "Name=Firefox (system)\n");
    add(sys, "files.desktop", "Name=Files\nIcon=org.gnome.Nautilus\n");
    add(sys, "sloppy.desktop", "Name=sloppy\n");
  }
  void add(const fs::path& dir, const std::string& file, const std::string& body) const {
    testkit::write_file(dir / file, "[Desktop Entry]\nType=Application\n" + body);
  }
  testkit::Result run(const std::vector<std::string>& args, const testkit::RunOptions& opts = {}) const {
    std::vector<std::string> argv = {"fuzzy-apps"};
    argv.insert(argv.end(), args.begin(), args.end());
    return box.run("nexil-accel", argv, opts);
  }
};

TEST(FuzzyAppsWord, PrintsTheHitsAsOneJsonLine) {
  Apps a;
  // The sloppy scores agree with 1 - edits / longer length: firfox to Firefox is one edit in 7
  // letters, 0.857, and --sloppy to sloppy is two in 8, 0.75. The other scores fall by 0.1 per
  // letter of the name, which puts Files (50039.5) ahead of Firefox (50039.3) for fi.
  struct Case {
    std::vector<std::string> args;
    const char* want;
  } cases[] = {
      {{"fire"},
       R"([{"id":"firefox.desktop","name":"Firefox","icon":"firefox","comment":"Browse the \"Web\"","score":50069.3}])"},
      {{"firfox", "--sloppy"},
       R"([{"id":"firefox.desktop","name":"Firefox","icon":"firefox","comment":"Browse the \"Web\"",)"
       R"("score":0.8571428571428572},)"
       R"({"id":"files.desktop","name":"Files","icon":"org.gnome.Nautilus","comment":"","score":0.33333333333333337}])"},
      {{}, "[]"},
      {{"   "}, "[]"},
      {{"zzzz", "--sloppy"}, "[]"},
      // The first argument is the query even when it is the flag.
      {{"--sloppy"}, R"([{"id":"sloppy.desktop","name":"sloppy","icon":"","comment":"","score":0.75}])"},
      {{"--sloppy", "firfox"}, R"([{"id":"sloppy.desktop","name":"sloppy","icon":"","comment":"","score":0.75}])"},
      {{"fi", "extra"},
       R"([{"id":"files.desktop","name":"Files","icon":"org.gnome.Nautilus","comment":"","score":50039.5},)"
       R"({"id":"firefox.desktop","name":"Firefox","icon":"firefox","comment":"Browse the \"Web\"","score":50039.3}])"},
  };
  for (const auto& c : cases) {
    auto r = a.run(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, std::string(c.want) + "\n") << testing::PrintToString(c.args);
  }
}

TEST(FuzzyAppsWord, AFifoEntryNeitherHangsNorShowsTheSystemCopy) {
  Apps a;
  fs::create_directories(a.box.data / "applications");
  ASSERT_EQ(::mkfifo((a.box.data / "applications/files.desktop").c_str(), 0644), 0);
  testkit::RunOptions opts;
  // Opening a FIFO for reading blocks while nobody writes to it, so the limit turns a hang into a
  // failed check.
  opts.timeout = std::chrono::milliseconds(10000);
  auto r = a.run({"files"}, opts);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "[]\n");
}

// An empty or relative data home counts as unset: the home's entries,
// never a decoy below the working directory.
TEST(FuzzyAppsWord, AnEmptyOrRelativeDataHomeIsTheHomes) {
  Apps a;
  // An empty value joined to "applications" would land here once the working directory is cwd; the
  // value rel would land in the next one.
  a.add(a.box.root / "cwd/applications", "fish.desktop", "Name=Fish\n");
  a.add(a.box.root / "cwd/rel/applications", "fish.desktop", "Name=Fish\n");
  for (const char* value : {"", "rel"}) {
    a.box.env["XDG_DATA_HOME"] = value;
    testkit::RunOptions opts;
    opts.cwd = a.box.root / "cwd";
    auto r = a.run({"fish"}, opts);
    EXPECT_EQ(r.out, "[]\n") << value;
  }
  a.add(a.box.home / ".local/share/applications", "fish.desktop", "Name=Fish\n");
  testkit::RunOptions opts;
  opts.cwd = a.box.root / "cwd";
  // XDG_DATA_HOME is still "rel" from the loop's last pass, so this hit can only come from the
  // home's own entry.
  auto r = a.run({"fish"}, opts);
  EXPECT_EQ(r.out, R"([{"id":"fish.desktop","name":"Fish","icon":"","comment":"","score":50069.6}])"
                   "\n");
}

}  // namespace
