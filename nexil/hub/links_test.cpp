/*
 * Checks linking, plugin detection and colour targets against a real directory tree in a sandbox,
 * with the theming service replaced by a recorder in the colour tests. The base fixture builds an
 * empty shell and an empty plugin directory; the tests add the links, files or manifests that
 * their cases need and call the methods directly. The colour tests extend that fixture with a
 * linked plugin and read results from two places, the recorded calls and the captured error
 * stream. Several messages are compared word for word, so a change of wording in the code shows up
 * here.
 */
#include "nexil/hub/links.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "tests/testkit/testkit.h"

namespace nexil::hub {
namespace {

namespace fs = std::filesystem;

class LinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shell = box.root / "shell";
    fs::create_directories(shell / "modules");
    env.Shell = shell.string();
    env.ConfigHome = box.config.string();
    env.Plugins = (box.data / "nexil/plugins").string();
    fs::create_directories(env.Plugins);
  }

  // Makes the folder without a plugin.json, which linking does not need; tests of builtIn or of
  // the shell's plugin list write the manifest themselves.
  fs::path plugin(const std::string& id) {
    const fs::path dir = fs::path(env.Plugins) / id;
    fs::create_directories(dir);
    return dir;
  }

  testkit::Sandbox box;
  Env env;
  fs::path shell;
};

TEST_F(LinksTest, CanLinkOnlyWhereTheHubMayPutALink) {
  fs::create_directories(shell / "modules/own");
  testkit::write_file(shell / "modules/file", "x");
  fs::create_symlink("/nowhere", shell / "modules/elsewhere");
  fs::create_symlink(plugin("other"), shell / "modules/linked");
  testkit::write_file(shell / "widgets", "not a directory");
  fs::create_directories(box.root / "real-bar");
  fs::create_symlink(box.root / "real-bar", shell / "modules/bar");

  const struct {
    std::string provides;
    int code;  // 0: allowed
    std::string msg;
  } cases[] = {
      {"modules/clock", 0, ""},
      {"modules/elsewhere", 0, ""},
      {"modules/linked", 0, ""},
      {"modules/bar/clock", 0, ""},  // the directory before the link may be a link
      {"modules/own", 3, (shell / "modules/own").string() + " already exists and was not installed from the hub; rename or remove it first"},
      {"modules/file", 3, (shell / "modules/file").string() + " already exists and was not installed from the hub; rename or remove it first"},
      {"modules/none/clock", 1, "clock goes in modules/none, which this shell does not have"},
      {"widgets/clock", 1, "clock goes in widgets, which this shell does not have"},
  };
  for (const auto& c : cases) {
    auto r = env.canLink("clock", c.provides);
    if (c.code == 0) {
      EXPECT_TRUE(r) << c.provides << ": " << r.error().Msg;
      continue;
    }
    ASSERT_FALSE(r) << c.provides;
    EXPECT_EQ(r.error().Code, c.code) << c.provides;
    EXPECT_EQ(r.error().Msg, c.msg);
  }

  Env none = env;
  none.Shell.clear();
  auto r = none.canLink("clock", "modules/clock");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Code, 1);
  EXPECT_EQ(r.error().Msg, "no nexil shell installed to link clock into; install nexil first: ./setup install");
}

