// For the tests of the unit files, their wiring and their removal: a
// payload with the shell's unit template, a user unit directory, a launcher
// that exists, and a stand-in Nix store.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "nexil/session/unit.h"
#include "tests/testkit/testkit.h"

namespace nexil::session::unittest {

namespace fs = std::filesystem;

// The error of a result, or `otherwise` when it succeeded.
template <class T>
std::string errorText(const std::expected<T, std::string>& r, const std::string& otherwise) {
  return r ? otherwise : r.error();
}

struct Fixture {
  Fixture() {
    sysRoot = box.root / "sys-root";
    store = sysRoot / "nix/store";
    fs::create_directories(store / "abc-nexil");
    scoped.set("NEXIL_TEST_SYSTEM_ROOT", sysRoot.c_str());
    fs::path payload = box.root / "payload/assets/systemd";
    fs::create_directories(payload);
    fs::copy_file(testkit::fixture("shell/assets/systemd/nexil.service"), payload / "nexil.service");
    unit.asset = (payload / "nexil.service").string();
    unit.dir = (box.config / "systemd/user").string();
    unit.launcher = launcherAt("bin/nexil");
    unit.mode = "repo-copy";
  }

  std::string launcherAt(const std::string& rel) {
    fs::path p = box.root / rel;
    fs::create_directories(p.parent_path());
    fs::copy_file("/bin/true", p, fs::copy_options::overwrite_existing);
    return p.string();
  }
  fs::path at(const std::string& rel) const { return fs::path(unit.dir) / rel; }
  fs::path unitFile() const { return at("nexil.service"); }
  fs::path dropIn() const { return at("nexil.service.d/override.conf"); }
  ServiceUnit::Content want(const std::string& mode) const {
    ServiceUnit u = unit;
    u.mode = mode;
    auto c = u.content();
    EXPECT_TRUE(c) << c.error();
    return c.value_or(ServiceUnit::Content{});
  }
  // Every entry of the unit directory tree, links not followed.
  std::string tree() const {
    std::string out;
    if (!fs::exists(unit.dir)) return out;
    for (auto it = fs::recursive_directory_iterator(unit.dir); it != fs::recursive_directory_iterator(); ++it) {
      out += fs::relative(it->path(), unit.dir).string();
      if (it->is_symlink()) out += " -> " + fs::read_symlink(it->path()).string();
      else if (it->is_regular_file()) out += " = " + testkit::read_file(it->path());
      out += "\n";
    }
    return out;
  }

  testkit::Sandbox box;
  testkit::ScopedEnv scoped;
  fs::path sysRoot, store;
  ServiceUnit unit;
};

}  // namespace nexil::session::unittest
