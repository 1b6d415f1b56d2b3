/*
 * Exercises snapshot creation, listing, retention and the restore readers on real files in
 * temporary sandboxes, comparing bytes, modes and error texts exactly. The Snapshot tests build an
 * Install, alter its request or files, make snapshots and then inspect the store directory itself
 * as well as the listing. Races and crashes are reached through process-wide hooks, NEXIL_TEST_*
 * variables and killed child processes. A hook captures a test's locals by reference, so it must
 * be cleared before that test can return, and fault variables are set only inside a child. The
 * tests at the end call the exported helpers on their own with tables of inputs and expected
 * errors.
 */
#include "nexil/installer/snapshot.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <re2/re2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "base/hooks.h"
#include "base/writer.h"
#include "nexil/hub/digest.h"
#include "nexil/installer/internal/snapshot_hooks.h"
#include "tests/fixtures/go/oracle.h"
#include "tests/testkit/testkit.h"

namespace nexil::installer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Compared with the whole of hub/checkpoint.json, so key order and the absence of spaces count as
// much as the values.
constexpr std::string_view kEmptyCheckpoint = R"({"schema":1,"registry":false,"items":{}})";

// Two lowercase digits per byte, high half first, so 0x7b becomes 7b. Iterating as unsigned char
// keeps bytes from 0x80 up from turning into negative indexes into kDigits.
std::string hex(std::string_view s) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// Reverses hex two digits at a time. The bound i + 1 < size drops an odd last digit instead of
// reading past the end, and std::stoi throws when a pair does not start with a hex digit.
std::string unhex(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i + 1 < s.size(); i += 2) out += static_cast<char>(std::stoi(std::string(s.substr(i, 2)), nullptr, 16));
  return out;
}

// lstat looks at the entry itself, so a link reports its own bits and not its target's. The mask
// removes the file type but keeps setuid, setgid and sticky beside the nine permission bits. A
// failed lstat is recorded as a test failure and gives 0.
mode_t modeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Direct children only, dot names included. A directory that cannot be opened gives an empty set,
// because the error goes to ec; callers rely on this when the store has not been created yet.
std::set<std::string> namesIn(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.insert(e.path().filename().string());
  return out;
}

// A user's installation in a temporary HOME: the runtime, the profile with
// its version records, niri's configuration, the desktop items, one
// prebuilt part linked to its generation, and a nexil program file.
struct Install {
  // The files get deliberately different modes, so that a copy with a fixed mode shows up. The
  // version records agree with the request built below: version 1.2.3 on both sides, and commit
  // abcdef1234 starts with the request's abcdef1. Changing one side alone makes creation refuse
  // the identity.
  Install() {
    runtime = box.config / "quickshell/nexil";
    testkit::write_file(runtime / "shell.qml", "import QtQuick\n");
    testkit::write_file(runtime / "scripts/nexil", "#!/bin/sh\n", fs::perms(0755));
    testkit::write_file(runtime / "VERSION", "1.2.3\n");
    testkit::write_file(runtime / "modules/bar.qml", "Bar {}\n", fs::perms(0640));
    profile = box.config / "nexil";
    testkit::write_file(profile / "config.json", R"({"bar":true})", fs::perms(0644));
    testkit::write_file(profile / "version", "1.2.3\n", fs::perms(0640));
    testkit::write_file(profile / "version.json", R"({"version":"1.2.3","commit":"abcdef1234"})", fs::perms(0600));
    testkit::write_file(box.config / "niri/config.kdl", "binds {}\n");
    testkit::write_file(box.config / "niri/config.d/10-rules.kdl", "window-rule {}\n");
    testkit::write_file(box.state / "quickshell/user/desktop-items.json", "[]\n");
    pins = box.root / "prebuilt.json";
    // The part's Dest, runtime, names the directory under the data home whose current link is
    // recorded. With that link pointing at 1.0, the snapshot's prebuilt-links file reads "runtime
    // 1.0".
    testkit::write_file(pins, R"({"Parts":{"velmo":{"Dest":"runtime","Version":"1.0"}}})");
    testkit::write_file(box.data / "nexil/runtime/1.0/bin/qs", "qs", fs::perms(0755));
    // The link text is the bare generation name, relative to the directory holding the link, so it
    // resolves wherever the sandbox lies.
    fs::create_directory_symlink("1.0", box.data / "nexil/runtime/current");
    cli = box.root / "build/nexil";
    // The literal is split after \x7f because a hex escape takes every hex digit that follows, and
    // the E of ELF is one. Mode 0700 differs from the 0755 expected of the saved program.
    testkit::write_file(cli, "\x7f" "ELF nexil", fs::perms(0700));
    // Only the path is set here; the directory does not exist until a creation or a test makes it.
    store = box.state / "quickshell/snapshots";

    request.Dir = store.string();
    request.Profile = profile.string();
    request.Pins = pins.string();
    request.ConfigHome = box.config.string();
    request.StateHome = box.state.string();
    request.DataHome = box.data.string();
    request.CLI = cli.string();
    // Tests that make or plant more snapshots than this must set their own Keep, or retention
    // removes some of them during creation.
    request.Keep = 5;
    // Serves twice: it is the last part of the new snapshot's id, and it must agree with the
    // commit in version.json.
    request.Meta.Before = "abcdef1";
    request.Meta.Version = "1.2.3";
    request.Meta.Reason = "update";
  }

  // Runs one creation with a default context, so a time limit on the lease has to come from the
  // creation itself. The captured text replaces log on each call, on failure too, which lets a
  // test read the retention warning afterwards.
  std::expected<std::string, prebuilt::Error> create() {
    base::proc::StringWriter out;
    auto id = createSnapshot(prebuilt::Context{}, out, request);
    log = out.text();
    return id;
  }

  // Names in the order snapshotList returns them, newest first. A listing error is recorded as a
  // failure and yields an empty vector, so the caller carries on without touching an error value.
  std::vector<std::string> listed() const {
    auto list = snapshotList(store.string());
    EXPECT_TRUE(list) << list.error().text;
    std::vector<std::string> out;
    if (list) {
      for (const auto& s : *list) out.push_back(s.name);
    }
    return out;
  }

  // Every file of the installation with its kind, mode, size, time and
  // bytes. The store is not in it, nor are the lock files (created once
  // and never removed) and the sizes and times of the directories that
  // hold them.
  std::string digest() const {
    std::string out;
    // The roots are chosen to leave out the store, which lies beside quickshell/user under the
    // state home. A root that does not exist adds nothing, since its error goes to ec.
    for (const auto& root : {box.config, box.data, box.state / "quickshell/user", cli.parent_path()}) {
      std::error_code ec;
      // In name order: the order a directory lists its entries in is the
      // file system's (tmpfs gives the newest first).
      std::vector<fs::path> entries;
      for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it)
        entries.push_back(it->path());
      std::sort(entries.begin(), entries.end());
      for (const fs::path& path : entries) {
        if (path.filename() == ".prebuilt.lock") continue;
        struct stat st {};
        ::lstat(path.c_str(), &st);
        // The full st_mode carries the file type as well as the permissions, so a file turned into
        // a directory or a link changes the digest even when its name stays.
        out += path.string() + " " + std::to_string(st.st_mode);
        // A directory's size is the file system's to say: tmpfs counts the
        // entries, so a lock file made inside would show in it.
        if (!S_ISDIR(st.st_mode))
          out += " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                 std::to_string(st.st_mtim.tv_nsec);
        out += "\n";
        // The bytes are taken as well as the size and time, which catches a rewrite that restores
        // both. Links contribute their target text below and are not followed.
        if (S_ISREG(st.st_mode)) out += testkit::read_file(path) + "\n";
        if (S_ISLNK(st.st_mode)) out += fs::read_symlink(path).string() + "\n";
      }
    }
    return out;
  }

  // Looks for build directories that a creation did not rename or remove. The hyphen in the prefix
  // matters: the lease file .snapshot.lock begins with ".snapshot." and so does not count.
  bool leftovers() const {
    for (const auto& name : namesIn(store)) {
      if (name.starts_with(".snapshot-")) return true;
    }
    return false;
  }

  testkit::Sandbox box;
  fs::path runtime, profile, pins, cli, store;
  snapshotRequest request;
  // Output of the latest create() only.
  std::string log;
};

