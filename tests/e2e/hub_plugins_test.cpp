// `nexil cli hub-plugins` as the setup script calls it around a base
// update, each call its own process: `needed` against an old runtime and a
// new tree, `fetch` for the new version, and `install` of exactly what was
// fetched; and the same prepared install through `nexil hub install
// --prepared`.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/hex.h"
#include "base/sha256.h"
#include "tests/e2e/hub_home.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using hubhome::HubHome;
using hubhome::Package;
using hubhome::plugin;
using nlohmann::json;
using testkit::Result;
using V = std::vector<std::string>;

constexpr const char* kUsage = "hub-plugins: needed RUNTIME TREE; fetch VERSION ID...; install TOKEN REGISTRY ID...\n";
constexpr const char* kStale =
    "hub-plugins: Hub candidates or installed records changed after preflight; no package was installed\n";

// The catalogue of a base update: a family everyone gets, the core
// component and a design that needs it, a module that left the base for
// the hub, one that stays a user's link, and one nobody asked for.
std::vector<Package> catalogue(std::function<void(std::vector<Package>&)> edit = {}) {
  std::vector<Package> items = {plugin("sunrise", "family", "1.0.0"),
                                plugin("meteo", "component", "1.0.0"),
                                plugin("forecast", "design", "1.0.0", {"meteo"}),
                                plugin("moved", "component", "1.0.0"),
                                plugin("linked", "component", "1.0.0"),
                                plugin("lonely", "component", "1.0.0")};
  if (edit) edit(items);
  return items;
}

Package& named(std::vector<Package>& items, const std::string& id) {
  return *std::ranges::find(items, id, &Package::id);
}

// A sandbox in the middle of a base update.
class BaseUpdate {
 public:
  BaseUpdate() {
    // The new base is the one live when `install` runs.
    testkit::write_file(home_.shell / "VERSION", "2.0.0\n");
  }

  Result helper(const V& args) const {
    V all = {"cli", "hub-plugins"};
    all.insert(all.end(), args.begin(), args.end());
    return home_.box.run("nexil", all);
  }

  // The runtime before the update wears the design through the bar's
  // settings, has `moved` as a folder of its own, `linked` as a link, and
  // meteo installed from the hub. It then moves aside for the new tree,
  // which has none of them, and becomes RUNTIME; the new tree is TREE.
  void oldRuntime(const V& fromHub = {"meteo"}) {
    home_.publish(catalogue());
    testkit::write_file(home_.shell / "VERSION", "1.0.0\n");
    V install = {"install"};
    install.insert(install.end(), fromHub.begin(), fromHub.end());
    Result r = home_.nexil(install);
    ASSERT_EQ(r.status, 0) << r.err;
    testkit::write_file(home_.shell / "modules/bar/plugin.json", R"({"id": "bar", "wears": ["bar.design"]})");
    testkit::write_file(home_.shell / "modules/moved/plugin.json", R"({"id": "moved"})");
    fs::create_directories(home_.box.root / "elsewhere/linked");
    fs::create_symlink(home_.box.root / "elsewhere/linked", home_.shell / "modules/linked");
    testkit::write_file(home_.box.config / "nexil/config.json", R"({"bar": {"design": "forecast"}})");

    fs::rename(home_.shell, runtime_);
    fakeqs::installPayload(home_.shell, hubhome::kRegistry);
    fs::create_directories(home_.shell / "modules");
    testkit::write_file(home_.shell / "VERSION", "2.0.0\n");
  }

