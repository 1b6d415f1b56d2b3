/*
 * Pins the default record, the display names and the option lookup. The record is compared as one
 * dumped string, and the names are compared with a Python version of the same rule run on the same
 * ids. A few literal results are checked as well, so the expected names can be read here without
 * running the script.
 */
#include "accel/session/aimodels/models.h"

#include <gtest/gtest.h>

#include "tests/testkit/python.h"

namespace accel::aimodels {
namespace {

TEST(AiModels, TheBaseRecord) {
  Ctx ctx{"p", "https://x/chat", "openai", "k1", true, false};
  const nlohmann::json r = ctx.base("m-1", "", "about");
  const std::string text = r.dump();
  // Comparing the whole dump fixes the set of keys, their types and their byte order at once, so a
  // field added to Ctx::base has to be added here too.
  EXPECT_EQ(text,
            "{\"apiFormat\":\"openai\",\"authScheme\":\"strategy\",\"capabilities\":{\"audioInput\":\"unknown\","
            "\"chat\":\"supported\",\"reasoning\":\"unknown\",\"structuredOutput\":\"unknown\",\"toolCalling\":"
            "\"unknown\",\"vision\":\"unknown\",\"webSearch\":\"unknown\"},\"contextTokens\":0,\"description\":"
            "\"about\",\"displayName\":\"m-1\",\"endpoint\":\"https://x/chat\",\"expiresAt\":\"\",\"free\":false,"
            "\"inputModalities\":[\"text\"],\"keyId\":\"k1\",\"local\":false,\"maxOutputTokens\":0,"
            "\"outputModalities\":[\"text\"],\"pricing\":{},\"providerId\":\"p\",\"remoteId\":\"m-1\","
            "\"requiresKey\":true,\"source\":\"live\",\"status\":\"available\"}");
  // One flag drives two fields, "local" and "free".
  ctx.local = true;
  const nlohmann::json local = ctx.base("m", "Shown", "");
  EXPECT_EQ(local["displayName"], "Shown");
  EXPECT_EQ(local["local"], true);
  EXPECT_EQ(local["free"], true);
  EXPECT_EQ(caps({{"vision", "supported"}, {"extra", "unsupported"}, {"chat", "unknown"}}).dump(),
            "{\"audioInput\":\"unknown\",\"chat\":\"unknown\",\"extra\":\"unsupported\",\"reasoning\":\"unknown\","
            "\"structuredOutput\":\"unknown\",\"toolCalling\":\"unknown\",\"vision\":\"supported\",\"webSearch\":"
            "\"unknown\"}");
}

TEST(AiModels, FriendlyNames) {
  // The odd ids each probe a rule: "  GPT--4o  " has runs of separators and gives "GPT 4o", and
  // "--/ -" has no words and gives an empty line. In the last one ß becomes "SS", and the second
  // sigma of the final word is lowered on its own, so it doesn't take the final form.
  const std::vector<std::string> ids = {"gpt-5-codex", "qwen/qwen3-coder", "kimi-k2",     "glm-4.6",
                                        "claude-sonnet-4-5", "big_pickle", "  GPT--4o  ", "Qwen",
                                        "mimo-flash",  "hy",   "aIr",  "--/ -",  "\xc3\x9f" "eta-\xce\xa3\xce\xa3"};
  std::string input, got;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // Newlines go between the ids only, because the script prints a line for each piece of its
    // split, an empty one included.
    input += (i ? "\n" : "") + ids[i];
    got += friendly_model_name(ids[i]) + "\n";
  }
  const std::string want = testkit::python(R"(
import sys
whole = {'ai', 'hy', 'gpt', 'glm', 'kimi', 'qwen', 'mimo'}
for i in sys.stdin.read().split('\n'):
    ws = i.replace('/', ' ').replace('-', ' ').split()
    print(' '.join(w.upper() if w.lower() in whole else w[0].upper() + ''.join(c.lower() for c in w[1:]) for w in ws))
)", input);
  EXPECT_EQ(got, want);
  EXPECT_EQ(friendly_model_name("gpt-5-codex"), "GPT 5 Codex");
  EXPECT_EQ(friendly_model_name("qwen/qwen3-coder"), "QWEN Qwen3 Coder");
  EXPECT_EQ(friendly_model_name("big_pickle"), "Big_pickle");
  EXPECT_EQ(friendly_model_name("--/"), "");
}

TEST(AiModels, OptionLookup) {
  // An option given as empty must win over the default, so the lookup goes by presence and not by
  // content.
  const std::map<std::string, std::string> given = {{"api-format", ""}};
  EXPECT_EQ(option(given, "api-format", "openai"), "");
  EXPECT_EQ(option(given, "auth-scheme", "strategy"), "strategy");
}

}  // namespace
}  // namespace accel::aimodels