// Runs `body` in a child process and returns how it ended.
int inChild(const std::function<int()>& body) {
  // The child ends through _exit, so it runs neither destructors of the objects it inherited nor
  // exit handlers, and does not flush stdio buffers copied from the parent. The result is the raw
  // wait status; callers must decode it with WIFEXITED, WIFSIGNALED and their companions.
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

// Creation has to set modes explicitly: under umask 077 a file merely opened with 0644 would end
// as 0600, and one opened with 0755 as 0700.
TEST(Snapshot, HoldsTheInstallationWithItsModesUnderAStrictUmask) {
  Install in;
  // The umask belongs to the whole process and is inherited by rsync. It is put back before the
  // first ASSERT, which could otherwise return and leave later tests running under 077.
  mode_t old = ::umask(077);
  auto id = in.create();
  ::umask(old);
  ASSERT_TRUE(id) << id.error().text;
  // Eight digits of date, six of time, nine more digits, then the request's Before. The lexical
  // form matters because the id is also the directory's name.
  EXPECT_TRUE(RE2::FullMatch(*id, R"(\d{8}-\d{6}-\d{9}-abcdef1)")) << *id;
  // The exact set also proves that no .snapshot-* build directory stays behind after a success.
  EXPECT_EQ(namesIn(in.store), (std::set<std::string>{".snapshot.lock", *id}));
  const fs::path snap = in.store / *id;
  EXPECT_EQ(namesIn(snap), (std::set<std::string>{"snapshot.json", "prebuilt-links", "nexil", "hub", "config.json",
                                                  "installed-version-legacy", "installed-version.json",
                                                  "niri-config.kdl", "desktop-items.json", "niri-config.d",
                                                  "nexil-cli"}));

  // One expected file in the snapshot. An entry with a source must match it byte for byte; one
  // without is generated, and only its mode is checked here. The mode is the snapshot's, which for
  // nexil-cli is 0755 although the source has 0700.
  struct Entry {
    std::string name;
    fs::path source;  // empty: no source file
    mode_t mode;
  } entries[] = {
      {"config.json", in.profile / "config.json", 0644},
      {"installed-version-legacy", in.profile / "version", 0640},
      {"installed-version.json", in.profile / "version.json", 0600},
      {"niri-config.kdl", in.box.config / "niri/config.kdl", 0644},
      {"desktop-items.json", in.box.state / "quickshell/user/desktop-items.json", 0644},
      {"nexil-cli", in.cli, 0755},
      {"nexil/shell.qml", in.runtime / "shell.qml", 0644},
      {"nexil/scripts/nexil", in.runtime / "scripts/nexil", 0755},
      {"nexil/modules/bar.qml", in.runtime / "modules/bar.qml", 0640},
      {"niri-config.d/10-rules.kdl", in.box.config / "niri/config.d/10-rules.kdl", 0644},
      {"prebuilt-links", {}, 0600},
      {"snapshot.json", {}, 0600},
      {"hub/checkpoint.json", {}, 0644},
  };
  for (const auto& e : entries) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(modeOf(snap / e.name), e.mode);
    if (!e.source.empty()) {
      EXPECT_EQ(testkit::read_file(snap / e.name), testkit::read_file(e.source));
    }
  }
  // The store, the snapshot and its hub directory are closed to group and others, whatever the
  // modes of the files inside.
  for (const fs::path& dir : {in.store, snap, snap / "hub"}) EXPECT_EQ(modeOf(dir), 0700u) << dir;
  EXPECT_EQ(testkit::read_file(snap / "prebuilt-links"), "runtime 1.0\n");
  EXPECT_EQ(testkit::read_file(snap / "hub/checkpoint.json"), kEmptyCheckpoint);

  auto meta = decodeSnapshotMetadata(testkit::read_file(snap / "snapshot.json"));
  ASSERT_TRUE(meta);
  // The request left After, Description and Schema unset, so these values are filled in by the
  // creation: schema 2, After as pending, and a description built from the reason update.
  EXPECT_EQ(meta->Schema, 2);
  EXPECT_EQ(meta->ID, *id);
  EXPECT_EQ(meta->Before, "abcdef1");
  EXPECT_EQ(meta->After, "pending");
  EXPECT_EQ(meta->Version, "1.2.3");
  EXPECT_EQ(meta->Description, "Auto snapshot before update");
  // Set because version.json was present and saved; the test that removes the record expects the
  // key to be absent.
  EXPECT_TRUE(meta->NativeRestore);
  // TZ=UTC in the tests: the zero offset is written "Z"; the id's date and
  // time are the same instant's.
  EXPECT_TRUE(RE2::FullMatch(meta->Created, R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")) << meta->Created;
  // Cuts the digits out of created_at by position and joins them in the id's form:
  // 2026-01-02T03:04:05Z becomes 20260102-030405. Reading the clock separately for the two values
  // would make this fail now and then at a second's edge.
  std::string compact = meta->Created.substr(0, 4) + meta->Created.substr(5, 2) + meta->Created.substr(8, 2) + "-" +
                        meta->Created.substr(11, 2) + meta->Created.substr(14, 2) + meta->Created.substr(17, 2);
  EXPECT_TRUE(id->starts_with(compact)) << *id << " " << meta->Created;

  auto list = snapshotList(in.store.string());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_TRUE((*list)[0].owned);
}

// The hub must be found through the request's StateHome and DataHome and not through the process
// environment.
TEST(Snapshot, CarriesTheHubItemsOfTheRequestsDirectories) {
  Install in;
  const fs::path plugin = in.box.data / "nexil/plugins/clock";
  testkit::write_file(plugin / "plugin.json", R"({"id":"clock"})");
  testkit::write_file(plugin / "Clock.qml", "Item {}\n", fs::perms(0600));
  // Spacing and key order are part of the test: the digest is computed over this exact text and
  // the saved installed.json must equal it, so a copy that decodes and re-encodes the registry
  // would fail.
  const std::string registry =
      "{\n \"items\": {\n  \"clock\": {\n   \"kind\": \"component\",\n   \"version\": \"1.0.0\",\n"
      "   \"sha256\": \"00\",\n   \"source\": \"s\",\n   \"name\": \"Clock\",\n   \"path\": \"" +
      plugin.string() + "\",\n   \"installed\": \"2026-01-01T00:00:00Z\",\n   \"provides\": \"modules/clock\"\n"
      "  }\n },\n \"schema\": 1\n}\n";
  testkit::write_file(in.box.state / "nexil/hub/installed.json", registry);
  // The process's own directories hold another hub, which must not be
  // the one saved.
  testkit::ScopedEnv env;
  // Every home variable is pointed at a directory holding a valid but empty registry. A lookup
  // through the environment would therefore find a plausible hub with a different digest, not fail
  // with an absent file.
  const fs::path elsewhere = in.box.root / "elsewhere";
  testkit::write_file(elsewhere / "state/nexil/hub/installed.json", R"({"items":{},"schema":1})");
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
    env.set(name, (elsewhere / "state").c_str());
  }
  // A digest that differs from the registry on disk refuses the creation, as the table of refusals
  // shows with 0123abcd; here the two agree.
  in.request.ExpectedRegistry = nexil::hub::packageDigest(registry);

  auto id = in.create();
  ASSERT_TRUE(id) << id.error().text;
  const fs::path hub = in.store / *id / "hub";
  // Item directories sit directly beside the two record files, named by item id.
  EXPECT_EQ(namesIn(hub), (std::set<std::string>{"checkpoint.json", "installed.json", "clock"}));
  EXPECT_EQ(testkit::read_file(hub / "installed.json"), registry);
  EXPECT_EQ(testkit::read_file(hub / "clock/Clock.qml"), "Item {}\n");
  EXPECT_EQ(modeOf(hub / "clock/Clock.qml"), 0600u);
  // The checkpoint ties the saved pieces together: one digest for the registry's bytes and one per
  // item tree. The tree digest is taken from the installed plugin, so the checkpoint must describe
  // the source and not some changed copy.
  EXPECT_EQ(testkit::read_file(hub / "checkpoint.json"),
            R"({"schema":1,"registry":true,"registryDigest":")" + nexil::hub::packageDigest(registry) +
                R"(","items":{"clock":")" + *nexil::hub::treeDigest(plugin.string()) + R"("}})");
}

