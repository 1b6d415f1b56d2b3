#include "nexil/deps/warp.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "base/proc.h"
#include "nexil/prebuilt/url.h"
#include "tests/testkit/testkit.h"
#include "tests/testkit/warp_deb.h"

namespace nexil::deps {
namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

const std::string kDigest(64, 'a');
const std::string kUpper(64, 'A');
const WarpRelease kFallback{"2025.1.1", "pool/fallback.deb", std::string(64, 'f')};

std::string stanza(const std::string& version, const std::string& extra = "", const std::string& file = "") {
  return "Package: cloudflare-warp\nVersion: " + version + "\nFilename: " +
         (file.empty() ? "pool/main/c/cloudflare-warp/cloudflare-warp_" + version + "_amd64.deb" : file) +
         "\nSHA256: " + kDigest + "\n" + extra;
}

TEST(WarpRelease, TheFirstUsableStanzaWins) {
  struct Case {
    std::string name;
    std::string index;
    WarpRelease want;
  };
  const auto release = [](const std::string& v, const std::string& digest = kDigest) {
    return WarpRelease{v, "pool/main/c/cloudflare-warp/cloudflare-warp_" + v + "_amd64.deb", digest};
  };
  for (const Case& c : std::vector<Case>{
           {"a version with more than numbers is skipped",
            stanza("2025.4.929.0-1") + "\n" + stanza("2025.4.943.0"), release("2025.4.943.0")},
           {"arm64 is skipped, no architecture accepted",
            stanza("2025.5.1", "Architecture: arm64\n") + "\n" + stanza("2025.4.2"), release("2025.4.2")},
           {"amd64 accepted", stanza("2025.4.2", "Architecture: amd64\n"), release("2025.4.2")},
           {"an upper-case digest is accepted",
            "Package: cloudflare-warp\nVersion: 2025.4.2\nFilename: pool/w.deb\nSHA256: " + kUpper + "\n",
            {"2025.4.2", "pool/w.deb", kUpper}},
           {"CRLF lines and blank-line stanzas",
            "Package: other\r\nVersion: 1.0\r\n\r\n" + std::string("Package: cloudflare-warp\r\nVersion: 2025.4.2\r\n") +
                "Filename: pool/w.deb\r\nSHA256: " + kDigest + "\r\n",
            {"2025.4.2", "pool/w.deb", kDigest}},
           {"the last of a key wins", stanza("2025.4.2", "Version: 2025.4.3\n"),
            {"2025.4.3", "pool/main/c/cloudflare-warp/cloudflare-warp_2025.4.2_amd64.deb", kDigest}},
           {"no usable stanza: the fallback",
            stanza("1") + "\n" + stanza("2025.1.2", "", "../escape.deb") + "\n" + stanza("2025.1.3", "", "/abs.deb") +
                "\n" + stanza("2025.1.4", "", "pool/w.rpm") + "\n" + stanza("2025.1.5", "SHA256: abc\n") + "\n" +
                stanza("2025.1.6", "Package: cloudflare-warp-beta\n") + "\n" + stanza("v2025.1.7") + "\n" +
                stanza("2025.1.8", "Architecture: \n") + "\nPackage:cloudflare-warp\nVersion: 2.0\nFilename: "
                "w.deb\nSHA256: " + kDigest + "\n",
            kFallback},
           {"a relative name that stays inside is local", stanza("2025.4.2", "", "pool/../w.deb"),
            {"2025.4.2", "pool/../w.deb", kDigest}},
           {"an empty index", "", kFallback},
       }) {
    EXPECT_EQ(warpRelease(c.index, kFallback), c.want) << c.name;
  }
  // The fallback is the setup script's pin: returned as it is.
  const WarpRelease odd{"", "/x", "not a digest"};
  EXPECT_EQ(warpRelease("garbage", odd), odd);
}

TEST(WarpRun, OnlyARegularFileWithTheMarkerLine) {
  testkit::Sandbox box;
  const fs::path d = box.root / "sv";
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    bool managed;
  };
  for (const Case& c : std::vector<Case>{
           {"the marker on a line of its own",
            [](const fs::path& p) { testkit::write_file(p, "#!/bin/sh\n# Managed by nexil.\nexec x\n"); }, true},
           {"a longer line that starts with it",
            [](const fs::path& p) { testkit::write_file(p, "#!/bin/sh\r\n# Managed by nexil. Do not edit\r\n"); }, true},
           {"indented", [](const fs::path& p) { testkit::write_file(p, "#!/bin/sh\n  # Managed by nexil.\n"); },
            false},
           {"inside a line", [](const fs::path& p) { testkit::write_file(p, "exec x # Managed by nexil.\n"); }, false},
           {"someone else's", [](const fs::path& p) { testkit::write_file(p, "#!/bin/sh\nexec warp-svc\n"); }, false},
           {"a link to a managed file",
            [&](const fs::path& p) {
              testkit::write_file(d / "real", "# Managed by nexil.\n");
              fs::create_symlink(d / "real", p);
            },
            false},
           {"a directory", [](const fs::path& p) { fs::create_directories(p); }, false},
           {"nothing", [](const fs::path&) {}, false},
       }) {
    fs::remove_all(d);
    fs::create_directories(d);
    c.make(d / "run");
    EXPECT_EQ(managedWarpRun((d / "run").string()), c.managed) << c.name;
  }
}

