/*
 * Turns the decoded JSON of five kinds of model catalogue into arrays of records with a common
 * base. Each reader finds the array of entries, derives a trimmed id, skips entries left without
 * one, starts a record from ctx.base and overwrites the fields its answer can speak for. The
 * helpers let the readers go without error paths: member gives a null for what is absent, truth
 * applies Python's idea of a true value, and count turns unusable numbers into 0. The readers walk
 * references into the caller's answer, so it must stay unchanged while they run.
 */
#include "accel/session/aimodels/readings.h"

#include <limits>
#include <set>

#include "accel/runtime/build_settings/build_settings.h"
#include "accel/niri/keybinds/text.h"

namespace accel::aimodels {
namespace {

using json = nlohmann::json;

std::string trimmed(std::string_view s) { return std::string(keybinds::strip(s)); }

// Lookups can be chained without checks, because a non-object or a missing key gives the shared
// null. Both arms of the last conditional are const lvalues, so the result refers to the stored
// element and no copy is made; it is valid only as long as the object is.
const json& member(const json& object, std::string_view key) {
  static const json null;
  if (!object.is_object()) return null;
  auto it = object.find(std::string(key));
  return it == object.end() ? null : *it;
}

bool contains_any(std::string_view s, std::initializer_list<std::string_view> parts) {
  for (std::string_view p : parts)
    if (s.find(p) != std::string_view::npos) return true;
  return false;
}

// The elements of answer[key] when it is an array.
const json* array_of(const json& answer, std::string_view key) {
  const json& v = member(answer, key);
  return v.is_array() ? &v : nullptr;
}

// An empty side drops the separator too: "8B" and "Q4_K_M" are joined by a middle dot, while ""
// and "Q8" give just "Q8". The dot is written as its two UTF-8 bytes.
std::string join_dot(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return a + " \xC2\xB7 " + b;
}

}  // namespace

// Python's truthiness: zero, empty text and empty containers are false. Text is not trimmed first,
// so a lone space is true, and so is the text "0". NaN is true because it differs from 0.0.
bool truth(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return false;
    case json::value_t::boolean: return v.get<bool>();
    case json::value_t::number_integer: return v.get<std::int64_t>() != 0;
    case json::value_t::number_unsigned: return v.get<std::uint64_t>() != 0;
    case json::value_t::number_float: return v.get<double>() != 0.0;
    case json::value_t::string: return !v.get_ref<const std::string&>().empty();
    case json::value_t::array:
    case json::value_t::object: return !v.empty();
    default: return false;
  }
}

std::string py_str(const json& v) {
  if (v.is_null()) return "None";
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  if (v.is_string()) return v.get<std::string>();
  // The replace handler matters: with the library's default, dump throws on text that is not valid
  // UTF-8, while here the bad bytes become replacement characters.
  return v.dump(-1, ' ', false, json::error_handler_t::replace);
}

// A false value counts as absent, so calls can be nested into a preference order: {"id": 0,
// "name": "Named"} asked for id, then name, gives "Named". The fallback is evaluated even when it
// goes unused.
std::string text(const json& object, std::string_view key, std::string_view fallback) {
  const json& v = member(object, key);
  return truth(v) ? py_str(v) : std::string(fallback);
}

// Range errors depend on the type: a number beyond the signed range is held to the nearest limit,
// while a text beyond it gives 0, as does a text with anything but digits after its sign. So the
// number 18446744073709551615 gives the maximum, but the text "12345678901234567890" gives 0.
std::int64_t count(const json& v) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  switch (v.type()) {
    case json::value_t::string: {
      std::string_view s = keybinds::strip(v.get_ref<const std::string&>());
      bool negative = false;
      if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
      }
      if (s.empty()) return 0;
      std::uint64_t mag = 0;
      for (char c : s) {
        if (c < '0' || c > '9') return 0;
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, since unsigned arithmetic would wrap silently. With d = 5 the
        // bound is 1844674407370955161, the largest mag for which mag * 10 + 5 still fits in 64
        // bits.
        if (mag > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return 0;
        mag = mag * 10 + d;
      }
      if (negative) {
        if (mag > static_cast<std::uint64_t>(kMax) + 1) return 0;
        // The magnitude of the minimum is one more than the maximum, so it cannot be made positive
        // first and then negated; it is returned directly.
        return mag == static_cast<std::uint64_t>(kMax) + 1 ? kMin : -static_cast<std::int64_t>(mag);
      }
      if (mag > static_cast<std::uint64_t>(kMax)) return 0;
      return static_cast<std::int64_t>(mag);
    }
    case json::value_t::number_integer: return v.get<std::int64_t>();
    case json::value_t::number_unsigned: {
      const auto u = v.get<std::uint64_t>();
      return u > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(u);
    }
    case json::value_t::number_float: {
      const double f = v.get<double>();
      // Casting NaN or an out-of-range double to an integer is undefined, so these tests must
      // precede the cast. The upper test includes 2^63, which is already too large; the lower one
      // excludes -2^63, which is exactly the minimum.
      if (f != f) return 0;
      if (f >= 9223372036854775808.0) return kMax;
      if (f < -9223372036854775808.0) return kMin;
      return static_cast<std::int64_t>(f);
    }
    case json::value_t::boolean: return v.get<bool>() ? 1 : 0;
    default: return 0;
  }
}