// Sources that a user may not have are left out of the snapshot without an error, and the snapshot
// loses its native_restore mark along with version.json.
TEST(Snapshot, WithoutASavedVersionRecordItIsNoNativeSnapshot) {
  Install in;
  fs::remove(in.profile / "version.json");
  fs::remove(in.profile / "version");
  fs::remove_all(in.box.config / "niri");
  // Values given in the request win over the defaults: the description is not replaced by the
  // automatic sentence, and the sixteen-character After is stored uncut.
  in.request.Meta.Description = "before the big one";
  in.request.Meta.After = "0123456789abcdef";
  auto id = in.create();
  ASSERT_TRUE(id) << id.error().text;
  const fs::path snap = in.store / *id;
  for (const char* absent : {"installed-version.json", "installed-version-legacy", "niri-config.kdl", "niri-config.d"}) {
    EXPECT_FALSE(fs::exists(snap / absent)) << absent;
  }
  const std::string json = testkit::read_file(snap / "snapshot.json");
  // Checks the text and not the decoded record, because a written false and an absent key decode
  // to the same value.
  EXPECT_EQ(json.find("native_restore"), std::string::npos) << json;
  auto meta = decodeSnapshotMetadata(json);
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->Description, "before the big one");
  EXPECT_EQ(meta->After, "0123456789abcdef");
}

// The runtime is renamed, not copied, so that only quickshell/vl exists and the creation has to
// fall back to it. The saved tree keeps the name vl.
TEST(Snapshot, TheLegacyRuntimeIsCopiedWithoutItsManifest) {
  Install in;
  const fs::path legacy = in.box.config / "quickshell/vl";
  fs::rename(in.runtime, legacy);
  testkit::write_file(legacy / ".vl-manifest", "old manifest\n");
  // A second manifest one level down: an rsync exclude pattern without a slash matches the name at
  // any depth, so this one is left out too.
  testkit::write_file(legacy / "sub/.vl-manifest", "nested\n");
  auto id = in.create();
  ASSERT_TRUE(id) << id.error().text;
  const fs::path snap = in.store / *id;
  EXPECT_FALSE(fs::exists(snap / "nexil"));
  EXPECT_TRUE(fs::exists(snap / "vl/shell.qml"));
  EXPECT_TRUE(fs::exists(snap / "vl/scripts/nexil"));
  EXPECT_FALSE(fs::exists(snap / "vl/.vl-manifest"));
  EXPECT_FALSE(fs::exists(snap / "vl/sub/.vl-manifest"));
}

// Uses Go's encoding/json as the reference for both directions, since the file has to be
// interchangeable with what Go writes and reads.
TEST(Snapshot, TheMetadataFileIsWhatGoWritesAndReads) {
  Install in;
  // Go escapes <, >, & and U+2028 inside strings even though JSON permits them raw. An encoder
  // escaping only quotes, backslashes and control characters would produce different bytes.
  in.request.Meta.Description = "before <update> & more\u2028next";
  auto id = in.create();
  ASSERT_TRUE(id) << id.error().text;
  const std::string written = testkit::read_file(in.store / *id / "snapshot.json");
  EXPECT_NE(written.find(R"(before \u003cupdate\u003e \u0026 more\u2028next)"), std::string::npos) << written;

  // Go decodes each text into the record and writes it again; this side
  // must come to the same bytes, or to the same refusal.
  const std::vector<std::string> docs = {
      written,
      R"({"SCHEMA":1,"Id":"x","Created_At":"t","version_before":"v","native_restore":false,"extra":[1,{}]})",
      R"({"schema":0,"version_before":"v","native_restore":true,"description":"\u00e9\ud83d\ude00 <&>"})",
      "null",
      R"({"schema":null,"id":null})",
      "[]",
      R"("text")",
      R"({"schema":2.5})",
      R"({"schema":"2"})",
      R"({"schema":1e2})",
      R"({"schema":-3})",
      R"({"schema":99999999999999999999})",
      R"({"id":7})",
      R"({"native_restore":"yes"})",
      R"({"version_before":"a" )",
  };
  // Hex puts each document on one line of its own, whatever line feeds or quotes it contains; the
  // first document is the indented file and spans several lines.
  std::string input;
  for (const auto& d : docs) input += hex(d) + "\n";
  const auto want = testkit::split_lines(testkit::go_run("snapshot_metadata.go", input));
  // Must be an ASSERT: the loop below indexes want by the position in docs.
  ASSERT_EQ(want.size(), docs.size());
  for (std::size_t i = 0; i < docs.size(); ++i) {
    SCOPED_TRACE(docs[i]);
    auto mine = decodeSnapshotMetadata(docs[i]);
    // E is the helper's answer for a text Go refuses. It cannot be mistaken for an encoded result,
    // which has an even number of digits.
    if (want[i] == "E") {
      EXPECT_FALSE(mine);
      continue;
    }
    ASSERT_TRUE(mine);
    // Encoding again compares all fields at once, and also the rule that native_restore is written
    // only when true.
    EXPECT_EQ(encodeSnapshotMetadata(*mine), unhex(want[i]));
  }
  // Document 0 came from createSnapshot, so Go reading and rewriting it to the same bytes shows
  // that the file on disk is already in Go's form.
  EXPECT_EQ(unhex(want[0]), written);
}

