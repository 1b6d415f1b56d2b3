/*
 * Checks the value helpers first and then each catalogue reader, feeding small JSON literals and
 * comparing chosen fields of the records. Most inputs sit on an edge: false but present values,
 * texts in place of numbers, aliases, duplicates, and entries that must vanish. Since skipped
 * entries shift the positions of those after them, the size of a result is checked before its
 * records are indexed. The last test hands a record to Python to compare the serialized form.
 */
#include "accel/session/aimodels/readings.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/testkit/python.h"

namespace accel::aimodels {
namespace {

using json = nlohmann::json;

// The placeholder in the address lets the gemini test see the substitution. Tests that need
// another endpoint or provider id change a copy.
const Ctx kCtx{"p", "https://x/{model}:go", "openai", "", false, false};

// EXPECT_EQ does not stop the test, so an empty result is answered with a null record; the
// comparisons that follow then fail instead of indexing past the end.
json one(const json& records) {
  EXPECT_EQ(records.size(), 1u) << records.dump();
  return records.empty() ? json() : records[0];
}

// Three times the timeout, then held to the range: 2.5 s gives 7500 ms, 1 s would give 3000 and is
// raised to 5000, and 1e9 s is cut to 600000. Zero, negative, NaN and infinite timeouts all count
// as 8 s, hence 24000.
TEST(AiModelsDiscover, TheAnswersTimeFollowsTheTimeout) {
  struct Case {
    double timeout;
    long long ms;
  } cases[] = {{8, 24000},  {2.5, 7500},        {1, 5000},           {0, 24000},
               {-3, 24000}, {std::nan(""), 24000}, {HUGE_VAL, 24000}, {1e9, 600000}};
  for (const auto& c : cases) {
    const net::Limits l = catalogue_limits(c.timeout);
    EXPECT_EQ(l.deadline.count(), c.ms) << c.timeout;
    EXPECT_EQ(l.max_bytes, std::size_t{8} << 20);
  }
}

TEST(AiModelsValues, TruthTextCountModalities) {
  EXPECT_FALSE(truth(json()));
  EXPECT_FALSE(truth(json(0)));
  EXPECT_TRUE(truth(json(0.5)));
  EXPECT_FALSE(truth(json("")));
  EXPECT_FALSE(truth(json::array()));
  EXPECT_EQ(py_str(json()), "None");
  EXPECT_EQ(py_str(json(true)), "True");
  EXPECT_EQ(py_str(json(5)), "5");
  // The keys come out sorted because the library's default object type is an ordered map, and the
  // accented letter stays unescaped.
  EXPECT_EQ(py_str(json::parse(R"({"b":1,"a":[1,"é"]})")), R"({"a":[1,"é"],"b":1})");
  struct Case {
    const char* value;
    std::int64_t count;
  } counts[] = {{"18446744073709551615", 9223372036854775807},
                {"-1e30", std::numeric_limits<std::int64_t>::min()},
                {"true", 1},
                {"false", 0},
                {"\"+7\"", 7},
                {"\" -3 \"", -3},
                {"\"12345678901234567890\"", 0},
                {"\"-9223372036854775808\"", std::numeric_limits<std::int64_t>::min()},
                {"4.7", 4},
                {"-4.7", -4},
                {"\"4.7\"", 0},
                {"null", 0},
                {"[1]", 0}};
  for (const Case& c : counts) EXPECT_EQ(count(json::parse(c.value)), c.count) << c.value;
  // Three spellings of image collapse into the first, the empty text is dropped, and the number
  // survives as text.
  EXPECT_EQ(modalities(json::parse(R"([" Image ", "image_url", "images", "AUDIO_URL", "", "text", 3])")).dump(),
            R"(["image","audio","text","3"])");
  EXPECT_EQ(modalities(json("text")).dump(), "[]");
}

TEST(AiModelsReadings, OpenAICompatible) {
  EXPECT_EQ(openai(json::parse(R"({"data": [], "models": ["a"]})"), kCtx).size(), 1u);
  // A non-empty object under data is true, so it is chosen over models, and not being an array it
  // yields nothing.
  EXPECT_EQ(openai(json::parse(R"({"data": {"x": 1}, "models": ["a"]})"), kCtx).size(), 0u);
  json r = one(openai(json::parse(R"(["  spaced  ", "", 7])"), kCtx));
  EXPECT_EQ(r["remoteId"], "spaced");
  // The id is trimmed but the display name keeps the text as received. The empty text and the bare
  // 7 leave no record.
  EXPECT_EQ(r["displayName"], "  spaced  ");
  r = one(openai(json::parse(R"([{"id": 0, "name": "Named"}])"), kCtx));
  EXPECT_EQ(r["remoteId"], "Named");
  r = one(openai(json::parse(R"([{"id": 5, "context_length": 0, "max_context_length": " 32 "}])"), kCtx));
  EXPECT_EQ(r["remoteId"], "5");
  EXPECT_EQ(r["contextTokens"], 32);
  r = one(openai(json::parse(R"([{"id": "m", "context_length": 4.7, "capabilities": {"vision": true, "json_schema": 1}}])"), kCtx));
  EXPECT_EQ(r["contextTokens"], 4);
  EXPECT_EQ(r["capabilities"]["vision"], "supported");
  EXPECT_EQ(r["capabilities"]["toolCalling"], "unknown");
  EXPECT_EQ(r["capabilities"]["structuredOutput"], "supported");
  // An unreadable first length counts as 0 and so gives way to the second field.
  r = one(openai(json::parse(R"([{"id": "m", "context_length": "lots", "max_context_length": 9}])"), kCtx));
  EXPECT_EQ(r["contextTokens"], 9);
}

TEST(AiModelsReadings, OpenRouter) {
  const json answer = json::parse(R"({"data": [
    {"id": null},
    {"name": "no id"},
    {"id": "a", "architecture": {"modality": "text+image->text"}, "pricing": {"prompt": "0", "completion": "0"},
     "supported_parameters": ["TOOLS"], "top_provider": {"max_completion_tokens": "100"}, "context_length": 8},
    {"id": "b", "architecture": {"input_modalities": ["Image", "image_url"], "output_modalities": ["text"]},
     "pricing": {"prompt": "0.0", "completion": "0"}, "supported_parameters": [" tools"], "expiration_date": "2027"},
    {"id": "c", "pricing": false},
    {"id": "d", "pricing": {"prompt": "0"}}
  ]})");
  const json rs = openrouter(answer, kCtx);
  // Six entries make five records: only the one without an id key is dropped, so entry "a" is at
  // index 1.
  ASSERT_EQ(rs.size(), 5u);
  EXPECT_EQ(rs[0]["remoteId"], "None");
  // The part before the arrow stays one item, "text+image", which is not equal to "image"; hence
  // "unsupported" on the next line.
  EXPECT_EQ(rs[1]["inputModalities"].dump(), R"(["text+image"])");
  EXPECT_EQ(rs[1]["capabilities"]["vision"], "unsupported");
  EXPECT_EQ(rs[1]["capabilities"]["toolCalling"], "supported");
  EXPECT_EQ(rs[1]["free"], true);
  EXPECT_EQ(rs[1]["maxOutputTokens"], 100);
  EXPECT_EQ(rs[1]["contextTokens"], 8);
  EXPECT_EQ(rs[2]["inputModalities"].dump(), R"(["image"])");
  EXPECT_EQ(rs[2]["capabilities"]["vision"], "supported");
  // The leading space in " tools" is kept, so the parameter does not match.
  EXPECT_EQ(rs[2]["capabilities"]["toolCalling"], "unknown");
  EXPECT_EQ(rs[2]["capabilities"]["reasoning"], "unknown");
  // "0.0" is not the text "0", and for entry "d" below the missing completion price is enough to
  // rule out free.
  EXPECT_EQ(rs[2]["free"], false);
  EXPECT_EQ(rs[2]["expiresAt"], "2027");
  EXPECT_EQ(rs[3]["pricing"].dump(), "{}");
  EXPECT_EQ(rs[3]["capabilities"]["webSearch"], "unknown");
  EXPECT_EQ(rs[4]["free"], false);
}

