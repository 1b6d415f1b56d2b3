/*
 * Runs the font synchronisation end to end against a throwaway home and payload, and checks the
 * links, the record, the returned count and the number of cache refreshes it leaves. The Fonts
 * fixture builds the payload and puts a counting fc-cache first on PATH; a test then changes the
 * payload or the font directory, calls sync() again and compares the result with what
 * bundledFontTrees says of the payload at that moment. Hook steps in at the moment a staged
 * directory is exchanged, and HeldLock and forked children stand for other processes. The hook and
 * PATH are process-wide state, so both are held by scoped objects.
 */
#include "nexil/session/fonts.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/proc.h"
#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace nexil::session {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A real face, so that fontconfig has something to find behind the links.
const fs::path kRealFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Installs an exchange hook for one scope. The destructor clears the hook instead of restoring an
// earlier one, so two of these must not overlap: the end of the inner one would leave the outer
// one without effect.
struct Hook {
  explicit Hook(std::function<int(const std::string&, const std::string&)> f) {
    detail::setFontExchangeHook(std::move(f));
  }
  ~Hook() { detail::setFontExchangeHook({}); }
};

// Lists one level only, hidden names included, so a staging or backup directory left behind shows
// up in a comparison. Sorted because directory iteration has no defined order.
std::vector<std::string> names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Every entry below `dir` with what it is: "l <target>", "f <mode>" or "d <mode>".
std::vector<std::string> tree(const fs::path& dir) {
  // The iterator does not descend through links to directories, and lstat describes the link
  // itself, so a link is reported as a link and not as what it points to.
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string rel = e.path().lexically_relative(dir).string();
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    // Four octal digits and the terminator need five bytes; the mask 07777 keeps the value within
    // four digits.
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", st.st_mode & 07777);
    if (S_ISLNK(st.st_mode)) {
      out.push_back(rel + " l " + fs::read_symlink(e.path()).string());
    } else {
      out.push_back(rel + (S_ISDIR(st.st_mode) ? " d " : " f ") + mode);
    }
  }
  // The sort is over whole lines, so ".nexil-fonts" comes before "DejaVuSans.ttf" ('.' sorts below
  // the letters) and a directory before its contents.
  std::sort(out.begin(), out.end());
  return out;
}

// A sandbox home, a payload with fonts of its own and of one module, and
// an fc-cache on this process's PATH that counts its runs (realFontCache()
// hands them on to fontconfig's own).
struct Fonts {
  // Must stay the first member: the default initialisers of the paths below read it, and members
  // are initialised in the order of declaration.
  testkit::Sandbox box;
  testkit::ScopedEnv scoped;
  fs::path payload = box.root / "payload";
  fs::path fonts = box.data / "fonts";
  fs::path generated = box.state / "quickshell/user/generated";
  fs::path record = generated / "bundled-fonts.stamp";
  // One line per run of the fake fc-cache, appended, so the count runs on over all the syncs of
  // one test.
  fs::path runs = box.root / "fc-cache-runs";

  // Only three of these files are faces: DejaVuSans.ttf, rubik/Rubik.ttf and the module's a.otf.
  // The upper-case extension, the woff2, the linked face, the hidden module and the module without
  // fonts are there to be passed over. That leaves two trees, which is why a first sync returns 2.
  Fonts() {
    fs::create_directories(payload / "assets/fonts/rubik");
    fs::copy_file(kRealFont, payload / "assets/fonts/DejaVuSans.ttf");
    testkit::write_file(payload / "assets/fonts/rubik/Rubik.ttf", "rubik");
    testkit::write_file(payload / "assets/fonts/Font.TTF", "upper");
    testkit::write_file(payload / "assets/fonts/font.woff2", "woff");
    fs::create_symlink("DejaVuSans.ttf", payload / "assets/fonts/link.ttf");
    testkit::write_file(payload / "modules/icons-extra/assets/fonts/a.otf", "a");
    fs::create_directories(payload / "modules/no-fonts");
    testkit::write_file(payload / "modules/.hidden/assets/fonts/h.ttf", "h");
    fcCache("exit 0");
    // The sandbox's bin directory comes first so that the counting script is found before a system
    // fc-cache in /usr/bin.
    scoped.set("PATH", (box.bin.string() + ":/usr/bin:/bin").c_str());
  }

  // The fc-cache on PATH: records its arguments and HOME, then `tail`.
  void fcCache(const std::string& tail) {
    // Calling this again replaces the script but not the log, so a test can turn a failing refresh
    // into a working one and still count both. `tail` decides the output and the exit status.
    testkit::write_file(box.bin / "fc-cache",
                        "#!/bin/sh\nprintf '%s|%s\\n' \"$*\" \"$HOME\" >> '" + runs.string() + "'\n" + tail + "\n",
                        fs::perms(0755));
  }

  // fontconfig's own tool behind the counter, with a configuration of
  // the sandbox's: only the session's font directory, cached in its own
  // cache home. It reaches fc-cache only through the session environment.
  void realFontCache() {
    // With the "xdg" prefix fontconfig resolves both directories against the XDG data and cache
    // homes of its environment, so the same file serves whichever sandbox runs it.
    const fs::path conf = box.root / "fonts.conf";
    testkit::write_file(conf,
                        "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                        "<fontconfig>\n  <dir prefix=\"xdg\">fonts</dir>\n"
                        "  <cachedir prefix=\"xdg\">fontconfig</cachedir>\n</fontconfig>\n");
    box.env["FONTCONFIG_FILE"] = conf.string();
    // exec hands the arguments on unchanged and makes the real tool's exit status the script's
    // own.
    fcCache("exec /usr/bin/fc-cache \"$@\"");
  }

