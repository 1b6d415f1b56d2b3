#include "nexil/hub/social.h"

#include <gtest/gtest.h>

#include "base/hex.h"
#include "base/sha256.h"
#include "nexil/hub/internal/schnorr.h"
#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace nexil::hub {
namespace {

using ordered = nlohmann::ordered_json;
using Tags = std::vector<std::vector<std::string>>;

std::string hexOf(std::string_view s) { return base::hex(s.data(), s.size()); }

std::string unhex(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i + 1 < s.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(s.substr(i, 2)), nullptr, 16));
  return out;
}

// Two fixed keys: the events' authors.
const std::string kKey = unhex("b7e151628aed2a6abf7158809cf4f3c762e7160f38b4da56a784d9045190cfef");
const std::string kOtherKey = unhex("c90fdaa22168c234c4c6628b80dc1cd129024e088a67cc74020bbea63b14e5c9");

int leadingZeroBits(std::string_view digest) {
  int n = 0;
  for (unsigned char c : digest) {
    if (c == 0) {
      n += 8;
      continue;
    }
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
  e.PubKey = hexOf(*detail::xonlyPublicKey(key));
  const std::string digest = e.hash();
  e.ID = hexOf(digest);
  e.Sig = hexOf(*detail::schnorrSign(key, digest));
  return e;
}

// The event with the second element of its last tag counted up until its
// hash has `bits` leading zero bits, or exactly that many when `exact`.
// The hash input is split around the counter so that a round does not
// write the whole event again.
Event mined(Event e, int bits, bool exact = false) {
  e.PubKey = hexOf(*detail::xonlyPublicKey(kKey));
  const std::string mark = "@counter@";
  e.Tags.back()[1] = mark;
  const std::string text = marshal(ordered::array({0, e.PubKey, e.CreatedAt, e.Kind, e.Tags, e.Content}));
  const std::size_t at = text.find(mark);
  const std::string head = text.substr(0, at), tail = text.substr(at + mark.size());
  for (std::uint64_t n = 0;; ++n) {
    const auto digest = base::sha256(head + std::to_string(n) + tail);
    const int zeros = leadingZeroBits(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
    if (exact ? zeros == bits : zeros >= bits) {
      e.Tags.back()[1] = std::to_string(n);
      return sealed(e);
    }
  }
}

TEST(SocialMarshal, EscapesEveryTextTheSameWay) {
  struct Case {
    std::string in, out;
  };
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
    SCOPED_TRACE(hexOf(c.in));
    EXPECT_EQ(marshal(ordered(c.in)), c.out);
    // Keys are texts too.
    EXPECT_EQ(marshal(ordered::object({{c.in, 1}})), "{" + c.out + ":1}");
  }
}

TEST(SocialMarshal, CompactWithRecordsInOrderAndMapsSorted) {
  socialFile file;
  EXPECT_EQ(marshal(toJSON(file)), R"({"v":1,"items":{}})");
  file.Items["zeta"] = Act{.Installed = true, .Vote = "down", .Reactions = {"👍", "🎉"}};
  file.Items["Alpha"] = Act{.Vote = "up"};
  file.Items["alpha"] = Act{};
  EXPECT_EQ(marshal(toJSON(file)),
            R"({"v":1,"items":{"Alpha":{"vote":"up"},"alpha":{},"zeta":{"installed":true,"vote":"down","reactions":["👍","🎉"]}}})");

  Counts counts{.At = 1700000000, .Relays = 2};
  counts.Items["b"] = Stats{.Installs = 3, .Up = 1};
  counts.Items["a"] = Stats{.Down = 2, .Reactions = {{"🎉", 1}, {"👍", 4}}};
  EXPECT_EQ(marshal(toJSON(counts)),
            R"({"at":1700000000,"relays":2,"items":{"a":{"downloads":0,"installs":0,"up":0,"down":2,"reactions":{"🎉":1,"👍":4}},"b":{"downloads":0,"installs":3,"up":1,"down":0}}})");
  counts.Stale = true;
  EXPECT_EQ(marshal(toJSON(counts)).substr(marshal(toJSON(counts)).size() - 14), R"(,"stale":true})");
  EXPECT_EQ(marshal(ordered::array({-1, 0, true, nullptr, ordered::array(), 18446744073709551615ull})),
            "[-1,0,true,null,[],18446744073709551615]");
}

// The id of a signed event is the hash Python gets from the same array
// written by json.dumps. Python writes U+2028 and U+2029 as they are where
// these texts escape them, so the content holds every other kind of
// character the escaping treats apart.
TEST(SocialSign, IdIsTheHashPythonComputes) {
  const std::string content = std::string("{\"v\":1} \"q\" \\ / \b\f\n\r\t \x01\x1f\x7f <&> é 👍 end");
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
  EXPECT_EQ(e->Tags[1][2], "16");
  EXPECT_EQ(e->ID, hexOf(e->hash()));
  EXPECT_GE(leadingZeroBits(e->hash()), 16);
  EXPECT_EQ(e->Sig.size(), 128u);
  EXPECT_TRUE(e->verify());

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
  for (const std::string& bad : {std::string(32, '\0'), std::string(32, '\xff'), std::string("short")}) {
    auto e = sign(bad, "{}", 1);
    ASSERT_FALSE(e);
    EXPECT_NE(e.error().Msg, "");
  }
}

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
  extraTag.Tags = {{"t", "x"}, {"d", "nexil-hub", "more"}, {"nonce", "0", "16"}};
  // Done with the work and signed, so that its size alone fails it.
  auto large = sign(kKey, std::string(65537, 'x'), 1700000000);
  ASSERT_TRUE(large);
  // 16 zero bits and no nonce tag: the work is what counts, not the claim.
  Event noNonce = base;
  noNonce.Tags = {{"d", "nexil-hub"}, {"t", "0"}};
  Event claimsMore = mined(base, 15, true);
  claimsMore.Tags[1][2] = "32";
  claimsMore = sealed(claimsMore);

  Event badSig = good;
  badSig.Sig[10] = badSig.Sig[10] == '0' ? '1' : '0';
  Event wrongId = good;
  wrongId.ID = std::string(64, '0');
  Event upperId = good;
  for (char& c : upperId.ID) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  Event othersKey = good;
  othersKey.PubKey = hexOf(*detail::xonlyPublicKey(kOtherKey));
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
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "pubkey", "created_at", "kind", "tags", "content", "sig"}));
  auto back = Event::fromJSON(nlohmann::json::parse(marshal(j)));
  ASSERT_TRUE(back);
  EXPECT_EQ(marshal(back->toJSON()), marshal(j));
  EXPECT_TRUE(back->verify());

  struct Case {
    const char* text;
    bool ok;
  };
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
  EXPECT_EQ(upper->Kind, 0);
}

}  // namespace
}  // namespace nexil::hub
