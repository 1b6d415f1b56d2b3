// The hub against files others can place and catalogues built to hurt it:
// every file it reads that a user, a catalogue, a package, a link or
// another program can put in place answers a FIFO, a link to /dev/zero
// and a file one byte over its cap at once with its own message and
// leaves the hub lock free; a QML file that cannot be read wedges no
// journal; a requires chain as long as an index holds ends with a hub
// code; a package file named with a line feed writes no qmldir
// directive; an update that could not ask every source says so.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/hub_home.h"
#include "tests/testkit/http_server.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using hubhome::HubHome;
using hubhome::Package;
using hubhome::plugin;
using nlohmann::json;
using testkit::Result;
using V = std::vector<std::string>;
using namespace std::chrono_literals;

constexpr std::size_t kManifestCap = std::size_t{1} << 20;
constexpr std::size_t kSettingsCap = std::size_t{16} << 20;
constexpr std::size_t kStateCap = std::size_t{64} << 20;

enum class Form { Fifo, DevZero, OneByteOver };
const char* formName(Form f) {
  return f == Form::Fifo ? "a FIFO" : f == Form::DevZero ? "a link to /dev/zero" : "one byte over its cap";
}

// `form` at `path`: a FIFO nobody writes to, a link to /dev/zero, or
// `valid` padded with blanks (still the same JSON or QML) to one byte more
// than `cap`.
void plant(const fs::path& path, Form form, std::size_t cap, const std::string& valid) {
  std::error_code ec;
  fs::create_directories(path.parent_path());
  fs::remove(path, ec);
  switch (form) {
    case Form::Fifo:
      ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path;
      break;
    case Form::DevZero:
      fs::create_symlink("/dev/zero", path);
      break;
    case Form::OneByteOver:
      ASSERT_LE(valid.size(), cap);
      testkit::write_file(path, valid + std::string(cap + 1 - valid.size(), ' '));
      break;
  }
}