  // No log file means that fc-cache never ran, which is an empty list and not a read error.
  std::vector<std::string> fcRuns() const {
    if (!fs::exists(runs)) return {};
    return testkit::split_lines(testkit::read_file(runs));
  }

  // Built anew from box.env for each call, so a variable set after construction, as
  // realFontCache() does, reaches the next sync.
  Env env() const {
    std::vector<std::string> list;
    for (const auto& [k, v] : box.env) list.push_back(k + "=" + v);
    return NewEnv(list);
  }

  // Without an argument the sync has no time limit; tests that hold the lock or stall the refresh
  // pass a deadline.
  std::expected<int, std::string> sync(std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt) {
    return SyncBundledFonts(deadline, env(), payload.string());
  }

  // Computed from the payload as it is now, not as it was at the last sync, so comparing it with
  // the record shows whether the record has caught up.
  std::string stamp() const {
    auto trees = bundledFontTrees(payload.string());
    // GoogleTest evaluates the streamed message only on failure, so error() is not called on a
    // result that holds a value.
    EXPECT_TRUE(trees) << trees.error();
    return trees ? trees->stamp : "";
  }
};

// Returns a copy, so the argument may be a temporary that dies with the full expression. A missing
// name is a non-fatal failure, because the fatal assertions need a function that returns void.
bundledFontTree treeNamed(const bundledFonts& fonts, const std::string& name) {
  for (const auto& t : fonts.trees) {
    if (t.name == name) return t;
  }
  ADD_FAILURE() << "no tree " << name;
  return {};
}

TEST(BundledFontTrees, FindsTheTreesAndTheirFacesOnly) {
  Fonts f;
  // A module whose font directory is a link: the path as named, the real
  // one resolved.
  fs::create_directories(f.box.root / "elsewhere/fonts");
  testkit::write_file(f.box.root / "elsewhere/fonts/z.ttc", "z");
  fs::create_directories(f.payload / "modules/linked/assets");
  fs::create_directory_symlink(f.box.root / "elsewhere/fonts", f.payload / "modules/linked/assets/fonts");

  // The trailing slash must not reach the result: the paths expected below have a single slash
  // after the payload.
  auto got = bundledFontTrees(f.payload.string() + "/");
  ASSERT_TRUE(got) << got.error();
  std::vector<std::string> seen;
  // Flattens each tree to "name path real: face face", so one comparison covers the order of
  // trees, both paths and the set of faces.
  for (const auto& t : got->trees) {
    std::string line = t.name + " " + t.path + " " + t.real + ":";
    for (const auto& [rel, info] : t.faces) line += " " + rel;
    seen.push_back(line);
  }
  const std::string p = f.payload.string();
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "nexil " + p + "/assets/fonts " + p + "/assets/fonts: DejaVuSans.ttf rubik/Rubik.ttf",
                      "nexil-icons-extra " + p + "/modules/icons-extra/assets/fonts " + p +
                          "/modules/icons-extra/assets/fonts: a.otf",
                      "nexil-linked " + p + "/modules/linked/assets/fonts " + (f.box.root / "elsewhere/fonts").string() +
                          ": z.ttc",
                  }));
  EXPECT_TRUE(got->stamp.starts_with("native-fonts-v1:"));
  // 16 characters of "native-fonts-v1:", 64 hexadecimal digits of SHA-256 and the newline, 81 in
  // all.
  EXPECT_EQ(got->stamp.size(), 16u + 64u + 1u);
  EXPECT_EQ(got->stamp.back(), '\n');
}

TEST(BundledFontTrees, Refusals) {
  Fonts f;
  // Links are written with the payload's path as their target, so a path that depends on the
  // working directory is refused before anything is looked up.
  for (const std::string payload : {"", "relative/payload", "./payload"}) {
    auto got = bundledFontTrees(payload);
    ASSERT_FALSE(got) << payload;
    EXPECT_EQ(got.error(), "expected an absolute runtime payload");
  }
  fs::remove_all(f.payload / "modules/icons-extra/assets/fonts");
  // A module without a font directory is passed over, but a plain file in its place is an error
  // that names the path.
  testkit::write_file(f.payload / "modules/icons-extra/assets/fonts", "not a directory");
  auto got = bundledFontTrees(f.payload.string());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "not a font directory: " + (f.payload / "modules/icons-extra/assets/fonts").string());

  // No fonts anywhere is a payload with nothing to serve, not a failure.
  fs::remove_all(f.payload / "modules");
  fs::remove_all(f.payload / "assets");
  auto none = bundledFontTrees(f.payload.string());
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->trees.empty());
}