json modalities(const json& v) {
  json out = json::array();
  if (!v.is_array()) return out;
  std::set<std::string> seen;
  for (const json& e : v) {
    std::string m = keybinds::lower(keybinds::strip(py_str(e)));
    // Aliases are folded before the duplicate test, so " Image ", "image_url" and "images" leave a
    // single "image", at the place of the first. Elements that are not text go through py_str: 3
    // becomes "3".
    if (m == "images" || m == "image_url") m = "image";
    if (m == "audio_url") m = "audio";
    if (m.empty() || !seen.insert(m).second) continue;
    out.push_back(m);
  }
  return out;
}

// Accepts a bare array as well as an object with the list under data or models, and entries that
// are plain texts as well as objects.
json openai(const json& answer, const Ctx& ctx) {
  json out = json::array();
  const json* entries = nullptr;
  if (answer.is_array()) {
    entries = &answer;
  } else if (answer.is_object()) {
    const json& data = member(answer, "data");
    // An empty data array is false, so models is tried. A non-empty data of another type is still
    // chosen, and then yields no records even if models holds a list.
    const json& chosen = truth(data) ? data : member(answer, "models");
    if (chosen.is_array()) entries = &chosen;
  }
  if (!entries) return out;
  for (const json& e : *entries) {
    if (e.is_string()) {
      const std::string raw = e.get<std::string>();
      const std::string id = trimmed(raw);
      if (id.empty()) continue;
      out.push_back(ctx.base(id, raw, ""));
      continue;
    }
    if (!e.is_object()) continue;
    // The choice is made before trimming: an id of only spaces is true, wins over name and model,
    // and is then trimmed to nothing, so the entry is skipped.
    const std::string raw = text(e, "id", text(e, "name", text(e, "model", "")));
    const std::string id = trimmed(raw);
    if (id.empty()) continue;
    json r = ctx.base(id, text(e, "display_name", text(e, "name", raw)), text(e, "description", ""));
    std::int64_t context = count(member(e, "context_length"));
    // Zero stands for both a missing and an unreadable length, so "lots" in the first field still
    // lets the second one supply the limit.
    if (context == 0) context = count(member(e, "max_context_length"));
    r["contextTokens"] = context;
    if (const json& c = member(e, "capabilities"); c.is_object()) {
      // A false flag and a missing one both read as "unknown"; this reader never reports
      // "unsupported". Without a capabilities object the base record's own value stays.
      auto state = [&](std::string_view k) { return std::string(truth(member(c, k)) ? "supported" : "unknown"); };
      r["capabilities"] = caps({{"vision", state("vision")},
                                {"toolCalling", state("function_calling")},
                                {"structuredOutput", state("json_schema")}});
    }
    out.push_back(std::move(r));
  }
  return out;
}