TEST_F(LinksTest, LinkManagedReplacesALinkInOneRename) {
  const fs::path link = shell / "modules/clock";
  const fs::path target = plugin("clock");
  fs::create_symlink("/old/place", link);
  // What an attempt that died before its rename left behind.
  testkit::write_file(shell / "modules/clock.hub-link", "stray");

  ASSERT_TRUE(env.linkManaged("clock", "modules/clock", target.string()));
  EXPECT_EQ(fs::read_symlink(link), target);
  EXPECT_FALSE(fs::exists(fs::symlink_status(shell / "modules/clock.hub-link")));
  // The shell files are left alone.
  EXPECT_FALSE(fs::exists(shell / "plugins.list"));

  // Already right: the very same link stays.
  struct stat before {}, after {};
  ASSERT_EQ(::lstat(link.c_str(), &before), 0);
  ASSERT_TRUE(env.linkManaged("clock", "modules/clock", target.string()));
  ASSERT_EQ(::lstat(link.c_str(), &after), 0);
  // A rename would bring in a newly made link with its own inode, so an equal inode shows that the
  // early return was taken.
  EXPECT_EQ(before.st_ino, after.st_ino);

  // A new link that cannot be made leaves the old one in place.
  fs::create_directories(shell / "modules/clock.hub-link/busy");
  // remove() also deletes an empty directory, so the child "busy" is what keeps the temporary name
  // taken. symlink then fails with EEXIST before the rename, and the old link is untouched.
  auto r = env.linkManaged("clock", "modules/clock", "/new/place");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Code, 1);
  EXPECT_EQ(r.error().Msg, "symlink /new/place " + (shell / "modules/clock.hub-link").string() + ": file exists");
  EXPECT_EQ(fs::read_symlink(link), target);
}

TEST_F(LinksTest, ALinkBeingReplacedIsNeverMissing) {
  const fs::path link = shell / "modules/clock";
  const std::string a = plugin("clock-a").string(), b = plugin("clock-b").string();
  ASSERT_TRUE(env.linkManaged("clock", "modules/clock", a));
  std::atomic<bool> stop = false;
  std::atomic<int> missing = 0, reads = 0;
  std::thread reader([&] {
    char buf[4096];
    while (!stop) {
      if (::readlink(link.c_str(), buf, sizeof buf) < 0) ++missing;
      ++reads;
    }
  });
  // The link starts at a and i = 0 asks for b, so each round changes the target and none ends in
  // the early return. The last round, i = 499, is odd and leaves a.
  for (int i = 0; i < 500; ++i) {
    ASSERT_TRUE(env.linkManaged("clock", "modules/clock", i % 2 ? a : b));
  }
  stop = true;
  reader.join();
  // Without a single read, the zero count of missing links would prove nothing.
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(missing.load(), 0);
  EXPECT_EQ(fs::read_symlink(link), a);
}

TEST_F(LinksTest, LinkManagedLeavesARealDirectoryAlone) {
  const fs::path dir = shell / "modules/clock";
  testkit::write_file(dir / "Mine.qml", "Item {}\n");
  auto r = env.linkManaged("clock", "modules/clock", plugin("clock").string());
  ASSERT_FALSE(r);
  // Code 3 marks something in the way that is not a link, unlike code 1 for a missing shell or
  // directory.
  EXPECT_EQ(r.error().Code, 3);
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir)));
  EXPECT_EQ(testkit::read_file(dir / "Mine.qml"), "Item {}\n");
  EXPECT_FALSE(fs::exists(fs::symlink_status(shell / "modules/clock.hub-link")));
}

TEST_F(LinksTest, LinkRewritesTheShellFilesEvenWhenTheLinkWasRight) {
  const fs::path target = plugin("clock");
  testkit::write_file(target / "plugin.json", R"({"id":"clock","kind":"family"})");
  fs::create_symlink(target, shell / "modules/clock");
  // The link already has the right target, so linkManaged changes nothing and plugins.list can
  // come only from the refresh that link does afterwards.
  ASSERT_TRUE(env.link("clock", "modules/clock", target.string()));
  EXPECT_EQ(testkit::read_file(shell / "plugins.list"), "clock\n");

  // A refused link writes nothing.
  fs::remove(shell / "plugins.list");
  fs::create_directories(shell / "modules/real");
  // canLink refuses the real directory, and link returns before its refresh; the list was removed
  // above so that an old one cannot be taken for a new write.
  EXPECT_FALSE(env.link("real", "modules/real", plugin("real").string()));
  EXPECT_FALSE(fs::exists(shell / "plugins.list"));
}