// Whether another process could take the hub lock now.
bool lockFree(const HubHome& home) {
  const fs::path path = home.hubState() / ".lock";
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

struct Door {
  std::string name;
  // The file planted, its cap and the valid text the oversized form pads.
  std::function<fs::path(HubHome&)> prepare;
  std::size_t cap;
  std::string valid;
  // The command after the file is planted, and its answer.
  std::function<V(HubHome&)> command;
  int status;
  std::function<std::string(HubHome&, const fs::path&)> err;  // all of standard error
  std::function<void(HubHome&, const Result&)> check = {};     // anything more
};

// A plugin folder of the user's own for `hub link`.
fs::path workFolder(HubHome& home) {
  const fs::path dir = home.box.root / "work/mydock";
  testkit::write_file(dir / "plugin.json", R"({"id": "mydock", "kind": "component", "version": "0.1.0"})");
  testkit::write_file(dir / "Dock.qml", "import QtQuick\nItem {}\n");
  return dir;
}

std::vector<Door> doors() {
  auto message = [](std::string text) {
    return [text](HubHome&, const fs::path&) { return "nexil hub: " + text + "\n"; };
  };
  return {
      {"plugin.json of hub link",
       [](HubHome& home) { return workFolder(home) / "plugin.json"; }, kManifestCap,
       R"({"id": "mydock", "kind": "component"})",
       [](HubHome& home) { return V{"link", (home.box.root / "work/mydock").string()}; }, 1,
       [](HubHome& home, const fs::path&) {
         return "nexil hub: " + (home.box.root / "work/mydock").string() + " has no readable plugin.json\n";
       },
       [](HubHome& home, const Result&) { EXPECT_FALSE(fs::exists(fs::symlink_status(home.shellLink("mydock")))); }},
      {"QML header scanned for the qmldir of hub link",
       [](HubHome& home) { return workFolder(home) / "Main.qml"; }, kManifestCap, "pragma Singleton\nItem {}\n",
       [](HubHome& home) { return V{"link", (home.box.root / "work/mydock").string()}; }, 0,
       [](HubHome&, const fs::path&) { return std::string(); },
       [](HubHome& home, const Result& r) {
         EXPECT_EQ(r.out, "installed mydock 0.1.0\n");
         // Neither word for the file that cannot be read.
         EXPECT_EQ(testkit::read_file(home.box.root / "work/mydock/qmldir"),
                   "module qs.modules.mydock\nDock 1.0 Dock.qml\nMain 1.0 Main.qml\n");
       }},
      {"plugin.json of a module the shell has (builtIn)",
       [](HubHome& home) {
         home.publish({plugin("forecast", "design", "1.0.0", {"base"})});
         return home.shell / "modules/base/plugin.json";
       },
       kManifestCap, R"({"id": "base", "kind": "component"})", [](HubHome&) { return V{"install", "forecast"}; }, 1,
       message("forecast needs base: nexil hub install base"),
       [](HubHome& home, const Result&) { EXPECT_EQ(home.registry(), json::object()); }},
      {"plugin.json of the runtime read by hub-plugins needed",
       [](HubHome& home) {
         testkit::write_file(home.box.config / "nexil/config.json", R"({"bar": {"design": "forecast"}})");
         fs::create_directories(home.box.root / "tree");
         return home.box.root / "runtime/modules/bar/plugin.json";
       },
       kManifestCap, R"({"id": "bar", "wears": []})",
       [](HubHome& home) {
         return V{"@cli", "hub-plugins", "needed", (home.box.root / "runtime").string(), (home.box.root / "tree").string()};
       },
       1,
       [](HubHome&, const fs::path& file) { return "hub-plugins: cannot read plugin manifest " + file.string() + "\n"; }},
      {"config.json read by hub-plugins needed",
       [](HubHome& home) {
         fs::create_directories(home.box.root / "runtime/modules");
         fs::create_directories(home.box.root / "tree");
         return home.box.config / "nexil/config.json";
       },
       kSettingsCap, R"({"bar": {}})",
       [](HubHome& home) {
         return V{"@cli", "hub-plugins", "needed", (home.box.root / "runtime").string(), (home.box.root / "tree").string()};
       },
       1,
       [](HubHome&, const fs::path& file) { return "hub-plugins: cannot read plugin selections in " + file.string() + "\n"; }},
      {"checkpoint.json given to restore-checkpoint",
       [](HubHome& home) {
         EXPECT_EQ(home.nexil({"checkpoint", (home.box.root / "saved").string()}).status, 0);
         return home.box.root / "saved/checkpoint.json";
       },
       kManifestCap, "",
       [](HubHome& home) { return V{"restore-checkpoint", (home.box.root / "saved").string()}; }, 6,
       message("unreadable Hub checkpoint")},
      {"installed.json given to restore-checkpoint",
       [](HubHome& home) {
         EXPECT_EQ(home.nexil({"checkpoint", (home.box.root / "saved").string()}).status, 0);
         return home.box.root / "saved/installed.json";
       },
       kStateCap, R"({"items": {}, "schema": 1})",
       [](HubHome& home) { return V{"restore-checkpoint", (home.box.root / "saved").string()}; }, 6,
       message("unreadable Hub checkpoint")},
      {"the hub's installed.json",
       [](HubHome& home) { return home.hubState() / "installed.json"; }, kStateCap, R"({"items": {}, "schema": 1})",
       [](HubHome&) { return V{"list"}; }, 6,
       message("Hub installed.json is unreadable or has an unsupported schema; preserved without changes")},
      {"the hub's pending.json",
       [](HubHome& home) { return home.hubState() / "pending.json"; }, kStateCap, "null",
       [](HubHome&) { return V{"list"}; }, 6, message("Hub pending transaction is unreadable; preserved for recovery")},
      {"the hub's previous-update.json",
       [](HubHome& home) { return home.hubState() / "previous-update.json"; }, kStateCap, "null",
       [](HubHome&) { return V{"restore-previous"}; }, 6, message("invalid previous Hub update; files preserved")},
      {"the hub's social.json",
       [](HubHome& home) {
         home.box.env["NEXIL_HUB_RELAYS"] = "ws://127.0.0.1:1";
         return home.hubState() / "social.json";
       },
       kStateCap, R"({"sum": "x", "at": 1})", [](HubHome&) { return V{"social"}; }, 5,
       message("no relay took it; it goes out next time")},
      {"the hub's social-counts.json",
       [](HubHome& home) {
         home.box.env["NEXIL_HUB_RELAYS"] = "ws://127.0.0.1:1";
         return home.hubState() / "social-counts.json";
       },
       kStateCap, R"({"at": 4102444800, "relays": 1, "items": {}})", [](HubHome&) { return V{"counts"}; }, 5,
       message("no relay answered")},
      {"the index cache",
       [](HubHome& home) {
         home.publish({plugin("meteo", "component", "1.0.0")});
         EXPECT_EQ(home.nexil({"sync"}).status, 0);
         for (const auto& e : fs::directory_iterator(home.box.cache / "nexil/hub")) {
           if (e.path().filename().string().starts_with("index-")) return e.path();
         }
         ADD_FAILURE() << "no index cache";
         return home.box.root / "none";
       },
       kStateCap, "", [](HubHome&) { return V{"status", "--cached"}; }, 5,
       [](HubHome&, const fs::path&) { return std::string(); },
       [](HubHome& home, const Result& r) {
         EXPECT_EQ(r.out, home.catalogue.string() + ": 0 items, fetched never (not fetched yet)\n");
       }},
      {"config.json naming the hub's sources",
       [](HubHome& home) {
         home.box.env.erase("NEXIL_HUB_SOURCES");
         return home.box.config / "nexil/config.json";
       },
       kSettingsCap, R"({"hub": {"sources": ["/srv/another"]}})", [](HubHome&) { return V{"status", "--cached"}; }, 5,
       [](HubHome&, const fs::path&) { return std::string(); },
       [](HubHome&, const Result& r) {
         // The built-in catalogue alone, never fetched here.
         EXPECT_EQ(testkit::split_lines(r.out).size(), 1u) << r.out;
         EXPECT_TRUE(r.out.ends_with("(not fetched yet)\n")) << r.out;
       }},
  };
}

TEST(HubHostileFiles, EveryDoorAnswersAtOnceAndLeavesTheLockFree) {
  for (const Door& door : doors()) {
    for (Form form : {Form::Fifo, Form::DevZero, Form::OneByteOver}) {
      SCOPED_TRACE(door.name + ", " + formName(form));
      HubHome home;
      const fs::path file = door.prepare(home);
      std::string valid = door.valid;
      if (form == Form::OneByteOver && valid.empty()) valid = testkit::read_file(file);
      plant(file, form, door.cap, valid);

      V args = door.command(home);
      // A FIFO read with blocking would never end: the limit only has to
      // stand above what a loaded machine takes.
      testkit::RunOptions opts;
      opts.timeout = 90s;
      Result r;
      if (args[0] == "@cli") {
        args.erase(args.begin());
        args.insert(args.begin(), "cli");
        r = home.box.run("nexil", args, opts);
      } else {
        r = home.nexil(args, opts);
      }
      EXPECT_FALSE(r.timed_out);
      EXPECT_EQ(r.signal, 0) << r.err.substr(0, 2000);
      EXPECT_EQ(r.status, door.status) << r.err.substr(0, 2000);
      EXPECT_EQ(r.err, door.err(home, file));
      if (door.check) door.check(home, r);
      EXPECT_TRUE(lockFree(home));
    }
  }
}

TEST(HubHostileFiles, AQmlLinkToDevZeroInALinkedFolderWedgesNoJournal) {
  // A QML-named link to /dev/zero in a folder linked with `hub link`: the
  // next install's batch refreshes the shell files while it settles.
  HubHome home;
  home.publish({plugin("meteo", "component", "1.0.0")});
  const fs::path mine = workFolder(home);
  ASSERT_EQ(home.nexil({"link", mine.string()}).status, 0);
  fs::create_symlink("/dev/zero", mine / "Zero.qml");
  fs::remove(mine / "qmldir");

  Result r = home.nexil({"install", "meteo"});
  EXPECT_EQ(r.signal, 0) << r.err.substr(0, 2000);
  EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
  EXPECT_EQ(r.out, "installed meteo 1.0.0\n");
  EXPECT_FALSE(fs::exists(home.hubState() / "pending.json"));
  EXPECT_EQ(testkit::read_file(mine / "qmldir"), "module qs.modules.mydock\nDock 1.0 Dock.qml\nZero 1.0 Zero.qml\n");
  EXPECT_EQ(home.installedIds(), V{"meteo"});
  EXPECT_TRUE(lockFree(home));
}

TEST(HubHostileFiles, ShellFilesThatCannotBeWrittenNeverKeepTheJournalPending) {
  // plugins.list held by a directory: every refresh fails. The change is
  // settled all the same and the failure said on its own.
  HubHome home;
  home.publish({plugin("meteo", "component", "1.0.0")});
  fs::create_directories(home.shell / "plugins.list/in-the-way");
  Result r = home.nexil({"install", "meteo"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "installed meteo 1.0.0\n");
  EXPECT_TRUE(r.err.starts_with("nexil hub: couldn't write the shell's plugin files: ")) << r.err;
  EXPECT_FALSE(fs::exists(home.hubState() / "pending.json"));
  EXPECT_EQ(home.installedIds(), V{"meteo"});
  Result listed = home.nexil({"list", "--installed"});
  EXPECT_EQ(listed.status, 0) << listed.err;
}

// An index of `n` plugins, each requiring the next, the last requiring
// the first when `cyclic`: short keys, so that 20,500 of them stay under
// the 2 MiB an index may have.
std::string chainIndex(int n, bool cyclic, V& ids) {
  auto id = [](int i) {
    std::string s = "zaaaa";
    for (int k = 4; k > 0; --k, i /= 26) s[k] = static_cast<char>('a' + i % 26);
    return s;
  };
  std::string items;
  for (int i = 0; i < n; ++i) {
    const std::string next = i + 1 < n ? id(i + 1) : cyclic ? id(0) : "";
    if (!items.empty()) items += ",";
    items += R"({"id":")" + id(i) + R"(","kind":"design","version":"1.0.0","provides":"modules/)" + id(i) + "\"";
    if (!next.empty()) items += R"(,"requires":[")" + next + "\"]";
    items += "}";
    ids.push_back(id(i));
  }
  return R"({"schema":1,"items":[)" + items + "]}";
}

