/*
 * Feeds extractArchive real archives, built by an embedded Python script from JSON descriptions,
 * and checks the returned paths, the error text and what is left on disk. A test composes entries
 * with the small JSON helpers, build turns them into an archive of one kind, and extract unpacks
 * it into dest inside a sandbox. Several tests run one description through several kinds, so tar,
 * gzip, xz and zip must give the same result. They empty dest between rounds, because extraction
 * expects a new directory. The files placed beside dest are what the hostile entries aim at.
 */
#include "nexil/prebuilt/archive.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace nexil::prebuilt {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Writes the archive a description gives, in one of four kinds: "tar",
// "tgz", "txz" or "zip". Entries are built by hand (TarInfo, ZipInfo) so
// that hostile names, links and types go in exactly as given.
constexpr const char* kBuilder = R"PY(
import gzip, io, json, subprocess, sys, tarfile, zipfile
desc = json.load(sys.stdin)
kind, out, entries = desc["kind"], desc["out"], desc["entries"]

def tar_bytes():
    buf = io.BytesIO()
    fmt = {"pax": tarfile.PAX_FORMAT, "gnu": tarfile.GNU_FORMAT, "ustar": tarfile.USTAR_FORMAT}[desc.get("format", "pax")]
    kw = {"pax_headers": {"comment": desc["global"]}} if "global" in desc else {}
    t = tarfile.open(fileobj=buf, mode="w", format=fmt, **kw)
    for e in entries:
        ti = tarfile.TarInfo(e["name"])
        ti.mode = e.get("mode", 0o644)
        ty, data = e["type"], e.get("data", "").encode()
        if ty == "file":
            ti.size = len(data)
        elif ty == "dir":
            ti.type, ti.mode = tarfile.DIRTYPE, 0o755
        elif ty == "sym":
            ti.type, ti.linkname = tarfile.SYMTYPE, e["target"]
        elif ty == "hard":
            ti.type, ti.linkname = tarfile.LNKTYPE, e["target"]
        elif ty == "fifo":
            ti.type = tarfile.FIFOTYPE
        elif ty == "chr":
            ti.type, ti.devmajor, ti.devminor = tarfile.CHRTYPE, 1, 3
        if "declare" in e:
            # A header that claims more than ever follows.
            ti.size = e["declare"]
            buf.write(ti.tobuf(fmt, tarfile.ENCODING, "surrogateescape"))
            return buf.getvalue()
        t.addfile(ti, io.BytesIO(data) if ty == "file" else None)
    t.close()
    data = buf.getvalue()
    tail = desc.get("tail", {})
    data += b"\0" * tail.get("zeros", 0) + bytes(tail.get("bytes", []))
    return data

def zip_file():
    with zipfile.ZipFile(out, "w") as z:
        for e in entries:
            ty, name = e["type"], e["name"]
            if ty == "dir" and not name.endswith("/"):
                name += "/"
            zi = zipfile.ZipInfo(name)
            zi.create_system = 3
            kinds = {"file": 0o100000 | e.get("mode", 0o644), "dir": 0o40755, "sym": 0o120777,
                     "fifo": 0o10644, "chr": 0o20644}
            zi.external_attr = kinds[ty] << 16
            z.writestr(zi, e.get("target", e.get("data", "")))

if kind == "zip":
    zip_file()
else:
    data = tar_bytes()
    if kind == "tgz":
        data = bytearray(gzip.compress(data, mtime=0))
        if desc.get("badcrc"):
            data[-8] ^= 0xff
        data = bytes(data)
    elif kind == "txz":
        data = subprocess.run(["xz", "-c"], input=data, stdout=subprocess.PIPE, check=True).stdout
        if desc.get("badxz"):
            data = data[:-2] + b"zz"
    with open(out, "wb") as f:
        f.write(data)
)PY";

const std::vector<std::string> kAllKinds = {"tar", "tgz", "txz", "zip"};
// The kinds for cases the builder cannot express in zip: hard links, global headers, bytes after
// the end marker, and headers that declare more than follows.
const std::vector<std::string> kTarKinds = {"tar", "tgz", "txz"};

// The mode travels as a plain JSON number, so 0644 reaches the script as 420, which is the same
// bits there.
json file(const std::string& name, const std::string& data = "x", int mode = 0644) {
  return {{"type", "file"}, {"name", name}, {"data", data}, {"mode", mode}};
}
json dir(const std::string& name) { return {{"type", "dir"}, {"name", name}}; }
json sym(const std::string& name, const std::string& target) {
  return {{"type", "sym"}, {"name", name}, {"target", target}};
}
json hard(const std::string& name, const std::string& target) {
  return {{"type", "hard"}, {"name", name}, {"target", target}};
}
// The type is "fifo" or "chr" as the builder spells them. In a zip, the type bits in the external
// attributes alone make the entry special.
json special(const std::string& type, const std::string& name) { return {{"type", type}, {"name", name}}; }

