/*
 * Builds small shell trees in a sandbox and compares each scan with the exact paths and texts
 * expected. The first test puts many kinds of file into one directory two levels below the root;
 * the second goes through special directories: the root itself, a name with a dash, one with its
 * own qmldir, one outside the root and a missing one.
 */
#include "accel/session/prewarm/qml_scan.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/testkit/testkit.h"

namespace accel::prewarm {
namespace {

namespace fs = std::filesystem;

struct Tree {
  // Must stay declared before root, whose initialiser reads box.root.
  testkit::Sandbox box;
  fs::path root = box.root / "shell";
  void file(const std::string& rel, const std::string& text) { testkit::write_file(root / rel, text); }
  QmlDirScan scan(const std::string& rel) { return scan_qml_dir((root / rel).string(), root.string()); }
  std::string path(const std::string& rel) { return (root / rel).string(); }
};

TEST(QmlScan, RewritesRootImportsAndSynthesisesTheQmldir) {
  Tree t;
  t.file("modules/bar/Zeta.qml",
         "pragma Singleton\n//@ pragma Internal\nimport QtQuick\n  import \"root:/services\" as S // x\n"
         "import \"root:\"\nItem {\n  import \"root:/no\"\n}\n");
  t.file("modules/bar/alpha.qml", "import \"root://\"\nItem {}\n");
  t.file("modules/bar/Plain.qml", "import QtQuick\nItem {\npragma Singleton\n}\n");
  t.file("modules/bar/Crlf.qml", "import \"root:/a\"\r\nItem {\r\n}\r\n");
  // The lone quote in the second import has no partner, so that line is kept as it is. Without a
  // brace there is no body, hence the two line feeds at the end of its rewrite.
  t.file("modules/bar/Open.qml", "import \"root:/a\"\nimport \"x\n");
  t.file("modules/bar/\xC3\x89lan.qml", "Item {}\n");
  // The byte \xff is not valid UTF-8, so the file must be missing from the list, the rewrites and
  // the qmldir, despite its root import.
  t.file("modules/bar/Bad.qml", "import \"root:/a\"\n\xff\n");
  t.file("modules/bar/notes.txt", "x");
  fs::create_directories(t.root / "modules/bar/Dir.qml");
  auto s = t.scan("modules/bar");
  EXPECT_EQ(s.dir, t.path("modules/bar"));
  // Names sort by bytes: upper case, then lower case, then the \xC3 that begins É.
  EXPECT_EQ(s.qml_files, (std::vector<std::string>{t.path("modules/bar/Crlf.qml"), t.path("modules/bar/Open.qml"),
                                                   t.path("modules/bar/Plain.qml"), t.path("modules/bar/Zeta.qml"),
                                                   t.path("modules/bar/alpha.qml"),
                                                   t.path("modules/bar/\xC3\x89lan.qml")}));
  // Plain.qml and Élan.qml import nothing from the root, so six files give four rewrites.
  ASSERT_EQ(s.rewrites.size(), 4u);
  EXPECT_EQ(s.rewrites[0], std::make_pair(t.path("modules/bar/Crlf.qml"), std::string("import \"../../a\"\nItem {\n}\n")));
  EXPECT_EQ(s.rewrites[1],
            std::make_pair(t.path("modules/bar/Open.qml"), std::string("import \"../../a\"\nimport \"x\n\n")));
  EXPECT_EQ(s.rewrites[2].second,
            "pragma Singleton\n//@ pragma Internal\nimport QtQuick\n  import \"../../services\" as S // x\n"
            "import \"../../\"\nItem {\n  import \"root:/no\"\n}\n");
  EXPECT_EQ(s.rewrites[3].second, "import \"../../\"\nItem {}\n");
  ASSERT_TRUE(s.synthesized_qmldir);
  EXPECT_EQ(s.synthesized_qmldir->first, t.path("modules/bar/qmldir"));
  EXPECT_EQ(s.synthesized_qmldir->second,
            "module qs.modules.bar\nCrlf 1.0 Crlf.qml\nOpen 1.0 Open.qml\nPlain 1.0 Plain.qml\n"
            "internal singleton Zeta 1.0 Zeta.qml\n\xC3\x89lan 1.0 \xC3\x89lan.qml\n");
}

TEST(QmlScan, TheRootADashAnOwnQmldirAndOutside) {
  Tree t;
  t.file("Bar.qml", "import \"root:/\"\nItem {}\n");
  auto s = t.scan("");
  ASSERT_EQ(s.rewrites.size(), 1u);
  EXPECT_EQ(s.rewrites[0].second, "import \".\"\nItem {}\n");
  EXPECT_EQ(s.synthesized_qmldir->second, "module qs\nBar 1.0 Bar.qml\n");

  t.file("my-dir/Thing.qml", "Item {}\n");
  EXPECT_EQ(t.scan("my-dir").synthesized_qmldir->second, "Thing 1.0 Thing.qml\n");

  t.file("svc/qmldir", "module own\n");
  t.file("svc/Audio.qml", "import \"root:/x\"\nItem {}\n");
  s = t.scan("svc");
  // A qmldir of its own only stops the synthesized one; imports are still rewritten.
  EXPECT_FALSE(s.synthesized_qmldir);
  ASSERT_EQ(s.rewrites.size(), 1u);
  EXPECT_EQ(s.rewrites[0].second, "import \"../x\"\nItem {}\n");

  t.file("tools/lower.qml", "Item {}\n");
  EXPECT_EQ(t.scan("tools").synthesized_qmldir->second, "module qs.tools\n");
  EXPECT_TRUE(t.scan("tools").rewrites.empty());

  testkit::write_file(t.box.root / "elsewhere/Far.qml", "import \"root:/x\"\nItem {}\n");
  s = scan_qml_dir((t.box.root / "elsewhere").string(), t.root.string());
  // Outside the root the depth is 0, so no "../" is added, and there is no module line either.
  EXPECT_EQ(s.rewrites[0].second, "import \"x\"\nItem {}\n");
  EXPECT_EQ(s.synthesized_qmldir->second, "Far 1.0 Far.qml\n");

  s = t.scan("missing");
  EXPECT_TRUE(s.qml_files.empty());
  EXPECT_FALSE(s.synthesized_qmldir);
}

}  // namespace
}  // namespace accel::prewarm
