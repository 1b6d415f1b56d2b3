/*
 * Runs both phases of the executable swap against real files in a sandbox: a tiny shell script
 * plays the executable and a local directory plays the release server. A typical test installs a
 * script, prepares a stage, changes something on disk and then activates, comparing the bytes at
 * the installed path before and after. The fixture holds the paths that its helpers and the tests
 * share. Refusals are checked by their exact text where that text is fixed, so rewording an error
 * breaks these tests.
 */
#include "nexil/prebuilt/cli_stage.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include <nlohmann/json.hpp>

#include "base/hex.h"
#include "base/sha256.h"
#include "nexil/prebuilt/cli_install.h"
#include "tests/testkit/testkit.h"

namespace nexil::prebuilt {
namespace {

namespace fs = std::filesystem;

// Lower layers hash raw bytes; this gives the hex text in which the receipt and the checksum list
// carry a digest, so the tests can compare strings directly.
std::string digest(const std::string& bytes) {
  auto d = base::sha256(bytes);
  return base::hex(d.data(), d.size());
}

// A stand-in for nexil that answers `cli version` with `version`; `tag`
// tells copies with the same answer apart.
std::string script(const std::string& version, const std::string& tag = "") {
  // The tag sits in a shell comment, so it changes the digest but not the answer. script("1.4.0",
  // "release") and script("1.4.0", "hand") both print `nexil-cli 1.4.0`, yet a byte comparison
  // shows which of them was published.
  return "#!/bin/sh\n# " + tag + "\necho 'nexil-cli " + version + "'\n";
}

// Full paths of the stage directories in `dest`, whatever follows the common prefix. A missing
// `dest` counts as holding none, since some refusals are expected before anything is installed
// there. Directory order is unspecified, so compare the result as a list only when at most one
// entry is expected.
std::vector<std::string> stages(const fs::path& dest) {
  std::vector<std::string> names;
  if (!fs::exists(dest)) return names;
  for (const auto& e : fs::directory_iterator(dest)) {
    if (e.path().filename().string().starts_with(".nexil-preflight-")) names.push_back(e.path().string());
  }
  return names;
}

// Shared ground for the tests: a sandbox with a pin file for 1.4.0 and a matching local release.
// `dest` is deliberately not created here, so a test that doesn't call install() starts with no
// directory at all.
class CliStage : public ::testing::Test {
 protected:
  void SetUp() override {
    // Symbolic links in the sandbox path are resolved first, because the tests compare paths as
    // plain text and derive all the others from this one.
    root = fs::canonical(box.root);
    dest = root / "bin";
    installed = dest / "nexil";
    pins = root / "prebuilt.json";
    // The digest table of the pin is empty, so the expected digest has to come from the release's
    // own checksum list. That is what lets a test spoil a download by writing a false list.
    testkit::write_file(pins, R"({"CLI":{"Version":"1.4.0","Sha256":{}}})");
    releases = root / "release";
    release(releases, script("1.4.0", "release"));
  }

  // A release directory whose asset holds `nexil` with `bytes`; the
  // checksum list names `listed` when given, else the asset's own digest.
  void release(const fs::path& dir, const std::string& bytes, const std::string& listed = "") {
    fs::create_directories(dir / "pack");
    testkit::write_file(dir / "pack/nexil", bytes, fs::perms(0755));
    const fs::path asset = dir / cliAssetName();
    // `-C` makes the archive member plain `nexil` instead of a path inside the sandbox.
    auto tar = box.run("/bin/tar", {"-czf", asset.string(), "-C", (dir / "pack").string(), "nexil"});
    // A failed ASSERT leaves only this helper, not the test that called it; the test is still
    // marked as failed.
    ASSERT_EQ(tar.status, 0) << tar.err;
    fs::remove_all(dir / "pack");
    const std::string sum = listed.empty() ? digest(testkit::read_file(asset)) : listed;
    // Digest, two spaces, file name: the line format that sha256sum writes.
    testkit::write_file(dir / "checksums.txt", sum + "  " + cliAssetName() + "\n");
  }

