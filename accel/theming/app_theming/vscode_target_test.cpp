/*
 * Runs the editor update against throwaway home and configuration trees and compares the files
 * left behind byte for byte, together with the error text. A test builds a world, makes the
 * folders that mark an editor as installed, writes any starting files, runs a pass with a JSON
 * text of switches, then reads the results. Several tests run a second pass in the same world, to
 * show that it rewrites nothing or that switching off undoes what switching on did. The failure
 * tests take the other side: an error found while planning leaves the files as they were, while
 * one met during the writes stops at that point. The commit test also uses a global hook, which it
 * has to reset before it goes on.
 */
#include "accel/theming/app_theming/vscode_target.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "accel/theming/vscode/package.h"
#include "accel/theming/vscode/theme.h"
#include "tests/testkit/testkit.h"

namespace accel {
namespace {

namespace fs = std::filesystem;
using app_theming::Json;
using app_theming::Result;

// Folds success and failure into one string, so a single comparison checks both and a mismatch
// prints the actual message.
std::string error_of(const Result<void>& r) { return r ? "" : r.error().text; }

// What a pass with the dark theme leaves when the editor had no settings file; a file holding an
// empty object and a line feed ends up with the same bytes.
const std::string kNewSettings = "{\n  \"workbench.colorTheme\": \"nexil Material\"\n}\n";
const std::string kLightName = "nexil Material Light";

// A sandboxed home in which a test installs editors by making their
// configuration folders.
struct VscodeWorld {
  // The sandbox is a member, so worlds built one after another in a loop share no files.
  testkit::Sandbox box;
  // With no palette entries a pass picks the dark theme; a test that wants the light one assigns a
  // light background first.
  gotheme::StringMap palette, scss{{"term5", "#b16286"}};

  fs::path config() const { return box.config; }
  // Makes the folder alone. The User folder and settings.json below it are left for the pass to
  // create.
  void install(const std::string& name) { fs::create_directories(box.config / name); }
  fs::path settings(const std::string& name) const { return box.config / name / "User/settings.json"; }
  fs::path ext(const std::string& dir) const { return box.home / dir; }
  fs::path theme_file(const std::string& dir, bool light = false) const {
    return ext(dir) / "nexil-material-theme/themes" /
           (light ? "nexil-material-light-color-theme.json" : "nexil-material-color-theme.json");
  }
  // The parse result is dereferenced unchecked, so `switches` must be valid JSON. The default
  // names no switch, which leaves them on.
  Result<void> run(const std::string& switches = "{}") const {
    return vscode::apply_native(box.home.string(), box.config.string(), *jsonvalue::parse(switches), palette,
                                scss);
  }
  std::string read(const fs::path& p) const { return testkit::read_file(p); }
  void put(const fs::path& p, const std::string& text) const { testkit::write_file(p, text); }