// Root actions carried out for real inside the test root, and recorded.
struct Root {
  testkit::Sandbox box;
  testkit::ScopedEnv env;
  fs::path sys = box.root / "sys";
  fs::path dir = sys / "etc/sv/warp-svc";
  fs::path link = sys / "var/service/warp-svc";
  std::vector<Words> ran;
  std::string failing;  // a program whose runs fail

  Root() {
    fs::create_directories(sys / "var/service");
    fs::create_directories(box.root / "tmp");
    env.set("NEXIL_TEST_SYSTEM_ROOT", sys.c_str());
    env.set("TMPDIR", (box.root / "tmp").c_str());
  }

  Privileged privileged() {
    return [this](const Words& argv) -> std::expected<void, std::string> {
      ran.push_back(argv);
      if (argv[0] == failing) return std::unexpected(argv[0] + " failed (exit 1)");
      if (argv[0] == "sv") return {};
      auto path = base::proc::LookPath(argv[0], base::proc::PathVar());
      if (!path) return std::unexpected("no " + argv[0]);
      auto r = base::proc::Run({.path = *path, .argv = argv, .in = base::proc::Input::Null});
      if (!r.exited || r.code != 0) return std::unexpected(argv[0] + " failed: " + r.err);
      return {};
    };
  }

  int service(bool enable) { return warpService(dir.string(), link.string(), enable, privileged()); }
};

constexpr std::string_view kRun =
    "#!/bin/sh\n# Managed by nexil.\nmkdir -p /var/lib/cloudflare-warp /run/cloudflare-warp "
    "/var/log/cloudflare-warp\nexec /usr/local/bin/warp-svc\n";
constexpr std::string_view kLog = "#!/bin/sh\n# Managed by nexil.\nexec vlogger -t warp-svc -p daemon\n";

TEST(WarpService, CheckEnableThenInPlace) {
  Root root;
  EXPECT_EQ(root.service(false), 10);
  EXPECT_TRUE(root.ran.empty());
  EXPECT_FALSE(fs::exists(root.dir));

  ASSERT_EQ(root.service(true), 0);
  EXPECT_EQ(testkit::read_file(root.dir / "run"), kRun);
  EXPECT_EQ(testkit::read_file(root.dir / "log/run"), kLog);
  EXPECT_EQ(testkit::lstat_of(root.dir / "run").st_mode & 07777, 0755u);
  EXPECT_EQ(testkit::lstat_of(root.dir / "log/run").st_mode & 07777, 0755u);
  EXPECT_EQ(fs::read_symlink(root.link), root.dir);
  for (const char* state : {"var/lib/cloudflare-warp", "run/cloudflare-warp", "var/log/cloudflare-warp"})
    EXPECT_TRUE(fs::is_directory(root.sys / state)) << state;
  ASSERT_EQ(root.ran.size(), 5u);
  EXPECT_EQ(root.ran[0], (Words{"mkdir", "-p", (root.dir / "log").string(),
                                (root.sys / "var/lib/cloudflare-warp").string(),
                                (root.sys / "run/cloudflare-warp").string(),
                                (root.sys / "var/log/cloudflare-warp").string()}));
  const std::string staged = root.ran[1][3];
  EXPECT_TRUE(staged.starts_with((root.box.root / "tmp/nexil-warp-service-").string())) << staged;
  EXPECT_EQ(root.ran[1], (Words{"install", "-m", "0755", staged, (root.dir / "run").string()}));
  EXPECT_EQ(root.ran[2], (Words{"install", "-m", "0755", staged, (root.dir / "log/run").string()}));
  EXPECT_EQ(root.ran[3], (Words{"ln", "-sT", root.dir.string(), root.link.string()}));
  EXPECT_EQ(root.ran[4], (Words{"sv", "exit", root.link.string()}));
  EXPECT_FALSE(fs::exists(fs::path(staged).parent_path()));

  root.ran.clear();
  EXPECT_EQ(root.service(false), 0);
  EXPECT_EQ(root.service(true), 0);
  EXPECT_TRUE(root.ran.empty());
}