TEST(HubHostileCatalogue, ARequiresChainAsLongAsAnIndexHoldsEndsWithAHubCode) {
  constexpr int kLength = 20500;
  for (bool cyclic : {false, true}) {
    SCOPED_TRACE(cyclic ? "cyclic" : "a chain");
    HubHome home;
    V ids;
    const std::string index = chainIndex(kLength, cyclic, ids);
    ASSERT_LT(index.size(), std::size_t{2} << 20);
    testkit::write_file(home.catalogue / "index.json", index);
    testkit::RunOptions opts;
    opts.timeout = 120s;

    V everyId = {"install"};
    everyId.insert(everyId.end(), ids.begin(), ids.end());
    for (const V& args : {V{"hub", "fetch", "zaaaa"}, V{"hub", "install"}, V{"cli", "hub-plugins", "fetch", "1.0.0", "zaaaa"}}) {
      V run = args;
      if (args == V{"hub", "install"}) {
        run = {"hub"};
        run.insert(run.end(), everyId.begin(), everyId.end());
      }
      SCOPED_TRACE(args[0] + " " + args[1]);
      Result r = home.box.run("nexil", run, opts);
      EXPECT_EQ(r.signal, 0) << r.err.substr(0, 2000);
      EXPECT_FALSE(r.timed_out);
      EXPECT_GT(r.status, 0);
      EXPECT_FALSE(r.err.empty());
      if (cyclic) {
        std::string cycle;
        for (const auto& id : ids) cycle += id + " -> ";
        cycle += ids[0];
        EXPECT_EQ(r.status, 6);
        const std::string prefix = args[0] == "cli" ? "hub-plugins: " : "nexil hub: ";
        EXPECT_EQ(r.err, prefix + "circular Hub dependency: " + cycle + "\n");
      }
      EXPECT_EQ(home.registry(), json::object());
      EXPECT_TRUE(lockFree(home));
    }
  }
}