// The stamp's stream as the record's format has it, computed by Python
// from its own lstat of the payload: the record is read by others, so its
// bytes must not depend on how this program walks.
TEST(BundledFontTrees, StampMatchesTheDocumentedStream) {
  Fonts f;
  // A directory "a" beside "a.ttf" tells two orders apart. Walking directory by directory, "a"
  // sorts before "a.ttf", so a/x.ttf is hashed first. Sorting whole relative paths would put a.ttf
  // first, since '.' is 0x2E and '/' is 0x2F.
  fs::create_directories(f.payload / "assets/fonts/a");
  testkit::write_file(f.payload / "assets/fonts/a/x.ttf", "x");
  testkit::write_file(f.payload / "assets/fonts/a.ttf", "a");
  // The set-user-ID bit shows that the mode is masked with 07777: the stream holds the decimal
  // text 2541 for 04755, where a mask of 0777 would give 493.
  fs::permissions(f.payload / "assets/fonts/a.ttf", fs::perms(04755));
  auto got = bundledFontTrees(f.payload.string());
  ASSERT_TRUE(got) << got.error();
  // Every field is text followed by a NUL byte, so neighbouring fields cannot run together:
  // "a","bc" and "ab","c" give different streams. splitext sees no extension in a file named just
  // ".ttf", hence the separate test for such names.
  const std::string script = R"PY(
import hashlib, os, stat, sys
payload = sys.argv[1]
def faces(root, rel):
    out = []
    for name in sorted(os.listdir(os.path.join(root, rel) if rel else root), key=os.fsencode):
        r = os.path.join(rel, name) if rel else name
        st = os.lstat(os.path.join(root, r))
        if stat.S_ISREG(st.st_mode) and os.path.splitext(name)[1] in ('.otf', '.ttc', '.ttf') or \
           stat.S_ISREG(st.st_mode) and name in ('.otf', '.ttc', '.ttf'):
            out.append((r, st))
        if stat.S_ISDIR(st.st_mode):
            out += faces(root, r)
    return out
trees = [('nexil', payload + '/assets/fonts')]
for m in os.listdir(payload + '/modules'):
    if not m.startswith('.') and os.path.isdir(payload + '/modules/' + m):
        trees.append(('nexil-' + m, payload + '/modules/' + m + '/assets/fonts'))
h = hashlib.sha256()
for name, path in sorted(trees, key=lambda t: t[0].encode()):
    if not os.path.exists(path):
        continue
    real = os.path.realpath(path)
    h.update(b'\0'.join(x.encode() for x in (name, path, real)) + b'\0')
    for rel, st in faces(real, ''):
        fields = [rel, str(st.st_size), str(st.st_mode & 0o7777), str(st.st_mtime_ns),
                  '%d:%d:%d:%d' % (st.st_dev, st.st_ino, st.st_ctime_ns // 10**9, st.st_ctime_ns % 10**9)]
        h.update(b'\0'.join(x.encode() for x in fields) + b'\0')
sys.stdout.write('native-fonts-v1:' + h.hexdigest() + '\n')
)PY";
  testkit::RunOptions opts;
  auto py = testkit::run_process(testkit::kPython, {"python3", "-c", script, f.payload.string()},
                                 {{"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"}}, opts);
  ASSERT_EQ(py.status, 0) << py.err;
  // The script writes the newline too, so this compares the whole content of the record and not
  // just the digest.
  EXPECT_EQ(got->stamp, py.out);
}

TEST(BundledFontTrees, StampFollowsEveryChangeOfAFace) {
  Fonts f;
  const fs::path face = f.payload / "assets/fonts/rubik/Rubik.ttf";
  // The changes build on one another: each runs on the payload the previous one left, and its
  // stamp is compared with the one just before it.
  std::vector<std::pair<std::string, std::function<void()>>> changes{
      {"touched", [&] { fs::last_write_time(face, fs::last_write_time(face) + 1s); }},
      {"mode", [&] { fs::permissions(face, fs::perms(0600)); }},
      {"replaced with the same size",
       [&] {
         // "RUBIK" and "rubik" are both five bytes, so the size cannot give the change away; the
         // renamed file brings its own inode and times, which the stamp covers without reading a
         // byte.
         testkit::write_file(f.box.root / "new", "RUBIK");
         fs::rename(f.box.root / "new", face);
       }},
      {"a face added", [&] { testkit::write_file(f.payload / "assets/fonts/new.otf", "n"); }},
      {"a module added", [&] { testkit::write_file(f.payload / "modules/more/assets/fonts/m.ttf", "m"); }},
  };
  std::string before = f.stamp();
  // Two stamps of an unchanged payload must be equal, or the comparisons below would prove
  // nothing.
  EXPECT_EQ(f.stamp(), before);
  for (const auto& [what, change] : changes) {
    change();
    std::string after = f.stamp();
    EXPECT_NE(after, before) << what;
    before = after;
  }
  // What is not a face does not count.
  testkit::write_file(f.payload / "assets/fonts/readme.txt", "r");
  // Sync deletes such files from the payload, so they must not count: otherwise its own clean-up
  // would look like a change of the fonts. Adding one alters the directory's times, which are not
  // in the stamp either.
  testkit::write_file(f.payload / "assets/fonts/.uuid", "u");
  EXPECT_EQ(f.stamp(), before);
}

TEST(FontDirectoryOwned, TheOwnershipRule) {
  testkit::Sandbox box;
  const fs::path fonts = box.data / "fonts";
  const std::string treePath = (box.root / "payload/assets/fonts").string();
  fs::create_directories(fonts / "marked");
  // An empty regular file is marker enough; the two directories further down have the right name
  // but the wrong kind of file, a directory and a link to this very marker.
  testkit::write_file(fonts / "marked/.nexil-fonts", "");
  fs::create_directories(fonts / "unmarked");
  fs::create_directories(fonts / "marker-dir/.nexil-fonts");
  fs::create_directories(fonts / "marker-link");
  fs::create_symlink(fonts / "marked/.nexil-fonts", fonts / "marker-link/.nexil-fonts");
  testkit::write_file(fonts / "file", "");
  fs::create_symlink(treePath, fonts / "absolute");
  // Targets are compared in cleaned form: this one differs from the tree's path only by the final
  // slash, and the relative one below is taken from the directory that holds the link.
  fs::create_symlink(treePath + "/", fonts / "unclean");
  fs::create_symlink(fs::path(treePath).lexically_relative(fonts), fonts / "relative");
  fs::create_symlink("/somewhere/else", fonts / "elsewhere");
  // The two answers are independent: an absent path is ours to create yet has no status, while a
  // foreign one has a status and is not ours.
  struct Case {
    std::string name;
    bool owned;
    bool info;
  };
  for (const auto& c : std::vector<Case>{
           {"absent", true, false},
           {"marked", true, true},
           {"unmarked", false, true},
           {"marker-dir", false, true},
           {"marker-link", false, true},
           {"file", false, true},
           {"absolute", true, true},
           {"unclean", true, true},
           {"relative", true, true},
           {"elsewhere", false, true},
       }) {
    auto got = fontDirectoryOwned((fonts / c.name).string(), treePath);
    ASSERT_TRUE(got) << c.name << ": " << got.error();
    EXPECT_EQ(got->owned, c.owned) << c.name;
    EXPECT_EQ(got->info.has_value(), c.info) << c.name;
  }
}

TEST(FontDirectoryCurrent, OnlyTheTreesLinksTheMarkerAndUUIDs) {
  Fonts f;
  auto trees = bundledFontTrees(f.payload.string());
  ASSERT_TRUE(trees) << trees.error();
  const auto nexil = treeNamed(*trees, "nexil");
  const fs::path dir = f.fonts / "nexil";
  fs::create_directories(f.fonts);
  // Stages into an absent path, which is what passing no earlier status asserts; without the
  // removal first, the second call would be refused as a change.
  auto reset = [&] {
    fs::remove_all(dir);
    auto staged = stageFontDirectory(dir.string(), nexil, std::nullopt);
    ASSERT_TRUE(staged) << staged.error();
  };
  reset();
  const std::string p = f.payload.string();
  // Subdirectories are real directories and only the faces are links, each to an absolute path in
  // the payload. Files that are not faces get no link.
  EXPECT_EQ(tree(dir), (std::vector<std::string>{
                           ".nexil-fonts f 0644",
                           "DejaVuSans.ttf l " + p + "/assets/fonts/DejaVuSans.ttf",
                           "rubik d 0755",
                           "rubik/Rubik.ttf l " + p + "/assets/fonts/rubik/Rubik.ttf",
                       }));
  EXPECT_TRUE(fontDirectoryCurrent(dir.string(), nexil));

  struct Case {
    std::string what;
    std::function<void()> change;
    bool current;
  };
  // Each case starts from a freshly staged directory. Links are judged by the text of their
  // target, so a relative link that reaches the right file still counts as stale, and a ".uuid" is
  // tolerated only as a regular file.
  for (const auto& c : std::vector<Case>{
           {"a .uuid at the top", [&] { testkit::write_file(dir / ".uuid", "u"); }, true},
           {"a .uuid deeper", [&] { testkit::write_file(dir / "rubik/.uuid", "u"); }, true},
           {"an empty directory", [&] { fs::create_directory(dir / "empty"); }, true},
           {"an extra file", [&] { testkit::write_file(dir / "extra.ttf", "x"); }, false},
           {"a .uuid that is a link", [&] { fs::create_symlink("/dev/null", dir / ".uuid"); }, false},
           {"a link missing", [&] { fs::remove(dir / "rubik/Rubik.ttf"); }, false},
           {"a link elsewhere",
            [&] {
              fs::remove(dir / "DejaVuSans.ttf");
              fs::create_symlink(kRealFont, dir / "DejaVuSans.ttf");
            },
            false},
           {"a relative link to the same file",
            [&] {
              fs::remove(dir / "DejaVuSans.ttf");
              fs::create_symlink((f.payload / "assets/fonts/DejaVuSans.ttf").lexically_relative(dir),
                                 dir / "DejaVuSans.ttf");
            },
            false},
           {"a link for a face the tree lacks", [&] { fs::create_symlink("/x", dir / "gone.ttf"); }, false},
       }) {
    reset();
    c.change();
    EXPECT_EQ(fontDirectoryCurrent(dir.string(), nexil), c.current) << c.what;
  }

  reset();
  // The content stays correct and only the top becomes a link, so the refusal can come from
  // nothing but the kind of the path itself.
  fs::rename(dir, f.fonts / "real-nexil");
  fs::create_directory_symlink(f.fonts / "real-nexil", dir);
  EXPECT_FALSE(fontDirectoryCurrent(dir.string(), nexil)) << "a link to a current directory";
  EXPECT_FALSE(fontDirectoryCurrent((f.fonts / "absent").string(), nexil));
}

TEST(StageFontDirectory, RefusesADirectoryChangedSinceItWasSeen) {
  Fonts f;
  auto trees = bundledFontTrees(f.payload.string());
  ASSERT_TRUE(trees) << trees.error();
  const auto nexil = treeNamed(*trees, "nexil");
  const fs::path dir = f.fonts / "nexil";
  const std::string message = "font directory changed meanwhile: " + dir.string();
  fs::create_directories(dir);
  testkit::write_file(dir / ".nexil-fonts", "");
  // The status kept here is what the later call compares with, so the steps must run in this
  // order: look, change, stage.
  auto seen = fontDirectoryOwned(dir.string(), nexil.path);
  ASSERT_TRUE(seen && seen->owned && seen->info);

  // Someone wrote into it after the look.
  std::this_thread::sleep_for(10ms);
  // Adding an entry updates the directory's own times. The pause above keeps the new time apart
  // from the one already seen, since file times advance in coarse steps.
  testkit::write_file(dir / "theirs.ttf", "t");
  auto changed = stageFontDirectory(dir.string(), nexil, seen->info);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error(), message);
  EXPECT_TRUE(fs::exists(dir / "theirs.ttf"));

  // It was absent when looked at and someone made it since.
  auto absent = stageFontDirectory((f.fonts / "nexil-new").string(), nexil, std::nullopt);
  // The counterpart to the refusal below: with no earlier status and the path still absent,
  // staging goes through.
  ASSERT_TRUE(absent) << absent.error();
  fs::remove_all(f.fonts / "nexil-new");
  // An empty directory is enough to refuse, since none was there when looked at.
  fs::create_directories(f.fonts / "nexil-late");
  auto late = stageFontDirectory((f.fonts / "nexil-late").string(), nexil, std::nullopt);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "font directory changed meanwhile: " + (f.fonts / "nexil-late").string());

  // The marker gone: no longer ours.
  auto again = fontDirectoryOwned(dir.string(), nexil.path);
  // The status was taken again just before, because the older one is already out of date through
  // theirs.ttf and would be refused for that alone.
  fs::remove(dir / ".nexil-fonts");
  auto unmarked = stageFontDirectory(dir.string(), nexil, again->info);
  ASSERT_FALSE(unmarked);
  EXPECT_EQ(unmarked.error(), message);

  // The listing includes hidden names, so it also shows that each refused attempt cleaned up the
  // directory it had built.
  EXPECT_EQ(names(f.fonts), (std::vector<std::string>{"nexil", "nexil-late"})) << "no staging directory left";
}