  // Every file under HOME with its bytes, to show that nothing changed.
  std::map<std::string, std::string> snapshot() const {
    // Directories are not recorded, so two equal snapshots speak for files and their bytes, not
    // for folders made in between.
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(box.home))
      if (e.is_regular_file()) out[e.path().string()] = read(e.path());
    return out;
  }
};

// Walks the settings edit through both directions. Switching on moves the user's theme into
// nexil.previousColorTheme: Monokai is remembered and replaced. Switching off puts it back and
// drops the extra member. A theme of the other kind is swapped without being remembered, and a
// value that is not a string, such as 5, is overwritten with nothing remembered. If the user has
// since picked Solarized, switching off keeps that choice and removes just the remembered Monokai.
// Comments and spacing around the edited members survive, because the text is edited in place and
// not printed anew.
TEST(VscodeApply, SettingsFollowTheSwitch) {
  struct Case {
    std::string name, before;
    bool on;
    std::string after;
  } cases[] = {
      {"on, nothing chosen", "{}\n", true, "{\n  \"workbench.colorTheme\": \"nexil Material\"\n}\n"},
      {"on, not a string", "{\"workbench.colorTheme\": 5}", true, "{\"workbench.colorTheme\": \"nexil Material\"}"},
      {"on, ours of the other kind", "{\"workbench.colorTheme\": \"nexil Material Light\", \"nexil.previousColorTheme\": \"X\"}",
       true, "{\"workbench.colorTheme\": \"nexil Material\", \"nexil.previousColorTheme\": \"X\"}"},
      {"on, the user's own", "{\n  // mine\n  \"workbench.colorTheme\": \"Monokai\"\n}\n", true,
       // A member goes in before the last brace, its comma first.
       "{\n  // mine\n  \"workbench.colorTheme\": \"nexil Material\"\n,\n  \"nexil.previousColorTheme\": \"Monokai\"\n}\n"},
      {"off, ours with one remembered", "{\"workbench.colorTheme\": \"nexil Material\", \"nexil.previousColorTheme\": \"Monokai\"}",
       false, "{\"workbench.colorTheme\": \"Monokai\"}"},
      {"off, ours with none remembered", "{\"a\": 1, \"workbench.colorTheme\": \"nexil Material Light\", \"nexil.previousColorTheme\": \"\"}",
       false, "{\"a\": 1}"},
      {"on, a comma before a comment", "{\"x\": 1, // note\n}", true,
       "{\"x\": 1, // note\n\n  \"workbench.colorTheme\": \"nexil Material\"\n}"},
      {"off, the user's own", "{\"workbench.colorTheme\": \"Solarized\", \"nexil.previousColorTheme\": \"Monokai\"}", false,
       "{\"workbench.colorTheme\": \"Solarized\"}"},
  };
  for (const Case& c : cases) {
    VscodeWorld w;
    w.install("Code");
    w.put(w.settings("Code"), c.before);
    // The off cases use the switch of this one editor and leave the family switch alone. A failed
    // ASSERT leaves the whole test, so the remaining cases are then not run.
    ASSERT_EQ(error_of(w.run(c.on ? "{}" : R"({"vscodeEditors":{"code":false}})")), "") << c.name;
    EXPECT_EQ(w.read(w.settings("Code")), c.after) << c.name;
  }
}

TEST(VscodeApply, InstallsOnceAndThenWritesNothing) {
  VscodeWorld w;
  w.install("Code");
  w.install("Cursor");
  fs::create_directories(w.config() / "Windsurf - Next");  // installed for the engine without User
  ASSERT_EQ(error_of(w.run()), "");
  // Three installed editors end up with the same new settings, including the one whose
  // configuration folder had no User folder yet.
  for (const char* name : {"Code", "Cursor", "Windsurf - Next"}) EXPECT_EQ(w.read(w.settings(name)), kNewSettings) << name;
  const fs::path d = w.ext(".vscode/extensions/nexil-material-theme");
  EXPECT_EQ(w.read(d / "package.json"), vscode::extension_manifest());
  EXPECT_EQ(w.read(w.theme_file(".vscode/extensions")), vscode::render_theme(w.palette, &w.scss));
  // A pass writes the theme file of the palette's own kind, so the light file does not exist yet.
  EXPECT_FALSE(fs::exists(w.theme_file(".vscode/extensions", true)));
  // The registry is written compactly with sorted keys. The sandbox path is pasted in as it is, so
  // this comparison holds while that path needs no JSON escaping.
  EXPECT_EQ(w.read(w.ext(".vscode/extensions/extensions.json")),
            R"([{"identifier":{"id":"nexil.nexil-material-theme"},"location":{"$mid":1,"path":")" + d.string() +
                R"(","scheme":"file"},"relativeLocation":"nexil-material-theme","version":"1.0.0"}])");
  EXPECT_FALSE(fs::exists(w.ext(".aide"))) << "a fork not installed is left alone";

  // The same pass again: every file as it was, inode and time.
  std::map<std::string, std::pair<ino_t, timespec>> stamps;
  // Comparing bytes alone would miss a rewrite with equal content. A file replaced by a new one
  // gets another inode, and one written in place gets another time.
  for (const auto& [path, _] : w.snapshot()) {
    const struct stat st = testkit::lstat_of(path);
    stamps[path] = {st.st_ino, st.st_mtim};
  }
  ASSERT_EQ(error_of(w.run()), "");
  for (const auto& [path, stamp] : stamps) {
    const struct stat st = testkit::lstat_of(path);
    EXPECT_EQ(st.st_ino, stamp.first) << path;
    EXPECT_EQ(st.st_mtim.tv_nsec, stamp.second.tv_nsec) << path;
  }

  // A light palette: the light file and label, the dark file kept.
  w.palette = {{"background", "#fafafa"}};
  // This pass changes the label in settings that already hold the dark one. Since that label was
  // not the user's, the expected text has no remembered theme.
  ASSERT_EQ(error_of(w.run()), "");
  EXPECT_EQ(w.read(w.settings("Code")), "{\n  \"workbench.colorTheme\": \"" + kLightName + "\"\n}\n");
  EXPECT_EQ(w.read(w.theme_file(".vscode/extensions", true)), vscode::render_theme(w.palette, &w.scss));
  EXPECT_TRUE(fs::exists(w.theme_file(".vscode/extensions")));
}

