/*
 * Runs the functions of backup.h against built environments and compares what they return. The
 * option, program path and request cases use plain values and variables answered from a map. The
 * remaining cases build directories under a root of their own, which the fixture clears before and
 * after each test. The ManualSnapshot cases go furthest: they lay out a home and a checkout, run
 * git, create snapshots and read them back through snapshotList.
 */
#include "nexil/installer/backup.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>

#include <gtest/gtest.h>

#include "base/proc.h"
#include "tests/testkit/testkit.h"

namespace nexil::installer {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Standard input off the terminal for one test, whatever runs the tests.
class NoTerminal {
 public:
  // The copy is taken before descriptor 0 is replaced, so the destructor can put the original
  // back. Moving standard input alone is enough, since onTerminal() needs both stdin and stdout to
  // be terminals.
  NoTerminal() : saved_(::dup(0)) {
    int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::close(null);
  }
  ~NoTerminal() {
    ::dup2(saved_, 0);
    ::close(saved_);
  }

 private:
  int saved_;
};

// The walk over the words comes before the terminal rule, so an unknown word is reported even
// where --yes is lacking as well. "-q" passes the walk but gives no consent: yes stays false and
// the terminal rule then refuses the run.
TEST(SnapshotFlags, OptionsAndTheTerminalRule) {
  // Has to live until the loop ends. With a terminal on both ends, the empty list would return
  // false in place of the error expected here.
  NoTerminal pipe;
  const struct {
    Strings args;
    // No value means that an error is expected, and only then is `error` compared.
    std::optional<bool> yes;
    std::string error;
  } cases[] = {
      {{"-y"}, true, ""},
      {{"-q", "--yes", "--quiet"}, true, ""},
      {{"--yes", "-y"}, true, ""},
      {{}, std::nullopt, "a non-interactive operation needs --yes"},
      {{"-q"}, std::nullopt, "a non-interactive operation needs --yes"},
      // The first stranger stops the walk, even after --yes.
      {{"-y", "--force", "-x"}, std::nullopt, "unknown option \"--force\""},
      {{"-yq"}, std::nullopt, "unknown option \"-yq\""},
      {{"a\tb\"c"}, std::nullopt, "unknown option \"a\\tb\\\"c\""},
      {{""}, std::nullopt, "unknown option \"\""},
  };
  for (const auto& c : cases) {
    auto got = snapshotFlags(c.args);
    SCOPED_TRACE(testing::PrintToString(c.args));
    if (c.yes) {
      ASSERT_TRUE(got) << got.error().text;
      EXPECT_EQ(*got, *c.yes);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text, c.error);
    }
  }
}

// An environment whose variables come from `vars` alone. The lambda owns the map, so the caller's
// copy may go away. An unset name gives an empty string, just as one set to "" does. The path
// fields are left for each test to fill.
doctor::Env envWith(std::map<std::string, std::string> vars) {
  doctor::Env env;
  env.Getenv = [vars = std::move(vars)](std::string_view name) {
    auto it = vars.find(std::string(name));
    return it == vars.end() ? std::string() : it->second;
  };
  return env;
}

// An empty NEXIL_FETCH_CLI counts like "1"; other values, such as "0" or "yes", end in an empty
// result. A set NEXIL_CLI wins over NEXIL_CLI_DEST, as the last row shows.
TEST(CliDestination, FollowsTheVariablesThatManageTheProgram) {
  const struct {
    std::map<std::string, std::string> vars;
    std::string want;
  } cases[] = {
      {{}, "/data/nexil/cli/nexil"},
      {{{"NEXIL_CLI_DEST", "/opt/bin"}}, "/opt/bin/nexil"},
      {{{"NEXIL_FETCH_CLI", "1"}, {"NEXIL_CLI_DEST", "/opt/bin"}}, "/opt/bin/nexil"},
      {{{"NEXIL_FETCH_CLI", "0"}}, ""},
      {{{"NEXIL_FETCH_CLI", "yes"}}, ""},
      {{{"NEXIL_CLI", "/usr/bin/nexil"}}, ""},
      {{{"NEXIL_CLI", "/usr/bin/nexil"}, {"NEXIL_CLI_DEST", "/opt/bin"}}, ""},
  };
  for (const auto& c : cases) {
    doctor::Env env = envWith(c.vars);
    // Shows only in the first row, where "/data" + "/nexil/cli" + "/nexil" makes the default path.
    env.DataHome = "/data";
    EXPECT_EQ(cliDestination(env), c.want) << testing::PrintToString(c.vars);
  }
}