json openrouter(const json& answer, const Ctx& ctx) {
  json out = json::array();
  const json* entries = array_of(answer, "data");
  if (!entries) return out;
  for (const json& e : *entries) {
    if (!e.is_object()) continue;
    if (!e.contains("id")) continue;
    // Only an absent id drops the entry here. A null one passes through py_str and becomes the id
    // "None", unlike in opencode, where null is skipped.
    const std::string id = trimmed(py_str(e["id"]));
    if (id.empty()) continue;
    json r = ctx.base(id, text(e, "name", id), text(e, "description", ""));
    json in = json::array(), outm = json::array();
    if (const json& arch = member(e, "architecture"); arch.is_object()) {
      const json& input = member(arch, "input_modalities");
      if (truth(input)) {
        in = modalities(input);
      } else if (const json& m = member(arch, "modality"); m.is_string()) {
        const std::string t = m.get<std::string>();
        in = modalities(json::array({t.substr(0, t.find("->"))}));
      }
      outm = modalities(member(arch, "output_modalities"));
    }
    // Empty lists leave the base record's modalities in place. This has to come before the vision
    // and audioInput tests, which read the lists back from the record and so judge those defaults
    // when the entry names no modalities.
    if (!in.empty()) r["inputModalities"] = in;
    if (!outm.empty()) r["outputModalities"] = outm;
    std::set<std::string> params;
    // Parameters are lowercased but not trimmed, so "TOOLS" matches "tools" and " tools" does not.
    if (const json& p = member(e, "supported_parameters"); p.is_array())
      for (const json& x : p) params.insert(keybinds::lower(py_str(x)));
    auto holds = [&](const json& list, std::string_view what) {
      for (const json& x : list)
        if (x.is_string() && x.get<std::string>() == what) return true;
      return false;
    };
    std::vector<std::pair<std::string, std::string>> pairs = {
        {"vision", holds(r["inputModalities"], "image") ? "supported" : "unsupported"},
        {"audioInput", holds(r["inputModalities"], "audio") ? "supported" : "unsupported"}};
    // A parameter that is not listed gives "unknown", whereas a missing input modality above gives
    // "unsupported".
    auto either = [&](std::string_view a, std::string_view b) {
      if (params.empty()) return std::string("unknown");
      return std::string(params.contains(std::string(a)) || params.contains(std::string(b)) ? "supported" : "unknown");
    };
    pairs.push_back({"toolCalling", either("tools", "tool_choice")});
    pairs.push_back({"webSearch", either("web_search", "web_search_options")});
    pairs.push_back({"structuredOutput", either("response_format", "structured_outputs")});
    pairs.push_back({"reasoning", either("reasoning", "include_reasoning")});
    r["capabilities"] = caps(pairs);
    r["contextTokens"] = count(member(e, "context_length"));
    const json& top = member(e, "top_provider");
    r["maxOutputTokens"] = top.is_object() ? count(member(top, "max_completion_tokens")) : 0;
    const json& pricing = member(e, "pricing");
    r["pricing"] = truth(pricing) ? pricing : json::object();
    bool free = false;
    if (r["pricing"].is_object()) {
      auto price = [&](std::string_view k) {
        const json& p = r["pricing"];
        auto it = p.find(std::string(k));
        return it == p.end() ? std::string() : trimmed(py_str(*it));
      };
      // Both prices must read exactly "0" once trimmed. The number 0 and the text " 0 " pass;
      // "0.0" does not, nor does a missing price, which reads as an empty text.
      free = price("prompt") == "0" && price("completion") == "0";
    }
    r["free"] = free;
    r["expiresAt"] = text(e, "expiration_date", "");
    out.push_back(std::move(r));
  }
  return out;
}

json gemini(const json& answer, const Ctx& ctx) {
  json out = json::array();
  const json* entries = array_of(answer, "models");
  if (!entries) return out;
  for (const json& e : *entries) {
    if (!e.is_object()) continue;
    std::string name = text(e, "name", "");
    // The prefix has seven characters, so a name that is nothing but "models/" becomes empty and
    // is dropped by the id test below.
    if (name.size() > 6 && name.starts_with("models/")) name = name.substr(7);
    const std::string id = trimmed(name);
    bool generates = false;
    if (const json& m = member(e, "supportedGenerationMethods"); m.is_array())
      for (const json& x : m)
        generates = generates || (x.is_string() && (x.get<std::string>() == "generateContent" ||
                                                    x.get<std::string>() == "streamGenerateContent"));
    // An entry needs at least one of the two content-generating methods; models that only embed,
    // or that list no methods, are left out.
    if (!generates || id.empty()) continue;
    json r = ctx.base(id, text(e, "displayName", id), text(e, "description", ""));
    std::string endpoint = ctx.endpoint;
    for (std::size_t at = endpoint.find("{model}"); at != std::string::npos; at = endpoint.find("{model}", at + id.size()))
      endpoint.replace(at, 7, id);
    r["endpoint"] = endpoint;
    r["contextTokens"] = count(member(e, "inputTokenLimit"));
    r["maxOutputTokens"] = count(member(e, "outputTokenLimit"));
    const std::string low = keybinds::lower(id);
    // Reasoning is judged from the id alone, by substring: a "3" anywhere is enough, so "v3-lite"
    // counts as supported.
    r["capabilities"] = caps({{"toolCalling", "supported"},
                              {"webSearch", "supported"},
                              {"structuredOutput", "supported"},
                              {"reasoning", contains_any(low, {"2.5", "3", "thinking"}) ? "supported" : "unknown"}});
    out.push_back(std::move(r));
  }
  return out;
}