TEST(HubHostileCatalogue, APackageFileNamedWithALineFeedWritesNoDirective) {
  HubHome home;
  Package p = plugin("meteo", "component", "1.0.0");
  p.files["qml/A\nplugin evil\n.qml"] = "import QtQuick\nItem {}\n";
  p.files["qml/Zed.qml\nsingleton Fake 1.0 Fake.qml"] = "import QtQuick\nItem {}\n";
  home.publish({p});
  Result r = home.nexil({"install", "meteo"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testkit::read_file(home.pluginDir("meteo") / "qml/qmldir"), "module qs.modules.meteo.qml\nMain 1.0 Main.qml\n");
}

// The catalogue served over HTTP on one port, stopped and started again.
class HubUpdateSources : public testing::Test {
 protected:
  void serve() {
    server_ = std::make_unique<testkit::HttpServer>(testkit::HttpServerOptions{.root = home_.catalogue, .port = port_});
    ASSERT_GT(server_->port(), 0);
    port_ = server_->port();
    home_.box.env["NEXIL_HUB_SOURCES"] = server_->url("/files/index.json");
  }
  HubHome home_;
  std::unique_ptr<testkit::HttpServer> server_;
  int port_ = 0;
};

TEST_F(HubUpdateSources, EveryUpdateNamesTheSourcesItCouldNotAsk) {
  home_.publish({plugin("meteo", "component", "1.0.0")});
  serve();
  const std::string source = server_->url("/files/index.json");
  ASSERT_EQ(home_.nexil({"install", "meteo"}).status, 0);

  server_.reset();
  home_.publish({plugin("meteo", "component", "1.1.0")});
  Result r = home_.nexil({"update"});
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("nexil hub: 0 item(s) updated; could not refresh " + source + " (")) << r.err;
  r = home_.nexil({"update", "--json"});
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(json::parse(r.out)["ok"], false);
  EXPECT_EQ(json::parse(r.out)["code"], 5);
  EXPECT_EQ(home_.registry()["meteo"]["version"], "1.0.0");

  serve();
  ASSERT_EQ(port_, server_->port());
  r = home_.nexil({"update"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "updated meteo 1.1.0\n");
  EXPECT_EQ(home_.registry()["meteo"]["version"], "1.1.0");
}

// The cached index of the hub's one source replaced by a directory, so
// that a fetch answers and its index cannot be kept; false when no index
// was cached.
bool holdIndexCache(const HubHome& home) {
  fs::path cache;
  for (const auto& e : fs::directory_iterator(home.box.cache / "nexil/hub")) {
    if (e.path().filename().string().starts_with("index-")) cache = e.path();
  }
  if (cache.empty()) return false;
  fs::remove(cache);
  fs::create_directories(cache / "in-the-way");
  return true;
}

TEST(HubUpdateCache, AnIndexThatCannotBeCachedIsNotUpToDate) {
  HubHome home;
  home.publish({plugin("meteo", "component", "1.0.0")});
  ASSERT_EQ(home.nexil({"install", "meteo"}).status, 0);
  // The cache file held by a directory: the fetch answers, its index
  // cannot be kept.
  ASSERT_TRUE(holdIndexCache(home));
  Result r = home.nexil({"update"});
  EXPECT_EQ(r.status, 5);
  EXPECT_TRUE(r.err.starts_with("nexil hub: 0 item(s) updated; could not refresh " + home.catalogue.string() + " ("))
      << r.err;
  EXPECT_EQ(r.out, "");
}

// An install whose source answers but whose index cannot be cached (the
// cache file held by a directory): the cache is only a cache, so the
// install goes on from the index just read, and the sources name the
// path that refused it.
TEST(HubUpdateCache, AnInstallGoesOnFromAnIndexThatCannotBeCached) {
  HubHome home;
  home.publish({plugin("meteo", "component", "1.0.0")});
  ASSERT_EQ(home.nexil({"search", "meteo"}).status, 0);
  ASSERT_TRUE(holdIndexCache(home));
  Result r = home.nexil({"install", "meteo"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "installed meteo 1.0.0\n");
  EXPECT_EQ(r.err.find("no item"), std::string::npos) << r.err;
  EXPECT_EQ(home.installedIds(), V{"meteo"});
  r = home.nexil({"sources"});
  EXPECT_NE((r.out + r.err).find((home.box.cache / "nexil/hub").string()), std::string::npos) << r.out << r.err;
}

}  // namespace