  // The token pair `fetch` printed.
  std::pair<std::string, std::string> fetch(const V& ids, const std::string& version = "2.0.0") const {
    V args = {"fetch", version};
    args.insert(args.end(), ids.begin(), ids.end());
    Result r = helper(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const size_t tab = r.out.find('\t');
    EXPECT_NE(tab, std::string::npos) << r.out;
    if (tab == std::string::npos) return {};
    EXPECT_TRUE(r.out.ends_with("\n")) << r.out;
    return {r.out.substr(0, tab), r.out.substr(tab + 1, r.out.size() - tab - 2)};
  }

  // Everything an install changes: the registry's bytes, the plugin
  // folders with every file, and the shell's module links.
  std::string installed() const {
    std::string out;
    const fs::path registry = home_.hubState() / "installed.json";
    out += "registry " + (fs::exists(registry) ? testkit::read_file(registry) : std::string("absent")) + "\n";
    for (const fs::path& root : {home_.box.data / "nexil/plugins", home_.shell / "modules"}) {
      if (!fs::exists(root)) continue;
      std::vector<std::string> lines;
      for (const auto& e : fs::recursive_directory_iterator(root)) {
        std::string line = e.path().string();
        if (e.is_symlink()) {
          line += " -> " + fs::read_symlink(e.path()).string();
        } else if (e.is_regular_file()) {
          line += " = " + testkit::read_file(e.path());
        }
        lines.push_back(std::move(line));
      }
      std::ranges::sort(lines);
      for (const auto& line : lines) out += line + "\n";
    }
    return out;
  }

  std::string registryToken() const {
    const auto digest = base::sha256(testkit::read_file(home_.hubState() / "installed.json"));
    return base::hex(digest.data(), digest.size());
  }

  HubHome home_;
  fs::path runtime_ = home_.box.root / "old-runtime";
  fs::path& tree_ = home_.shell;
};

class HubPlugins : public testing::Test, public BaseUpdate {};

TEST_F(HubPlugins, ProbeAndTheFormsOfTheHelper) {
  home_.publish(catalogue());
  Result r = helper({"--probe"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "hub-plugins-v1\n");
  EXPECT_EQ(r.err, "");

  const std::string token(64, 'a');
  for (const V& args : std::vector<V>{
           {},
           {"--probe", "extra"},
           {"needed", "runtime"},
           {"needed", "a", "b", "c"},
           {"fetch", "1.2", "meteo"},
           {"fetch", "1.2.3"},
           {"fetch", "v1.2.3", "meteo"},
           {"install", std::string(64, 'A'), "absent", "meteo"},
           {"install", token, std::string(63, '0'), "meteo"},
           {"install", token, "absent"},
           {"install", token, "ABSENT", "meteo"},
           {"neede", "a", "b"},
       }) {
    r = helper(args);
    EXPECT_EQ(r.status, 2) << testing::PrintToString(args);
    EXPECT_EQ(r.err, kUsage) << testing::PrintToString(args);
    EXPECT_EQ(r.out, "");
  }
  // Well formed, the install goes on to the prepared token, which no
  // fetch gave.
  for (const std::string& registry : {std::string("absent"), std::string(64, '0')}) {
    r = helper({"install", token, registry, "meteo"});
    EXPECT_EQ(r.status, registry == "absent" ? 6 : 3) << r.err;
    if (registry == "absent") {
      EXPECT_EQ(r.err, kStale);
    }
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(fs::exists(home_.hubState() / "installed.json"));
}

TEST_F(HubPlugins, NeededThenFetchThenInstallCarriesThePluginsOver) {
  oldRuntime();
  Result r = helper({"needed", runtime_.string(), tree_.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "forecast\nmeteo\nmoved\nsunrise\n");
  EXPECT_EQ(r.err, "");

  const std::string before = installed();
  const V ids = {"forecast", "meteo", "moved", "sunrise"};
  auto [prepared, registry] = fetch(ids);
  EXPECT_EQ(registry, registryToken());
  EXPECT_EQ(installed(), before);
  for (const char* name : {"forecast-1.0.0.tar.gz", "moved-1.0.0.tar.gz", "sunrise-1.0.0.tar.gz"}) {
    EXPECT_EQ(testkit::read_file(home_.box.cache / "nexil/hub/packages" / name),
              testkit::read_file(home_.catalogue / "packages" / name));
  }

  // The catalogue's own copies gone: the install reads the cache alone.
  fs::remove_all(home_.catalogue / "packages");
  V args = {"install", prepared, registry};
  args.insert(args.end(), ids.begin(), ids.end());
  r = helper(args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, registryToken() + "\n");
  json records = json::parse(testkit::read_file(home_.hubState() / "installed.json"))["items"];
  for (const std::string& id : ids) {
    EXPECT_EQ(records[id]["version"], "1.0.0") << id;
    EXPECT_EQ(fs::read_symlink(home_.shellLink(id)), home_.pluginDir(id)) << id;
  }
  EXPECT_FALSE(records.contains("lonely"));

  // The same token again: the records it was made over are gone.
  r = helper(args);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "");
}

TEST_F(HubPlugins, InstallRefusesWhatChangedSinceTheFetchAndInstallsNothing) {
  struct Case {
    std::string name;
    std::string version;                       // fetched for
    std::function<void(BaseUpdate&)> between;  // after fetch, before install
    int code;
    std::string err;  // empty: any message
  };
  const std::string cache = "nexil/hub/packages/";
  for (const Case& c : std::vector<Case>{
           {"another process changed the registry", "2.0.0",
            [](BaseUpdate& t) {
              ASSERT_EQ(t.home_.nexil({"install", "lonely"}).status, 0);
            },
            3, "hub-plugins: Hub installed registry changed since the checkpoint; preserved without changes\n"},
           {"a planned item's digest", "2.0.0",
            [](BaseUpdate& t) {
              t.home_.publish(catalogue([](auto& items) { named(items, "moved").files["qml/Main.qml"] += "// 2\n"; }));
            },
            6, kStale},
           {"a planned item's requires", "2.0.0",
            [](BaseUpdate& t) {
              t.home_.publish(catalogue([](auto& items) { named(items, "forecast").extra["requires"] = V{}; }));
            },
            6, kStale},
           {"fetched for another version", "2.1.0", [](BaseUpdate&) {}, 6, kStale},
           {"a package gone from the cache", "2.0.0",
            [&](BaseUpdate& t) { fs::remove(t.home_.box.cache / (cache + "moved-1.0.0.tar.gz")); }, 6,
            "hub-plugins: moved: prepared package is missing or invalid\n"},
           {"a package swapped in the cache", "2.0.0",
            [&](BaseUpdate& t) {
              fs::copy_file(t.home_.box.cache / (cache + "sunrise-1.0.0.tar.gz"),
                            t.home_.box.cache / (cache + "forecast-1.0.0.tar.gz"),
                            fs::copy_options::overwrite_existing);
            },
            6, "hub-plugins: forecast: prepared package checksum changed\n"},
       }) {
    SCOPED_TRACE(c.name);
    BaseUpdate t;
    t.oldRuntime();
    const V ids = {"forecast", "meteo", "moved", "sunrise"};
    auto [prepared, registry] = t.fetch(ids, c.version);
    c.between(t);
    if (testing::Test::HasFatalFailure()) return;
    const std::string before = t.installed();
    V args = {"install", prepared, registry};
    args.insert(args.end(), ids.begin(), ids.end());
    Result r = t.helper(args);
    EXPECT_EQ(r.status, c.code) << r.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(t.installed(), before);
  }
}

TEST_F(HubPlugins, AHeldComponentKeepsItsCopyAndAHeldDesignStopsTheUpdate) {
  oldRuntime({"meteo", "forecast"});
  // The next versions of both ask to reach the network: held for review.
  home_.publish(catalogue([](std::vector<Package>& items) {
    for (const char* id : {"meteo", "forecast"}) {
      Package& p = named(items, id);
      p = plugin(p.id, p.kind, "1.1.0", p.id == "forecast" ? V{"meteo"} : V{});
      p.extra["permissions"] = V{"network"};
      p.extra["hosts"] = V{"api.example.org"};
    }
  }));
  Result r = helper({"needed", runtime_.string(), tree_.string()});
  EXPECT_EQ(r.status, 9);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "hub-plugins: Hub items require review or a reachable source before updating:\n"
            "  forecast: permission review required (expanded) [" +
                home_.catalogue.string() + "]\n");

  // The component alone goes through at the copy it has.
  const std::string before = installed();
  const std::string tokenBefore = registryToken();
  auto [prepared, registry] = fetch({"meteo"});
  EXPECT_EQ(registry, tokenBefore);
  EXPECT_FALSE(fs::exists(home_.box.cache / "nexil/hub/packages/meteo-1.1.0.tar.gz"));
  r = helper({"install", prepared, registry, "meteo"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, tokenBefore + "\n");
  EXPECT_EQ(json::parse(testkit::read_file(home_.shellLink("meteo") / "plugin.json"))["version"], "1.0.0");
  EXPECT_EQ(fs::read_symlink(home_.shellLink("meteo")), home_.pluginDir("meteo"));
  fs::remove(home_.shellLink("meteo"));
  EXPECT_EQ(installed(), before);
}

TEST_F(HubPlugins, HubInstallPreparedInstallsWhatHubFetchPrepared) {
  home_.publish(catalogue());
  for (bool preserve : {false, true}) {
    SCOPED_TRACE(preserve);
    V fetchArgs = {"fetch", "meteo", "forecast", "--for", "2.0.0", "--json"};
    if (preserve) fetchArgs.push_back("--preserve-held");
    Result r = home_.nexil(fetchArgs);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string prepared = json::parse(r.out)["prepared"];
    const std::string before = installed();

    V args = {"install", "meteo", "forecast", "--prepared", prepared};
    if (preserve) args.insert(args.end(), {"--preserve-held", "--json"});
    r = home_.nexil(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    if (!preserve) {
      EXPECT_EQ(r.out, "installed meteo 1.0.0\ninstalled forecast 1.0.0\n");
      EXPECT_EQ(fs::read_symlink(home_.shellLink("forecast")), home_.pluginDir("forecast"));
      ASSERT_EQ(home_.nexil({"remove", "forecast", "meteo"}).status, 0);
      EXPECT_EQ(home_.registry(), json::object());
      continue;
    }
    EXPECT_EQ(r.out, R"({"ok":true,"registry":")" + registryToken() +
                         R"(","results":[{"id":"meteo","kind":"component","version":"1.0.0","changed":true,"path":")" +
                         home_.pluginDir("meteo").string() +
                         R"("},{"id":"forecast","kind":"design","version":"1.0.0","changed":true,"path":")" +
                         home_.pluginDir("forecast").string() + R"("}]})" + "\n");
    // Used once, the token no longer fits.
    EXPECT_NE(installed(), before);
    r = home_.nexil({"install", "meteo", "forecast", "--prepared", prepared});
    EXPECT_EQ(r.status, 6);
    EXPECT_EQ(r.err,
              "nexil hub: Hub candidates or installed records changed after preflight; no package was installed\n");
  }
  Result r = home_.nexil({"install", "meteo", "--preserve-held"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "nexil hub: --preserve-held requires a prepared base update (nexil hub --help)\n");
}

}  // namespace
