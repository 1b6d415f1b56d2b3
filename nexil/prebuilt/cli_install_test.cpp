/*
 * Exercises the version probe and the installation against shell scripts that play the nexil
 * executable, and against the nexil of the build itself. The InstallCliTest fixture packs such a
 * program into a release archive, lists its digest and serves both over loopback HTTP. Tests then
 * look at the files left in the bin directory and at the server's request log, which shows how far
 * an installation got before it succeeded or failed. One test forks, because the signal it
 * provokes ends the process that receives it.
 */
#include "nexil/prebuilt/cli_install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/hex.h"
#include "base/interrupt.h"
#include "base/sha256.h"
#include "nexil/buildinfo/buildinfo.h"
#include "nexil/prebuilt/http.h"
#include "nexil/prebuilt/pins.h"
#include "tests/testkit/http_server.h"
#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace nexil::prebuilt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string hexSum(const std::string& bytes) {
  auto d = base::sha256(bytes);
  return base::hex(d.data(), d.size());
}

// A release asset at `out` whose top-level member `nexil` is the file at
// `program`, mode 0755.
void packRelease(const fs::path& out, const fs::path& program) {
  // The paths travel as JSON on the script's standard input, so they need no quoting inside the
  // Python text.
  nlohmann::json spec = {{"out", out.string()}, {"program", program.string()}};
  testkit::python(R"(
import json, sys, tarfile
spec = json.load(sys.stdin)
with tarfile.open(spec["out"], "w:gz", compresslevel=1) as t:
    info = t.gettarinfo(spec["program"], "nexil")
    info.mode, info.uid, info.gid, info.uname, info.gname = 0o755, 0, 0, "", ""
    with open(spec["program"], "rb") as f:
        t.addfile(info, f)
)",
                  spec.dump());
}

// Gives the text alone, so the same call can write a program and later be compared with the
// installed bytes. The executable bit is the caller's to set.
std::string script(const std::string& body) { return "#!/bin/sh\n" + body + "\n"; }

TEST(CliVersion, TheAnswerDecides) {
  testkit::Sandbox box;
  struct Case {
    const char* body;
    std::optional<std::string> version;  // nothing: the message below
    const char* message;
  };
  // The rows follow the order of cliVersion's checks. A missing second word, another first word or
  // a non-zero exit code counts as not running; "1.4" and "v1.4.0" get past that and fail as
  // versions. Noise on standard error does not matter because that stream is discarded, and `read`
  // returns at once because the input is null.
  const Case cases[] = {
      {"echo nexil-cli 1.4.0", "1.4.0", nullptr},
      {"echo '  nexil-cli\t1.4.0-rc1 (abc1234)'", "1.4.0", nullptr},
      {"[ \"$1 $2\" = 'cli version' ] && echo nexil-cli 2.0.10; echo noise >&2", "2.0.10", nullptr},
      {"echo nexil-cli 1.4", std::nullopt, "CLI candidate has no version"},
      {"echo nexil-cli v1.4.0", std::nullopt, "CLI candidate has no version"},
      {"echo nexil-cli", std::nullopt, "CLI candidate does not run: "},
      {"echo other 1.4.0", std::nullopt, "CLI candidate does not run: "},
      {"echo nexil-cli 1.4.0; exit 3", std::nullopt, "CLI candidate does not run: "},
      {"read line; echo nexil-cli 1.4.0-$line", "1.4.0", nullptr},  // no input: an empty line, then on
  };
  fs::path exe = box.root / "candidate";
  for (const Case& c : cases) {
    testkit::write_file(exe, script(c.body), fs::perms(0755));
    auto v = cliVersion(Context(), exe.string());
    if (c.version) {
      ASSERT_TRUE(v) << c.body << ": " << v.error().text;
      EXPECT_EQ(*v, *c.version) << c.body;
    } else {
      ASSERT_FALSE(v) << c.body;
      // A message ending in ": " is completed with the candidate's path; the others are compared
      // as they stand.
      EXPECT_EQ(v.error().text,
                std::string(c.message) + (std::string_view(c.message).ends_with(": ") ? exe.string() : ""))
          << c.body;
    }
  }

  auto missing = cliVersion(Context(), (box.root / "absent").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "CLI candidate does not run: " + (box.root / "absent").string());

  // A candidate that hangs is cut off at the context's deadline, well
  // inside the ten seconds.
  testkit::write_file(exe, script("sleep 30"), fs::perms(0755));
  auto start = std::chrono::steady_clock::now();
  auto hung = cliVersion(Context::WithTimeout(300ms), exe.string());
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error().text, "CLI candidate does not run: " + exe.string());
  // Five seconds lies well above the 300 ms deadline and below both the 10 s limit and the
  // script's 30 s sleep, so passing shows that the deadline did the cutting.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// A hangup while the candidate runs (the terminal closed) stops it with
