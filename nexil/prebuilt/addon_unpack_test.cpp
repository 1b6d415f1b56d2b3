/*
 * Drives unpack, addonPath and filesPresent against add-on archives and directory trees made on
 * the spot. Small helpers describe tar entries as JSON, build() pipes that description to a Python
 * script that writes the archive into a sandbox, and run() unpacks it through a payload::Root
 * opened on the sandbox's gen directory. The unpack tests then compare the error text and what is
 * on disk, both inside the destination and beside it. Cases in the refusal table share one
 * sandbox, so the destination has to be emptied before each of them. The last two tests need no
 * archive: one asks about bare paths, the other edits a complete tree and checks it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "nexil/prebuilt/addon.h"
#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace nexil::prebuilt {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using ::testing::ElementsAreArray;

// Writes the gzip-compressed tar a description gives. Headers are built by
// hand so that odd names and types go in exactly as given; a file of
// "mib" zero mebibytes is written as that many copies of one compressed
// mebibyte (gzip members read as one stream), so that gigabytes of
// content cost a few megabytes of archive.
constexpr const char* kBuilder = R"PY(
import gzip, io, json, sys, tarfile
desc = json.load(sys.stdin)
fmt = tarfile.PAX_FORMAT
members, pending = [], io.BytesIO()
def flush():
    if pending.tell():
        members.append(gzip.compress(pending.getvalue(), mtime=0))
        pending.seek(0)
        pending.truncate()
if "global" in desc:
    pending.write(tarfile.TarInfo.create_pax_global_header({"comment": desc["global"]}))
mib = gzip.compress(b"\0" * (1 << 20), mtime=0)
truncated = False
for e in desc["entries"]:
    ti = tarfile.TarInfo(e["name"])
    ti.mode = e.get("mode", 0o644)
    ty, data = e["type"], e.get("data", "x").encode()
    ti.size = 0
    if ty == "file":
        ti.size = e.get("mib", 0) << 20 if "mib" in e else len(data)
    elif ty == "dir":
        ti.type, ti.mode = tarfile.DIRTYPE, 0o755
    elif ty == "sym":
        ti.type, ti.linkname = tarfile.SYMTYPE, e["target"]
    elif ty == "hard":
        ti.type, ti.linkname = tarfile.LNKTYPE, e["target"]
    elif ty == "fifo":
        ti.type = tarfile.FIFOTYPE
    elif ty == "raw":
        ti.type = e["flag"].encode("latin-1")
        ti.size = len(data) if e.get("withData") else 0
    if "declare" in e:
        # A header that claims more than ever follows.
        ti.size = e["declare"]
        pending.write(ti.tobuf(fmt, tarfile.ENCODING, "surrogateescape"))
        truncated = True
        break
    pending.write(ti.tobuf(fmt, tarfile.ENCODING, "surrogateescape"))
    if "mib" in e:
        flush()
        members.extend([mib] * e["mib"])
    elif ti.size:
        pending.write(data + b"\0" * (-len(data) % 512))
if not truncated:
    pending.write(b"\0" * 1024)
flush()
if "padMember" in desc:
    # Zeros after the end marker, in a member of their own: read only
    # once the tar reader is done.
    members.append(gzip.compress(b"\0" * desc["padMember"], mtime=0))
out = b"".join(members)
if desc.get("plain"):
    out = gzip.decompress(out)
if desc.get("badcrc"):
    out = bytearray(out)
    out[-8] ^= 0xff
    out = bytes(out)
open(desc["out"], "wb").write(out)
)PY";

// The mode travels as a plain JSON number, so 0644 arrives in Python as 420, which is the same
// bits. Data is one byte by default because an empty required file is a case of its own.
json file(const std::string& rest, const std::string& data = "x", int mode = 0644) {
  return {{"type", "file"}, {"name", "webengine/" + rest}, {"data", data}, {"mode", mode}};
}
// An empty `rest` gives "webengine/", the entry for the containing directory itself.
json dir(const std::string& rest) { return {{"type", "dir"}, {"name", "webengine/" + rest}}; }
// Takes the whole name, without the webengine/ prefix, so that a case can give an absolute one.
// The flag is the tar type byte as a one-character string; a NUL survives the JSON as an escape
// and becomes one byte again in the builder.
json raw(const std::string& name, const std::string& flag, bool withData = false) {
  return {{"type", "raw"}, {"name", name}, {"flag", flag}, {"withData", withData}};
}
// The builder reads the target only for "sym" and "hard"; for a fifo it is carried along and
// ignored.
json typed(const std::string& type, const std::string& rest, const std::string& target = "") {
  return {{"type", type}, {"name", "webengine/" + rest}, {"target", target}};
}

// Serves both as the content of a complete archive and as the tree of the FilesPresent test. The
// order counts: entries are written in it, and the refusal cases rely on it when they name files
// that must already be there.
const std::vector<std::string> kRequired = {
    "qml/QtWebEngine/qmldir", "qml/QtWebChannel/qmldir",  "lib/libQt6WebEngineCore.so.6",
    "libexec/qt.conf",        "resources/qtwebengine_resources.pak", "libexec/QtWebEngineProcess"};

// A complete add-on beneath webengine/, less the required files named in
// `without`; the web-engine process has only its owner's execute bit.
json complete(const std::vector<std::string>& without = {}) {
  // Only some directories get an entry; the parents of libexec/qt.conf, for one, have none, so
  // unpacking has to create them itself.
  json entries = json::array({dir(""), dir("lib"), dir("qml/QtWebEngine/controls")});
  for (const std::string& r : kRequired) {
    if (std::find(without.begin(), without.end(), r) != without.end()) continue;
    // Each file's content names the file, so content written to the wrong path would show. Mode
    // 0100 is used for the process so that the 0755 expected later cannot simply be the stored
    // mode.
    entries.push_back(file(r, "content of " + r, r == "libexec/QtWebEngineProcess" ? 0100 : 0644));
  }
  return entries;
}

// Works on its own copy and appends, so the extra entries are reached only after everything in
// `entries` has been unpacked.
json with(json entries, const std::vector<json>& more) {
  for (const json& e : more) entries.push_back(e);
  return entries;
}

// Kind, permission bits and content of everything beneath `top`, but
// `skip`.
std::map<std::string, std::string> listing(const fs::path& top, const fs::path& skip = {}) {
  // Keyed by the path relative to `top`, with st_mode in front of the content, so two listings
  // differ on a changed type, permission or byte as well as on an added or removed path.
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
    if (!skip.empty() && it->path() == skip) {
      // Without this the iterator would still descend into the skipped directory and list what
      // lies in it.
      it.disable_recursion_pending();
      continue;
    }
    struct stat st;
    // lstat, so that a symbolic link is recorded as a link and not as what it points to.
    EXPECT_EQ(::lstat(it->path().c_str(), &st), 0);
    std::string what = std::to_string(st.st_mode) + " ";
    if (S_ISREG(st.st_mode)) what += testkit::read_file(it->path());
    out[fs::relative(it->path(), top).string()] = what;
  }
  return out;
}

// Lays out gen/stage/archive.tar.gz and gen/stage/unpacked in a sandbox, with a file next to stage
// that no extraction has reason to touch.
class AddonUnpackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    top = box.root / "gen";
    fs::create_directories(top / "stage" / "unpacked");
    // A witness outside the destination: a stray write or removal here changes the listing.
    testkit::write_file(top / "beside", "beside");
  }

  // Takes the description by value because it adds the output path; the table's cases are const
  // and stay as they are. The builder opens that path for writing from scratch, so each archive
  // replaces the last.
  void build(json desc) {
    desc["out"] = (top / "stage" / "archive.tar.gz").string();
    testkit::python(kBuilder, desc.dump());
  }

  // The root is opened on gen rather than on the destination, and both the archive and the
  // destination are passed relative to it. It is opened anew for each call.
  std::expected<std::vector<std::string>, Error> run(const Context& ctx = Context()) {
    auto root = payload::Root::Open(top.string());
    EXPECT_TRUE(root) << root.error().text;
    return unpack(ctx, *root, "stage/archive.tar.gz", "stage/unpacked");
  }

  // Needed between cases: a file left over from the last one could satisfy or upset the checks of
  // the next.
  void fresh() {
    fs::remove_all(dest());
    fs::create_directories(dest());
  }
  fs::path dest() const { return top / "stage" / "unpacked"; }

  testkit::Sandbox box;
  fs::path top;
};

// Keeps the set-user-ID, set-group-ID and sticky bits along with the nine permission bits, so that
// an unexpected one of these fails the comparison too.
mode_t perm(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST_F(AddonUnpackTest, UnpacksWithoutTheTopDirectory) {
  // A pax global header first, as `git archive` writes: defaults, not an
  // entry (it would otherwise be a file without a containing directory).
  // The old NUL type is a regular file like type 0.
  build({{"global", "0123456789abcdef"},
         {"entries", with(complete(), {dir("qml/"), file("share/licenses/LICENSE", "terms"),
                                       raw("webengine/resources/icudtl.dat", std::string(1, '\0'), true)})}});
  auto got = run();
  ASSERT_TRUE(got) << got.error().text;
  // ElementsAreArray also checks the order: the result is sorted by bytes, although the archive
  // holds the qml files first. That puts "lib/" before "libexec" and "QtWebEngineProcess" before
  // "qt.conf". Directories are not reported.
  EXPECT_THAT(*got, ElementsAreArray({"lib/libQt6WebEngineCore.so.6", "libexec/QtWebEngineProcess", "libexec/qt.conf",
                                      "qml/QtWebChannel/qmldir", "qml/QtWebEngine/qmldir", "resources/icudtl.dat",
                                      "resources/qtwebengine_resources.pak", "share/licenses/LICENSE"}));
  EXPECT_EQ(testkit::read_file(dest() / "libexec/qt.conf"), "content of libexec/qt.conf");
  EXPECT_EQ(testkit::read_file(dest() / "resources/icudtl.dat"), "x");
  EXPECT_TRUE(fs::is_directory(dest() / "qml/QtWebEngine/controls"));
  // The mask can be read only by setting one, so the old value is put straight back.
  mode_t mask = ::umask(0);
  ::umask(mask);
  // The stored mode was 0100. With a mask of 022 the expected result is 0755, with 077 it is 0700.
  EXPECT_EQ(perm(dest() / "libexec/QtWebEngineProcess"), 0755 & ~mask);
  EXPECT_EQ(perm(dest() / "libexec/qt.conf"), 0644 & ~mask);
  EXPECT_EQ(perm(dest() / "qml"), 0755 & ~mask);
}

// Every refusal, each at its first bad entry; nothing outside the
// destination changes.
TEST_F(AddonUnpackTest, RefusesWhatAnAddonMayNotHold) {
  // One archive and the refusal it must meet. `what` is more than a label: the loop looks for the
  // word "declares" in it to choose an extra check.
  struct Case {
    const char* what;
    json desc;
    std::string want;  // a text ending in "…" is a prefix
    std::vector<std::string> present = {};  // written before the refusal
  };
  const std::string core = "lib/libQt6WebEngineCore.so.6";
  // Where an entry is added to a complete set, the refusal comes after the good files were
  // written, and `present` says which of them must remain. The two cases that declare too much
  // hold a header claiming 1073741825 bytes with no content behind it, so only a check of the
  // declared size can give the expected text.
  const std::vector<Case> cases = {
      {"file not in the list", {{"entries", with(complete(), {file("lib/libfoo.so")})}},
       "unexpected or duplicate add-on path: lib/libfoo.so", {core}},
      {"same file twice", {{"entries", with(complete(), {file(core)})}}, "unexpected or duplicate add-on path: " + core},
      {"directory outside the trees", {{"entries", {dir(""), dir("lib/extra")}}},
       "unexpected or duplicate add-on path: lib/extra"},
      {"file named as a directory", {{"entries", {dir(""), file("qml")}}}, "unexpected or duplicate add-on path: qml"},
      {"tree root as a file", {{"entries", {dir(""), file("share/licenses")}}},
       "unexpected or duplicate add-on path: share/licenses"},
      {"not clean", {{"entries", {dir(""), file("qml/./QtWebEngine/qmldir")}}},
       "unexpected or duplicate add-on path: qml/./QtWebEngine/qmldir"},
      {"empty component", {{"entries", {dir(""), file("/lib")}}}, "invalid add-on archive path: \"webengine//lib\""},
      {"dot-dot", {{"entries", {dir(""), file("../x")}}}, "invalid add-on archive path: \"webengine/../x\""},
      {"absolute", {{"entries", {raw("/webengine/lib/", "5")}}}, "invalid add-on archive path: \"/webengine/lib/\""},
      {"backslash", {{"entries", {dir(""), file("lib\\x")}}}, "invalid add-on archive path: \"webengine/lib\\\\x\""},
      {"line feed and more", {{"entries", {dir(""), file("r\xc3\xa9\n\r\x01")}}},
       "invalid add-on archive path: \"webengine/r\xc3\xa9\\n\\r\\x01\""},
      {"two roots", {{"entries", {dir("lib"), {{"type", "file"}, {"name", "other/" + core}}}}},
       "add-on archive has multiple roots"},
      {"file as the top", {{"entries", {{{"type", "file"}, {"name", "readme"}}}}},
       "add-on archive has no containing directory"},
      {"symbolic link", {{"entries", with(complete(), {typed("sym", "lib/libQt6WebChannel.so.6", "libQt6WebEngineCore.so.6")})}},
       "unsupported add-on entry type at lib/libQt6WebChannel.so.6", {core}},
      {"hard link", {{"entries", with(complete(), {typed("hard", "lib/libQt6WebChannel.so.6", "webengine/" + core)})}},
       "unsupported add-on entry type at lib/libQt6WebChannel.so.6"},
      {"fifo", {{"entries", {dir(""), typed("fifo", "resources/icudtl.dat")}}},
       "unsupported add-on entry type at resources/icudtl.dat"},
      // libarchive reads the next three as a regular file, a directory and
      // nothing at all.
      {"contiguous file", {{"entries", {dir(""), raw("webengine/resources/icudtl.dat", "7", true)}}},
       "unsupported add-on entry type at resources/icudtl.dat"},
      {"dump directory", {{"entries", {dir(""), raw("webengine/qml/QtWebEngine/d", "D")}}},
       "unsupported add-on entry type at qml/QtWebEngine/d"},
      {"volume label", {{"entries", with(complete(), {raw("webengine/resources/icudtl.dat", "V")})}},
       "unsupported add-on entry type at resources/icudtl.dat"},
      {"volume label before a file", {{"entries", {dir(""), raw("webengine/resources/icudtl.dat", "V"), file(core)}}},
       "unsupported add-on entry type at resources/icudtl.dat"},
      // A regular file whose name ends in a slash, which libarchive calls
      // a directory.
      {"old file type named as a directory", {{"entries", {dir(""), raw("webengine/lib/", std::string(1, '\0'))}}},
       "unexpected or duplicate add-on path: lib"},
      {"required file missing", {{"entries", complete({"libexec/qt.conf"})}}, "incomplete WebEngine add-on archive",
       {core, "libexec/QtWebEngineProcess", "qml/QtWebEngine/qmldir"}},
      {"required file empty", {{"entries", with(complete({"libexec/QtWebEngineProcess"}), {file("libexec/QtWebEngineProcess", "", 0755)})}},
       "incomplete WebEngine add-on archive"},
      {"process not executable", {{"entries", with(complete({"libexec/QtWebEngineProcess"}), {file("libexec/QtWebEngineProcess")})}},
       "incomplete WebEngine add-on archive"},
      // The trailer is read once the tar has ended, and before the
      // required files are looked for.
      {"bad gzip trailer", {{"entries", complete({"libexec/qt.conf"})}, {"padMember", 10240}, {"badcrc", true}},
       "gzip: …", {core, "libexec/QtWebEngineProcess"}},
      {"no gzip", {{"entries", complete()}, {"plain", true}}, "gzip: …"},
      {"file declares 1 GiB + 1",
       {{"entries", {dir(""), {{"type", "file"}, {"name", "webengine/resources/icudtl.dat"}, {"declare", (1LL << 30) + 1}}}}},
       "add-on archive exceeds its size limit"},
      {"directory declares 1 GiB + 1",
       {{"entries", {dir(""), {{"type", "dir"}, {"name", "webengine/qml"}, {"declare", (1LL << 30) + 1}}}}},
       "add-on archive exceeds its size limit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    build(c.desc);
    // Taken after build(), since the archive itself lies outside the skipped destination and would
    // otherwise count as a change.
    auto before = listing(top, dest());
    auto got = run();
    ASSERT_FALSE(got) << "accepted";
    // The ellipsis is three bytes in UTF-8, hence the 3 taken off: "gzip: …" is compared as the
    // prefix "gzip: ". The rest of such a message is left open.
    if (c.want.ends_with("…")) {
      EXPECT_THAT(got.error().text, ::testing::StartsWith(c.want.substr(0, c.want.size() - 3)));
    } else {
      EXPECT_EQ(got.error().text, c.want);
    }
    // Also shows that the archive was not altered and that nothing was left next to the
    // destination.
    EXPECT_EQ(listing(top, dest()), before);
    for (const std::string& p : c.present) EXPECT_TRUE(fs::is_regular_file(dest() / p)) << p;
    // A size over the limit has to be refused on the header alone, before a file or directory is
    // created for it. A renamed case without this word would lose the check without notice.
    if (std::string_view(c.what).find("declares") != std::string_view::npos) {
      EXPECT_TRUE(fs::is_empty(dest()));
    }
  }
}

// The limit counts entries below the containing directory. The archive holds 10002 in all:
// "webengine/" itself, which does not count, then d1 to d10001. The parents qml and
// qml/QtWebEngine have no entry and do not count either, or d10000 would already fail.
TEST_F(AddonUnpackTest, TheTenThousandAndFirstPathFails) {
  json entries = json::array({dir("")});
  for (int i = 1; i <= 10001; ++i) entries.push_back(dir("qml/QtWebEngine/d" + std::to_string(i)));
  build({{"entries", entries}});
  auto got = run();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, "add-on archive exceeds its size limit");
  // The last path within the limit is still on disk, so a refusal does not undo what came before
  // it.
  EXPECT_TRUE(fs::is_directory(dest() / "qml/QtWebEngine/d10000"));
  EXPECT_FALSE(fs::exists(dest() / "qml/QtWebEngine/d10001"));
}

TEST_F(AddonUnpackTest, TwoGibibytesInAllPassAndOneByteMoreFails) {
  // Two files of exactly 1 GiB each reach the total exactly; the next
  // byte of any file is over it.
  build({{"entries", {dir(""), {{"type", "file"}, {"name", "webengine/resources/icudtl.dat"}, {"mib", 1024}},
                      {{"type", "file"}, {"name", "webengine/resources/v8_context_snapshot.bin"}, {"mib", 1024}},
                      file("libexec/qt.conf", "x")}}});
  auto got = run();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, "add-on archive exceeds its size limit");
  // The full sizes show that both files were accepted whole and that the failure belongs to the
  // third.
  EXPECT_EQ(fs::file_size(dest() / "resources/icudtl.dat"), uintmax_t{1} << 30);
  EXPECT_EQ(fs::file_size(dest() / "resources/v8_context_snapshot.bin"), uintmax_t{1} << 30);
  // Absent rather than empty: the total is checked before the file is created.
  EXPECT_FALSE(fs::exists(dest() / "libexec/qt.conf"));
}

// The archive is a complete, valid one, so the canceled context is the only reason left to fail.
TEST_F(AddonUnpackTest, AnEndedContextWritesNothing) {
  build({{"entries", complete()}});
  Context ctx;
  ctx.cancel();
  auto got = run(ctx);
  ASSERT_FALSE(got);
  // The kind of error is checked, not just the failure, since callers can tell a cancellation from
  // a bad archive only by it.
  EXPECT_TRUE(got.error().canceled()) << got.error().text;
  EXPECT_TRUE(fs::is_empty(dest()));
}

// Asks about every path twice, once as a directory and once as a file, because the answers differ.
TEST(AddonPath, TreesDirectoriesAndTheNamedFiles) {
  struct Case {
    const char* path;
    bool asDirectory, asFile;
  };
  // Anything beneath a tree such as qml/QtWebEngine may be either, while the root of a tree and
  // the directories leading to it, such as share, may only be directories. Under lib, libexec and
  // resources only named files pass. qml/QtWebEngineX shows that a tree is matched by whole
  // components and not by a text prefix.
  const Case cases[] = {
      {"qml", true, false},
      {"qml/QtWebEngine", true, false},
      {"qml/QtWebEngine/controls", true, true},
      {"qml/QtWebChannel/qmldir", true, true},
      {"translations/qtwebengine_locales/de.pak", true, true},
      {"share/licenses/x/y", true, true},
      {"share", true, false},
      {"translations", true, false},
      {"lib", true, false},
      {"libexec", true, false},
      {"resources", true, false},
      {"lib/libQt6Positioning.so.6", false, true},
      {"libexec/QtWebEngineProcess", false, true},
      {"resources/qtwebengine_devtools_resources.pak", false, true},
      {"lib/libQt6Core.so.6", false, false},
      {"lib/extra", false, false},
      {"qml/QtQuick", false, false},
      {"qml/QtWebEngineX/qmldir", false, false},
      {"share/doc", false, false},
      {"bin/qs", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(addonPath(c.path, true), c.asDirectory);
    EXPECT_EQ(addonPath(c.path, false), c.asFile);
  }
}

// Starts each case from a complete tree, applies one change and asks filesPresent. The same
// untouched tree is refused under another add-on's name, so the name matters as well as the files.
TEST(FilesPresent, EveryRequiredFileRegularNonEmptyAndTheProcessExecutable) {
  testkit::Sandbox box;
  struct Case {
    const char* what;
    // Receives the gen directory after it has been filled, and before the root is opened on it.
    std::function<void(const fs::path&)> change;
    std::string name;
    bool want;
  };
  // Mode 0641 passes and 0644 does not: one execute bit is enough, whoever it is for.
  const std::vector<Case> cases = {
      {"complete", [](const fs::path&) {}, "velmo-webengine", true},
      {"another add-on", [](const fs::path&) {}, "velmo-other", false},
      {"process empty", [](const fs::path& g) { testkit::write_file(g / "libexec/QtWebEngineProcess", ""); },
       "velmo-webengine", false},
      {"process not executable", [](const fs::path& g) { fs::permissions(g / "libexec/QtWebEngineProcess", fs::perms(0644)); },
       "velmo-webengine", false},
      {"process executable by others only",
       [](const fs::path& g) { fs::permissions(g / "libexec/QtWebEngineProcess", fs::perms(0641)); }, "velmo-webengine",
       true},
      {"one missing", [](const fs::path& g) { fs::remove(g / "qml/QtWebChannel/qmldir"); }, "velmo-webengine", false},
      {"a directory in place of one",
       [](const fs::path& g) {
         // The file has to go first, as a directory cannot be created over it.
         fs::remove(g / "libexec/qt.conf");
         fs::create_directory(g / "libexec/qt.conf");
       },
       "velmo-webengine", false},
      {"a link to a file inside",
       [](const fs::path& g) {
         // The link's target is relative to lib, where the link lies, so it resolves to the
         // renamed file within the root.
         fs::rename(g / "lib/libQt6WebEngineCore.so.6", g / "lib/real.so");
         fs::create_symlink("real.so", g / "lib/libQt6WebEngineCore.so.6");
       },
       "velmo-webengine", true},
      {"a link leading outside",
       [](const fs::path& g) {
         // From gen/lib the target climbs two levels to the sandbox root. The file there exists,
         // is regular and has content, so only its place outside gen can make the answer false.
         testkit::write_file(g.parent_path() / "outside", "x");
         fs::remove(g / "lib/libQt6WebEngineCore.so.6");
         fs::create_symlink("../../outside", g / "lib/libQt6WebEngineCore.so.6");
       },
       "velmo-webengine", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path gen = box.root / "gen";
    // The outside file lies next to gen, so removing gen alone would leave it for the cases that
    // follow.
    fs::remove_all(box.root / "outside");
    fs::remove_all(gen);
    for (const std::string& r : kRequired) testkit::write_file(gen / r, "content");
    // Set before the change is applied, so that a case can take the execute bits away again.
    fs::permissions(gen / "libexec/QtWebEngineProcess", fs::perms(0755));
    c.change(gen);
    auto root = payload::Root::Open(gen.string());
    ASSERT_TRUE(root) << root.error().text;
    EXPECT_EQ(filesPresent(*root, c.name), c.want);
  }
}

}  // namespace
}  // namespace nexil::prebuilt