TEST(SyncBundledFonts, FreshHomeThenNothingToDo) {
  Fonts f;
  f.realFontCache();
  auto first = f.sync();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, 2);
  const std::string p = f.payload.string();
  EXPECT_EQ(names(f.fonts), (std::vector<std::string>{"nexil", "nexil-icons-extra"}));
  EXPECT_EQ(tree(f.fonts / "nexil-icons-extra"),
            (std::vector<std::string>{".nexil-fonts f 0644", "a.otf l " + p + "/modules/icons-extra/assets/fonts/a.otf"}));
  // One refresh covers both trees, because it is given their common parent. The part after the bar
  // is the HOME the tool saw, which must be the sandbox's.
  EXPECT_EQ(f.fcRuns(), (std::vector<std::string>{"-f " + f.fonts.string() + "|" + f.box.home.string()}));
  EXPECT_EQ(testkit::read_file(f.record), f.stamp());
  struct stat st {};
  ASSERT_EQ(::lstat(f.record.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  // The real fontconfig found the face behind its link, in the sandbox's
  // own cache.
  auto listed = f.box.run("/usr/bin/fc-list", {"--format", "%{file}\\n"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  // fontconfig lists the path of the link and not of the payload's file, so this finds the face
  // only if the staged directory was scanned.
  EXPECT_NE(listed.out.find((f.fonts / "nexil/DejaVuSans.ttf").string() + "\n"), std::string::npos) << listed.out;
  EXPECT_FALSE(fs::is_empty(f.box.cache / "fontconfig"));

  const auto before = tree(f.fonts);
  auto second = f.sync();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, 0);
  EXPECT_EQ(f.fcRuns().size(), 1u) << "no process on a run with nothing to do";
  EXPECT_EQ(tree(f.fonts), before);
}

TEST(SyncBundledFonts, FollowsThePayload) {
  Fonts f;
  ASSERT_TRUE(f.sync());
  const fs::path face = f.payload / "assets/fonts/rubik/Rubik.ttf";
  struct stat staged {};
  // The inode is kept as the identity of the staged directory; a rebuilt one swapped into place
  // would have another.
  ASSERT_EQ(::lstat((f.fonts / "nexil").c_str(), &staged), 0);

  // A touched face: nothing to restage, but the cache and the record move on.
  fs::last_write_time(face, fs::last_write_time(face) + 1s);
  auto touched = f.sync();
  ASSERT_TRUE(touched) << touched.error();
  // The links name paths, which a new modification time does not alter, so the count is 0 although
  // the stamp differs and the cache must be refreshed.
  EXPECT_EQ(*touched, 0);
  EXPECT_EQ(f.fcRuns().size(), 2u);
  EXPECT_EQ(testkit::read_file(f.record), f.stamp());
  struct stat still {};
  ASSERT_EQ(::lstat((f.fonts / "nexil").c_str(), &still), 0);
  EXPECT_EQ(still.st_ino, staged.st_ino);

  // A stale directory (an extra file) is staged again; a .uuid is not stale.
  testkit::write_file(f.fonts / "nexil/.uuid", "u");
  auto uuid = f.sync();
  ASSERT_TRUE(uuid && *uuid == 0);
  testkit::write_file(f.fonts / "nexil-icons-extra/extra", "x");
  auto extra = f.sync();
  ASSERT_TRUE(extra) << extra.error();
  EXPECT_EQ(*extra, 1);
  EXPECT_FALSE(fs::exists(f.fonts / "nexil-icons-extra/extra"));
  // The first sync, the touched face and the extra file make three; the sync after the .uuid added
  // none.
  EXPECT_EQ(f.fcRuns().size(), 3u);

  // A removed module takes its directory along, and a link of ours to a
  // module that is gone; a link elsewhere and names not ours stay.
  fs::remove_all(f.payload / "modules/icons-extra");
  // The target does not exist, so ownership here rests on where the link points and not on what it
  // reaches.
  fs::create_symlink(f.payload / "modules/old/assets/fonts", f.fonts / "nexil-old");
  fs::create_symlink("/usr/share/fonts", f.fonts / "nexil-other");
  fs::create_directories(f.fonts / "nexil-user");
  // Carries a valid marker, but its name has no "nexil" prefix, so the clean-up must leave it;
  // "nexil-user" above has the prefix and lacks the marker.
  fs::create_directories(f.fonts / "mine");
  testkit::write_file(f.fonts / "mine/.nexil-fonts", "");
  auto removed = f.sync();
  ASSERT_TRUE(removed) << removed.error();
  // The directory of the removed module and the dangling link to modules/old.
  EXPECT_EQ(*removed, 2);
  EXPECT_EQ(names(f.fonts), (std::vector<std::string>{"mine", "nexil", "nexil-other", "nexil-user"}));
  EXPECT_EQ(testkit::read_file(f.record), f.stamp());

  // The payload's own tree gone: its directory goes too.
  fs::remove_all(f.payload / "assets/fonts");
  auto gone = f.sync();
  ASSERT_TRUE(gone) << gone.error();
  EXPECT_EQ(*gone, 1);
  EXPECT_EQ(names(f.fonts), (std::vector<std::string>{"mine", "nexil-other", "nexil-user"}));
}

TEST(SyncBundledFonts, LeavesTheUsersOwnDirectoryAlone) {
  Fonts f;
  fs::create_directories(f.fonts / "nexil");
  testkit::write_file(f.fonts / "nexil/Mine.ttf", "mine");
  auto got = f.sync();
  ASSERT_TRUE(got) << got.error();
  // Only the module's tree is staged; "nexil" exists without a marker and is left out of the count
  // without failing the run.
  EXPECT_EQ(*got, 1);
  EXPECT_EQ(tree(f.fonts / "nexil"), (std::vector<std::string>{"Mine.ttf f 0644"}));
  auto again = f.sync();
  // A directory that is not ours must not count as stale, or each later run would refresh the
  // cache again for nothing.
  ASSERT_TRUE(again && *again == 0);
  EXPECT_EQ(f.fcRuns().size(), 1u);
}

TEST(SyncBundledFonts, ALinkedRecordIsRefusedBeforeAnythingChanges) {
  Fonts f;
  fs::create_directories(f.generated);
  testkit::write_file(f.box.root / "elsewhere", "x");
  fs::create_symlink(f.box.root / "elsewhere", f.record);
  auto got = f.sync();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "preserving linked font record: " + f.record.string());
  // Even the fonts directory is missing, so the record is checked before the first change and not
  // only when it is written.
  EXPECT_FALSE(fs::exists(f.fonts));
  EXPECT_TRUE(f.fcRuns().empty());
  EXPECT_EQ(testkit::read_file(f.box.root / "elsewhere"), "x");
}

TEST(SyncBundledFonts, AFailedRefreshWritesNoRecord) {
  Fonts f;
  f.fcCache("echo ' cannot scan '; echo 'really' >&2; exit 3");
  auto failed = f.sync();
  ASSERT_FALSE(failed);
  // Standard output and error are joined and trimmed at both ends only: the leading space and the
  // last newline go, while the space before the inner newline stays.
  EXPECT_EQ(failed.error(), "font cache refresh: exit status 3: cannot scan \nreally");
  EXPECT_FALSE(fs::exists(f.record));
  // Staging comes before the refresh and is not undone when that fails.
  EXPECT_EQ(names(f.fonts), (std::vector<std::string>{"nexil", "nexil-icons-extra"}));

  // The directories are current now, but the record is not: the next run
  // refreshes and records.
  f.fcCache("exit 0");
  auto next = f.sync();
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(*next, 0);
  // The failed run and this one. Although nothing was staged, the missing record alone is enough
  // to call for a refresh.
  EXPECT_EQ(f.fcRuns().size(), 2u);
  EXPECT_EQ(testkit::read_file(f.record), f.stamp());

  // Without fc-cache on PATH there is nothing to refresh and no error.
  fs::remove(f.box.bin / "fc-cache");
  // Deleting the script is not enough, since the fixture's PATH goes on to /usr/bin, where a real
  // fc-cache may be found.
  f.scoped.set("PATH", f.box.bin.c_str());
  // Without a changed face the record would match and the run would end before it looked for
  // fc-cache.
  fs::last_write_time(f.payload / "modules/icons-extra/assets/fonts/a.otf",
                      fs::last_write_time(f.payload / "modules/icons-extra/assets/fonts/a.otf") + 1s);
  auto bare = f.sync();
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ(testkit::read_file(f.record), f.stamp());
}

TEST(SyncBundledFonts, RetiresFontconfigUUIDsFromThePayload) {
  Fonts f;
  testkit::write_file(f.payload / "assets/fonts/.uuid", "u");
  testkit::write_file(f.payload / "assets/fonts/rubik/.uuid", "u");
  fs::create_directories(f.payload / "assets/fonts/keep");
  // Only regular files are retired, so this link of the same name has to outlive the sync.
  fs::create_symlink("/dev/null", f.payload / "assets/fonts/keep/.uuid");
  ASSERT_TRUE(f.sync());
  EXPECT_FALSE(fs::exists(f.payload / "assets/fonts/.uuid"));
  EXPECT_FALSE(fs::exists(f.payload / "assets/fonts/rubik/.uuid"));
  EXPECT_TRUE(fs::is_symlink(f.payload / "assets/fonts/keep/.uuid"));
}

TEST(SyncBundledFonts, TheBackupSwapWhereNoExchangeIsPossible) {
  Fonts f;
  ASSERT_TRUE(f.sync());
  const fs::path dir = f.fonts / "nexil";
  std::vector<std::string> exchanged;

  // These three answers mean that the exchange cannot be done here, and the sync falls back to
  // moving the old directory aside. Each pass needs a stale file of its own, as a current
  // directory is not exchanged at all.
  for (int code : {EINVAL, ENOSYS, EOPNOTSUPP}) {
    testkit::write_file(dir / "stale", "s");
    Hook hook([&](const std::string& staged, const std::string& path) {
      exchanged.push_back(path);
      // The staged directory must be complete, marker included, before the swap, since from then
      // on it stands at the final path.
      EXPECT_TRUE(fs::exists(fs::path(staged) / ".nexil-fonts"));
      return code;
    });
    auto got = f.sync();
    ASSERT_TRUE(got) << code << ": " << got.error();
    EXPECT_EQ(*got, 1);
    EXPECT_FALSE(fs::exists(dir / "stale"));
    EXPECT_TRUE(fontDirectoryCurrent(dir.string(), treeNamed(*bundledFontTrees(f.payload.string()), "nexil")));
    EXPECT_EQ(names(f.fonts), (std::vector<std::string>{"nexil", "nexil-icons-extra"})) << "no backup left";
  }
  // One exchange per pass, and for "nexil" alone: the module's directory was current throughout.
  EXPECT_EQ(exchanged, std::vector<std::string>(3, dir.string()));

  // The backup's name taken: nothing moves.
  testkit::write_file(dir / "stale", "s");
  std::string backup;
  {
    Hook hook([&](const std::string& staged, const std::string&) {
      // The backup is named after the staging directory, whose name is first known here, so only
      // the hook can occupy it in time.
      backup = staged + ".previous";
      fs::create_directory(backup);
      return EINVAL;
    });
    auto got = f.sync();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "font backup already exists: " + backup);
  }
  EXPECT_TRUE(fs::exists(dir / "stale"));
  EXPECT_TRUE(fs::exists(dir / ".nexil-fonts"));
  // The hook made this directory, so the sync was right to leave it and the test removes it before
  // checking for leftovers.
  fs::remove(backup);
  EXPECT_EQ(names(f.fonts), (std::vector<std::string>{"nexil", "nexil-icons-extra"})) << "no staging directory left";

  // Any other answer of the exchange is a failure, and nothing moves.
  {
    // EXDEV is not among the three answers that lead to the backup swap, so it must end the run
    // with its text at the end of the error.
    Hook hook([](const std::string&, const std::string&) { return EXDEV; });
    auto got = f.sync();
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().ends_with(base::proc::ErrnoText(EXDEV))) << got.error();
  }
  EXPECT_TRUE(fs::exists(dir / "stale"));
  EXPECT_EQ(names(f.fonts), (std::vector<std::string>{"nexil", "nexil-icons-extra"}));
}

