/*
 * Checks the hub's item validation by building small repositories on disk and comparing what
 * Validate reports with the expected messages. A test starts from a sound item made by HubFixture,
 * changes or removes one part of it, then calls Validate and reads Errors, Warnings and the
 * returned entries. Rules that show in those results alone go through a table of cases and a
 * shared runner. Tests that look inside an entry, scan the whole repository or let validation
 * write files drive the fixture themselves. Message lists are mostly compared whole, so an extra
 * message or a changed order fails as well.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "nexil/hub/qmldir.h"
#include "nexil/hub/repo.h"
#include "nexil/hub/repo_testing.h"

namespace nexil::hub {
namespace {

namespace fs = std::filesystem;
using repotest::HubFixture;
using repotest::pngHeader;
using Lines = std::vector<std::string>;

// One row of a table test. The setup gets a fresh fixture and returns the folder to validate. Both
// message lists are complete: leaving warnings out asserts that there are none.
struct Case {
  std::string name;
  std::function<fs::path(HubFixture&)> setup;  // the item folder
  Lines errors;
  Lines warnings = {};
  int valid = -1;  // entries returned; -1: one when there is no error
};

// Builds a new fixture for each case, so files and messages from one row can't reach the next. The
// checks are EXPECT, not ASSERT, so a failing row doesn't hide the rows after it, and the case
// name tells which one failed.
void run(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    HubFixture f;
    const fs::path folder = c.setup(f);
    auto valid = f.repo.Validate({folder.string()});
    EXPECT_EQ(f.repo.Errors, c.errors) << c.name;
    EXPECT_EQ(f.repo.Warnings, c.warnings) << c.name;
    // The nested conditional reads as: the explicit count if there is one, else 1 without errors
    // and 0 with errors. "no README" has only a warning, so it expects 1; "version" has errors, so
    // it expects 0; "bad id" has an error but sets 1 itself.
    EXPECT_EQ(valid.size(), c.valid >= 0 ? static_cast<std::size_t>(c.valid) : c.errors.empty() ? 1u : 0u) << c.name;
  }
}

// Takes the fixture's default hub.json and adds or replaces one key, so a case differs from a
// sound item in that key alone. A null value is stored as a present key, which the null tags case
// relies on.
nlohmann::json hubWith(const std::string& key, const nlohmann::json& value) {
  nlohmann::json h = HubFixture::hub();
  h[key] = value;
  return h;
}

TEST(HubCheck, CommonRules) {
  const std::string summary = "widgets/clock/hub.json: \"summary\" is what the card says, 8-80 characters (two lines on the smallest card)";
  std::string accented;
  // In UTF-8 this letter takes two bytes, so the string is 80 characters but 160 bytes long. The
  // case passes only if the summary limit counts characters.
  for (int i = 0; i < 80; ++i) accented += "é";
  // Returns a setup function for a Case. The key and value are captured by copy because the setup
  // runs later, inside run, when these parameters are gone. The sound widget is made first and its
  // hub.json is then overwritten.
  auto withHub = [](std::string key, nlohmann::json value) {
    return [key, value](HubFixture& f) {
      auto dir = f.widget();
      f.json("widgets/clock/hub.json", hubWith(key, value));
      return dir;
    };
  };
  // The summary cases stand on both sides of each limit: 7 and 81 characters fail, 8 and 80 pass.
  // Changing only the version in hub.json gives two errors, since "1.0" is malformed and also no
  // longer equals the 1.0.0 in widget.json.
  run({
      {"sound", [](HubFixture& f) { return f.widget(); }, {}},
      {"summary of 7", withHub("summary", "Clocky!"), {summary}},
      {"summary of 8", withHub("summary", "Clocky!!"), {}},
      {"summary of 80", withHub("summary", std::string(80, 'a')), {}},
      {"summary of 81", withHub("summary", std::string(81, 'a')), {summary}},
      {"summary of 80 accented", withHub("summary", accented), {}},
      {"version", withHub("version", "1.0"),
       {"widgets/clock/hub.json: \"version\" must be x.y.z, got \"1.0\"",
        "widgets/clock/widget.json: \"version\" (1.0.0) must match hub.json (1.0)"}},
      {"authors", withHub("authors", {"-bad"}), {"widgets/clock/hub.json: \"authors\" lists GitHub handles, e.g. [\"tarnwick\"]"}},
      {"license", withHub("license", "  "),
       {"widgets/clock/hub.json: \"license\" is an SPDX id such as \"MIT\" or \"GPL-3.0-or-later\""}},
      {"seven tags", withHub("tags", {"a1", "b1", "c1", "d1", "e1", "f1", "g1"}),
       {"widgets/clock/hub.json: \"tags\": up to 6 lowercase words"}},
      {"null tags count as present", withHub("tags", nullptr), {"widgets/clock/hub.json: \"tags\": up to 6 lowercase words"}},
      {"minNexil", withHub("minNexil", "3.2"), {"widgets/clock/hub.json: \"minNexil\" must be x.y.z"}},
      {"epoch on another item", withHub("versionEpoch", 1),
       {"widgets/clock/hub.json: versionEpoch is reserved for the official ToVaN 1.4+ reset; match the native manifest "
        "and require nexil 3.2.1 or newer"}},
      {"permissions", withHub("permissions", {"process", "root"}),
       {"widgets/clock/hub.json: \"permissions\" may hold: process, network, files, inject"}},
      {"description over 600",
       [](HubFixture& f) {
         auto dir = f.widget();
         f.json("widgets/clock/widget.json", {{"name", "Clock"}, {"version", "1.0.0"}, {"description", [] {
           std::string d;
           while (d.size() < 601) d += "tick tock ";
           // The text grows by 10 characters at a time and stops at 610, so it is cut to 601, the
           // shortest length that breaks the limit of 600.
           return d.substr(0, 601);
         }()}});
         return dir;
       },
       {"widgets/clock: description: keep it under 600 characters"}},
      {"no name",
       [](HubFixture& f) {
         auto dir = f.widget();
         // A name made only of a space must be treated like a missing one.
         f.json("widgets/clock/widget.json", {{"name", " "}, {"version", "1.0.0"}});
         return dir;
       },
       {"widgets/clock/widget.json: \"name\" is required"}},
      {"no README",
       [](HubFixture& f) {
         auto dir = f.widget();
         // A missing README is a warning and not an error, so the item still gets its entry.
         fs::remove(dir / "README.md");
         return dir;
       },
       {},
       {"widgets/clock: no README.md: say what it does and how to set it up"}},
      {"bad id",
       [](HubFixture& f) { return f.widget("x"); },
       {"widgets/x: folder name is the id: 3-48 chars, lowercase letters, digits and dashes"},
       {},
       1},  // the id rule comes before the count that decides the entry
      {"outside the kind folders",
       [](HubFixture& f) {
         // The folder is empty, yet the wrong location is the one expected message: nothing is
         // said about manifests when the kind is unknown.
         fs::create_directories(f.root / "stuff/clock");
         return f.root / "stuff/clock";
       },
       {"stuff/clock: items live in one of: widgets/, themes/, nexil-themes/, webapps/, families/, components/, designs/"}},
      {"missing manifests",
       [](HubFixture& f) {
         // Both manifests are reported in one pass, hub.json first. The missing README stays
         // unmentioned here, as the case expects no warnings.
         fs::create_directories(f.root / "widgets/clock");
         return f.root / "widgets/clock";
       },
       {"widgets/clock/hub.json: missing", "widgets/clock/widget.json: missing"}},
  });
}

// A family item may carry versionEpoch 1 when minNexil is high enough. The two rounds differ only
// in minNexil and pin the limit as inclusive: 3.2.1 passes, 3.2.0 yields no entry.
TEST(HubCheck, VersionEpochOfTheFamilyReset) {
  for (const auto& [minNexil, ok] : std::vector<std::pair<std::string, bool>>{{"3.2.1", true}, {"3.2.0", false}}) {
    HubFixture f;
    auto dir = f.plugin("families", "tovan");
    nlohmann::json h = HubFixture::hub("1.5.0");
    h["provides"] = "modules/tovan";
    // The same epoch goes into plugin.json below, and the version is 1.5.0 in both manifests, so
    // no mismatch between them can decide the result.
    h["versionEpoch"] = 1;
    h["minNexil"] = minNexil;
    f.json("families/tovan/hub.json", h);
    f.json("families/tovan/plugin.json", {{"id", "tovan"}, {"name", "ToVaN"}, {"version", "1.5.0"}, {"versionEpoch", 1}});
    f.file("families/tovan/qmldir", "module qs.modules.tovan\nClock 1.0 Clock.qml\n");
    auto valid = f.repo.Validate({dir.string()});
    // ASSERT is needed because the entry at index 0 is read next; with an empty result that access
    // would be out of bounds.
    ASSERT_EQ(valid.size(), ok ? 1u : 0u) << minNexil << ::testing::PrintToString(f.repo.Errors);
    if (ok) {
      EXPECT_EQ(valid[0].item["versionEpoch"], 1);
      // For a family item the list is present but empty, which is not the same as null.
      EXPECT_EQ(valid[0].item["families"], nlohmann::json::array());
      EXPECT_EQ(valid[0].item["provides"], "modules/tovan");
    }
  }
}

TEST(HubCheck, KindRules) {
  // Builds a setup that makes a sound item with base and then replaces one manifest completely.
  // The path in rel starts at the repository root, not at the item folder, and v must hold all the
  // keys the case needs because nothing is merged.
  auto manifest = [](std::string rel, nlohmann::json v, std::function<fs::path(HubFixture&)> base) {
    return [rel, v, base](HubFixture& f) {
      auto dir = base(f);
      f.json(rel, v);
      return dir;
    };
  };
  auto widget = [](HubFixture& f) { return f.widget(); };
  auto webapp = [](HubFixture& f) { return f.webapp(); };
  // Starts from a complete web app manifest and lets extra overwrite or add top-level keys. A case
  // therefore names just the key it is about, and the others stay valid.
  auto webManifest = [](nlohmann::json extra) {
    nlohmann::json m = {{"id", "notes"}, {"name", "Notes"}, {"version", "1.0.0"}, {"url", "https://notes.example.org/"}};
    m.update(extra);
    return m;
  };
  // "empty main" and "world clock without main" belong together: an empty string means the widget
  // has no desktop surface, while a missing key is accepted. In the userscripts case a null list
  // element is reported as <nil> next to the missing file, and the undeclared permission comes
  // last.
  run({
      {"theme without two colours and a five-digit one",
       [](HubFixture& f) {
         auto dir = f.theme();
         // Reads back the theme the fixture wrote, so the colours left untouched stay valid. The
         // two erased ones are gathered in a single message, while the malformed one gets a
         // message of its own.
         nlohmann::json t = nlohmann::json::parse(testkit::read_file(dir / "theme.json"));
         t.erase("m3error");
         t.erase("m3onError");
         t["m3primary"] = "#12345";
         f.json("themes/dusk/theme.json", t);
         return dir;
       },
       {"themes/dusk/theme.json: missing colours: m3error, m3onError",
        "themes/dusk/theme.json: m3primary must be \"#rrggbb\", got \"#12345\""}},
      {"theme darkmode",
       [](HubFixture& f) {
         auto dir = f.theme();
         nlohmann::json t = nlohmann::json::parse(testkit::read_file(dir / "theme.json"));
         t["darkmode"] = "yes";
         f.json("themes/dusk/theme.json", t);
         return dir;
       },
       {"themes/dusk/theme.json: \"darkmode\" is true or false"}},
      {"world clock without main", [](HubFixture& f) { return f.widget("world-clock"); }, {}},
      {"empty main", manifest("widgets/clock/widget.json", {{"name", "Clock"}, {"version", "1.0.0"}, {"main", ""}}, widget),
       {"widgets/clock/widget.json: declares no surface: give it main, nexil.main, ferrow.main or vl.main"}},
      {"missing entry point",
       manifest("widgets/clock/widget.json", {{"name", "Clock"}, {"version", "1.0.0"}, {"main", "../../../etc/passwd"}}, widget),
       {"widgets/clock/widget.json: desktop entry point ../../../etc/passwd does not exist"}},
      {"desktop entry without its config name",
       [](HubFixture& f) {
         auto dir = f.widget();
         // The expected name is "custom." followed by the folder name, so a clock widget must not
         // use "custom.other".
         f.file("widgets/clock/Clock.qml", "Item { property string configEntryName: \"custom.other\" }\n");
         return dir;
       },
       {"widgets/clock/Clock.qml: configEntryName must be \"custom.clock\" (the folder name)"}},
      {"http url", manifest("webapps/notes/manifest.json", webManifest({{"url", "http://notes.example.org"}}), webapp),
       {"webapps/notes/manifest.json: \"url\" must be https://"}},
      {"userscripts", manifest("webapps/notes/manifest.json", webManifest({{"userscripts", {"gone.js", nullptr}}}), webapp),
       {"webapps/notes/manifest.json: userscript gone.js does not exist",
        "webapps/notes/manifest.json: userscript <nil> does not exist",
        "webapps/notes/hub.json: userscripts inject code into the site: declare \"inject\""}},
      {"icon path", manifest("webapps/notes/manifest.json", webManifest({{"iconPath", "/etc/hostname"}}), webapp),
       {"webapps/notes/manifest.json: iconPath /etc/hostname does not exist"}},
      {"webapp id", manifest("webapps/notes/manifest.json", webManifest({{"id", "other"}}), webapp),
       {"webapps/notes/manifest.json: \"id\" must be \"notes\" (the folder name)"}},
      {"nexil theme",
       [](HubFixture& f) {
         // The preview key is removed and no preview error is expected, so this kind of item may
         // go without one.
         f.json("nexil-themes/frost/hub.json", [] {
           auto h = HubFixture::hub();
           h.erase("preview");
           return h;
         }());
         // One manifest breaks three rules together: version 2 instead of 1, a values path that
         // lacks the "nexil." prefix, and an id that is already taken by a built-in theme.
         f.json("nexil-themes/frost/theme.json", {{"nexil", "theme"}, {"version", 2}, {"id", "frost"}, {"name", "Frost"},
                                                 {"values", {{"appearance.x", 1}}}});
         f.file("nexil-themes/frost/README.md", "x");
         return f.root / "nexil-themes/frost";
       },
       {"nexil-themes/frost/theme.json: an nexil theme starts with \"nexil\": \"theme\", \"version\": 1",
        "nexil-themes/frost/theme.json: \"values\" maps nexil paths (\"nexil.…\") to values; export one from nexil "
        "Settings › Colour › Themes",
        "nexil-themes/frost: \"frost\" is one of nexil's own themes: pick another id"}},
      {"plugin provides, reserved id, requires",
       [](HubFixture& f) {
         // The folder name itself breaks a rule here, while provides and requires break two more.
         // The message about the reserved name is expected between the two about hub.json.
         auto dir = f.plugin("components", "shared");
         nlohmann::json h = HubFixture::hub();
         h["provides"] = "modules/other";
         h["requires"] = {"Bad"};
         f.json("components/shared/hub.json", h);
         return dir;
       },
       {"components/shared/hub.json: \"provides\" must be \"modules/shared\": a plugin lives in its own folder of the shell",
        "components/shared: \"shared\" is one of the base's own folders (modules/shared): name the plugin something else",
        "components/shared/hub.json: \"requires\" lists the ids of the plugins it needs"}},
  });
}

// Validates six items in one call and checks the record made for each. Entries come back in the
// order of the folders passed in, so the indexes below follow the push_back calls: three widgets,
// a theme, a component, then alarm.
TEST(HubCheck, CatalogueRecordsByKind) {
  HubFixture f;
  std::vector<std::string> folders;
  // Adds a widget whose manifest differs only in its surfaces and puts its folder in the shared
  // list. Both QML files are written whichever one the manifest names, so an entry point can't
  // fail for want of a file.
  auto surfaces = [&](const std::string& id, nlohmann::json manifest) {
    f.widget(id);
    manifest["name"] = "Clock";
    manifest["version"] = "1.0.0";
    f.json("widgets/" + id + "/widget.json", manifest);
    f.file("widgets/" + id + "/Island.qml", "Item {}\n");
    f.file("widgets/" + id + "/Side.qml", "Item {}\n");
    folders.push_back((f.root / "widgets" / id).string());
  };
  // There is no main key at all, yet the record below lists "desktop" beside "sidebar". The next
  // two widgets set main to an empty string to drop the desktop surface.
  surfaces("desk-side", {{"vl", {{"main", "Side.qml"}}}});
  // The spaces around the file name are deliberate: the entry point must still be found as
  // Island.qml.
  surfaces("island", {{"main", ""}, {"nexil", {{"main", " Island.qml "}}}});
  surfaces("ferrow-side", {{"main", ""}, {"ferrow", {{"main", "Side.qml"}}}, {"vl", {{"main", "Side.qml"}}}});
  f.theme();
  folders.push_back((f.root / "themes/dusk").string());
  f.plugin();
  folders.push_back((f.root / "components/clock").string());
  f.widget("alarm");
  f.json("widgets/alarm/hub.json", hubWith("tags", nlohmann::json::array()));
  folders.push_back((f.root / "widgets/alarm").string());
  auto valid = f.repo.Validate(folders);
  // Stops the test if an item was rejected, since the indexes below would then point at the wrong
  // records or past the end. The messages are printed to show which item failed.
  ASSERT_EQ(valid.size(), 6u) << ::testing::PrintToString(f.repo.Errors) << ::testing::PrintToString(f.repo.Warnings);
  EXPECT_EQ(valid[0].item["families"], nlohmann::json({"material", "nexil", "tovan"}));
  EXPECT_EQ(valid[0].item["surfaces"], nlohmann::json({"desktop", "sidebar"}));
  // Tags that were not declared read as null, whereas alarm, which declares an empty list, keeps
  // an empty array.
  EXPECT_EQ(valid[0].item["tags"], nullptr);
  EXPECT_EQ(valid[1].item["families"], nlohmann::json({"nexil"}));
  EXPECT_EQ(valid[2].item["families"], nlohmann::json({"ferrow", "material"}));
  // The swatch holds six colours, all the same here. The full palette of 29 is returned beside the
  // item record rather than inside it.
  EXPECT_EQ(valid[3].item["swatch"], nlohmann::json(std::vector<std::string>(6, "#112233")));
  EXPECT_EQ(valid[3].item["dark"], true);
  EXPECT_EQ(valid[3].palette.size(), 29u);
  EXPECT_EQ(valid[4].item["families"], nlohmann::json({"material"}));
  EXPECT_EQ(valid[4].item["icon"], "extension");
  EXPECT_EQ(valid[5].item["tags"], nlohmann::json::array());
  EXPECT_EQ(valid[5].item["permissions"], nlohmann::json::array());
  EXPECT_EQ(valid[5].item["changes"], nlohmann::json::array());
}

TEST(HubCheck, PreviewAndSizes) {
  // Empty bytes mean that no file is written, which leaves hub.json pointing at a preview the item
  // doesn't contain.
  auto preview = [](std::string path, std::string bytes) {
    return [path, bytes](HubFixture& f) {
      auto dir = f.widget();
      f.json("widgets/clock/hub.json", hubWith("preview", path));
      if (!bytes.empty()) f.file("widgets/clock/" + path, bytes);
      return dir;
    };
  };
  // Begins with a PNG header giving the accepted dimensions and fills up with zero bytes to the
  // exact size. Only the file size can then fail, and no real image has to be encoded.
  auto padded = [](std::size_t size) {
    std::string s = pngHeader(1280, 800);
    s.resize(size, '\0');
    return s;
  };
  // Makes an item whose counted size is exactly the given number of bytes. It adds up the files
  // already there and lets one filler file take the rest: with 300 bytes in use, a target of
  // 2097152 needs a filler of 2096852.
  auto sized = [](std::string kindDir, std::size_t size) {
    return [kindDir, size](HubFixture& f) {
      auto dir = kindDir == "widgets" ? f.widget() : f.plugin();
      std::int64_t used = 0;
      for (const auto& file : filesOf(dir.string())) {
        const std::string name = fs::path(file).filename().string();
        // These three names are left out of the sum because they don't count towards the install
        // size. Counting them here would make the filler too small and the one byte over case
        // would pass.
        if (name != "hub.json" && name != "README.md" && name != "preview.png") used += fs::file_size(file);
      }
      const fs::path blob = dir / "blob.ogg";
      testkit::write_file(blob, "");
      // The file must exist before it can be resized, hence the empty write above. The bytes in
      // use must not exceed size, as the unsigned subtraction would wrap round to a huge number.
      fs::resize_file(blob, size - static_cast<std::size_t>(used));
      return dir;
    };
  };
  // Both limits are inclusive. 716800 is 700 * 1024 and passes; one byte more fails, though the
  // rounded message still says 700 KB. The same holds for 2 MiB, shown as 2048 KB. A component of
  // 60 MiB passes, so the widget limit doesn't apply to it. "x.PNG" fails for its content, which
  // shows that the extension check ignores case.
  run({
      {"outside the folder", preview("../../../etc/x.png", ""),
       {"widgets/clock/hub.json: ../../../etc/x.png is missing: add a screenshot of it running (CONTRIBUTING.md › Previews)"}},
      {"absolute", preview("/etc/hostname.png", ""),
       {"widgets/clock/hub.json: /etc/hostname.png is missing: add a screenshot of it running (CONTRIBUTING.md › Previews)"}},
      {"kind of file", preview("shot.gif", "GIF89a"), {"widgets/clock/hub.json: preview shot.gif must be a .webp, .png or .jpg"}},
      {"700 KB", preview("big.png", padded(716800)), {}},
      {"700 KB and one byte", preview("big.png", padded(716801)),
       {"widgets/clock/big.png: 700 KB; keep previews under 700 KB (WebP helps)"}},
      {"not an image", preview("x.PNG", "nope"), {"widgets/clock/x.PNG: could not read its size; is it really an image?"}},
      {"2 MiB", sized("widgets", 2 * 1024 * 1024), {}},
      {"2 MiB and one byte", sized("widgets", 2 * 1024 * 1024 + 1),
       {"widgets/clock: 2048 KB to install; keep items under 2 MB"}},
      {"60 MiB component", sized("components", 60 * 1024 * 1024), {}},
  });
  // This case is outside the table because its message contains the folder's path, which is known
  // only once the fixture exists. The image is a single pixel too narrow, so the size must match
  // exactly.
  HubFixture f;
  auto dir = f.widget();
  f.file("widgets/clock/preview.png", pngHeader(1279, 800));
  f.repo.Validate({dir.string()});
  EXPECT_EQ(f.repo.Errors, Lines{"widgets/clock/preview.png: 1279x800: previews are 1280x800, made by: nexil hub preview " +
                                 dir.string() + " --wallpaper WALLPAPER --shot WIDGET_SHOT"});
}

TEST(HubCheck, PermissionsAgainstTheCode) {
  // Puts a snippet into the widget's QML and declares the given permissions. The correct
  // configEntryName is kept in the replaced file, otherwise the rule about that name would add an
  // error of its own.
  auto code = [](nlohmann::json perms, std::string qml) {
    return [perms, qml](HubFixture& f) {
      auto dir = f.widget();
      f.json("widgets/clock/hub.json", hubWith("permissions", perms));
      f.file("widgets/clock/Clock.qml", "Item { property string configEntryName: \"custom.clock\"\n" + qml + "\n}\n");
      return dir;
    };
  };
  // Use without a declaration is an error, a declaration without use only a warning, and an unused
  // "inject" gives neither. Reading the plugin's own options file through pluginFile doesn't call
  // for "files".
  run({
      {"network undeclared", code(nlohmann::json::array(), "property var x: new XMLHttpRequest()"),
       {"widgets/clock/hub.json: the code talks to the internet: declare \"network\" in \"permissions\""}},
      {"files declared, inject never warned", code({"files", "inject"}, ""), {},
       {"widgets/clock/hub.json: declares \"files\" but no code needs it"}},
      {"own options only", code(nlohmann::json::array(), "FileView { path: Directories.pluginFile(\"clock\") }"), {}},
  });
}

TEST(HubCheck, Changes) {
  // Writes the version to both hub.json and widget.json so that they agree, which leaves the
  // changes map as the only thing a case can fail on.
  auto changes = [](std::string version, nlohmann::json c) {
    return [version, c](HubFixture& f) {
      auto dir = f.widget();
      nlohmann::json h = HubFixture::hub(version);
      h["changes"] = c;
      f.json("widgets/clock/hub.json", h);
      f.json("widgets/clock/widget.json", {{"name", "Clock"}, {"version", version}});
      return dir;
    };
  };
  nlohmann::json nine = nlohmann::json::object();
  // Makes nine versions, 1.1.0 to 1.9.0, one more than the record keeps. The spaces around each
  // note are there to be trimmed.
  for (int i = 1; i <= 9; ++i) nine["1." + std::to_string(i) + ".0"] = {"  note " + std::to_string(i) + " "};
  // Objects in nlohmann::json are sorted by key, so the error for "1.1.0" comes before the one for
  // "v1" although the case lists them the other way round.
  run({
      {"above", changes("1.2.0", {{"1.3.0", {"later"}}}),
       {"widgets/clock/hub.json: \"changes\" › \"1.3.0\" is above \"version\" (1.2.0)"}},
      {"bad key and seven notes", changes("1.2.0", {{"v1", {"x"}}, {"1.1.0", {"1", "2", "3", "4", "5", "6", "7"}}}),
       {"widgets/clock/hub.json: \"changes\" › \"1.1.0\": an x.y.z version with 1-6 lines of up to 140 characters",
        "widgets/clock/hub.json: \"changes\" › \"v1\": an x.y.z version with 1-6 lines of up to 140 characters"}},
      {"not an object", changes("1.2.0", {"1.1.0"}),
       {"widgets/clock/hub.json: \"changes\" maps each version to its notes: {\"1.1.0\": [\"Clock face follows the "
        "wallpaper\"]}"}},
  });
  HubFixture f;
  // The helper returns a setup function, which is called on the spot because run doesn't show the
  // record's contents. A note for 1.9.0 is allowed: it equals the item's version and isn't above
  // it.
  auto dir = changes("1.9.0", nine)(f);
  auto valid = f.repo.Validate({dir.string()});
  ASSERT_EQ(valid.size(), 1u) << ::testing::PrintToString(f.repo.Errors);
  const auto& kept = valid[0].item["changes"];
  // The newest eight are kept in descending order, so 1.9.0 is first, 1.2.0 is last and 1.1.0 is
  // dropped.
  ASSERT_EQ(kept.size(), 8u);
  EXPECT_EQ(kept[0], nlohmann::json({{"version", "1.9.0"}, {"notes", {"note 9"}}}));
  EXPECT_EQ(kept[7]["version"], "1.2.0");
}

TEST(HubCheck, WholeRepository) {
  HubFixture f;
  f.widget();
  f.plugin();
  f.file("widgets/.DS_Store", "x");
  f.file("widgets/.gitkeep", "");
  f.file("components/notes.txt", "x");
  // An empty list means the whole repository. The widget and the plugin are both called clock, and
  // ids are shared between kinds, so the widget keeps the id and only one entry is returned. Stray
  // files are reported after that, but .gitkeep is tolerated.
  auto valid = f.repo.Validate({});
  EXPECT_EQ(valid.size(), 1u);
  // The extra parentheses keep the commas inside the braces from being read as separate macro
  // arguments.
  EXPECT_EQ(f.repo.Errors, (Lines{"components/clock: id \"clock\" is taken by widgets/clock",
                                  "widgets/.DS_Store: only item folders belong here",
                                  "components/notes.txt: only item folders belong here"}));
}

TEST(HubCheck, QmlTypes) {
  const std::string clockData = "pragma Singleton\nimport QtQuick\nItem {}\n";
  // Unlike Case, the setup runs after the plugin has been created and receives its folder, and the
  // row can turn on the writing of qmldir files.
  struct QCase {
    std::string name;
    std::string id;
    std::function<void(HubFixture&, const fs::path&)> setup;
    bool fix;
    Lines errors;
  };
  const std::vector<QCase> cases = {
      {"no qmldir", "clock", [](HubFixture&, const fs::path& d) { fs::remove(d / "qmldir"); }, false,
       {"components/clock: has no qmldir, so Quickshell can't find its types (nexil hub validate --fix writes it)"}},
      {"declared a singleton", "clock",
       [](HubFixture& f, const fs::path&) { f.file("components/clock/qmldir", "singleton Clock 1.0 Clock.qml\n"); }, false,
       {"components/clock/qmldir: Clock.qml is not a singleton in its file: its qmldir line says otherwise"}},
      {"internal mismatch", "clock",
       [](HubFixture& f, const fs::path&) {
         f.file("components/clock/Clock.qml", "//@ pragma Internal\nItem {}\n");
       },
       false, {"components/clock/qmldir: Clock.qml is internal in its file: its qmldir line says otherwise"}},
      {"a type missing", "clock",
       [](HubFixture& f, const fs::path&) { f.file("components/clock/Face.qml", "Item {}\n"); }, false,
       {"components/clock/qmldir: lists no Face.qml: Quickshell won't know that type"}},
      {"a later line replaces", "clock",
       [](HubFixture& f, const fs::path&) {
         // The same file is listed twice, first as a singleton and then as a plain type. No error
         // is expected, so the last line for a file is the one that counts.
         f.file("components/clock/qmldir", "singleton Clock 1.0 Clock.qml\nClock 1.0 Clock.qml\n");
       },
       false, {}},
      {"cannot write", "clock",
       [](HubFixture& f, const fs::path& d) {
         // A folder takes the place of the qmldir file, and the file inside keeps it from being
         // empty. Writing then fails even for root, which file permissions alone wouldn't ensure.
         fs::remove(d / "qmldir");
         f.file("components/clock/qmldir/keep", "x");
       },
       true, {}},
  };
  for (const QCase& c : cases) {
    HubFixture f;
    const fs::path dir = f.plugin("components", c.id);
    c.setup(f, dir);
    // Must be set before Validate, which does the writing during its run.
    f.repo.Fix = c.fix;
    f.repo.Validate({dir.string()});
    // Only the start of this message is compared, since the rest depends on the reason for the
    // failure. The row's own errors list is therefore not used.
    if (c.name == "cannot write") {
      ASSERT_EQ(f.repo.Errors.size(), 1u);
      EXPECT_TRUE(f.repo.Errors[0].starts_with("components/clock: can't write its qmldir: ")) << f.repo.Errors[0];
      continue;
    }
    EXPECT_EQ(f.repo.Errors, c.errors) << c.name;
  }

  // --fix writes what is missing, module paths by folder; a linked folder
  // is not entered.
  HubFixture f;
  const fs::path dir = f.plugin();
  fs::remove(dir / "qmldir");
  f.file("components/clock/ClockData.qml", clockData);
  f.file("components/clock/faces/Round.qml", "Item {}\n");
  // Folders starting with a dot are skipped too, so no qmldir may appear in this one.
  f.file("components/clock/.hidden/Secret.qml", "Item {}\n");
  const fs::path elsewhere = f.box.root / "elsewhere";
  testkit::write_file(elsewhere / "Linked.qml", "Item {}\n");
  // The target lies outside the plugin. Following the link would write a qmldir there, which the
  // check on elsewhere below would catch.
  fs::create_directory_symlink(elsewhere, dir / "linked");
  f.repo.Fix = true;
  f.repo.Validate({dir.string()});
  EXPECT_EQ(testkit::read_file(dir / "qmldir"),
            "module qs.modules.clock\nClock 1.0 Clock.qml\nsingleton ClockData 1.0 ClockData.qml\n");
  // A subfolder gets its own qmldir, with its name added to the module path, and its types don't
  // appear in the parent's file.
  EXPECT_EQ(testkit::read_file(dir / "faces/qmldir"), "module qs.modules.clock.faces\nRound 1.0 Round.qml\n");
  // st_mode also holds the file type, so the mask keeps just the permission bits.
  EXPECT_EQ(testkit::lstat_of(dir / "qmldir").st_mode & 0777, 0644u);
  EXPECT_FALSE(fs::exists(elsewhere / "qmldir"));
  EXPECT_FALSE(fs::exists(dir / ".hidden/qmldir"));
  // The output names the two files written, parent folder first, and would also reveal a write
  // into the hidden or linked folder.
  EXPECT_EQ(f.out.text(), "wrote components/clock/qmldir\nwrote components/clock/faces/qmldir\n");

  HubFixture g;
  const fs::path world = g.plugin("components", "world-clock");
  fs::remove(world / "qmldir");
  g.repo.Fix = true;
  g.repo.Validate({world.string()});
  // The folder name has a dash in it, and the written file has no module line, only the type.
  EXPECT_EQ(testkit::read_file(world / "qmldir"), "Clock 1.0 Clock.qml\n");
}

}  // namespace
}  // namespace nexil::hub
