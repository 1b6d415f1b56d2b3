// Fixture hub repositories for the authoring tests: one sound item of
// each kind to start from, changed by each case to break one rule.
#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "base/writer.h"
#include "nexil/hub/repo.h"
#include "tests/testkit/testkit.h"

namespace nexil::hub::repotest {

namespace fs = std::filesystem;

// A PNG signature and header chunk of the given size: all the size probe reads.
inline std::string pngHeader(std::uint32_t w, std::uint32_t h) {
  std::string s = "\x89PNG\r\n\x1a\n";
  // The length is passed because the literal holds zero bytes, at which a plain C string would
  // end. The chunk length 0x0d is 13: four bytes each for width and height, and the five appended
  // last.
  s += std::string("\0\0\0\x0dIHDR", 8);
  for (std::uint32_t v : {w, h}) {
    // PNG stores numbers with the high byte first, so 1280 (0x500) is written as 00 00 05 00.
    for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 0xFF);
  }
  s += std::string("\x08\x02\0\0\0", 5);
  return s;
}

// Holds a hub in its own sandbox, with one builder per kind of item. A builder writes a complete
// item and returns its full path; a case then overwrites or adds a file through json() or file().
// The fixture has to stay where it was constructed, because repo.out points at its own member.
class HubFixture {
 public:
  HubFixture() {
    root = fs::canonical(box.root) / "hub";
    testkit::write_file(root / "schema/hub.schema.json", "{}");
    repo.Root = root.string();
    repo.out = &out;
  }

  // Paths here must be relative: joining an absolute path to root would discard root and write
  // outside the sandbox.
  void json(const fs::path& rel, const nlohmann::json& v) { testkit::write_file(root / rel, v.dump(1)); }
  void file(const fs::path& rel, const std::string& text) { testkit::write_file(root / rel, text); }

  static nlohmann::json hub(const std::string& version = "1.0.0") {
    // A list in braces with a single string becomes a JSON array, so authors is ["tarn"].
    return {{"version", version},
            {"summary", "Shows the time on the desktop"},
            {"authors", {"tarn"}},
            {"license", "MIT"},
            {"preview", "preview.png"}};
  }

  // widgets/<id>: a desktop widget.
  fs::path widget(const std::string& id = "clock") {
    const fs::path dir = fs::path("widgets") / id;
    json(dir / "hub.json", hub());
    json(dir / "widget.json", {{"name", "Clock"}, {"version", "1.0.0"}});
    // The file name and configEntryName both follow the id, while the display name stays "Clock"
    // for any id.
    file(dir / (pascal(id) + ".qml"), "Item {\n  property string configEntryName: \"custom." + id + "\"\n}\n");
    file(dir / "preview.png", pngHeader(1280, 800));
    file(dir / "README.md", "# Clock\n");
    return root / dir;
  }

  fs::path theme(const std::string& id = "dusk") {
    const fs::path dir = fs::path("themes") / id;
    nlohmann::json h = hub();
    // The builder writes no preview.png for a theme, so the key that names it has to go as well.
    h.erase("preview");
    json(dir / "hub.json", h);
    nlohmann::json t = {{"name", "Dusk"}, {"darkmode", true}};
    for (const char* c : {"m3background", "m3onBackground", "m3surface", "m3onSurface", "m3surfaceVariant",
                          "m3onSurfaceVariant", "m3surfaceContainerLowest", "m3surfaceContainerLow",
                          "m3surfaceContainer", "m3surfaceContainerHigh", "m3surfaceContainerHighest", "m3outline",
                          "m3outlineVariant", "m3primary", "m3onPrimary", "m3primaryContainer", "m3onPrimaryContainer",
                          "m3secondary", "m3onSecondary", "m3secondaryContainer", "m3onSecondaryContainer", "m3tertiary",
                          "m3onTertiary", "m3tertiaryContainer", "m3onTertiaryContainer", "m3error", "m3onError",
                          "m3errorContainer", "m3onErrorContainer"}) {
      // Every colour gets the same value, so a case that changes one key stands out.
      t[c] = "#112233";
    }
    json(dir / "theme.json", t);
    file(dir / "README.md", "# Dusk\n");
    return root / dir;
  }

  fs::path webapp(const std::string& id = "notes") {
    const fs::path dir = fs::path("webapps") / id;
    json(dir / "hub.json", hub());
    json(dir / "manifest.json", {{"id", id}, {"name", "Notes"}, {"version", "1.0.0"}, {"url", "https://notes.example.org/"}});
    file(dir / "preview.png", pngHeader(1280, 800));
    file(dir / "README.md", "# Notes\n");
    return root / dir;
  }

  // <kindDir>/<id>: a plugin with one type file and its qmldir.
  fs::path plugin(const std::string& kindDir = "components", const std::string& id = "clock") {
    const fs::path dir = fs::path(kindDir) / id;
    nlohmann::json h = hub();
    // The provides path and the module line in qmldir are built from the same id: "clock" gives
    // modules/clock and qs.modules.clock. A case that changes one alone makes them disagree.
    h["provides"] = "modules/" + id;
    json(dir / "hub.json", h);
    json(dir / "plugin.json", {{"id", id}, {"name", "Clock"}, {"version", "1.0.0"}, {"families", {"vl"}}});
    file(dir / "Clock.qml", "Item {\n}\n");
    file(dir / "qmldir", "module qs.modules." + id + "\nClock 1.0 Clock.qml\n");
    file(dir / "preview.png", pngHeader(1280, 800));
    file(dir / "README.md", "# Clock\n");
    return root / dir;
  }

  // Declared first, so it is destroyed last and the directory outlasts the members that refer to
  // it.
  testkit::Sandbox box;
  fs::path root;
  Repo repo;
  base::proc::StringWriter out;
};

}  // namespace nexil::hub::repotest
