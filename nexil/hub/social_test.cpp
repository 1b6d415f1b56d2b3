/*
 * Tests the social layer from its text format up to the Env calls built on it. The first half
 * works on values alone: marshal, sign and verify, event JSON, reactions and fold, with mined and
 * sealed building events that sign would not make. The second half runs Social, mine, key and
 * Counts in a sandbox whose fixture replaces the two network hooks and sets the clock, so a test
 * chooses what relays hold, how many answer and what time it is. Those knobs have to be set before
 * the Env call they should affect. State files carry over from one Env call to the next within a
 * test, and several tests depend on that order.
 */
#include "nexil/hub/social.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "base/hex.h"
#include "base/sha256.h"
#include "nexil/hub/internal/schnorr.h"
#include "nexil/hub/registry.h"
#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace nexil::hub {
namespace {

namespace fs = std::filesystem;
using ordered = nlohmann::ordered_json;
using Tags = std::vector<std::vector<std::string>>;

// Gives lower-case digits, which the comparison with Python's hexdigest relies on.
std::string hexOf(std::string_view s) { return base::hex(s.data(), s.size()); }

// Reads two digits a turn. An odd last digit is dropped, so "abc" gives the single byte 0xab, and
// a pair such as "zz" makes std::stoi throw.
std::string unhex(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i + 1 < s.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(s.substr(i, 2)), nullptr, 16));
  return out;
}

// Two fixed keys: the events' authors.
const std::string kKey = unhex("b7e151628aed2a6abf7158809cf4f3c762e7160f38b4da56a784d9045190cfef");
const std::string kOtherKey = unhex("c90fdaa22168c234c4c6628b80dc1cd129024e088a67cc74020bbea63b14e5c9");

// Counts from the top bit of the first byte. A zero byte adds 8 and the first other byte ends the
// count: 00 1f gives 8 + 3 = 11, because 0x1f is 00011111.
int leadingZeroBits(std::string_view digest) {
  int n = 0;
  for (unsigned char c : digest) {
    if (c == 0) {
      n += 8;
      continue;
    }
    // Ends because c is not zero here: within seven shifts a set bit reaches the top.
    while (!(c & 0x80)) {
      ++n;
      c = static_cast<unsigned char>(c << 1);
    }
    break;
  }
  return n;
}

// The event with its id and signature set for what it holds now.
Event sealed(Event e, const std::string& key = kKey) {
  // The public key is part of what is hashed, so it has to be in place before hash() is called.
  e.PubKey = hexOf(*detail::xonlyPublicKey(key));
  const std::string digest = e.hash();
  e.ID = hexOf(digest);
  // The signature is over the 32 raw bytes of the digest, not over the hexadecimal id.
  e.Sig = hexOf(*detail::schnorrSign(key, digest));
  return e;
}

