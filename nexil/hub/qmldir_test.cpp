/*
 * Checks the qmldir writer and its name rule, partly with made-up paths and partly with files
 * written into a sandbox, where headers are really read. Output is compared as one whole string,
 * so a line too many fails a case just as a wrong word does. The name rule is tested twice:
 * directly through qmlFileName, and through the lines synthQmldir leaves out.
 */
#include "nexil/hub/qmldir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "tests/testkit/testkit.h"

namespace nexil::hub {
namespace {

namespace fs = std::filesystem;

TEST(SynthQmldir, ModuleLineOnlyForAModulePathTheShellCanImport) {
  const struct {
    std::string path;
    std::string first;
  } cases[] = {
      {"modules/clock", "module qs.modules.clock\n"},
      {"modules/clock/lib_2/Face", "module qs.modules.clock.lib_2.Face\n"},
      {"modules/my-plugin", ""},
      {"modules/clock/.cache", ""},
      {"modules/clöck", ""},
      {"", ""},
  };
  // With no files the output is the module line alone, so an empty result means the path did not
  // match the pattern.
  for (const auto& c : cases) {
    EXPECT_EQ(synthQmldir(c.path, {}), c.first) << c.path;
  }
}

TEST(SynthQmldir, FilesInPathOrderWithTheirDeclaredPragmas) {
  testkit::Sandbox box;
  const fs::path dir = box.root / "lib";
  // (file, header) -> the words in front of its line
  const struct {
    std::string name;
    // Both.qml shows that a line is trimmed, carriage return included, before it is compared. In
    // Commented.qml the brace inside a comment still ends the header, while the one on
    // Braced.qml's import line does not. Partial.qml needs the whole line to match exactly, so a
    // trailing semicolon or a lower-case "internal" declares nothing.
    std::string text;
    std::string words;
  } cases[] = {
      {"Single.qml", "pragma Singleton\nimport QtQuick\nItem {}\n", "singleton "},
      {"Both.qml", "import QtQuick\n//@ pragma Internal\n\t pragma Singleton  \r\nQtObject {\n}\n", "internal singleton "},
      {"Hidden.qml", "//@ pragma Internal\nItem {}\n", "internal "},
      {"Late.qml", "import QtQuick\nItem {\n}\npragma Singleton\n", ""},
      {"Braced.qml", "import \"x\" as X { }\npragma Singleton\nItem {}\n", "singleton "},
      {"Commented.qml", "// {\npragma Singleton\nItem {}\n", ""},
      {"Partial.qml", "// pragma Singleton\npragma Singleton;\n//@ pragma internal\nItem {}\n", ""},
      {"Empty.qml", "", ""},
      {"NoBrace.qml", "import QtQuick\npragma Singleton", "singleton "},
  };
  std::vector<std::string> files;
  // All files share one directory, so the map's key order equals the whole-path order synthQmldir
  // sorts by, whatever the order of the pushes.
  std::map<std::string, std::string> want;
  for (const auto& c : cases) {
    testkit::write_file(dir / c.name, c.text);
    files.push_back((dir / c.name).string());
    const std::string base = c.name.substr(0, c.name.size() - 4);
    want[c.name] = c.words + base + " 1.0 " + base + ".qml\n";
  }
  // Unreadable: gone, or a directory by that name.
  files.push_back((dir / "Gone.qml").string());
  // A failed read costs only the words in front; the line itself stays.
  want["Gone.qml"] = "Gone 1.0 Gone.qml\n";
  fs::create_directories(dir / "Folder.qml");
  files.push_back((dir / "Folder.qml").string());
  want["Folder.qml"] = "Folder 1.0 Folder.qml\n";
  // Nothing but a regular file of at most 1 MiB is read: a FIFO, a link
  // to /dev/zero and a file one byte over declare nothing, at once.
  ASSERT_EQ(::mkfifo((dir / "Pipe.qml").c_str(), 0644), 0);
  // No process writes to this FIFO, so an ordinary blocking open would hang the test rather than
  // fail it.
  files.push_back((dir / "Pipe.qml").string());
  want["Pipe.qml"] = "Pipe 1.0 Pipe.qml\n";
  fs::create_symlink("/dev/zero", dir / "Zero.qml");
  files.push_back((dir / "Zero.qml").string());
  want["Zero.qml"] = "Zero 1.0 Zero.qml\n";
  const std::string header = "pragma Singleton\n";
  // The header is 17 bytes, so 1048559 line feeds bring the file to exactly 1048576 bytes, the
  // largest size still read.
  testkit::write_file(dir / "Full.qml", header + std::string((1 << 20) - header.size(), '\n'));
  files.push_back((dir / "Full.qml").string());
  want["Full.qml"] = "singleton Full 1.0 Full.qml\n";
  testkit::write_file(dir / "Over.qml", header + std::string((1 << 20) + 1 - header.size(), '\n'));
  files.push_back((dir / "Over.qml").string());
  want["Over.qml"] = "Over 1.0 Over.qml\n";

  std::string expected = "module qs.modules.x.lib\n";
  for (const auto& [name, line] : want) expected += line;  // byte order of the names
  EXPECT_EQ(synthQmldir("modules/x/lib", files), expected);
}

TEST(SynthQmldir, NamesThatAreNoTypeNamesWriteNoLine) {
  // A name with a line feed would add directives of its own.
  EXPECT_EQ(synthQmldir("modules/a", {"/t/a/Main.qml", "/t/a/A\nplugin evil\n.qml",
                                      "/t/a/Zed.qml\nsingleton Fake 1.0 Fake.qml", "/t/a/My Item.qml"}),
            "module qs.modules.a\nMain 1.0 Main.qml\n");
}

// Sorting by file name alone would put Alpha first; the directory decides before the name does.
TEST(SynthQmldir, SortsByWholePath) {
  EXPECT_EQ(synthQmldir("modules/a", {"/t/b/Alpha.qml", "/t/a/Zed.qml", "/t/a/Beta.qml"}),
            "module qs.modules.a\nBeta 1.0 Beta.qml\nZed 1.0 Zed.qml\nAlpha 1.0 Alpha.qml\n");
}

TEST(QmlFileName, ATypeNameAndTheSuffix) {
  const struct {
    std::string_view name;
    bool want;
  } cases[] = {
      {"Bar.qml", true},          {"A.qml", true},          {"Z9_x.qml", true},        {"Z9_-.qml", false},
      {"bar.qml", false},         {".qml", false},          {"Bar.QML", false},        {"Bar.qml~", false},
      {"Bar.js", false},          {"\xc3\x84.qml", false},  {"_Bar.qml", false},       {"", false},
      {"A\nplugin evil\n.qml", false}, {"My Item.qml", false}, {"Bar.x.qml", false}, {"Bar\t.qml", false},
  };
  // Only the last ".qml" is removed, so "Bar.x.qml" fails on the dot that is left.
  for (const auto& c : cases) EXPECT_EQ(qmlFileName(c.name), c.want) << c.name;
}

}  // namespace
}  // namespace nexil::hub
