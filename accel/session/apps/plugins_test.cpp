/*
 * Runs the plugin and widget scans on real folders in a sandbox and compares the JSON they return,
 * mostly as exact text. Two fixtures build the trees: Plugins writes manifests and scans them,
 * Widgets sets up a fixed set of widget folders and a runtime directory. The widget tests also
 * inspect the disk after a scan, because a scan with a generation leaves links behind and clears
 * away what earlier scans made. Successive scans on one fixture therefore depend on their order.
 */
#include "accel/session/apps/plugins.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "accel/runtime/jsonvalue/json.h"
#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace accel::apps {
namespace {

namespace fs = std::filesystem;

// Python's own compact, key-sorted dump of the same JSON text.
std::string python_dump(const std::string& json) {
  return testkit::python(
      "import json, sys\n"
      "sys.stdout.write(json.dumps(json.loads(sys.stdin.read()), sort_keys=True, separators=(',', ':'),"
      " ensure_ascii=False))\n",
      json);
}

// box must stay declared before dir, as members are initialised in order of declaration and dir is
// built from box.root.
struct Plugins {
  testkit::Sandbox box;
  fs::path dir = box.root / "plugins";
  void add(const std::string& folder, const std::string& manifest) const {
    testkit::write_file(dir / folder / "manifest.json", manifest);
  }
  std::string scan() const { return scan_plugins_dir(dir.string(), std::nullopt); }
  // Clears the whole plugins directory first, so the result holds at most the one record made from
  // this manifest.
  std::string record(const std::string& folder, const std::string& manifest) const {
    fs::remove_all(dir);
    add(folder, manifest);
    return scan();
  }
};

// The object itself counts as a level in the nesting rows: 127 brackets inside it make 128 levels
// and are listed, 128 make 129 and the manifest is left out. A manifest that fails to parse drops
// its plugin whole, so such rows want "[]".
TEST(PluginScan, ManifestsCompletedOrLeftOut) {
  Plugins p;
  const std::string f = (p.dir / "x").string();
  struct Case {
    const char* what;
    std::string manifest;
    std::string want;  // the whole output
  } cases[] = {
      {"the minimal manifest", R"({"url": "about:blank", "id": "notes"})",
       R"([{"display":"tab","icon":"language","id":"notes","name":"notes","url":"about:blank","version":"1.0"}])"},
      {"no url", R"({"id": "notes"})", "[]"},
      {"a numeric id", R"({"id": 5, "url": "u"})", "[]"},
      {"a null url is listed", R"({"id": "n", "url": null})",
       R"([{"display":"tab","icon":"language","id":"n","name":"n","url":null,"version":"1.0"}])"},
      {"present keys keep their values", R"({"id": "n", "url": 1, "name": null, "icon": 2, "display": [], "version": {}})",
       R"([{"display":[],"icon":2,"id":"n","name":null,"url":1,"version":{}}])"},
      {"a list at the top", R"([{"id": "n", "url": 1}])", "[]"},
      {"a byte-order mark", "\xEF\xBB\xBF{\"id\": \"n\", \"url\": 1}", "[]"},
      {"white space around", " \t\r\n{\"id\": \"n\", \"url\": 1} \n", 
       R"([{"display":"tab","icon":"language","id":"n","name":"n","url":1,"version":"1.0"}])"},
      {"more after the object", R"({"id": "n", "url": 1} x)", "[]"},
      {"two objects", R"({"id": "n", "url": 1}{})", "[]"},
      {"not UTF-8", "{\"id\": \"n\xff\", \"url\": 1}", "[]"},
      {"a repeated key's last value", R"({"id": "first", "url": 1, "id": "last"})",
       R"([{"display":"tab","icon":"language","id":"last","name":"last","url":1,"version":"1.0"}])"},
      {"a line feed and é", R"({"id": "n", "url": "a\nb é \u0001 \"q\" \\ /"})",
       "[{\"display\":\"tab\",\"icon\":\"language\",\"id\":\"n\",\"name\":\"n\",\"url\":\"a\\nb é \\u0001 \\\"q\\\" \\\\ "
       "/\",\"version\":\"1.0\"}]"},
      {"nested keys sorted", R"({"id": "n", "url": 1, "extra": {"z": 1, "a": [{"y": 2, "b": 3}]}})",
       R"([{"display":"tab","extra":{"a":[{"b":3,"y":2}],"z":1},"icon":"language","id":"n","name":"n","url":1,)"
       R"("version":"1.0"}])"},
      {"64-bit integers unchanged", R"({"id": "n", "url": [18446744073709551615, -9223372036854775808, 0]})",
       R"([{"display":"tab","icon":"language","id":"n","name":"n","url":[18446744073709551615,-9223372036854775808,0],)"
       R"("version":"1.0"}])"},
      {"other numbers as doubles", R"({"id": "n", "url": [123456789012345678901234, 1.50, 1e2, -0.0, 2.5e-6, 1e16]})",
       R"([{"display":"tab","icon":"language","id":"n","name":"n","url":[1.2345678901234569e23,1.5,100.0,-0.0,2.5e-6,)"
       R"(1e16],"version":"1.0"}])"},
      {"a number past the doubles", R"({"id": "n", "url": 1)" + std::string(400, '0') + "}", "[]"},
      {"128 levels", R"({"id": "n", "url": )" + std::string(127, '[') + std::string(127, ']') + "}",
       R"([{"display":"tab","icon":"language","id":"n","name":"n","url":)" + std::string(127, '[') +
           std::string(127, ']') + R"(,"version":"1.0"}])"},
      {"129 levels", R"({"id": "n", "url": )" + std::string(128, '[') + std::string(128, ']') + "}", "[]"},
  };
  for (const auto& c : cases) {
    const std::string got = p.record("x", c.manifest);
    EXPECT_EQ(got, c.want) << c.what;
    // Python writes exponents in another form, 1e+16 where the scan gives 1e16, so the row of
    // doubles is checked only against its literal. The std::string makes this a comparison of text
    // and not of pointers.
    if (c.want != "[]" && c.what != std::string("other numbers as doubles")) {
      EXPECT_EQ(python_dump(got), got) << c.what;
    }
  }
  (void)f;
}