// What lies in a tree: kind, permission bits, and content or link text.
std::map<std::string, std::string> listing(const fs::path& top, const fs::path& skip = {}) {
  std::map<std::string, std::string> out;
  // The iterator does not follow links to directories by default, so a link is listed as one entry
  // and the walk cannot leave the tree through it.
  for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& p = it->path();
    if (!skip.empty() && p == skip) {
      // Without this the walk would still descend into the skipped directory and list its content,
      // since `continue` passes over the one entry alone.
      it.disable_recursion_pending();
      continue;
    }
    struct stat st;
    // lstat describes a link itself; stat would describe its target and fail on a dangling one.
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    // st_mode holds the file type as well as the permissions, so a file replaced by a link or
    // directory changes the text too. A regular 0644 file holding "secret" is listed as "33188
    // secret".
    std::string what = std::to_string(st.st_mode) + " ";
    if (S_ISLNK(st.st_mode)) {
      what += fs::read_symlink(p).string();
    } else if (S_ISREG(st.st_mode)) {
      what += testkit::read_file(p);
    }
    out[fs::relative(p, top).string()] = what;
  }
  return out;
}

class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    top = box.root / "t";
    dest = top / "dest";
    fs::create_directories(dest);
    fs::create_directories(top / "outside");
    // Seen from dest, the path a/../../x leads to t/x, and a link d/l to ../../outside/secret
    // leads here. Both targets exist, so an escape would really reach something and not fail just
    // for want of a target.
    testkit::write_file(top / "outside" / "secret", "secret");
    testkit::write_file(top / "x", "beside");
  }

  // The archive of `desc` in `kind`, at t/archive.<kind>.
  fs::path build(json desc, const std::string& kind) {
    fs::path out = top / ("archive." + kind);
    // desc is a copy, so kind and out do not leak into the caller's description, which is often
    // used again for the next kind. A second build of the same kind writes to the same path.
    desc["kind"] = kind;
    desc["out"] = out.string();
    testkit::python(kBuilder, desc.dump());
    return out;
  }

  std::expected<std::vector<std::string>, Error> extract(const fs::path& archive, int strip,
                                                         const Context& ctx = Context()) {
    // The root is opened anew on each call, because tests delete and recreate dest between rounds
    // and a root kept from before would belong to the deleted directory.
    auto root = payload::Root::Open(dest.string());
    EXPECT_TRUE(root) << root.error().text;
    return extractArchive(ctx, archive.string(), *root, strip);
  }

  testkit::Sandbox box;
  fs::path top, dest;
};

TEST_F(ArchiveTest, UnpacksEveryKindBeneathTheDestination) {
  json desc = {{"entries",
                {dir("pkg/"), dir("pkg/bin"), file("./pkg/bin/tool", "#!/bin/sh\n", 0750), file("pkg/README", "read me", 0666),
                 sym("pkg/bin/again", "tool"), sym("pkg/doc", "README")}}};
  for (const std::string& kind : kAllKinds) {
    SCOPED_TRACE(kind);
    fs::remove_all(dest);
    fs::create_directories(dest);
    auto got = extract(build(desc, kind), 1);
    ASSERT_TRUE(got) << got.error().text;
    // Directories are not reported. The leading "./" does not count as the component that strip 1
    // drops, so ./pkg/bin/tool becomes bin/tool and not pkg/bin/tool.
    EXPECT_THAT(*got, ElementsAreArray({"bin/tool", "README", "bin/again", "doc"}));
    EXPECT_EQ(testkit::read_file(dest / "bin" / "tool"), "#!/bin/sh\n");
    // Any execute bit makes 0755, none 0644, as the caller's umask leaves them.
    EXPECT_EQ(fs::status(dest / "bin" / "tool").permissions() & fs::perms::mask, fs::perms(testkit::under_umask(0755)));
    // The stored mode was 0666; the write bits for group and others do not come through, whatever
    // the umask.
    EXPECT_EQ(fs::status(dest / "README").permissions() & fs::perms::mask, fs::perms(testkit::under_umask(0644)));
    // Link text is kept as stored. It is relative to the link's own directory, so dropping pkg/
    // from both the link and its target leaves it valid.
    EXPECT_EQ(fs::read_symlink(dest / "doc"), "README");
  }
}

