/*
 * Runs publish and fetch against test relays that can be told to stay silent, send garbage or pad
 * their messages. serving() starts a relay with a store of events and a log of what it was sent.
 * The tests count the relays that accept or answer, compare events by id, and time the calls,
 * since one silent relay must not hold up the rest beyond the deadline. The last test reads the
 * relay's log to follow the paging request by request.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "nexil/hub/social.h"
#include "tests/testkit/relay_server.h"
#include "tests/testkit/testkit.h"

namespace nexil::hub {
namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The padded cases use this to meet the limits in relay.cpp exactly, 1 MiB for publish and 4 MiB
// for fetch, and then to pass them by one byte.
constexpr int kMiB = 1 << 20;
constexpr const char* kDoc = R"({"v":1,"items":{"a":{"installed":true}}})";

// A relay serving `events` (JSON texts) with `opts`.
std::unique_ptr<testkit::RelayServer> serving(const testkit::Sandbox& box, const std::string& name,
                                              const std::vector<std::string>& events, testkit::RelayOptions opts = {}) {
  // Both files are named after the relay, so relays that share a sandbox need different names or
  // they would share a store and a log.
  opts.store = box.root / (name + ".store");
  opts.log = box.root / (name + ".log");
  std::string lines;
  for (const std::string& e : events) lines += e + "\n";
  // Written before the relay starts, with one event to a line.
  testkit::write_file(opts.store, lines);
  auto relay = std::make_unique<testkit::RelayServer>(opts);
  EXPECT_GT(relay->port(), 0) << name;
  return relay;
}

std::string pubkeyOf(const std::string& event) { return json::parse(event)["pubkey"]; }
std::string idOf(const std::string& event) { return json::parse(event)["id"]; }

Event signedEvent(const std::string& content) {
  auto event = sign(std::string(32, '\x07'), content, 1'700'000'000);
  EXPECT_TRUE(event) << event.error().Msg;
  return *event;
}

TEST(Relays, FromTheEnvironment) {
  const std::vector<std::string> builtIn = {"wss://one.example", "wss://two.example"};
  struct Case {
    const char* value;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {nullptr, builtIn},
      {"", builtIn},
      {" , ,, \t", builtIn},
      {"ws://127.0.0.1:1, wss://relay.example", {"ws://127.0.0.1:1", "wss://relay.example"}},
      {"ws://a,ws://b \n ws://c,", {"ws://a", "ws://b", "ws://c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    testkit::ScopedEnv vars;
    vars.set("NEXIL_HUB_RELAYS", c.value);
    // Calls relaysFromEnv and not relays(), which reads the environment once and would give the
    // first case's list to all the others.
    EXPECT_EQ(relaysFromEnv(builtIn), c.want);
  }
}

TEST(RelayPublish, TheRelayTakesTheSignedEvent) {
  testkit::Sandbox box;
  auto relay = serving(box, "relay", {});
  const Event event = signedEvent(kDoc);
  EXPECT_EQ(publish(Clock::now() + 10s, event, {relay->url()}), 1);
  const auto log = relay->log();
  ASSERT_EQ(log.size(), 1u);
  // The relay recomputed the id and checked the signature on its own.
  EXPECT_EQ(log[0]["why"], "");
  EXPECT_EQ(log[0]["ok"], true);
  // Both sides are parsed JSON, so the order of members and the spacing don't matter.
  EXPECT_EQ(log[0]["event"], json::parse(marshal(event.toJSON())));
  // And serves it back.
  auto [authors, answered] = fetch(Clock::now() + 10s, {relay->url()});
  EXPECT_EQ(answered, 1);
  ASSERT_EQ(authors.count(event.PubKey), 1u);
  EXPECT_EQ(authors[event.PubKey].ID, event.ID);
}

// How each kind of relay answers a publish; the relays that never answer
// hold a publish no longer than its 8 seconds, all of them at once.
TEST(RelayPublish, RelaysThatDoNotAccept) {
  testkit::Sandbox box;
  struct Case {
    std::string name;
    testkit::RelayOptions opts;
    bool accepts;
  };
  const std::vector<Case> cases = {
      {"normal", {}, true},
      {"noise first", {.noise = true}, true},
      {"a message of the limit", {.pad = kMiB}, true},
      {"a message over the limit", {.pad = kMiB + 1}, false},
      {"OK false", {.mode = "ok-false"}, false},
      {"OK for another id", {.mode = "ok-other"}, false},
      {"OK with a byte that is not UTF-8", {.mode = "ok-stray"}, true},
      {"garbage, then gone", {.mode = "garbage"}, false},
      {"silent", {.mode = "silent"}, false},
      {"hangs in the handshake", {.mode = "hang"}, false},
  };
  const Event event = signedEvent(kDoc);
  std::vector<std::unique_ptr<testkit::RelayServer>> relays;
  std::vector<std::string> urls;
  int accepting = 0;
  for (const Case& c : cases) {
    relays.push_back(serving(box, "relay" + std::to_string(relays.size()), {}, c.opts));
    urls.push_back(relays.back()->url());
    accepting += c.accepts;
    // Each of these two would take the full 8 seconds alone. They are left to the joint publish
    // below, where the waits overlap.
    if (c.opts.mode == "silent" || c.opts.mode == "hang") continue;
    SCOPED_TRACE(c.name);
    EXPECT_EQ(publish(std::nullopt, event, {urls.back()}), c.accepts ? 1 : 0);
  }
  const auto start = Clock::now();
  EXPECT_EQ(publish(std::nullopt, event, urls), accepting);
  const auto took = Clock::now() - start;
  // The lower bound shows that the silent relays were given their time, the upper one that they
  // were waited for together: one after the other they would need 16 seconds.
  EXPECT_GE(took, 7500ms);
  EXPECT_LT(took, 10s);
  // A caller's nearer deadline holds too.
  const auto again = Clock::now();
  // Takes the last two relays of the table, which must therefore stay the silent one and the
  // hanging one.
  EXPECT_EQ(publish(again + 1s, event, {relays.back()->url(), relays[relays.size() - 2]->url()}), 0);
  EXPECT_LT(Clock::now() - again, 2500ms);
}

TEST(RelayFetch, OnlyEachAuthorsNewestVerifiedEventCounts) {
  testkit::Sandbox box;
  // kDoc filled up with spaces to 65537 bytes, one over the limit. The case of exactly 65536 drops
  // the first character, the opening brace, and still counts: fetch doesn't require the content to
  // be JSON.
  const std::string big = std::string(kDoc) + std::string(65537 - std::string(kDoc).size(), ' ');
  // Each author but the last few is one case; `counted` says whether the
  // author's event comes back.
  struct Case {
    // The cases about work mark the threshold: 15 bits are refused and 16 pass, even without a
    // nonce tag.
    const char* what;
    json spec;
    bool counted;
  };
  const std::vector<Case> cases = {
      {"honest", {{"author", 1}}, true},
      {"a bad signature", {{"author", 2}, {"forge", "sig"}}, false},
      {"an id not of the event", {{"author", 3}, {"forge", "id"}}, false},
      {"an upper-case id", {{"author", 4}, {"forge", "upper"}}, false},
      {"15 bits of work", {{"author", 5}, {"bits", 15}, {"exact", true}}, false},
      {"another d tag", {{"author", 6}, {"d", "another-app"}}, false},
      {"another kind", {{"author", 7}, {"kind", 1}}, false},
      {"content over 65536 bytes", {{"author", 8}, {"content", big}}, false},
      {"another's pubkey on a signed event", {{"author", 9}, {"forge", "pubkey"}}, false},
      {"16 bits and no nonce tag", {{"author", 10}, {"nonce", false}}, true},
      {"exactly 65536 bytes", {{"author", 12}, {"content", big.substr(1)}}, true},
  };
  json specs = json::array();
  for (const Case& c : cases) {
    json spec = c.spec;
    if (!spec.contains("content")) spec["content"] = kDoc;
    specs.push_back(spec);
  }
  // Author 20: newer first, then older. Author 21: two of one second.
  // Author 22: older on one relay, newer on the other.
  constexpr std::int64_t t = 1'700'000'000;
  // Differs from kDoc, so that the two events of author 21, made in the same second, get different
  // ids.
  const std::string other = R"({"v":1,"items":{"b":{"installed":true}}})";
  for (const auto& [author, at, content] : std::vector<std::tuple<int, std::int64_t, std::string>>{
           {20, t + 200, kDoc}, {20, t + 100, kDoc}, {21, t + 50, kDoc}, {21, t + 50, other}, {22, t + 10, kDoc},
           {22, t + 20, kDoc}}) {
    specs.push_back({{"author", author}, {"created_at", at}, {"content", content}});
  }
  const std::vector<std::string> events = testkit::makeEvents(specs);
  ASSERT_EQ(events.size(), specs.size());
  // The events come in the order of the specs. After the n cases, n and n + 1 belong to author 20,
  // n + 2 and n + 3 to 21, n + 4 and n + 5 to 22. The first relay gets all but the last of them.
  const size_t n = cases.size();
  // The first relay has every case, 20, 21 and the older of 22; the second
  // repeats the honest author and has the newer of 22.
  const std::vector<std::string> first(events.begin(), events.begin() + static_cast<long>(n + 5));
  const std::vector<std::string> second = {events[0], events[n + 5]};
  auto one = serving(box, "one", first, {.loose = true});
  auto two = serving(box, "two", second, {.loose = true});

  auto [authors, answered] = fetch(Clock::now() + 20s, {one->url(), two->url()});
  EXPECT_EQ(answered, 2);
  // Compares ids, because the pubkey alone would not tell which of an author's events won.
  std::map<std::string, std::string> want;  // pubkey -> id
  for (size_t i = 0; i < n; ++i) {
    if (cases[i].counted) want[pubkeyOf(events[i])] = idOf(events[i]);
  }
  want[pubkeyOf(events[n])] = idOf(events[n]);          // 20: the newer
  // Their times are equal, and keep() replaces an event only for a strictly later one.
  want[pubkeyOf(events[n + 2])] = idOf(events[n + 2]);  // 21: the first kept
  want[pubkeyOf(events[n + 5])] = idOf(events[n + 5]);  // 22: the newer
  std::map<std::string, std::string> got;
  for (const auto& [pubkey, event] : authors) {
    EXPECT_EQ(pubkey, event.PubKey);
    got[pubkey] = event.ID;
  }
  EXPECT_EQ(got, want);
  // Tests again what the comparison above covers, so that a failure names its case.
  for (size_t i = 0; i < n; ++i) {
    EXPECT_EQ(got.count(pubkeyOf(events[i])), cases[i].counted ? 1u : 0u) << cases[i].what;
  }
}

TEST(RelayFetch, RelaysThatDoNotAnswer) {
  testkit::Sandbox box;
  const auto events = testkit::makeEvents(json::parse(R"([{"author":1,"content":"{}"}])"));
  struct Case {
    std::string name;
    testkit::RelayOptions opts;
    std::vector<std::string> events;
    bool answers;
  };
  const std::vector<Case> cases = {
      {"no events at all", {}, {}, true},
      {"noise first", {.noise = true}, events, true},
      {"a message of the limit", {.pad = 4 * kMiB}, events, true},
      {"a message over the limit", {.pad = 4 * kMiB + 1}, events, false},
      {"garbage, then gone", {.mode = "garbage"}, events, false},
      {"events and no EOSE", {.mode = "no-eose"}, events, false},
      {"silent", {.mode = "silent"}, events, false},
      {"hangs in the handshake", {.mode = "hang"}, events, false},
  };
  std::vector<std::unique_ptr<testkit::RelayServer>> relays;
  std::vector<std::string> urls;
  int answering = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    relays.push_back(serving(box, "relay" + std::to_string(relays.size()), c.events, c.opts));
    urls.push_back(relays.back()->url());
    answering += c.answers;
    // The 2 seconds cut the silent relays short; fetch's own limit is 60.
    auto [authors, answered] = fetch(Clock::now() + 2s, {urls.back()});
    EXPECT_EQ(answered, c.answers ? 1 : 0);
    // Nothing is asked of the authors when a relay doesn't answer: fetchFrom keeps a verified
    // event as soon as it comes, so a relay that breaks off before EOSE can still have added one.
    if (c.answers) {
      EXPECT_EQ(authors.size(), c.events.size());
    }
  }
  const auto start = Clock::now();
  auto [authors, answered] = fetch(start + 3s, urls);
  // The silent and the hanging relay alone would take 6 seconds one after the other, so staying
  // below 4.5 shows that they share the deadline.
  EXPECT_LT(Clock::now() - start, 4500ms);
  EXPECT_EQ(answered, answering);
  // The relays serve the same event, which makes one author however many of them send it.
  EXPECT_EQ(authors.size(), 1u);
}

TEST(RelayFetch, ReadsPageAfterPageThroughUntil) {
  testkit::Sandbox box;
  // Nine authors a second apart and a tenth on the second of the eighth,
  // three events a page: the oldest second of a page comes again on the
  // next, and its events are known by their ids.
  json specs = json::array();
  for (int i = 0; i < 9; ++i) specs.push_back({{"author", i}, {"created_at", 1000 + i}, {"content", kDoc}});
  specs.push_back({{"author", 9}, {"created_at", 1007}, {"content", kDoc}});
  const auto events = testkit::makeEvents(specs);
  auto relay = serving(box, "relay", events, {.page = 3});
  auto [authors, answered] = fetch(Clock::now() + 20s, {relay->url()});
  // One relay is one answer, however many pages it sent.
  EXPECT_EQ(answered, 1);
  std::set<std::string> want, got;
  for (const auto& e : events) want.insert(pubkeyOf(e));
  for (const auto& [pubkey, event] : authors) got.insert(pubkey);
  EXPECT_EQ(got, want);
  std::vector<std::string> requests;
  for (const json& record : relay->log()) requests.push_back(record["text"]);
  const std::string head = R"(["REQ","count",{"kinds":[30078],"#d":["nexil-hub"])";
  // With three events a page, the first brings 1008, 1007 and 1007, so the next asks until 1007.
  // That one brings the two of 1007 again and 1006, and so on by way of 1004 and 1002 down to
  // 1000. The last page holds only the event of 1000, already seen, so nothing on it is new and
  // the reading stops after six requests.
  EXPECT_EQ(requests, (std::vector<std::string>{head + "}]", head + R"(,"until":1007}])", head + R"(,"until":1006}])",
                                                head + R"(,"until":1004}])", head + R"(,"until":1002}])",
                                                head + R"(,"until":1000}])"}));
}

}  // namespace
}  // namespace nexil::hub