// The event with the second element of its last tag counted up until its
// hash has `bits` leading zero bits, or exactly that many when `exact`.
// The hash input is split around the counter so that a round does not
// write the whole event again.
Event mined(Event e, int bits, bool exact = false) {
  e.PubKey = hexOf(*detail::xonlyPublicKey(kKey));
  // The search below takes the first match, so this text must not occur earlier in the event, and
  // it holds no character that marshal would escape.
  const std::string mark = "@counter@";
  // The last tag needs at least two elements. It need not be a nonce tag: one test counts up a "t"
  // tag instead.
  e.Tags.back()[1] = mark;
  // The same array that hash() covers. The mark stands inside quotes, so putting plain digits in
  // its place gives exactly the text marshal would write for that counter.
  const std::string text = marshal(ordered::array({0, e.PubKey, e.CreatedAt, e.Kind, e.Tags, e.Content}));
  const std::size_t at = text.find(mark);
  const std::string head = text.substr(0, at), tail = text.substr(at + mark.size());
  for (std::uint64_t n = 0;; ++n) {
    const auto digest = base::sha256(head + std::to_string(n) + tail);
    const int zeros = leadingZeroBits(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
    // At least 16 bits takes about 65536 rounds on average, and so does exactly 15, since the
    // sixteenth bit must then be a one.
    if (exact ? zeros == bits : zeros >= bits) {
      e.Tags.back()[1] = std::to_string(n);
      // sealed hashes the whole event again through hash(), so the work found here survives only
      // while hash() writes the same text as the array above.
      return sealed(e);
    }
  }
}

TEST(SocialMarshal, EscapesEveryTextTheSameWay) {
  struct Case {
    std::string in, out;
  };
  // A sequence cut short (e2 82) gives one U+FFFD for each byte, and so does an encoded surrogate
  // (ed a0 80). U+2027 and U+202A sit just outside the two escaped separators and stay as they
  // are. The text with a zero byte is built with its length, as it would otherwise end at that
  // byte.
  const std::vector<Case> cases = {
      {"plain", R"("plain")"},
      {"\"\\/", R"("\"\\/")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x0b\x1f", 4), R"("\u0000\u0001\u000b\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"<a href=x>&amp;</a>", R"("<a href=x>&amp;</a>")"},
      {"\u2027\u2028\u2029\u202a", "\"\u2027\\u2028\\u2029\u202a\""},
      {"é👍\ufffd", "\"é👍\ufffd\""},
      // Each byte that is not part of a character becomes one U+FFFD.
      {"a\xff" "b\xc3", "\"a\ufffd" "b\ufffd\""},
      {"\xe2\x82", "\"\ufffd\ufffd\""},
      {"\xed\xa0\x80", "\"\ufffd\ufffd\ufffd\""},
  };
  for (const Case& c : cases) {
    // The inputs hold control characters and broken UTF-8, so a failure shows them in hexadecimal.
    SCOPED_TRACE(hexOf(c.in));
    EXPECT_EQ(marshal(ordered(c.in)), c.out);
    // Keys are texts too.
    EXPECT_EQ(marshal(ordered::object({{c.in, 1}})), "{" + c.out + ":1}");
  }
}

TEST(SocialMarshal, CompactWithRecordsInOrderAndMapsSorted) {
  socialFile file;
  EXPECT_EQ(marshal(toJSON(file)), R"({"v":1,"items":{}})");
  // Added out of order on purpose: the map sorts by byte, which puts "Alpha" before "alpha" and
  // "zeta" last.
  file.Items["zeta"] = Act{.Installed = true, .Vote = "down", .Reactions = {"👍", "🎉"}};
  file.Items["Alpha"] = Act{.Vote = "up"};
  // An act with nothing set keeps its place in the document as an empty object; leaving such items
  // out is not the job of toJSON.
  file.Items["alpha"] = Act{};
  EXPECT_EQ(marshal(toJSON(file)),
            R"({"v":1,"items":{"Alpha":{"vote":"up"},"alpha":{},"zeta":{"installed":true,"vote":"down","reactions":["👍","🎉"]}}})");

  Counts counts{.At = 1700000000, .Relays = 2};
  counts.Items["b"] = Stats{.Installs = 3, .Up = 1};
  counts.Items["a"] = Stats{.Down = 2, .Reactions = {{"🎉", 1}, {"👍", 4}}};
  EXPECT_EQ(marshal(toJSON(counts)),
            R"({"at":1700000000,"relays":2,"items":{"a":{"downloads":0,"installs":0,"up":0,"down":2,"reactions":{"🎉":1,"👍":4}},"b":{"downloads":0,"installs":3,"up":1,"down":0}}})");
  counts.Stale = true;
  // The last 14 characters are the comma, "stale" in quotes, the colon, true and the closing
  // brace: 1 + 7 + 1 + 4 + 1.
  EXPECT_EQ(marshal(toJSON(counts)).substr(marshal(toJSON(counts)).size() - 14), R"(,"stale":true})");
  // A plain nlohmann::json comes with its keys in byte order.
  EXPECT_EQ(marshal(nlohmann::json::parse(R"({"until":5,"kinds":[30078],"#d":["nexil-hub"]})")),
            R"({"#d":["nexil-hub"],"kinds":[30078],"until":5})");
  // The last number is the largest unsigned 64-bit value, which would change if it passed through
  // a signed integer or a double.
  EXPECT_EQ(marshal(ordered::array({-1, 0, true, nullptr, ordered::array(), 18446744073709551615ull})),
            "[-1,0,true,null,[],18446744073709551615]");
}

// The id of a signed event is the hash Python gets from the same array
// written by json.dumps. Python writes U+2028 and U+2029 as they are where
// these texts escape them, so the content holds every other kind of
// character the escaping treats apart.
TEST(SocialSign, IdIsTheHashPythonComputes) {
  const std::string content = std::string("{\"v\":1} \"q\" \\ / \b\f\n\r\t \x01\x1f\x7f <&> é 👍 end");
  // The counter that sign finds is not fixed here; the test reads it back from the nonce tag and
  // hands it to Python.
  auto e = sign(kKey, content, 1700000123);
  ASSERT_TRUE(e) << e.error().Msg;
  EXPECT_EQ(e->PubKey, "dff1d77f2a671c5f36183726db2341be58feae1da2deced843240f7b502ba659");
  EXPECT_EQ(e->CreatedAt, 1700000123);
  EXPECT_EQ(e->Kind, 30078);
  EXPECT_EQ(e->Content, content);
  ASSERT_EQ(e->Tags.size(), 2u);
  EXPECT_EQ(e->Tags[0], (std::vector<std::string>{"d", "nexil-hub"}));
  ASSERT_EQ(e->Tags[1].size(), 3u);
  EXPECT_EQ(e->Tags[1][0], "nonce");
  // This element is the amount of work the event claims; the check on the hash two lines down
  // measures the work really done.
  EXPECT_EQ(e->Tags[1][2], "16");
  EXPECT_EQ(e->ID, hexOf(e->hash()));
  EXPECT_GE(leadingZeroBits(e->hash()), 16);
  EXPECT_EQ(e->Sig.size(), 128u);
  EXPECT_TRUE(e->verify());

  // The content travels as hexadecimal because split() cuts at white space, which the content
  // contains. The separators without spaces and ensure_ascii=False make json.dumps write the
  // compact form with é and 👍 as plain UTF-8.
  const std::string script = R"(
import hashlib, json, sys
pub, created, nonce, content = sys.stdin.read().split()
content = bytes.fromhex(content).decode("utf-8")
form = [0, pub, int(created), 30078, [["d", "nexil-hub"], ["nonce", nonce, "16"]], content]
text = json.dumps(form, separators=(",", ":"), ensure_ascii=False)
print(hashlib.sha256(text.encode("utf-8")).hexdigest())
)";
  const std::string input =
      e->PubKey + " " + std::to_string(e->CreatedAt) + " " + e->Tags[1][1] + " " + hexOf(content) + "\n";
  EXPECT_EQ(testkit::python(script, input), e->ID + "\n");
}

TEST(SocialSign, RefusesAKeyThatCannotSign) {
  // A private key is a number from 1 up to just below the order of the curve, so 32 zero bytes are
  // too small and 32 bytes of ff too large. The third fails by its length.
  for (const std::string& bad : {std::string(32, '\0'), std::string(32, '\xff'), std::string("short")}) {
    auto e = sign(bad, "{}", 1);
    ASSERT_FALSE(e);
    EXPECT_NE(e.error().Msg, "");
  }
}

// Starts from one event that passes and changes one thing at a time. Where the change touches
// hashed members, most variants are mined afresh, so that missing work or a wrong id does not hide
// the rule under test.
TEST(SocialEvent, VerifyChecksEachRule) {
  Event base;
  base.CreatedAt = 1700000000;
  base.Tags = {{"d", "nexil-hub"}, {"nonce", "0", "16"}};
  base.Content = R"({"v":1,"items":{}})";
  const Event good = mined(base, 16);
  ASSERT_TRUE(good.verify());

  Event otherApp = base;
  otherApp.Tags = {{"d", "another-app"}, {"nonce", "0", "16"}};
  Event otherKind = base;
  otherKind.Kind = 1;
  Event extraTag = base;
  // The d tag is neither first nor limited to two elements here, so verify has to search the tags
  // and compare only the leading elements.
  extraTag.Tags = {{"t", "x"}, {"d", "nexil-hub", "more"}, {"nonce", "0", "16"}};
  // Done with the work and signed, so that its size alone fails it.
  auto large = sign(kKey, std::string(65537, 'x'), 1700000000);
  // sign itself puts no limit on the size: it accepts 65537 bytes, one more than verify allows.
  ASSERT_TRUE(large);
  // 16 zero bits and no nonce tag: the work is what counts, not the claim.
  Event noNonce = base;
  // mined counts in the second element of the last tag, so the "t" tag is there to hold the
  // counter.
  noNonce.Tags = {{"d", "nexil-hub"}, {"t", "0"}};
  Event claimsMore = mined(base, 15, true);
  claimsMore.Tags[1][2] = "32";
  claimsMore = sealed(claimsMore);

  Event badSig = good;
  // Swaps one hexadecimal digit for another, so length and alphabet stay valid and the signature's
  // value is what differs.
  badSig.Sig[10] = badSig.Sig[10] == '0' ? '1' : '0';
  Event wrongId = good;
  wrongId.ID = std::string(64, '0');
  Event upperId = good;
  for (char& c : upperId.ID) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  Event othersKey = good;
  othersKey.PubKey = hexOf(*detail::xonlyPublicKey(kOtherKey));
  // The id is made again for the new pubkey, so it matches the event, while the signature is still
  // the one made with kKey.
  othersKey.ID = hexOf(othersKey.hash());
  Event shortSig = good;
  shortSig.Sig.pop_back();
  Event notHex = good;
  notHex.PubKey[0] = 'g';

  struct Case {
    const char* name;
    Event event;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"good", good, true},
      {"another application's d tag", mined(otherApp, 16), false},
      {"another kind", mined(otherKind, 16), false},
      {"the d tag among others, with more elements", mined(extraTag, 16), true},
      {"content over 65536 bytes", *large, false},
      {"16 bits and no nonce tag", mined(noNonce, 16), true},
      {"15 bits", mined(base, 15, true), false},
      {"15 bits claiming 32", claimsMore, false},
      {"a bad signature", badSig, false},
      {"an id that does not match", wrongId, false},
      {"an upper-case id", upperId, false},
      {"another's pubkey", othersKey, false},
      {"a short signature", shortSig, false},
      {"a pubkey that is not hexadecimal", notHex, false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.event.verify(), c.ok) << c.name;
}

TEST(SocialEvent, JSONRoundTripAndTypes) {
  auto e = sign(kKey, R"({"v":1,"items":{}})", 1700000000);
  ASSERT_TRUE(e);
  const ordered j = e->toJSON();
  std::vector<std::string> keys;
  // An ordered_json lists its members as they were inserted, so this records the order toJSON
  // writes.
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "pubkey", "created_at", "kind", "tags", "content", "sig"}));
  // Parsing into a plain nlohmann::json sorts the keys, so fromJSON has to find members by name
  // and not by position.
  auto back = Event::fromJSON(nlohmann::json::parse(marshal(j)));
  ASSERT_TRUE(back);
  // Event has no comparison of its own, so the two are compared as marshalled text.
  EXPECT_EQ(marshal(back->toJSON()), marshal(j));
  EXPECT_TRUE(back->verify());

  struct Case {
    const char* text;
    bool ok;
  };
  // fromJSON judges types alone: absent and null members pass, as do unknown ones and an empty
  // tag, so a decoded event still has to go through verify. A fraction is not an integer here, and
  // 18446744073709551615 does not fit the signed kind.
  const std::vector<Case> cases = {
      {R"({})", true},
      {R"({"id":null,"tags":null,"kind":30078,"extra":[1]})", true},
      {R"({"tags":[["d","nexil-hub"],[]]})", true},
      {R"([])", false},
      {R"("event")", false},
      {R"({"id":1})", false},
      {R"({"pubkey":["x"]})", false},
      {R"({"created_at":"1"})", false},
      {R"({"created_at":1.5})", false},
      {R"({"kind":18446744073709551615})", false},
      {R"({"tags":{"d":"x"}})", false},
      {R"({"tags":["d"]})", false},
      {R"({"tags":[["d",1]]})", false},
      {R"({"content":{}})", false},
      {R"({"sig":false})", false},
  };
  for (const Case& c : cases) EXPECT_EQ(Event::fromJSON(nlohmann::json::parse(c.text)).has_value(), c.ok) << c.text;
  // Field names are matched exactly.
  auto upper = Event::fromJSON(nlohmann::json::parse(R"({"ID":"x","Kind":1})"));
  ASSERT_TRUE(upper);
  EXPECT_EQ(upper->ID, "");
  // An absent kind reads as 0, not as the 30078 that a default-made Event holds, so an event
  // without a kind is not mistaken for one of ours.
  EXPECT_EQ(upper->Kind, 0);
}

TEST(SocialReactions, OneEmojiEach) {
  struct Case {
    const char* text;
    bool ok;
  };
  // A skin tone, a joined family, a flag and a keycap each count as one emoji although they span
  // several code points. A modifier, joiner or selector needs a base before it, and a digit alone
  // or with just a selector is refused. The last two rows bracket the length limit: 16 code points
  // pass and 17 do not.
  const std::vector<Case> cases = {
      {"👍", true},
      {"👍🏽", true},
      {"❤️", true},
      {"👨‍👩‍👧", true},
      {"🇫🇷", true},
      {"#️⃣", true},
      {"*⃣", true},
      {"©", true},
      {"™", true},
      {"⬛", true},
      {"", false},
      {"a", false},
      {"👍👍", false},
      {"🇫🇷🇩🇪", false},
      {"🇫", true},
      {"👨‍🇫🇷", true},
      {"\uFE0F", false},
      {"\u200D👍", false},
      {"🏽", false},
      {"1", false},
      {"1\uFE0F", false},
      {"👍#\u20E3", false},
      {"👍 ", false},
      {"\xff", false},
      {"👍\xff", false},
      // 16 code points: one emoji and fifteen variation selectors.
      {"👍\uFE0F\uFE0F\uFE0F\uFE0F\uFE0F\uFE0F\uFE0F\uFE0F\uFE0F\uFE0F\uFE0F\uFE0F\uFE0F\uFE0F\uFE0F", true},
      {"👍\uFE0F\uFE0F\uFE0F\uFE0F\uFE0F\uFE0F\uFE0F\uFE0F\uFE0F\uFE0F\uFE0F\uFE0F\uFE0F\uFE0F\uFE0F\uFE0F", false},
  };
  for (const Case& c : cases) EXPECT_EQ(validReaction(c.text), c.ok) << hexOf(c.text);

  using Strings = std::vector<std::string>;
  // The first occurrence keeps its place; later repeats and texts that validReaction refuses are
  // dropped.
  EXPECT_EQ(reactionsOf({"👍", "x", "👍", "🎉"}), (Strings{"👍", "🎉"}));
  const Strings thirteen = {"😀", "😁", "😂", "😃", "😄", "😅", "😆", "😇", "😈", "😉", "😊", "😋", "😌"};
  EXPECT_EQ(reactionsOf(thirteen), Strings(thirteen.begin(), thirteen.begin() + 12));
  // Refused and repeated ones do not use up the twelve.
  Strings padded = {"x", "😀", "😀", "y"};
  // Makes 16 texts of which 13 are valid and distinct. If the limit counted inputs, the first
  // twelve would yield just nine reactions; counting the kept ones yields twelve.
  padded.insert(padded.end(), thirteen.begin() + 1, thirteen.end());
  EXPECT_EQ(reactionsOf(padded), Strings(thirteen.begin(), thirteen.begin() + 12));
}

// Leaves id, pubkey and signature empty. fold counts such events all the same, so it reads the
// content without verifying and depends on being given verified events.
Event withContent(std::string content) {
  Event e;
  e.Content = std::move(content);
  return e;
}

TEST(SocialFold, CountsEachAuthorsActs) {
  // One id at the longest accepted length and one a character beyond it.
  const std::string id64(64, 'i'), id65(65, 'i');
  // Only authors a and b count. The others carry version 2, a wrongly typed member, no JSON, and
  // no version, and each is dropped whole. Within a counted document the bad parts are skipped
  // singly: b's unknown vote is ignored but its install still counts, and a's empty and
  // 65-character ids are passed over.
  const std::map<std::string, Event> events = {
      {"a", withContent(R"({"v":1,"items":{"clock":{"installed":true,"vote":"up","reactions":["👍","👍","🎉","x"]},"weather":{"vote":"down"},"":{"installed":true},")" +
                        id64 + R"(":{"installed":true},")" + id65 + R"(":{"installed":true}}})")},
      {"b", withContent(R"({"v":1,"items":{"clock":{"installed":true,"vote":"sideways"},"notes":{}}})")},
      {"c", withContent(R"({"v":2,"items":{"clock":{"installed":true}}})")},
      {"d", withContent(R"({"v":1,"items":{"clock":{"installed":"yes"}}})")},
      {"e", withContent("not json")},
      {"f", withContent(R"({"items":{"clock":{"installed":true}}})")},
  };

  std::map<std::string, Stats> any;
  fold(events, any, true);
  std::vector<std::string> ids;
  for (const auto& [id, s] : any) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<std::string>{"clock", id64, "notes", "weather"}));
  // Two installs come from a and b. The repeated 👍 of a counts once, and 🎉 comes first because its
  // bytes sort lower.
  EXPECT_EQ(marshal(toJSON(any["clock"])), R"({"downloads":0,"installs":2,"up":1,"down":0,"reactions":{"🎉":1,"👍":1}})");
  EXPECT_EQ(marshal(toJSON(any["weather"])), R"({"downloads":0,"installs":0,"up":0,"down":1})");
  // Stored even though nothing was added.
  EXPECT_EQ(marshal(toJSON(any["notes"])), R"({"downloads":0,"installs":0,"up":0,"down":0})");

  // With anyID false, items not already in the map are ignored. For "weather" the one vote down is
  // added to the one present, giving 2, and the downloads stay at 7.
  std::map<std::string, Stats> known = {{"weather", Stats{.Downloads = 7, .Down = 1}}, {"unused", Stats{}}};
  fold(events, known, false);
  EXPECT_EQ(known.size(), 2u);
  EXPECT_EQ(marshal(toJSON(known["weather"])), R"({"downloads":7,"installs":0,"up":0,"down":2})");
  EXPECT_EQ(marshal(toJSON(known["unused"])), R"({"downloads":0,"installs":0,"up":0,"down":0})");
}

