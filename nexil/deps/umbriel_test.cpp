/*
 * Checks the pin parser, the job count, the test for a current build and the whole source build.
 * The first two work on plain text; InstalledBuild lays out a prefix by hand and asks the library
 * functions directly. SourceBuild runs the helper command against a local HTTP server, a fake
 * meson and a sandboxed sudo, then compares the logged commands, the installed files and the
 * record. The sandbox is set up before a command runs, because paths, hosts and the user id are
 * taken from its environment.
 */
#include "nexil/deps/umbriel.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "nexil/deps/testing/compositor_fixtures.h"
#include "nexil/deps/testing/provider_machine.h"
#include "tests/testkit/http_server.h"
#include "tests/testkit/testkit.h"

namespace nexil::deps {
namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;
using testing::Outcome;

// Pins of the right shape with a different fill for each, so that two swapped fields would show.
// The digests belong to no archive, which is why SourceBuild computes its own.
const std::string kCommit(40, 'a');
const std::string kPortalCommit = std::string(39, 'b') + "c";
const std::string kSum(64, '1');
const std::string kPortalSum(64, '2');

using testing::umbrielPinLines;
using testing::writeUmbrielPins;

TEST(LoadUmbrielPins, OnlyPlainFirstColumnAssignmentsCount) {
  testkit::Sandbox box;
  const fs::path payload = box.root / "payload";
  const std::string good = umbrielPinLines(kCommit, kSum, kPortalCommit, kPortalSum);
  const std::string invalid = "invalid Umbriel source pins in " + payload.string();
  // Each row pairs a script text with its exact error. The first repeats a pin with the same value
  // and is still a duplicate; the others leave at least one pin missing or malformed and share one
  // message.
  const std::pair<std::string, std::string> failing[] = {
      {good + "UMBRIEL_COMMIT=\"" + kCommit + "\"\n", "duplicate source pin UMBRIEL_COMMIT"},
      {"export UMBRIEL_COMMIT=\"" + kCommit + "\"\nexport UMBRIEL_SHA256=\"" + kSum +
           "\"\nexport UMBRIEL_PORTAL_COMMIT=\"" + kPortalCommit + "\"\nexport UMBRIEL_PORTAL_SHA256=\"" +
           kPortalSum + "\"\n",
       invalid},
      {umbrielPinLines(" " + kCommit, kSum, kPortalCommit, kPortalSum), invalid},
      {umbrielPinLines(std::string(40, 'A'), kSum, kPortalCommit, kPortalSum), invalid},
      {umbrielPinLines(kCommit, kSum, kPortalCommit, std::string(63, '2')), invalid},
      {umbrielPinLines(kCommit, kSum, kPortalCommit, kPortalSum + "\r"), invalid},
      {"", invalid},
  };
  // The file is written anew for every row.
  for (const auto& [text, want] : failing) {
    writeUmbrielPins(payload, text);
    auto pins = LoadUmbrielPins(payload.string());
    ASSERT_FALSE(pins.has_value()) << text;
    EXPECT_EQ(pins.error(), want) << text;
  }

  // Indented and CRLF lines beside the real ones are not pins, so not
  // duplicates either; other keys and comments are the script's own.
  writeUmbrielPins(payload, "  UMBRIEL_COMMIT=\"" + std::string(40, 'f') + "\"\nUMBRIEL_COMMIT=\"x\"\r\n" + good +
                         "OTHER_PIN=\"1\"\nUMBRIEL_SHA256=unquoted\n");
  // The unquoted UMBRIEL_SHA256 line follows the real one, yet it is neither a duplicate nor an
  // override, because a value without quotes is not a pin.
  auto pins = LoadUmbrielPins(payload.string());
  ASSERT_TRUE(pins.has_value()) << pins.error();
  EXPECT_EQ(*pins, (UmbrielPins{kCommit, kSum, kPortalCommit, kPortalSum}));
  EXPECT_EQ(pins->Identity(), kCommit + ":" + kPortalCommit);
  auto sources = pins->sources();
  EXPECT_EQ(sources[0].project, "umbriel");
  EXPECT_EQ(sources[0].options, (V{"-Dtests=disabled", "-Dharness=disabled"}));
  EXPECT_EQ(sources[1].project, "xdg-desktop-portal-umbriel");
  EXPECT_EQ(sources[1].commit, kPortalCommit);
  EXPECT_EQ(sources[1].options, (V{"-Dtests=false"}));

  // No file was written under this payload, so the read error comes through unchanged with the
  // full path.
  EXPECT_EQ(LoadUmbrielPins((box.root / "none").string()).error(),
            "open " + (box.root / "none").string() + "/sdata/lib/user-providers.sh: no such file or directory");
}

// The rows cover the division and both limits. 2900000 kB holds one full share of 1500000 and
// 3000000 exactly two; 6000000 would allow 4 jobs but 2 processors cap it at 2, and 0 processors
// still give 1. In the row with two MemAvailable lines the first has no number, so the second
// decides.
TEST(UmbrielJobs, OneJobPerOneAndAHalfMillionKilobytes) {
  const std::tuple<std::string, int, int> cases[] = {
      {"MemTotal: 8000000 kB\nMemAvailable:    2900000 kB\n", 16, 1},
      {"MemAvailable: 6000000 kB\n", 2, 2},
      {"MemAvailable: 6000000 kB\n", 16, 4},
      {"MemAvailable: 3000000 kB\n", 16, 2},
      {"MemAvailable: 6000000 kB\n", 0, 1},
      {"MemAvailable: lots kB\n", 16, 1},
      {"MemAvailable:\nMemAvailable: 6000000 kB\n", 16, 4},
      {"MemTotal: 6000000 kB\n", 16, 1},
      {"", 8, 1},
  };
  for (const auto& [meminfo, cpus, want] : cases) EXPECT_EQ(umbrielJobs(meminfo, cpus), want) << meminfo << cpus;
}

// A prefix with both programs, copies of a real ELF that the real ldd
// accepts, and the provider record.
class InstalledBuild : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sandbox's own directory comes first, so a faked ldd hides the real one, which is
    // otherwise found in the system directories.
    env_.set("PATH", (box_.bin.string() + ":/usr/bin:/bin").c_str());
    for (const char* program : {"bin/umbriel", "libexec/xdg-desktop-portal-umbriel"}) {
      fs::create_directories((prefix_ / program).parent_path());
      fs::copy_file("/bin/true", prefix_ / program);
    }
    record(pins_.Identity() + "\n");
  }
  void record(const std::string& text) {
    fs::create_directories(box_.data / "nexil/providers");
    testkit::write_file(umbrielRecord(box_.data.string()), text);
  }
  // Uses the real query function, so ldd is looked up through the PATH set above.
  bool current() { return UmbrielBuildCurrent(RealSystem().Query, prefix_.string(), box_.data.string(), pins_); }

  testkit::Sandbox box_;
  testkit::ScopedEnv env_;
  // Initialised from box_, which therefore has to be declared before it.
  fs::path prefix_ = box_.root / "usr/local";
  UmbrielPins pins_{kCommit, kSum, kPortalCommit, kPortalSum};
};

