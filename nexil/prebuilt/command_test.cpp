/*
 * Drives Command against a sandbox with a local mirror and checks the status, the output and the
 * files left behind. The fixture builds a real archive, pins its digest and fills a fake
 * environment, which the code reads through fakeGetenv in place of the process's own. Tests then
 * change pins, variables or files in the data home and look at what the actions report. Option
 * reading and the case of nothing to verify are tested without the fixture.
 */
#include "nexil/prebuilt/command.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "base/hex.h"
#include "base/sha256.h"
#include "base/writer.h"
#include "base/xdg.h"
#include "tests/testkit/testkit.h"

namespace nexil::prebuilt {
namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

// Global because Getenv is a plain function pointer and cannot carry captured state. The
// std::less<> comparator lets find take a string_view without building a string.
std::map<std::string, std::string, std::less<>> environment;
// An unset name and one set to empty look the same to the code under test: both give an empty
// string.
std::string fakeGetenv(std::string_view name) {
  auto it = environment.find(name);
  return it == environment.end() ? "" : it->second;
}

std::string digest(const std::string& bytes) {
  auto d = base::sha256(bytes);
  return base::hex(d.data(), d.size());
}

struct Outcome {
  int status;
  std::string out, err;
};

// A home with a mirror that serves one runtime part, velmo 1.2.3, whose
// archive holds an executable bin/qs beneath one top-level directory.
class RuntimeBundle : public ::testing::Test {
 protected:
  // The order is fixed: the archive must exist before its digest is taken, and the digest must be
  // known before the pins are written.
  void SetUp() override {
    root = fs::canonical(box.root);
    mirror = root / "mirror";
    fs::create_directories(mirror);
    fs::create_directories(root / "tree/velmo/bin");
    testkit::write_file(root / "tree/velmo/bin/qs", "#!/bin/sh\necho qs\n", fs::perms(0755));
    testkit::write_file(root / "tree/velmo/README", "the runtime\n");
    // Changing into the tree and naming only velmo makes the entries start with velmo/ and not
    // with the sandbox's path.
    std::string cmd = "tar -czf '" + (mirror / "velmo.tar.gz").string() + "' -C '" + (root / "tree").string() +
                      "' velmo";
    // A fatal failure here ends the setup, and GoogleTest then does not run the test body.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    archiveSha = digest(testkit::read_file(mirror / "velmo.tar.gz"));
    pins = root / "prebuilt.json";
    writePins(archiveSha);
    // Assigning the whole map drops variables such as NEXIL_PREBUILT that an earlier test added.
    environment = {{"HOME", (root / "home").string()},
                   {"XDG_DATA_HOME", (root / "data").string()},
                   {"XDG_CONFIG_HOME", (root / "config").string()},
                   {"NEXIL_PREBUILT_FROM", mirror.string()}};
  }

  // The digest is a parameter so that a test can pin one that the mirror's archive does not have.
  void writePins(const std::string& sha) {
    testkit::write_file(pins, R"({"Parts":{"velmo":{"Repo":"r/velmo","Dest":"runtime","Version":"1.2.3",)"
                              R"("File":"velmo.tar.gz","Sha256":")" + sha + R"("}}})");
  }

  // New writers for each call keep the output of one action out of the next one's Outcome.
  Outcome run(const V& args) {
    base::proc::StringWriter out, err;
    int status = Command(Context{}, args, out, err, fakeGetenv);
    return {status, out.text(), err.text()};
  }

  fs::path home() const { return root / "data/nexil"; }