// Gives each test its own folders, a fixed clock and fake relays. The hooks read accept, answered
// and relayEvents at the time of the call, so a test can change them between two calls.
class SocialEnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.ConfigHome = box.config.string();
    env.State = (box.state / "nexil/hub").string();
    env.Cache = (box.cache / "nexil/hub").string();
    env.Plugins = (box.data / "nexil/plugins").string();
    // Records the event before answering, so events that no relay accepted appear in published
    // too.
    env.publishEvent = [this](Deadline, const Event& e) {
      published.push_back(e);
      return accept;
    };
    env.fetchEvents = [this](Deadline) {
      ++fetches;
      return std::pair{relayEvents, answered};
    };
    // Set before any test body runs, so that times in events and state files can be compared
    // exactly.
    at(1700000000);
  }

  void at(std::int64_t seconds) { vars.set("NEXIL_TEST_CLOCK", std::to_string(seconds).c_str()); }

  // Takes the JSON text of the social settings: {"share":false} is written as
  // {"hub":{"social":{"share":false}}}. The whole config file is replaced, so nothing from an
  // earlier call remains.
  void settings(const std::string& social) {
    testkit::write_file(box.config / "nexil/config.json", R"({"hub":{"social":)" + social + "}}");
  }

  // Takes the full list of installed ids, not an addition: the records passed on are built anew
  // from it each time.
  void install(const std::vector<std::string>& ids) {
    std::map<std::string, Record> records;
    for (const auto& id : ids) {
      fs::create_directories(fs::path(env.Plugins) / id);
      records[id] = Record{.Kind = "component", .Version = "1.0.0", .Path = (fs::path(env.Plugins) / id).string()};
    }
    // A failed ASSERT leaves this helper but not the test that called it.
    ASSERT_TRUE(env.saveRecords(records));
  }

  fs::path statePath(const char* name) const { return fs::path(env.State) / name; }

  std::string lastContent() const { return published.empty() ? "" : published.back().Content; }

  // Declared before env and therefore destroyed after it, so the sandbox and the variables outlive
  // the Env that uses them.
  testkit::Sandbox box;
  testkit::ScopedEnv vars;
  Env env;
  std::vector<Event> published;
  int accept = 1;
  std::map<std::string, Event> relayEvents;
  int answered = 1;
  int fetches = 0;
};

