// `nexil hub social` and `nexil hub counts` against the tests' relay
// (tests/fixtures/relay) in a sandbox HOME: what is published and read
// back, the cached counts and their age, relays that fail, wss, and the
// time the commands may take.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "tests/fakes/shell_env.h"
#include "tests/testkit/http_server.h"
#include "tests/testkit/relay_server.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testkit::Result;
using V = std::vector<std::string>;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The user's signing key, so that the tests know its author.
constexpr const char* kKey = "0707070707070707070707070707070707070707070707070707070707070707";
// No RelayServer is started at this address, so the tests use it as a relay that gives no answer.
constexpr const char* kDown = "ws://127.0.0.1:1";

// GoogleTest builds a new fixture object for each test, so the sandbox, its environment and the
// files under it are not shared between tests. What relays() sets in box_.env reaches only the
// runs that follow it.
class HubSocial : public testing::Test {
 protected:
  void SetUp() override {
    fakeqs::noSystemRuntimes(box_);
    // The key as the hub makes it: private, in a folder of the user's alone
    // whatever the umask, so that no run warns about it.
    testkit::write_file(state() / "key", std::string(kKey) + "\n", fs::perms(0600));
    // This has to follow the write of the key: fs::permissions throws when the folder does not
    // exist yet.
    fs::permissions(state(), fs::perms(0700));
  }

  // The tests look here for what the commands leave behind: key, social.json after a publish, and
  // social-counts.json, the cached counts.
  fs::path state() const { return box_.state / "nexil/hub"; }

  // Joins the addresses with a comma and a space, so {"a", "b"} becomes "a, b" and an empty list
  // becomes an empty value. The separator goes in front of an address whenever value already holds
  // text, which leaves none before the first. A second call replaces the list instead of adding to
  // it.
  void relays(const std::vector<std::string>& urls) {
    std::string value;
    for (const auto& u : urls) value += (value.empty() ? "" : ", ") + u;
    box_.env["NEXIL_HUB_RELAYS"] = value;
  }

  // Starts a relay that already holds the given events. The name makes the paths of its store and
  // log, so two relays in one test need different names or they would share both files. Whatever
  // the caller put in opts.store and opts.log is overwritten; the mode and the certificate are
  // kept. The caller owns the server and must hold the pointer for as long as commands are to
  // reach it.
  std::unique_ptr<testkit::RelayServer> relay(const std::string& name, const std::vector<std::string>& events = {},
                                              testkit::RelayOptions opts = {}) {
    opts.store = box_.root / (name + ".store");
    opts.log = box_.root / (name + ".log");
    std::string lines;
    for (const auto& e : events) lines += e + "\n";
    // One event a line, written before the server is constructed, so that the store is there when
    // it starts. Without events the file is written empty.
    testkit::write_file(opts.store, lines);
    auto r = std::make_unique<testkit::RelayServer>(opts);
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and cannot stand in
    // a function that returns one.
    EXPECT_GT(r->port(), 0) << name;
    return r;
  }

  Result nexil(const V& args) {
    testkit::RunOptions opts;
    // Longer than any deadline of the commands, so that a test sees them.
    opts.timeout = 40s;
    return box_.run("nexil", args, opts);
  }

  testkit::Sandbox box_;
};

