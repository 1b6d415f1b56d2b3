/*
 * Exercises the mirror builder end to end against real directory trees, comparing what is on disk
 * and in the returned report with expected values. Fixture writes a small shell tree with the
 * awkward cases in it, build_and_prewarm_vfs mirrors it, and snapshot turns the mirror into a map
 * keyed by relative path, so two states can be compared entry by entry. Further cases damage a
 * finished mirror and rebuild it, limit the thread pool, and call remove_any and report_json
 * directly.
 */
#include "accel/session/prewarm/vfs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include <tbb/global_control.h>

#include "tests/testkit/testkit.h"

namespace accel::prewarm {
namespace {

namespace fs = std::filesystem;

// What a tree holds, without following links: kind, link target or bytes,
// and the inode and modification time that a run that writes nothing
// leaves as they were.
struct Node {
  char kind;
  std::string content;
  ino_t inode;
  timespec mtime;
};
// The iterator's default options do not descend into links to directories, so a linked directory
// gives one 'l' entry and nothing below it.
std::map<std::string, Node> snapshot(const fs::path& dir) {
  std::map<std::string, Node> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    struct stat st{};
    ::lstat(it->path().c_str(), &st);
    Node n{'?', "", st.st_ino, st.st_mtim};
    if (S_ISLNK(st.st_mode)) {
      n.kind = 'l';
      n.content = fs::read_symlink(it->path()).string();
    } else if (S_ISDIR(st.st_mode)) {
      n.kind = 'd';
    } else {
      n.kind = 'f';
      n.content = testkit::read_file(it->path());
    }
    out[it->path().lexically_relative(dir).string()] = n;
  }
  return out;
}

// Member order matters here: root and mirror are initialised from box, and the constructor body
// then writes through root. The mirror is not created, so the first build starts with none.
struct Fixture {
  testkit::Sandbox box;
  fs::path root = box.root / "shell";
  fs::path mirror = box.root / "mirror";
  void file(const std::string& rel, const std::string& text) { testkit::write_file(root / rel, text); }
  Fixture() {
    file("shell.qml", "import \"root:/\"\nItem {}\n");
    // The literal is split because a hex escape takes every hex digit that follows, and the c of
    // "clair" would be read as part of it. The name starts with a non-ASCII capital and must still
    // be listed as a type, while lowercase shell.qml must not.
    file("\xc3\x89" "clair.qml", "Item {}\n");
    file("modules/common/Style.qml", "pragma Singleton\n//@ pragma Internal\nItem {}\n");
    file("modules/bar/Bar.qml", "import \"root:\"\r\nimport \"root://x\"\r\nItem {\r\npragma Singleton\r\n}\r\n");
    file("modules/bar/Wide.qml", "pragma  Singleton\nItem {}\n");
    // The byte ff can never occur in UTF-8. The file is still counted as scanned, but it stays a
    // plain link and gets no qmldir line.
    file("modules/bar/Bad.qml", "Item {}\n\xff\n");
    file("svc/qmldir", "module own\n");
    file("svc/Audio.qml", "Item {}\n");
    file("my-dir/T.qml", "Item {}\n");
    file("linkonly/target.txt", "x");
    fs::create_symlink(root / "shell.qml", root / "linkonly/Linked.qml");
    fs::create_symlink(root / "modules/common/Style.qml", root / "modules/bar/Alias.qml");
    file(".git/HEAD", "ref");
    file(".git/x/Hidden.qml", "Item {}\n");
    file("README", "read me");
  }
};

TEST(PrewarmVfs, BuildsTheMirrorAndASecondRunWritesNothing) {
  Fixture f;
  auto r = build_and_prewarm_vfs(f.root.string(), f.mirror.string());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->root_dir, fs::canonical(f.root).string());
  EXPECT_EQ(r->vfs_dir, f.mirror.string());
  EXPECT_EQ(r->directories_scanned, 5u);  // not linkonly, whose only QML file is a link
  // Two files at the root, one in common, three in bar, one in svc and one in my-dir make 8; the
  // links Alias and Linked and the file under .git add nothing.
  EXPECT_EQ(r->qml_files_scanned, 8u);
  // Only shell.qml and Bar.qml import from the root.
  EXPECT_EQ(r->rewritten_files, 2u);
  // Of the five scanned directories svc brings its own qmldir, which leaves four to write.
  EXPECT_EQ(r->synthesized_qmldirs, 4u);
  const fs::path R = fs::canonical(f.root);
  auto m = snapshot(f.mirror);
  EXPECT_EQ(m["qmldir"].content, "module qs\n\xc3\x89" "clair 1.0 \xc3\x89" "clair.qml\n");
  EXPECT_EQ(m["shell.qml"].content, "import \".\"\nItem {}\n");
  EXPECT_EQ(m["modules/common/qmldir"].content, "module qs.modules.common\ninternal singleton Style 1.0 Style.qml\n");
  EXPECT_EQ(m["modules/bar/qmldir"].content, "module qs.modules.bar\ninternal singleton Alias 1.0 Alias.qml\nBar 1.0 Bar.qml\nWide 1.0 Wide.qml\n");
  EXPECT_EQ(m["modules/bar/Bar.qml"].content, "import \"../../\"\nimport \"../../x\"\nItem {\npragma Singleton\n}\n");
  EXPECT_EQ(m["modules/bar/Bad.qml"].kind, 'l');
  EXPECT_EQ(m["modules/bar/Alias.qml"].content, (R / "modules/bar/Alias.qml").string());
  // The hyphen in my-dir keeps it from forming a module name, so its qmldir has no module line.
  EXPECT_EQ(m["my-dir/qmldir"].content, "T 1.0 T.qml\n");
  EXPECT_EQ(m["svc/qmldir"].content, (R / "svc/qmldir").string());
  EXPECT_EQ(m["linkonly"].content, (R / "linkonly").string());
  EXPECT_EQ(m[".git"].content, (R / ".git").string());
  EXPECT_EQ(m["README"].content, (R / "README").string());
  // Uses count because operator[] would insert an empty node for a missing path and so change the
  // size compared below.
  EXPECT_EQ(m.count(".git/x"), 0u);