TEST(AiModelsReadings, GeminiOllamaOpenCode) {
  json rs = gemini(json::parse(R"({"models": [
    {"name": "models/gemini-2.5-pro", "supportedGenerationMethods": ["generateContent"], "inputTokenLimit": 10,
     "outputTokenLimit": 5},
    {"name": "models/x", "supportedGenerationMethods": ["embedContent"]},
    {"name": "models/y"},
    {"name": "models/v3-lite", "supportedGenerationMethods": ["streamGenerateContent"]}]})"), kCtx);
  // The embedding model and the one without a list of methods are skipped, so "v3-lite" is at
  // index 1.
  ASSERT_EQ(rs.size(), 2u);
  EXPECT_EQ(rs[0]["remoteId"], "gemini-2.5-pro");
  EXPECT_EQ(rs[0]["endpoint"], "https://x/gemini-2.5-pro:go");
  EXPECT_EQ(rs[0]["capabilities"]["reasoning"], "supported");
  EXPECT_EQ(rs[0]["maxOutputTokens"], 5);
  EXPECT_EQ(rs[1]["capabilities"]["reasoning"], "supported");
  Ctx plain = kCtx;
  plain.endpoint = "https://plain";
  EXPECT_EQ(one(gemini(json::parse(R"({"models": [{"name": "g", "supportedGenerationMethods": ["generateContent"]}]})"), plain))["endpoint"],
            "https://plain");

  rs = ollama(json::parse(R"({"models": [
    {"model": "llava:vl", "details": {"parameter_size": "8B", "quantization_level": "Q4_K_M"}, "size": 123},
    {"name": "deepseek-r1", "details": {"quantization_level": "Q8"}}]})"), kCtx);
  ASSERT_EQ(rs.size(), 2u);
  EXPECT_EQ(rs[0]["description"], "8B \xC2\xB7 Q4_K_M");
  EXPECT_EQ(rs[0]["capabilities"]["vision"], "supported");
  EXPECT_EQ(rs[0]["sizeBytes"], 123);
  EXPECT_EQ(rs[1]["description"], "Q8");
  EXPECT_EQ(rs[1]["capabilities"]["reasoning"], "supported");
  EXPECT_EQ(rs[1]["free"], true);

  Ctx go = kCtx;
  go.provider_id = "opencode-go";
  const json answer = json::parse(R"({"data": [{"id": "alpha-free"}, "ALPHA-FREE", {"id": "qwen3-coder"},
    {"id": "gpt-5"}, {"id": "claude-x"}, {"id": "gemini-3"}, {"id": null}, 0]})");
  rs = opencode(answer, kCtx);
  // Eight entries make six records; the null id and the bare 0 are skipped.
  ASSERT_EQ(rs.size(), 6u);
  EXPECT_EQ(rs[0]["free"], true);
  EXPECT_EQ(rs[1]["free"], true);
  EXPECT_EQ(rs[2]["apiFormat"], "anthropic");
  EXPECT_EQ(rs[2]["authScheme"], "anthropic");
  EXPECT_EQ(rs[2]["displayName"], "Qwen3 Coder");
  EXPECT_EQ(rs[3]["endpoint"], "https://opencode.ai/zen/v1/responses");
  EXPECT_EQ(rs[3]["apiFormat"], "openai-response");
  EXPECT_EQ(rs[3]["capabilities"]["reasoning"], "supported");
  EXPECT_EQ(rs[5]["endpoint"], "https://opencode.ai/zen/v1/models/gemini-3:streamGenerateContent");
  EXPECT_EQ(rs[5]["authScheme"], "gemini-header");
  EXPECT_EQ(rs[5]["capabilities"]["structuredOutput"], "unknown");
  rs = opencode(answer, go);
  // The same "-free" id that was free above is not free under the go provider, and the same answer
  // is routed by the other set of prefixes.
  EXPECT_EQ(rs[0]["free"], false);
  EXPECT_EQ(rs[0]["endpoint"], "https://opencode.ai/zen/go/v1/chat/completions");
  EXPECT_EQ(rs[2]["endpoint"], "https://opencode.ai/zen/go/v1/messages");
  EXPECT_EQ(friendly_model_name("gpt-5.1-codex"), "GPT 5.1 Codex");
  EXPECT_EQ(friendly_model_name("moonshotai/kimi-k2"), "Moonshotai KIMI K2");
}

TEST(AiModelsReadings, ARecordAsPythonSortsAndWritesIt) {
  const json r = one(ollama(json::parse(R"({"models": [{"model": "m\u00e9", "details": {"parameter_size": "8B"}}]})"), kCtx));
  // Python parses the record and writes it again with sorted keys and no spaces, so equality shows
  // that dump already has that form, with the accented letter unescaped. The line feed added below
  // matches the one print appends.
  const std::string want = testkit::python(
      "import json,sys\nr = json.loads(sys.stdin.read())\nprint(json.dumps(r, sort_keys=True, separators=(',', ':'), "
      "ensure_ascii=False))",
      r.dump());
  EXPECT_EQ(r.dump(-1, ' ', false, json::error_handler_t::replace) + "\n", want);
}

}  // namespace
}  // namespace accel::aimodels
