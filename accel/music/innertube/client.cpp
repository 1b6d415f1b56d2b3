#include "accel/music/innertube/client.h"

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <limits>

#include "accel/music/innertube/config.h"
#include "accel/music/innertube/read.h"
#include "accel/music/innertube/settings.h"
#include "accel/music/innertube/signin.h"
#include "accel/music/innertube/text.h"
#include "accel/runtime/net/quote.h"
#include "accel/runtime/net/request.h"
#include "accel/vision/region/script.h"
#include "base/clock.h"
#include "base/file_writer.h"
#include "base/hooks.h"
#include "base/read_file.h"
#include "base/utf8.h"

namespace accel::innertube {

namespace {

std::int64_t now_seconds() {
  auto d = base::clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

const pyrt::Regex& YTCFG() {
  static const pyrt::Regex re = text::compile("ytcfg\\.set\\s*\\(\\s*(\\{.+?\\})\\s*\\)\\s*;");
  return re;
}

// An integer within the signed 64-bit range, else 0.
std::int64_t int_member(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return 0;
  auto it = obj.find(key);
  if (it == obj.end()) return 0;
  if (it->is_number_unsigned()) {
    auto u = it->get<std::uint64_t>();
    return u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? static_cast<std::int64_t>(u) : 0;
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return 0;
}

std::string text_member(const Json& obj, std::string_view key, std::string fallback = "") {
  if (!obj.is_object()) return fallback;
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : fallback;
}

std::int64_t sat_add(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return r;
}

std::string form_encode(std::string_view s) {
  std::string q = net::quote(s, " ");
  for (char& c : q)
    if (c == ' ') c = '+';
  return q;
}

// The continuation token of a list of 2025-style items.
std::optional<std::string> token_2025(const Json& items) {
  if (!items.is_array() || items.empty()) return std::nullopt;
  const Json& last = items.back();
  if (const std::string* t = string_at(last, "continuationItemRenderer/continuationEndpoint/continuationCommand/token"))
    return *t;
  const Json* cmds = at(last, "continuationItemRenderer/continuationEndpoint/commandExecutorCommand/commands");
  if (!cmds || !cmds->is_array() || cmds->empty()) return std::nullopt;
  for (const Json& c : *cmds) {
    const std::string* req = string_at(c, "continuationCommand/request");
    if (req && *req == "CONTINUATION_REQUEST_TYPE_BROWSE") {
      if (const std::string* t = string_at(c, "continuationCommand/token")) return *t;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string build_setting(const char* test_variable, std::string_view value) {
  if constexpr (base::kTestHooks) {
    if (const char* v = std::getenv(test_variable); v && *v) return v;
  }
  return std::string(value);
}

net::Limits answer_limits(std::chrono::milliseconds deadline) {
  if constexpr (base::kTestHooks) {
    const std::string ms = build_setting("NEXIL_TEST_MUSIC_DEADLINE_MS", "");
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(ms.data(), ms.data() + ms.size(), v);
    if (!ms.empty() && ec == std::errc{} && end == ms.data() + ms.size() && v > 0) deadline = std::chrono::milliseconds(v);
  }
  return {.max_bytes = kAnswerBytes, .deadline = deadline};
}

std::string origin() { return build_setting("NEXIL_TEST_INNERTUBE_ORIGIN", settings::kOrigin); }
std::string token_url() { return build_setting("NEXIL_TEST_INNERTUBE_TOKEN_URL", settings::kTokenUrl); }

HeaderList base_headers() {
  return {{"user-agent", std::string(kWindowsAgent)},
          {"accept", "*/*"},
          {"content-type", "application/json"},
          {"origin", origin()}};
}

Json request_context() {
  std::int64_t secs = now_seconds();
  if (secs < 0) secs = 0;
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  Json client = Json::object();
  client["clientName"] = "WEB_REMIX";
  client["clientVersion"] = fmt::format("1.{:04d}{:02d}{:02d}.01.00", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  client["hl"] = "en";
  Json ctx = Json::object();
  ctx["client"] = std::move(client);
  ctx["user"] = Json::object();
  return ctx;
}

std::expected<void, std::string> Client::fetch_visitor() {
  HeaderList h = base_headers();
  h.emplace_back("cookie", "SOCS=CAI");
  auto page = net::request(origin(), h, std::monostate{}, kTimeout, answer_limits());
  if (!page) return std::unexpected(page.error());
  auto id = visitor_data(page->body);
  if (!id) return std::unexpected(id.error());
  visitor = std::move(*id);
  return {};
}

std::expected<std::string, std::string> visitor_data(std::string_view page) {
  std::string body = base::utf8::lossy(page, base::utf8::Replace::MaximalSubpart);
  auto m = YTCFG().search(body);
  if (!m) return std::string();
  auto cfg = parse(*m->group(1));
  if (!cfg) return std::unexpected(cfg.error());
  return text_member(*cfg, "VISITOR_DATA");
}

std::expected<void, std::string> Client::renew(OAuth& oauth) {
  std::int64_t expires_at = int_member(oauth.token, "expires_at");
  std::int64_t now = now_seconds();
  // expires_at - now >= margin, without the subtraction overflowing
  if (expires_at >= sat_add(now, kRenewalMargin)) return {};
  std::string refresh = text_member(oauth.token, "refresh_token");
  auto answer = oauth_post(token_url(),
                           {{"client_secret", oauth.client_secret}, {"grant_type", "refresh_token"}, {"refresh_token", refresh}},
                           oauth.client_id);
  if (!answer) return std::unexpected(answer.error());
  const Json* access = member(*answer, "access_token");
  if (!access || !access->is_string()) return std::unexpected("token refresh failed: " + dump(*answer));
  oauth.token["access_token"] = *access;
  oauth.token["expires_at"] = sat_add(now_seconds(), int_member(*answer, "expires_in"));
  // The server may revoke the old refresh token when it issues a new one.
  if (const Json* r = member(*answer, "refresh_token"); r && r->is_string() && !r->get_ref<const std::string&>().empty())
    oauth.token["refresh_token"] = *r;
  if (oauth.token_path) {
    std::string bytes = token_file_text(oauth.token);
    const std::string path = *oauth.token_path;
    const std::optional<std::string> expected = oauth.token_bytes;
    // A link put at the name since is refused by the check below.
    base::WriteOptions opts = token_file_options();
    // Never bring back a file the user signed out of, nor replace a newer
    // sign-in's token with this one.
    opts.verify = [&path, &expected]() -> std::expected<void, std::string> {
      if (detail::before_token_verify) detail::before_token_verify();
      if (!expected) return std::unexpected(std::string("the token file was not read"));
      base::ReadOptions ro;
      ro.regular_only = true;
      ro.max_bytes = 1 << 20;
      auto now_there = base::read_file(path, ro);
      if (!now_there || *now_there != *expected) return std::unexpected(std::string("the token file changed"));
      return {};
    };
    if (base::write_file(path, bytes, opts)) oauth.token_bytes = bytes;
  }
  return {};
}

std::expected<HeaderList, std::string> Client::headers() {
  HeaderList h;
  if (std::holds_alternative<Anonymous>(auth)) {
    h = base_headers();
    h.emplace_back("cookie", "SOCS=CAI");
  } else if (auto* c = std::get_if<Cookies>(&auth)) {
    const std::string o = origin();
    const std::string t = std::to_string(now_seconds());
    h = {{"cookie", c->cookie_header},
         {"authorization", "SAPISIDHASH " + t + "_" + region::script::sha1_hex(t + " " + c->sapisid + " " + o)},
         {"x-goog-authuser", "0"},
         {"origin", o},
         {"user-agent", std::string(kLinuxAgent)},
         {"accept", "*/*"},
         {"accept-language", "en-US,en;q=0.5"},
         {"content-type", "application/json"},
         {"x-origin", o}};
  } else {
    auto& oauth = std::get<OAuth>(auth);
    if (auto renewed = renew(oauth); !renewed) return std::unexpected(renewed.error());
    h = base_headers();
    h.emplace_back("authorization", text_member(oauth.token, "token_type", "Bearer") + " " +
                                        text_member(oauth.token, "access_token"));
    h.emplace_back("X-Goog-Request-Time", std::to_string(now_seconds()));
  }
  h.emplace_back("X-Goog-Visitor-Id", visitor.value_or(""));
  return h;
}

std::expected<Json, std::string> Client::send(std::string_view endpoint, const Json& body, std::string_view extra_query) {
  if (!visitor) {
    if (auto v = fetch_visitor(); !v) return std::unexpected(v.error());
  }
  auto h = headers();
  if (!h) return std::unexpected(h.error());
  Json full = body.is_object() ? body : Json::object();
  full["context"] = request_context();
  std::string url = origin() + "/youtubei/v1/" + std::string(endpoint) + "?alt=json";
  if (std::holds_alternative<Cookies>(auth)) url += "&key=" + std::string(settings::kApiKey);
  url += extra_query;
  // A signed-in request's headers hold the user's cookies or token, which
  // must not go where a redirect points.
  const bool anonymous = std::holds_alternative<Anonymous>(auth);
  auto r = net::request(url, *h, net::body::Text{dump(full)}, kTimeout, answer_limits(), anonymous);
  if (!r) return std::unexpected(r.error());
  auto value = parse(r->body);
  if (!value) return std::unexpected(value.error());
  if (r->status >= 400) {
    const std::string* msg = string_at(*value, "error/message");
    return std::unexpected("Server returned HTTP " + std::to_string(r->status) + ".\n" + (msg ? *msg : ""));
  }
  return value;
}

base::WriteOptions token_file_options() {
  base::WriteOptions o;
  o.file_mode = 0600;
  o.create_mode = 0600;
  o.durable = true;
  o.replace_link = true;
  return o;
}

std::string token_file_text(const Json& token) { return token.dump(2, ' ', false, Json::error_handler_t::replace); }

std::int64_t remaining(std::int64_t target, std::size_t have) {
  std::int64_t r = 0;
  if (__builtin_sub_overflow(target, static_cast<std::int64_t>(have), &r)) return INT64_MIN;
  return r;
}

std::expected<Json, std::string> Client::continuations(std::string_view endpoint, const Json& body, const Json& first,
                                                       std::string_view node, std::int64_t limit,
                                                       std::string_view kind, const Json& arg, PageParser parser) {
  Json results = Json::array();
  Json current = first;
  const std::string token_path = "continuations/0/next" + std::string(kind) + "ContinuationData/continuation";
  while (current.is_object() && current.contains("continuations") &&
         static_cast<std::int64_t>(results.size()) < limit) {
    const std::string* token = string_at(current, token_path);
    if (!token) break;
    const std::string query = "&ctoken=" + *token + "&continuation=" + *token;
    auto answer = send(endpoint, body, query);
    if (!answer) return std::unexpected(answer.error());
    const Json* page = at(*answer, "continuationContents/" + std::string(node));
    if (!page) break;
    Json next = *page;
    const Json* items = next.is_object() && next.contains("contents") ? &next["contents"] : member(next, "items");
    if (!items || !items->is_array()) break;
    Json parsed = parser(arg, *items);
    if (parsed.empty()) break;
    for (auto& p : parsed) results.push_back(std::move(p));
    current = std::move(next);
  }
  return results;
}

std::expected<Json, std::string> Client::continuations_2025(const Json& items, std::int64_t limit, const Json& arg,
                                                            PageParser parser) {
  Json results = Json::array();
  std::optional<std::string> token = token_2025(items);
  while (token && static_cast<std::int64_t>(results.size()) < limit) {
    Json body = Json::object();
    body["continuation"] = *token;
    auto answer = send("browse", body, "");
    if (!answer) return std::unexpected(answer.error());
    const Json* found = at(*answer, "onResponseReceivedActions/0/appendContinuationItemsAction/continuationItems");
    Json page = found && found->is_array() ? *found : Json::array();
    Json parsed = parser(arg, page);
    if (page.empty() || parsed.empty()) break;
    for (auto& p : parsed) results.push_back(std::move(p));
    token = token_2025(page);
  }
  return results;
}

std::expected<Json, std::string> oauth_post(const std::string& url,
                                            const std::vector<std::pair<std::string, std::string>>& fields,
                                            const std::string& client_id) {
  std::string form;
  auto add = [&form](std::string_view name, std::string_view value) {
    if (!form.empty()) form += '&';
    form += form_encode(name);
    form += '=';
    form += form_encode(value);
  };
  for (const auto& [name, value] : fields) add(name, value);
  add("client_id", client_id);
  HeaderList h = {{"User-Agent", std::string(kWindowsAgent) + " Cobalt/Version"},
                  {"Content-Type", "application/x-www-form-urlencoded"}};
  // The form holds the client secret, a device code or a refresh token: a
  // redirect fails the request rather than post them again elsewhere.
  auto r = net::request(url, h, net::body::Text{form}, kTimeout, answer_limits(), false);
  if (!r) return std::unexpected(r.error());
  auto value = parse(r->body);
  if (!value) return std::unexpected(value.error());
  if (r->status != 401) return value;
  const Json* err = member(*value, "error");
  std::string code = err && err->is_string() ? err->get<std::string>() : "";
  if (code == "invalid_client")
    return std::unexpected(std::string(
        "OAuth client failure. Most likely client_id and client_secret mismatch or YouTubeData API is not enabled."));
  if (code == "unauthorized_client")
    return std::unexpected(std::string("Token refresh error. Most likely client/token mismatch."));
  return std::unexpected("OAuth request error. status_code: 401, url: " + url + ", content: " + dump(*value));
}

Yt Yt::create() {
  Yt yt;
  yt.signed_in = authenticated_client(cfg_dir() + "/yt-cookies.txt", true);
  return yt;
}

}  // namespace accel::innertube