TEST(Snapshot, EveryRefusalLeavesTheInstallationAndTheStoreAsTheyWere) {
  // One way for a creation to be refused. The setup damages a fresh Install; error is a function
  // because many messages contain sandbox paths that exist only once the Install does, and a null
  // one means that only the refusal is checked, not its text.
  struct Case {
    std::string name;
    std::function<void(Install&)> setup;
    std::function<std::string(const Install&)> error;
    bool twice = false;  // the failure is a second creation at the same instant
  } cases[] = {
      {"keep 0", [](Install& in) { in.request.Keep = 0; },
       [](const Install&) { return "invalid snapshot identity or retention"; }},
      {"keep negative", [](Install& in) { in.request.Keep = -2; },
       [](const Install&) { return "invalid snapshot identity or retention"; }},
      {"short commit", [](Install& in) { in.request.Meta.Before = "abc"; },
       [](const Install&) { return "invalid snapshot identity or retention"; }},
      {"no version", [](Install& in) { in.request.Meta.Version.clear(); },
       [](const Install&) { return "invalid snapshot identity or retention"; }},
      {"relative pins", [](Install& in) { in.request.Pins = "sdata/prebuilt.json"; },
       [](const Install&) { return "snapshot paths must be absolute: \"sdata/prebuilt.json\""; }},
      {"version mismatch",
       [](Install& in) {
         // Only the version differs, 1.2.4 against the request's 1.2.3; the commit still agrees,
         // so the refusal must come from the version comparison.
         testkit::write_file(in.profile / "version.json", R"({"version":"1.2.4","commit":"abcdef1234"})");
       },
       [](const Install&) { return "saved version identity does not match the snapshot"; }},
      {"commit mismatch",
       [](Install& in) { testkit::write_file(in.profile / "version.json", R"({"version":"1.2.3","commit":"abcdef2"})"); },
       [](const Install&) { return "saved version identity does not match the snapshot"; }},
      {"saved record not an object", [](Install& in) { testkit::write_file(in.profile / "version.json", "[1]"); },
       [](const Install&) { return "invalid saved installation version"; }},
      {"pending link journal",
       [](Install& in) { testkit::write_file(in.box.data / "nexil/.prebuilt.pending.json", "{}"); },
       [](const Install&) { return "recover the runtime transaction before saving snapshot links"; }},
      {"missing shell.qml", [](Install& in) { fs::remove(in.runtime / "shell.qml"); },
       [](const Install&) { return "installed runtime lacks shell.qml"; }},
      {"scripts/nexil a directory",
       [](Install& in) {
         // The name still exists but is a directory, so a check for mere existence would accept
         // it.
         fs::remove(in.runtime / "scripts/nexil");
         fs::create_directory(in.runtime / "scripts/nexil");
       },
       [](const Install&) { return "installed runtime lacks scripts/nexil"; }},
      {"runtime a file",
       [](Install& in) {
         fs::remove_all(in.runtime);
         testkit::write_file(in.runtime, "");
       },
       [](const Install&) { return "invalid installed runtime directory"; }},
      {"no runtime", [](Install& in) { fs::remove_all(in.runtime); },
       [](const Install& in) {
         // The message names vl, not nexil, because the lookup tries the legacy directory after
         // the current one and reports the last failure.
         return "no installed runtime to snapshot: lstat " + (in.box.config / "quickshell/vl").string() +
                ": no such file or directory";
       }},
      {"store inside the runtime", [](Install& in) { in.request.Dir = (in.runtime / "backups/snapshots").string(); },
       [](const Install&) { return "snapshot directory is inside the runtime"; }},
      {"store inside the runtime through a link",
       [](Install& in) {
         // The requested path shares no text with the runtime's path, so comparing strings would
         // let it through. Links have to be resolved first, although the last component, snaps,
         // does not exist yet.
         fs::create_directory_symlink(in.runtime, in.box.root / "rt");
         in.request.Dir = (in.box.root / "rt/snaps").string();
       },
       [](const Install&) { return "snapshot directory is inside the runtime"; }},
      {"a damaged hub registry",
       [](Install& in) { testkit::write_file(in.box.state / "nexil/hub/installed.json", R"({"schema":2})"); },
       [](const Install&) {
         return "Hub installed.json is unreadable or has an unsupported schema; preserved without changes";
       }},
      {"a hub item without its package",
       [](Install& in) {
         // The entry itself is well formed; what lacks is the item's directory. The expected
         // message names plugins/clock under the data home and not the entry's own path /p, so the
         // package is located by its id.
         testkit::write_file(in.box.state / "nexil/hub/installed.json",
                             R"({"items":{"clock":{"kind":"component","version":"1.0.0","sha256":"00","source":"s",)"
                             R"("name":"Clock","path":"/p","installed":"2026-01-01T00:00:00Z"}},"schema":1})");
       },
       [](const Install& in) {
         return "checkpoint clock: lstat " + (in.box.data / "nexil/plugins/clock").string() +
                ": no such file or directory";
       }},
      {"another registry expected", [](Install& in) { in.request.ExpectedRegistry = "0123abcd"; },
       [](const Install&) { return "Hub installed registry changed since the checkpoint; preserved without changes"; }},
      {"a linked generation without its program",
       [](Install& in) { fs::remove(in.box.data / "nexil/runtime/1.0/bin/qs"); }, nullptr},
      {"config.json a directory",
       [](Install& in) {
         // Something exists at the name but has the wrong type. That is an error, unlike an
         // optional source that is simply absent.
         fs::remove(in.profile / "config.json");
         fs::create_directory(in.profile / "config.json");
       },
       [](const Install& in) {
         return "snapshot source is not a regular file: " + (in.profile / "config.json").string();
       }},
      {"no program file", [](Install& in) { fs::remove(in.cli); },
       [](const Install& in) { return "open " + in.cli.string() + ": no such file or directory"; }},
      {"existing id", [](Install&) {}, [](const Install&) { return "snapshot ID already exists"; }, true},
  };
  // Each row gets a new Install, so damage from one row cannot cause or hide the refusal in the
  // next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Install in;
    testkit::ScopedEnv env;
    if (c.twice) {
      // A fixed clock gives both creations the same instant, here 2026-01-01T00:00:00Z and a half
      // second, and with the same commit they reach the same id. The second must fail and leave
      // the first snapshot in place.
      env.set("NEXIL_TEST_CLOCK", "1767225600.5");
      auto first = in.create();
      ASSERT_TRUE(first) << first.error().text;
    }
    c.setup(in);
    // Taken after the setup and after a first creation, so the comparison covers nothing but the
    // refused attempt.
    const std::string before = in.digest();
    const auto storeBefore = namesIn(in.store);
    auto id = in.create();
    ASSERT_FALSE(id) << *id;
    if (c.error) {
      EXPECT_EQ(id.error().text, c.error(in));
    }
    // The digest includes the runtime tree, so for the two rows with a store inside the runtime it
    // also shows that no directory was created there before the refusal.
    EXPECT_EQ(in.digest(), before);
    auto storeAfter = namesIn(in.store);
    // Some refusals come before the lease file is made and others after, so its name is taken out
    // of both sets before they are compared.
    storeAfter.erase(".snapshot.lock");
    auto expected = storeBefore;
    expected.erase(".snapshot.lock");
    EXPECT_EQ(storeAfter, expected);
  }
}

// Uses processes, because the lease is there to keep separate processes apart. The children are
// all started before the first is waited for, so that they compete.
TEST(Snapshot, ParallelCreationsTakeTurnsAndGetDistinctIds) {
  Install in;
  // Stays below the Install's Keep of 5; with more children, retention would delete some of the
  // snapshots counted below.
  constexpr int kChildren = 4;
  std::vector<pid_t> pids;
  const fs::path ids = in.box.root / "ids";
  fs::create_directory(ids);
  for (int i = 0; i < kChildren; ++i) {
    pid_t pid = ::fork();
    if (pid == 0) {
      // The child works on its own copy of the Install, and the id it receives is not visible in
      // the parent, hence the file per child. Leaving through _exit keeps the inherited Install's
      // destructor from running once per child.
      auto id = in.create();
      if (!id) ::_exit(1);
      testkit::write_file(ids / std::to_string(i), *id);
      ::_exit(0);
    }
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::set<std::string> made;
  for (int i = 0; i < kChildren; ++i) made.insert(testkit::read_file(ids / std::to_string(i)));
  // A set merges equal strings, so four entries mean four different ids.
  EXPECT_EQ(made.size(), static_cast<std::size_t>(kChildren));
  auto listed = in.listed();
  // Compared as sets because the order in which the children won the lease is not known.
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), made);
  EXPECT_FALSE(in.leftovers());
}

TEST(Snapshot, ALeaseHeldElsewhereEndsTheCreationAfterTenSeconds) {
  Install in;
  fs::create_directories(in.store);
  int held = ::open((in.store / ".snapshot.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(held, 0);
  // flock belongs to the open file description, not to the process. The creation opens the file
  // again and so meets a real conflict, even though holder and waiter are the same process.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const std::string before = in.digest();
  {
    // The test clock moves on by each wait, so the ten seconds pass at once
    // and the log shows how they were waited.
    testkit::ScopedEnv env;
    const fs::path sleeps = in.box.root / "sleeps";
    env.set("NEXIL_TEST_CLOCK", "1767225600");
    env.set("NEXIL_TEST_SLEEP_LOG", sleeps.c_str());
    auto id = in.create();
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().text, "another snapshot or restore holds " + (in.store / ".snapshot.lock").string() +
                                   "; try again when it ends");
    if constexpr (base::kTestHooks) {
      auto waits = testkit::split_lines(testkit::read_file(sleeps));
      // Ten seconds in steps of 50 ms are 10000 / 50 = 200 waits, and the set below shows that
      // each one was 50. Without the hooks there is no such log, so only the error text is
      // checked.
      EXPECT_EQ(waits.size(), 200u);
      EXPECT_EQ(std::set<std::string>(waits.begin(), waits.end()), std::set<std::string>{"50"});
    }
  }
  EXPECT_EQ(in.digest(), before);
  // The attempt that timed out made no build directory: the lease comes before any work in the
  // store.
  EXPECT_EQ(namesIn(in.store), std::set<std::string>{".snapshot.lock"});

  // Released meanwhile, the lease is taken at the next poll.
  std::thread release([held] {
    // Runs on the real clock, since the environment was restored at the end of the block above. A
    // wait of 150 ms spans about three polls, and closing the only descriptor releases the lock.
    std::this_thread::sleep_for(150ms);
    ::close(held);
  });
  auto id = in.create();
  release.join();
  EXPECT_TRUE(id) << id.error().text;
}

TEST(Snapshot, TheLeaseMustBeARegularFile) {
  Install in;
  fs::create_directories(in.store);
  // The name exists and can be opened, so only a look at the file type tells it from a usable
  // lease.
  ASSERT_EQ(::mkfifo((in.store / ".snapshot.lock").c_str(), 0600), 0);
  auto id = in.create();
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().text, "invalid snapshot lock " + (in.store / ".snapshot.lock").string() + ": not a regular file");
}