TEST(RollbackRequest, CarriesTheEnvironmentInTheRestoreOrder) {
  doctor::Env env = envWith({{"NEXIL_CLI_DEST", "/d"}});
  env.ConfigHome = "/h/.config";
  env.ConfDir = "/h/.config/nexil";
  env.StateHome = "/h/.local/state";
  env.DataHome = "/h/.local/share";
  env.BinHome = "/h/.local/bin";
  env.RepoRoot = "/src/shell";
  RestoreRequest r = rollbackRequest(env, "/h/.local/state/quickshell/snapshots", "ID");
  // The values all differ, so two fields filled the wrong way round would show up.
  // rollbackRequest() does not set Expect, which must stay empty, and Pins is derived from
  // RepoRoot by snapshotPins().
  const Strings got = {r.Dir, r.ID, r.Config, r.Profile, r.State, r.Data, r.Pins, r.Bin, r.Repo, r.Expect, r.CLIDest};
  const Strings want = {"/h/.local/state/quickshell/snapshots",
                        "ID",
                        "/h/.config",
                        "/h/.config/nexil",
                        "/h/.local/state",
                        "/h/.local/share",
                        "/src/shell/sdata/prebuilt.json",
                        "/h/.local/bin",
                        "/src/shell",
                        "",
                        "/d/nexil"};
  EXPECT_EQ(got, want);
  EXPECT_FALSE(r.Auto);
}