TEST_F(ArchiveTest, HardLinksAndGlobalHeadersInTar) {
  // A pax global header, as `git archive` writes first, is defaults for
  // the entries after it, not an entry of its own: with strip 1 it would
  // otherwise be a second root.
  json desc = {{"global", "0123456789abcdef"},
               {"entries", {dir("proj"), file("proj/a", "alpha"), hard("proj/b", "proj/a")}}};
  for (const std::string& kind : kTarKinds) {
    SCOPED_TRACE(kind);
    fs::remove_all(dest);
    fs::create_directories(dest);
    auto got = extract(build(desc, kind), 1);
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_THAT(*got, ElementsAreArray({"a", "b"}));
    // The hard link's target proj/a is a path in the archive, so it must be stripped like an entry
    // name before it is found as a. Equivalence shows one file under two names and not a copy.
    EXPECT_TRUE(fs::equivalent(dest / "a", dest / "b"));
  }
  fs::remove_all(dest);
  fs::create_directories(dest);
  // A name of 150 bytes does not fit the 100-byte name field of a tar header, so the GNU format
  // stores it in a special entry ahead of the file. That entry must turn into the file's name and
  // not into a path of its own.
  auto gnu = extract(build({{"format", "gnu"}, {"entries", {file(std::string(150, 'n'), "long")}}}, "tar"), 0);
  ASSERT_TRUE(gnu) << gnu.error().text;
  EXPECT_EQ(testkit::read_file(dest / std::string(150, 'n')), "long");
}

// Every refusal, over each kind that can express it. Afterwards nothing
// outside the destination has changed.
TEST_F(ArchiveTest, HostileArchivesAreRefused) {
  // One archive description with the kinds it is tried in. A kind belongs in the list only if the
  // builder can express the case in it.
  struct Case {
    const char* what;
    json desc;
    int strip;
    std::vector<std::string> kinds;
    // The error's text, or its first part when it ends in "…" (the xz
    // child's end, when it was killed, follows a tail error).
    std::string want;
  };
  std::string linkTarget(4097, 'a');
  // The exact text tells which check refused the archive, not just that one did. Paths in quotes
  // come back escaped: a line feed is reported as \n, so the message stays on one line. In the
  // dangling case d/l points to dest/x, which is absent although t/x exists; in the chain case
  // a/up leads to dest, so up/../x resolves to t/x.
  const std::vector<Case> cases = {
      {"absolute path", {{"entries", {file("/abs")}}}, 0, kAllKinds, "invalid archive path \"/abs\""},
      {"dot-dot", {{"entries", {file("a/../../x")}}}, 0, kAllKinds, "invalid archive path \"a/../../x\""},
      {"empty element", {{"entries", {file("a//b")}}}, 0, kAllKinds, "invalid archive path \"a//b\""},
      {"backslash", {{"entries", {file("a\\b")}}}, 0, kAllKinds, "invalid archive path \"a\\\\b\""},
      {"line feed", {{"entries", {file("a\nb")}}}, 0, kAllKinds, "invalid archive path \"a\\nb\""},
      {"carriage return", {{"entries", {file("a\rb")}}}, 0, kAllKinds, "invalid archive path \"a\\rb\""},
      {"duplicate file", {{"entries", {file("a"), file("./a")}}}, 0, kAllKinds, "duplicate archive path: a"},
      {"duplicate directory", {{"entries", {dir("d"), dir("d/")}}}, 0, kAllKinds, "duplicate archive path: d"},
      {"two roots", {{"entries", {file("r1/x"), file("r2/y")}}}, 1, kAllKinds, "archive has multiple roots"},
      {"file as root", {{"entries", {file("top")}}}, 1, kAllKinds, "archive root is not a directory"},
      {"link out by text", {{"entries", {dir("d"), sym("d/l", "../../outside/secret")}}}, 0, kAllKinds,
       "escaping archive link: d/l"},
      {"absolute link", {{"entries", {sym("l", "/etc/passwd")}}}, 0, kAllKinds, "invalid archive link: l"},
      {"dangling link", {{"entries", {dir("d"), sym("d/l", "../x")}}}, 0, kAllKinds,
       "unconfined or broken archive link d/l: …"},
      // a/up is the destination itself; a/out climbs from there, which
      // only resolving shows.
      {"chain out", {{"entries", {dir("a"), sym("a/up", ".."), sym("a/out", "up/../x")}}}, 0, kAllKinds,
       "unconfined or broken archive link a/out: …"},
      {"hard link out", {{"entries", {file("f"), hard("h", "../x")}}}, 0, kTarKinds, "invalid hard link: h"},
      {"fifo", {{"entries", {special("fifo", "p")}}}, 0, kAllKinds, "unsupported archive entry: p"},
      {"device", {{"entries", {special("chr", "c")}}}, 0, kAllKinds, "unsupported archive entry: c"},
      {"declares 1 GiB + 1", {{"entries", {{{"type", "file"}, {"name", "big"}, {"declare", (1LL << 30) + 1}}}}}, 0,
       kTarKinds, "archive exceeds extraction limits"},
      {"one byte after the end", {{"entries", {file("f")}}, {"tail", {{"bytes", {0, 0, 7}}}}}, 0, kTarKinds,
       "unexpected data after tar end marker…"},
      {"1 MiB + 1 zeros after the end", {{"entries", {file("f")}}, {"tail", {{"zeros", (1 << 20) + 1}}}}, 0,
       kTarKinds, "unexpected data after tar end marker…"},
      {"bad gzip trailer", {{"entries", {file("f", "payload")}}, {"badcrc", true}}, 0, {"tgz"}, "gzip: …"},
      {"corrupt xz stream", {{"entries", {file("f", "payload")}}, {"badxz", true}}, 0, {"txz"}, "xz: exit status 1"},
      {"zip link of 4097 bytes", {{"entries", {sym("l", linkTarget)}}}, 0, {"zip"}, "invalid zip link"},
      {"directories only", {{"entries", {dir("a"), dir("a/b")}}}, 0, kAllKinds, "archive contains no payload"},
  };
  for (const Case& c : cases) {
    for (const std::string& kind : c.kinds) {
      SCOPED_TRACE(std::string(c.what) + " in " + kind);
      fs::remove_all(dest);
      fs::create_directories(dest);
      fs::path archive = build(c.desc, kind);
      // Taken after the archive is built, so that the archive file is part of both listings. dest
      // is left out because a failed extraction may leave files there.
      auto before = listing(top, dest);
      auto got = extract(archive, c.strip);
      ASSERT_FALSE(got) << "accepted";
      if (c.want.ends_with("…")) {
        // The "…" mark is three bytes in UTF-8, hence the 3. "gzip: …" has 9 bytes and leaves the
        // 6 of "gzip: " to compare.
        EXPECT_THAT(got.error().text, ::testing::StartsWith(c.want.substr(0, c.want.size() - 3)));
      } else {
        EXPECT_EQ(got.error().text, c.want);
      }
      EXPECT_EQ(listing(top, dest), before);
      // The xz child is gone and reaped, whichever way the call ended.
      errno = 0;
      // With -1 and WNOHANG, waitpid returns 0 for a child still running and a process id for one
      // that ended unreaped. Only -1 with ECHILD means that no child is left at all.
      EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
      EXPECT_EQ(errno, ECHILD);
      // The header claims 1073741825 bytes and nothing follows it, so the refusal has to come from
      // the declared size, before the file is created.
      if (std::string(c.what) == "declares 1 GiB + 1") {
        EXPECT_TRUE(fs::is_empty(dest));
      }
    }
  }
}