// The replacement has its own inode, so the copy holds the complete old file while the path
// already names a new one. The creation must notice this instead of saving a state that is no
// longer current.
TEST(Snapshot, ASourceReplacedWhileCopiedFailsTheCreation) {
  if constexpr (!base::kTestHooks) GTEST_SKIP() << "needs the test hooks";
  Install in;
  const std::string source = (in.profile / "config.json").string();
  // Runs after every copied file; the path test limits it to config.json. The new content arrives
  // by rename, so there is no moment without a file at that name and the failure can only be the
  // change itself.
  detail::afterSnapshotFileCopy = [&](const std::string& path) {
    if (path != source) return;
    testkit::write_file(in.profile / "config.json.new", R"({"bar":false})");
    fs::rename(in.profile / "config.json.new", source);
  };
  auto id = in.create();
  // The hook is global and refers to this test's locals. It is cleared before the ASSERT, which
  // may return early and leave a dangling callback for the next test.
  detail::afterSnapshotFileCopy = nullptr;
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().text, "snapshot source changed during copy: " + source);
  EXPECT_EQ(namesIn(in.store), std::set<std::string>{".snapshot.lock"});
}

// A runtime file (or a niri drop-in) rewritten in place while rsync
// copied its tree: the same size, a new time, and the snapshot is refused
// rather than published with a file that may be half old, half new.
TEST(Snapshot, ATreeRewrittenWhileCopiedFailsTheCreation) {
  if constexpr (!base::kTestHooks) GTEST_SKIP() << "needs the test hooks";
  // A tree copied by rsync, one file in it to disturb, and the prefix its step puts before the
  // error; the niri step adds none.
  struct Case {
    fs::path tree, file;
    std::string wrap;  // the step's own words before the cause
  };
  Install in;
  const Case cases[] = {
      {in.runtime, in.runtime / "modules/bar.qml", "snapshot runtime: "},
      {in.box.config / "niri/config.d", in.box.config / "niri/config.d/10-rules.kdl", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // The hook is compared against the resolved source path, and the error names the resolved file
    // as well, so both expectations go through fs::canonical.
    const std::string tree = fs::canonical(c.tree).string();
    detail::afterSnapshotDirectoryCopy = [&](const std::string& source) {
      if (source != tree) return;
      // Reversing the content changes the bytes but not the length, and r+ opens without
      // truncating, so inode and size stay as they were. Only the times can give the change away.
      std::string bytes = testkit::read_file(c.file);
      std::reverse(bytes.begin(), bytes.end());
      std::FILE* f = std::fopen(c.file.c_str(), "r+");
      ASSERT_NE(f, nullptr);
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    };
    auto id = in.create();
    // Cleared on each round before the ASSERT, because the callback refers to tree, which lives
    // only for one iteration.
    detail::afterSnapshotDirectoryCopy = nullptr;
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().text, c.wrap + "snapshot source changed during copy: " + fs::canonical(c.file).string());
    EXPECT_EQ(namesIn(in.store), std::set<std::string>{".snapshot.lock"});
  }
  // Left alone, the same trees make a snapshot.
  EXPECT_TRUE(in.create());
}

// An editor saving a large runtime file in place the whole time a backup
// runs: either the backup says so, or every file it holds is one whole
// version.
TEST(Snapshot, AnInPlaceWriterNeverLeavesATornFile) {
  Install in;
  const fs::path big = in.runtime / "modules/big.bin";
  // 20 MiB is written in pieces of at most 1 MiB, about twenty writes per version, which leaves
  // wide stretches in which the file is part a and part b.
  const std::size_t size = 20u << 20;
  testkit::write_file(big, std::string(size, 'a'));
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    std::string versions[] = {std::string(size, 'a'), std::string(size, 'b')};
    // Starts at 1 so that the first pass writes b over the initial a; later passes alternate.
    for (int i = 1; !stop.load(); ++i) {
      // Without O_TRUNC the size stays the same through every rewrite, so a torn copy cannot be
      // recognised by its length and the content has to be compared.
      int fd = ::open(big.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) return;
      const std::string& v = versions[i % 2];
      for (std::size_t done = 0; done < v.size();) {
        ssize_t n = ::write(fd, v.data() + done, std::min<std::size_t>(v.size() - done, 1 << 20));
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      ::close(fd);
    }
  });
  // Timing decides whether a run is published or refused, so both are accepted and only the
  // conditions attached to each are checked.
  int published = 0, refused = 0;
  for (int run = 0; run < 3; ++run) {
    auto id = in.create();
    if (!id) {
      // The sole acceptable refusal is the one naming the changing file; any other error during
      // the writes is a failure.
      EXPECT_EQ(id.error().text, "snapshot runtime: snapshot source changed during copy: " + fs::canonical(big).string());
      ++refused;
      continue;
    }
    ++published;
    const std::string copy = testkit::read_file(in.store / *id / "nexil/modules/big.bin");
    ASSERT_EQ(copy.size(), size);
    EXPECT_TRUE(copy == std::string(size, 'a') || copy == std::string(size, 'b')) << "a torn copy in " << *id;
  }
  // The flag is tested between passes, so join may wait for one last full rewrite to finish.
  stop = true;
  writer.join();
  EXPECT_EQ(published + refused, 3);
}

TEST(Snapshot, AKilledCreationLeavesTheListingAndTheNextOneClearsUp) {
  if constexpr (!base::kTestHooks) GTEST_SKIP() << "needs the test hooks";
  Install in;
  // Each of the twelve rounds adds one snapshot, and the last two faults publish one more each, 14
  // in all. A Keep of 100 prevents retention from disturbing the size comparisons.
  in.request.Keep = 100;
  // One kill during the runtime copy (rsync kills its parent when it is
  // done), then one after each later step.
  const fs::path killer = in.box.root / "killer/rsync";
  // Stands in for rsync: it performs the real copy and then kills its parent, the creating
  // process, at the moment the tree is complete but nothing is published. The sleep keeps it from
  // returning normally.
  testkit::write_file(killer, "#!/bin/sh\n/usr/bin/rsync \"$@\"\nkill -9 $PPID\nsleep 5\n", fs::perms(0755));
  std::vector<std::string> faults = {"rsync"};
  // Eleven numbered points together with the rsync kill. A step added to or removed from the
  // creation shifts these numbers and also the limit of 10 used further down.
  for (int n = 1; n <= 11; ++n) faults.push_back("snapshot:" + std::to_string(n));
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault);
    const auto before = in.listed();
    // PATH and the fault variable are changed in the child alone, so the recovery creation in the
    // parent runs with neither.
    int status = inChild([&] {
      if (fault == "rsync") {
        ::setenv("PATH", (killer.parent_path().string() + ":" + ::getenv("PATH")).c_str(), 1);
      } else {
        ::setenv("NEXIL_TEST_FAULT", fault.c_str(), 1);
      }
      (void)in.create();
      // Reached only if the fault did not fire; the child then exits normally and the signal check
      // below fails.
      return 0;
    });
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    auto after = in.listed();
    // Published from the rename on (the tenth point): then it is complete.
    const bool published = fault.starts_with("snapshot:") && std::stoi(fault.substr(9)) >= 10;
    if (published) {
      ASSERT_EQ(after.size(), before.size() + 1);
      // The listing is newest first, so a snapshot published by the killed child is at index 0.
      EXPECT_TRUE(fs::exists(in.store / after[0] / "snapshot.json"));
      EXPECT_TRUE(fs::exists(in.store / after[0] / "nexil-cli"));
    } else {
      EXPECT_EQ(after, before);
      // The unfinished build directory is still on disk but must not show in the listing.
      EXPECT_TRUE(in.leftovers());
    }
    // The dead child's lease went with its descriptors, so this creation does not wait, and it
    // removes the abandoned build directory while making its own snapshot.
    auto next = in.create();
    ASSERT_TRUE(next) << next.error().text;
    EXPECT_FALSE(in.leftovers());
    EXPECT_EQ(in.listed().front(), *next);
  }
}

