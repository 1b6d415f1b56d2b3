/*
 * Runs unpack over a set of archives that a Python script and the system tar write once into a
 * shared directory. Refusals go through Env::stage, so the same cases also check that staging
 * cleans up after itself; archives that should succeed go straight to unpack, into a fresh
 * directory made for each test. The builder's case names are the link between the two halves: a
 * test finds its archive as the case name plus ".tar.gz", so renaming one means changing both
 * places.
 */
#include "nexil/hub/unpack.h"

#include "nexil/hub/journal.h"

#include <gtest/gtest.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "nexil/hub/registry.h"
#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace nexil::hub {
namespace {

namespace fs = std::filesystem;

// Writes every archive the tests below unpack into the directory named on
// standard input, as <case>.tar.gz. Python's tarfile makes what Debian's
// tar will not (links, devices, FIFOs, pax records, GNU long names,
// absolute and `..` names) without root.
constexpr const char* kBuilder = R"PY(
import gzip, io, os, sys, tarfile, zlib
out = sys.stdin.read().strip()
MiB = 1 << 20

def reg(name, data=b'', mode=0o644):
    ti = tarfile.TarInfo(name)
    ti.size, ti.mode = len(data), mode
    return ti, io.BytesIO(data)

def special(name, type, link=''):
    ti = tarfile.TarInfo(name)
    ti.type, ti.linkname = type, link
    if type == tarfile.CHRTYPE:
        ti.devmajor, ti.devminor = 1, 3
    return ti, None

def tar(entries, fmt=tarfile.PAX_FORMAT, pax=None):
    buf = io.BytesIO()
    kw = {} if pax is None else {'pax_headers': pax}
    with tarfile.open(fileobj=buf, mode='w', format=fmt, **kw) as t:
        for ti, f in entries:
            t.addfile(ti, f)
    return buf.getvalue()

def save(case, data, raw=False):
    with open(os.path.join(out, case + '.tar.gz'), 'wb') as f:
        f.write(data if raw else gzip.compress(data, 1))

def files(n, prefix='f'):
    return [reg('%s%05d' % (prefix, i)) for i in range(n)]

pax_path = tarfile.TarInfo('innocent')
pax_path.pax_headers = {'path': '../paxevil'}

save('symlink', tar([reg('a'), special('link', tarfile.SYMTYPE, 'a')]))
save('hardlink', tar([reg('a', b'x'), special('b', tarfile.LNKTYPE, 'a')]))
save('dotdot', tar([reg('../evil', b'x')]))
save('inner-dotdot', tar([reg('a/../b', b'x')]))
save('pax-dotdot', tar([(pax_path, io.BytesIO())]))
save('gnu-dotdot', tar([reg('../' + 'x' * 120, b'x')], fmt=tarfile.GNU_FORMAT))
save('absolute', tar([reg(os.path.join(out, 'absolute-victim'), b'x')]))
save('device', tar([special('dev', tarfile.CHRTYPE)]))
save('fifo', tar([special('fifo', tarfile.FIFOTYPE)]))
save('contiguous', tar([special('cont', tarfile.CONTTYPE)]))
save('entries-4000', tar(files(4000)))
save('entries-4001', tar(files(4000) + [special('z', tarfile.SYMTYPE, 'f00000')]))
save('entries-400', tar(files(399) + [special('d', tarfile.DIRTYPE)]))
save('entries-401', tar(files(401)))
save('global-4000', tar(files(3999), pax={'comment': 'counted'}))
save('global-4001', tar(files(4000), pax={'comment': 'counted'}))
save('bytes-64m', tar([reg('big', bytes(64 * MiB))]))
save('bytes-64m-1', tar([reg('big', bytes(64 * MiB)), reg('one', b'1')]))
save('bytes-12m-1', tar([reg('big', bytes(12 * MiB)), reg('one', b'1')]))
save('repeated', tar([reg('a', b'1'), reg('a', b'2')]))
save('file-then-dir', tar([reg('a', b'1'), reg('a/b', b'2')]))
good = tar([reg('a', os.urandom(100000))])
save('not-gzip', good, raw=True)
save('cut', gzip.compress(good)[:30000], raw=True)
save('empty', b'', raw=True)

# Extension headers that libarchive takes one after the other, each of
# an ordinary size, and together far more than the files declare.
def pax_record(key, length):
    for digits in range(1, 10):
        value = length - digits - len(key) - 3
        rec = b'%d %s=%s\n' % (length, key, b'9' * value)
        if len(rec) == length:
            return rec

z = zlib.compressobj(1, zlib.DEFLATED, 31)
bomb = []
for _ in range(20):
    hdr = tarfile.TarInfo('ext')
    hdr.size, hdr.type = 900 * 1024, tarfile.XHDTYPE
    bomb.append(z.compress(hdr.tobuf(tarfile.USTAR_FORMAT) + pax_record(b'comment', 900 * 1024)))
bomb.append(z.compress(tar([reg('a', b'x')])))
bomb.append(z.flush())
save('bomb', b''.join(bomb), raw=True)

# One extension header of 200 MiB.
z = zlib.compressobj(1, zlib.DEFLATED, 31)
hdr = tarfile.TarInfo('ext')
hdr.size, hdr.type = 200 * MiB, tarfile.XHDTYPE
huge = [z.compress(hdr.tobuf(tarfile.USTAR_FORMAT))]
for _ in range(200):
    huge.append(z.compress(b'9' * MiB))
huge.append(z.flush())
save('huge-extension', b''.join(huge), raw=True)

save('names', tar([special('./', tarfile.DIRTYPE), reg('./', b''), reg('./a', b'a', 0o700), reg('d//b', b'b', 0o600),
                   reg('d/./c', b'c', 0o4755)]))
)PY";

