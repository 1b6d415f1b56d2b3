/*
 * Drives InstallAddon and its recovery against a real directory tree and a local HTTP server,
 * comparing the tree before and after down to inodes. SetUp builds two release archives and one
 * runtime generation. A test then changes the pins, links or files, runs the install in this
 * process or in a forked child, and takes a new snapshot. Fault points kill children partway, so
 * that what they leave can be recovered and compared. Generations are rebuilt by makeGeneration
 * between cases, and the pins must be written again whenever the download URL or the release
 * changes.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "base/hex.h"
#include "base/hooks.h"
#include "base/sha256.h"
#include "base/write_all.h"
#include "nexil/prebuilt/addon.h"
#include "tests/testkit/http_server.h"
#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace nexil::prebuilt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The lower-level digest as text, the one form shared by the pins, the generation's .sha256 file
// and the add-on marker, so the three can be compared as strings.
std::string hexSum(std::string_view bytes) {
  auto sum = base::sha256(bytes);
  return base::hex(sum.data(), sum.size());
}

// Names the generation directory and the target of the current link. The pins JSON and several
// expected messages spell the same version out literally, so a change here must be made there too.
constexpr std::string_view kVersion = "1.2.3";

// Writes a gzip-compressed tar of the add-on to the path on the first line
// of its input, the release label on the second; "extra" on the third adds
// a file the older release did not have.
constexpr const char* kMakeArchive = R"(
import io, sys, tarfile
out, label, extra = sys.stdin.read().split("\n")[:3]
files = [
    ("qml/QtWebEngine/qmldir", 0o644),
    ("qml/QtWebEngine/controls/Dialog.qml", 0o644),
    ("qml/QtWebChannel/qmldir", 0o644),
    ("lib/libQt6WebEngineCore.so.6", 0o755),
    ("libexec/QtWebEngineProcess", 0o744),
    ("libexec/qt.conf", 0o644),
    ("resources/qtwebengine_resources.pak", 0o600),
    ("share/licenses/velmo-webengine/LICENSE", 0o644),
]
if extra == "extra":
    files.append(("translations/qtwebengine_locales/en-US.pak", 0o644))
with tarfile.open(out, "w:gz", format=tarfile.PAX_FORMAT) as t:
    d = tarfile.TarInfo("webengine/")
    d.type, d.mode = tarfile.DIRTYPE, 0o755
    t.addfile(d)
    for name, mode in files:
        data = ("%s of %s\n" % (name, label)).encode()
        ti = tarfile.TarInfo("webengine/" + name)
        ti.size, ti.mode = len(data), mode
        t.addfile(ti, io.BytesIO(data))
)";

// One entry of a generation as the tests compare it.
struct Seen {
  char type = 0;  // f, d or l
  unsigned perms = 0;
  std::string content;  // a file's bytes, a link's target
  // Takes part in operator==, so a file replaced by another with the same bytes and mode still
  // counts as changed. Comparisons that must allow replacement zero it first.
  ino_t inode = 0;
  bool operator==(const Seen&) const = default;
};
using Tree = std::map<std::string, Seen>;

// GoogleTest finds this by argument-dependent lookup when a comparison fails. The base is set back
// to decimal before the inode because std::oct stays in force on the stream.
void PrintTo(const Seen& s, std::ostream* os) {
  *os << s.type << ' ' << std::oct << s.perms << std::dec << " inode " << s.inode << ' '
      << ::testing::PrintToString(s.content);
}

struct Release {
  std::string label;
  std::string file;
  std::string sum;
  std::vector<std::string> names;  // the add-on's files, sorted
};

class AddonInstall : public ::testing::Test {
 public:
  // The order matters: www has to exist before the archives are written into it, and
  // makeGeneration writes pins from the finished v1. If the server has no port, the fatal
  // assertion keeps the test body from running.
  void SetUp() override {
    ASSERT_GT(server.port(), 0);
    fs::create_directories(www);
    v1 = makeRelease("velmo-webengine-1.tar.gz", "r1", false);
    v2 = makeRelease("velmo-webengine-2.tar.gz", "r2", true);
    makeGeneration();
  }

  Release makeRelease(const std::string& file, const std::string& label, bool extra) {
    testkit::python(kMakeArchive, (www / file).string() + "\n" + label + "\n" + (extra ? "extra" : "-"));
    // Hashed from the archive just written, because gzip stores a timestamp and the same input
    // gives other bytes on another run. No test can therefore rely on a fixed digest.
    Release r{.label = label, .file = file, .sum = hexSum(testkit::read_file(www / file))};
    // Has to match the list in the Python script, which is not read back. The extra name sorts
    // after share/, so appending it keeps the order; the result is 8 names for v1 and 9 for v2.
    r.names = {"lib/libQt6WebEngineCore.so.6", "libexec/QtWebEngineProcess", "libexec/qt.conf",
               "qml/QtWebChannel/qmldir", "qml/QtWebEngine/controls/Dialog.qml", "qml/QtWebEngine/qmldir",
               "resources/qtwebengine_resources.pak", "share/licenses/velmo-webengine/LICENSE"};
    if (extra) r.names.push_back("translations/qtwebengine_locales/en-US.pak");
    return r;
  }

  // A fresh data home holding one staged runtime generation, active,
  // without the add-on, and pins for `release`.
  void makeGeneration(const Release* release = nullptr) {
    // Removing the whole data home also drops the lock, any journal and any staging directory,
    // which lets one test call this for case after case.
    fs::remove_all(data);
    fs::create_directories(gen / "bin");
    fs::create_directories(gen / "lib");
    fs::create_directories(gen / "share" / "doc");
    // The pin file repeats the runtime digest that writePins puts in the JSON. An install is
    // refused when the two differ.
    testkit::write_file(gen / ".sha256", baseSum + "\n");
    testkit::write_file(gen / "bin" / "qs", "#!/bin/true\n", fs::perms(0755));
    testkit::write_file(gen / "lib" / "libQt6Core.so.6", "core\n");
    testkit::write_file(gen / "share" / "doc" / "README", "runtime\n");
    // The target is the bare version, resolved relative to the runtime directory, so the link
    // still works after that directory is moved as a whole.
    fs::create_symlink(kVersion, runtime / "current");
    writePins(release ? *release : v1);
  }

  // Uses the value of fallback at the time of the call, so a test that changes the URL must call
  // this afterwards. The title is a way to change the file's bytes while the pinned artifact stays
  // the same.
  void writePins(const Release& r, const std::string& title = "") {
    // The JSON is joined without escaping, so labels, file names and titles passed in must hold no
    // quotes or backslashes.
    testkit::write_file(pins, R"({"Fallback":")" + fallback + R"(","Parts":{)" +
                                  R"("velmo":{"Dest":"runtime","Version":"1.2.3","File":"velmo.tar.gz","Sha256":")" +
                                  baseSum + R"("},"velmo-webengine":{"Dest":"runtime","Version":"1.2.3","File":")" +
                                  r.file + R"(","Sha256":")" + r.sum + R"(","With":"velmo","Arch":")" +
                                  std::string(machineArch()) + R"(","Title":")" + title + R"("}}})");
  }

  Options options() const { return Options{.Pins = pins.string(), .DataHome = data.string()}; }

  // True means this call installed the add-on, false that it was already complete; a failure comes
  // back as the error. Tests need both checks: that there is a value, and which one it is.
  std::expected<bool, Error> install(const Options& o) const { return InstallAddon(Context(), kWebEngine, o); }
  std::expected<bool, Error> install() const { return install(options()); }

  // The generation as names, kinds, permissions, bytes and inodes, the
  // lock file left out (it is created once and stays).
  Tree snapshot(const fs::path& dir) const {
    Tree t;
    // The iterator does not descend into linked directories, and lstat below describes the link
    // itself, so a link is recorded by its target text. Keys are relative to dir, which makes
    // snapshots of a moved tree comparable with those taken before the move.
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
      std::string rel = it->path().lexically_relative(dir).string();
      if (rel == kAddonLock) continue;
      struct stat st {};
      EXPECT_EQ(::lstat(it->path().c_str(), &st), 0);
      // The mask keeps the set-id and sticky bits along with the ordinary permissions, so a change
      // in those shows up as well.
      Seen s{.perms = static_cast<unsigned>(st.st_mode & 07777), .inode = st.st_ino};
      if (S_ISLNK(st.st_mode)) {
        s.type = 'l';
        s.content = fs::read_symlink(it->path()).string();
      } else if (S_ISDIR(st.st_mode)) {
        s.type = 'd';
      } else {
        s.type = 'f';
        s.content = testkit::read_file(it->path());
      }
      t[rel] = s;
    }
    return t;
  }
  Tree snapshot() const { return snapshot(gen); }

  // `t` with the inodes kept only where the add-on has no business:
  // restoring a replaced file gives it its backup's inode.
  static Tree foreignInodes(Tree t) {
    // Directories lose their inode wherever they are, files only at add-on paths and at the
    // marker. The map is taken by value, so the caller's snapshot keeps its inodes.
    for (auto& [name, s] : t) {
      if (addonPath(name, s.type == 'd') || name == kAddonMarker || s.type == 'd') s.inode = 0;
    }
    return t;
  }
  // For comparing generations built separately, where names, modes and contents should agree but
  // inodes cannot be expected to.
  static Tree noInodes(Tree t) {
    for (auto& [name, s] : t) s.inode = 0;
    return t;
  }

  // Looks at the top level of the generation only. Directory order is unspecified, so callers
  // comparing more than one name sort the result first.
  std::vector<std::string> stagingLeft() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(gen)) {
      if (e.path().filename().string().starts_with(kAddonStagingPrefix)) out.push_back(e.path().filename());
    }
    return out;
  }
  // symlink_status does not follow links, so even a dangling link under the journal's name counts
  // as a journal left behind.
  bool journalLeft() const { return fs::exists(fs::symlink_status(gen / kAddonJournal)); }

  // Counts requests, not successes: a 503 and its retry make two. The slash and the trailing space
  // bound the name, so a longer file name does not match.
  std::size_t downloads(const Release& r) const {
    std::size_t n = 0;
    for (const auto& line : server.requests()) n += line.find("/" + r.file + " ") != std::string::npos;
    return n;
  }

  // InstallAddon in a child process: killed (by a fault point), or its
  // exit (0 installed now, 3 not, 1 failed) and error text.
  struct Outcome {
    // Zero means no signal, and a code of -1 means no normal exit. finish changes one or the
    // other, so a killed child reads as SIGKILL with code -1.
    int signal = 0;
    int code = -1;
    std::string err;
  };
  struct Child {
    pid_t pid = -1;
    int fd = -1;
  };
  // The caller owns the returned descriptor and process and has to pass them to finish, which
  // closes the one and reaps the other.
  Child startChild(const Options& o, const std::string& fault) const {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    // The child leaves through _exit, which skips destructors and exit handlers; otherwise its
    // copy of the fixture would be torn down while the parent still uses the sandbox and the
    // server.
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      // Set after the fork, so the fault applies to this child alone and later installs or
      // recoveries in the test process run without it.
      if (!fault.empty()) ::setenv("NEXIL_TEST_FAULT", fault.c_str(), 1);
      auto r = install(o);
      (void)base::write_all(fds[1], r ? "" : r.error().text);
      ::_exit(r ? (*r ? 0 : 3) : 1);
    }
    ::close(fds[1]);
    // The parent's write end is closed by now. Were it still open, the read loop in finish would
    // never reach end of file.
    return {pid, fds[0]};
  }
  // Reads to end of file before waiting, so a child with more error text than the pipe holds
  // cannot block on its write while the parent blocks in waitpid.
  static Outcome finish(const Child& c) {
    Outcome out;
    char buf[4096];
    for (ssize_t n; (n = ::read(c.fd, buf, sizeof buf)) > 0;) out.err.append(buf, static_cast<std::size_t>(n));
    ::close(c.fd);
    int status = 0;
    EXPECT_EQ(::waitpid(c.pid, &status, 0), c.pid);
    if (WIFSIGNALED(status)) out.signal = WTERMSIG(status);
    if (WIFEXITED(status)) out.code = WEXITSTATUS(status);
    return out;
  }
  Outcome inChild(const Options& o, const std::string& fault) const { return finish(startChild(o, fault)); }

  // The recovery the next attempt starts with, on its own.
  std::expected<void, Error> recover() const {
    auto root = payload::Root::Open(gen.string());
    if (!root) return std::unexpected(root.error());
    auto dir = root->open(".", O_RDONLY | O_DIRECTORY);
    if (!dir) return std::unexpected(dir.error());
    return recoverPending(*root, *dir);
  }

  // Each file's text names its path and release, such as "libexec/qt.conf of r1", so a mix of two
  // releases is caught. The marker must hold the archive's digest, and neither a journal nor a
  // staging directory may remain.
  void expectInstalled(const Release& r) const {
    for (const auto& name : r.names) {
      EXPECT_EQ(testkit::read_file(gen / name), name + " of " + r.label + "\n") << name;
    }
    EXPECT_EQ(testkit::read_file(gen / kAddonMarker), r.sum + "\n");
    EXPECT_TRUE(FilesPresent(kWebEngine, gen.string()));
    EXPECT_FALSE(journalLeft());
    EXPECT_EQ(stagingLeft(), std::vector<std::string>{});
  }

  // Members are initialised in this order and depend on it: www comes from box, the server serves
  // box.root, and fallback asks the server for its URL. Destruction runs in reverse, so the server
  // goes before the sandbox.
  testkit::Sandbox box;
  testkit::ScopedEnv env;
  fs::path www = box.root / "www";
  testkit::HttpServer server{{.root = www, .log = box.root / "access.log"}};
  std::string fallback = server.url("/files/{file}");
  fs::path data = box.root / "data";
  fs::path runtime = data / "nexil" / "runtime";
  fs::path gen = runtime / std::string(kVersion);
  fs::path pins = box.root / "prebuilt.json";
  // Not the digest of a real archive. It only has to be the same in the pins and in the
  // generation's .sha256 file.
  std::string baseSum = hexSum("the velmo runtime");
  Release v1, v2;
};

TEST_F(AddonInstall, InstallsOnceAndThenFindsItInstalled) {
  std::ostringstream log;
  Options o = options();
  o.Log = &log;
  Tree before = snapshot();
  auto r = install(o);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_TRUE(*r);
  EXPECT_EQ(log.str(), "Preparing velmo-webengine for runtime 1.2.3\n");
  expectInstalled(v1);
  EXPECT_EQ(downloads(v1), 1u);

  Tree after = snapshot();
  // The comparison includes inodes, so this proves that the runtime's own files were left in
  // place, not rewritten with equal contents.
  for (const auto& [name, s] : before) {
    ASSERT_TRUE(after.contains(name)) << name;
    EXPECT_EQ(after[name], s) << name << " was touched";
  }
  // Unpacked entries follow the caller's umask; the marker's mode is the program's own.
  EXPECT_EQ(after["libexec/QtWebEngineProcess"].perms, testkit::under_umask(0755));
  // The archive gives this file 0600 and the helper process 0744. Installed, they have 0644 and
  // 0755 less the umask: with a umask of 077 that makes 0600 and 0700.
  EXPECT_EQ(after["resources/qtwebengine_resources.pak"].perms, testkit::under_umask(0644));
  EXPECT_EQ(after[std::string(kAddonMarker)].perms, 0644u);
  EXPECT_TRUE(FilesPresent(kWebEngine, (runtime / "current").string()));
  EXPECT_FALSE(FilesPresent("velmo-other", gen.string()));
  EXPECT_FALSE(FilesPresent(kWebEngine, (runtime / "9.9.9").string()));

  // The second call must return false, send no further request and leave every inode as it was.
  auto again = install(o);
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_FALSE(*again);
  EXPECT_EQ(downloads(v1), 1u);
  EXPECT_EQ(snapshot(), after);
}

TEST_F(AddonInstall, RefusesBeforeTouchingTheGeneration) {
  struct Case {
    const char* what;
    // Runs after the generation has been rebuilt and before the install, and may change the disk,
    // the options or both.
    std::function<void(AddonInstall&, Options&)> arrange;
    std::string message;
    bool lockTaken;  // the generation was opened and locked before the refusal
  };
  const std::string disabled = "prebuilt runtime add-ons are disabled or their paths are unavailable";
  const std::string inactive =
      "the add-on requires the active pinned runtime 1.2.3; restore its matching runtime or update first";
  const Case cases[] = {
      {"disabled", [](AddonInstall&, Options& o) { o.Disabled = true; }, disabled, false},
      {"relative data home", [](AddonInstall&, Options& o) { o.DataHome = "data"; }, disabled, false},
      {"no pins", [](AddonInstall&, Options& o) { o.Pins.clear(); }, disabled, false},
      {"relative pins", [](AddonInstall&, Options& o) { o.Pins = "prebuilt.json"; }, disabled, false},
      {"another version active",
       [](AddonInstall& t, Options&) {
         fs::remove(t.runtime / "current");
         fs::create_symlink("1.2.4", t.runtime / "current");
       },
       inactive, false},
      {"no current link", [](AddonInstall& t, Options&) { fs::remove(t.runtime / "current"); }, inactive, false},
      {"no such add-on pinned",
       [](AddonInstall& t, Options&) { testkit::write_file(t.pins, R"({"Parts":{}})"); },
       "no compatible pinned velmo-webengine add-on", false},
      {"generation pin differs",
       [](AddonInstall& t, Options&) { testkit::write_file(t.gen / ".sha256", std::string(64, 'e') + "\n"); },
       "runtime does not match its installed-generation pin", true},
      {"qs not executable",
       [](AddonInstall& t, Options&) { fs::permissions(t.gen / "bin" / "qs", fs::perms(0644)); },
       "the pinned runtime has no executable qs", true},
      {"qs missing", [](AddonInstall& t, Options&) { fs::remove(t.gen / "bin" / "qs"); },
       "the pinned runtime has no executable qs", true},
      {"generation a link, as into a package",
       [](AddonInstall& t, Options&) {
         fs::rename(t.gen, t.runtime / "real");
         fs::create_symlink("real", t.gen);
       },
       "add-on must be supplied by the runtime package: WebEngine is unavailable; preserving its files", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    makeGeneration();
    Options o = options();
    c.arrange(*this, o);
    // Chosen after arrange has run, because the link case moves the real tree aside and the files
    // to be preserved are then under "real".
    fs::path dir = fs::is_symlink(gen) ? runtime / "real" : gen;
    // Taken after arrange too, so the case's own edit is part of the baseline and a difference can
    // only come from the install.
    Tree before = fs::exists(dir) ? snapshot(dir) : Tree{};
    auto r = install(o);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, c.message);
    if (fs::exists(dir)) {
      EXPECT_EQ(snapshot(dir), before);
      // Snapshots leave the lock file out, so it is checked separately. Its presence tells how far
      // the call got: the wrong active version is refused before locking, a wrong pin or a bad qs
      // after it.
      EXPECT_EQ(fs::exists(dir / kAddonLock), c.lockTaken);
    }
    EXPECT_EQ(downloads(v1), 0u);
  }

  // The same inactive setup that was refused in the table is accepted with Staging set, since that
  // mode does not need current to point at the pinned version.
  makeGeneration();
  fs::remove(runtime / "current");
  fs::create_symlink("1.2.4", runtime / "current");
  Options staging = options();
  staging.Staging = true;
  auto r = install(staging);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_TRUE(*r);
  expectInstalled(v1);
}

TEST_F(AddonInstall, PackageModeWritesNothing) {
  // A finished generation with the add-on, as a package would ship it.
  ASSERT_TRUE(install());
  fs::path store = box.root / "store" / "velmo";
  fs::create_directories(store.parent_path());
  fs::rename(gen, store);
  // The install above created a lock. With it removed here, a lock found after a case can only
  // have been made by that case's call.
  fs::remove(store / kAddonLock);

  struct Case {
    const char* what;
    // Two ways to be treated as packaged: the generation is a link, or it is a real directory
    // while Store is set. Both must accept a complete add-on and refuse an incomplete one.
    bool linked;  // the generation a link into the store, else Store set
    const char* remove;
  };
  const Case cases[] = {
      {"linked, complete", true, nullptr},
      {"store set, complete", false, nullptr},
      {"linked, qt.conf missing", true, "libexec/qt.conf"},
      {"store set, marker missing", false, ".velmo-webengine.sha256"},
      {"linked, generation pin missing", true, ".sha256"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path copy = box.root / "store" / "copy";
    fs::remove_all(copy);
    fs::copy(store, copy, fs::copy_options::recursive);
    if (c.remove) fs::remove(copy / c.remove);
    fs::remove_all(gen);
    Options o = options();
    if (c.linked) {
      fs::create_symlink(copy, gen);
    } else {
      fs::copy(copy, gen, fs::copy_options::recursive);
      o.Store = (box.root / "store").string();
    }
    fs::path dir = c.linked ? copy : gen;
    Tree before = snapshot(dir);
    auto r = install(o);
    if (c.remove) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text,
                "add-on must be supplied by the runtime package: WebEngine is unavailable; preserving its files");
      // The flags let a caller tell this refusal from a bad download, where artifact is set
      // instead.
      EXPECT_TRUE(r.error().packaged);
      EXPECT_FALSE(r.error().artifact);
    } else {
      ASSERT_TRUE(r) << r.error().text;
      EXPECT_FALSE(*r);
    }
    EXPECT_EQ(snapshot(dir), before);
    EXPECT_FALSE(fs::exists(dir / kAddonLock));
  }
  // The single request belongs to the install that made the packaged copy; even the incomplete
  // cases download nothing.
  EXPECT_EQ(downloads(v1), 1u);
}

TEST_F(AddonInstall, FailedDownloadLeavesNothing) {
  Tree before = snapshot();
  // The pins already hold the digest of the real archive, so replacing the served file makes the
  // transfer succeed and the verification fail.
  testkit::write_file(www / v1.file, "not the pinned bytes");
  auto r = install();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "could not download or verify the pinned artifact: checksum mismatch");
  EXPECT_TRUE(r.error().artifact);
  // Equality also rules out a leftover staging directory, journal or marker, as these would be
  // additional names in the snapshot.
  EXPECT_EQ(snapshot(), before);
  EXPECT_FALSE(FilesPresent(kWebEngine, gen.string()));
}

// What changes while the archive downloads: the first request answers 503,
// the change is made during the retry wait, and the next check refuses.
TEST_F(AddonInstall, ChangesDuringTheDownloadStopAtTheNextCheck) {
  struct Case {
    const char* what;
    std::function<void(AddonInstall&)> change;
    std::string message;
    // Two cases move the original tree away and put a copy at its old path. The check follows the
    // original, whose inodes match the earlier snapshot.
    fs::path dir;  // where the generation is afterwards
  };
  const Case cases[] = {
      {"pins edited", [](AddonInstall& t) { t.writePins(t.v1, "edited"); },
       "installed runtime pins changed during add-on installation", gen},
      {"current switched",
       [](AddonInstall& t) {
         fs::create_directories(t.runtime / "1.2.4");
         fs::create_symlink("1.2.4", t.runtime / "next");
         // Renaming over the old link replaces it in one step, so the install never finds current
         // missing, which would be refused with the same message.
         fs::rename(t.runtime / "next", t.runtime / "current");
       },
       "the add-on requires the active pinned runtime 1.2.3; restore its matching runtime or update first", gen},
      {"generation replaced",
       [](AddonInstall& t) {
         fs::rename(t.gen, t.runtime / "old");
         // The copy has the same names and bytes but is another directory, so comparing contents
         // would not reveal the exchange.
         fs::copy(t.runtime / "old", t.gen, fs::copy_options::recursive);
       },
       "runtime directory changed during add-on installation", runtime / "old"},
      {"runtime root moved",
       [](AddonInstall& t) {
         fs::rename(t.runtime, t.data / "moved");
         // copy_symlinks keeps current a link in the copy. Without it the link would be followed
         // and the case would no longer test the moved root alone.
         fs::copy(t.data / "moved", t.runtime, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
       },
       "runtime location changed during add-on installation", data / "moved" / kVersion},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    makeGeneration();
    // Each case its own flaky path, so that each starts with a 503.
    const std::string sub = "case" + std::to_string(&c - cases);
    fs::create_directories(www / sub);
    fs::copy_file(www / v1.file, www / sub / v1.file, fs::copy_options::overwrite_existing);
    fallback = server.url("/flaky/1/" + sub + "/{file}");
    writePins(v1);
    Tree before = snapshot();
    const std::size_t seen = server.requests().size();
    std::thread changer([&] {
      // Waits for a request beyond those of earlier cases, for at most 500 steps of 10 ms, about 5
      // seconds. It then makes the change anyway, so the join below cannot hang.
      for (int i = 0; i < 500 && server.requests().size() == seen; ++i) std::this_thread::sleep_for(10ms);
      c.change(*this);
    });
    auto r = install();
    // Joined before the first fatal assertion: returning with the thread still joinable would end
    // the whole test program.
    changer.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, c.message);
    EXPECT_EQ(snapshot(c.dir), before);
  }
  fallback = server.url("/files/{file}");
}

// Killed at every step that journals or publishes, the generation comes
// back as it was, or once committed holds the whole add-on; the next call
// then finishes the job. Over a generation without the add-on and over an
// older one.
TEST_F(AddonInstall, KilledAtEveryStepComesBackWhole) {
  if (!base::kTestHooks) GTEST_SKIP() << "built without the test hooks";
  // The null entry tests v1 over a bare runtime, the other v2 over an installed v1, where existing
  // files are replaced and must be restorable.
  for (const Release* old : std::vector<const Release*>{nullptr, &v1}) {
    const Release& next = old ? v2 : v1;
    SCOPED_TRACE(old ? "update" : "first install");
    auto prepare = [&] {
      makeGeneration(old);
      if (old) {
        ASSERT_TRUE(install());
        writePins(next);
      }
    };
    prepare();
    ASSERT_TRUE(install());
    // Comes from an undisturbed install and serves as the reference for all rows. Inodes are
    // dropped because every row starts from a newly built generation.
    const Tree complete = noInodes(snapshot());

    // Each row: the faults the attempts die at one after another (a later
    // one inside the recovery of the earlier), and what the recovery then
    // leaves: the whole add-on once committed; before that the generation
    // as it was, but for directories made for the entries while no journal
    // recorded them yet (killed while the started journal was written).
    enum Left { Before, StrayDirectories, Complete };
    struct Row {
      std::vector<std::string> faults;
      Left left = Before;
    };
    const int entries = static_cast<int>(next.names.size());
    std::vector<Row> rows = {
        {{"addon_first_journal:1"}},
        {{"addon_journal:2"}, StrayDirectories},
        {{"addon_started:1"}},
        {{"addon_publish:1"}},
        {{"addon_pending:1"}},
        {{"addon_marker:1"}},
        {{"addon_journal:3"}},
        {{"addon_committed:1"}, Complete},
        {{"addon_recovery:1"}, Complete},
        {{"addon_entry:" + std::to_string(entries - 1), "addon_publish:1"}},
        {{"addon_entry:" + std::to_string(entries), "addon_restore:2"}},
        {{"addon_entry:" + std::to_string(entries), "addon_restore:1", "addon_restore:3"}},
    };
    // Adds a kill for each published entry to the 12 rows above, which gives 20 rows for the first
    // install and 21 for the update.
    for (int n = 1; n <= entries; ++n) rows.push_back({{"addon_entry:" + std::to_string(n)}});

    for (const auto& [faults, left] : rows) {
      SCOPED_TRACE(::testing::PrintToString(faults));
      prepare();
      const Tree before = snapshot();
      for (const auto& fault : faults) {
        // Each fault runs in its own child. In rows with several, the later child begins by
        // recovering the earlier one and dies during that, so recovery itself has to be
        // repeatable.
        Outcome killed = inChild(options(), fault);
        // A fault point that is never reached lets the child exit normally with signal 0, so a
        // renamed or dropped step fails here instead of passing unnoticed.
        ASSERT_EQ(killed.signal, SIGKILL) << killed.err;
        ASSERT_TRUE(journalLeft());
        // Holds for the committed rows as well: while a journal exists the add-on does not count
        // as present, even with all its files in place.
        EXPECT_FALSE(FilesPresent(kWebEngine, gen.string()));
      }

      auto rec = recover();
      ASSERT_TRUE(rec) << rec.error().text;
      EXPECT_FALSE(journalLeft());
      EXPECT_EQ(stagingLeft(), std::vector<std::string>{});
      Tree now = snapshot();
      if (left == StrayDirectories) {
        // Forgives new directories at add-on paths and nothing else; a stray file, or a directory
        // elsewhere, still fails the comparison.
        std::erase_if(now, [&](const auto& e) {
          return !before.contains(e.first) && e.second.type == 'd' && addonPath(e.first, true);
        });
      }
      if (left == Complete) {
        EXPECT_EQ(noInodes(now), complete);
      } else {
        EXPECT_EQ(foreignInodes(now), foreignInodes(before));
      }
      const bool committed = left == Complete;

      auto r = install();
      ASSERT_TRUE(r) << r.error().text;
      // After a committed attempt recovery has already completed the add-on, so the install finds
      // nothing to do and returns false. In the other rows it has to install and returns true.
      EXPECT_EQ(*r, !committed);
      EXPECT_EQ(noInodes(snapshot()), complete);
      expectInstalled(next);
    }
  }
}

// The next attempt recovers a killed one by itself, and a staging
// directory left by a process killed before its first journal goes once
// it is an hour old.
TEST_F(AddonInstall, TheNextAttemptRecoversAndSweepsOldStaging) {
  if (!base::kTestHooks) GTEST_SKIP() << "built without the test hooks";
  // Killed with the staging directory made, and with its first journal
  // written but not yet in place: nothing names either directory.
  for (const char* fault : {"addon_staging:1", "addon_journal:1"}) {
    Outcome orphaned = inChild(options(), fault);
    ASSERT_EQ(orphaned.signal, SIGKILL) << fault;
  }
  auto orphans = stagingLeft();
  std::sort(orphans.begin(), orphans.end());
  ASSERT_EQ(orphans.size(), 2u);
  EXPECT_FALSE(journalLeft());

  Outcome pendingKill = inChild(options(), "addon_entry:2");
  ASSERT_EQ(pendingKill.signal, SIGKILL);
  // The two orphans and the directory of the attempt just killed. The orphans are seconds old, so
  // that attempt left them alone.
  EXPECT_EQ(stagingLeft().size(), 3u);
  EXPECT_TRUE(testkit::read_file(gen / kAddonMarker).starts_with("pending:.velmo-webengine-"));

  // Minutes old: the orphan stays, the journaled attempt is undone.
  auto r = install();
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_TRUE(*r);
  auto left = stagingLeft();
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, orphans);

  // One minute past the hour limit. The clock is passed as whole seconds since the epoch, so the
  // test need not wait or alter file times.
  const auto later = std::chrono::system_clock::now() + 61min;
  const std::string clock = std::to_string(std::chrono::duration_cast<std::chrono::seconds>(later.time_since_epoch()).count());
  env.set("NEXIL_TEST_CLOCK", clock.c_str());
  r = install();
  ASSERT_TRUE(r) << r.error().text;
  // Nothing was installed, yet expectInstalled finds no staging directory, so the sweep also runs
  // when the add-on is already complete.
  EXPECT_FALSE(*r);
  expectInstalled(v1);
}

TEST_F(AddonInstall, AUsersFileAtANewPathStopsTheInstallAndIsKept) {
  if (!base::kTestHooks) GTEST_SKIP() << "built without the test hooks";
  makeGeneration(&v1);
  ASSERT_TRUE(install());
  const Tree before = snapshot();
  writePins(v2);
  const std::string userPath = "translations/qtwebengine_locales/en-US.pak";

  // The pending marker goes live before the first entry is published:
  // the user's file shows up then, at a path the new release adds.
  static AddonInstall* self = nullptr;
  // The hook captures nothing and reaches the fixture through this static pointer, which is
  // assigned on every run because its initialiser takes effect only once.
  self = this;
  detail::inspectHashing = [](std::string_view name) {
    if (name != "lib/libQt6WebEngineCore.so.6") return;
    // The older release is hashed before the marker turns to pending as well. Acting then would
    // put the file there too early, before publishing is about to start.
    if (!testkit::read_file(self->gen / kAddonMarker).starts_with("pending:")) return;
    if (fs::exists(self->gen / "translations/qtwebengine_locales/en-US.pak")) return;
    fs::create_directories(self->gen / "translations/qtwebengine_locales");
    testkit::write_file(self->gen / "translations/qtwebengine_locales/en-US.pak", "mine\n");
  };
  auto r = install();
  // Cleared before any fatal assertion can return, so no later test calls a hook that points at a
  // destroyed fixture.
  detail::inspectHashing = nullptr;
  ASSERT_FALSE(r);
  // The first line says why the install stopped, the second what its rollback could not undo. The
  // later attempt reports just the second, as it stops in recovery.
  EXPECT_EQ(r.error().text, "runtime file changed during add-on installation: " + userPath +
                                "\nruntime file changed; preserving it and its recovery copy: " + userPath);
  EXPECT_EQ(testkit::read_file(gen / userPath), "mine\n");
  EXPECT_TRUE(journalLeft());
  EXPECT_TRUE(testkit::read_file(gen / kAddonMarker).starts_with("pending:.velmo-webengine-"));
  EXPECT_FALSE(FilesPresent(kWebEngine, gen.string()));
  // Everything it had published is back as it was.
  Tree now = snapshot();
  // Compares contents alone, since restored files may have other inodes. A missing name yields an
  // empty entry from the map and so fails as a mismatch.
  for (const auto& name : v1.names) EXPECT_EQ(now[name].content, before.at(name).content) << name;

  // Still there: the next attempt refuses to go on.
  auto again = install();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text, "runtime file changed; preserving it and its recovery copy: " + userPath);

  // With the user's file gone the recovery can finish, and the same call goes on to install v2.
  fs::remove(gen / userPath);
  auto last = install();
  ASSERT_TRUE(last) << last.error().text;
  EXPECT_TRUE(*last);
  expectInstalled(v2);
}

TEST_F(AddonInstall, TwoProcessesSerialiseAndTheSecondDownloadsNothing) {
  // The first download waits a second on a 503, holding the lock, while the
  // second process starts.
  fallback = server.url("/flaky/1/{file}");
  writePins(v1);
  Child first = startChild(options(), "");
  // Starting the second process after a request has been seen ensures that the first already holds
  // the lock and is not merely racing for it.
  for (int i = 0; i < 500 && server.requests().empty(); ++i) std::this_thread::sleep_for(10ms);
  Child second = startChild(options(), "");
  Outcome one = finish(first);
  Outcome two = finish(second);
  EXPECT_EQ(one.code, 0) << one.err;
  // Code 3 means the second process looked again once it had the lock and found the add-on
  // complete.
  EXPECT_EQ(two.code, 3) << two.err;
  EXPECT_EQ(downloads(v1), 2u);  // the 503 and the retry, both the first process's
  expectInstalled(v1);
}

TEST_F(AddonInstall, SyncPublishedFlushesEveryParent) {
  auto root = payload::Root::Open(gen.string());
  ASSERT_TRUE(root);
  pending j;
  // The parents are lib, share/doc and, for a name without a slash, the generation itself. No file
  // called "top" exists, so success shows that the entries themselves need not be there.
  j.Entries = {{.Name = "lib/libQt6Core.so.6"}, {.Name = "share/doc/README"}, {.Name = "top"}};
  EXPECT_TRUE(syncPublished(*root, j));
  // This parent directory was never created. The failure shows that the last entry's parent is
  // visited too, and that a missing one is reported and not skipped.
  j.Entries.push_back({.Name = "qml/QtWebEngine/qmldir"});
  auto r = syncPublished(*root, j);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().missing()) << r.error().text;
}

}  // namespace
}  // namespace nexil::prebuilt