TEST_F(HubSocial, PublishesTheUsersActsAndCountsEveryoneElses) {
  // Holds entries that must not go out as they stand: a reaction "x", a repeated 👍, and a
  // night-owl entry with an unknown vote. What remains is clock-face with its vote and a single 👍,
  // the content expected of the published event below.
  testkit::write_file(box_.config / "nexil/config.json", R"({"hub": {"social": {"items": {
    "clock-face": {"vote": "up", "reactions": ["👍", "x", "👍"]},
    "night-owl": {"vote": "sideways", "installed": true}}}}})");
  // The fourth event is signed with the same secret as kKey, which makes it the user's own. Keep
  // it at index 3, because the check of the published author takes the public key from events[3].
  const auto events = testkit::makeEvents(json::parse(R"([
    {"author": 1, "content": "{\"v\":1,\"items\":{\"clock-face\":{\"installed\":true,\"vote\":\"up\",\"reactions\":[\"🎉\"]}}}"},
    {"author": 2, "content": "{\"v\":1,\"items\":{\"clock-face\":{\"vote\":\"up\"},\"night-owl\":{\"installed\":true,\"vote\":\"down\"}}}"},
    {"author": 3, "content": "{\"v\":1,\"items\":{\"night-owl\":{\"installed\":true,\"reactions\":[\"🎉\",\"👍\"]}}}"},
    {"secret": "0707070707070707070707070707070707070707070707070707070707070707",
     "content": "{\"v\":1,\"items\":{\"night-owl\":{\"vote\":\"up\"}}}"}
  ])"));
  auto r = relay("relay", events);
  relays({r->url()});

  Result published = nexil({"hub", "social"});
  EXPECT_EQ(published.status, 0) << published.err;
  EXPECT_EQ(published.out, "published to 1 of 1 relays\n");
  EXPECT_EQ(published.err, "");
  const auto log = r->log();
  // ASSERT, since the lines below index log[0], which must exist.
  ASSERT_EQ(log.size(), 1u);
  // The relay checked the id and the signature on its own; the author is
  // the user's key, the content the settings as they are published.
  EXPECT_EQ(log[0]["ok"], true) << log[0]["why"];
  EXPECT_EQ(log[0]["event"]["pubkey"], json::parse(events[3])["pubkey"]);
  EXPECT_EQ(log[0]["event"]["content"], R"({"v":1,"items":{"clock-face":{"vote":"up","reactions":["👍"]}}})");
  EXPECT_TRUE(fs::exists(state() / "social.json"));

  Result again = nexil({"hub", "social"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, "already published\n");
  // Still one entry, so the second run sent nothing to the relay.
  EXPECT_EQ(r->log().size(), 1u);

  // The user's own events, the one stored and the one just published,
  // are not in the counts.
  Result counts = nexil({"hub", "counts"});
  EXPECT_EQ(counts.status, 0) << counts.err;
  // Authors 1 and 2 vote clock-face up, which gives 2, and author 1 alone has it installed. For
  // night-owl the installs come from authors 2 and 3, the down vote from 2 and both reactions from
  // 3. Counting the user's events would give clock-face up 3 and night-owl up 1. Ids are padded to
  // 24 columns.
  EXPECT_EQ(counts.out,
            "clock-face               up 2  down 0  installs 1  🎉 1\n"
            "night-owl                up 0  down 1  installs 2  🎉 1  👍 1\n");
  EXPECT_EQ(counts.err, "");
  const json cached = json::parse(testkit::read_file(state() / "social-counts.json"));
  EXPECT_EQ(cached["relays"], 1);

  // Younger than 300 seconds: the cache, without the relay.
  const size_t asked = r->log().size();
  Result asJSON = nexil({"hub", "counts", "--json"});
  EXPECT_EQ(asJSON.status, 0);
  // The JSON form prints the cache file byte for byte, final newline included.
  EXPECT_EQ(asJSON.out, testkit::read_file(state() / "social-counts.json"));
  EXPECT_EQ(json::parse(asJSON.out)["items"],
            json::parse(R"({"clock-face":{"downloads":0,"installs":1,"up":2,"down":0,"reactions":{"🎉":1}},
                            "night-owl":{"downloads":0,"installs":2,"up":0,"down":1,"reactions":{"🎉":1,"👍":1}}})"));
  EXPECT_EQ(r->log().size(), asked);
}

TEST_F(HubSocial, CountedIdsThatCouldDriveTheTerminalComeQuoted) {
  // Anyone may sign an event: one whose item id clears the screen and
  // starts a forged line prints as one line, the id quoted as Go's %q
  // quotes it; the JSON form keeps the id as it is.
  const std::string forged = "\x1b[2J\nclock-face up 999 installs 999";
  // The content is JSON inside JSON, so the id is unescaped twice. The first parse turns the
  // doubled backslash into a single one, and only parsing the content itself yields the escape
  // byte and the newline.
  const auto events = testkit::makeEvents(json::parse(R"([
    {"author": 1, "content": "{\"v\":1,\"items\":{\"\\u001b[2J\\nclock-face up 999 installs 999\":{\"vote\":\"up\"}}}"}
  ])"));
  auto r = relay("relay", events);
  relays({r->url()});
  Result counts = nexil({"hub", "counts"});
  EXPECT_EQ(counts.status, 0) << counts.err;
  EXPECT_EQ(counts.out, "\"\\x1b[2J\\nclock-face up 999 installs 999\" up 1  down 0  installs 0\n");
  EXPECT_EQ(counts.out.find('\x1b'), std::string::npos);
  // The one newline is the end of the line; the one within the id is printed as a backslash and an
  // n.
  EXPECT_EQ(std::count(counts.out.begin(), counts.out.end(), '\n'), 1);
  Result asJSON = nexil({"hub", "counts", "--json"});
  EXPECT_EQ(asJSON.status, 0) << asJSON.err;
  EXPECT_TRUE(json::parse(asJSON.out)["items"].contains(forged)) << asJSON.out;
}