// The box must stay declared before dir, because members are initialised in declaration order and
// dir is computed from box.root.
struct Built {
  testkit::Sandbox box;
  fs::path dir;
  Built() : dir(box.root / "archives") {
    // The script only opens files inside this directory and does not create it, so it has to exist
    // first.
    fs::create_directories(dir);
    testkit::python(kBuilder, dir.string());
    // Directories made on the tar's own terms, and a name tar writes with
    // its "./" prefix.
    fs::create_directories(box.root / "tree/sub");
    testkit::write_file(box.root / "tree/sub/file", "content");
    testkit::write_file(box.root / "tree/top", "top");
    // With -C and "." the stored names come out as "./sub/file" and "./top", which cleanName has
    // to reduce to "sub/file" and "top".
    auto r = testkit::run_process("/bin/tar", {"tar", "-C", (box.root / "tree").string(), "-czf",
                                               (dir / "debian-tar.tar.gz").string(), "."},
                                  box.env, {});
    // A non-fatal check, since gtest's ASSERT macros cannot be used in a constructor.
    EXPECT_EQ(r.status, 0) << r.err;
    fs::create_directories(box.root / "linked");
    // Without an option to follow links, tar stores the link itself, so the target's content never
    // enters the archive and the entry is refused for its type.
    fs::create_symlink("/etc/passwd", box.root / "linked/passwd");
    r = testkit::run_process("/bin/tar", {"tar", "-C", (box.root / "linked").string(), "-czf",
                                          (dir / "debian-symlink.tar.gz").string(), "passwd"},
                             box.env, {});
    EXPECT_EQ(r.status, 0) << r.err;
  }
};

// Built once: some of them take a moment to write.
Built& archives() {
  // Constructed on the first call and destroyed at program exit, so the sandbox with the archives
  // outlives each test that reads from it.
  static Built built;
  return built;
}

// These two kinds select the two rows of packageLimits: 4000 entries and 64 MiB of files here, 400
// entries and 12 MiB for the widget below.
const Kind& plugin() { return findKind("family"); }
const Kind& widget() { return findKind("widget"); }

class UnpackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    parent = box.root / "parent";
    dest = parent / "dest";
    // The destination must exist beforehand, because makeDirs creates only what lies below its
    // root. It sits one level inside parent so that a file written to "../x" would land where
    // outside() looks.
    fs::create_directories(dest);
  }

  Result<> unpackCase(const std::string& name, const Kind& kind) {
    std::string bytes = testkit::read_file(archives().dir / (name + ".tar.gz"));
    return unpack(bytes, dest.string(), kind);
  }

  // Everything beneath the parent other than the destination itself.
  std::vector<std::string> outside() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(parent)) {
      // The comparison is on path text alone: "dest/sub/file" gives "sub/file", dest itself gives
      // ".", and a sibling such as "parent/evil" gives "../evil", which is the form collected.
      auto rel = e.path().lexically_relative(dest).string();
      if (rel.starts_with("..")) out.push_back(e.path().string());
    }
    return out;
  }

  testkit::Sandbox box;
  fs::path parent, dest;
};