  void install(const std::string& bytes) {
    fs::create_directories(dest);
    testkit::write_file(installed, bytes, fs::perms(0755));
  }

  // Passing no `warnings` means a failed download comes back as an error instead of falling back
  // to `previous`.
  std::expected<std::string, Error> prepare(const std::string& previous, base::proc::Writer* warnings = nullptr) {
    return StageCLI(Context(), pins.string(), dest.string(), previous, releases.string(), warnings);
  }

  testkit::Sandbox box;
  fs::path root, dest, installed, pins, releases;
};

TEST_F(CliStage, NothingInstalledIsPublishedWithoutReplacing) {
  auto stage = prepare("");
  ASSERT_TRUE(stage) << stage.error().text;
  const fs::path s = *stage;
  EXPECT_EQ(s.parent_path(), dest);
  EXPECT_TRUE(s.filename().string().starts_with(".nexil-preflight-native-"));
  EXPECT_EQ(fs::status(s).permissions(), fs::perms(0700));
  EXPECT_FALSE(fs::exists(s / "previous"));
  const std::string candidate = testkit::read_file(s / "nexil");
  EXPECT_EQ(candidate, script("1.4.0", "release"));

  // The receipt: compact, in field order, no line feed after it.
  const std::string raw = testkit::read_file(s / ".cli-stage.json");
  EXPECT_EQ(fs::status(s / ".cli-stage.json").permissions(), fs::perms(0600));
  // Compared as raw text because parsing would hide field order and spacing. With nothing
  // installed, the state before is recorded as zeros and empty strings rather than left out.
  EXPECT_TRUE(raw.starts_with(R"({"Previous":"","Before":{"Device":0,"Inode":0,"Mode":0,"Size":0,"ModTime":0,)"
                              R"("Link":"","Hash":""},"Candidate":{"Device":)"))
      << raw;
  EXPECT_TRUE(raw.ends_with(R"(,"Link":"","Hash":")" + digest(candidate) + R"("},"PreviousHash":""})")) << raw;
  struct stat st {};
  ASSERT_EQ(::stat((s / "nexil").c_str(), &st), 0);
  auto j = nlohmann::json::parse(raw);
  EXPECT_EQ(j["Candidate"]["Inode"], st.st_ino);
  EXPECT_EQ(j["Candidate"]["Size"], st.st_size);
  // Nanoseconds since the epoch in one integer: 1700000000 s and 5 ns give 1700000000000000005.
  // The LL factor keeps the product in 64 bits.
  EXPECT_EQ(j["Candidate"]["ModTime"], st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec);

  // With no previous executable there are no old bytes to retain, so the snapshot operand is empty
  // too.
  auto done = ActivateCLIStage(Context(), s, dest.string(), "", "");
  ASSERT_TRUE(done) << done.error().text;
  EXPECT_EQ(testkit::read_file(installed), candidate);
  EXPECT_TRUE(fs::exists(s / ".cli-stage.json"));
  EXPECT_FALSE(fs::exists(s / "nexil"));
}

TEST_F(CliStage, PreviousThroughALinkIsCopiedAndTheLinkReplaced) {
  const fs::path real = root / "opt/nexil-0.0.1";
  testkit::write_file(real, script("0.0.1"), fs::perms(0755));
  fs::create_directories(dest);
  fs::create_symlink(real, installed);

  auto stage = prepare(installed.string());
  ASSERT_TRUE(stage) << stage.error().text;
  EXPECT_EQ(testkit::read_file(fs::path(*stage) / "previous"), script("0.0.1"));
  EXPECT_EQ(testkit::read_file(fs::path(*stage) / "nexil"), script("1.4.0", "release"));
  auto j = nlohmann::json::parse(testkit::read_file(fs::path(*stage) / ".cli-stage.json"));
  EXPECT_EQ(j["Previous"], installed.string());
  EXPECT_EQ(j["PreviousHash"], digest(script("0.0.1")));
  // The receipt describes the link itself here, while the hash above is that of the bytes behind
  // it. Both are needed to notice a link that was pointed elsewhere.
  EXPECT_EQ(j["Before"]["Link"], real.string());

  auto done = ActivateCLIStage(Context(), *stage, dest.string(), installed.string(), *stage + "/previous");
  ASSERT_TRUE(done) << done.error().text;
  // A rename replaces the directory entry, so the link gives way to a regular file and the file it
  // pointed to keeps its bytes.
  EXPECT_FALSE(fs::is_symlink(installed));
  EXPECT_EQ(testkit::read_file(installed), script("1.4.0", "release"));
  EXPECT_EQ(testkit::read_file(real), script("0.0.1"));
}

TEST_F(CliStage, ANewerPreviousStaysTheCandidateWithoutADownload) {
  install(script("9.0.0"));
  // With the release gone and no warnings stream, an attempted download would surface as an error.
  // Success therefore shows that 9.0.0 was kept over the pinned 1.4.0 without fetching.
  fs::remove_all(releases);
  auto stage = prepare(installed.string());
  ASSERT_TRUE(stage) << stage.error().text;
  EXPECT_EQ(testkit::read_file(fs::path(*stage) / "nexil"), script("9.0.0"));
}

TEST_F(CliStage, AFailedDownloadKeepsThePreviousOnlyWhenWarned) {
  // Sixty-four hex digits form a well-shaped SHA-256 that doesn't match the asset, so the failure
  // comes from verification and not from parsing the list.
  release(releases, script("1.4.0", "release"), std::string(64, 'a'));
  install(script("0.0.1"));
  // The download's retries are logged instead of waited for.
  ::setenv("NEXIL_TEST_SLEEP_LOG", (root / "sleeps").c_str(), 1);
  // A destructor clears the variable even when an ASSERT returns early, so it can't leak into
  // later tests in the same process.
  struct Unset {
    ~Unset() { ::unsetenv("NEXIL_TEST_SLEEP_LOG"); }
  } unset;

  base::proc::StringWriter warnings;
  auto stage = prepare(installed.string(), &warnings);
  ASSERT_TRUE(stage) << stage.error().text;
  EXPECT_TRUE(warnings.text().starts_with("CLI download failed; retaining the previous usable executable: "
                                          "could not download or verify the pinned artifact: "))
      << warnings.text();
  EXPECT_EQ(std::count(warnings.text().begin(), warnings.text().end(), '\n'), 1);
  EXPECT_EQ(testkit::read_file(fs::path(*stage) / "nexil"), script("0.0.1"));
  auto done = ActivateCLIStage(Context(), *stage, dest.string(), installed.string(), *stage + "/previous");
  ASSERT_TRUE(done) << done.error().text;
  EXPECT_EQ(testkit::read_file(installed), script("0.0.1"));
  // Activation leaves the stage directory behind; it has to go for the final check to count only
  // what the failed prepares leave.
  fs::remove_all(*stage);

  // Without a warnings stream, or without a previous executable to fall
  // back on, the failure stands and no stage is left.
  auto quiet = prepare(installed.string());
  ASSERT_FALSE(quiet);
  EXPECT_TRUE(quiet.error().artifact) << quiet.error().text;
  // An installed executable with an empty `previous` would be refused as a conflict before any
  // download, so it is removed to reach the download failure.
  fs::remove(installed);
  auto bare = prepare("", &warnings);
  ASSERT_FALSE(bare);
  EXPECT_TRUE(bare.error().artifact) << bare.error().text;
  EXPECT_EQ(stages(dest), std::vector<std::string>{});
}

TEST_F(CliStage, ChangesBetweenThePhasesKeepTheInstalledExecutable) {
  // Each starts from a prepared stage and changes what is installed.
  const fs::path spare = root / "spare";
  struct Case {
    const char* name;
    bool installedFirst;
    std::function<void()> change;
    std::string message;
  } cases[] = {
      {"other bytes", true, [&] { testkit::write_file(installed, script("0.0.2"), fs::perms(0755)); },
       "installed CLI changed during preflight"},
      {"same bytes, new inode", true,
       [&] {
         // Copying and renaming keeps the content but brings a new inode. The hash comparison
         // passes, and it is the recorded file identity that stops the activation, hence the
         // different message.
         fs::copy_file(installed, spare);
         fs::rename(spare, installed);
       },
       "CLI stage changed after preparation"},
      {"appeared", false, [&] { install(script("0.0.3")); }, "another installed CLI appeared during preflight"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's executable, stage and lock file together, so each case prepares
    // from nothing.
    fs::remove_all(dest);
    if (c.installedFirst) install(script("0.0.1"));
    const std::string previous = c.installedFirst ? installed.string() : "";
    auto stage = prepare(previous);
    ASSERT_TRUE(stage) << stage.error().text;
    c.change();
    // Read after the change: a refused activation must keep what the other party put there, not
    // bring back the executable seen by prepare.
    const std::string before = testkit::read_file(installed);
    auto done = ActivateCLIStage(Context(), *stage, dest.string(), previous, *stage + "/previous");
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().text, c.message);
    EXPECT_EQ(testkit::read_file(installed), before);
    // The candidate is still in the stage, so the refusal came before the rename.
    EXPECT_TRUE(fs::exists(fs::path(*stage) / "nexil"));
  }
}

TEST_F(CliStage, ActivationChecksTheStageAndItsReceipt) {
  install(script("0.0.1"));
  const std::string previous = installed.string();
  auto stage = prepare(previous);
  ASSERT_TRUE(stage) << stage.error().text;
  const fs::path s = *stage;
  const std::string snapshot = s / "previous";
  // Kept as text so that hand-made stages can carry a receipt that is valid in itself but
  // describes another stage's files.
  const std::string receipt = testkit::read_file(s / ".cli-stage.json");
  // A stage made by hand: a copy of the prepared one under another name.
  auto handMade = [&](const std::string& name, bool withReceipt) {
    fs::path h = dest / name;
    fs::remove_all(h);
    fs::create_directory(h);
    fs::copy_file(s / "previous", h / "previous", fs::copy_options::none);
    testkit::write_file(h / "nexil", script("1.4.0", "hand"), fs::perms(0755));
    if (withReceipt) testkit::write_file(h / ".cli-stage.json", receipt);
    return h.string();
  };

  struct Case {
    const char* name;
    // A function rather than a path, so a hand-made stage is built only when its case runs.
    std::function<std::string()> stage;  // the STAGE operand, after any change
    std::string snapshot;
    std::string message;  // empty: activation succeeds
    // Set where the message goes on with a detail the test doesn't fix; only its beginning is then
    // compared.
    bool prefix = false;
  } cases[] = {
      {"bare prefix", [&] { return (dest / ".nexil-preflight-").string(); }, snapshot, "invalid CLI stage"},
      {"elsewhere", [&] { return (root / ".nexil-preflight-native-1").string(); }, snapshot, "invalid CLI stage"},
      {"trailing slash", [&] { return s.string() + "/"; }, snapshot, "invalid CLI stage"},
      {"missing", [&] { return (dest / ".nexil-preflight-native-0").string(); }, snapshot,
       "CLI stage is not a directory"},
      {"snapshot of other bytes", [&] { return s.string(); }, (s / "nexil").string(),
       "snapshot does not retain previous CLI bytes"},
      {"native without receipt", [&] { return handMade(".nexil-preflight-native-5", false); }, snapshot,
       "missing or invalid CLI stage receipt: ", true},
      {"receipt of another candidate", [&] { return handMade(".nexil-preflight-native-6", true); }, snapshot,
       "CLI stage changed after preparation"},
      {"candidate not executable",
       [&] {
         // This stage also carries a foreign receipt, yet the mode is what gets reported: the
         // candidate is checked for being executable before it is compared with the receipt.
         std::string h = handMade(".nexil-preflight-native-7", true);
         fs::permissions(h + "/nexil", fs::perms(0644));
         return h;
       },
       snapshot, "invalid staged executable"},
      {"other stage without receipt", [&] { return handMade(".nexil-preflight-restore", false); }, snapshot, ""},
  };
  // The succeeding case must stay last. It replaces the installed script, after which `snapshot`,
  // still holding the 0.0.1 bytes, would no longer match what is installed. It also shows that a
  // stage without `native` in its name may lack a receipt.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = testkit::read_file(installed);
    auto done = ActivateCLIStage(Context(), c.stage(), dest.string(), previous, c.snapshot);
    if (c.message.empty()) {
      ASSERT_TRUE(done) << done.error().text;
      EXPECT_EQ(testkit::read_file(installed), script("1.4.0", "hand"));
      continue;
    }
    ASSERT_FALSE(done);
    if (c.prefix) {
      EXPECT_TRUE(done.error().text.starts_with(c.message)) << done.error().text;
    } else {
      EXPECT_EQ(done.error().text, c.message);
    }
    EXPECT_EQ(testkit::read_file(installed), before);
  }
}

TEST_F(CliStage, RefusalsLeaveNoStage) {
  const fs::path loose = root / "loose";
  testkit::write_file(loose, script("0.0.1"), fs::perms(0644));
  // Pins and destination vary here, so the cases call StageCLI directly instead of going through
  // prepare(), which fixes both.
  struct Case {
    const char* name;
    std::string pins, dest, previous;
    bool installedFirst;
    std::string message;
  } cases[] = {
      {"relative pins", "prebuilt.json", dest, "", false, "invalid CLI pin path"},
      {"relative dest", pins, "bin", "", false, "invalid CLI staging paths"},
      {"unclean dest", pins, dest.string() + "/", "", false, "invalid CLI staging paths"},
      {"installed, no previous", pins, dest, "", true, "installed CLI conflicts with selected previous executable"},
      {"installed, other previous", pins, dest, loose, true,
       "installed CLI conflicts with selected previous executable"},
      {"relative previous", pins, dest, "loose", false, "invalid previous CLI path"},
      {"previous not executable", pins, dest, loose, false, "previous CLI is unavailable: " + loose.string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dest);
    if (c.installedFirst) install(script("0.0.1"));
    auto stage = StageCLI(Context(), c.pins, c.dest, c.previous, releases.string(), nullptr);
    ASSERT_FALSE(stage);
    EXPECT_EQ(stage.error().text, c.message);
    EXPECT_EQ(stages(dest), std::vector<std::string>{});
  }
}

TEST_F(CliStage, BothPhasesWaitTenSecondsForTheLease) {
  install(script("0.0.1"));
  auto stage = prepare(installed.string());
  ASSERT_TRUE(stage) << stage.error().text;
  // Another installer holds the lock of <dest>/nexil; the test clock lets
  // the ten seconds pass at once, and the sleep log skips the polls.
  int held = ::open((dest / ".nexil.nexil.lock").c_str(), O_RDWR | O_CLOEXEC);
  // The open above has no O_CREAT: it relies on the first prepare having left the lock file in
  // place.
  ASSERT_GE(held, 0);
  // flock belongs to the open file description, so a lock taken here blocks a separate open of the
  // same file even within this process.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  ::setenv("NEXIL_TEST_CLOCK", "1700000000", 1);
  ::setenv("NEXIL_TEST_SLEEP_LOG", (root / "sleeps").c_str(), 1);
  auto waited = prepare(installed.string());
  auto blocked = ActivateCLIStage(Context(), *stage, dest.string(), installed.string(), *stage + "/previous");
  ::unsetenv("NEXIL_TEST_CLOCK");
  ::unsetenv("NEXIL_TEST_SLEEP_LOG");
  ::close(held);
  // The assertions wait until the variables are cleared and the lock is closed, so a failure here
  // leaves neither behind.
  ASSERT_FALSE(waited);
  EXPECT_TRUE(waited.error().deadlineExceeded()) << waited.error().text;
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().deadlineExceeded()) << blocked.error().text;
  long slept = 0;
  for (const auto& line : testkit::split_lines(testkit::read_file(root / "sleeps"))) slept += std::stol(line);
  // The log holds one sleep per line in milliseconds. Each phase gives up after 10000, so the two
  // together make 20000.
  EXPECT_EQ(slept, 2 * 10000);
  // Only the stage prepared before the lock was taken remains; the prepare that timed out added
  // none.
  EXPECT_EQ(stages(dest), std::vector<std::string>{*stage});
  EXPECT_EQ(testkit::read_file(installed), script("0.0.1"));
}

