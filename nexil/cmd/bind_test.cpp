/*
 * Checks panelFamily against parsed and failed configurations, and runBind with every service
 * replaced by a lambda that returns fixed data or records what it was given. The real environment,
 * service manager and configuration are therefore not read.
 */
#include "nexil/cmd/bind.h"

#include <nlohmann/json.hpp>
#include <gtest/gtest.h>

namespace nexil::cmd {
namespace {

using V = std::vector<std::string>;
using Config = std::expected<nlohmann::ordered_json, std::string>;

TEST(Bind, PanelFamilyFallsBackToMaterial) {
  struct Case {
    Config config;
    std::string family;
  };
  // Only a top-level, non-empty string counts: a nested bar.panelFamily neither overrides the
  // top-level value nor stands in for a missing one, and an error in place of a document gives the
  // default too.
  for (const Case& c : std::vector<Case>{
           {nlohmann::ordered_json::parse(R"({"panelFamily":"ferrow"})"), "ferrow"},
           {nlohmann::ordered_json::parse(R"({"bar":{"panelFamily":"x"},"panelFamily":"nexil"})"), "nexil"},
           {nlohmann::ordered_json::parse(R"({"panelFamily":""})"), "vl"},
           {nlohmann::ordered_json::parse(R"({"panelFamily":7})"), "vl"},
           {nlohmann::ordered_json::parse(R"({"panelFamily":null})"), "vl"},
           {nlohmann::ordered_json::parse(R"({"bar":{"panelFamily":"ferrow"}})"), "vl"},
           {std::unexpected(std::string("no config at /x")), "vl"},
       }) {
    EXPECT_EQ(panelFamily(c.config), c.family) << (c.config ? c.config->dump() : c.config.error());
  }
}

TEST(Bind, HandsTheCompletedSessionToTheBindCommand) {
  // The registry is optional, so both forms are run: with one, the command must see its target's
  // name; without one, a null pointer, recorded as "(none)".
  for (bool withRegistry : {true, false}) {
    std::string completedFor;
    V seen;
    BindServices s;
    s.sessionEnv = [] { return session::NewEnv({"HOME=/home/u"}); };
    s.doctorEnv = [] { return doctor::Env{.RuntimeHome = "/run/user/1000", .RuntimeDir = ""}; };
    s.complete = [&](session::Env& env, const std::string& runtimeHome) {
      completedFor = runtimeHome;
      env.Set("WAYLAND_DISPLAY", "wayland-1");
    };
    s.loadConfig = [] { return Config(nlohmann::ordered_json::parse(R"({"panelFamily":"ferrow"})")); };
    s.installedRegistry = [&]() -> std::optional<ipc::Registry> {
      if (!withRegistry) return std::nullopt;
      ipc::Registry r;
      r.Targets = {{"overview", "shared", "", "", {}}};
      return r;
    };
    s.bindCommand = [&](session::Env& env, const ipc::Registry* reg, const std::string& family, Args args,
                        base::proc::Writer& out, base::proc::Writer&) {
      seen = {env.Get("HOME"), env.Get("WAYLAND_DISPLAY"), reg ? reg->Targets.at(0).Name : "(none)", family};
      seen.insert(seen.end(), args.begin(), args.end());
      out.write("bound\n");
      // Neither 0 nor 1, so the check below shows that runBind passes the command's status through
      // unchanged.
      return 4;
    };
    base::proc::StringWriter out, err;
    EXPECT_EQ(runBind(V{"--list", "x"}, out, err, s), 4);
    EXPECT_EQ(completedFor, "/run/user/1000");
    EXPECT_EQ(seen, (V{"/home/u", "wayland-1", withRegistry ? "overview" : "(none)", "ferrow", "--list", "x"}));
    EXPECT_EQ(out.text(), "bound\n");
  }
}

}  // namespace
}  // namespace nexil::cmd
