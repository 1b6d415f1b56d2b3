/*
 * Checks the parts of the relay that need no provider: endpoint parsing, authentication, request
 * decoding, payload rewriting, content sniffing and header names. The first three are held against
 * fixed expectations. The oracle test instead sends one batch of questions to a Go program and
 * compares its answers with the C++ results. The answers are matched by position alone, so the
 * order in which requests are queued must be the order in which they are checked.
 */
#include "nexil/cmd/ai_request.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "nexil/cmd/sniff.h"
#include "tests/fixtures/go/oracle.h"

namespace nexil::cmd {
namespace {

using nlohmann::json;

TEST(AIEndpoint, TakesAbsoluteHttpUrlsWithAHostAndNoUser) {
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {"https://api.example.com/v1/chat", true}, {"HTTP://127.0.0.1:8080/v1", true}, {"hTtPs://h:443/", true},
      {"http://192.168.1.20:11434/api/chat", true}, {"ftp://x", false},           {"https:///p", false},
      {"https://u:p@h/", false},                  {"https://u@h/", false},         {"/v1/chat", false},
      {"", false},                                {"https://h:port/", false}, {"http://[::1]:8080/", true}, {"https://h:/", true},{"mailto:a@b", false},
  };
  for (const auto& c : cases) {
    auto u = aiEndpoint(c.text);
    EXPECT_EQ(static_cast<bool>(u), c.ok) << c.text;
    if (!u) {
      EXPECT_EQ(u.error(), "invalid HTTP endpoint");
    }
  }
}

// The key is checked before the scheme, so "magic" without a key reports the missing credential,
// and only with a key the unsupported scheme; "" and "none" need no key. With "gemini-query" the
// whole query is parsed and encoded again: names come out sorted, both old "key" values give way
// to one, the malformed "bad=%zz" is dropped, and the two values of "a" keep their order, giving
// "a=+b&a=2&key=k+y&z=1".
TEST(AIAuthorize, EachSchemeAddsItsOwnCredential) {
  struct Case {
    std::string scheme, key, query;
    std::vector<std::pair<std::string, std::string>> headers;  // after the given "Authorization: mine"
    std::string wantQuery;
    std::string error;
  } cases[] = {
      {"", "k", "b=2", {{"Authorization", "mine"}}, "b=2", ""},
      {"none", "", "b=2", {{"Authorization", "mine"}}, "b=2", ""},
      {"bearer", "k", "", {{"Authorization", "Bearer k"}}, "", ""},
      {"anthropic", "k", "", {{"Authorization", "mine"}, {"X-Api-Key", "k"}, {"Anthropic-Version", "2023-06-01"}}, "", ""},
      {"gemini-query", "k y", "z=1&key=old&a=%20b&key=older&bad=%zz&a=2", {{"Authorization", "mine"}},
       "a=+b&a=2&key=k+y&z=1", ""},
      {"gemini-header", "k", "", {{"Authorization", "mine"}, {"X-Goog-Api-Key", "k"}}, "", ""},
      {"bearer", "", "", {}, "", "missing API credential"},
      {"magic", "", "", {}, "", "missing API credential"},
      {"magic", "k", "", {}, "", "unsupported authentication scheme"},
  };
  for (const auto& c : cases) {
    AIHeaders h;
    // Set in lower case on purpose: it must be stored as "Authorization", so that "bearer"
    // replaces the value instead of adding a second header.
    h.set("authorization", "mine");
    auto u = aiEndpoint("https://h/p" + (c.query.empty() ? "" : "?" + c.query));
    ASSERT_TRUE(u);
    auto r = aiAuthorize(h, *u, c.scheme, c.key);
    if (!c.error.empty()) {
      ASSERT_FALSE(r) << c.scheme;
      EXPECT_EQ(r.error(), c.error);
      continue;
    }
    ASSERT_TRUE(r) << c.scheme << ": " << r.error();
    // Compares the order as well as the values, since headers are kept in the order first set.
    EXPECT_EQ(h.all(), c.headers) << c.scheme;
    EXPECT_EQ(u->rawQuery, c.wantQuery) << c.scheme;
  }
}

TEST(DecodeAIRequest, ReadsOneValueAsGosDecoderDoes) {
  // The leading space, the capital in "Endpoint", the unknown "other" and the broken text after
  // the closing brace must all be tolerated.
  auto r = decodeAIRequest(
      R"( {"Endpoint":"https://h/","auth":"bearer","headers":{"x-a":"1","x-b":"","x-a":"2"},)"
      R"("payload": {"q" : [1, 2]},"attachment":null,"other":{"x":[]}} trailing {garbage)");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->endpoint, "https://h/");
  EXPECT_EQ(r->auth, "bearer");
  // A repeated name leaves one entry with the last value, and an empty value is kept.
  EXPECT_EQ(r->headers, (std::vector<std::pair<std::string, std::string>>{{"x-a", "2"}, {"x-b", ""}}));
  // The payload stays raw text: the spacing inside it survives, while the space before it does not
  // belong to the value.
  EXPECT_EQ(r->payload, R"({"q" : [1, 2]})");
  EXPECT_EQ(r->attachment, "");