json ollama(const json& answer, const Ctx& ctx) {
  json out = json::array();
  const json* entries = array_of(answer, "models");
  if (!entries) return out;
  for (const json& e : *entries) {
    if (!e.is_object()) continue;
    const std::string id = trimmed(text(e, "model", text(e, "name", "")));
    if (id.empty()) continue;
    std::string size, quant;
    if (const json& d = member(e, "details"); d.is_object()) {
      size = text(d, "parameter_size", "");
      quant = text(d, "quantization_level", "");
    }
    json r = ctx.base(id, id, join_dot(size, quant));
    const std::string low = keybinds::lower(id);
    // The answer's fields are not consulted for these two; the lowercased id decides, and an id
    // without a known fragment is "unknown" rather than "unsupported".
    r["capabilities"] = caps({{"vision", contains_any(low, {"vision", "-vl", ":vl"}) ? "supported" : "unknown"},
                              {"reasoning", contains_any(low, {"reason", "thinking", "deepseek-r1"}) ? "supported" : "unknown"}});
    r["free"] = true;
    r["sizeBytes"] = count(member(e, "size"));
    r["parameterSize"] = size;
    r["quantization"] = quant;
    out.push_back(std::move(r));
  }
  return out;
}

json opencode(const json& answer, const Ctx& ctx) {
  json out = json::array();
  // The provider id selects both the path under the configured base and the routing rules in the
  // loop.
  const bool go = ctx.provider_id == "opencode-go";
  const std::string base = build_settings::get("opencode-zen-base") + (go ? "/zen/go/v1" : "/zen/v1");
  const json* entries = array_of(answer, "data");
  if (!entries) return out;
  for (const json& e : *entries) {
    std::string raw;
    // Objects and bare values treat false differently: an object's id of 0 gives "0" and is kept,
    // while a bare 0 is skipped. A null id leaves raw empty, so it is skipped as well.
    if (e.is_object()) {
      auto it = e.find("id");
      if (it != e.end() && !it->is_null()) raw = py_str(*it);
    } else if (truth(e)) {
      raw = py_str(e);
    }
    const std::string id = trimmed(raw);
    if (id.empty()) continue;
    const std::string low = keybinds::lower(id);
    std::string endpoint, format;
    // The lowercased prefix picks endpoint and format together, and the auth scheme and structured
    // output below follow from the format, so the two must be changed in step. "minimax-" has its
    // own route only under go; otherwise it falls to chat completions. The gemini path carries the
    // id in its own case.
    if (go) {
      const bool messages = low.starts_with("minimax-") || low.starts_with("qwen");
      endpoint = base + (messages ? "/messages" : "/chat/completions");
      format = messages ? "anthropic" : "openai";
    } else if (low.starts_with("gpt-")) {
      endpoint = base + "/responses";
      format = "openai-response";
    } else if (low.starts_with("claude-") || low.starts_with("qwen")) {
      endpoint = base + "/messages";
      format = "anthropic";
    } else if (low.starts_with("gemini-")) {
      endpoint = base + "/models/" + id + ":streamGenerateContent";
      format = "gemini";
    } else {
      endpoint = base + "/chat/completions";
      format = "openai";
    }
    json r = ctx.base(id, friendly_model_name(id), "");
    r["endpoint"] = endpoint;
    r["apiFormat"] = format;
    r["authScheme"] = format == "gemini" ? "gemini-header" : format == "anthropic" ? "anthropic" : "bearer";
    r["free"] = !go && low.ends_with("-free");
    r["capabilities"] =
        caps({{"toolCalling", "supported"},
              {"reasoning", contains_any(low, {"gpt-5", "claude-", "deepseek", "glm-5", "kimi-"}) ? "supported" : "unknown"},
              {"structuredOutput", format == "openai-response" || format == "openai" ? "supported" : "unknown"}});
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace accel::aimodels
