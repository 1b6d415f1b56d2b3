// `nexil cli void-warp`: WARP installed on a Void test root from a real
// package served by the local HTTP server, with the real curl, ar, tar,
// sort and ldd, the package tools and sv as fakes, and a sudo that runs
// only file commands inside the sandbox.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "tests/testkit/fake_sudo.h"
#include "tests/testkit/http_server.h"
#include "tests/testkit/testkit.h"
#include "tests/testkit/warp_deb.h"

namespace {

namespace fs = std::filesystem;
using testkit::Answer;
using V = std::vector<std::string>;

constexpr std::string_view kPool = "pool/main/c/cloudflare-warp/";

// The fixture is a whole small world for the installer: sys stands for the system root, www is
// what the HTTP server offers, and sudoLog records the commands run as root. publish() puts a
// release into that world, install() and run() call the command, and the remaining helpers read
// back what was downloaded, recorded or left behind. Tests switch a single fake or file and leave
// the rest working.
class VoidWarp : public testing::Test {
 protected:
  void SetUp() override {
    sudoLog = testkit::sandboxed_elevator(box, "sudo");
    testkit::write_file(sys / "etc/os-release", "NAME=\"Void\"\nID=\"void\"\nPRETTY_NAME=\"Void Linux\"\n");
    fs::create_directories(sys / "var/service");
    box.fake("uname").answer({.out = "x86_64\n"});
    // With this one answer each queried package counts as installed, so xbps-install is needed
    // only where a test overrides it.
    box.fake("xbps-query").answer({.out = "pkgver-1.0_1\n"});
    box.fake("xbps-install");
    box.fake("sv");
    publish("2025.4.2");
  }

  // The package of `version` at its place in the pool, and an index that
  // names it first.
  void publish(const std::string& version, const std::vector<testkit::DebFile>& files = {}) {
    const std::string name = std::string(kPool) + "cloudflare-warp_" + version + "_amd64.deb";
    // An empty file list means the normal programs of that version; a test passes its own list to
    // build a broken package.
    const fs::path deb =
        testkit::warp_deb(box, www / name, version, files.empty() ? testkit::warp_programs(version) : files);
    // The digest is taken from the package just built, so index and file agree. Since release is
    // replaced, later calls of install() and recordFor() refer to the newest package.
    release = {version, name, testkit::sha256sum(deb)};
    index("Package: cloudflare-warp\nVersion: " + version + "\nArchitecture: amd64\nFilename: " + name +
          "\nSHA256: " + release[2] + "\n");
  }
  // Replaces the whole index; a test uses it directly to describe a package differently from how
  // it was published.
  void index(const std::string& text) { testkit::write_file(www / "dists/Packages", text); }