// Through stage, as an install meets them: each fails with code 6 before
// anything is checked against the shell, and leaves nothing beside the
// target (the staging directory is gone) and nothing anywhere else.
TEST_F(UnpackTest, HostileArchivesAreRefusedWithCodeSixAndLeaveNothing) {
  struct Case {
    std::string name;
    const Kind& kind;
    std::string msg;  // an fnmatch pattern
  };
  // Must spell the same path that the script joins from its output directory, since the refusal
  // quotes the stored name in full.
  std::string victim = (archives().dir / "absolute-victim").string();
  // Some rows depend on their numbers. The entry past the limit in "entries-4001" is a symlink, so
  // its message shows that the budget is tested before the type. "bomb" carries 20 extension
  // headers of 900 KiB, 18000 KiB in all, against a widget stream limit of 12288 + 400 * 8 + 64 =
  // 15552 KiB; under the plugin limits it would fit.
  const Case cases[] = {
      {"symlink", plugin(), R"(package entry "link" is not allowed)"},
      {"debian-symlink", plugin(), R"(package entry "passwd" is not allowed)"},
      {"hardlink", plugin(), R"(package entry "b" is not allowed)"},
      {"dotdot", plugin(), R"(package entry "../evil" is not allowed)"},
      {"inner-dotdot", widget(), R"(package entry "a/../b" is not allowed)"},
      {"pax-dotdot", plugin(), R"(package entry "../paxevil" is not allowed)"},
      {"gnu-dotdot", plugin(), "package entry \"../" + std::string(120, 'x') + "\" is not allowed"},
      {"absolute", plugin(), "package entry \"" + victim + "\" is not allowed"},
      {"device", plugin(), R"(package entry "dev" is not allowed)"},
      {"fifo", widget(), R"(package entry "fifo" is not allowed)"},
      {"contiguous", plugin(), R"(package entry "cont" is not allowed)"},
      {"entries-4001", plugin(), "package holds too many files"},
      {"entries-401", widget(), "package holds too many files"},
      {"global-4001", plugin(), "package holds too many files"},
      {"bytes-64m-1", plugin(), "package unpacks too large"},
      {"bytes-12m-1", widget(), "package unpacks too large"},
      {"repeated", plugin(), "open */.hub-evil-pkg-*/item/a: file exists"},
      {"file-then-dir", plugin(), "mkdir */.hub-evil-pkg-*/item/a: not a directory"},
      {"bomb", widget(), "package unpacks too large"},
      {"huge-extension", plugin(), "package is damaged: *"},
      {"not-gzip", plugin(), "package is not a .tar.gz"},
      {"empty", plugin(), "package is not a .tar.gz"},
      {"cut", plugin(), "package is damaged: *"},
  };
  Env env;
  // All four directories point into the test's own sandbox, so stage does not touch the real
  // user's configuration or data.
  env.ConfigHome = box.config.string();
  env.Plugins = (box.data / "nexil/plugins").string();
  env.State = (box.state / "nexil/hub").string();
  env.Cache = (box.cache / "nexil/hub").string();
  Item item = {{"id", "evil-pkg"}, {"version", "1.0.0"}, {"provides", "modules/evil-pkg"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = testkit::read_file(archives().dir / (c.name + ".tar.gz"));
    // Fresh for each case, so that the Path check below speaks of this call alone.
    Record record;
    record.Kind = std::string(c.kind.Name);
    record.Version = "1.0.0";
    auto r = env.stage(item, bytes, {}, c.kind, record);
    // Fatal, because reading error() from a result that succeeded is not valid.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Code, 6) << r.error().Msg;
    // fnmatch returns 0 on a match. With no flags set, "*" also matches slashes, so one star
    // covers the whole sandbox path and another the variable end of the staging name.
    EXPECT_EQ(::fnmatch(c.msg.c_str(), r.error().Msg.c_str(), 0), 0) << r.error().Msg;
    // Hides the fixture's member of the same name: here it is the directory that would hold the
    // installed item.
    fs::path parent = fs::path(env.target(c.kind.Name, "evil-pkg")).parent_path();
    EXPECT_TRUE(fs::is_directory(parent));
    // The streamed part is evaluated only when the check fails, that is, when the directory has a
    // first entry to name.
    EXPECT_TRUE(fs::is_empty(parent)) << fs::directory_iterator(parent)->path();
    EXPECT_TRUE(record.Path.empty());
    // symlink_status does not follow links, so even a dangling link left at this path would count
    // as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(victim)));
    for (const char* name : {"evil", "paxevil", "b"}) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(parent / name)));
      // One level higher than the emptiness check above reaches.
      EXPECT_FALSE(fs::exists(fs::symlink_status(parent.parent_path() / name)));
    }
  }
}

