// Test fixture of the journal's tests: a hub environment in a sandbox with
// a shell, items installed as the hub would have left them, staged
// packages, and a child process that a fault point kills mid-change.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "nexil/hub/journal.h"
#include "nexil/hub/crash_testing.h"
#include "tests/testkit/testkit.h"

namespace nexil::hub::testing {

namespace fs = std::filesystem;

class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.State = (box.state / "nexil/hub").string();
    env.ConfigHome = box.config.string();
    env.Plugins = (box.data / "nexil/plugins").string();
    env.Shell = (box.root / "shell").string();
    env.Version = "2.1.0";
    fs::create_directories(env.State);
    fs::create_directories(fs::path(env.Shell) / "modules");
  }

  static bool themeKind(const std::string& kind) { return kind == "theme" || kind == "nexil-theme"; }

  Record record(const std::string& kind, const std::string& id, const std::string& version) const {
    Record r;
    r.Kind = kind;
    r.Version = version;
    r.SHA256 = std::string(64, version.back());
    r.Source = "file:///srv/hub/index.json";
    r.Name = id;
    r.Path = env.target(kind, id);
    r.Installed = "2026-12-01T10:00:00Z";
    if (findKind(kind).Plugin) r.Provides = "modules/" + id;
    return r;
  }

  std::string link(const std::string& id) const { return env.Shell + "/modules/" + id; }

  // A package holding `content`: a theme's JSON file, else a folder.
  static void writePackage(const fs::path& at, const std::string& kind, const std::string& content) {
    if (themeKind(kind)) {
      fs::create_directories(at.parent_path());
      testkit::write_file(at, "{\"v\":\"" + content + "\"}");
    } else {
      testkit::write_file(at / "files/content.txt", content);
    }
  }

  // What the package at the item's target holds; "" when nothing is there.
  std::string content(const std::string& kind, const std::string& id) const {
    fs::path at = env.target(kind, id);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(at, ec))) return "";
    if (themeKind(kind)) {
      std::string text = testkit::read_file(at);
      return text.substr(6, text.size() - 8);
    }
    return testkit::read_file(at / "files/content.txt");
  }

  // Installed as the hub leaves an item: files, link, registry record.
  void install(const std::string& kind, const std::string& id, const std::string& version) {
    writePackage(env.target(kind, id), kind, version);
    if (findKind(kind).Plugin) fs::create_directory_symlink(env.target(kind, id), link(id));
    records[id] = record(kind, id, version);
    ASSERT_TRUE(env.saveRecords(records));
  }

  // A private directory beside the item's target; with `content`, the new
  // package staged in it.
  std::string privateDir(const std::string& kind, const std::string& id, const std::string& content = "") {
    fs::path parent = fs::path(env.target(kind, id)).parent_path();
    fs::create_directories(parent);
    std::string pattern = (parent / (".hub-" + id + "-XXXXXX")).string();
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    if (!content.empty()) {
      writePackage(themeKind(kind) ? fs::path(pattern) / "item/theme.json" : fs::path(pattern) / "item", kind,
                   content);
    }
    return pattern;
  }

  // The update of an installed item to `version`, staged and described as
  // the install path describes it.
  transaction update(const std::string& kind, const std::string& id, const std::string& version) {
    auto tx = env.describeTransaction(id, privateDir(kind, id, version), records, record(kind, id, version),
                                      findKind(kind));
    EXPECT_TRUE(tx) << tx.error().Msg;
    tx->retain = true;
    tx->base = env.Version;
    return *tx;
  }

  // The ".hub-" names in the directory, sorted.
  static std::vector<std::string> privateNames(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      std::string name = e.path().filename().string();
      if (name.starts_with(".hub-")) out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  bool pending() const { return fs::exists(fs::symlink_status(env.transactionPath())); }
  std::string registry() const { return testkit::read_file(fs::path(env.State) / "installed.json"); }

  SaveRecords save() const {
    return [this](const std::map<std::string, Record>& m) { return env.saveRecords(m); };
  }

  testkit::Sandbox box;
  Env env;
  std::map<std::string, Record> records;
};

}  // namespace nexil::hub::testing