  testkit::Result run(V words, testkit::RunOptions opts = {}) {
    V args = {"cli", "void-warp"};
    args.insert(args.end(), words.begin(), words.end());
    // emplace leaves an existing entry alone, so a value a test has put into opts wins over these
    // defaults.
    opts.env.emplace("NEXIL_TEST_SYSTEM_ROOT", sys.string());
    opts.env.emplace("NEXIL_TEST_EUID", "1000");
    opts.env.emplace("WAYLAND_DISPLAY", std::nullopt);
    opts.env.emplace("DISPLAY", std::nullopt);
    opts.env.emplace("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    return box.run("nexil", args, opts);
  }
  // install|refresh with the served index and the fallback `fallback`
  // (the published release unless given).
  testkit::Result install(const std::string& verb = "install", const std::string& ask = "false",
                          const std::string& indexFile = "", std::string indexURL = "", V fallback = {},
                          testkit::RunOptions opts = {}) {
    // Default arguments cannot use members such as server and release, so empty values stand for
    // "not given" and are filled in here.
    if (indexURL.empty()) indexURL = server.url("/files/dists/Packages");
    if (fallback.empty()) fallback = release;
    // Nine words in all: verb, ask, record, index file, index address, base address, and then the
    // version, file name and digest of the fallback.
    V words = {verb, ask, record.string(), indexFile, indexURL, server.url("/files/")};
    words.insert(words.end(), fallback.begin(), fallback.end());
    return run(words, std::move(opts));
  }

  fs::path bin(const char* name) const { return sys / "usr/local/bin" / name; }
  // Requests for the served file `rel`.
  std::size_t downloads(const std::string& rel) const {
    std::size_t n = 0;
    // The blank after the path ends the match, so a longer name with the same beginning is not
    // counted. The log covers the whole test, so counts add up over several runs.
    for (const auto& line : server.requests()) n += line.starts_with("GET /files/" + rel + " ");
    return n;
  }
  std::vector<std::string> leftovers() const {
    std::vector<std::string> left;
    // The command's temporary files are expected in this directory, so any entry after a run is
    // something it did not clean up.
    for (auto& e : fs::directory_iterator(box.root / "tmp")) left.push_back(e.path().filename());
    return left;
  }
  std::string recordFor(const V& r) const {
    // The exact bytes of the record: keys in alphabetical order, no blanks, one newline at the
    // end. r has the layout of release, so r[1] is the file name, r[2] the digest and r[0] the
    // version.
    return "{\"filename\":\"" + r[1] + "\",\"provider\":\"cloudflare-apt-metadata\",\"schema\":1,\"sha256\":\"" +
           r[2] + "\",\"version\":\"" + r[0] + "\"}\n";
  }
  void enableService() {
    auto r = run({"service", "enable"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Drops the root commands of the enabling itself, so that a test can count the calls of the
    // step that follows.
    fs::remove(sudoLog);
  }

  testkit::Sandbox box;
  // This and the members after it are initialised from box, and server also needs www, so the
  // order of declaration must stay.
  fs::path sys = box.root / "sys";
  fs::path www = box.root / "www";
  fs::path record = box.data / "nexil/providers/warp";
  fs::path sudoLog;
  testkit::HttpServer server{{.root = www, .log = box.root / "access.log"}};
  V release;  // version, file name, digest
};

TEST_F(VoidWarp, ArgumentsAndAddressesBeforeAnythingRuns) {
  const std::string idx = server.url("/files/dists/Packages");
  const std::string base = server.url("/files/");
  struct Case {
    V words;
    int status;
    std::string out, err;
  };
  for (const Case& c : std::vector<Case>{
           {{"--probe"}, 0, "void-warp-v1\n", ""},
           {{"--probe", "extra"}, 2, "", ""},
           {{}, 2, "", ""},
           {{"service"}, 2, "", ""},
           {{"service", "start"}, 2, "", ""},
           {{"service", "check", "extra"}, 2, "", ""},
           {{"install", "maybe", "rec", "", idx, base, "1.0", "w.deb", "x"}, 2, "", ""},
           {{"refresh", "true", "rec", "", idx, base, "1.0", "w.deb"}, 2, "", ""},
           {{"upgrade", "true", "rec", "", idx, base, "1.0", "w.deb", "x"}, 2, "", ""},
           {{"install", "true", "rec", "", "http://example.com/Packages", base, "1.0", "w.deb", "x"},
            1,
            "",
            "WARP: insecure address http://example.com/Packages\n"},
           {{"install", "true", "rec", "/idx", idx, "http://10.0.0.1/warp/", "1.0", "w.deb", "x"},
            1,
            "",
            "WARP: insecure address http://10.0.0.1/warp/\n"},
           {{"install", "true", "rec", "", "ftp://127.0.0.1/Packages", base, "1.0", "w.deb", "x"},
            1,
            "",
            "WARP: insecure address ftp://127.0.0.1/Packages\n"},
           {{"install", "true", "rec", "", idx, "https:///nohost", "1.0", "w.deb", "x"},
            1,
            "",
            "WARP: insecure address https:///nohost\n"},
       }) {
    auto r = run(c.words);
    EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.words);
    EXPECT_EQ(r.out, c.out) << testing::PrintToString(c.words);
    EXPECT_EQ(r.err, c.err) << testing::PrintToString(c.words);
  }
  // The refusals must come before the system is examined, before any root command and before any
  // download.
  for (const char* fake : {"uname", "xbps-query", "xbps-install", "sv"}) EXPECT_TRUE(box.fake(fake).calls().empty()) << fake;
  EXPECT_TRUE(testkit::elevated(sudoLog).empty());
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(VoidWarp, InstallsTheIndexedReleaseThenOnlyRecordsIt) {
  // nss is missing; with ASK true xbps-install asks.
  box.fake("xbps-query").answer_call(5, {.exit_code = 2});
  box.fake("xbps-install").answer({.out = "1 package will be installed\n"});
  auto r = install("install", "true");
  // For install and refresh, 10 means that WARP is in place and the record written; 0 means the
  // existing state was left as it was.
  ASSERT_EQ(r.status, 10) << r.err;
  // What root's commands print is the helper's diagnostics.
  EXPECT_EQ(r.out, "Cloudflare WARP 2025.4.2\n");
  EXPECT_NE(r.err.find("1 package will be installed\n"), std::string::npos) << r.err;
  EXPECT_EQ(testkit::read_file(record), recordFor(release));
  EXPECT_EQ(testkit::read_file(bin("warp-cli")), testkit::warp_cli_script("2025.4.2"));
  EXPECT_EQ(testkit::lstat_of(bin("warp-svc")).st_mode & 07777, 0755u);
  EXPECT_EQ(testkit::lstat_of(record).st_mode & 07777, 0644u);

  V queried;
  for (const auto& call : box.fake("xbps-query").calls()) queried.push_back(call.argv.back());
  // The packages are queried one by one in this order. That makes nss the fifth call, the one
  // answered with exit code 2 above.
  EXPECT_EQ(queried, (V{"binutils", "dbus-libs", "libpcap", "nftables", "nss", "tpm2-tss"}));
  auto calls = testkit::elevated(sudoLog);
  // Root is used three times: for the missing package, for warp-cli and for warp-svc. Only nss is
  // handed to xbps-install, since the other five are present.
  ASSERT_EQ(calls.size(), 3u) << testing::PrintToString(calls);
  EXPECT_EQ(calls[0], "xbps-install -S nss");
  const V first = testkit::words(calls[1]);
  ASSERT_EQ(first.size(), 4u);
  // The two words are joined to compare both at once. The program comes from a temporary directory
  // and goes to its place in the test root.
  EXPECT_EQ(first[0] + first[1], "install-Dm755");
  EXPECT_TRUE(first[2].starts_with((box.root / "tmp/nexil-warp-").string())) << first[2];
  EXPECT_EQ(first[3], bin("warp-cli").string());
  EXPECT_EQ(testkit::words(calls[2])[3], bin("warp-svc").string());
  EXPECT_TRUE(testkit::elevator_refusals(sudoLog).empty());
  EXPECT_TRUE(box.fake("sv").calls().empty());  // no service of ours to restart
  EXPECT_EQ(downloads("dists/Packages"), 1u);
  EXPECT_EQ(downloads(release[1]), 1u);
  EXPECT_TRUE(leftovers().empty()) << testing::PrintToString(leftovers());

  // The same release answering on PATH: nothing to install, the record
  // written again.
  fs::remove(sudoLog);
  fs::remove(record);
  // The fake is found on PATH, unlike the copy installed under sys. The text after the version
  // number must not disturb the comparison.
  box.fake("warp-cli").answer({.out = "warp-cli 2025.4.2 (abc)\n"});
  r = install();
  ASSERT_EQ(r.status, 10) << r.err;
  EXPECT_EQ(r.out, "Cloudflare WARP 2025.4.2\n");
  EXPECT_EQ(testkit::read_file(record), recordFor(release));
  EXPECT_TRUE(testkit::elevated(sudoLog).empty());
  // Still one download since the start of the test, so the second run did not fetch the package
  // again.
  EXPECT_EQ(downloads(release[1]), 1u);
}

TEST_F(VoidWarp, ANewerWarpIsNeverDowngraded) {
  // 2025.5.1 is newer than the published 2025.4.2 because 5 is greater than 4 in the second part.
  box.fake("warp-cli").answer({.out = "warp-cli 2025.5.1\n"});
  auto r = install();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(fs::exists(record));
  EXPECT_FALSE(fs::exists(sys / "usr"));
  EXPECT_EQ(downloads(release[1]), 0u);

  // An older one is replaced, and our running service restarted onto it.
  enableService();
  // 2025.3.9 is older than 2025.4.2: the second part decides, 3 against 4, although 9 is greater
  // than 2 in the last.
  box.fake("warp-cli").answer({.out = "warp-cli 2025.3.9\n"});
  r = install();
  ASSERT_EQ(r.status, 10) << r.err;
  auto calls = testkit::elevated(sudoLog);
  // Two installs and the restart. No package step appears because all dependencies are answered as
  // present.
  ASSERT_EQ(calls.size(), 3u) << testing::PrintToString(calls);
  EXPECT_EQ(calls[2], "sv restart " + (sys / "var/service/warp-svc").string());
  EXPECT_TRUE(testkit::elevator_refusals(sudoLog).empty());

  // A restart that fails is the command's failure, before the record.
  fs::remove(record);
  // A new release is published so that new programs have to be put in place before the restart is
  // reached.
  publish("2025.4.5");
  // The presence of this file beside the log makes the sudo fake fail when it is asked to run sv.
  testkit::write_file(sudoLog.string() + ".fail-sv", "");
  r = install();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "sv exited 1\n");
  // The programs are already replaced when the restart fails, and they stay. Only the record is
  // missing, so it does not claim an installation that did not finish.
  EXPECT_EQ(testkit::read_file(bin("warp-cli")), testkit::warp_cli_script("2025.4.5"));
  EXPECT_FALSE(fs::exists(record));
}

TEST_F(VoidWarp, RefreshLeavesAWarpThatIsNotOurs) {
  // Installed by hand: a warp-cli but neither record nor our service.
  testkit::write_file(bin("warp-cli"), testkit::warp_cli_script("2025.1.0"), fs::perms(0755));
  auto r = install("refresh");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(testkit::read_file(bin("warp-cli")), testkit::warp_cli_script("2025.1.0"));
  // refresh decides from local files whether this WARP is its own business, before it queries a
  // package or asks the server.
  EXPECT_TRUE(box.fake("xbps-query").calls().empty());
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(fs::exists(record));

  // Our service running that warp-cli makes it ours.
  enableService();
  r = install("refresh");
  ASSERT_EQ(r.status, 10) << r.err;
  EXPECT_EQ(testkit::read_file(bin("warp-cli")), testkit::warp_cli_script("2025.4.2"));
  EXPECT_EQ(testkit::read_file(record), recordFor(release));
}

TEST_F(VoidWarp, OnlyVoidOnX86WithGlibc) {
  struct Case {
    std::string name;
    std::function<void()> make;
    std::string err;
  };
  // The rows run in order and their changes stay in place, so each one first undoes what the
  // previous row broke: Debian restores x86_64, musl restores the Void os-release.
  for (const Case& c : std::vector<Case>{
           {"aarch64", [&] { box.fake("uname").answer({.out = "aarch64\n"}); }, "WARP requires Void x86_64\n"},
           {"Debian",
            [&] {
              box.fake("uname").answer({.out = "x86_64\n"});
              testkit::write_file(sys / "etc/os-release", "ID=debian\nVERSION_CODENAME=trixie\n");
            },
            "WARP requires Void x86_64\n"},
           {"musl",
            [&] {
              testkit::write_file(sys / "etc/os-release", "ID=void\n");
              box.fake("ldd").answer({.exit_code = 1, .err = "musl libc (x86_64)\nVersion 1.2.5\n"});
            },
            "WARP requires glibc\n"},
       }) {
    c.make();
    auto r = install();
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    // A system that does not fit is refused before packages are queried and before anything is
    // downloaded.
    EXPECT_TRUE(box.fake("xbps-query").calls().empty()) << c.name;
    EXPECT_TRUE(server.requests().empty()) << c.name;
  }
  EXPECT_TRUE(testkit::elevated(sudoLog).empty());
}

TEST_F(VoidWarp, TheIndexOnlyOverTls) {
  // A redirect to plain http is not followed: the fallback release is
  // taken, and it is still checked.
  const std::string served = release[1];
  const std::string to = server.url("/files/dists/Packages");
  // The first address is accepted, but its answer sends the client on to a plain http address.
  auto r = install("install", "false", "", server.url("/redirect?to=" + to));
  ASSERT_EQ(r.status, 10) << r.err;
  // The target of the redirect was never asked for, while the package named by the fallback was
  // downloaded once.
  EXPECT_EQ(downloads("dists/Packages"), 0u);
  EXPECT_EQ(downloads(served), 1u);

  // An index copy on disk is read instead of fetched.
  fs::remove(record);
  // The programs of the first part are removed so that the next run has to install again.
  fs::remove(bin("warp-cli"));
  publish("2025.4.3");
  // The index address is one that cannot resolve, and it is plain http as well. Neither matters
  // when a local index is given, because the address is then not used.
  r = install("install", "false", (www / "dists/Packages").string(), "http://warp.invalid/index");
  ASSERT_EQ(r.status, 10) << r.err;
  EXPECT_EQ(r.out, "Cloudflare WARP 2025.4.3\n");
  EXPECT_EQ(downloads("dists/Packages"), 0u);
}

TEST_F(VoidWarp, ABadPackageOrDigestStopsBeforeRoot) {
  std::string upper = release[2];
  // toupper is defined only for values of unsigned char, hence the cast before the call.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  index("Package: cloudflare-warp\nVersion: 2025.4.2\nFilename: " + release[1] + "\nSHA256: " + upper + "\n");
  auto r = install();
  EXPECT_EQ(r.status, 1);
  // The digest is that of the right file, but only the lower-case form is accepted. The command
  // stops here and does not turn to the fallback, whose digest is in lower case.
  EXPECT_EQ(r.err, "WARP: invalid verified file request\n");

  auto files = testkit::warp_programs("2025.4.4");
  // A second program named warp-svc in another directory. The index carries the correct digest of
  // this package, so it gets past that check and fails on its contents.
  files.push_back({"usr/sbin/warp-svc", "#!/bin/sh\n"});
  publish("2025.4.4", files);
  r = install();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "WARP: duplicate warp-svc\n");
  EXPECT_TRUE(testkit::elevated(sudoLog).empty());
  EXPECT_FALSE(fs::exists(record));
  EXPECT_FALSE(fs::exists(sys / "usr"));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(VoidWarp, ServiceCheckEnableCheck) {
  const fs::path dir = sys / "etc/sv/warp-svc";
  // A service directory of the same name that runs another program. check reports nothing to do
  // and enable leaves it alone without calling root.
  testkit::write_file(dir / "run", "#!/bin/sh\nexec /opt/warp/warp-svc\n", fs::perms(0755));
  EXPECT_EQ(run({"service", "check"}).status, 0);  // someone else's
  EXPECT_EQ(run({"service", "enable"}).status, 0);
  EXPECT_TRUE(testkit::elevated(sudoLog).empty());
  fs::remove_all(dir);

  auto r = run({"service", "check"});
  // For check, 10 means the service still has to be enabled and 0 that nothing needs doing.
  EXPECT_EQ(r.status, 10) << r.err;
  r = run({"service", "enable"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  const std::string link = (sys / "var/service/warp-svc").string();
  auto calls = testkit::elevated(sudoLog);
  // The order matters: the directories come first, then the two run scripts, and the link in
  // var/service last, so the service is complete before it becomes visible there.
  ASSERT_EQ(calls.size(), 5u) << testing::PrintToString(calls);
  EXPECT_EQ(calls[0], "mkdir -p " + (dir / "log").string() + " " + (sys / "var/lib/cloudflare-warp").string() + " " +
                          (sys / "run/cloudflare-warp").string() + " " + (sys / "var/log/cloudflare-warp").string());
  EXPECT_TRUE(calls[1].starts_with("install -m 0755 " + (box.root / "tmp/nexil-warp-service-").string()));
  EXPECT_TRUE(calls[1].ends_with(" " + (dir / "run").string()));
  EXPECT_TRUE(calls[2].ends_with(" " + (dir / "log/run").string()));
  // With -T the last word is taken as the link itself; without it, ln would put the link inside an
  // existing directory of that name.
  EXPECT_EQ(calls[3], "ln -sT " + dir.string() + " " + link);
  EXPECT_EQ(calls[4], "sv exit " + link);
  EXPECT_TRUE(testkit::elevator_refusals(sudoLog).empty());
  EXPECT_EQ(fs::read_symlink(link), dir);
  for (const fs::path& script : {dir / "run", dir / "log/run"}) {
    // sh -n reads the script for syntax errors without running it.
    auto checked = box.run("/bin/sh", {"-n", script.string()});
    EXPECT_EQ(checked.status, 0) << script << checked.err;
    EXPECT_EQ(testkit::lstat_of(script).st_mode & 07777, 0755u);
  }
  EXPECT_TRUE(leftovers().empty());
  EXPECT_EQ(run({"service", "check"}).status, 0);
}

TEST_F(VoidWarp, TheLimitsStopAChildThatHangs) {
  testkit::RunOptions opts;
  // Shortens the limit for an action to 1.5 seconds, so a hanging child is ended within the time
  // of a test.
  opts.env["NEXIL_TEST_ACTION_LIMIT_MS"] = "1500";
  box.fake("xbps-query").answer({.hang = true});
  auto started = std::chrono::steady_clock::now();
  auto r = install("install", "false", "", "", {}, opts);
  EXPECT_EQ(r.status, 1) << r.err;
  // The bound is well above the 1.5 second limit to allow for a slow machine, yet a child that is
  // never stopped would exceed it. steady_clock is not moved by changes of the system time.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
  EXPECT_FALSE(fs::exists(record));

  // A root step that never ends, behind a sudo that hangs.
  fs::remove(box.bin / "sudo");
  // Replaces the sandbox's sudo, which was removed first, so the time limit has to work for a
  // command that hangs before it reaches root.
  box.fake("sudo").answer({.hang = true});
  started = std::chrono::steady_clock::now();
  // run() takes opts by value, so the short limit set above is still in it for this second use.
  r = run({"service", "enable"}, opts);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

}  // namespace