TEST(VscodeApply, OnThenOffGivesTheUsersFileBack) {
  VscodeWorld w;
  w.install("Code");
  // Holds what strict JSON forbids, two kinds of comment and a trailing comma in the array, so the
  // round trip also shows that these are read and kept.
  const std::string mine = "{\n  // my theme\n  \"workbench.colorTheme\": \"Monokai\", /* kept */\n  \"x\": [1,2,]\n}\n";
  w.put(w.settings("Code"), mine);
  // This entry is already compact and its keys are in sorted order. That is why it can come back
  // byte for byte below, although the registry is parsed and printed again.
  w.put(w.ext(".vscode/extensions/extensions.json"), R"([{"identifier":{"id":"other.ext"},"version":"2"}])");
  ASSERT_EQ(error_of(w.run()), "");
  // Uses the family switch, which has to undo settings, registry entry and extension files just as
  // an editor's own switch does.
  ASSERT_EQ(error_of(w.run(R"({"enableVSCode":false})")), "");
  // Every byte of the user's back, but for the line feed that came with
  // the remembered theme's member.
  EXPECT_EQ(w.read(w.settings("Code")), "{\n  // my theme\n  \"workbench.colorTheme\": \"Monokai\", /* kept */\n  \"x\": [1,2,]\n\n}\n");
  EXPECT_EQ(w.read(w.ext(".vscode/extensions/extensions.json")), R"([{"identifier":{"id":"other.ext"},"version":"2"}])");
  const fs::path d = w.ext(".vscode/extensions/nexil-material-theme");
  EXPECT_FALSE(fs::exists(d / "package.json"));
  EXPECT_FALSE(fs::exists(w.theme_file(".vscode/extensions")));
  EXPECT_TRUE(fs::is_directory(d / "themes")) << "directories stay";
}