std::string sha256Hex(const std::string& s) {
  const auto d = base::sha256(s);
  return base::hex(d.data(), d.size());
}

// Social compares the hash of the document it would send with the one in social.json, and sends
// when they differ or a week has gone by since the stored time.
TEST_F(SocialEnvTest, PublishesOnChangeAndWeekly) {
  const std::string relayCount = std::to_string(relays().size());
  auto r = env.Social(std::nullopt);
  ASSERT_TRUE(r) << r.error().Msg;
  EXPECT_EQ(*r, "published to 1 of " + relayCount + " relays");
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(lastContent(), R"({"v":1,"items":{}})");
  EXPECT_EQ(published[0].CreatedAt, 1700000000);
  EXPECT_TRUE(published[0].verify());
  EXPECT_EQ(testkit::read_file(statePath("social.json")),
            R"({"sum":")" + sha256Hex(R"({"v":1,"items":{}})") + R"(","at":1700000000})" + "\n");

  // One second short of seven days, which are 7 × 86400 = 604800 seconds; the next step lands on
  // the full week, and that already counts as due.
  at(1700000000 + 604799);
  EXPECT_EQ(env.Social(std::nullopt).value_or(""), "already published");
  EXPECT_EQ(published.size(), 1u);

  at(1700000000 + 604800);
  accept = 3;
  EXPECT_EQ(env.Social(std::nullopt).value_or(""), "published to 3 of " + relayCount + " relays");
  ASSERT_EQ(published.size(), 2u);
  // The same author both times: the key made by the first run is read back by the second.
  EXPECT_EQ(published[1].PubKey, published[0].PubKey);
  EXPECT_EQ(published[1].CreatedAt, 1700604800);

  // A change goes out at once.
  install({"clock"});
  at(1700604801);
  EXPECT_EQ(env.Social(std::nullopt).value_or(""), "published to 3 of " + relayCount + " relays");
  EXPECT_EQ(lastContent(), R"({"v":1,"items":{"clock":{"installed":true}}})");

  // No relay took it: an error, and the record of the last one stays.
  const std::string before = testkit::read_file(statePath("social.json"));
  install({"clock", "weather"});
  accept = 0;
  auto none = env.Social(std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Code, 5);
  EXPECT_EQ(none.error().Msg, "no relay took it; it goes out next time");
  EXPECT_EQ(testkit::read_file(statePath("social.json")), before);
  accept = 1;
  // The clock has not moved since the refusal. The event goes out again because social.json still
  // holds the hash of the document with "clock" alone.
  EXPECT_EQ(env.Social(std::nullopt).value_or(""), "published to 1 of " + relayCount + " relays");
  // The first event, the weekly one, the one for "clock", the refused one and its repeat.
  EXPECT_EQ(published.size(), 5u);
}

