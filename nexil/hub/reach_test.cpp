/*
 * Exercises the permission review in three stages: reading the declared lists, comparing a
 * candidate with an installed record, and holding the update until its token is approved. The two
 * builders give an item and a record that agree on reach, so a case spells out only where it
 * departs from them. Tokens depend on both sides of the comparison, so the hold tests first get
 * them from reviewReach and then expect the same text in the refusals of checkReach.
 */
#include "nexil/hub/reach.h"

#include <gtest/gtest.h>

#include "base/hex.h"
#include "base/sha256.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/hub/registry.h"

namespace nexil::hub {
namespace {

using nlohmann::json;

// A component offered by a user's source, with `change` put over it (a
// null member removes one).
Item offer(const std::string& change = "{}") {
  // Permissions and hosts match what installed() records, while version and digest differ. An
  // unchanged offer() is thus a real update that needs no review.
  json item = {{"id", "clock"},       {"kind", "component"},      {"source", "~/hub"},
               {"version", "1.3.0"},  {"sha256", "aa11"},         {"permissions", {"network"}},
               {"hosts", {"example.com"}}};
  // A merge patch replaces an array whole and does not append to it: {"hosts":["x.org"]} leaves
  // x.org as the only host, and example.com is gone from the candidate.
  item.merge_patch(json::parse(change));
  return item;
}

// Passing std::nullopt is not the same as passing nothing. It gives a record whose reach is
// unknown, whereas the default gives one known to hold network and example.com.
Record installed(std::optional<Reach> reach = Reach{{"network"}, {"example.com"}, ""}) {
  return Record{.Kind = "component", .Version = "1.2.0", .SHA256 = "bb22", .Source = "~/hub", .Reach = reach};
}

// Pins the line between an invalid list and an empty one. One bad entry spoils the whole list:
// ["network",1] gives nothing, not just "network". Entries are kept untrimmed, so " a" and "a" are
// two permissions.
TEST(Reach, ListsAsDeclared) {
  struct Case {
    std::string name, item, key;
    bool required;
    std::optional<std::vector<std::string>> want;
  } cases[] = {
      {"sorted, repeats dropped, kept untrimmed", R"({"permissions":["b"," a","b","a"]})", "permissions", true,
       std::vector<std::string>{" a", "a", "b"}},
      {"missing and required", "{}", "permissions", true, std::nullopt},
      {"missing and not required", "{}", "hosts", false, std::vector<std::string>{}},
      {"empty", R"({"hosts":[]})", "hosts", false, std::vector<std::string>{}},
      {"null", R"({"permissions":null})", "permissions", true, std::nullopt},
      {"a text", R"({"permissions":"network"})", "permissions", true, std::nullopt},
      {"an object", R"({"permissions":{}})", "permissions", true, std::nullopt},
      {"a number inside", R"({"permissions":["network",1]})", "permissions", true, std::nullopt},
      {"a blank entry", R"({"permissions":["network"," \t"]})", "permissions", true, std::nullopt},
      {"a blank of wide spaces", R"({"permissions":["\u00a0\u3000"]})", "permissions", true, std::nullopt},
      {"an empty entry", R"({"permissions":[""]})", "permissions", true, std::nullopt},
      {"hosts lower-cased", R"({"hosts":["API.Example.COM","b.io","api.example.com"]})", "hosts", false,
       std::vector<std::string>{"api.example.com", "b.io"}},
      {"a Kelvin sign lower-cases to k", R"({"hosts":["\u212a.io"]})", "hosts", false,
       std::vector<std::string>{"k.io"}},
      {"host without a dot", R"({"hosts":["localhost"]})", "hosts", false, std::nullopt},
      {"host in digits", R"({"hosts":["192.168.1.10"]})", "hosts", false, std::nullopt},
      {"host with a port", R"({"hosts":["example.com:8080"]})", "hosts", false, std::nullopt},
      {"wildcard host", R"({"hosts":["*.example.com"]})", "hosts", false, std::nullopt},
      {"one-letter top label", R"({"hosts":["example.c"]})", "hosts", false, std::nullopt},
      {"label ending in a dash", R"({"hosts":["a-.example.com"]})", "hosts", false, std::nullopt},
      {"host with a trailing dot", R"({"hosts":["example.com."]})", "hosts", false, std::nullopt},
      {"host with spaces around", R"({"hosts":[" example.com"]})", "hosts", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The optionals are compared whole, so std::nullopt and an empty list are different results.
    // That is what separates a missing required key from a missing optional one.
    EXPECT_EQ(reachList(json::parse(c.item), c.key, c.required), c.want);
  }
}

// A review appears only for what goes beyond the record. A recorded host covers the names below it
// at a dot, so example.com covers a.b.example.com but not notexample.com, and a.com.io does not
// cover its parent com.io.
TEST(Reach, WhatNeedsReview) {
  // `token` only says whether one is expected, as its value is a digest that another test pins. An
  // unknown candidate has none, because there is no valid declaration to approve.
  struct Want {
    std::string reason;
    std::vector<std::string> permissions, hosts;
    std::string url;
    bool token;
  };
  // The capital in the address matters: hosts are compared in lower case but a url is compared as
  // written, so app.example.com in its place counts as an expansion.
  const Reach webapp{{}, {}, "https://App.example.com/"};
  struct Case {
    std::string name, change;
    // With nothing recorded, any request is reported as "unknown-baseline", yet a candidate that
    // asks for nothing still passes without review.
    std::optional<Reach> recorded;
    std::optional<Want> want;
  } cases[] = {
      {"the same declaration", "{}", installed().Reach, std::nullopt},
      {"a host below an installed one", R"({"hosts":["api.example.com"]})", installed().Reach, std::nullopt},
      {"a host two labels below in mixed case", R"({"hosts":["A.B.Example.Com"]})", installed().Reach, std::nullopt},
      {"a name that only ends alike", R"({"hosts":["notexample.com"]})", installed().Reach,
       Want{"expanded", {}, {"notexample.com"}, "", true}},
      {"a host above an installed one", R"({"hosts":["com.io"]})", Reach{{"network"}, {"a.com.io"}, ""},
       Want{"expanded", {}, {"com.io"}, "", true}},
      {"fewer than installed", R"({"permissions":[],"hosts":null})", installed().Reach, std::nullopt},
      {"a new permission and host", R"({"permissions":["process","network"],"hosts":["example.com","x.org"]})",
       installed().Reach, Want{"expanded", {"process"}, {"x.org"}, "", true}},
      {"a host without a dot", R"({"hosts":["localhost"]})", installed().Reach,
       Want{"unknown-candidate", {}, {}, "", false}},
      {"a host in digits", R"({"hosts":["10.0.0.1"]})", installed().Reach,
       Want{"unknown-candidate", {}, {}, "", false}},
      {"a host with a port", R"({"hosts":["example.com:443"]})", installed().Reach,
       Want{"unknown-candidate", {}, {}, "", false}},
      {"no permissions key", R"({"permissions":null})", installed().Reach,
       Want{"unknown-candidate", {}, {}, "", false}},
      {"an empty declaration, nothing recorded", R"({"permissions":[],"hosts":null})", std::nullopt, std::nullopt},
      {"nothing recorded", R"({"permissions":["process"],"hosts":null})", std::nullopt,
       Want{"unknown-baseline", {"process"}, {}, "", true}},
      {"a web app at the same address",
       R"({"kind":"webapp","permissions":[],"hosts":[],"url":"https://App.example.com/"})",
       webapp, std::nullopt},
      {"a web app whose address differs in case",
       R"({"kind":"webapp","permissions":[],"hosts":[],"url":"https://app.example.com/"})", webapp,
       Want{"expanded", {}, {}, "https://app.example.com/", true}},
      {"a web app without an address", R"({"kind":"webapp","permissions":[],"hosts":[]})", webapp,
       Want{"unknown-candidate", {}, {}, "", false}},
      {"a url on another kind counts for nothing", R"({"url":"https://x.org/"})", installed().Reach, std::nullopt},
      {"tovan from a user's source", R"({"id":"tovan","kind":"family","permissions":["process"]})",
       installed().Reach, Want{"expanded", {"process"}, {}, "", true}},
      {"tovan as a component is no product family",
       R"({"id":"tovan","source":"MAIN","permissions":["process"]})", installed().Reach,
       Want{"expanded", {"process"}, {}, "", true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Item item = offer(c.change);
    // Case texts are fixed JSON, so the word MAIN is exchanged here for whatever mainSource()
    // returns before the item is reviewed.
    if (item["source"] == "MAIN") item["source"] = std::string(mainSource());
    auto got = reviewReach(item, installed(c.recorded));
    // A fatal check, because the lines below dereference both optionals. On a mismatch it prints
    // the review that was returned.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << (got ? gofmt::Marshal(got->toJSON()) : "none");
    if (!got) continue;
    EXPECT_EQ(got->reason, c.want->reason);
    EXPECT_EQ(got->permissions, c.want->permissions);
    EXPECT_EQ(got->hosts, c.want->hosts);
    EXPECT_EQ(got->url, c.want->url);
    if (c.want->token) {
      // A SHA-256 digest is 32 bytes, hence 64 hex digits, and they must be lower case since
      // tokens are compared as text.
      EXPECT_EQ(got->token.size(), 64u);
      EXPECT_EQ(got->token.find_first_not_of("0123456789abcdef"), std::string::npos) << got->token;
    } else {
      EXPECT_EQ(got->token, "");
    }
  }

  // The product families of the built-in sources are never held.
  for (auto source : {mainSource(), prereleaseSource()}) {
    for (auto id : {"vl", "nexil", "ferrow", "tovan"}) {
      // This item lacks its permissions key and names an invalid host, which from a user's source
      // would make it an unknown candidate. That it still passes shows the exemption outranks the
      // state of the declaration.
      Item item = offer(R"({"kind":"family","permissions":null,"hosts":["localhost"]})");
      item["id"] = id;
      item["source"] = std::string(source);
      EXPECT_TRUE(platformFamily(item)) << id;
      EXPECT_FALSE(reviewReach(item, installed(std::nullopt))) << id;
    }
  }
}

TEST(Reach, TheTokenNamesOneCandidateAgainstOneInstalledState) {
  // Compact JSON of the ten members in order, `Old` null with nothing
  // recorded.
  Item item = offer(R"({"permissions":["process"],"hosts":null})");
  auto review = reviewReach(item, installed(std::nullopt));
  ASSERT_TRUE(review);
  const std::string doc =
      R"({"ID":"clock","Kind":"component","Source":"~/hub","Version":"1.3.0","SHA256":"aa11",)"
      R"("OldSource":"~/hub","OldVersion":"1.2.0","OldSHA256":"bb22","Old":null,)"
      R"("New":{"permissions":["process"],"hosts":[]}})";
  // The digest covers the exact bytes, so member order and the absence of spaces are part of the
  // token format. An undeclared host list still appears as [], while an empty url is left out.
  auto digest = base::sha256(doc);
  EXPECT_EQ(review->token, base::hex(digest.data(), digest.size()));

  const std::string first = reviewReach(offer(R"({"hosts":["x.org"]})"), installed())->token;
  EXPECT_EQ(reviewReach(offer(R"({"hosts":["x.org"]})"), installed())->token, first);
  // X.org lower-cases to a repeat of x.org and is dropped, so the normalised reach, and with it
  // the token, stays the same.
  EXPECT_EQ(reviewReach(offer(R"({"hosts":["x.org","X.org"]})"), installed())->token, first);
  // The first three changes leave the reported expansion at x.org and alter only the digest,
  // version or source. Each must still void an approval given for the first candidate.
  const std::string changes[] = {
      R"({"hosts":["x.org"],"sha256":"aa12"})",
      R"({"hosts":["x.org"],"version":"1.3.1"})",
      R"({"hosts":["x.org"],"source":"~/other"})",
      R"({"hosts":["x.org","y.org"]})",
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change);
    EXPECT_NE(reviewReach(offer(change), installed())->token, first);
  }
  // The installed side counts as well: another installed digest, or one more recorded permission,
  // changes the token although x.org is still the only addition.
  Record other = installed();
  other.SHA256 = "bb23";
  EXPECT_NE(reviewReach(offer(R"({"hosts":["x.org"]})"), other)->token, first);
  other = installed(Reach{{"network", "files"}, {"example.com"}, ""});
  EXPECT_NE(reviewReach(offer(R"({"hosts":["x.org"]})"), other)->token, first);
}

// Empty lists are written as [] while an empty url or token is omitted. The token digest is taken
// over such JSON, so a change of form would change the tokens too.
TEST(Reach, JSONForms) {
  EXPECT_EQ(gofmt::Marshal(Reach{}.toJSON()), R"({"permissions":[],"hosts":[]})");
  EXPECT_EQ(gofmt::Marshal(Reach{{"a", "b"}, {"x.io"}, "https://x.io/<a>"}.toJSON()),
            R"({"permissions":["a","b"],"hosts":["x.io"],"url":"https://x.io/\u003ca\u003e"})");
  EXPECT_EQ(gofmt::Marshal(ReachReview{"unknown-candidate", {}, {}, "", ""}.toJSON()),
            R"({"reason":"unknown-candidate","permissions":[],"hosts":[]})");
  EXPECT_EQ(gofmt::Marshal(ReachReview{"expanded", {"p"}, {"h.io"}, "u", "t"}.toJSON()),
            R"({"reason":"expanded","permissions":["p"],"hosts":["h.io"],"url":"u","token":"t"})");
}

TEST(Reach, CheckReachRefusesUntilExactlyThisExpansionIsApproved) {
  Env env;
  // Of these, network and example.com are already recorded, so the refusal lists only the
  // additions, sorted: files, process and x.org.
  const Item expanded = offer(R"({"permissions":["process","network","files"],"hosts":["example.com","x.org"]})");
  const std::string token = reviewReach(expanded, installed())->token;
  const Item unknownBase = offer(R"({"permissions":["process"],"hosts":null})");
  const std::string unknownToken = reviewReach(unknownBase, installed(std::nullopt))->token;
  const Item webapp = offer(R"({"kind":"webapp","permissions":[],"hosts":[],"url":"https://b.io/"})");
  const Reach app{{}, {}, "https://a.io/"};
  const std::string webToken = reviewReach(webapp, installed(app))->token;
  struct Case {
    std::string name;
    Item item;
    std::optional<Reach> recorded;
    // Other tokens beside the needed one do no harm while a review is due. When no review is due,
    // a leftover approval is itself refused, since the candidate it was given for is no longer the
    // one on offer.
    std::set<std::string> approvals;
    std::string error;  // empty: allowed
  } cases[] = {
      {"nothing to review", offer(), installed().Reach, {}, ""},
      {"held",
       expanded,
       installed().Reach,
       {},
       "clock: additional declared permissions or destinations (permissions: files, process; hosts: x.org; URL: )."
       " Review `nexil hub info clock` and explicitly approve with `nexil hub update clock --accept-reach " +
           token + "`"},
      {"approved", expanded, installed().Reach, {token}, ""},
      {"approved among others", expanded, installed().Reach, {std::string(64, 'a'), token}, ""},
      {"another token", expanded, installed().Reach, {std::string(64, 'a')},
       "clock: additional declared permissions or destinations (permissions: files, process; hosts: x.org; URL: )."
       " Review `nexil hub info clock` and explicitly approve with `nexil hub update clock --accept-reach " +
           token + "`"},
      {"unknown baseline", unknownBase, std::nullopt, {},
       "clock: the installed version's permissions are unknown (permissions: process; hosts: ; URL: ). Review "
       "`nexil hub info clock` and explicitly approve with `nexil hub update clock --accept-reach " +
           unknownToken + "`"},
      {"a new web-app address", webapp, app, {},
       "clock: additional declared permissions or destinations (permissions: ; hosts: ; URL: https://b.io/). Review "
       "`nexil hub info clock` and explicitly approve with `nexil hub update clock --accept-reach " +
           webToken + "`"},
      {"no valid declaration", offer(R"({"hosts":["localhost"]})"), installed().Reach, {},
       "clock: the offered version has no valid permission declaration; the installed copy was preserved"},
      {"no valid declaration, whatever is approved", offer(R"({"permissions":null})"), installed().Reach, {token},
       "clock: the offered version has no valid permission declaration; the installed copy was preserved"},
      {"an approval nothing needs any more", offer(), installed().Reach, {token},
       "clock: the reviewed candidate changed; refresh before approving again"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One Env serves all cases, so the set is replaced whole each time and no approval carries
    // over from the case before.
    env.ReachApprovals = c.approvals;
    auto r = env.checkReach(c.item, installed(c.recorded));
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error().Msg;
      continue;
    }
    ASSERT_FALSE(r);
    // Every refusal shares this code, whether the update is held, the declaration is invalid or
    // the approval is out of date. Only the message tells them apart.
    EXPECT_EQ(r.error().Code, 9);
    EXPECT_EQ(r.error().Msg, c.error);
  }
}

}  // namespace
}  // namespace nexil::hub
