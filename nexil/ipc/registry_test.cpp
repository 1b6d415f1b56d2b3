#include "nexil/ipc/registry.h"

#include <gtest/gtest.h>

#include <map>

#include "tests/testkit/testkit.h"

namespace nexil::ipc {
namespace {

class RegistryTest : public testing::Test {
 protected:
  std::string file(const std::string& text) {
    auto p = box_.root / ("ipc-" + std::to_string(++n_) + ".json");
    testkit::write_file(p, text);
    return p.string();
  }
  testkit::Sandbox box_;
  int n_ = 0;
};

TEST_F(RegistryTest, LoadsTargetsFunctionsAndAliases) {
  auto path = file(R"({
    "schema": 1, "extra": {"ignored": true},
    "targets": [
      {"name": "overview", "family": "shared", "description": "The overview. Shows windows.",
       "example": "bind Mod+Tab", "functions": [
         {"name": "toggle", "args": [], "description": "Toggle it"},
         {"name": "open", "args": ["screen", null], "description": "Open", "values": ["a", "b"]}]},
      {"name": "bar", "functions": null, "description": null},
      null
    ],
    "aliases": {"ov": "overview", "gone": "nothing", "twice": "ov", "blank": null}
  })");
  auto r = Load(path);
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ(r->Targets.size(), 3u);
  const Target& ov = r->Targets[0];
  EXPECT_EQ(ov.Family, "shared");
  EXPECT_EQ(ov.Example, "bind Mod+Tab");
  ASSERT_EQ(ov.Functions.size(), 2u);
  EXPECT_EQ(ov.Functions[1].Args, (std::vector<std::string>{"screen", ""}));
  EXPECT_EQ(ov.Functions[1].Values, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(r->Targets[1].Functions.empty());
  EXPECT_EQ(r->Targets[2].Name, "");

  EXPECT_EQ(r->Resolve("overview"), &r->Targets[0]);
  EXPECT_EQ(r->Resolve("ov"), &r->Targets[0]);
  EXPECT_EQ(r->Resolve("gone"), nullptr);   // an alias of nothing
  EXPECT_EQ(r->Resolve("twice"), nullptr);  // aliases are not followed further
  EXPECT_EQ(r->Resolve("Overview"), nullptr);
  EXPECT_EQ(r->Aliases.at("blank"), "");
}

TEST_F(RegistryTest, LaterTargetOfOneNameIsFound) {
  auto r = Load(file(R"({"schema":1,"targets":[{"name":"a","description":"first"},{"name":"a","description":"second"}]})"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Targets.size(), 2u);
  EXPECT_EQ(r->Resolve("a")->Description, "second");
}

TEST_F(RegistryTest, Refusals) {
  struct Case {
    std::string text;
    Error::Kind kind;
    std::string message;  // after "<path>: "; empty: not checked
  } cases[] = {
      {R"({"schema": 2})", Error::Kind::Schema, "schema 2, this nexil reads 1"},
      {R"({"targets": []})", Error::Kind::Schema, "schema 0, this nexil reads 1"},
      {"null", Error::Kind::Schema, "schema 0, this nexil reads 1"},
      {R"({"schema": 1.0})", Error::Kind::Decode, "cannot unmarshal number into Registry.schema of type int"},
      {R"({"schema": "1"})", Error::Kind::Decode, "cannot unmarshal string into Registry.schema of type int"},
      {R"({"schema": 1, "targets": {}})", Error::Kind::Decode, ""},
      {R"({"schema": 1, "targets": [{"name": 5}]})", Error::Kind::Decode,
       "cannot unmarshal number into Target.name of type string"},
      {R"({"schema": 1, "targets": [{"functions": [{"args": "x"}]}]})", Error::Kind::Decode, ""},
      {R"({"schema": 1, "aliases": {"a": 1}})", Error::Kind::Decode, ""},
      {R"([1])", Error::Kind::Decode, "cannot unmarshal array into Registry of type ipc.Registry"},
      {R"({"schema": 1,)", Error::Kind::Decode, ""},
      {"", Error::Kind::Decode, ""},
  };
  for (const auto& c : cases) {
    auto path = file(c.text);
    auto r = Load(path);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().kind, c.kind) << c.text;
    EXPECT_EQ(r.error().message.rfind(path + ": ", 0), 0u) << r.error().message;
    if (!c.message.empty()) {
      EXPECT_EQ(r.error().message, path + ": " + c.message);
    }
  }
  auto only = Load(file(R"({"schema": 1})"));
  ASSERT_TRUE(only);
  EXPECT_TRUE(only->Targets.empty());
  EXPECT_TRUE(only->Aliases.empty());

  auto missing = Load((box_.root / "none.json").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, Error::Kind::Read);
  EXPECT_NE(missing.error().message.find((box_.root / "none.json").string()), std::string::npos);
}

TEST_F(RegistryTest, InstalledRegistryIsTheFirstThatLoads) {
  auto payload = [&](const std::string& name, const std::string* registry) {
    auto dir = box_.root / name;
    testkit::write_file(dir / "shell.qml", "");
    if (registry) testkit::write_file(dir / "scripts/lib/ipc.json", *registry);
    return dir.string();
  };
  std::string broken = R"({"schema": 7})";
  std::string good = R"({"schema": 1, "targets": [{"name": "from-system"}]})";
  std::map<std::string, std::string> vars = {
      {"HOME", box_.home.string()},
      {"NEXIL_RUNTIME_DIR", payload("dev", &broken)},
      {"NEXIL_SYSTEM_RUNTIME_DIR", payload("system", &good)},
      {"NEXIL_FALLBACK_SYSTEM_RUNTIME_DIR", payload("fallback", nullptr)},
  };
  auto env = [&](std::string_view k) {
    auto it = vars.find(std::string(k));
    return it == vars.end() ? std::string() : it->second;
  };
  auto r = LoadInstalled(env);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Targets.at(0).Name, "from-system");
  vars.erase("NEXIL_SYSTEM_RUNTIME_DIR");
  vars["NEXIL_SYSTEM_RUNTIME_DIR"] = (box_.root / "nothing").string();
  EXPECT_FALSE(LoadInstalled(env));
}

}  // namespace
}  // namespace nexil::ipc
