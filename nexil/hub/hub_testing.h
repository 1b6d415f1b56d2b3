// The hub environment the tests of the changing operations share: a
// sandbox HOME, one local catalogue folder that tests publish packages
// into, a shell directory, and the clock fixed.
#pragma once

#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "nexil/hub/digest.h"
#include "nexil/hub/env.h"
#include "nexil/hub/install.h"
#include "nexil/hub/package_testing.h"
#include "nexil/hub/registry.h"
#include "tests/testkit/testkit.h"

namespace nexil::hub {

namespace fs = std::filesystem;
using json = nlohmann::json;

// 2026-12-28T09:30:15.25 UTC.
inline constexpr const char* kNow = "1798450215.25";

inline std::string tarball(const std::map<std::string, std::string>& files) { return testTarGz(files); }

// The ".hub-" names below `dir`, at any depth.
inline std::vector<std::string> privateNames(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  if (!fs::exists(dir, ec)) return out;
  for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); ++it) {
    std::string name = it->path().filename().string();
    if (name.starts_with(".hub-")) {
      out.push_back(fs::relative(it->path(), dir).string());
      it.disable_recursion_pending();
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

inline bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// The zone as the C library caches it follows TZ only after tzset.
struct ZoneReset {
  ~ZoneReset() { ::tzset(); }
};

// A hub environment in a sandbox with one local catalogue folder, a shell
// and a clock fixed at kNow, for the tests of the changing operations.
class HubFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    vars.set("NEXIL_TEST_CLOCK", kNow);
    vars.set("NEXIL_TEST_FAULT", nullptr);
    vars.set("NEXIL_HUB_CANDIDATE_BASE", nullptr);
    vars.set("TZ", "UTC");
    ::tzset();
    env.ConfigHome = box.config.string();
    env.State = (box.state / "nexil/hub").string();
    env.Cache = (box.cache / "nexil/hub").string();
    env.Plugins = (box.data / "nexil/plugins").string();
    env.Shell = (box.root / "shell").string();
    env.Version = "2.0.0";
    catalogue = box.root / "catalogue";
    env.Sources = {catalogue.string()};
    fs::create_directories(fs::path(env.Shell) / "modules");
    fs::create_directories(catalogue / "packages");
    env.themeApply = [this](const std::string& shell, const std::vector<std::string>& ids, std::string&) -> Result<> {
      std::string call = shell;
      for (const auto& id : ids) call += " " + id;
      themed.push_back(call);
      return {};
    };
    writeIndex();
  }

  // The files of a package of `kind`: its manifest and one file whose
  // text tells versions apart.
  static std::map<std::string, std::string> packageFiles(const std::string& id, const std::string& kind,
                                                         const std::string& version) {
    if (kind == "theme") return {{"theme.json", R"({"name":")" + id + R"(","v":")" + version + R"("})"}};
    if (kind == "widget") return {{"widget.json", R"({"version":")" + version + R"("})"}, {"main.qml", version}};
    json manifest = {{"id", id}, {"kind", kind}, {"version", version}, {"provides", "modules/" + id}};
    return {{"plugin.json", manifest.dump()}, {"Main.qml", "Item {} // " + version}};
  }

  // Publishes the item in the catalogue folder, replacing an entry of the
  // same id. `extra` keys are merged into the entry (a null removes one).
  void publish(const std::string& id, const std::string& kind, const std::string& version, const json& extra = {},
               std::map<std::string, std::string> files = {}) {
    if (files.empty()) files = packageFiles(id, kind, version);
    std::string bytes = tarball(files);
    std::string name = "packages/" + id + "-" + version + ".tar.gz";
    testkit::write_file(catalogue / name, bytes);
    json entry = {{"id", id},           {"kind", kind},         {"version", version},
                  {"name", "The " + id}, {"package", name},      {"sha256", packageDigest(bytes)},
                  {"permissions", json::array()}, {"authors", {"ana", 7, "bo"}}};
    if (findKind(kind).Plugin) entry["provides"] = "modules/" + id;
    if (extra.is_object()) {
      for (const auto& [k, v] : extra.items()) {
        if (v.is_null()) {
          entry.erase(k);
        } else {
          entry[k] = v;
        }
      }
    }
    entries[id] = entry;
    writeIndex();
  }

  void writeIndex() {
    json items = json::array();
    for (const auto& [id, e] : entries) items.push_back(e);
    json doc = {{"schema", 1}, {"name", "Local"}, {"home", "https://hub.example.org/local"}, {"items", items}};
    if (!pulled.empty()) doc["blocked"] = pulled;
    testkit::write_file(catalogue / "index.json", doc.dump());
  }

  std::string target(const std::string& id) const { return env.target(entries.at(id)["kind"].get<std::string>(), id); }
  fs::path link(const std::string& id) const { return fs::path(env.Shell) / "modules" / id; }

  // The version text a package's marker file holds at the item's target;
  // "" when nothing is there.
  std::string installedCopy(const std::string& id) const {
    const std::string kind = entries.at(id)["kind"];
    fs::path at = target(id);
    if (!present(at)) return "";
    if (kind == "theme") return json::parse(testkit::read_file(at))["v"];
    if (kind == "widget") return testkit::read_file(at / "main.qml");
    std::string text = testkit::read_file(at / "Main.qml");
    return text.substr(text.rfind(' ') + 1);
  }

  std::map<std::string, Record> records() const {
    auto r = env.loadRecords();
    EXPECT_TRUE(r) << r.error().Msg;
    return r ? *r : std::map<std::string, Record>{};
  }

  static std::vector<std::string> ids(const std::vector<ResultRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.id);
    return out;
  }

  std::string error(const Changes& c) const { return c.error ? c.error->Msg : ""; }

  ZoneReset zoneReset;
  testkit::ScopedEnv vars;
  testkit::Sandbox box;
  Env env;
  fs::path catalogue;
  std::map<std::string, json> entries;
  json pulled = json::array();  // the index's withdrawn releases
  std::vector<std::string> themed;
};

}  // namespace nexil::hub