TEST_F(InstalledBuild, TheRecordMustNameBothPins) {
  EXPECT_TRUE(current());
  // Spaces, tabs and blank lines around the identity are trimmed before the comparison.
  record("  " + pins_.Identity() + " \t\n\n");
  EXPECT_TRUE(current());
  // The compositor's commit alone is half an identity and does not match; the x added below shows
  // that a longer text does not match either.
  record(kCommit + "\n");
  EXPECT_FALSE(current());
  record(pins_.Identity() + "x\n");
  EXPECT_FALSE(current());
  fs::remove(umbrielRecord(box_.data.string()));
  EXPECT_FALSE(current());
  // Puts a valid record back, so that the missing portal is the one reason left for the refusal.
  record(pins_.Identity());
  fs::remove(prefix_ / "libexec/xdg-desktop-portal-umbriel");
  EXPECT_FALSE(current());
}

TEST_F(InstalledBuild, ABuiltProgramIsAnELFWhoseLibrariesLoad) {
  auto runs = [](const fs::path& p) { return builtBinaryRuns(RealSystem().Query, p.string()); };
  const fs::path elf = prefix_ / "bin/umbriel";
  EXPECT_TRUE(runs(elf));
  fs::create_symlink(elf, box_.root / "link");
  EXPECT_TRUE(runs(box_.root / "link"));
  // The script is executable and would run, but it does not start with the ELF magic.
  testkit::write_file(box_.root / "script", "#!/bin/sh\nexit 0\n", fs::perms(0755));
  EXPECT_FALSE(runs(box_.root / "script"));
  fs::copy_file("/bin/true", box_.root / "plain");
  // Takes the execute bits from a real ELF file, so the mode alone causes the refusal.
  fs::permissions(box_.root / "plain", fs::perms(0644));
  EXPECT_FALSE(runs(box_.root / "plain"));
  // A directory usually has execute bits too; it is refused because it is not a regular file.
  EXPECT_FALSE(runs(prefix_ / "bin"));
  EXPECT_FALSE(runs(box_.root / "absent"));
  // A library that cannot be found.
  box_.fake("ldd").answer({.out = "\tlibwlroots-0.20.so => not found\n"});
  // Here the text of the output gives the refusal, while the answer below sets just the exit code,
  // so both halves of the ldd condition are covered.
  EXPECT_FALSE(runs(elf));
  box_.fake("ldd").answer({.exit_code = 1});
  EXPECT_FALSE(runs(elf));
}