TEST(WarpService, WhatIsNotOursIsLeftInPlace) {
  struct Case {
    std::string name;
    std::function<void(Root&)> make;
  };
  const auto ours = [](Root& r) {
    testkit::write_file(r.dir / "run", std::string(kRun), fs::perms(0755));
    fs::create_directories(r.dir / "log");
  };
  for (const Case& c : std::vector<Case>{
           {"someone else's run script",
            [](Root& r) { testkit::write_file(r.dir / "run", "#!/bin/sh\nexec warp-svc\n", fs::perms(0755)); }},
           {"a file where the service directory goes", [](Root& r) { testkit::write_file(r.dir, "x"); }},
           {"a link to a managed directory",
            [&](Root& r) {
              const fs::path real = r.sys / "etc/sv/real";
              testkit::write_file(real / "run", std::string(kRun), fs::perms(0755));
              fs::create_directory_symlink(real, r.dir);
            }},
           {"a file where the log directory goes",
            [&](Root& r) {
              testkit::write_file(r.dir / "run", std::string(kRun), fs::perms(0755));
              testkit::write_file(r.dir / "log", "x");
            }},
           {"the link leads elsewhere",
            [&](Root& r) {
              ours(r);
              fs::create_directory_symlink(r.sys / "etc/sv/other", r.link);
            }},
           {"a directory where the link goes",
            [&](Root& r) {
              ours(r);
              fs::create_directories(r.link);
            }},
           {"a link as the logger",
            [&](Root& r) {
              ours(r);
              fs::create_symlink("/bin/true", r.dir / "log/run");
            }},
           {"a logger that cannot run and is not ours",
            [&](Root& r) {
              ours(r);
              testkit::write_file(r.dir / "log/run", "#!/bin/sh\nexec svlogd .\n", fs::perms(0644));
            }},
           {"nothing missing",
            [&](Root& r) {
              ours(r);
              testkit::write_file(r.dir / "log/run", "#!/bin/sh\nexec svlogd .\n", fs::perms(0755));
              fs::create_directory_symlink(r.dir, r.link);
            }},
       }) {
    Root root;
    fs::create_directories(root.sys / "etc/sv");
    c.make(root);
    EXPECT_EQ(root.service(false), 0) << c.name;
    EXPECT_EQ(root.service(true), 0) << c.name;
    EXPECT_TRUE(root.ran.empty()) << c.name;
  }
}

TEST(WarpService, OursIsMendedAndTheUsersLoggerStays) {
  Root root;
  testkit::write_file(root.dir / "run", "#!/bin/sh\n# Managed by nexil.\nexec old\n", fs::perms(0644));
  const std::string logger = "#!/bin/sh\nexec svlogd -tt /var/log/warp\n";
  testkit::write_file(root.dir / "log/run", logger, fs::perms(0755));
  fs::create_directory_symlink(root.dir, root.link);
  EXPECT_EQ(root.service(false), 10);  // the run script cannot run
  ASSERT_EQ(root.service(true), 0);
  EXPECT_EQ(testkit::read_file(root.dir / "run"), kRun);
  EXPECT_EQ(testkit::read_file(root.dir / "log/run"), logger);
  ASSERT_EQ(root.ran.size(), 3u);
  EXPECT_EQ(root.ran[1][4], (root.dir / "run").string());
  EXPECT_EQ(root.ran[2], (Words{"sv", "exit", root.link.string()}));

  // A managed logger that cannot run is ours to write again.
  Root other;
  testkit::write_file(other.dir / "run", std::string(kRun), fs::perms(0755));
  testkit::write_file(other.dir / "log/run", std::string(kLog), fs::perms(0600));
  EXPECT_EQ(other.service(false), 10);
  ASSERT_EQ(other.service(true), 0);
  EXPECT_EQ(testkit::lstat_of(other.dir / "log/run").st_mode & 07777, 0755u);
  EXPECT_EQ(fs::read_symlink(other.link), other.dir);
}

TEST(WarpService, AFailedRootStepFailsEnable) {
  for (const char* program : {"mkdir", "install", "ln"}) {
    Root root;
    root.failing = program;
    EXPECT_EQ(root.service(true), 1) << program;
    EXPECT_NE(root.ran.back()[0], "sv") << program;
  }
  // runsv may not be there yet to be told: that is no failure.
  Root fresh;
  fresh.failing = "sv";
  EXPECT_EQ(fresh.service(true), 0);
}