TEST(VscodeApply, SwitchesAndWhatTheyLeaveAlone) {
  VscodeWorld w;
  // The family switch is checked even with no editor installed, and the string "false" is refused,
  // not taken for a boolean.
  EXPECT_EQ(error_of(w.run(R"({"enableVSCode":"false"})")), "invalid boolean /enableVSCode");
  EXPECT_EQ(error_of(w.run(R"({"vscodeEditors":{"cursor":1}})")), "") << "no fork installed: nothing read";
  w.install("Cursor");
  // The same switches that passed a moment ago now fail, because an editor's own switch is read
  // once its configuration folder exists.
  EXPECT_EQ(error_of(w.run(R"({"vscodeEditors":{"cursor":1}})")), "invalid boolean /vscodeEditors/cursor");
  EXPECT_FALSE(fs::exists(w.settings("Cursor")));
  // All off: the per-editor switch is not read, nothing is written.
  EXPECT_EQ(error_of(w.run(R"({"enableVSCode":false,"vscodeEditors":{"cursor":1}})")), "");
  EXPECT_FALSE(fs::exists(w.settings("Cursor")));
  EXPECT_FALSE(fs::exists(w.ext(".cursor")));
  // The leftovers of an editor no longer installed are not touched.
  w.put(w.ext(".vscode/extensions/nexil-material-theme/package.json"), vscode::extension_manifest());
  // Cursor is installed here but Code is not, so the manifest under .vscode has no installed
  // editor that would lead to its removal.
  EXPECT_EQ(error_of(w.run(R"({"enableVSCode":false})")), "");
  EXPECT_TRUE(fs::exists(w.ext(".vscode/extensions/nexil-material-theme/package.json")));
  // Switch names differ from keys for some forks.
  w.install("Void");
  // The folder is called Void but the switch is voidEditor. Cursor is not named in these switches,
  // so the same pass turns it on, as the last check shows.
  ASSERT_EQ(error_of(w.run(R"({"vscodeEditors":{"voidEditor":false}})")), "");
  EXPECT_FALSE(fs::exists(w.settings("Void")));
  EXPECT_EQ(w.read(w.settings("Cursor")), kNewSettings);
}

// Code - OSS and VSCodium both load extensions from .vscode-oss/extensions. Removing the extension
// for the one switched off would take it from the other as well, so the folder's contents follow
// whether some editor using it is on.
TEST(VscodeApply, ASharedExtensionsFolderStaysWhileOneEditorUsesIt) {
  VscodeWorld w;
  w.install("Code - OSS");
  w.install("VSCodium");
  w.put(w.settings("VSCodium"), "{\"workbench.colorTheme\": \"nexil Material\"}");
  ASSERT_EQ(error_of(w.run(R"({"vscodeEditors":{"codeOss":true,"codium":false}})")), "");
  // Settings are not shared, so VSCodium still loses the theme here. Nothing was remembered, hence
  // the member goes and an empty object remains.
  EXPECT_EQ(w.read(w.settings("VSCodium")), "{}");
  EXPECT_EQ(w.read(w.settings("Code - OSS")), kNewSettings);
  EXPECT_TRUE(fs::exists(w.ext(".vscode-oss/extensions/nexil-material-theme/package.json")));
  EXPECT_NE(w.read(w.ext(".vscode-oss/extensions/extensions.json")).find("nexil.nexil-material-theme"), std::string::npos);
}

// The registry is parsed and printed again, so other entries keep their values but not their
// layout. Keys come out sorted, 1.50 becomes 1.5 while 1.0 stays 1.0, the 23-digit integer keeps
// its digits, and the escaped é becomes the letter itself. The bare 7, which is no extension
// entry, keeps its place, and the new entry goes behind it.
TEST(VscodeApply, TheRegistryKeepsOthersEntriesAsParsed) {
  VscodeWorld w;
  w.install("Code");
  const fs::path registry = w.ext(".vscode/extensions/extensions.json");
  w.put(registry, "[\n  {\"version\": \"1.50\", \"identifier\": {\"id\": \"a.b\"}, \"n\": 1.50, \"f\": 1.0,"
                  " \"big\": 12345678901234567890123, \"s\": \"\\u00e9\\n\"},\n  7\n]\n");
  ASSERT_EQ(error_of(w.run()), "");
  const std::string once = w.read(registry);
  // Compares the beginning only, since the rest of the new entry contains the sandbox path.
  EXPECT_TRUE(once.starts_with(
      R"([{"big":12345678901234567890123,"f":1.0,"identifier":{"id":"a.b"},"n":1.5,"s":"é\n","version":"1.50"},7,{"identifier")"))
      << once;
  // With the entry listed, a second pass must leave the file alone; the same inode shows that it
  // was not replaced.
  const ino_t inode = testkit::lstat_of(registry).st_ino;
  ASSERT_EQ(error_of(w.run()), "");
  EXPECT_EQ(w.read(registry), once);
  EXPECT_EQ(testkit::lstat_of(registry).st_ino, inode);
}

