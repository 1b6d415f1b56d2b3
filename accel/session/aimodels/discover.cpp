// discover-provider-models: one provider's model catalogue asked for once
// and printed as one sorted JSON document; every problem but a usage
// error is reported inside the document.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>

#include "accel/session/aimodels/readings.h"
#include "accel/runtime/net/quote.h"
#include "accel/runtime/net/request.h"
#include "base/clock.h"
#include "base/output.h"
#include "base/utf8.h"

namespace accel::aimodels {

namespace {

using json = nlohmann::json;

constexpr std::string_view kWord = "discover-provider-models: ";
const std::set<std::string, std::less<>> kValues = {"provider-id", "kind",    "models-url", "chat-endpoint",
                                                    "api-format",  "auth-scheme", "key-id", "timeout"};
const std::set<std::string, std::less<>> kFlags = {"requires-key", "local", "public-catalog"};

// Usage errors go out through base::err with exit status 2 and no document; the other outcomes
// print one and return 0.
int usage(const std::string& message) {
  base::err(std::string(kWord) + message + "\n");
  return 2;
}

// Anything that isn't wholly a number gives 8, so "8s" and "" do too. Signed and non-finite values
// such as "-3" or "inf" do come through; catalogue_limits puts 8 in their place for its deadline.
double timeout_of(const std::map<std::string, std::string>& values) {
  auto it = values.find("timeout");
  if (it == values.end()) return 8;
  std::string_view s = it->second;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // The sign is taken off by hand because from_chars refuses a leading plus. A second sign is
  // refused here, as from_chars would accept the minus left over from "--5".
  if (s.empty() || s[0] == '+' || s[0] == '-') return 8;
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return 8;
  return negative ? -v : v;
}

// A failure text never carries the key, whatever curl put in it.
std::string scrub(std::string text, const std::string& key, const std::string& quoted) {
  // Both spellings are masked because the key travels raw in a header and, for gemini, quoted in
  // the URL.
  for (const std::string* secret : {&key, &quoted}) {
    // An empty string is found at every position, so without this skip the loop would never end.
    if (secret->empty()) continue;
    for (std::size_t at = text.find(*secret); at != std::string::npos; at = text.find(*secret, at))
      text.replace(at, secret->size(), "***");
  }
  return text;
}

}  // namespace

net::Limits catalogue_limits(double timeout) {
  // The largest catalogue, OpenRouter's, is about a MiB with every model
  // described; a few times that leaves room to grow.
  constexpr std::size_t kMaxCatalogue = std::size_t{8} << 20;
  // The timeout bounds the connection and every stall; the whole answer
  // gets it twice more, so a slow line still brings a whole catalogue.
  const double each = std::isfinite(timeout) && timeout > 0 ? timeout : 8;
  // A timeout of 8 gives 24 s, 1 gives 3 and is raised to 5, and 300 gives 900 and is cut to 600.
  // The bounds also keep the rounding to milliseconds well within range.
  const double seconds = std::clamp(3 * each, 5.0, 600.0);
  return {.max_bytes = kMaxCatalogue, .deadline = std::chrono::milliseconds(std::llround(seconds * 1000))};
}

int run_cli(std::span<const std::string> args) {
  std::map<std::string, std::string> values;
  std::set<std::string> flags;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() < 2 || !a.starts_with("--")) return usage("unrecognized argument " + a);
    const std::string name = a.substr(2);
    if (kFlags.contains(name)) {
      flags.insert(name);
    } else if (kValues.contains(name)) {
      if (i + 1 >= args.size()) return usage("--" + name + " expects a value");
      // The next argument is taken whatever it looks like, even if it starts with dashes, and a
      // repeated option keeps its last value.
      values[name] = args[++i];
    } else {
      return usage("unrecognized argument " + a);
    }
  }
  // Only presence is checked: an option given with an empty value passes.
  for (const char* required : {"provider-id", "kind", "models-url", "chat-endpoint"})
    if (!values.contains(required)) return usage(std::string("--") + required + " is required");

  Ctx ctx;
  ctx.provider_id = values["provider-id"];
  ctx.endpoint = values["chat-endpoint"];
  ctx.api_format = option(values, "api-format", "openai");
  ctx.key_id = option(values, "key-id", "");
  ctx.requires_key = flags.contains("requires-key");
  ctx.local = flags.contains("local");
  const std::string& kind = values["kind"];
  const std::string auth_scheme = option(values, "auth-scheme", "strategy");
  std::string key;
  // The key comes from the environment, not from the arguments. One that isn't valid UTF-8 is
  // dropped, and the run goes on as if none had been set.
  if (const char* k = std::getenv("NEXIL_AI_PROVIDER_KEY"); k && base::utf8::valid(k)) key = k;
  const auto since = std::chrono::duration_cast<std::chrono::seconds>(base::clock::now().time_since_epoch()).count();

  // The document starts out as a complete failure, so an early exit has only to fill in "error"
  // before printing.
  json doc = json::object();
  doc["error"] = "";
  doc["fetchedAt"] = static_cast<std::uint64_t>(since < 0 ? 0 : since);
  doc["models"] = json::array();
  doc["ok"] = false;
  doc["providerId"] = ctx.provider_id;
  auto print = [&] {
    // With the replace handler, bytes that aren't valid UTF-8 become U+FFFD; the default handler
    // would throw from dump.
    base::out(doc.dump(-1, ' ', false, json::error_handler_t::replace) + "\n");
    return 0;
  };
  // With --public-catalog the catalogue is asked for even without a key, though the models may
  // still be marked as requiring one.
  if (ctx.requires_key && key.empty() && !flags.contains("public-catalog")) {
    doc["error"] = "missing-key";
    return print();
  }

  std::string url = values["models-url"];
  // For gemini the quoted key joins the query with "?" or, if the address already has a query,
  // with "&". An address that already contains "key=" is left alone, but the header below is still
  // sent.
  const std::string quoted = net::quote(key, "/");
  if (kind == "gemini" && !key.empty() && url.find("key=") == std::string::npos)
    url += std::string(url.find('?') != std::string::npos ? "&" : "?") + "key=" + quoted;
  net::Headers headers = {{"Accept", "application/json"}, {"User-Agent", "nexil/AI-Catalog"}};
  if (!key.empty()) {
    if (kind == "gemini") {
      headers.emplace_back("x-goog-api-key", key);
    } else if (kind == "anthropic") {
      headers.emplace_back("x-api-key", key);
      headers.emplace_back("anthropic-version", "2023-06-01");
    } else {
      headers.emplace_back("Authorization", "Bearer " + key);
    }
  }
  // A request carrying the key follows no redirect: curl would hand the
  // key headers on to whatever host the answer names.
  const double timeout = timeout_of(values);
  auto response = net::request(url, headers, {}, timeout, catalogue_limits(timeout), key.empty());
  if (!response) {
    // The error text may repeat the request's address, which can hold the key, so it is scrubbed
    // before it is printed.
    doc["error"] = "network-" + scrub(response.error(), key, quoted);
    return print();
  }
  if (response->status >= 400) {
    doc["error"] = "http-" + std::to_string(response->status);
    return print();
  }
  json answer;
  try {
    answer = json::parse(response->body);
  } catch (const json::exception& e) {
    doc["error"] = std::string("invalid-response-") + e.what();
    return print();
  }
  // The last branch is the default: "anthropic" and kinds not named here are read as an
  // OpenAI-style answer.
  json records = kind == "ollama"                                ? ollama(answer, ctx)
                 : kind == "gemini"                              ? gemini(answer, ctx)
                 : kind == "openrouter"                          ? openrouter(answer, ctx)
                 : kind == "opencode-go" || kind == "opencode-zen" ? opencode(answer, ctx)
                                                                 : openai(answer, ctx);
  // Ctx::base writes "strategy" as a placeholder. It is replaced here, as is a missing, empty or
  // non-string value, while a specific scheme set by a reading is kept.
  for (json& r : records) {
    auto it = r.find("authScheme");
    if (it == r.end() || !it->is_string() || it->get<std::string>().empty() || it->get<std::string>() == "strategy")
      r["authScheme"] = auth_scheme;
  }
  // Set only once the readings are done; a catalogue that yields no models still counts as a
  // success.
  doc["ok"] = true;
  doc["models"] = std::move(records);
  return print();
}

}  // namespace accel::aimodels