// All rows share the files made here, and only the manifest changes. Icons and scripts follow
// different rules: an icon path may lead anywhere as long as it is a regular file, while a script
// must also resolve to a place inside the plugin's folder.
TEST(PluginScan, IconAndUserScripts) {
  Plugins p;
  const fs::path x = p.dir / "x";
  testkit::write_file(x / "icon.png", "png");
  testkit::write_file(x / "a.js", "alert(1)\n");
  testkit::write_file(x / "sub/b.js", "b");
  // This byte is not valid UTF-8. The script is still listed by path, with an empty text, so that
  // paths and sources keep the same length and order.
  testkit::write_file(x / "bad.js", "\xff");
  fs::create_directories(x / "dir.js");
  fs::create_directories(x / "icons");
  // Two levels above the plugin folder, which is what "../../secret" in the rows below reaches.
  testkit::write_file(p.box.root / "secret", "key");
  // The link lies inside the folder and leads to a regular file, so only resolving it shows that
  // the script is outside.
  fs::create_symlink(p.box.root / "secret", x / "out.js");
  // Its target is inside the folder, so it is accepted, and it is listed under the link's own
  // path.
  fs::create_symlink(x / "a.js", x / "in.js");
  const std::string X = x.string();
  struct Case {
    const char* what;
    std::string extra;  // members after "id" and "url"
    std::string want;   // the members the scan adds or keeps, in key order, after "display"
  } cases[] = {
      {"an icon file", R"("iconPath": "icon.png")", R"("faviconPath":")" + X + R"(/icon.png","icon":"language","iconPath":"icon.png")"},
      {"an icon that is missing keeps the manifest's", R"("iconPath": "none.png", "faviconPath": "kept")",
       R"("faviconPath":"kept","icon":"language","iconPath":"none.png")"},
      {"an icon that is a folder", R"("iconPath": "icons")", R"("icon":"language","iconPath":"icons")"},
      {"an absolute icon path, not confined", R"("iconPath": ")" + (p.box.root / "secret").string() + "\"",
       R"("faviconPath":")" + (p.box.root / "secret").string() + R"(","icon":"language","iconPath":")" +
           (p.box.root / "secret").string() + "\""},
      {"scripts: present, not a string, missing, a folder, not UTF-8",
       R"("userscripts": ["a.js", 5, "missing.js", "dir.js", "bad.js", "sub/b.js", "in.js"])",
       R"("icon":"language","userscriptPaths":[")" + X + R"(/a.js",")" + X + R"(/bad.js",")" + X + R"(/sub/b.js",")" + X +
           R"(/in.js"],"userscriptSources":["alert(1)\n","","b","alert(1)\n"],"userscripts":["a.js",5,"missing.js",)"
           R"("dir.js","bad.js","sub/b.js","in.js"])"},
      {"scripts outside the folder are left out",
       R"("userscripts": ["../x/a.js", "../../secret", ")" + (p.box.root / "secret").string() + R"(", "out.js"])",
       R"("icon":"language","userscriptPaths":[")" + X + R"(/../x/a.js"],"userscriptSources":["alert(1)\n"],)"
       R"("userscripts":["../x/a.js","../../secret",")" + (p.box.root / "secret").string() + R"(","out.js"])"},
      {"an empty list", R"("userscripts": [])", R"("icon":"language","userscriptPaths":[],"userscriptSources":[],"userscripts":[])"},
      {"not a list", R"("userscripts": "a.js")", R"("icon":"language","userscripts":"a.js")"},
  };
  for (const auto& c : cases) {
    testkit::write_file(x / "manifest.json", R"({"id": "n", "url": 1, )" + c.extra + "}");
    const std::string got = p.scan();
    // The wanted text is parsed and written again by the same writer as the scan's output, so a
    // row checks values and not the spelling of escapes.
    auto want = jsonvalue::parse(R"([{"display":"tab",)" + c.want + R"(,"id":"n","name":"n","url":1,"version":"1.0"}])");
    // Stops the test at a row that is not valid JSON, as the next line dereferences want.
    ASSERT_TRUE(want) << c.what;
    EXPECT_EQ(got, jsonvalue::compact(*want)) << c.what;
  }
}