// Puts one obstacle in front of the pass and expects an exact message with no file changed. Setup
// and expected text are functions because most paths exist only once the case's own world has been
// made.
TEST(VscodeApply, FailuresChangeNothing) {
  struct Case {
    std::string name;
    std::function<void(VscodeWorld&)> setup;
    std::function<std::string(const VscodeWorld&)> want;
  } cases[] = {
      {"a foreign manifest",
       [](VscodeWorld& w) {
         // The name matches but the publisher does not, which is enough for the manifest to count
         // as someone else's.
         w.put(w.ext(".vscode/extensions/nexil-material-theme/package.json"),
               R"({"name":"nexil-material-theme","publisher":"someone"})");
       },
       [](const VscodeWorld& w) {
         return "foreign editor extension \"" + w.ext(".vscode/extensions/nexil-material-theme/package.json").string() + "\"";
       }},
      {"a foreign theme file",
       [](VscodeWorld& w) { w.put(w.theme_file(".vscode/extensions"), R"({"name":"Monokai"})"); },
       [](const VscodeWorld& w) { return "foreign editor theme \"" + w.theme_file(".vscode/extensions").string() + "\""; }},
      {"an empty settings file", [](VscodeWorld& w) { w.put(w.settings("Code"), ""); },
       [](const VscodeWorld&) { return std::string("EOF while parsing a value at line 1 column 0"); }},
      {"a duplicate key",
       [](VscodeWorld& w) { w.put(w.settings("Code"), R"({"workbench.colorTheme":"a","workbench.colorTheme":"b"})"); },
       [](const VscodeWorld&) { return std::string("duplicate JSON key workbench.colorTheme"); }},
      {"an unterminated comment", [](VscodeWorld& w) { w.put(w.settings("Code"), "{} /* open"); },
       [](const VscodeWorld&) { return std::string("unterminated JSON comment"); }},
      {"a registry that is not an array", [](VscodeWorld& w) { w.put(w.ext(".vscode/extensions/extensions.json"), "{}"); },
       [](const VscodeWorld&) { return std::string("invalid type: map, expected a sequence at line 1 column 0"); }},
      {"a linked settings file",
       [](VscodeWorld& w) {
         // The link points to valid JSON, so the refusal comes from the link and not from the
         // content. Error 40 is ELOOP on Linux.
         w.put(w.box.root / "real.json", "{}");
         fs::create_directories(w.settings("Code").parent_path());
         fs::create_symlink(w.box.root / "real.json", w.settings("Code"));
       },
       [](const VscodeWorld&) { return std::string("Too many levels of symbolic links (os error 40)"); }},
  };
  for (const Case& c : cases) {
    VscodeWorld w;
    w.install("Code");
    // A second, healthy editor shows that a problem with Code also holds back the changes meant
    // for Cursor.
    w.install("Cursor");
    c.setup(w);
    // Taken after the setup, so the obstacle itself belongs to the expected state.
    const auto before = w.snapshot();
    EXPECT_EQ(error_of(w.run()), c.want(w)) << c.name;
    EXPECT_EQ(w.snapshot(), before) << c.name << ": no file of any editor changed";
  }
  // Under a disabled editor a foreign manifest is left, silently.
  VscodeWorld w;
  w.install("Code");
  const fs::path m = w.ext(".vscode/extensions/nexil-material-theme/package.json");
  w.put(m, R"({"name":"nexil-material-theme","publisher":"someone"})");
  EXPECT_EQ(error_of(w.run(R"({"enableVSCode":false})")), "");
  EXPECT_EQ(w.read(m), R"({"name":"nexil-material-theme","publisher":"someone"})");
}