TEST_F(SocialEnvTest, SettingsMakeTheActs) {
  install({"clock", "weather"});
  settings(R"({"items":{
      "clock":{"vote":"sideways","reactions":["👍","x","👍"]},
      "weather":{"vote":"down"},
      "ghost":{"installed":true},
      "liked":{"vote":"up","installed":true},
      "cheered":{"reactions":["🎉"]},
      "nothing":{"vote":"","reactions":["x"]}}})");
  // mine returns the six items as the settings have them; the records and the rules for votes and
  // reactions are applied later, on the way to the published document.
  auto [share, acts] = env.mine();
  EXPECT_TRUE(share);
  EXPECT_EQ(acts.size(), 6u);
  ASSERT_TRUE(env.Social(std::nullopt));
  // The installed flag comes from the records, never from the settings. So "ghost" has nothing
  // left and is omitted, as is "nothing", while "liked" loses its flag but keeps its vote. The
  // unknown vote and the repeated reaction of "clock" are dropped.
  EXPECT_EQ(lastContent(),
            R"({"v":1,"items":{"cheered":{"reactions":["🎉"]},"clock":{"installed":true,"reactions":["👍"]},"liked":{"vote":"up"},"weather":{"installed":true,"vote":"down"}}})");
}

TEST_F(SocialEnvTest, SharingOff) {
  install({"clock"});
  settings(R"({"share":false,"items":{"clock":{"vote":"up"}}})");
  auto off = env.Social(std::nullopt);
  ASSERT_TRUE(off);
  EXPECT_EQ(*off, "sharing is off and nothing was published");
  EXPECT_TRUE(published.empty());
  // Social later tells from this file whether there is a published document to withdraw, so it
  // must not appear while sharing is off from the start.
  EXPECT_FALSE(fs::exists(statePath("social.json")));

  // A null share reads as not set, which means sharing is on.
  settings(R"({"share":null,"items":{"clock":{"vote":"up"}}})");
  ASSERT_TRUE(env.Social(std::nullopt));
  EXPECT_EQ(lastContent(), R"({"v":1,"items":{"clock":{"installed":true,"vote":"up"}}})");

  // Turned off after a publish: the empty document replaces the last one.
  settings(R"({"share":false})");
  // A second later, so that the empty document is newer than the one it replaces; readers take
  // each author's newest event.
  at(1700000001);
  ASSERT_TRUE(env.Social(std::nullopt));
  EXPECT_EQ(published.size(), 2u);
  EXPECT_EQ(lastContent(), R"({"v":1,"items":{}})");
  EXPECT_EQ(env.Social(std::nullopt).value_or(""), "already published");
}

