/*
 * Table-driven tests of the epoch rules, from reading the JSON member up to ordering two
 * manifests. Each table mixes accepted rows with rows that differ from them in one respect, so a
 * failure points at the rule that moved. The validity tests cover the plain check first and then
 * the catalogue check built on it, which adds the source and the minimum version.
 */
#include "nexil/hub/version.h"

#include <gtest/gtest.h>

namespace nexil::hub {
namespace {

Item item(const char* json) { return Item::parse(json); }

// The value is compared as a number, so 1 and 1.0 both give 1. Null counts as present and gives
// -1, unlike an absent key.
TEST(ItemEpoch, OnlyAnAbsentKeyOrTheNumberOne) {
  struct Case {
    const char* json;
    int want;
  } cases[] = {
      {R"({})", 0},
      {R"({"versionEpoch": 1})", 1},
      {R"({"versionEpoch": 1.0})", 1},
      {R"({"versionEpoch": 0})", -1},
      {R"({"versionEpoch": 2})", -1},
      {R"({"versionEpoch": 1.5})", -1},
      {R"({"versionEpoch": "1"})", -1},
      {R"({"versionEpoch": true})", -1},
      {R"({"versionEpoch": null})", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(itemEpoch(item(c.json)), c.want) << c.json;
}

TEST(ValidEpoch, OneOnlyForTheFamilyInItsRange) {
  struct Case {
    const char* id;
    const char* kind;
    const char* version;
    std::int64_t epoch;
    bool want;
  } cases[] = {
      {"anything", "widget", "not a version", 0, true},
      {"tovan", "family", "1.4.0", 1, true},
      {"tovan", "family", "1.9.99", 1, true},
      {"tovan", "family", "2.0.0", 1, false},
      {"tovan", "family", "1.3.9", 1, false},
      {"tovan", "family", "1.5", 1, false},
      {"tovan", "family", "1.5.0-rc1", 1, false},
      {"tovan", "component", "1.5.0", 1, false},
      {"tovani", "family", "1.5.0", 1, false},
      {"tovan", "family", "1.5.0", 2, false},
      {"tovan", "family", "1.5.0", -1, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(validEpoch(c.id, c.kind, c.version, c.epoch), c.want) << c.id << " " << c.version << " " << c.epoch;
  }
}

// Around the 3.2.1 floor, 3.2.0 fails while 3.2.1 and 4.0.0 pass. An explicit 0 reads as -1 and is
// refused even for an ordinary widget, whereas the same widget without the key is accepted from
// the source "x".
TEST(ValidCatalogueEpoch, EpochOneFromBuiltInSourcesForNewEnoughShells) {
  const std::string main(mainSource()), pre(prereleaseSource());
  const char* tovan = R"({"id": "tovan", "kind": "family", "version": "1.5.0", "versionEpoch": 1, "minNexil": "3.2.1"})";
  struct Case {
    const char* name;
    std::string json;
    std::string source;
    bool want;
  } cases[] = {
      {"epoch 1 from main", tovan, main, true},
      {"epoch 1 from prerelease", tovan, pre, true},
      {"epoch 1 from a user's source", tovan, "file:///home/u/hub/index.json", false},
      {"minNexil newer", R"({"id": "tovan", "kind": "family", "version": "1.5.0", "versionEpoch": 1, "minNexil": "4.0.0"})",
       main, true},
      {"minNexil older", R"({"id": "tovan", "kind": "family", "version": "1.5.0", "versionEpoch": 1, "minNexil": "3.2.0"})",
       main, false},
      {"minNexil missing", R"({"id": "tovan", "kind": "family", "version": "1.5.0", "versionEpoch": 1})", main, false},
      {"minNexil not three numbers",
       R"({"id": "tovan", "kind": "family", "version": "1.5.0", "versionEpoch": 1, "minNexil": "3.3"})", main, false},
      {"epoch 1 at 2.0.0",
       R"({"id": "tovan", "kind": "family", "version": "2.0.0", "versionEpoch": 1, "minNexil": "3.2.1"})", main, false},
      {"epoch 1 elsewhere",
       R"({"id": "dock", "kind": "family", "version": "1.5.0", "versionEpoch": 1, "minNexil": "3.2.1"})", main, false},
      {"explicit 0", R"({"id": "dock", "kind": "widget", "version": "1.0.0", "versionEpoch": 0})", main, false},
      {"no epoch from anywhere", R"({"id": "dock", "kind": "widget", "version": "1.0.0"})", "x", true},
  };
  for (const auto& c : cases) EXPECT_EQ(validCatalogueEpoch(item(c.json.c_str()), c.source), c.want) << c.name;
}

// The first two rows are one pair in both directions. 1.10.0 against 1.9.0 shows that parts
// compare as numbers, since as text "1.10.0" would sort first. Equal versions are not newer.
TEST(NewerManifest, EpochFirstThenVersion) {
  struct Case {
    const char* candidate;
    const char* current;
    bool want;
  } cases[] = {
      {R"({"version": "1.4.0", "versionEpoch": 1})", R"({"version": "9.9.9"})", true},
      {R"({"version": "9.9.9"})", R"({"version": "1.4.0", "versionEpoch": 1})", false},
      {R"({"version": "1.0.1"})", R"({"version": "1.0.0"})", true},
      {R"({"version": "1.0.0"})", R"({"version": "1.0.0"})", false},
      {R"({"version": "1.10.0"})", R"({"version": "1.9.0"})", true},
      {R"({"version": "1.5.0", "versionEpoch": 1})", R"({"version": "1.4.0", "versionEpoch": 1})", true},
      // An invalid epoch reads as -1, below every valid one.
      {R"({"version": "5.0.0", "versionEpoch": 0})", R"({"version": "1.0.0"})", false},
      {R"({"version": "1.0.0"})", R"({"version": "5.0.0", "versionEpoch": "1"})", true},
  };
  for (const auto& c : cases) EXPECT_EQ(newerManifest(item(c.candidate), item(c.current)), c.want) << c.candidate;
}

}  // namespace
}  // namespace nexil::hub