// the run: the failure says so rather than blaming the candidate. In a
// child process, which the hangup then ends.
TEST(CliVersion, AStopWhileItRunsSaysSo) {
  testkit::Sandbox box;
  const fs::path exe = box.root / "nexil";
  // The script signals its parent, the forked child that calls cliVersion. If the stop went
  // unnoticed, the script would wake after 5 s and give a valid answer, and the file would read
  // "ran 1.4.0".
  testkit::write_file(exe, script("kill -HUP $PPID; sleep 5; echo nexil-cli 1.4.0"), fs::perms(0755));
  const fs::path said = box.root / "said";
  pid_t child = fork();
  if (child == 0) {
    std::string text;
    {
      base::proc::InterruptScope scope;
      auto v = cliVersion(Context(), exe.string());
      text = v ? "ran " + *v : v.error().text;
      // Written before the scope closes, because the hangup is expected to end the child there and
      // nothing after it would run.
      testkit::write_file(said, text);
    }
    // Reached only if the hangup did not end the child, which the signal check below then reports.
    // `_exit` skips destructors, so the child does not tear down the sandbox that the parent still
    // reads, nor go on into the remaining tests.
    _exit(0);
  }
  ASSERT_GT(child, 0);
  int st = 0;
  ASSERT_EQ(waitpid(child, &st, 0), child);
  EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGHUP) << st;
  EXPECT_EQ(testkit::read_file(said), "stopped while the CLI candidate was checked: " + exe.string());
}

TEST(CliVersion, TheNexilJustBuilt) {
  auto v = cliVersion(Context(), (testkit::bin_dir() / "nexil").string());
  ASSERT_TRUE(v) << v.error().text;
  // The same cut at the first dash that cliVersion makes, so the test holds for a pre-release
  // build as well.
  EXPECT_EQ(*v, std::string(buildinfo::Version()).substr(0, buildinfo::Version().find('-')));
}

TEST(CliRelease, TheForgeAddressEndsInTheTaggedDownloadPath) {
  std::string base = detail::forgeReleaseBase("1.4.0");
  EXPECT_TRUE(base.starts_with("https://")) << base;
  EXPECT_TRUE(base.ends_with("/nexil-cli/releases/download/v1.4.0")) << base;
  EXPECT_EQ(cliAssetName(), "nexil_linux_" + std::string(cliArch()) + ".tar.gz");
  EXPECT_EQ(cliArch(), machineArch() == "aarch64" ? "arm64" : "amd64");
}