TEST(SyncBundledFonts, StopsWhenThePayloadChangesUnderIt) {
  Fonts f;
  ASSERT_TRUE(f.sync());
  const std::string before = testkit::read_file(f.record);
  const fs::path face = f.payload / "assets/fonts/rubik/Rubik.ttf";
  // Changes a face in the middle of a run. Returning 0 lets the real exchange go on, so the tree
  // in hand is still replaced and the change is noticed only at the next check.
  auto touchDuringExchange = [&](const std::string&, const std::string&) {
    fs::last_write_time(face, fs::last_write_time(face) + 1s);
    return 0;
  };

  // Before a later tree is staged.
  testkit::write_file(f.fonts / "nexil/stale", "s");
  // Both trees are stale and go in name order, so the exchange of "nexil" touches the face and the
  // check before "nexil-icons-extra" stops the run. The first loses its stale file and the second
  // keeps it.
  testkit::write_file(f.fonts / "nexil-icons-extra/stale", "s");
  {
    Hook hook(touchDuringExchange);
    auto got = f.sync();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "bundled fonts changed during synchronization");
  }
  EXPECT_FALSE(fs::exists(f.fonts / "nexil/stale"));
  EXPECT_TRUE(fs::exists(f.fonts / "nexil-icons-extra/stale"));

  // Before the refresh: no refresh and no record.
  {
    // Now only the module's tree is stale. Its exchange is the last one, so the change is caught
    // by the check between staging and refresh.
    Hook hook(touchDuringExchange);
    auto got = f.sync();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "bundled fonts changed during synchronization");
  }
  EXPECT_FALSE(fs::exists(f.fonts / "nexil-icons-extra/stale"));
  // The one refresh is that of the undisturbed first sync.
  EXPECT_EQ(f.fcRuns().size(), 1u);
  EXPECT_EQ(testkit::read_file(f.record), before);

  auto settled = f.sync();
  ASSERT_TRUE(settled) << settled.error();
  // Both directories were replaced by the interrupted runs, so nothing is left to stage; only the
  // cache and the record have to catch up.
  EXPECT_EQ(*settled, 0);
  EXPECT_EQ(testkit::read_file(f.record), f.stamp());
}