// Capitals sort before small letters in byte order, so the records must come as B, L, a. Folder c
// has a manifest without an id and gives none.
TEST(PluginScan, FoldersInByteOrderAndOnlyFolders) {
  Plugins p;
  p.add("a", R"({"id": "a", "url": 1})");
  p.add("B", R"({"id": "B", "url": 1})");
  p.add("c", R"({"url": 1})");
  testkit::write_file(p.dir / "stray.json", "{}");
  testkit::write_file(p.box.root / "elsewhere/manifest.json", R"({"id": "L", "url": 1})");
  // A link to a folder counts as a folder and sorts by the link's name, not by its target's.
  fs::create_symlink(p.box.root / "elsewhere", p.dir / "L");
  const std::string got = p.scan();
  std::vector<std::string> ids;
  for (const char* id : {"\"id\":\"B\"", "\"id\":\"L\"", "\"id\":\"a\""}) ids.push_back(id);
  std::size_t at = 0;
  for (const auto& id : ids) {
    // Each search starts where the last one ended, so an id that is present but out of order is
    // not found.
    const std::size_t found = got.find(id, at);
    ASSERT_NE(found, std::string::npos) << id << " in " << got;
    at = found;
  }
  EXPECT_EQ(got.find("\"url\":1}", got.find("\"id\":\"a\"") + 1), got.rfind("\"url\":1}")) << got;
  EXPECT_EQ(scan_plugins_dir((p.box.root / "missing").string(), std::nullopt), "[]");
  // A plain file given as the directory cannot be listed and reads as empty.
  EXPECT_EQ(scan_plugins_dir((p.dir / "stray.json").string(), std::nullopt), "[]");
  // Without defaults there is nothing to seed, so the scan must not create the directory it was
  // asked to read.
  EXPECT_FALSE(fs::exists(p.box.root / "missing"));
}