// A pins file, a served release directory and a bin directory, made anew for each test. The
// release directory can be reached by URL or directly as a path; only the first leaves traces in
// the request log.
class InstallCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(release);
    fs::create_directories(bin);
    ASSERT_GT(server.port(), 0);
  }

  // With `sums` left out the pins carry an empty digest table, which is enough wherever a release
  // base is given.
  void writePins(const std::string& version, const std::map<std::string, std::string>& sums = {}) {
    nlohmann::ordered_json j = {{"CLI", {{"Version", version}, {"Sha256", sums}}}};
    testkit::write_file(pins, j.dump());
  }
  // The release holds `program` as its nexil, listed in its checksum
  // list; returns the asset's digest.
  std::string publish(const fs::path& program) {
    fs::path asset = release / cliAssetName();
    packRelease(asset, program);
    // The digest is that of the archive, not of the program inside it, and is the one that the
    // marker file repeats after the version.
    std::string sum = hexSum(testkit::read_file(asset));
    testkit::write_file(release / "checksums.txt", sum + "  " + cliAssetName() + "\n");
    return sum;
  }
  // The release's nexil a script with `body`.
  std::string publishScript(const std::string& body) {
    fs::path program = box.root / "release-nexil";
    testkit::write_file(program, script(body), fs::perms(0755));
    return publish(program);
  }

  // The second word of a logged request is the path asked for. The log grows through a whole test,
  // so a test with several installations compares the entire sequence or cuts it at an earlier
  // length.
  std::vector<std::string> requested() const {
    std::vector<std::string> out;
    for (const auto& line : server.requests()) out.push_back(testkit::words(line).at(1));
    return out;
  }
  std::string base() const { return server.url("/files/release"); }
  std::string assetPath() const { return "/files/release/" + cliAssetName(); }

  // The order of these members matters: each path is built from one above it, and the server takes
  // its root and log from them. Destruction runs the other way, so the server is gone before the
  // sandbox under it.
  testkit::Sandbox box;
  fs::path www = box.root / "www";
  fs::path release = www / "release";
  fs::path bin = box.root / "home" / "bin";
  fs::path target = bin / "nexil";
  fs::path pins = box.root / "prebuilt.json";
  testkit::HttpServer server{{.root = www, .log = box.root / "access.log"}};
};

TEST_F(InstallCliTest, TheNexilJustBuiltIsInstalledOnceThenCurrent) {
  const std::string version(buildinfo::Version().substr(0, buildinfo::Version().find('-')));
  writePins(version);
  const std::string sum = publish(testkit::bin_dir() / "nexil");
  // The link dangles, so the probe of the installed version fails and installation goes ahead.
  // That the target is later no link shows that the link itself was replaced rather than followed.
  fs::create_symlink("nowhere", target);  // a link at the target is replaced

  auto r = InstallCLI(Context(), pins.string(), bin.string(), base());
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(requested(), (std::vector<std::string>{"/files/release/checksums.txt", assetPath()}));
  ASSERT_FALSE(fs::is_symlink(target));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(fs::file_size(target), fs::file_size(testkit::bin_dir() / "nexil"));
  auto installed = cliVersion(Context(), target.string());
  ASSERT_TRUE(installed) << installed.error().text;
  EXPECT_EQ(*installed, version);
  EXPECT_EQ(testkit::read_file(bin / ".nexil-cli"), version + ":" + sum + "\n");
  auto record = nlohmann::ordered_json::parse(testkit::read_file(bin / ".nexil-cli.json"));
  EXPECT_EQ(record["SHA256"], sum);
  EXPECT_EQ(record["Member"], "nexil");
  EXPECT_EQ(record["Target"], target.string());
  EXPECT_TRUE(fs::exists(bin / ".nexil.nexil.lock"));

  // Current by the recorded digest: only the checksum list is read.
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // Replacing the file by a rename would give it another inode even with equal bytes, so an
  // unchanged number shows that the second run left it alone.
  const ino_t inode = st.st_ino;
  r = InstallCLI(Context(), pins.string(), bin.string(), base());
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(requested(),
            (std::vector<std::string>{"/files/release/checksums.txt", assetPath(), "/files/release/checksums.txt"}));
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_ino, inode);
}

TEST_F(InstallCliTest, ANewerInstalledNexilStays) {
  writePins("1.4.0");
  publishScript("echo nexil-cli 1.4.0");
  // 1.10.0 is above 1.4.0 by number but below it as text, so this case also fails if versions are
  // ever compared as strings. cliVersion cuts the "-dev" before the comparison.
  const std::string dev = script("echo nexil-cli 1.10.0-dev");
  testkit::write_file(target, dev, fs::perms(0755));
  auto r = InstallCLI(Context(), pins.string(), bin.string(), base());
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(testkit::read_file(target), dev);
  EXPECT_TRUE(requested().empty());
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(bin), {}), std::vector<fs::path>{target})
      << "not even the lock is taken";
}