// The two cases fill the disk in different copiers: the runtime goes through rsync and yields its
// exit status, while the program is copied directly and yields the system's message with the path.
TEST(Snapshot, AFullDiskGivesTheSystemsErrorAndNoPartialSnapshot) {
  struct Case {
    std::string name;
    fs::path big;  // made 2 MiB, beyond the store's room
    std::string error;
  };
  Install in;
  std::vector<Case> cases = {
      {"runtime", in.runtime / "assets/big.bin", "snapshot runtime: exit status 11"},
      {"program", in.cli, "write "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // 2 MiB, four times the 512 KiB of the file system mounted over the store, so the copy must
    // fail part of the way.
    std::string bytes(2 << 20, 'x');
    const std::string old = fs::exists(c.big) ? testkit::read_file(c.big) : std::string();
    testkit::write_file(c.big, bytes, fs::perms(0755));
    const fs::path report = in.box.root / "report";
    fs::remove(report);
    fs::create_directories(in.store);
    // The mount happens in a child with its own mount namespace and disappears with it. Exit
    // status 77 means that the environment does not permit this and the test is skipped, not
    // failed.
    int status = inChild([&] {
      if (!testkit::own_mount_namespace()) return 77;
      // Makes every mount private first; with shared propagation the small tmpfs would also appear
      // over the store outside the child.
      if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
      if (::mount("tmpfs", in.store.c_str(), "tmpfs", 0, "size=512k,mode=0700") != 0) return 77;
      auto id = in.create();
      std::string text = id ? "created " + *id : id.error().text;
      // The names must be read here, because the parent sees the directory underneath the mount
      // and not the tmpfs. The report goes outside the store, where there is still room.
      for (const auto& name : namesIn(in.store)) text += "\n" + name;
      testkit::write_file(report, text);
      return 0;
    });
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace for a small tmpfs here";
    auto lines = testkit::split_lines(testkit::read_file(report));
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines[0].starts_with(c.error)) << lines[0];
    if (c.name == "program") {
      EXPECT_TRUE(lines[0].ends_with("/nexil-cli: no space left on device")) << lines[0];
    }
    // The failed attempt has removed its partial copy; nothing but the lease file is left on the
    // full disk.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), std::vector<std::string>{".snapshot.lock"});
    // Undoes the case for the shared Install. If the 2 MiB runtime file stayed, the next case
    // would already fail in the runtime copy and not reach the program.
    if (old.empty()) {
      fs::remove(c.big);
    } else {
      testkit::write_file(c.big, old, fs::perms(0700));
    }
  }
}

// A hand-made snapshot directory.
void put(const fs::path& store, const std::string& name, const std::string& json) {
  testkit::write_file(store / name / "snapshot.json", json);
}

// Builds the record as text and without native_restore, so that tests can plant schemas, ids and
// times a creation would not write.
std::string meta(const std::string& id, const std::string& created, int schema = 2) {
  return R"({"schema":)" + std::to_string(schema) + R"(,"id":")" + id + R"(","created_at":")" + created +
         R"(","commit_before":"aaaaaaa","commit_after":"pending","version_before":"1.0","reason":"update","description":"d"})";
}