TEST_F(SocialEnvTest, MineReadsWhatDecodes) {
  struct Case {
    std::string config;
    bool share;
    std::size_t acts;
  };
  // One member of the wrong type discards the social settings as a whole: in the last row even the
  // valid "share":false is lost and the default, true, applies. A null act is not an error and
  // counts as an empty one, which makes two acts in the sixth row.
  const std::vector<Case> cases = {
      {"", true, 0},
      {"not json", true, 0},
      {"[]", true, 0},
      {R"({"hub":{}})", true, 0},
      {R"({"hub":{"social":{"share":false}}})", false, 0},
      {R"({"hub":{"social":{"share":true,"items":{"a":{"vote":"up"},"b":null}}}})", true, 2},
      {R"({"hub":{"social":{"share":"no","items":{"a":{}}}}})", true, 0},
      {R"({"hub":{"social":{"share":false,"items":{"a":{"installed":1}}}}})", true, 0},
  };
  for (const Case& c : cases) {
    if (c.config.empty()) {
      fs::remove(box.config / "nexil/config.json");
    } else {
      testkit::write_file(box.config / "nexil/config.json", c.config);
    }
    auto [share, acts] = env.mine();
    EXPECT_EQ(share, c.share) << c.config;
    EXPECT_EQ(acts.size(), c.acts) << c.config;
  }
}

TEST_F(SocialEnvTest, KeyIsMadeOnceAndKeptPrivate) {
  ASSERT_FALSE(fs::exists(env.State));
  auto key = env.key();
  ASSERT_TRUE(key) << key.error().Msg;
  EXPECT_EQ(key->size(), 32u);
  EXPECT_EQ(fs::status(env.State).permissions() & fs::perms::all, fs::perms::owner_all);
  const fs::path path = statePath("key");
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // Stored as 64 lower-case digits and a newline.
  EXPECT_EQ(testkit::read_file(path), hexOf(*key) + "\n");
  EXPECT_EQ(env.key().value_or(""), *key);

  // Read with white space around it and in either case.
  std::string upper = hexOf(kKey);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  testkit::write_file(path, " \n" + upper + "\t\n", fs::perms(0600));
  EXPECT_EQ(env.key().value_or(""), kKey);

  // Malformed, or 32 bytes that cannot sign: replaced by a new key.
  for (const std::string& bad : {std::string("zz"), hexOf(kKey).substr(2), std::string(64, '0'),
                                 std::string(64, 'f'), std::string("")}) {
    // Written readable by others, so the mode checked below has to come from the replacement and
    // not from this file.
    testkit::write_file(path, bad + "\n", fs::perms(0644));
    auto fresh = env.key();
    ASSERT_TRUE(fresh) << bad;
    EXPECT_NE(*fresh, kKey);
    EXPECT_EQ(testkit::read_file(path), hexOf(*fresh) + "\n") << bad;
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    auto e = sign(*fresh, "{}", 1);
    EXPECT_TRUE(e && e->verify()) << bad;
  }
  std::error_code ec;
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(env.State, ec)) left.push_back(entry.path().filename().string());
  // No temporary file may remain beside the key, even after several replacements.
  EXPECT_EQ(left, std::vector<std::string>{"key"});
}