  testkit::Sandbox box;
  fs::path root, mirror, pins;
  std::string archiveSha;
};

// Holds each action to its number of arguments. Fewer than two words, other than a lone --probe,
// give the "expected" line; a wrong count or an unknown action gives the "invalid" one. Both
// return 2.
TEST_F(RuntimeBundle, CallShapes) {
  struct Case {
    V args;
    int status;
    std::string out, err;
  };
  const std::string invalid = "runtime-bundle: invalid action or arguments\n";
  const std::string expected = "runtime-bundle: expected ACTION PINFILE [LINKS_FILE]\n";
  std::string p = pins.string();
  for (const Case& c : std::vector<Case>{
           {{"--probe"}, 0, "runtime-bundle-v1\n", ""},
           {{"--probe", "extra"}, 2, "", invalid},
           {{}, 2, "", expected},
           {{"fetch"}, 2, "", expected},
           {{"fetch", p, "extra"}, 2, "", invalid},
           {{"restore-links", p}, 2, "", invalid},
           {{"validate-links", p, "a", "b"}, 2, "", invalid},
           {{"cli", p}, 2, "", invalid},
           {{"unpack", p}, 2, "", invalid},
       }) {
    Outcome o = run(c.args);
    EXPECT_EQ(o.status, c.status) << testing::PrintToString(c.args);
    EXPECT_EQ(o.out, c.out) << testing::PrintToString(c.args);
    EXPECT_EQ(o.err, c.err) << testing::PrintToString(c.args);
  }
  // Refused calls and the probe must not have created the data directory.
  EXPECT_FALSE(fs::exists(home()));
}

TEST_F(RuntimeBundle, SwitchedOffTouchesNothing) {
  // None of these is empty or "1", which is all the code asks, so even "true" counts as off.
  for (const char* off : {"0", "no", "true"}) {
    environment["NEXIL_PREBUILT"] = off;
    for (const char* action : {"parts", "behind", "fetch", "activate"}) {
      Outcome o = run({action, pins.string()});
      EXPECT_EQ(o.status, 0) << off << " " << action << ": " << o.err;
      EXPECT_EQ(o.out, "") << off << " " << action;
    }
    // The cli action is held back by a variable of its own; Command does not consult
    // NEXIL_PREBUILT for it.
    environment["NEXIL_FETCH_CLI"] = off;
    EXPECT_EQ(run({"cli", pins.string(), (root / "cli-dest").string()}).status, 0);
    EXPECT_FALSE(fs::exists(root / "data")) << off;
    EXPECT_FALSE(fs::exists(root / "cli-dest")) << off;
  }
  // Set to 1, or empty, prebuilt parts stay on.
  for (const char* on : {"1", ""}) {
    environment["NEXIL_PREBUILT"] = on;
    EXPECT_EQ(run({"parts", pins.string()}).out,
              "velmo\truntime\t1.2.3\tvelmo.tar.gz\t" + archiveSha + "\tr/velmo\t\n");
  }
}

// Takes one part from absent to fetched, active, restored and altered; every stage relies on the
// files left by the one before.
TEST_F(RuntimeBundle, FetchActivateAndBehind) {
  const std::string p = pins.string();
  // No data directory exists yet, so this "none" comes from the branch for a missing home, not
  // from a missing link.
  EXPECT_EQ(run({"behind", p}).out, "velmo\tnone\t1.2.3\n");

  Outcome fetched = run({"fetch", p});
  ASSERT_EQ(fetched.status, 0) << fetched.err;
  EXPECT_TRUE(fs::exists(home() / "runtime/1.2.3/bin/qs"));
  // Fetched but not active: still reported with what is active.
  EXPECT_EQ(run({"behind", p}).out, "velmo\tnone\t1.2.3\n");

  Outcome activated = run({"activate", p});
  ASSERT_EQ(activated.status, 0) << activated.err;
  // The link must hold the bare version, the form that Behind demands before it leaves a part out.
  EXPECT_EQ(fs::read_symlink(home() / "runtime/current"), "1.2.3");
  Outcome behind = run({"behind", p});
  EXPECT_EQ(behind.status, 0);
  EXPECT_EQ(behind.out, "");
  EXPECT_TRUE(VerifyActive((root / "data").string()));

  // The links round-trip through a file.
  Outcome links = run({"links", p});
  ASSERT_EQ(links.status, 0) << links.err;
  EXPECT_NE(links.out.find("runtime 1.2.3\n"), std::string::npos) << links.out;
  // The output of links goes back in unchanged, which holds its format to what the two link
  // actions read.
  testkit::write_file(root / "links.txt", links.out);
  EXPECT_EQ(run({"validate-links", p, (root / "links.txt").string()}).status, 0);
  Outcome restored = run({"restore-links", p, (root / "links.txt").string()});
  EXPECT_EQ(restored.status, 0) << restored.err;
  EXPECT_EQ(fs::read_symlink(home() / "runtime/current"), "1.2.3");

  // A byte of an active file changed: the receipt no longer vouches for it.
  testkit::write_file(home() / "runtime/1.2.3/README", "the runtime?\n");
  auto verified = VerifyActive((root / "data").string());
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error().text, "active runtime files do not match their verified installation receipt");
}

// Lays out directories by hand instead of fetching, so that states a normal run would not leave
// can be reached. Each step builds on the previous one.
TEST_F(RuntimeBundle, BehindStates) {
  const std::string p = pins.string();
  fs::create_directories(home() / "runtime");
  // The pinned version is named, but its generation is missing.
  fs::create_directory_symlink("1.2.3", home() / "runtime/current");
  EXPECT_EQ(run({"behind", p}).out, "velmo\t1.2.3\t1.2.3\n");
  // ... or there but without its pinned digest record.
  fs::create_directories(home() / "runtime/1.2.3/bin");
  // The program is there but nothing records its digest; as the link names the pinned version, the
  // state becomes unverified.
  testkit::write_file(home() / "runtime/1.2.3/bin/qs", "#!/bin/sh\n", fs::perms(0755));
  EXPECT_EQ(run({"behind", p}).out, "velmo\tunverified\t1.2.3\n");
  // Another version active.
  fs::remove(home() / "runtime/current");
  // Only the last component of the target is reported. The incomplete 1.2.3 is still on disk, but
  // it is not the version the link names, so unverified does not apply.
  fs::create_directory_symlink("/elsewhere/1.0.0", home() / "runtime/current");
  EXPECT_EQ(run({"behind", p}).out, "velmo\t1.0.0\t1.2.3\n");
  // A pending switch or stage makes the part interrupted.
  testkit::write_file(home() / "runtime/.nexil-stage-1.2.3.json", "{}");
  // The stage file outranks the 1.0.0 that the link would otherwise give.
  EXPECT_EQ(run({"behind", p}).out, "velmo\tinterrupted\t1.2.3\n");
  // Removed so that the next "interrupted" can come only from the link journal.
  fs::remove(home() / "runtime/.nexil-stage-1.2.3.json");
  testkit::write_file(home() / ".prebuilt.pending.json", "{}");
  EXPECT_EQ(run({"behind", p}).out, "velmo\tinterrupted\t1.2.3\n");
}