  auto again = build_and_prewarm_vfs(f.root.string(), f.mirror.string());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->qml_files_scanned, r->qml_files_scanned);
  EXPECT_EQ(again->synthesized_qmldirs, r->synthesized_qmldirs);
  auto m2 = snapshot(f.mirror);
  ASSERT_EQ(m2.size(), m.size());
  for (const auto& [path, node] : m) {
    // An equal inode shows that the entry was not replaced by a new one, even one with the same
    // content.
    EXPECT_EQ(m2[path].inode, node.inode) << path;
    EXPECT_EQ(m2[path].mtime.tv_nsec, node.mtime.tv_nsec) << path;
    EXPECT_EQ(m2[path].content, node.content) << path;
  }
}

TEST(PrewarmVfs, StaleAndWrongEntriesGoOrAreReplaced) {
  Fixture f;
  ASSERT_TRUE(build_and_prewarm_vfs(f.root.string(), f.mirror.string()));
  testkit::write_file(f.mirror / "stale.qml", "old");
  fs::create_symlink("/etc/passwd", f.mirror / "stale-link");
  testkit::write_file(f.mirror / "gone/deep/x.qml", "old");
  fs::remove(f.mirror / "README");
  fs::create_symlink("/elsewhere", f.mirror / "README");
  fs::remove_all(f.mirror / "svc");
  testkit::write_file(f.mirror / "svc", "a file where a directory belongs");
  // shell.qml has to be a rewritten regular file, so the link planted here must be replaced, not
  // written through to its target.
  fs::remove(f.mirror / "shell.qml");
  fs::create_symlink("/etc/hostname", f.mirror / "shell.qml");
  ASSERT_TRUE(build_and_prewarm_vfs(f.root.string(), f.mirror.string()));
  // symlink_status looks at the entry itself; plain exists would follow a link and also report
  // false for a dangling one left behind.
  EXPECT_FALSE(fs::exists(fs::symlink_status(f.mirror / "stale.qml")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(f.mirror / "stale-link")));
  EXPECT_FALSE(fs::exists(f.mirror / "gone"));
  EXPECT_EQ(fs::read_symlink(f.mirror / "README"), fs::canonical(f.root) / "README");
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(f.mirror / "svc")));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(f.mirror / "shell.qml")));

  // A root without QML: an existing mirror is emptied, a missing one is
  // the not-found error; a missing root is its own error.
  testkit::write_file(f.box.root / "empty/x.txt", "x");
  auto r = build_and_prewarm_vfs((f.box.root / "empty").string(), f.mirror.string());
  ASSERT_TRUE(r);
  // The mirror directory itself must survive, since is_empty throws when the path does not exist.
  EXPECT_TRUE(fs::is_empty(f.mirror));
  r = build_and_prewarm_vfs((f.box.root / "empty").string(), (f.box.root / "nomirror").string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
  r = build_and_prewarm_vfs((f.box.root / "missing").string(), f.mirror.string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
}

TEST(PrewarmVfs, RemoveAnyNeverFollowsALink) {
  testkit::Sandbox box;
  testkit::write_file(box.root / "keep/file", "kept");
  testkit::write_file(box.root / "victim/a/b/c", "x");
  // One link lies inside the tree being removed and a second is later passed as the path itself;
  // in both cases the target has to keep its file.
  fs::create_symlink(box.root / "keep", box.root / "victim/a/link");
  remove_any(box.root / "victim");
  EXPECT_FALSE(fs::exists(box.root / "victim"));
  EXPECT_EQ(testkit::read_file(box.root / "keep/file"), "kept");
  fs::create_symlink(box.root / "keep", box.root / "top-link");
  remove_any(box.root / "top-link");
  EXPECT_TRUE(fs::exists(box.root / "keep/file"));
  remove_any(box.root / "nothing-here");
}

TEST(PrewarmVfs, ManyDirectoriesGiveTheSameMirrorWhateverThePool) {
  testkit::Sandbox box;
  for (int i = 0; i < 300; ++i)
    testkit::write_file(box.root / "shell" / ("d" + std::to_string(i % 17)) / ("s" + std::to_string(i)) / "Item.qml",
                        "import \"root:/x\"\nItem {}\n");
  auto a = build_and_prewarm_vfs((box.root / "shell").string(), (box.root / "m1").string());
  ASSERT_TRUE(a);
  // The d directories hold no QML file of their own, so only the 300 s directories count, not 317.
  EXPECT_EQ(a->directories_scanned, 300u);
  EXPECT_EQ(a->rewritten_files, 300u);
  auto s1 = snapshot(box.root / "m1");
  std::optional<PrewarmReport> again;
  {
    // The limit lasts as long as this object, so the second build runs with a parallelism of one
    // and the limit ends with the block. The report is copied out to be compared afterwards.
    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    auto r = build_and_prewarm_vfs((box.root / "shell").string(), (box.root / "m2").string());
    ASSERT_TRUE(r);
    again = *r;
  }
  EXPECT_EQ(again->qml_files_scanned, a->qml_files_scanned);
  auto s2 = snapshot(box.root / "m2");
  ASSERT_EQ(s1.size(), s2.size());
  for (const auto& [path, node] : s1) EXPECT_EQ(s2[path].content, node.content) << path;
}

TEST(PrewarmVfs, TheReportsLayout) {
  // Filled by position, so each counter gets a different value and swapped fields would show in
  // the text. The quote in the root path checks escaping.
  PrewarmReport r{"/r\"", "/v", 1, 2, 3, 4, 5};
  EXPECT_EQ(report_json(r),
            "{\n  \"root_dir\": \"/r\\\"\",\n  \"vfs_dir\": \"/v\",\n  \"directories_scanned\": 1,\n"
            "  \"qml_files_scanned\": 2,\n  \"rewritten_files\": 3,\n  \"synthesized_qmldirs\": 4,\n  \"elapsed_ms\": 5\n}");
}

}  // namespace
}  // namespace accel::prewarm