TEST_F(CliStage, ASnapshotIsStagedAndRestored) {
  const fs::path kept = root / "snapshot/nexil";
  // Mode 0700 differs from the 0755 expected on the candidate below, which shows that the mode is
  // set and not copied from the snapshot.
  testkit::write_file(kept, script("1.2.0", "snapshot"), fs::perms(0700));

  // Nothing installed: no previous.
  auto fresh = StageSnapshotCLI(Context(), kept.string(), installed.string());
  ASSERT_TRUE(fresh) << fresh.error().text;
  EXPECT_EQ(fresh->previous, "");
  EXPECT_EQ(testkit::read_file(fs::path(fresh->stage) / "nexil"), script("1.2.0", "snapshot"));
  EXPECT_EQ(fs::status(fs::path(fresh->stage) / "nexil").permissions(), fs::perms(0755));
  fs::remove_all(fresh->stage);

  install(script("0.0.1"));
  auto staged = StageSnapshotCLI(Context(), kept.string(), installed.string());
  ASSERT_TRUE(staged) << staged.error().text;
  EXPECT_EQ(staged->previous, installed.string());
  // `staged` stays in scope during activation and with it the stage's lock, which keeps a later
  // staging run from removing the directory.
  auto done = ActivateCLIStage(Context(), staged->stage, dest.string(), staged->previous, staged->stage + "/previous");
  ASSERT_TRUE(done) << done.error().text;
  // 1.2.0 is published although the pin file names 1.4.0: restoring a snapshot takes no pins and
  // compares with none.
  EXPECT_EQ(testkit::read_file(installed), script("1.2.0", "snapshot"));

  const fs::path noExec = root / "snapshot/plain";
  testkit::write_file(noExec, script("1.2.0"), fs::perms(0644));
  // A directory sits where the executable belongs; it must be refused, not replaced.
  const fs::path inTheWay = root / "dir/nexil";
  fs::create_directories(inTheWay);
  struct Case {
    std::string snapshot, target, message;
  } cases[] = {
      {kept, (dest / "other").string(), "invalid snapshot CLI target"},
      {kept, "bin/nexil", "invalid snapshot CLI target"},
      {kept, dest.string() + "/./nexil", "invalid snapshot CLI target"},
      {"snapshot/nexil", installed, "invalid snapshot executable path"},
      {noExec, installed, "invalid snapshot executable: " + noExec.string()},
      {kept, inTheWay, "preserving nonregular installed CLI: " + inTheWay.string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto r = StageSnapshotCLI(Context(), c.snapshot, c.target);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, c.message);
  }
  // Looks beside the directory in the way, where a stage for that target would have been created.
  // `dest` can't serve for this, as the activated stage is still in it.
  EXPECT_EQ(stages(root / "dir").size(), 0u);
}

}  // namespace
}  // namespace nexil::prebuilt