// Sets access and modification time to a whole second. For a snapshot directory it must run after
// the files are put in place, since adding an entry moves the directory's own mtime.
void touch(const fs::path& p, std::time_t when) {
  struct timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

TEST(Snapshot, ListingCountsCompleteSnapshotsInTheOrderTheyWereMade) {
  Install in;
  const fs::path& s = in.store;
  // o2 has the shorter id form without the nine-digit part, and it has to count as owned just like
  // the others.
  const std::string o1 = "20250101-000000-000000001-aaaaaaa", o2 = "20250102-000000-aaaaaaa",
                    o3 = "20250103-000000-000000001-aaaaaaa", o4 = "20250104-000000-000000001-aaaaaaa",
                    o5 = "20250105-000000-000000001-aaaaaaa", undated = "20250103-120000-000000001-aaaaaaa";
  put(s, o1, meta(o1, "2025-01-01T00:00:00Z"));
  // 01:00 at offset +01:00 is midnight UTC on 2 January, which puts it between o1 and o3. Schema 1
  // here and schema 0 on the next line are still accepted.
  put(s, o2, meta(o2, "2025-01-02T01:00:00+01:00", 1));
  put(s, o3, meta(o3, "2025-01-03T00:00:00Z", 0));
  put(s, o4, meta(o4, "2025-01-04T00:00:00.5Z"));
  put(s, o5, meta(o5, "2025-01-05T00:00:00Z"));
  // The text does not parse as a time, so the directory's mtime decides: noon on 3 January, after
  // o3 at midnight and before o4.
  put(s, undated, meta(undated, "not a time"));
  touch(s / undated, 1735905600);  // 2025-01-03T12:00:00Z
  put(s, "mybackup", meta("", "2024-06-01T00:00:00Z"));
  put(s, "20240101-000000-deadbee", meta("", "2024-01-01T00:00:00Z"));
  // A touched old snapshot keeps its place.
  touch(s / o1, 1900000000);

  // None of these is listed, or ever pruned.
  put(s, "schema3", meta("schema3", "2025-02-01T00:00:00Z", 3));
  put(s, "negative", meta("negative", "2025-02-01T00:00:00Z", -1));
  // The id inside differs from the directory's name in its last part, so the directory is not
  // taken for a snapshot.
  put(s, "20250201-000000-000000001-bbbbbbb", meta("20250201-000000-000000001-ccccccc", "2025-02-01T00:00:00Z"));
  put(s, "noversion", R"({"schema":2,"id":"noversion"})");
  put(s, "broken", "{");
  // Blanks after the object are valid JSON, so the record itself would decode; it is the size of
  // more than 1 MiB that keeps this entry out.
  put(s, "oversized", meta("oversized", "2025-02-01T00:00:00Z") + std::string(1 << 20, ' '));
  testkit::write_file(s / "target.json", meta("linked", "2025-02-01T00:00:00Z"));
  fs::create_directories(s / "linked");
  // The target holds an acceptable record for this very name, so the entry is left out only
  // because snapshot.json is a link.
  fs::create_symlink("../target.json", s / "linked/snapshot.json");
  // This record and the next match their directories; the leading dot or dash of the name alone
  // excludes them.
  put(s, ".hidden", meta(".hidden", "2025-02-01T00:00:00Z"));
  put(s, "-dash", meta("-dash", "2025-02-01T00:00:00Z"));
  fs::create_directories(s / "real");
  put(s, "real", meta("real", "2025-02-01T00:00:00Z"));
  // Leaves real as a link to a directory with a valid record, and moved as a directory whose
  // record names real. The first is refused as a link, the second for the mismatch.
  fs::rename(s / "real", s / "moved");
  fs::create_directory_symlink("moved", s / "real");
  testkit::write_file(s / "plainfile", meta("plainfile", "2025-02-01T00:00:00Z"));
  put(s, "empty", "");

  const std::vector<std::string> all = {o5, o4, undated, o3, o2, o1, "mybackup", "20240101-000000-deadbee"};
  EXPECT_EQ(in.listed(), all);
  auto list = snapshotList(s.string());
  ASSERT_TRUE(list);
  std::map<std::string, bool> owned;
  for (const auto& x : *list) owned[x.name] = x.owned;
  // Being listed and being owned are separate: two entries appear in the listing, but retention
  // may not delete them.
  EXPECT_EQ(owned, (std::map<std::string, bool>{{o5, true}, {o4, true}, {undated, true}, {o3, true},
                                                {o2, true}, {o1, true}, {"mybackup", false},
                                                {"20240101-000000-deadbee", false}}));

  // KEEP 3 over five (and one undated) owned ones: the new one and the two
  // newest old ones stay, and nothing that is not owned goes.
  in.request.Keep = 3;
  auto id = in.create();
  ASSERT_TRUE(id) << id.error().text;
  EXPECT_EQ(in.log, "");
  // Of six older owned snapshots o5 and o4 remain beside the new one; undated, o3, o2 and o1 are
  // deleted. The two that are not owned survive although they are older than all of those, and
  // they do not use up places in the count of 3.
  EXPECT_EQ(in.listed(), (std::vector<std::string>{*id, o5, o4, "mybackup", "20240101-000000-deadbee"}));
  for (const char* kept : {"schema3", "negative", "20250201-000000-000000001-bbbbbbb", "noversion", "broken",
                           "oversized", "linked", ".hidden", "-dash", "plainfile", "empty", "moved", "real"}) {
    EXPECT_TRUE(fs::exists(s / kept)) << kept;
  }
}

// Retention looks at a victim again just before removing it. If the directory is no longer the one
// that was listed, it stops there and leaves the remaining victims alone.
TEST(Snapshot, RetentionStopsAtAVictimReplacedMeanwhile) {
  if constexpr (!base::kTestHooks) GTEST_SKIP() << "needs the test hooks";
  Install in;
  const fs::path& s = in.store;
  std::vector<std::string> old;
  for (int day = 1; day <= 5; ++day) {
    std::string id = "2025010" + std::to_string(day) + "-000000-000000001-aaaaaaa";
    put(s, id, meta(id, "2025-01-0" + std::to_string(day) + "T00:00:00Z"));
    // Inserting at the front makes old[0] the fifth of January and old[1] the fourth, the same
    // order as the listing.
    old.insert(old.begin(), id);  // newest first
  }
  // Keep 2: the new one and old[0] stay; old[1] is the first victim.
  detail::beforeRetentionRecheck = [&](std::string_view name) {
    if (name != old[1]) return;
    fs::rename(s / old[1], s / "elsewhere");
    // The replacement has the same name and an equivalent record, so comparing metadata would not
    // notice it; only the directory's identity has changed. The one moved away is not listed
    // afterwards, because its id no longer matches its name.
    put(s, old[1], meta(old[1], "2025-01-04T00:00:00Z"));
  };
  in.request.Keep = 2;
  auto id = in.create();
  detail::beforeRetentionRecheck = nullptr;
  // A cleanup problem does not fail the creation: the new snapshot is already published, and the
  // trouble is only reported in the log.
  ASSERT_TRUE(id) << id.error().text;
  EXPECT_EQ(in.log, "snapshot retained; older snapshot cleanup: snapshot changed during retention: " + old[1] + "\n");
  auto listed = in.listed();
  // old[2] to old[4] were due for removal as well and are still there, so the cleanup ended at the
  // first changed victim.
  EXPECT_EQ(listed, (std::vector<std::string>{*id, old[0], old[1], old[2], old[3], old[4]}));
}

TEST(Snapshot, TheHelperCommand) {
  Install in;
  const std::string dir = in.store.string();
  auto run = [&](std::vector<std::string> args) {
    base::proc::StringWriter out, err;
    int code = SnapshotCommand(prebuilt::Context{}, args, out, err);
    return std::tuple{code, out.text(), err.text()};
  };
  // The word create and its fourteen operands in the order the usage text gives, with KEEP last so
  // that rows can vary it.
  auto create = [&](const std::string& keep) {
    return std::vector<std::string>{"create", dir, in.box.config.string(), in.profile.string(), in.box.state.string(),
                                    in.box.data.string(), in.pins.string(), in.cli.string(), "", "abcdef1", "1.2.3",
                                    "update", "", "", keep};
  };
  const std::string usage =
      "snapshot: expected list DIR or create DIR CONFIG_HOME PROFILE STATE_HOME DATA_HOME PINS CLI EXPECT COMMIT "
      "VERSION REASON DESCRIPTION AFTER KEEP\n";
  // The count in this name is of operands: fifteen words less one are fourteen, of which create is
  // the first. The name sixteen below counts all the words.
  auto thirteen = create("1");
  thirteen.pop_back();
  auto sixteen = create("1");
  sixteen.push_back("x");
  // Exit status 2 with the usage text stands for a wrong number of words, 1 with a "snapshot: "
  // message for a value or an operation that was refused.
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out, err;
  } cases[] = {
      {{"--probe"}, 0, "snapshot-v1\n", ""},
      {{"--probe", "x"}, 2, "", usage},
      {{}, 2, "", usage},
      {{"list"}, 2, "", usage},
      {{"list", "a", "b"}, 2, "", usage},
      {{"list", "relative"}, 1, "", "snapshot: snapshot directory must be absolute\n"},
      {{"list", dir}, 0, "", ""},
      {thirteen, 2, "", usage},
      {sixteen, 2, "", usage},
      {create("x"), 1, "", "snapshot: strconv.Atoi: parsing \"x\": invalid syntax\n"},
      {create(" 1"), 1, "", "snapshot: strconv.Atoi: parsing \" 1\": invalid syntax\n"},
      {create("99999999999999999999"), 1, "",
       "snapshot: strconv.Atoi: parsing \"99999999999999999999\": value out of range\n"},
      {create("0"), 1, "", "snapshot: invalid snapshot identity or retention\n"},
      {create("-1"), 1, "", "snapshot: invalid snapshot identity or retention\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    auto [code, out, err] = run(c.args);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(err, c.err);
  }
  EXPECT_FALSE(fs::exists(in.store / "20"));

  // A leading plus sign is accepted, as Go's Atoi does, while the leading blank in the table is
  // not.
  auto [code, out, err] = run(create("+2"));
  EXPECT_EQ(code, 0) << err;
  EXPECT_TRUE(RE2::FullMatch(out, R"(\d{8}-\d{6}-\d{9}-abcdef1\n)")) << out;
  auto [code2, out2, err2] = run(create("2"));
  EXPECT_EQ(code2, 0) << err2;
  auto [listCode, listed, listErr] = run({"list", dir});
  EXPECT_EQ(listCode, 0);
  // Keep is 2 on the second call, so both snapshots remain, and list prints them newest first, one
  // id per line. That is the second output followed by the first.
  EXPECT_EQ(listed, out2 + out);
}

TEST(SnapshotVersion, TheSavedRecordMustBelongToTheMetadata) {
  // The commits match when one is a prefix of the other, in either direction: 1a2b3c4 and
  // 1a2b3c4d5e6f agree, while 1A2B3C4 does not, because case counts. With native false a differing
  // version is let through, but the record must still be a JSON object.
  struct Case {
    std::string record;
    std::string before;
    bool native;
    std::string error;  // empty: accepted
  } cases[] = {
      {R"({"version":"1.0","commit":"1a2b3c4d5e6f"})", "1a2b3c4", true, ""},
      {R"({"version":"1.0","commit":"1a2b3c4"})", "1a2b3c4d5e6f", true, ""},
      {R"({"version":"1.0","commit":"1A2B3C4"})", "1a2b3c4", true, "saved version identity does not match the snapshot"},
      {R"({"version":"1.0","commit":""})", "1a2b3c4", true, "saved version identity does not match the snapshot"},
      {R"({"version":"1.0"})", "unknown", true, ""},
      {R"({"version":"1.1","commit":"1a2b3c4"})", "1a2b3c4", true, "saved version identity does not match the snapshot"},
      {R"({"version":1.0,"commit":"1a2b3c4"})", "1a2b3c4", true, "saved version identity does not match the snapshot"},
      {R"({"version":"9"})", "1a2b3c4", false, ""},
      {"null", "1a2b3c4", false, "invalid saved installation version"},
      {"[]", "1a2b3c4", false, "invalid saved installation version"},
      {"{", "unknown", true, "invalid saved installation version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record + " " + c.before);
    snapshotMetadata m;
    m.Version = "1.0";
    m.Before = c.before;
    m.NativeRestore = c.native;
    auto r = validateSnapshotVersion(c.record, m);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error().text;
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text, c.error);
    }
  }
}

