// The sandbox of the hub's whole-program tests: a HOME with an installed
// shell to link plugins into and a local catalogue folder whose packages
// are packed at test time.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/fakes/shell_env.h"
#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace hubhome {

namespace fs = std::filesystem;
using nlohmann::json;
using testkit::Result;
using V = std::vector<std::string>;

// The shell's IPC registry: the hub target the changing verbs tell.
inline constexpr const char* kRegistry = R"({
  "schema": 1,
  "targets": [
    {"name": "hub", "family": "shared", "description": "The hub page",
     "functions": [{"name": "refresh"}, {"name": "changed", "args": ["kind"]}]}
  ]
})";

// One catalogue item and the files of its package.
struct Package {
  std::string id;
  std::string kind;
  std::string version;
  std::map<std::string, std::string> files;
  json extra = json::object();  // more keys of its index entry
};

inline Package plugin(const std::string& id, const std::string& kind, const std::string& version, V needs = {}) {
  json manifest = {{"id", id}, {"kind", kind}, {"version", version}, {"provides", "modules/" + id}};
  json extra = {{"provides", "modules/" + id}};
  if (!needs.empty()) extra["requires"] = needs;
  return {id, kind, version, {{"plugin.json", manifest.dump()}, {"qml/Main.qml", "import QtQuick\nItem {}\n"}}, extra};
}

// A sandbox HOME with an installed shell and a local catalogue folder.
class HubHome {
 public:
  HubHome() {
    fakeqs::noSystemRuntimes(box);
    fakeqs::installPayload(shell, kRegistry);
    fs::create_directories(shell / "modules");
    fakeqs::niriSession(box);
    box.env["NIRI_SOCKET"] = (box.runtime / "niri.sock").string();
    box.env["NEXIL_HUB_SOURCES"] = catalogue.string();
  }

  // Packs every package and writes the index that lists them.
  void publish(const std::vector<Package>& packages) {
    json items = json::array();
    for (const Package& p : packages) {
      const std::string name = p.id + "-" + p.version;
      const fs::path src = box.root / "items" / name;
      fs::remove_all(src);
      for (const auto& [file, text] : p.files) testkit::write_file(src / file, text);
      const std::string package = "packages/" + name + ".tar.gz";
      Result packed = testkit::run_process(testkit::kPython,
                                           {"python3", testkit::fixture("hub/pack.py").string(), src.string(),
                                            (catalogue / package).string()},
                                           {{"PATH", "/usr/bin:/bin"}}, {});
      EXPECT_EQ(packed.status, 0) << packed.err;
          json entry = {{"id", p.id},           {"kind", p.kind}, {"version", p.version},
                    {"name", p.id},         {"summary", "the " + p.id}, {"package", package},
                    {"sha256", packed.out.substr(0, 64)}, {"permissions", json::array()}};
      entry.update(p.extra);
      items.push_back(entry);
    }
    testkit::write_file(catalogue / "index.json", json{{"schema", 1}, {"name", "Local hub"}, {"items", items}}.dump(1));
  }

  Result nexil(const V& args, const testkit::RunOptions& opts = {}) const {
    V all = {"hub"};
    all.insert(all.end(), args.begin(), args.end());
    return box.run("nexil", all, opts);
  }

  json registry() const {
    const fs::path path = hubState() / "installed.json";
    if (!fs::exists(path)) return json::object();
    return json::parse(testkit::read_file(path))["items"];
  }

  // The ids `list --installed` shows.
  V installedIds() const {
    Result r = nexil({"list", "--installed", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    const json reply = json::parse(r.out);
    V ids;
    for (const json& item : reply["items"]) ids.push_back(item["id"]);
    std::ranges::sort(ids);
    return ids;
  }

  fs::path hubState() const { return box.state / "nexil/hub"; }
  fs::path widgetDir() const { return box.config / "nexil/widgets/clock-face"; }
  fs::path themeFile() const { return box.config / "nexil/themes/night-owl.json"; }
  fs::path pluginDir(const std::string& id) const { return box.data / "nexil/plugins" / id; }
  fs::path shellLink(const std::string& id) const { return shell / "modules" / id; }
  std::string pluginsList() const { return testkit::read_file(shell / "plugins.list"); }

  // Staging directories ".hub-<id>-…" left in the folders installs go to.
  V leftovers() const {
    V found;
    for (const fs::path& dir : {box.config / "nexil/widgets", box.config / "nexil/themes", box.data / "nexil/plugins"}) {
      if (!fs::is_directory(dir)) continue;
      for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().filename().string().starts_with(".hub-")) found.push_back(e.path().string());
      }
    }
    return found;
  }

  testkit::Sandbox box;
  fs::path shell = box.config / "quickshell/nexil";
  fs::path catalogue = box.root / "catalogue";
};

}  // namespace hubhome