TEST_F(ArchiveTest, NoEntryIsWrittenThroughALinkOfTheSameArchive) {
  // The link `l` to `d` comes first; were it made at once, l/evil would
  // land in d. Made last, it finds l already a directory and fails.
  json desc = {{"entries", {dir("d"), sym("l", "d"), file("l/evil", "evil")}}};
  for (const std::string& kind : kAllKinds) {
    SCOPED_TRACE(kind);
    fs::remove_all(dest);
    fs::create_directories(dest);
    auto got = extract(build(desc, kind), 0);
    ASSERT_FALSE(got);
    EXPECT_THAT(got.error().text, HasSubstr("file exists"));
    EXPECT_FALSE(fs::exists(dest / "d" / "evil"));
    EXPECT_FALSE(fs::is_symlink(dest / "l"));
  }
}

TEST_F(ArchiveTest, TailOfZeroPaddingPasses) {
  // These 10240 zero bytes come on top of the padding tarfile already writes, and stay well below
  // the 1 MiB that archiveTail accepts.
  json desc = {{"entries", {file("f", "data")}}, {"tail", {{"zeros", 10240}}}};
  for (const std::string& kind : kTarKinds) {
    SCOPED_TRACE(kind);
    fs::remove_all(dest);
    fs::create_directories(dest);
    auto got = extract(build(desc, kind), 0);
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_THAT(*got, ElementsAreArray({"f"}));
  }
}