TEST(SnapshotFile, CopiesOnlyRegularFilesOntoNewNames) {
  testkit::Sandbox box;
  const fs::path src = box.root / "src", dst = box.root / "dst";
  testkit::write_file(src, "bytes", fs::perms(0640));
  fs::create_directory(box.root / "dir");
  testkit::write_file(box.root / "taken", "old");
  // One copy attempt. A mode of 0 asks for the source's own bits, and an empty error means
  // success, which includes skipping an optional source that is absent.
  struct Case {
    std::string name;
    fs::path from, to;
    bool optional;
    mode_t mode;
    std::string error;  // empty: copied (or skipped when optional and absent)
  } cases[] = {
      {"source bits", src, dst, false, 0, ""},
      {"explicit bits", src, box.root / "exe", false, 0755, ""},
      {"optional and absent", box.root / "none", box.root / "none-copy", true, 0, ""},
      {"required and absent", box.root / "none", box.root / "none-copy", false, 0,
       "open " + (box.root / "none").string() + ": no such file or directory"},
      {"directory", box.root / "dir", box.root / "dir-copy", false, 0,
       "snapshot source is not a regular file: " + (box.root / "dir").string()},
      {"destination taken", src, box.root / "taken", false, 0,
       "open " + (box.root / "taken").string() + ": file exists"},
  };
  // With 077 in force, 0640 would shrink to 0600 and 0755 to 0700 if the copy relied on the mode
  // given to open.
  mode_t old = ::umask(077);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = copySnapshotFile(c.from.string(), c.to.string(), c.optional, c.mode);
    if (!c.error.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text, c.error);
      continue;
    }
    ASSERT_TRUE(r) << r.error().text;
    // Success without a source is the optional row; it must not leave an empty destination behind.
    if (!fs::exists(c.from)) {
      EXPECT_FALSE(fs::exists(c.to));
      continue;
    }
    EXPECT_EQ(testkit::read_file(c.to), "bytes");
    EXPECT_EQ(modeOf(c.to), c.mode == 0 ? 0640u : c.mode);
  }
  ::umask(old);
  // The refused copy onto an existing name neither truncated nor replaced it.
  EXPECT_EQ(testkit::read_file(box.root / "taken"), "old");
}

TEST(RestoreFile, ReadsOneUnchangedRegularFile) {
  testkit::Sandbox box;
  testkit::write_file(box.root / "file", "content");
  fs::create_symlink("file", box.root / "link");
  fs::create_directory(box.root / "dir");
  // Opening a fifo for reading waits for a writer unless the open is non-blocking, so a plain open
  // would hang this test instead of failing it.
  ASSERT_EQ(::mkfifo((box.root / "fifo").c_str(), 0600), 0);
  {
    int fd = ::open((box.root / "huge").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // One byte over the limit: 64 MiB is 67108864, and the file gets 67108865. ftruncate makes it
    // sparse, so it takes up hardly any disk space.
    ASSERT_EQ(::ftruncate(fd, (64 << 20) + 1), 0);
    ::close(fd);
  }
  auto path = [&](const char* name) { return (box.root / name).string(); };
  struct Case {
    std::string name;
    bool allowMissing;
    std::string error;  // empty: read
  } cases[] = {
      {"file", false, ""},
      {"absent", true, ""},
      {"absent", false, "open " + path("absent") + ": no such file or directory"},
      {"link", false, "open " + path("link") + ": too many levels of symbolic links"},
      {"dir", false, "invalid rollback file: " + path("dir")},
      {"fifo", false, "invalid rollback file: " + path("fifo")},
      {"huge", false, "invalid rollback file: " + path("huge")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = readRestoreFile(path(c.name.c_str()), c.allowMissing);
    if (!c.error.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text, c.error);
      continue;
    }
    ASSERT_TRUE(r) << r.error().text;
    // Presence is reported apart from the bytes, so a caller can tell an absent file from one with
    // no content.
    EXPECT_EQ(r->identity.present, c.name == "file");
    EXPECT_EQ(r->bytes, c.name == "file" ? "content" : "");
  }

  auto first = readRestoreFile(path("file"), false);
  auto second = readRestoreFile(path("file"), false);
  ASSERT_TRUE(first && second);
  // Reading may move the access time, which is why the identity leaves it out; two reads of an
  // untouched file must compare equal.
  EXPECT_TRUE(sameRestoreIdentity(first->identity, second->identity));
  // Absent equals absent, so a file that did not exist before and still does not counts as
  // unchanged.
  EXPECT_TRUE(sameRestoreIdentity(restoreIdentity{}, restoreIdentity{}));
  EXPECT_FALSE(sameRestoreIdentity(first->identity, restoreIdentity{}));
  ::chmod(path("file").c_str(), 0600);
  auto chmodded = readRestoreFile(path("file"), false);
  ASSERT_TRUE(chmodded);
  // The content is the same in both reads, but chmod changes the inode's ctime and the permission
  // bits, and that is enough to make the identities differ.
  EXPECT_FALSE(sameRestoreIdentity(first->identity, chmodded->identity));
}

TEST(RestoreFile, VersionAndGitAnswerOrGiveNothing) {
  testkit::Sandbox box;
  // Blanks and tabs around the first line are trimmed, and the second line must not reach the
  // result.
  testkit::write_file(box.root / "a/VERSION", " \t1.4.0 \nsecond line\n");
  testkit::write_file(box.root / "b/VERSION", "");
  EXPECT_EQ(Version((box.root / "a").string()), "1.4.0");
  EXPECT_EQ(Version((box.root / "b").string()), "");
  EXPECT_EQ(Version((box.root / "none").string()), "");

  const fs::path repo = box.root / "repo";
  fs::create_directories(repo);
  auto sh = [&](const std::string& line) {
    return testkit::run_process("/bin/sh", {"sh", "-c", line}, box.env, {.cwd = repo});
  };
  // The author is passed with -c because the sandbox's home need not hold a git identity, and
  // --allow-empty gives a HEAD without any file to commit.
  ASSERT_EQ(sh("git init -q . && git -c user.name=t -c user.email=t@t commit -q --allow-empty -m one").status, 0);
  const std::string head = testkit::split_lines(sh("git rev-parse --short HEAD").out).at(0);
  const std::vector<std::string> args = {"rev-parse", "--short", "HEAD"};
  EXPECT_EQ(git(repo.string(), args), head);
  // A directory outside a repository and, below, an unknown subcommand inside one both end in an
  // empty string, so callers cannot tell the causes apart.
  EXPECT_EQ(git((box.root / "a").string(), args), "");
  const std::vector<std::string> bad = {"no-such-command"};
  EXPECT_EQ(git(repo.string(), bad), "");
}

TEST(SnapshotPins, TheLocalPrebuiltSourceFirst) {
  testkit::Sandbox box;
  testkit::write_file(box.root / "from/prebuilt.json", "{}");
  fs::create_directories(box.root / "empty");
  struct Case {
    std::string from;
    std::string want;
  } cases[] = {
      {"file://" + (box.root / "from").string(), (box.root / "from/prebuilt.json").string()},
      {(box.root / "from").string(), (box.root / "from/prebuilt.json").string()},
      {(box.root / "empty").string(), "/repo/sdata/prebuilt.json"},
      {"https://example.invalid/pins", "/repo/sdata/prebuilt.json"},
      {"", "/repo/sdata/prebuilt.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    doctor::Env env;
    env.RepoRoot = "/repo";
    // The lookup is replaced, so a NEXIL_PREBUILT_FROM set in the real environment cannot
    // influence the rows. It captures c by reference, which is enough because env lives no longer
    // than the iteration.
    env.Getenv = [&](std::string_view name) { return name == "NEXIL_PREBUILT_FROM" ? c.from : std::string(); };
    EXPECT_EQ(snapshotPins(env), c.want);
  }
}

}  // namespace
}  // namespace nexil::installer