TEST_F(InstallCliTest, TheCandidateMustAnswerThePinnedVersion) {
  struct Case {
    std::string body;
    std::string message;  // empty: installed
  };
  // A suffix is cut from the answer, so "1.4.0-rc1" satisfies the pin 1.4.0, while a fourth number
  // makes the answer no version at all. The last script appends a blank line to the pins while it
  // is being checked: the JSON means the same, but the bytes differ from those read at the start.
  const Case cases[] = {
      {"echo nexil-cli 1.4.0-rc1", ""},
      {"echo nexil-cli 1.5.0", "CLI candidate version 1.5.0 differs from pin 1.4.0"},
      {"echo nexil-cli 1.4.0.1", "CLI candidate has no version"},
      {"exit 1", "CLI candidate does not run: " + bin.string() + "/.nexil-file-"},
      {"echo ' ' >> '" + pins.string() + "'; echo nexil-cli 1.4.0",
       "installed runtime pins changed during add-on installation"},
  };
  const std::string old = script("echo nexil-cli 1.3.0");
  // Each round starts from a working 1.3.0, older than the pin and so not kept as newer. A refused
  // candidate must leave it byte for byte and write no marker or record. The pins are written
  // again each time because the last script changes them.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    fs::remove_all(bin);
    fs::create_directories(bin);
    testkit::write_file(target, old, fs::perms(0755));
    writePins("1.4.0");
    const std::string sum = publishScript(c.body);
    auto r = InstallCLI(Context(), pins.string(), bin.string(), base());
    if (c.message.empty()) {
      ASSERT_TRUE(r) << r.error().text;
      EXPECT_EQ(testkit::read_file(target), script(c.body));
      EXPECT_EQ(testkit::read_file(bin / ".nexil-cli"), "1.4.0:" + sum + "\n");
    } else {
      ASSERT_FALSE(r);
      // Only the start is compared, since the message of a candidate that does not run goes on
      // with a generated temporary name.
      EXPECT_TRUE(r.error().text.starts_with(c.message)) << r.error().text;
      EXPECT_EQ(testkit::read_file(target), old);
      EXPECT_FALSE(fs::exists(bin / ".nexil-cli"));
      EXPECT_FALSE(fs::exists(bin / ".nexil-cli.json"));
    }
  }
}