// The whole source build through the helper command: archives from a local
// server, a fake meson that makes real ELF files, root through the
// sandboxed sudo.
class SourceBuild : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(server_.port(), 0);
    // Redirects the host that the build looks up as "umbriel-forge" to the local server, where the
    // archives are served.
    m_.env.set("NEXIL_TEST_HOST_UMBRIEL_FORGE", server_.url("/files/forge").c_str());
    m_.osRelease("ID=void\nNAME=\"Void\"\n");
    fs::create_directories(m_.sys / "proc");
    // 2900000 kB gives one job whatever the number of processors, so the expected "-j 1" holds on
    // any test machine.
    testkit::write_file(m_.sys / "proc/meminfo", "MemTotal: 4000000 kB\nMemAvailable: 2900000 kB\n");
    const fs::path trees = m_.box.root / "trees";
    const std::string sum = testing::umbrielSourceArchive(trees, files_, "umbriel", kCommit);
    const std::string portalSum =
        testing::umbrielSourceArchive(trees, files_, "xdg-desktop-portal-umbriel", kPortalCommit);
    // The digests are those of the archives just made, so the real verification accepts them.
    pins_ = {kCommit, sum, kPortalCommit, portalSum};
    writeUmbrielPins(payload_, umbrielPinLines(kCommit, sum, kPortalCommit, portalSum));
    // The last argument is a path prefix: a file named "fail-" plus a project name makes that
    // project's compile fail.
    testing::fakeMeson(m_.box.bin, mesonLog(), m_.box.root / "fail-");
  }
  fs::path mesonLog() const { return m_.box.root / "meson.log"; }
  // No log means that meson was never called, which reads as an empty list.
  V meson() const {
    return fs::exists(mesonLog()) ? testkit::split_lines(testkit::read_file(mesonLog())) : V{};
  }
  fs::path record() const { return m_.box.data / "nexil/providers/umbriel"; }
  Outcome build() { return m_.run({"source-umbriel", payload_.string()}); }

  testing::ProviderMachine m_;
  // files_ is built from m_ and server_ from files_, so the order of these declarations matters.
  fs::path files_ = m_.box.root / "www";
  testkit::HttpServer server_{{.root = files_, .log = m_.box.root / "www.log"}};
  fs::path payload_ = m_.box.root / "payload";
  UmbrielPins pins_;
};