// Tests' edit at the moment of the first write's last look.
std::function<void()>& race() {
  // Keeps the edit in a static, so that the hook lambdas below can reach it without capturing
  // anything.
  static std::function<void()> f;
  return f;
}

TEST(VscodeApply, CommitChecksEveryFileAgainstWhatWasRead) {
  VscodeWorld w;
  w.install("Code");
  w.put(w.settings("Code"), "{}");
  race() = [&w] { w.put(w.settings("Code"), "{\"edited\": true}"); };
  app_theming::files::detail::set_before_check_for_test([] {
    // The exchange empties the slot before the edit runs, so it happens at the first check and
    // later checks find nothing to call.
    if (auto f = std::exchange(race(), nullptr)) f();
  });
  EXPECT_EQ(error_of(w.run()), "theme file changed during update: \"" + w.settings("Code").string() + "\"");
  // The hook is global and would stay set for later runs in this process. The check above is an
  // EXPECT, so this reset is reached even when it fails.
  app_theming::files::detail::set_before_check_for_test(nullptr);
  EXPECT_EQ(w.read(w.settings("Code")), "{\"edited\": true}");
  EXPECT_FALSE(fs::exists(w.ext(".vscode"))) << "nothing written after it";

  // A directory where a later planned file belongs by commit time: the
  // writes before it stay, nothing after it is made.
  VscodeWorld v;
  v.install("Code");
  const fs::path registry = v.ext(".vscode/extensions/extensions.json");
  // The registry does not exist while the pass is planned. The directory appears at the check
  // before the first write, so the planned write is what runs into it.
  race() = [&] { fs::create_directories(registry); };
  app_theming::files::detail::set_before_check_for_test([] {
    if (auto f = std::exchange(race(), nullptr)) f();
  });
  EXPECT_EQ(error_of(v.run()), "refusing nonregular theme output");
  app_theming::files::detail::set_before_check_for_test(nullptr);
  // Shows the order of the writes: the settings go first, then the registry, and the manifest is
  // not written ahead of it.
  EXPECT_EQ(v.read(v.settings("Code")), kNewSettings);
  EXPECT_TRUE(fs::is_directory(registry));
  EXPECT_FALSE(fs::exists(v.ext(".vscode/extensions/nexil-material-theme/package.json")));

  // Found while planning, it stops everything.
  VscodeWorld p;
  p.install("Code");
  // The directory is there before the pass starts, so the error comes from planning, with a
  // different message, and the settings are not written either.
  fs::create_directories(p.theme_file(".vscode/extensions"));
  EXPECT_EQ(error_of(p.run()), "nonregular theme file \"" + p.theme_file(".vscode/extensions").string() + "\"");
  EXPECT_FALSE(fs::exists(p.settings("Code")));
}

// The registry is JSON and records the extension's path as text, which a path with the byte 0xFF
// cannot become. The message shows that byte escaped as \xFF.
TEST(VscodeApply, ANonUtf8HomeCannotBeRecorded) {
  VscodeWorld w;
  w.install("Code");
  const fs::path home = w.box.root / "h\xff";
  fs::create_directories(home);
  auto r = vscode::apply_native(home.string(), w.box.config.string(), Json(), {}, {});
  EXPECT_EQ(error_of(r), "non-UTF-8 editor extension path \"" + (w.box.root.string()) +
                             "/h\\xFF/.vscode/extensions/nexil-material-theme\"");
  EXPECT_FALSE(fs::exists(w.settings("Code")));
  // With our entry already listed there is nothing to record.
  testkit::write_file(home / ".vscode/extensions/extensions.json",
                      R"([{"identifier":{"id":"nexil.nexil-material-theme"}}])");
  // The listed entry holds nothing but the identifier, and that is enough: no path has to be
  // recorded, so the same home now works and the settings are written.
  EXPECT_EQ(error_of(vscode::apply_native(home.string(), w.box.config.string(), Json(), {}, {})), "");
  EXPECT_EQ(testkit::read_file(w.settings("Code")), kNewSettings);
}

}  // namespace
}  // namespace accel