TEST_F(ArchiveTest, ConcatenatedGzipMembersReadAsOneStream) {
  fs::path tar = build({{"entries", {file("f", "joined")}}}, "tar");
  std::string bytes = testkit::read_file(tar);
  fs::path gz = top / "two.gz";
  // The cut at byte 700 lies inside the second 512-byte tar block, so that block has to be put
  // together from the end of one gzip member and the start of the next.
  testkit::python(
      "import gzip,os\nd=open(os.environ['IN'],'rb').read()\n"
      "open(os.environ['OUT'],'wb').write(gzip.compress(d[:700],mtime=0)+gzip.compress(d[700:],mtime=0))\n",
      "", {{"IN", tar.string()}, {"OUT", gz.string()}});
  auto got = extract(gz, 0);
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(testkit::read_file(dest / "f"), "joined");

  // Bytes after the last member that do not start another fail.
  std::string junk = testkit::read_file(gz) + "junk";
  testkit::write_file(gz, junk);
  fs::remove_all(dest);
  fs::create_directories(dest);
  auto bad = extract(gz, 0);
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().text, ::testing::StartsWith("gzip: "));
}

TEST_F(ArchiveTest, OddInputs) {
  testkit::write_file(top / "empty", "");
  auto empty = extract(top / "empty", 0);
  ASSERT_FALSE(empty);
  // A file without bytes has no signature to tell a kind by. It ends with the same error as an
  // archive that holds directories only.
  EXPECT_EQ(empty.error().text, "archive contains no payload");

  auto directory = extract(top / "outside", 0);
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().text, "not a regular archive");

  // No process has the other end of this FIFO open, so an ordinary blocking open for reading would
  // hang. That the call returns at all is part of the check.
  ASSERT_EQ(::mkfifo((top / "fifo").c_str(), 0600), 0);
  auto fifo = extract(top / "fifo", 0);
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().text, "not a regular archive");

  // Formats libarchive knows but this reader must not accept.
  // ar, which libarchive knows but this reader must not accept.
  std::string arBytes = "!<arch>\n";
  // The member's 60-byte header declares the 3 bytes that follow, so there is a file libarchive
  // could extract if the format were let through.
  arBytes += "f/              0           0     0     644     3         `\n";
  arBytes += "hi\n";
  testkit::write_file(top / "ar.a", arBytes);
  auto ar = extract(top / "ar.a", 0);
  ASSERT_FALSE(ar);
  // The error text is left open here; what counts is that the member was not written.
  EXPECT_TRUE(fs::is_empty(dest));
}

TEST_F(ArchiveTest, XzNeedsTheProgram) {
  fs::path archive = build({{"entries", {file("f")}}}, "txz");
  fs::create_directories(top / "nobin");
  testkit::ScopedEnv env;
  // PATH changes only after the archive is built, because the builder runs xz itself.
  env.set("PATH", (top / "nobin").c_str());
  auto got = extract(archive, 0);
  ASSERT_FALSE(got);
  // ENOENT tells a missing program from one that ran and failed, which is reported as an exit
  // status, as in the corrupt xz case.
  EXPECT_EQ(got.error().code, ENOENT);
  EXPECT_THAT(got.error().text, HasSubstr("xz"));
  EXPECT_TRUE(fs::is_empty(dest));
}

TEST_F(ArchiveTest, AnEndedContextStopsBeforeTheFirstEntry) {
  fs::path archive = build({{"entries", {file("f")}}}, "tgz");
  Context ctx;
  // The archive itself is valid, so the canceled context is the one reason left for the failure.
  ctx.cancel();
  auto got = extract(archive, 0, ctx);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().canceled()) << got.error().text;
  EXPECT_TRUE(fs::is_empty(dest));
}

TEST_F(ArchiveTest, TheTwoHundredThousandAndFirstPathFails) {
  // Links are only noted until the end, so 200,001 of them are cheap.
  json entries = json::array();
  entries.push_back(file("t"));
  // With the file t this makes 200,001 paths, one more than the limit. Each link points to t and
  // would be accepted in a smaller archive.
  for (int i = 1; i <= 200000; ++i) entries.push_back(sym("l" + std::to_string(i), "t"));
  for (const std::string& kind : {std::string("tgz"), std::string("zip")}) {
    SCOPED_TRACE(kind);
    auto got = extract(build({{"entries", entries}}, kind), 0);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, "archive exceeds extraction limits");
    std::vector<std::string> names;
    for (const auto& [name, what] : listing(dest)) names.push_back(name);
    // The file t was written as it was read, while the links were waiting for the end that the
    // limit prevented.
    EXPECT_THAT(names, ElementsAreArray({"t"}));
    fs::remove_all(dest);
    fs::create_directories(dest);
  }
}

}  // namespace
}  // namespace nexil::prebuilt