  // An absent payload and a null one differ: the first leaves the optional empty, the second holds
  // the text "null". A null attachment, by contrast, just leaves its string empty.
  auto bare = decodeAIRequest(R"({"endpoint":"x"})");
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->payload);
  auto nullPayload = decodeAIRequest(R"({"payload":null})");
  ASSERT_TRUE(nullPayload);
  EXPECT_EQ(nullPayload->payload, "null");

  // The last entry has a raw control byte inside an unknown member, so ignored members must still
  // be valid JSON.
  for (std::string bad : {R"({"payload":)", "", "   ", R"({"endpoint":5})", R"({"headers":{"a":1}})",
                          R"({"headers":[]})", R"([1])", R"({"auth":true})", "{\"a\":\"\x01\"}"}) {
    EXPECT_FALSE(decodeAIRequest(bad)) << bad;
  }
}

// The pieces that Go's library decides, against Go itself.
TEST(AIRequestOracle, AttachmentPayloadSniffingAndHeaderNamesMatchGo) {
  std::vector<json> requests;
  const std::string part = R"({"file_data":{"file_uri":"{{ fileUriVarName }}","mime_type":"{{ fileMimeTypeVarName }}"}})";
  // Besides malformed shapes, these cover what encoding again can change: member order, duplicate
  // names, number spelling such as 1.50 and 2e3, and escapes. Some hold two placeholder parts, or
  // one only in an earlier message, to pin which part is filled in.
  const std::string payloads[] = {
      R"({"contents":[{"role":"user","parts":[{"text":"a<b>&c"},)" + part + "," + part + R"(]}],"z":1,"a":{"y":2,"x":[1.50, 2e3]}})",
      R"({"contents":[{"parts":[)" + part + R"(]},{"parts":[{"text":"later"}]}]})",
      R"({"contents":null})",
      R"({"contents":[]})",
      R"({"model":"x"})",
      R"([1,2])",
      R"("text")",
      R"(null)",
      R"({"contents":{"a":1}})",
      R"({"contents":[1]})",
      R"({"contents":[null]})",
      R"({"contents":[{"parts":null}]})",
      R"({"contents":[{"parts":[5]}]})",
      R"({"contents":[{"parts":[{"file_data":"x"},{"file_data":{"file_uri":"{{ fileUriVarName }}","mime_type":5}}]}]})",
      R"({"b":1,"a":2,"a":3,"contents":[{"parts":[)" + part + R"(],"role":"user","\u00e9":"\u2028"}],"k\u003c":"v"})",
      R"({"contents":[{"parts":[{"file_data":{"FILE_URI":"{{ fileUriVarName }}","mime_type":"{{ fileMimeTypeVarName }}"}},)" + part + R"(]}]})",
  };
  for (const auto& p : payloads) {
    // The URI and type must equal those passed to aiAttachmentPayload below; the URI's &, < and >
    // exercise the escaping.
    requests.push_back({{"op", "attach"}, {"payload", p}, {"uri", "https://files.example/a?x=1&y=<2>"}, {"mime", "image/png"}});
  }
  // Samples with zero bytes are built with an explicit length, as a plain literal would end at the
  // first zero. The 600-letter sample puts its control byte beyond the 512 bytes that Go's
  // sniffing considers.
  const std::string samples[] = {
      "",
      "\x89PNG\r\n\x1a\n....",
      "\xff\xd8\xff\xe0",
      "GIF89a...",
      "RIFF\x01\x02\x03\x04WEBPVP8 ",
      "RIFF\x01\x02\x03\x04WEBP",
      "  <!DOCTYPE html><html>",
      "<html",
      "<HtMl>",
      "\t <?xml version",
      "%PDF-1.4",
      "plain text\n",
      "\x01\x02\x03binary",
      std::string("\xfe\xff\x00\x00", 4),
      std::string("\xfe\xff", 2),
      std::string("\x00\x00\x01\x00", 4),
      "BM....",
      std::string("\x00\x00\x00\x18" "ftypmp42\x00\x00\x00\x00mp41isom", 24),
      "\x1f\x8b\x08\x00",
      "PK\x03\x04",
      "OggS" + std::string(1, '\0'),
      "ID3\x03",
      std::string(34, '\0') + "LP",
      "wOF2xxxx",
      std::string(600, 'a') + std::string(1, '\x01'),
  };
  std::vector<std::string> sniffed;
  for (const auto& s : samples) {
    // Kept as binary because dump() throws on a string that is not valid UTF-8.
    requests.push_back({{"op", "sniff"}, {"data", json::binary_t(std::vector<std::uint8_t>(s.begin(), s.end()))}});
  }
  const std::string names[] = {"x-goog-api-key", "CONTENT-TYPE", "content-type", "X-Goog-Upload-URL", "a b",
                               "x_y-z", "-x", "", "Ä-x", "x--y", "anthropic-version", "user-agent"};
  for (const auto& n : names) requests.push_back({{"op", "canon"}, {"name", n}});
  requests.push_back({{"op", "uploaded"}, {"uri", "https://f.example/x?a=1&b=<2>"}, {"mime", "image/png"}});

  std::string input;
  for (auto& r : requests) {
    if (r["op"] == "sniff") {
      // Go takes a []byte member as base64 text.
      static constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
      const auto& bytes = r["data"].get_binary();
      std::string b64;
      // Three bytes form a 24-bit number, written as four 6-bit digits, with "=" for digits that
      // have no byte behind them. For ff d8 ff e0 the first group gives "/9j/" and the lone e0
      // gives "4A==".
      for (std::size_t i = 0; i < bytes.size(); i += 3) {
        unsigned v = bytes[i] << 16 | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0) |
                     (i + 2 < bytes.size() ? bytes[i + 2] : 0);
        b64 += kB64[v >> 18 & 63];
        b64 += kB64[v >> 12 & 63];
        b64 += i + 1 < bytes.size() ? kB64[v >> 6 & 63] : '=';
        b64 += i + 2 < bytes.size() ? kB64[v & 63] : '=';
      }
      // Ends the life of the binary value that `bytes` refers to, so the encoding must be finished
      // by here.
      r["data"] = b64;
    }
    // dump() without indentation escapes line breaks inside strings, so each request takes exactly
    // one line.
    input += r.dump() + "\n";
  }
  auto answers = testkit::split_lines(testkit::go_run("ai_request.go", input));
  // Must stop the test on a mismatch, as the loops below index the answers without a bounds check.
  ASSERT_EQ(answers.size(), requests.size());
  std::size_t i = 0;
  for (const auto& p : payloads) {
    json want = json::parse(answers[i++]);
    auto got = aiAttachmentPayload(p, "https://files.example/a?x=1&y=<2>", "image/png");
    // Where Go fails, the C++ side must fail with the same error text.
    if (want.contains("error")) {
      ASSERT_FALSE(got) << p << " gave " << *got;
      EXPECT_EQ(got.error(), want["error"].get<std::string>()) << p;
    } else {
      ASSERT_TRUE(got) << p << ": " << got.error();
      EXPECT_EQ(*got, want["payload"].get<std::string>()) << p;
    }
  }
  for (const auto& s : samples) {
    EXPECT_EQ(detectContentType(s), json::parse(answers[i++]).get<std::string>()) << testkit::words(s).size();
  }
  for (const auto& n : names) EXPECT_EQ(canonicalHeaderKey(n), json::parse(answers[i++]).get<std::string>()) << n;
  EXPECT_EQ(json::parse(answers[i++]).get<std::string>(),
            R"({"uploadedFile":{"uri":"https://f.example/x?a=1\u0026b=\u003c2\u003e","mimeType":"image/png"}})");
}

TEST(TypeByExtension, BuiltInTypesFirstSpellingThenLowerCase) {
  EXPECT_EQ(typeByExtension(".png"), "image/png");
  EXPECT_EQ(typeByExtension(".PNG"), "image/png");
  EXPECT_EQ(typeByExtension(".webp"), "image/webp");
  EXPECT_EQ(typeByExtension(".no-such-extension"), "");
  // Only a dot in the last path element counts, and the extension starts at the last such dot.
  EXPECT_EQ(pathExt("/a.b/c"), "");
  EXPECT_EQ(pathExt("/a/c.tar.PNG"), ".PNG");
  EXPECT_EQ(pathExt("/a/c."), ".");
}

}  // namespace
}  // namespace nexil::cmd