TEST_F(LinksTest, BuiltInReadsTheModulesPluginManifest) {
  const struct {
    std::string manifest;
    bool want;
  } cases[] = {
      {R"({"id":"clock","kind":"family"})", true},
      {R"({"ID":"clock","Kind":"component","name":"Clock"})", true},
      {"{\"id\":\"clock\",\"\xE2\x84\xAAind\":\"design\"}", true},   // the Kelvin sign folds to k
      {R"({"id":"other","Id":"clock","kind":"family"})", true},    // the last key wins
      {R"({"id":"clock","id":null,"kind":"family"})", true},       // null leaves it
      {R"({"meta":{"id":"x","kind":5},"id":"clock","kind":"family"})", true},
      {" \n{\"id\":\"clock\",\"kind\":\"family\"}\n", true},
      {"{\"id\":\"clock\",\"kind\":\"family\",\"author\":\"Ren\xe9\"}", true},  // Latin-1 in a text
      {"{\"id\":\"clock\xe9\",\"kind\":\"family\"}", false},
      {R"({"id":"clock","kind":"widget"})", false},
      {R"({"id":"clock","kind":"Family"})", false},
      {R"({"id":"clocks","kind":"family"})", false},
      {R"({"id":"clock"})", false},
      {R"({"id":"clock","kind":["family"]})", false},
      {R"({"id":"clock","kind":"family","ID":5})", false},
      {R"([{"id":"clock","kind":"family"}])", false},
      {R"({"id":"clock","kind":"family"} x)", false},
      {R"({"id":"clock","kind":"family",})", false},
      {"\xEF\xBB\xBF{\"id\":\"clock\",\"kind\":\"family\"}", false},
      {"", false},
      {"null", false},
  };
  const fs::path manifest = shell / "modules/clock/plugin.json";
  // Each case overwrites the same file and asks for the same id, so the manifest text alone
  // decides the answer. A false can come from a manifest that cannot be read, from an id other
  // than "clock" or from a kind that is no plugin kind: the case with "clocks" is well-formed JSON
  // and still fails the comparison of ids.
  for (const auto& c : cases) {
    testkit::write_file(manifest, c.manifest);
    EXPECT_EQ(env.builtIn("clock"), c.want) << c.manifest;
  }
}

TEST_F(LinksTest, BuiltInThroughAHubLinkAndNotForBadIds) {
  const fs::path target = plugin("clock");
  testkit::write_file(target / "plugin.json", R"({"id":"clock","kind":"family"})");
  fs::create_symlink(target, shell / "modules/clock");
  EXPECT_TRUE(env.builtIn("clock"));
  EXPECT_FALSE(env.builtIn("weather"));  // no module at all

  // The id must be a plugin id before any file is read.
  testkit::write_file(shell / "modules/Clock/plugin.json", R"({"id":"Clock","kind":"family"})");
  testkit::write_file(shell / "modules/x/plugin.json", R"({"id":"x","kind":"family"})");
  // Both manifests match their folder names and have a plugin kind, so the refusal must come from
  // the check of the id itself.
  EXPECT_FALSE(env.builtIn("Clock"));
  EXPECT_FALSE(env.builtIn("x"));

  env.Shell.clear();
  EXPECT_FALSE(env.builtIn("clock"));
}

// A theming service that records what it was asked and answers as told.
struct Recorder {
  struct Call {
    std::string shell;
    std::vector<std::string> ids;
  };
  std::vector<Call> calls;
  std::string output;
  std::optional<Error> failure;

  // The function holds a pointer to this recorder, which must therefore outlive its use and stay
  // in place. output and failure are read at each call, so a test may set them after the service
  // was handed out.
  ThemeApply service() {
    return [this](const std::string& shell, const std::vector<std::string>& ids, std::string& out) -> Result<> {
      calls.push_back({shell, ids});
      out += output;
      if (failure) return std::unexpected(*failure);
      return {};
    };
  }
};