TEST_F(HubSocial, TheMaximumAgeOfTheCachedCounts) {
  // An age of 100 seconds lies between the limits used below: too old for 50, young enough for 200
  // and for the default of 300. The gaps also leave room for the time the runs take.
  const std::int64_t at = std::time(nullptr) - 100;
  const std::string cache = R"({"at":)" + std::to_string(at) +
                            R"(,"relays":2,"items":{"a-long-item-name-of-thirty":{"downloads":0,"installs":3,"up":1,"down":2}}})";
  testkit::write_file(state() / "social-counts.json", cache + "\n");
  // With no relay to fetch from, a cache that is too old can only be answered as stale.
  relays({kDown});
  const std::string line = "a-long-item-name-of-thirty up 1  down 2  installs 3\n";
  struct Case {
    V args;
    bool stale;
  };
  // A negative, non-numeric or missing age leaves the default of 300 seconds, and so does the
  // joined form --max-age=50, which would otherwise make the cache stale. Of two ages the first
  // decides: 0 makes it stale although 500 would not.
  for (const Case& c : std::vector<Case>{
           {{}, false},
           {{"--max-age", "-5"}, false},
           {{"--max-age", "x"}, false},
           {{"--max-age"}, false},
           {{"--max-age", "200"}, false},
           {{"--max-age", "50"}, true},
           {{"--max-age", "0", "--max-age", "500"}, true},
           {{"--max-age=50"}, false},
       }) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    V args = {"hub", "counts"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result text = nexil(args);
    EXPECT_EQ(text.status, 0) << text.err;
    // The id has 26 characters, more than the 24 columns, so a single space follows it. The text
    // is the same for a fresh and a stale answer; only the JSON form tells them apart.
    EXPECT_EQ(text.out, line);
    // After a bare --max-age this puts --json where the age would stand, and the answer must still
    // be JSON.
    args.push_back("--json");
    Result asJSON = nexil(args);
    EXPECT_EQ(asJSON.status, 0) << asJSON.err;
    // The expected stale form cuts the closing brace off cache, which has no newline of its own,
    // and adds the stale member and a new brace.
    EXPECT_EQ(asJSON.out, c.stale ? cache.substr(0, cache.size() - 1) + R"(,"stale":true})" "\n" : cache + "\n");
    // A stale answer leaves the file as it was.
    EXPECT_EQ(testkit::read_file(state() / "social-counts.json"), cache + "\n");
  }
}

TEST_F(HubSocial, NoRelayAnswersAndNothingIsCached) {
  relays({kDown, "ws://127.0.0.1:2"});
  Result counts = nexil({"hub", "counts"});
  EXPECT_EQ(counts.status, 5);
  EXPECT_EQ(counts.out, "");
  EXPECT_EQ(counts.err, "nexil hub: no relay answered\n");
  Result asJSON = nexil({"hub", "--json", "counts"});
  EXPECT_EQ(asJSON.status, 5);
  EXPECT_EQ(asJSON.out, R"({"code":5,"error":"no relay answered","ok":false})" "\n");
  EXPECT_EQ(asJSON.err, "nexil hub: no relay answered\n");

  // Unlike counts, social prints no failure object on standard output with --json; the message
  // goes to standard error alone.
  Result social = nexil({"hub", "social", "--json"});
  EXPECT_EQ(social.status, 5);
  EXPECT_EQ(social.out, "");
  EXPECT_EQ(social.err, "nexil hub: no relay took it; it goes out next time\n");
  // A publish that no relay took must leave no social.json.
  EXPECT_FALSE(fs::exists(state() / "social.json"));
}

TEST_F(HubSocial, ARelayThatNeverAnswersHoldsAPublishEightSeconds) {
  auto good = relay("good");
  auto silent = relay("silent", {}, {.mode = "silent"});
  auto hang = relay("hang", {}, {.mode = "hang"});
  // The silent relay stands before the good one, so the good one must be reached without waiting
  // for the first to finish.
  relays({silent->url(), good->url(), hang->url()});
  const auto start = Clock::now();
  Result r = nexil({"hub", "social"});
  const auto took = Clock::now() - start;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "published to 1 of 3 relays\n");
  // The command waits for the slow relays even though one has taken the event. Two waits of eight
  // seconds in a row would take 16, so the upper limit of 11 shows that they run side by side.
  EXPECT_GE(took, 7500ms);
  EXPECT_LT(took, 11s);
}