TEST_F(SocialEnvTest, AKeyOthersCanReadIsMadePrivateBeforeUse) {
  const fs::path path = statePath("key");
  const fs::path accounts = box.root / "accounts";
  vars.set("NEXIL_TEST_ACCOUNTS", accounts.c_str());
  // Only a key someone else could read is worth a warning: an open folder
  // alone, or a group the user has to itself, let no one read it.
  struct Case {
    fs::perms folder, key;
    bool sharedGroup;
    std::string warning;
  } cases[] = {
      {fs::perms(0755), fs::perms(0644), false, "others"},
      {fs::perms(0700), fs::perms(0640), true, "its group"},
      {fs::perms(0700), fs::perms(0640), false, ""},
      {fs::perms(0750), fs::perms(0600), true, ""},
      {fs::perms(0777), fs::perms(0600), false, ""},
      {fs::perms(0700), fs::perms(0400), false, ""},
  };
  for (const Case& c : cases) {
    // Rewritten for each case, since whether the group has other members decides if a
    // group-readable key deserves the warning.
    testkit::accounts(accounts, c.sharedGroup);
    testkit::write_file(path, hexOf(kKey) + "\n", c.key);
    // Comes after the key is written: in the first round the folder does not exist until then.
    fs::permissions(env.State, c.folder);
    ::testing::internal::CaptureStderr();
    auto key = env.key();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(key.value_or(""), kKey);
    // Bits are removed but none added: 0644 and 0640 become 0600, while 0400 stays 0400.
    EXPECT_EQ(testkit::lstat_of(path).st_mode & 0777, (static_cast<unsigned>(c.key) & 0600u));
    EXPECT_EQ(testkit::lstat_of(env.State).st_mode & 0777, 0700u);
    EXPECT_EQ(err, c.warning.empty() ? "" : "nexil hub: warning: signing key " + path.string() + " was readable by " +
                                                c.warning + "; made private (0600, folder 0700)\n");
  }
}

// A key or folder at the key's names that leads elsewhere is neither
// narrowed nor used: narrowing would change another file's mode, and
// signing with it would make someone else's file the user's identity.
TEST_F(SocialEnvTest, AKeyThatIsALinkIsRefusedAndLeftAsItIs) {
  constexpr unsigned kNobody = 65534;
  const fs::path path = statePath("key"), elsewhere = box.root / "elsewhere";
  // The target holds a key that would work, so the refusal can come only from the link.
  testkit::write_file(elsewhere / "key", hexOf(kKey) + "\n", fs::perms(0644));
  fs::permissions(elsewhere, fs::perms(0755));
  // Another user's file, where the tests run as root.
  testkit::hand_over(elsewhere / "key", kNobody);
  fs::create_directories(env.State);
  fs::create_symlink(elsewhere / "key", path);
  auto key = env.key();
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().Msg, "refusing the signing key " + path.string() + ": it is a symbolic link");
  EXPECT_TRUE(fs::is_symlink(path));

  // Removes the link inside the folder without following it, so the target is still there for the
  // second half, where the folder itself is the link.
  fs::remove_all(env.State);
  fs::create_directory_symlink(elsewhere, env.State);
  key = env.key();
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().Msg, "refusing the signing key folder " + env.State + ": it is a symbolic link");
  EXPECT_EQ(testkit::lstat_of(elsewhere).st_mode & 0777, 0755u);
  EXPECT_EQ(testkit::lstat_of(elsewhere / "key").st_mode & 0777, 0644u);
  EXPECT_EQ(testkit::read_file(elsewhere / "key"), hexOf(kKey) + "\n");
}

TEST_F(SocialEnvTest, AKeyOrFolderOfAnotherUserIsNeitherNarrowedNorUsed) {
  // Root may change any file's mode: it must still keep to its own.
  constexpr unsigned kNobody = 65534;
  if (auto why = testkit::needs_root("a key that another user owns")) GTEST_SKIP() << *why;
  const fs::path path = statePath("key");
  testkit::write_file(path, hexOf(kKey) + "\n", fs::perms(0644));
  fs::permissions(env.State, fs::perms(0755));
  // The change of owner is kept between rounds. In the first just the key belongs to someone else;
  // in the second both do, and the message names the folder, so the folder is examined before the
  // key.
  for (const fs::path& owned : {path, fs::path(env.State)}) {
    testkit::hand_over(owned, kNobody);
    auto key = env.key();
    ASSERT_FALSE(key) << owned;
    EXPECT_EQ(key.error().Msg, "refusing the signing key" + std::string(owned == path ? " " : " folder ") +
                                   owned.string() + ": it belongs to another user");
    EXPECT_EQ(testkit::lstat_of(path).st_mode & 0777, 0644u) << owned;
    EXPECT_EQ(testkit::lstat_of(env.State).st_mode & 0777, 0755u) << owned;
    EXPECT_EQ(testkit::read_file(path), hexOf(kKey) + "\n") << owned;
  }
}

TEST_F(SocialEnvTest, FirstRunsAtOnceShareOneKey) {
  // Whichever run publishes its key first, the others read it back rather
  // than replace it.
  constexpr int kRuns = 8;
  std::vector<std::string> keys(kRuns);
  // Holds the threads back until all eight have started, so that their calls to key() overlap
  // instead of running one after another.
  std::atomic<int> ready = 0;
  std::vector<std::thread> runs;
  for (int i = 0; i < kRuns; ++i) {
    runs.emplace_back([&, i] {
      ++ready;
      while (ready < kRuns) std::this_thread::yield();
      // Each thread writes an element of its own, so the vector needs no lock.
      keys[i] = env.key().value_or("failed");
    });
  }
  for (auto& t : runs) t.join();
  for (const auto& k : keys) EXPECT_EQ(k, keys[0]);
  // Also catches the case where every run failed: the eight results would then be equal to each
  // other but not to the file.
  EXPECT_EQ(testkit::read_file(statePath("key")), hexOf(keys[0]) + "\n");
}

TEST_F(SocialEnvTest, KeyFailureIsReported) {
  fs::create_directories(env.State);
  // A directory in the key's place can be neither read as a key nor replaced by a file.
  fs::create_directory(statePath("key"));
  auto key = env.key();
  ASSERT_FALSE(key);
  EXPECT_NE(key.error().Msg.find("key"), std::string::npos) << key.error().Msg;
  auto r = env.Social(std::nullopt);
  EXPECT_FALSE(r);
  // Without a key there is no event, so Social has to stop before it reaches the publish hook.
  EXPECT_TRUE(published.empty());
}