class ColoursTest : public LinksTest {
 protected:
  void SetUp() override {
    LinksTest::SetUp();
    // Only the plugin folder is made here; colors/targets stays absent until a test creates it.
    targets = plugin("clock") / "colors/targets";
    fs::create_symlink(plugin("clock"), shell / "modules/clock");
    env.themeApply = recorder.service();
  }

  std::string apply() {
    ::testing::internal::CaptureStderr();
    env.applyColours("clock", "modules/clock");
    return ::testing::internal::GetCapturedStderr();
  }

  fs::path targets;
  Recorder recorder;
};

TEST_F(ColoursTest, TargetIdsInLexicalOrderWithoutOptionsOrAll) {
  for (const char* name : {"kitty.json", "Foot.json", "--force.json", "all.json", "allow.json", "-x.json",
                           "notes.txt", "a-b.json", "gtk.json.bak"}) {
    testkit::write_file(targets / name, "{}");
  }
  // Names alone are looked at, so a directory ending in .json yields an id too, here "dir".
  fs::create_directories(targets / "dir.json");
  const std::string err = apply();
  ASSERT_EQ(recorder.calls.size(), 1u);
  EXPECT_EQ(recorder.calls[0].shell, env.Shell);
  // Bytes are compared, so the capital F sorts before the small letters. notes.txt and
  // gtk.json.bak drop out silently for lack of the .json ending; the three refused names are
  // reported in the same sorted order.
  EXPECT_EQ(recorder.calls[0].ids, (std::vector<std::string>{"Foot", "a-b", "allow", "dir", "kitty"}));
  EXPECT_EQ(err,
            "nexil hub: skipped clock's theming target file --force.json: a target id cannot begin with \"-\" or be \"all\"\n"
            "nexil hub: skipped clock's theming target file -x.json: a target id cannot begin with \"-\" or be \"all\"\n"
            "nexil hub: skipped clock's theming target file all.json: a target id cannot begin with \"-\" or be \"all\"\n");
}

TEST_F(ColoursTest, AFailureIsOneLineWithTheCapturedText) {
  testkit::write_file(targets / "kitty.json", "{}");
  // The blanks before "applying" and after "theme" are trimmed, while the line break inside the
  // text stays in the message.
  recorder.output = "\n  applying kitty\nkitty: no such theme \n\n";
  recorder.failure = Error{"exit status 2", 1};
  EXPECT_EQ(apply(), "nexil hub: couldn't apply clock's colours: exit status 2 applying kitty\nkitty: no such theme\n");

  // A success says nothing, whatever the child printed.
  recorder.failure.reset();
  EXPECT_EQ(apply(), "");
  EXPECT_EQ(recorder.calls.size(), 2u);
}

TEST_F(ColoursTest, NothingToApply) {
  EXPECT_EQ(apply(), "");  // no colors/targets at all
  fs::create_directories(targets);
  testkit::write_file(targets / "all.json", "{}");
  const std::string err = apply();  // only a skipped one
  EXPECT_NE(err.find("all.json"), std::string::npos);
  testkit::write_file(targets / "kitty.json", "{}");
  ::testing::internal::CaptureStderr();
  // kitty.json would now give an id to apply, so the silence here and below is due to the empty
  // provides and the empty shell.
  env.applyColours("clock", "");
  Env noShell = env;
  noShell.Shell.clear();
  noShell.applyColours("clock", "modules/clock");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // Covers the whole test: none of the four attempts reached the service.
  EXPECT_TRUE(recorder.calls.empty());
}

TEST_F(ColoursTest, WithoutAServiceTheShellsDispatcherIsAsked) {
  testkit::write_file(targets / "kitty.json", "{}");
  env.themeApply = nullptr;
  testkit::ScopedEnv vars;
  vars.set("NEXIL_ACCEL", (shell / "no-accelerator").c_str());
  // The captured output is empty, and the format puts a blank before it, hence the space at the
  // end of the line.
  EXPECT_EQ(apply(), "nexil hub: couldn't apply clock's colours: native theming dispatcher unavailable; repair or "
                     "update nexil Accel \n");
}

}  // namespace
}  // namespace nexil::hub