TEST_F(SourceBuild, BuildsBothInstallsBothAndThenIsCurrent) {
  // With neither a record nor installed programs the pins are not current, which the command
  // reports as 1.
  EXPECT_EQ(m_.run({"umbriel-current", payload_.string()}).code, 1);
  Outcome o = m_.run({"install", payload_.string(), "umbriel"});
  ASSERT_EQ(o.code, 0) << o.err << m_.childOutput();
  // The message shows the first 12 of the commit's 40 characters.
  EXPECT_EQ(o.out, "Building Umbriel aaaaaaaaaaaa and its screen-sharing portal\n"
                   "Umbriel aaaaaaaaaaaa and its portal installed in /usr/local\n");
  EXPECT_EQ(o.err, "");

  V root = m_.rootCommands();
  // One command for the dependencies and one install for each project.
  ASSERT_EQ(root.size(), 3u);
  V deps = testkit::words(root[0]);
  EXPECT_EQ((V{deps[0], deps[1], deps[2], deps.back()}), (V{"xbps-install", "-Sy", "base-devel", "gtk4-devel"}));
  // Two words of command, then 30 packages.
  EXPECT_EQ(deps.size(), 32u);
  V calls = meson();
  // Setup and compile for each project make four calls; the two installs reach the same fake meson
  // through sudo.
  ASSERT_EQ(calls.size(), 6u);
  V setup = testkit::words(calls[0]);
  ASSERT_EQ(setup.size(), 9u);
  // The name of the work directory is not known beforehand, so it is taken from the build path in
  // the first call and used in the expectations below.
  const std::string work = fs::path(setup[1]).parent_path().string();
  EXPECT_TRUE(work.starts_with((m_.tmp / "nexil-umbriel-").string())) << work;
  const std::string prefix = (m_.sys / "usr/local").string();
  EXPECT_EQ(calls[0], "setup " + work + "/umbriel-build " + work + "/umbriel --prefix " + prefix +
                          " --buildtype release -Dtests=disabled -Dharness=disabled");
  EXPECT_EQ(calls[1], "compile -C " + work + "/umbriel-build -j 1");
  EXPECT_EQ(calls[2], "setup " + work + "/xdg-desktop-portal-umbriel-build " + work +
                          "/xdg-desktop-portal-umbriel --prefix " + prefix + " --buildtype release -Dtests=false");
  EXPECT_EQ(calls[3], "compile -C " + work + "/xdg-desktop-portal-umbriel-build -j 1");
  EXPECT_EQ(root[1], "meson install -C " + work + "/umbriel-build --no-rebuild");
  EXPECT_EQ(calls[4], "install -C " + work + "/umbriel-build --no-rebuild");
  EXPECT_EQ(root[2], "meson install -C " + work + "/xdg-desktop-portal-umbriel-build --no-rebuild");
  EXPECT_TRUE(fs::exists(m_.sys / "usr/local/bin/umbriel"));
  EXPECT_EQ(testkit::read_file(record()), pins_.Identity() + "\n");
  EXPECT_EQ(testkit::lstat_of(record()).st_mode & 07777, 0644u);
  EXPECT_TRUE(m_.scratchGone());
  EXPECT_EQ(server_.requests().size(), 2u);

  // Current now: nothing runs, nothing is printed.
  Outcome again = build();
  EXPECT_EQ(again.code, 0);
  EXPECT_EQ(again.out + again.err, "");
  // The same totals as after the first run, so the second added no command.
  EXPECT_EQ(m_.rootCommands().size(), 3u);
  EXPECT_EQ(meson().size(), 6u);
  EXPECT_EQ(m_.run({"umbriel-current", payload_.string()}).code, 0);
  // As root too, a current build is fine.
  m_.env.set("NEXIL_TEST_EUID", "0");
  EXPECT_EQ(build().code, 0);
  // New pins make it outdated again.
  writeUmbrielPins(payload_, umbrielPinLines(std::string(40, 'd'), pins_.SHA256, kPortalCommit, pins_.PortalSHA256));
  // The programs and the record are untouched; the new commit alone makes the identities differ.
  EXPECT_EQ(m_.run({"umbriel-current", payload_.string()}).code, 1);
}