TEST(SyncBundledFonts, ALinkOfOursBecomesADirectory) {
  Fonts f;
  fs::create_directories(f.fonts);
  fs::create_directory_symlink(f.payload / "assets/fonts", f.fonts / "nexil");
  auto got = f.sync();
  ASSERT_TRUE(got) << got.error();
  // The replaced link counts as one staged directory and the module's as the other.
  EXPECT_EQ(*got, 2);
  EXPECT_FALSE(fs::is_symlink(f.fonts / "nexil"));
  EXPECT_TRUE(fs::is_regular_file(f.fonts / "nexil/.nexil-fonts"));
  EXPECT_TRUE(fs::exists(f.payload / "assets/fonts/DejaVuSans.ttf")) << "the payload itself untouched";
}

TEST(SyncBundledFonts, TheRefreshEndsAtTheDeadline) {
  Fonts f;
  // exec puts sleep in the shell's own process, so killing that process ends the wait as well.
  f.fcCache("exec sleep 30");
  auto start = std::chrono::steady_clock::now();
  auto got = f.sync(base::clock::monotonic() + 300ms);
  ASSERT_FALSE(got);
  // Nothing follows the last colon because the tool printed nothing before it was killed.
  EXPECT_EQ(got.error(), "font cache refresh: signal: killed: ");
  // Far above the 300 ms allowed, for slow machines, yet far below the 30 s of the sleep, so
  // passing means that the refresh was cut short.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_FALSE(fs::exists(f.record));
}