TEST_F(UnpackTest, ArchivesAtTheLimitsUnpack) {
  struct Case {
    std::string name;
    const Kind& kind;
    std::size_t files;  // regular files written
  };
  // Each archive uses up its limit exactly. The budget is tested before it is lowered, so the
  // 4000th entry still finds 1 left and passes; "entries-400" spends its last unit on a directory,
  // hence 399 files. Bytes are refused only above the limit, so 64 MiB exactly is accepted.
  const Case cases[] = {
      {"entries-4000", plugin(), 4000},
      {"entries-400", widget(), 399},
      // 3999 files and the global header that precedes them.
      {"global-4000", plugin(), 3999},
      {"bytes-64m", plugin(), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share names such as "f00000", and unpack refuses to open a file that already
    // exists, so each needs an empty destination.
    fs::remove_all(dest);
    fs::create_directories(dest);
    auto r = unpackCase(c.name, c.kind);
    ASSERT_TRUE(r) << r.error().Msg;
    std::size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(dest)) n += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(n, c.files);
  }
  // Looks at what the last case left behind, so "bytes-64m" has to stay at the end of the table.
  EXPECT_EQ(fs::file_size(dest / "big"), std::uintmax_t{64} << 20);
}

TEST_F(UnpackTest, NamesAreCleanedAndModesReducedToTwo) {
  // The modes passed to open and mkdir are filtered by the process umask. 022 leaves 0755 and 0644
  // unchanged, while 077 would turn them into 0700 and 0600. The old value is put back before the
  // first ASSERT, which could leave the test early.
  mode_t old = ::umask(022);
  auto r = unpackCase("names", plugin());
  ::umask(old);
  ASSERT_TRUE(r) << r.error().Msg;
  // The archive also holds a directory and a regular file both named "./". Each cleans to "." and
  // is counted but not written.
  EXPECT_EQ(testkit::read_file(dest / "a"), "a");
  EXPECT_EQ(testkit::read_file(dest / "d/b"), "b");
  EXPECT_EQ(testkit::read_file(dest / "d/c"), "c");
  // Any execute bit gives 0755, otherwise 0644: the stored 0700 becomes 0755 here, and 0600
  // becomes 0644 below.
  EXPECT_EQ(fs::status(dest / "a").permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(dest / "d/b").permissions(), fs::perms(0644));
  // Set-user-ID and the like never survive.
  EXPECT_EQ(fs::status(dest / "d/c").permissions(), fs::perms(0755));
  // No entry names "d" itself; makeDirs creates it as the missing parent of "d//b".
  EXPECT_EQ(fs::status(dest / "d").permissions(), fs::perms(0755));
}

TEST_F(UnpackTest, DebianTarArchiveWithItsDotPrefixUnpacks) {
  auto r = unpackCase("debian-tar", widget());
  ASSERT_TRUE(r) << r.error().Msg;
  EXPECT_EQ(testkit::read_file(dest / "sub/file"), "content");
  EXPECT_EQ(testkit::read_file(dest / "top"), "top");
  // An empty list means that parent holds nothing but dest and what is beneath it.
  EXPECT_EQ(outside(), std::vector<std::string>{});
}

}  // namespace
}  // namespace nexil::hub
