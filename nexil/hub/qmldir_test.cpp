#include "nexil/hub/qmldir.h"

#include <gtest/gtest.h>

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
  std::map<std::string, std::string> want;
  for (const auto& c : cases) {
    testkit::write_file(dir / c.name, c.text);
    files.push_back((dir / c.name).string());
    const std::string base = c.name.substr(0, c.name.size() - 4);
    want[c.name] = c.words + base + " 1.0 " + base + ".qml\n";
  }
  // Unreadable: gone, or a directory by that name.
  files.push_back((dir / "Gone.qml").string());
  want["Gone.qml"] = "Gone 1.0 Gone.qml\n";
  fs::create_directories(dir / "Folder.qml");
  files.push_back((dir / "Folder.qml").string());
  want["Folder.qml"] = "Folder 1.0 Folder.qml\n";

  std::string expected = "module qs.modules.x.lib\n";
  for (const auto& [name, line] : want) expected += line;  // byte order of the names
  EXPECT_EQ(synthQmldir("modules/x/lib", files), expected);
}

TEST(SynthQmldir, SortsByWholePath) {
  EXPECT_EQ(synthQmldir("modules/a", {"/t/b/Alpha.qml", "/t/a/Zed.qml", "/t/a/Beta.qml"}),
            "module qs.modules.a\nBeta 1.0 Beta.qml\nZed 1.0 Zed.qml\nAlpha 1.0 Alpha.qml\n");
}

TEST(QmlFileName, CapitalFirstFourCharactersAndTheSuffix) {
  const struct {
    std::string_view name;
    bool want;
  } cases[] = {
      {"Bar.qml", true}, {"A.qml", true},    {"Z9_-.qml", true}, {"bar.qml", false},  {".qml", false},
      {"Bar.QML", false}, {"Bar.qml~", false}, {"Bar.js", false},  {"\xc3\x84.qml", false}, {"_Bar.qml", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(qmlFileName(c.name), c.want) << c.name;
}

}  // namespace
}  // namespace nexil::hub