// Does the full proof of work on each call and dereferences the result unchecked, so the key must
// be one that can sign.
Event authored(const std::string& key, const std::string& content, std::int64_t at) { return *sign(key, content, at); }

TEST_F(SocialEnvTest, CountsFromTheCacheOrTheRelays) {
  // 300 seconds in nanoseconds, whereas the clock and the stored time are in seconds.
  constexpr std::int64_t kMaxAge = 300'000'000'000;
  auto none = env.Counts(std::nullopt, kMaxAge);
  EXPECT_EQ(fetches, 1);
  ASSERT_TRUE(none);
  EXPECT_EQ(marshal(toJSON(*none)), R"({"at":1700000000,"relays":1,"items":{}})");

  // Relays down and no cache.
  fs::remove(statePath("social-counts.json"));
  answered = 0;
  auto down = env.Counts(std::nullopt, kMaxAge);
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().Code, 5);
  EXPECT_EQ(down.error().Msg, "no relay answered");

  // The user's own event is left out; every other author counts once.
  auto own = env.key();
  // Asked for before the events are built, because one of them has to be signed with this
  // sandbox's own key.
  ASSERT_TRUE(own);
  relayEvents = {
      {"mine", authored(*own, R"({"v":1,"items":{"clock":{"installed":true}}})", 1)},
      {"theirs", authored(kKey, R"({"v":1,"items":{"clock":{"installed":true,"vote":"up"}}})", 1)},
      {"other", authored(kOtherKey, R"({"v":1,"items":{"clock":{"reactions":["🎉"]}}})", 1)},
  };
  std::map<std::string, Event> byAuthor;
  for (auto& [_, e] : relayEvents) byAuthor[e.PubKey] = e;
  // The names used above only told the events apart; from here the map is keyed by public key, one
  // entry per author.
  relayEvents = byAuthor;
  answered = 2;
  at(1700000100);
  auto fresh = env.Counts(std::nullopt, kMaxAge);
  ASSERT_TRUE(fresh) << fresh.error().Msg;
  // One install and not two, since the user's own event also claims "clock". The third author adds
  // a reaction alone.
  const std::string want =
      R"({"at":1700000100,"relays":2,"items":{"clock":{"downloads":0,"installs":1,"up":1,"down":0,"reactions":{"🎉":1}}}})";
  EXPECT_EQ(marshal(toJSON(*fresh)), want);
  EXPECT_EQ(testkit::read_file(statePath("social-counts.json")), want + "\n");

  // 10 seconds later the cache answers.
  const int before = fetches;
  at(1700000110);
  auto cached = env.Counts(std::nullopt, kMaxAge);
  ASSERT_TRUE(cached);
  EXPECT_EQ(fetches, before);
  EXPECT_EQ(marshal(toJSON(*cached)), want);

  // Past the maximum age with every relay down: the old counts, stale.
  at(1700000400);
  answered = 0;
  auto stale = env.Counts(std::nullopt, kMaxAge);
  ASSERT_TRUE(stale);
  // The relays are tried once before the old counts are used. The cache is 1700000400 - 1700000100
  // = 300 seconds old, and an age equal to the maximum is already too old.
  EXPECT_EQ(fetches, before + 1);
  EXPECT_TRUE(stale->Stale);
  EXPECT_EQ(stale->At, 1700000100);
  // The stale mark is only in the returned value; the file keeps the counts as they were fetched.
  EXPECT_EQ(testkit::read_file(statePath("social-counts.json")), want + "\n");
}

TEST_F(SocialEnvTest, CountsCacheMustDecode) {
  constexpr std::int64_t kMaxAge = 300'000'000'000;
  // With no relay answering, a cache that does not decode leaves nothing to return, so it shows up
  // as an error.
  answered = 0;
  for (const std::string bad : {R"({"at":1700000000,"relays":1})", R"({"at":"1700000000","relays":1,"items":{}})",
                                R"({"at":1700000000,"items":{"a":{"up":1.5}}})", R"([])", "{"}) {
    testkit::write_file(statePath("social-counts.json"), bad);
    auto r = env.Counts(std::nullopt, kMaxAge);
    EXPECT_FALSE(r) << bad;
  }
  // Ten seconds old and accepted although relays is absent and reactions is null, whereas the
  // first text above was refused for want of items.
  testkit::write_file(statePath("social-counts.json"), R"({"at":1699999990,"items":{"a":{"up":2,"reactions":null}}})");
  const int before = fetches;
  auto r = env.Counts(std::nullopt, kMaxAge);
  ASSERT_TRUE(r);
  EXPECT_EQ(fetches, before);
  EXPECT_EQ(r->Items["a"].Up, 2);
  // A cache cannot be too new to use, nor used at a maximum age of zero.
  EXPECT_TRUE(env.Counts(std::nullopt, 0).value_or(Counts{}).Stale);
}

TEST_F(SocialEnvTest, StateMadeForTheCounts) {
  ASSERT_FALSE(fs::exists(env.State));
  ASSERT_TRUE(env.Counts(std::nullopt, 0));
  // Counts makes the folder with 0755 less the umask; the narrowing to 0700 belongs to key().
  EXPECT_EQ(fs::status(env.State).permissions() & fs::perms::all, fs::perms(testkit::under_umask(0755)));
  EXPECT_TRUE(fs::exists(statePath("social-counts.json")));
  // The counts are returned when they cannot be written.
  fs::remove(statePath("social-counts.json"));
  // A directory of that name stops the file from being written even when the tests run as root,
  // which permission bits would not.
  fs::create_directory(statePath("social-counts.json"));
  auto r = env.Counts(std::nullopt, 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Relays, 1);
}

}  // namespace
}  // namespace nexil::hub