TEST_F(HubSocial, RelaysThatNeverEndHoldCountsTwentySeconds) {
  const auto events = testkit::makeEvents(json::parse(R"([{"author": 1, "content": "{\"v\":1,\"items\":{}}"}])"));
  auto silent = relay("silent", events, {.mode = "silent"});
  auto endless = relay("endless", events, {.mode = "no-eose"});
  relays({silent->url(), endless->url()});
  const auto start = Clock::now();
  Result r = nexil({"hub", "counts"});
  const auto took = Clock::now() - start;
  // Both relays hold an event, but neither finishes its answer, so neither counts as having
  // answered.
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(r.err, "nexil hub: no relay answered\n");
  EXPECT_GE(took, 19500ms);
  // Waiting for the two in turn would take about 40 seconds.
  EXPECT_LT(took, 24s);
}

TEST_F(HubSocial, SecureRelaysCountOnlyWithTheRightCertificate) {
  const testkit::Certificate trusted = testkit::makeCertificate(box_.root);
  const testkit::Certificate elsewhere = testkit::makeCertificate(box_.root, "relay.elsewhere.test");
  // Both certificates are in the trusted bundle, so the second relay can be refused only for the
  // host name in its certificate, not for an unknown issuer.
  testkit::write_file(box_.root / "trusted.pem", testkit::read_file(trusted.cert) + testkit::read_file(elsewhere.cert));
  box_.env["SSL_CERT_FILE"] = (box_.root / "trusted.pem").string();
  const auto events = testkit::makeEvents(
      json::parse(R"([{"author": 1, "content": "{\"v\":1,\"items\":{\"clock-face\":{\"vote\":\"down\"}}}"}])"));
  auto right = relay("right", events, {.cert = trusted.cert, .key = trusted.key});
  auto wrong = relay("wrong", events, {.cert = elsewhere.cert, .key = elsewhere.key});
  relays({right->url(), wrong->url()});

  Result social = nexil({"hub", "social"});
  EXPECT_EQ(social.status, 0) << social.err;
  EXPECT_EQ(social.out, "published to 1 of 2 relays\n");
  EXPECT_EQ(right->log().size(), 1u);
  EXPECT_TRUE(wrong->log().empty());

  Result counts = nexil({"hub", "counts", "--json"});
  EXPECT_EQ(counts.status, 0) << counts.err;
  const json got = json::parse(counts.out);
  // Both relays hold the same event, so the votes alone would not show which was read; the number
  // of relays does.
  EXPECT_EQ(got["relays"], 1);
  EXPECT_EQ(got["items"]["clock-face"]["down"], 1);
}

// The key the hub makes itself is no cause for a warning, whatever made
// its folder first and whatever the umask.
TEST_F(HubSocial, AFreshHomeGetsAPrivateKeyAndNoWarning) {
  // Takes away the key and the folder that SetUp made, so that the commands have to create both.
  fs::remove_all(state());
  testkit::write_file(box_.root / "catalogue/index.json", R"({"schema": 1, "name": "Garden hub", "items": [
    {"id": "clock-face", "kind": "widget", "version": "1.2.0", "name": "Clock face", "summary": "A clock",
     "tags": ["time"], "authors": ["Ana"]}]})");
  box_.env["NEXIL_HUB_SOURCES"] = (box_.root / "catalogue").string();
  auto r = relay("relay");
  relays({r->url()});
  // Runs before any social command, so that the state folder may already be there when the key is
  // made.
  Result list = nexil({"hub", "list"});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.err, "");
  // The first round has to make the key and the second finds it in place; neither may warn.
  for (const char* round : {"first", "second"}) {
    Result social = nexil({"hub", "social"});
    EXPECT_EQ(social.status, 0) << round << " " << social.err;
    EXPECT_EQ(social.err, "") << round;
  }
  Result counts = nexil({"hub", "counts"});
  EXPECT_EQ(counts.err, "");
  // The mask drops the file type bits and leaves the permissions to compare.
  EXPECT_EQ(testkit::lstat_of(state()).st_mode & 0777, 0700u);
  EXPECT_EQ(testkit::lstat_of(state() / "key").st_mode & 0777, 0600u);
}

}  // namespace