// The refusals are tried one at a time, and each cause is removed before the next, because an
// earlier check would hide a later one.
TEST_F(SourceBuild, RefusalsBeforeAnythingRuns) {
  m_.env.set("NEXIL_TEST_EUID", "0");
  EXPECT_EQ(build().err,
            "compositor-package: build Umbriel as the desktop user; only the install needs elevation\n");
  EXPECT_TRUE(m_.box.fake("xbps-install").calls().empty());
  m_.env.set("NEXIL_TEST_EUID", "1000");
  m_.env.set("SKIP_ALLDEPS", "true");
  EXPECT_EQ(build().err, "compositor-package: Umbriel source build skipped with --skip-deps\n");
  m_.env.set("SKIP_ALLDEPS", nullptr);
  m_.osRelease("ID=gentoo\n");
  EXPECT_EQ(build().err, "compositor-package: no source-build dependency recipe for gentoo\n");
  writeUmbrielPins(payload_, "");
  EXPECT_EQ(m_.run({"umbriel-current", payload_.string()}).err,
            "compositor-package: invalid Umbriel source pins in " + payload_.string() + "\n");
  // None of the refusals got as far as a root command or a meson call.
  EXPECT_EQ(m_.rootCommands(), V{});
  EXPECT_EQ(meson(), V{});
}

TEST_F(SourceBuild, AerynOSInstallsItsOwnDependencies) {
  m_.osRelease("ID=aerynos\n");
  // Makes the sandboxed sudo fail for moss, which ends the run right after the command under test
  // has been logged.
  testkit::write_file(m_.sudoLog.string() + ".fail-moss", "");
  EXPECT_EQ(build().err, "compositor-package: moss failed (exit 1)\n");
  V deps = testkit::words(m_.rootCommands().at(0));
  EXPECT_EQ((V{deps[0], deps[1], deps[2], deps[3], deps[4], deps.back()}),
            (V{"moss", "pkg", "add", "-y", "clang", "pkgconfig(gtk4)"}));
  // Four words of command, then 37 entries.
  EXPECT_EQ(deps.size(), 41u);
  EXPECT_EQ(meson(), V{});
}

TEST_F(SourceBuild, AnArchiveOffItsDigestBuildsNothing) {
  // 64 times "e" is a well-formed digest, so the pins load and the mismatch is found at the fetch.
  writeUmbrielPins(payload_, umbrielPinLines(kCommit, std::string(64, 'e'), kPortalCommit, pins_.PortalSHA256));
  Outcome o = build();
  EXPECT_EQ(o.code, 1);
  EXPECT_TRUE(o.err.starts_with("compositor-package: fetch verified umbriel source: ")) << o.err;
  // The compositor is fetched first, and its failure comes before any setup, so meson is not
  // called for the portal either.
  EXPECT_EQ(meson(), V{});
  EXPECT_EQ(m_.rootCommands().size(), 1u);  // the dependencies only
  EXPECT_TRUE(m_.scratchGone());
  EXPECT_FALSE(fs::exists(record()));
}

TEST_F(SourceBuild, APortalThatDoesNotCompileInstallsNeither) {
  testkit::write_file(m_.box.root / "fail-xdg-desktop-portal-umbriel", "");
  EXPECT_EQ(build().err, "compositor-package: exit status 1\n");
  // Setup and compile of the compositor, then setup and the failing compile of the portal.
  EXPECT_EQ(meson().size(), 4u);
  // Just the dependencies: the compositor did compile, but the installs wait for both projects.
  EXPECT_EQ(m_.rootCommands().size(), 1u);
  EXPECT_FALSE(fs::exists(m_.sys / "usr/local/bin/umbriel"));
  EXPECT_FALSE(fs::exists(record()));
}

TEST_F(SourceBuild, ARecordPathThatIsADirectoryIsKept) {
  fs::create_directories(record());
  EXPECT_EQ(build().err, "compositor-package: preserving nonregular build record: " + record().string() + "\n");
  EXPECT_TRUE(fs::is_directory(record()));
  // The dependencies and both installs went through, because the record path is first written to
  // at the very end.
  EXPECT_EQ(m_.rootCommands().size(), 3u);
}

TEST_F(SourceBuild, InstalledProgramsThatCannotLoadTheirLibraries) {
  // The copied programs are real ELF files, so the faked ldd answer is what makes the check after
  // the install fail.
  m_.box.fake("ldd").answer({.out = "\tlibwlroots-0.20.so => not found\n"});
  EXPECT_EQ(build().err, "compositor-package: installed Umbriel or its portal cannot load its libraries\n");
  // Without a record the next run does not take this install for a current one.
  EXPECT_FALSE(fs::exists(record()));
}

}  // namespace
}  // namespace nexil::deps