// Five widget folders, of which two give records. "broken" does not parse, "dirjson" has a folder
// where the file should be, and "none" has no widget.json.
struct Widgets {
  testkit::Sandbox box;
  testkit::ScopedEnv env;
  fs::path dir = box.root / "widgets";
  fs::path loads = box.runtime / "nexil/widget-loads";
  Widgets() {
    // Load links go under this directory, so it must be set before a scan or they would land in
    // the real session's.
    env.set("XDG_RUNTIME_DIR", box.runtime.c_str());
    testkit::write_file(dir / "Clock/widget.json", R"({"name": "Clock", "z": 1, "a": 2})");
    // A widget manifest may be any JSON value; unlike a plugin's it need not be an object.
    testkit::write_file(dir / "calendar/widget.json", "[1,2]");
    testkit::write_file(dir / "broken/widget.json", "{");
    fs::create_directories(dir / "dirjson/widget.json");
    fs::create_directories(dir / "none");
  }
  std::string scan(std::optional<std::string> generation) const {
    return scan_widgets_json(dir.string(), generation);
  }
  // An empty load_dir stands for a scan that made no links, where "load" is the widget's own
  // folder. Clock comes before calendar because of its capital, and its manifest's keys come back
  // sorted.
  std::string expected(const std::string& load_dir) const {
    auto load = [&](const char* id) { return load_dir.empty() ? (dir / id).string() : load_dir + "/" + id; };
    return R"([{"dir":")" + (dir / "Clock").string() + R"(","id":"Clock","load":")" + load("Clock") +
           R"(","manifest":{"a":2,"name":"Clock","z":1}},{"dir":")" + (dir / "calendar").string() +
           R"(","id":"calendar","load":")" + load("calendar") + R"(","manifest":[1,2]}])";
  }
  // Returns every name in the directory, not only those of generations, so the tests can also see
  // what must be left alone. It is sorted because directory iteration has no set order.
  std::vector<std::string> generations() const {
    std::vector<std::string> out;
    if (fs::is_directory(loads)) {
      for (const auto& e : fs::directory_iterator(loads)) out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

// A missing generation and an empty one are treated alike: the widgets are listed with their own
// folders and not even the outer "nexil" directory appears.
TEST(WidgetScan, WithoutAGenerationNothingIsMade) {
  for (std::optional<std::string> g : {std::optional<std::string>(), std::optional<std::string>("")}) {
    Widgets w;
    EXPECT_EQ(w.scan(g), w.expected(""));
    EXPECT_FALSE(fs::exists(w.box.runtime / "nexil"));
  }
  Widgets w;
  // A generation is given here, but the missing widgets directory ends the scan before the load
  // directories are made.
  EXPECT_EQ(scan_widgets_json((w.box.root / "missing").string(), "5"), "[]");
  EXPECT_FALSE(fs::exists(w.box.runtime / "nexil"));
}

TEST(WidgetScan, GenerationsKeepTheCurrentAndThePrevious) {
  Widgets w;
  EXPECT_EQ(w.scan("3"), w.expected((w.loads / "g3").string()));
  EXPECT_EQ(w.scan("4"), w.expected((w.loads / "g4").string()));
  // The name does not begin with "g", so the clean-up passes over it.
  fs::create_directories(w.loads / "cache");
  testkit::write_file(w.loads / "gfile", "a plain file stays");
  fs::create_directories(w.box.root / "target");
  // A link beginning with "g" is removed as an old generation would be, but only the link: its
  // target must still be there afterwards.
  fs::create_symlink(w.box.root / "target", w.loads / "glink");
  // With generation 5 the previous one is g4, so g3 and glink go. gfile stays, being neither a
  // link nor a directory.
  EXPECT_EQ(w.scan("5"), w.expected((w.loads / "g5").string()));
  EXPECT_EQ(w.generations(), (std::vector<std::string>{"cache", "g4", "g5", "gfile"}));
  EXPECT_TRUE(fs::is_directory(w.box.root / "target"));
  EXPECT_EQ(fs::read_symlink(w.loads / "g5/Clock"), w.dir / "Clock");
  EXPECT_EQ(testkit::lstat_of(w.loads / "g5").st_mode & 0777, 0700u);

  // Leading zeros: the directory as passed, the previous as a number.
  fs::create_directories(w.loads / "g6");
  // "007" is read as 7, which makes g6 the previous one and removes g4 and g5. The current
  // directory is kept by its spelling, g007.
  EXPECT_EQ(w.scan("007"), w.expected((w.loads / "g007").string()));
  EXPECT_EQ(w.generations(), (std::vector<std::string>{"cache", "g007", "g6", "gfile"}));

  // Not a number: links made, nothing removed.
  EXPECT_EQ(w.scan("next"), w.expected((w.loads / "gnext").string()));
  // Without a number there is no previous generation to work out, so the clean-up does not run at
  // all.
  EXPECT_EQ(w.generations(), (std::vector<std::string>{"cache", "g007", "g6", "gfile", "gnext"}));
}

// A scan tries to unlink whatever stands in a link's place. That works for the file at Clock but
// not for the directory at calendar, so the symlink there fails and "load" stays the widget's own
// folder.
TEST(WidgetScan, LinksAreReplacedAndADirectoryInTheWayKeepsTheFolder) {
  Widgets w;
  fs::create_directories(w.loads / "g1/calendar");
  // As the scan makes its folders, whatever the umask made these.
  for (const fs::path& d : {w.loads.parent_path(), w.loads, w.loads / "g1"}) fs::permissions(d, fs::perms(0700));
  testkit::write_file(w.loads / "g1/Clock", "old");
  const std::string got = w.scan("1");
  EXPECT_NE(got.find(R"("id":"Clock","load":")" + (w.loads / "g1/Clock").string()), std::string::npos) << got;
  EXPECT_NE(got.find(R"("id":"calendar","load":")" + (w.dir / "calendar").string()), std::string::npos) << got;
  EXPECT_EQ(fs::read_symlink(w.loads / "g1/Clock"), w.dir / "Clock");
  // A second call replaces the link.
  fs::remove(w.loads / "g1/Clock");
  // The stale link leads to a folder that exists, so the scan must replace it without looking at
  // where it points.
  fs::create_symlink(w.box.root, w.loads / "g1/Clock");
  w.scan("1");
  EXPECT_EQ(fs::read_symlink(w.loads / "g1/Clock"), w.dir / "Clock");
}

// Each row spoils one condition for using the load directories. The widgets must then still be
// listed, with their own folders as "load".
TEST(WidgetScan, OnlyPrivateLoadDirectoriesGetLinks) {
  struct Case {
    const char* what;
    std::function<void(Widgets&)> arrange;
    const char* generation;
  } cases[] = {
      {"widget-loads a link",
       [](Widgets& w) {
         // widget-loads leads to a real directory, but it is examined without following links and
         // so is refused.
         fs::create_directories(w.box.root / "shared/g1");
         fs::create_directories(w.box.runtime / "nexil");
         fs::create_symlink(w.box.root / "shared", w.loads);
       },
       "2"},
      {"widget-loads group-writable",
       [](Widgets& w) {
         // Making a directory that already exists leaves its mode alone, so the group's write bit
         // set below is still there when the scan checks it.
         fs::create_directories(w.loads / "g1");
         ::chmod(w.loads.c_str(), 0770);
       },
       "2"},
      {"another user's widget-loads",
       [](Widgets& w) {
         fs::create_directories(w.loads / "g1");
         // Only root may give a directory to another user, which is why the loop skips this row
         // for everyone else.
         ASSERT_EQ(::chown(w.loads.c_str(), 65534, 65534), 0);
       },
       "2"},
      {"a generation with a slash", [](Widgets& w) { fs::create_directories(w.loads / "g1"); }, "a/b"},
  };
  for (const auto& c : cases) {
    if (std::string(c.what) == "another user's widget-loads" && ::geteuid() != 0) continue;
    Widgets w;
    c.arrange(w);
    EXPECT_EQ(w.scan(c.generation), w.expected("")) << c.what;
    EXPECT_TRUE(fs::exists(w.loads / "g1")) << c.what;
    EXPECT_FALSE(fs::exists(w.loads / "g2")) << c.what;
    // "a/b" would have put a directory "b" inside "ga", so even the first part of that path must
    // not appear.
    EXPECT_FALSE(fs::exists(w.loads / "ga")) << c.what;
  }
}

}  // namespace
}  // namespace accel::apps
