/*
 * Builds the default JSON record of a model and the readable name for a bare id. Ctx::base copies
 * the provider's settings into the record and takes its capabilities from caps, so a reading
 * overwrites only what it learned. The name is made by splitting the id into words and casing each
 * one, walking the text by UTF-8 character. Nothing here keeps state between calls.
 */
#include "accel/session/aimodels/models.h"

#include "accel/niri/keybinds/text.h"
#include "base/utf8.h"

namespace accel::aimodels {
namespace {

// The length of the character at `i` (1 for a stray byte).
std::size_t char_at(std::string_view s, std::size_t i) {
  char32_t cp = 0;
  const std::size_t n = base::utf8::decode_at(s, i, cp);
  return n ? n : 1;
}

}  // namespace

nlohmann::json caps(const std::vector<std::pair<std::string, std::string>>& pairs) {
  nlohmann::json out = {{"chat", "supported"},       {"vision", "unknown"},
                        {"audioInput", "unknown"},   {"toolCalling", "unknown"},
                        {"webSearch", "unknown"},    {"structuredOutput", "unknown"},
                        {"reasoning", "unknown"}};
  // A name outside the seven defaults is added as a new key, and "chat" can be overwritten like
  // the others.
  for (const auto& [name, value] : pairs) out[name] = value;
  return out;
}

nlohmann::json Ctx::base(std::string_view id, std::string_view display_name, std::string_view description) const {
  nlohmann::json r = nlohmann::json::object();
  r["providerId"] = provider_id;
  r["remoteId"] = std::string(id);
  // An empty name falls back to the id as it stands, not to friendly_model_name.
  r["displayName"] = std::string(display_name.empty() ? id : display_name);
  r["description"] = std::string(description);
  r["endpoint"] = endpoint;
  r["apiFormat"] = api_format;
  r["authScheme"] = "strategy";
  r["requiresKey"] = requires_key;
  r["keyId"] = key_id;
  r["local"] = local;
  // A local model starts out as free; for a remote one the reading has to say so.
  r["free"] = local;
  r["inputModalities"] = nlohmann::json::array({"text"});
  r["outputModalities"] = nlohmann::json::array({"text"});
  r["capabilities"] = caps({});
  r["contextTokens"] = 0;
  r["maxOutputTokens"] = 0;
  r["pricing"] = nlohmann::json::object();
  r["expiresAt"] = "";
  r["status"] = "available";
  r["source"] = "live";
  return r;
}

std::string friendly_model_name(std::string_view id) {
  std::string spaced(id);
  // Only these two separate words besides white space, so "big_pickle" stays one word and
  // "glm-4.6" keeps its dot. Both are ASCII and never occur inside a multi-byte UTF-8 character.
  for (char& c : spaced)
    if (c == '/' || c == '-') c = ' ';
  std::vector<std::string> words;
  std::string word;
  for (std::size_t i = 0; i < spaced.size();) {
    char32_t cp = 0;
    const std::size_t n = base::utf8::decode_at(spaced, i, cp);
    if (n && keybinds::is_white_space(cp)) {
      // Runs of separators leave the word empty and add nothing, so "GPT--4o" gives two words. The
      // clear is needed because a moved-from string has no specified content.
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
      i += n;
      continue;
    }
    const std::size_t len = n ? n : 1;
    word.append(spaced, i, len);
    i += len;
  }
  if (!word.empty()) words.push_back(std::move(word));

  static constexpr std::string_view kWhole[] = {"ai", "hy", "gpt", "glm", "kimi", "qwen", "mimo"};
  std::string out;
  for (const std::string& w : words) {
    if (!out.empty()) out += ' ';
    const std::string low = keybinds::lower(w);
    bool whole = false;
    // The whole word has to match: "qwen" becomes "QWEN", but "qwen3" falls through and becomes
    // "Qwen3".
    for (std::string_view k : kWhole) whole = whole || low == k;
    if (whole) {
      out += keybinds::upper(w);
      continue;
    }
    const std::size_t first = char_at(w, 0);
    out += keybinds::upper(std::string_view(w).substr(0, first));
    // Each further character on its own: no final-sigma context.
    for (std::size_t i = first; i < w.size();) {
      const std::size_t n = char_at(w, i);
      out += keybinds::lower(std::string_view(w).substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string option(const std::map<std::string, std::string>& options, std::string_view name,
                   std::string_view fallback) {
  if (auto it = options.find(std::string(name)); it != options.end()) return it->second;
  return std::string(fallback);
}

}  // namespace accel::aimodels