TEST_F(RuntimeBundle, Failures) {
  const std::string p = pins.string();
  // The mirror serves other bytes than pinned: an artifact failure, 25,
  // and no generation appears.
  writePins(std::string(64, 'a'));
  // Sixty-four hex digits have the form of a SHA-256 digest, so the pin file is accepted and the
  // failure comes from the download's verification.
  Outcome wrong = run({"fetch", p});
  EXPECT_EQ(wrong.status, 25);
  EXPECT_TRUE(wrong.err.starts_with("runtime-bundle: could not download or verify the pinned artifact: "))
      << wrong.err;
  EXPECT_FALSE(fs::exists(home() / "runtime/1.2.3"));
  EXPECT_EQ(run({"behind", p}).out, "velmo\tnone\t1.2.3\n");

  // Unreadable pins are an ordinary failure: status 1, not 2 for usage or 25 for an artifact, with
  // nothing listed on out.
  testkit::write_file(pins, "{not json");
  for (const char* action : {"fetch", "parts", "behind"}) {
    Outcome bad = run({action, p});
    EXPECT_EQ(bad.status, 1) << action;
    EXPECT_EQ(bad.out, "") << action;
    EXPECT_TRUE(bad.err.starts_with("runtime-bundle: ")) << bad.err;
  }
}

TEST(RuntimeBundleOptions, FromTheEnvironment) {
  struct Case {
    std::map<std::string, std::string, std::less<>> env;
    std::string dataHome, config;
    bool disabled;
  };
  // The data home is kept as given, "/d/" with its slash, while the config path is cleaned by
  // join: "/dots//x" gives "/dots/x/config.json".
  for (const Case& c : std::vector<Case>{
           {{{"HOME", "/h"}}, "/h/.local/share", "/h/.config/nexil/config.json", false},
           {{{"HOME", "/h"}, {"XDG_DATA_HOME", "/d/"}, {"XDG_CONFIG_HOME", "/c"}}, "/d/", "/c/nexil/config.json",
            false},
           {{{"HOME", "/h"}, {"DOTS_CORE_CONFDIR", "/dots//x"}, {"NEXIL_PREBUILT", "0"}}, "/h/.local/share",
            "/dots/x/config.json", true},
       }) {
    environment = c.env;
    Options o = optionsFromEnvironment("/p.json", fakeGetenv);
    EXPECT_EQ(o.DataHome, c.dataHome);
    EXPECT_EQ(o.Config, c.config);
    EXPECT_EQ(o.Disabled, c.disabled);
    EXPECT_EQ(o.Pins, "/p.json");
  }
  // A relative or missing HOME is no home: below the password database's,
  // and without that there is none.
  for (const auto& env : {std::map<std::string, std::string, std::less<>>{},
                          std::map<std::string, std::string, std::less<>>{{"HOME", "rel"}, {"XDG_DATA_HOME", "d"}}}) {
    environment = env;
    // The password database's home is set in the process environment and not in the fake map,
    // because base::home_dir receives only the value of HOME and not the Getenv.
    testkit::ScopedEnv standIn;
    standIn.set("NEXIL_TEST_PASSWORD_HOME", "/pw");
    Options o = optionsFromEnvironment("/p.json", fakeGetenv);
    // The relative XDG_DATA_HOME of the second environment is ignored, so both give the same
    // paths.
    EXPECT_EQ(o.DataHome, "/pw/.local/share");
    EXPECT_EQ(o.Config, "/pw/.config/nexil/config.json");
    standIn.set("NEXIL_TEST_PASSWORD_HOME", "");
    EXPECT_THROW(optionsFromEnvironment("/p.json", fakeGetenv), base::NoHome);
  }
}

TEST(VerifyActive, NothingToTest) {
  testkit::Sandbox box;
  EXPECT_TRUE(VerifyActive((box.root / "none").string()));
  // Covers three ways of being skipped: runtime is active but has no receipt, the link of accel
  // dangles, and files does not exist.
  fs::create_directories(box.root / "nexil/runtime/1.0.0");
  fs::create_directory_symlink("1.0.0", box.root / "nexil/runtime/current");
  fs::create_directories(box.root / "nexil/accel");
  fs::create_directory_symlink("gone", box.root / "nexil/accel/current");
  EXPECT_TRUE(VerifyActive(box.root.string()));
  // A receipt that is present but cannot be decoded must not pass for a missing one.
  testkit::write_file(box.root / "nexil/runtime/1.0.0/.nexil-bundle.json", "{broken");
  auto bad = VerifyActive(box.root.string());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "active runtime files do not match their verified installation receipt");
}

}  // namespace
}  // namespace nexil::prebuilt