// util-linux flock(1) holds the fonts' lock from another process until
// it is killed; `ready` appears once it holds it.
struct HeldLock {
  pid_t pid = -1;
  // The parent directory must exist, since flock creates the lock file but not the path to it. The
  // constructor returns once the lock is held, so a sync started afterwards is certain to meet it.
  explicit HeldLock(const fs::path& lock, const fs::path& ready) {
    fs::create_directories(lock.parent_path());
    base::proc::Spec spec;
    spec.path = "/usr/bin/flock";
    // flock runs the command only after taking the lock, so the file `ready` cannot appear too
    // early. The sleep then keeps the lock, whose descriptor it inherits.
    spec.argv = {"flock", lock.string(), "/bin/sh", "-c", "touch '" + ready.string() + "'; exec sleep 60"};
    spec.in = base::proc::Input::Null;
    spec.keep_at_limit = true;
    auto started = base::proc::Start(spec);
    EXPECT_TRUE(started.error.empty()) << started.error;
    pid = started.pid;
    // At most 500 waits of 10 ms, about five seconds, before the check below fails.
    for (int i = 0; i < 500 && !fs::exists(ready); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(fs::exists(ready));
  }
  ~HeldLock() { release(); }
  // Signals the whole process group, because flock's child shares the locked descriptor and would
  // keep the lock alive; this relies on the started process leading its own group. Resetting pid
  // makes a second call, such as the destructor's after an explicit release, do nothing.
  void release() {
    if (pid <= 0) return;
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
};

TEST(SyncBundledFonts, WaitsForTheLockUntilTheDeadline) {
  Fonts f;
  HeldLock held(f.generated / "bundled-fonts.lock", f.box.root / "ready");
  auto start = std::chrono::steady_clock::now();
  auto got = f.sync(base::clock::monotonic() + 300ms);
  auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(got);
  // The wait is what was left of the deadline when the lock was tried.
  EXPECT_TRUE(got.error().starts_with("another process held " + (f.generated / "bundled-fonts.lock").string() +
                                      " past the "))
      << got.error();
  EXPECT_TRUE(got.error().ends_with(" ms wait; try again")) << got.error();
  // The start was taken before the deadline was computed, so a sync that waits to the end cannot
  // come in under 300 ms.
  EXPECT_GE(waited, 300ms);
  // Nothing is created or refreshed without the lock.
  EXPECT_FALSE(fs::exists(f.fonts));
  EXPECT_FALSE(fs::exists(f.record));
  EXPECT_TRUE(f.fcRuns().empty());

  held.release();
  auto after = f.sync(base::clock::monotonic() + 20s);
  ASSERT_TRUE(after) << after.error();
  // The run that timed out left nothing half done, so this one stages both trees as on a fresh
  // home.
  EXPECT_EQ(*after, 2);
}

TEST(SyncBundledFonts, TwoRunsAtOnce) {
  Fonts f;
  // A slow refresh keeps the first run inside the lock while the second
  // one arrives.
  f.fcCache("sleep 0.5");
  std::vector<pid_t> children;
  for (int i = 0; i < 2; ++i) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child leaves through _exit, which skips destructors and exit handlers, so it does not
      // tear down the fixture that the parent and the other child still use.
      auto got = f.sync(base::clock::monotonic() + 20s);
      ::_exit(got ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    // Both children must succeed: the one that waits gets the lock well within its 20 s, as the
    // refresh it waits for takes half a second.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  // The second run finds the record already up to date once it has the lock, so the refresh is not
  // repeated.
  EXPECT_EQ(f.fcRuns().size(), 1u);
  EXPECT_EQ(testkit::read_file(f.record), f.stamp());
  EXPECT_EQ(names(f.fonts), (std::vector<std::string>{"nexil", "nexil-icons-extra"}));
}

}  // namespace
}  // namespace nexil::session