// Packages served from file:// URLs, installed into the test root.
class InstallWarp : public testing::Test {
 protected:
  std::expected<void, std::string> install(const fs::path& deb, const std::string& version,
                                           std::string digest = "") {
    if (digest.empty()) digest = testkit::sha256sum(deb);
    return installWarp(prebuilt::Context{}, prebuilt::fileURL(deb.string()), digest, version, root.privileged());
  }
  fs::path installed(const char* name) const { return root.sys / "usr/local/bin" / name; }
  std::vector<std::string> leftovers() const {
    std::vector<std::string> left;
    for (auto& e : fs::directory_iterator(root.box.root / "tmp")) left.push_back(e.path().filename());
    return left;
  }

  Root root;
  fs::path pkgs = root.box.root / "pkgs";
};

TEST_F(InstallWarp, BothProgramsFromTheRealPackage) {
  const fs::path deb = testkit::warp_deb(root.box, pkgs / "warp.deb", "2025.4.2", testkit::warp_programs("2025.4.2"));
  auto done = install(deb, "2025.4.2");
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(testkit::read_file(installed("warp-cli")), testkit::warp_cli_script("2025.4.2"));
  EXPECT_EQ(testkit::lstat_of(installed("warp-cli")).st_mode & 07777, 0755u);
  EXPECT_EQ(testkit::read_file(installed("warp-svc")), "#!/bin/sh\nexec sleep 1000\n");
  ASSERT_EQ(root.ran.size(), 2u);
  EXPECT_EQ(root.ran[0][0], "install");
  EXPECT_EQ(root.ran[0][1], "-Dm755");
  EXPECT_EQ(fs::path(root.ran[0][2]).filename(), "warp-cli");
  EXPECT_EQ(root.ran[0][3], installed("warp-cli").string());
  EXPECT_EQ(root.ran[1][3], installed("warp-svc").string());
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(InstallWarp, MalformedPackagesInstallNothing) {
  const auto programs = testkit::warp_programs("2025.4.2");
  struct Case {
    std::string name;
    std::function<fs::path()> make;
    std::string error;
    std::string version = "2025.4.2";
  };
  for (const Case& c : std::vector<Case>{
           {"two warp-svc",
            [&] {
              auto files = programs;
              files.push_back({"opt/cloudflare/warp-svc", "#!/bin/sh\n"});
              return testkit::warp_deb(root.box, pkgs / "dup.deb", "2025.4.2", files);
            },
            "duplicate warp-svc"},
           {"no data member",
            [&] {
              return testkit::assembled_deb(root.box, pkgs / "nodata.deb", {"debian-binary", "control.tar.gz"},
                                            programs);
            },
            "missing WARP data archive"},
           {"the programs only behind ..",
            [&] {
              return testkit::assembled_deb(root.box, pkgs / "dots.deb",
                                            {"debian-binary", "control.tar.gz", "data.tar.gz"}, programs,
                                            {"-P", "--transform", "s,^,usr/../../,"});
            },
            "missing warp-cli"},
           {"an empty warp-svc",
            [&] {
              return testkit::assembled_deb(root.box, pkgs / "empty.deb", {"debian-binary", "data.tar"},
                                            {programs[0], {"bin/warp-svc", ""}});
            },
            "empty warp-svc"},
           {"another version inside",
            [&] { return testkit::warp_deb(root.box, pkgs / "other.deb", "2025.4.2", testkit::warp_programs("2025.5.0")); },
            "invalid WARP version"},
           {"a warp-cli that does not answer",
            [&] {
              return testkit::warp_deb(root.box, pkgs / "mute.deb", "2025.4.2",
                                       {{"bin/warp-cli", "#!/bin/sh\nexit 3\n"}, programs[1]});
            },
            "invalid WARP version"},
       }) {
    root.ran.clear();
    auto done = install(c.make(), c.version);
    ASSERT_FALSE(done) << c.name;
    EXPECT_EQ(done.error(), c.error) << c.name;
    EXPECT_TRUE(root.ran.empty()) << c.name;
    EXPECT_TRUE(leftovers().empty()) << c.name;
  }
  EXPECT_FALSE(fs::exists(root.sys / "usr"));
}

TEST_F(InstallWarp, TheDigestDecides) {
  const fs::path deb = testkit::warp_deb(root.box, pkgs / "warp.deb", "2025.4.2", testkit::warp_programs("2025.4.2"));
  const std::string digest = testkit::sha256sum(deb);
  std::string wrong = digest;
  wrong[0] = wrong[0] == '0' ? '1' : '0';
  auto refused = install(deb, "2025.4.2", wrong);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("checksum"), std::string::npos) << refused.error();
  std::string upper = digest;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  auto invalid = install(deb, "2025.4.2", upper);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error(), "invalid verified file request");
  EXPECT_TRUE(root.ran.empty());
  EXPECT_TRUE(leftovers().empty());
}

}  // namespace
}  // namespace nexil::deps