// Gives each test an empty directory. The process id and the test's name are in its path, so tests
// running side by side in several processes do not share one.
class BackupFiles : public testing::Test {
 protected:
  fs::path dir_ = fs::path(::testing::TempDir()) / ("backup-" + std::to_string(::getpid()) + "-" +
                                                    testing::UnitTest::GetInstance()->current_test_info()->name());
  void SetUp() override {
    // Process ids are used again, so a run that ended without TearDown() may have left files under
    // the same name.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A directory with a setup script the installer would run.
  fs::path setupCheckout(const std::string& name) {
    fs::path d = dir_ / name;
    testkit::write_file(d / "setup", "#!/bin/sh\n", fs::perms(0755));
    testkit::write_file(d / "sdata/subcmd-install", "");
    return d;
  }
};

// Follows the order of checks in nativeSnapshot(). A schema other than 2 is refused first, which
// is why schema 1 with the flag and both records is still not native. Then the flag alone is
// enough, and without it both records must be there.
TEST_F(BackupFiles, NativeOnlyForTheCurrentLayoutWithItsRecords) {
  const fs::path store = dir_ / "snapshots";
  struct Case {
    const char* name;
    int schema;
    bool native;
    bool checkpoint;  // hub/checkpoint.json
    bool version;     // installed-version.json
    bool linked;      // both present as links to real files
    bool want;
  };
  const Case cases[] = {
      {"flag set", 2, true, false, false, false, true},
      {"both records", 2, false, true, true, false, true},
      {"both records as links", 2, false, true, true, true, true},
      {"no checkpoint", 2, false, false, true, false, false},
      {"no version record", 2, false, true, false, false, false},
      {"older layout with records", 1, true, true, true, false, false},
      {"first layout", 0, false, true, true, false, false},
  };
  for (const auto& c : cases) {
    savedSnapshot s;
    // `c` refers into the array, so the pointer difference is the row's index: the rows get s0 to
    // s6, and no row sees another's files.
    s.name = std::string("s") + std::to_string(&c - cases);
    s.meta.Schema = c.schema;
    s.meta.NativeRestore = c.native;
    const fs::path root = store / s.name;
    // Made for each row, so in "no checkpoint" the file itself is what is lacking, not its
    // directory.
    fs::create_directories(root / "hub");
    auto put = [&](const fs::path& p) {
      // The real files lie outside the snapshot's directory. The check uses stat(), which follows
      // links, so linked records count like plain ones.
      if (c.linked) {
        testkit::write_file(dir_ / (s.name + "-" + p.filename().string()), "{}");
        fs::create_symlink(dir_ / (s.name + "-" + p.filename().string()), p);
      } else {
        testkit::write_file(p, "{}");
      }
    };
    if (c.checkpoint) put(root / "hub/checkpoint.json");
    if (c.version) put(root / "installed-version.json");
    EXPECT_EQ(nativeSnapshot(store.string(), s), c.want) << c.name;
  }
  // A link that leads nowhere is no record.
  savedSnapshot dangling;
  dangling.name = "dangling";
  dangling.meta.Schema = 2;
  fs::create_directories(store / "dangling/hub");
  testkit::write_file(store / "dangling/hub/checkpoint.json", "{}");
  // stat() fails on a link without a target, although the link itself exists. The flag is not set
  // on this snapshot, so the answer depends on the two records.
  fs::create_symlink(dir_ / "nowhere", store / "dangling/installed-version.json");
  EXPECT_FALSE(nativeSnapshot(store.string(), dangling));
}

// NEXIL_SETUP_DIR is tried first and the environment's directory second. An override that is no
// setup checkout, like "plain", is passed over and does not end the search.
TEST_F(BackupFiles, LegacySetupNeverTheWorkingDirectory) {
  const fs::path chosen = setupCheckout("chosen");
  const fs::path installed = setupCheckout("installed");
  // A valid checkout that becomes the working directory. The last two rows expect an empty result
  // although a usable setup lies right there.
  const fs::path here = setupCheckout("here");
  fs::create_directories(dir_ / "plain");
  const struct {
    std::string override;
    std::string envSetup;
    std::string want;
  } cases[] = {
      {chosen, installed, chosen},
      {(dir_ / "plain").string(), installed, installed},
      {"", installed, installed},
      {"", (dir_ / "plain").string(), ""},
      {"", "", ""},
  };
  // The working directory belongs to the whole process and lies inside dir_ during the loop. It is
  // put back before TearDown() deletes that tree; the EXPECT in the loop does not leave the test
  // early, so that line is reached.
  const fs::path cwd = fs::current_path();
  fs::current_path(here);
  for (const auto& c : cases) {
    doctor::Env env = envWith({{"NEXIL_SETUP_DIR", c.override}});
    env.SetupDir = c.envSetup;
    EXPECT_EQ(legacySetupDir(env), c.want) << c.override << " | " << c.envSetup;
  }
  fs::current_path(cwd);
}

// The version and commit a manual snapshot records, from each source in
// its turn, through a real creation.
class ManualSnapshot : public BackupFiles {
 protected:
  void SetUp() override {
    // Comes first because it creates dir_, which the ceiling below names.
    BackupFiles::SetUp();
    // A checkout that is no repository must not find one further up.
    env_.set("GIT_CEILING_DIRECTORIES", dir_.c_str());
  }
  testkit::ScopedEnv env_;
  // Runs git in `cwd` and fails the test when it does not exit with 0. The identity is given on
  // the command line, so a commit works without any git configuration of the user. A failed ASSERT
  // returns from this helper only; its caller goes on.
  void run(const Strings& args, const fs::path& cwd) {
    base::proc::Spec spec;
    spec.path = "/usr/bin/git";
    spec.argv = {"git", "-C", cwd.string(), "-c", "user.name=t", "-c", "user.email=t@example.org"};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.timeout = std::chrono::seconds(20);
    auto r = base::proc::Run(spec);
    ASSERT_TRUE(r.exited && r.code == 0) << r.error << r.err;
  }
  // Asks git directly, apart from the installer's own function of the same name. The result is
  // empty when git prints nothing, for example outside a repository.
  std::string shortHead(const fs::path& repo) {
    base::proc::Spec spec;
    spec.path = "/usr/bin/git";
    spec.argv = {"git", "-C", repo.string(), "rev-parse", "--short", "HEAD"};
    auto r = base::proc::Run(spec);
    return r.out.substr(0, r.out.find('\n'));
  }
  fs::path gitRepo(const fs::path& d) {
    fs::create_directories(d);
    // There must be something to commit, since HEAD names no commit before the first one.
    testkit::write_file(d / "README", "x\n");
    run({"init", "-q"}, d);
    run({"add", "README"}, d);
    run({"commit", "-q", "-m", "one"}, d);
    return d;
  }
  void shellFiles(const fs::path& d) {
    testkit::write_file(d / "shell.qml", "// shell\n");
    testkit::write_file(d / "scripts/nexil", "#!/bin/sh\n", fs::perms(0755));
  }
};

TEST_F(ManualSnapshot, VersionAndCommitSources) {
  struct Case {
    const char* name;
    bool repoLink;
    std::string record;       // <profile>/version.json, when not empty
    std::string legacy;       // <profile>/version, when not empty
    std::string versionFile;  // <checkout>/VERSION, when not empty
    bool git;                 // the checkout is a git repository
    std::string wantVersion;
    std::string wantCommit;   // "HEAD": the checkout's short commit
  };
  const Case cases[] = {
      {"linked: VERSION and the checkout's commit", true, "", " 7.7.7\n", "3.1.4\nsecond line\n", true, "3.1.4",
       "HEAD"},
      {"linked without VERSION: the profile's version file", true, "", "7.7.7\n", "", true, "7.7.7", "HEAD"},
      {"record with a full commit", false,
       R"({"version":"2.0.0","commit":"0123456789abcdef0123456789abcdef01234567"})", "9.9.9", "", true, "2.0.0",
       "0123456789abcdef0123456789abcdef01234567"},
      {"no record: the version file and the checkout", false, "", "1.5.0\n", "", true, "1.5.0", "HEAD"},
      {"nothing at all", false, "", "", "", false, "0.0.0", "unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts from nothing. A snapshot left by the row before would break the count of one
    // below.
    fs::remove_all(dir_);
    const fs::path home = dir_ / "home";
    const fs::path checkout = dir_ / "checkout";
    if (c.git) {
      gitRepo(checkout);
    } else {
      fs::create_directories(checkout);
    }
    testkit::write_file(checkout / "sdata/prebuilt.json", R"({"parts": {}})");
    if (!c.versionFile.empty()) testkit::write_file(checkout / "VERSION", c.versionFile);

    doctor::Env env = envWith({});
    env.Home = home.string();
    env.ConfigHome = (home / ".config").string();
    env.StateHome = (home / ".local/state").string();
    env.DataHome = (home / ".local/share").string();
    env.ConfDir = (home / ".config/nexil").string();
    env.RepoRoot = checkout.string();
    const fs::path runtime = home / ".config/quickshell/nexil";
    // Only the parent is made here, because creating the link fails when its own name already
    // exists.
    fs::create_directories(runtime.parent_path());
    if (c.repoLink) {
      // Written after the commit, so the files stay untracked and HEAD does not move.
      shellFiles(checkout);
      // No linked row writes a record, so this link is what sets those rows apart from the others.
      // In the first row it makes VERSION win over the profile's 7.7.7.
      fs::create_directory_symlink(checkout, runtime);
    } else {
      shellFiles(runtime);
    }
    env.RuntimeDir = runtime.string();
    fs::create_directories(env.ConfDir);
    if (!c.record.empty()) testkit::write_file(fs::path(env.ConfDir) / "version.json", c.record);
    if (!c.legacy.empty()) testkit::write_file(fs::path(env.ConfDir) / "version", c.legacy);
    const fs::path program = dir_ / "nexil";
    testkit::write_file(program, "#!/bin/sh\n", fs::perms(0755));

    base::proc::StringWriter log;
    auto id = manualSnapshot(prebuilt::Context(), env, program.string(), log);
    ASSERT_TRUE(id) << id.error().text << "\n" << log.text();
    // A commit's hash depends on its date, so the table cannot hold it and git is asked here. The
    // full hash from a record is expected unshortened.
    const std::string commit = c.wantCommit == "HEAD" ? shortHead(checkout) : c.wantCommit;
    // An empty commit would reduce the next check to an id ending in "-".
    ASSERT_FALSE(commit.empty());
    EXPECT_TRUE(id->ends_with("-" + commit)) << *id;

    auto list = snapshotList(env.StateHome + "/quickshell/snapshots");
    ASSERT_TRUE(list) << list.error().text;
    ASSERT_EQ(list->size(), 1u);
    const snapshotMetadata& m = list->front().meta;
    EXPECT_EQ(list->front().name, *id);
    EXPECT_TRUE(list->front().owned);
    EXPECT_EQ(m.Schema, 2);
    EXPECT_EQ(m.Version, c.wantVersion);
    EXPECT_EQ(m.Before, commit);
    EXPECT_EQ(m.After, commit);
    EXPECT_EQ(m.Reason, "manual");
    EXPECT_EQ(m.Description, "Manual backup");
    // Only the row that writes version.json expects the flag; the other four expect it to be
    // false.
    EXPECT_EQ(m.NativeRestore, !c.record.empty());
    // The program passed in is saved with the snapshot, byte for byte.
    EXPECT_EQ(testkit::read_file(fs::path(env.StateHome) / "quickshell/snapshots" / *id / "nexil-cli"),
              "#!/bin/sh\n");
  }
}

TEST_F(ManualSnapshot, KeepsTheTenNewestOfItsOwn) {
  const fs::path home = dir_ / "home";
  doctor::Env env = envWith({});
  env.Home = home.string();
  env.ConfigHome = (home / ".config").string();
  env.StateHome = (home / ".local/state").string();
  env.DataHome = (home / ".local/share").string();
  env.ConfDir = (home / ".config/nexil").string();
  // This checkout is no repository and there is no record, so every snapshot gets the commit
  // "unknown". The ids cannot be told apart by their commit.
  env.RepoRoot = (dir_ / "checkout").string();
  testkit::write_file(dir_ / "checkout/sdata/prebuilt.json", R"({"parts": {}})");
  shellFiles(home / ".config/quickshell/nexil");
  env.RuntimeDir = (home / ".config/quickshell/nexil").string();
  testkit::write_file(dir_ / "nexil", "#!/bin/sh\n", fs::perms(0755));

  Strings ids;
  // Two more than kManualKeep, so the last two runs each have an older snapshot to drop.
  for (int i = 0; i < 12; ++i) {
    base::proc::StringWriter log;
    auto id = manualSnapshot(prebuilt::Context(), env, (dir_ / "nexil").string(), log);
    ASSERT_TRUE(id) << id.error().text;
    ids.push_back(*id);
  }
  auto list = snapshotList(env.StateHome + "/quickshell/snapshots");
  ASSERT_TRUE(list);
  Strings names;
  for (const auto& s : *list) names.push_back(s.name);
  // Newest first: the ids of runs 11 down to 2, with those of runs 0 and 1 gone. Snapshots made in
  // quick succession must therefore still get distinct names that list in the order of creation.
  const Strings want(ids.rbegin(), ids.rbegin() + 10);
  EXPECT_EQ(names, want);
}

}  // namespace
}  // namespace nexil::installer