TEST_F(InstallCliTest, TheChecksumListRules) {
  writePins("1.4.0");
  const std::string sum = publishScript("echo nexil-cli 1.4.0");
  const std::string asset = cliAssetName();
  const std::string noSum = "no verified CLI checksum for " + std::string(cliArch());
  std::string exactlyOneMiB = sum + " " + asset + "\n";
  // Blanks and a line feed fill the list to exactly 1048576 bytes. The filler line has no fields
  // and is skipped, and the single line feed added in the row over 1 MiB is what crosses the
  // limit.
  exactlyOneMiB += std::string((1 << 20) - exactlyOneMiB.size() - 1, ' ') + "\n";
  struct Case {
    const char* why;
    std::optional<std::string> list;  // nothing: no list at all
    std::string message;              // empty: installed
  };
  // An upper-case digest is refused rather than folded to lower case. A message of "?" accepts any
  // failure. The row with another digest is well formed and so passes the list's checks; it fails
  // only once the asset's own bytes are hashed.
  const Case cases[] = {
      {"starred name, two blanks", sum + "  *" + asset + "\n", ""},
      {"among others, no final line feed", std::string(64, '1') + " other.tar.gz\r\n" + sum + "\t" + asset, ""},
      {"exactly 1 MiB", exactlyOneMiB, ""},
      {"three fields", sum + " " + asset + " extra\n", noSum},
      {"another asset only", sum + " nexil_linux_other.tar.gz\n", noSum},
      {"upper-case digest", "ABC" + sum.substr(3) + " " + asset + "\n", noSum},
      {"named twice", sum + " " + asset + "\n" + sum + " *" + asset + "\n", "duplicate release checksum"},
      {"over 1 MiB", exactlyOneMiB + "\n", "invalid release checksum list"},
      {"no list", std::nullopt, "?"},
      {"another digest", std::string(64, '0') + " " + asset + "\n", std::string(kErrArtifact)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    fs::remove_all(bin);
    fs::create_directories(bin);
    fs::remove(release / "checksums.txt");
    if (c.list) testkit::write_file(release / "checksums.txt", *c.list);
    // The log is shared by the rounds, so the requests of this one are those past the length noted
    // here.
    const std::size_t before = requested().size();
    auto r = InstallCLI(Context(), pins.string(), bin.string(), base());
    const std::vector<std::string> all = requested();
    const std::vector<std::string> seen(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    if (c.message.empty()) {
      ASSERT_TRUE(r) << r.error().text;
      EXPECT_EQ(testkit::read_file(bin / ".nexil-cli"), "1.4.0:" + sum + "\n");
    } else {
      ASSERT_FALSE(r);
      if (c.message != "?") {
        EXPECT_TRUE(r.error().text.starts_with(c.message)) << r.error().text;
      }
      EXPECT_FALSE(fs::exists(target));
      if (c.message != kErrArtifact) {
        // Where the list itself fails, the asset must not be asked for. The wrong but well-formed
        // digest is left out because that mismatch needs the download.
        EXPECT_EQ(seen, std::vector<std::string>{"/files/release/checksums.txt"});
      }
    }
  }
}

TEST_F(InstallCliTest, WhereTheReleaseComesFrom) {
  // A directory base: its own checksum list, the pins' digests unused.
  writePins("1.4.0", {{std::string(cliArch()), std::string(64, 'a')}});
  const std::string sum = publishScript("echo nexil-cli 1.4.0");
  auto r = InstallCLI(Context(), pins.string(), bin.string(), release.string());
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(testkit::read_file(bin / ".nexil-cli"), "1.4.0:" + sum + "\n");
  EXPECT_TRUE(requested().empty());

  // Plain HTTP off loopback is refused before anything is asked for.
  // These addresses reach no other machine even if the refusal failed.
  fs::remove_all(bin);
  for (std::string b : {"http://0.0.0.0:1/rel", "http://[::]:1/rel", "HTTP://0.0.0.0:1/rel"}) {
    auto refused = InstallCLI(Context(), pins.string(), bin.string(), b);
    ASSERT_FALSE(refused) << b;
    EXPECT_EQ(refused.error().text, "plain HTTP release base off loopback refused: " + b);
  }
  EXPECT_FALSE(fs::exists(target));
  std::string byName = base();
  byName.replace(byName.find("127.0.0.1"), 9, "localhost");
  auto loopback = InstallCLI(Context(), pins.string(), bin.string(), byName);
  ASSERT_TRUE(loopback) << loopback.error().text;
  EXPECT_EQ(requested(), (std::vector<std::string>{"/files/release/checksums.txt", assetPath()}));
  fs::remove_all(bin);

  struct Case {
    const char* version;
    std::string dir;
    std::map<std::string, std::string> sums;
    std::string message;
  };
  const Case cases[] = {
      {"1.4", bin.string(), {}, "invalid CLI pin or destination"},
      {"v1.4.0", bin.string(), {}, "invalid CLI pin or destination"},
      {"1.4.0", "home/bin", {}, "invalid CLI pin or destination"},
      // Without a base the pins' digest is the one, checked before any
      // address is reached.
      {"1.4.0",
       bin.string(),
       {{std::string(cliArch()), "not-a-digest"}},
       "no verified CLI checksum for " + std::string(cliArch())},
  };
  for (const Case& c : cases) {
    writePins(c.version, c.sums);
    // The empty base would lead to the forge, so each of these rows has to fail before an address
    // is opened.
    auto failed = InstallCLI(Context(), pins.string(), c.dir, "");
    ASSERT_FALSE(failed) << c.version << " " << c.dir;
    EXPECT_EQ(failed.error().text, c.message);
  }
  auto noPins = InstallCLI(Context(), (box.root / "absent.json").string(), bin.string(), base());
  ASSERT_FALSE(noPins);
  EXPECT_TRUE(noPins.error().missing()) << noPins.error().text;
  // The two are the list and the asset of the loopback installation above.
  EXPECT_EQ(requested().size(), 2u) << "nothing more was asked for";
}

}  // namespace
}  // namespace nexil::prebuilt
