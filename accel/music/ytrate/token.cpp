#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>

#include "accel/music/innertube/client.h"
#include "accel/music/innertube/config.h"
#include "accel/music/innertube/settings.h"
#include "accel/music/innertube/signin.h"
#include "accel/runtime/net/quote.h"
#include "accel/music/ytrate/internal/common.h"
#include "accel/music/ytrate/ytrate.h"
#include "base/clock.h"
#include "base/file_writer.h"
#include "base/output.h"
#include "base/private_file.h"
#include "base/read_file.h"
#include "base/utf8.h"

namespace accel::ytrate {

namespace {

constexpr std::int64_t kMargin = 60;
constexpr std::int64_t kDefaultLifetime = 3600;

std::string os_error(int code) { return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"; }

// "expires_in" when an integer that fits 64 bits, else the default.
std::int64_t lifetime(const Json& answer) {
  auto it = answer.is_object() ? answer.find("expires_in") : answer.end();
  if (!answer.is_object() || it == answer.end()) return kDefaultLifetime;
  if (it->is_number_unsigned()) {
    const auto u = it->get<std::uint64_t>();
    return u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? static_cast<std::int64_t>(u)
                                                                                        : kDefaultLifetime;
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return kDefaultLifetime;
}

}  // namespace

namespace detail {

std::int64_t now_seconds() {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(base::clock::now().time_since_epoch()).count();
  return s < 0 ? 0 : s;
}

std::int64_t sat_add(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r))
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return r;
}

std::string text_of(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return "";
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void print(const Json& value) {
  // A reader that is gone loses the line; the run's status stands.
  (void)base::out(innertube::dump(value) + "\n");
}

std::optional<Json> read_token_file() {
  // The token file is this program's own: a symbolic link there is not
  // followed, so no read or write of it ever goes through one.
  base::ReadOptions o;
  o.regular_only = true;
  o.max_bytes = 1 << 20;
  auto bytes = base::read_file(oauth_path(), o);
  if (!bytes || !base::utf8::valid(*bytes)) return std::nullopt;
  return innertube::parse(*bytes).value_or(Json());
}

bool fresh(const Json& token) { return now_seconds() <= sat_add(expires_at(token), -kMargin); }

std::string oauth_url(std::string_view path) {
  return innertube::build_setting("NEXIL_TEST_YTRATE_OAUTH_BASE", innertube::settings::kRatingOAuthBase) +
         std::string(path);
}

}  // namespace detail

std::string oauth_path() { return innertube::cfg_dir() + "/ytmusic_oauth.json"; }

std::int64_t expires_at(const Json& token) { return innertube::token_expiry(token); }

namespace {

// What a write does with a symbolic link at the token file's name: the
// sign-in replaces it with a file of its own, a renewal (of a token read
// from a regular file) refuses it. Neither writes through it.
enum class AtLink { Replace, Refuse };

std::expected<void, std::string> store(const Json& token, AtLink at_link) {
  const std::filesystem::path path = oauth_path();
  if (path.has_parent_path()) {
    auto made = base::make_private_folder(path.parent_path().string(), base::FinalLink::Own);
    if (!made && made.error().code != 0) return std::unexpected(os_error(made.error().code));
    if (!made) return std::unexpected(path.parent_path().string() + ": " + made.error().why);
  }
  const std::string target = path.string();
  base::WriteOptions o = innertube::token_file_options();
  if (at_link == AtLink::Refuse) {
    o.verify = [&target]() -> std::expected<void, std::string> {
      struct stat st{};
      if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        return std::unexpected(std::string("the token file is a symbolic link"));
      return {};
    };
  }
  auto w = base::write_file(target, innertube::token_file_text(token), o);
  if (!w) return std::unexpected(w.error().code != 0 ? os_error(w.error().code) : base::describe(w.error()));
  return {};
}

}  // namespace

std::expected<void, std::string> save(const Json& token) { return store(token, AtLink::Replace); }

std::expected<net::Response, std::string> post_form(const std::string& url, const Pairs& pairs, double timeout) {
  std::string form;
  auto encode = [](std::string_view s) {
    std::string q = net::quote(s, " ");
    for (char& c : q)
      if (c == ' ') c = '+';
    return q;
  };
  for (const auto& [name, value] : pairs) {
    if (!form.empty()) form += '&';
    form += encode(name) + "=" + encode(value);
  }
  // The forms hold the client secret, a device code or the refresh token:
  // a redirect fails the request rather than post them again elsewhere.
  return net::request(url, {{"Content-Type", "application/x-www-form-urlencoded"}}, net::body::Text{form}, timeout,
                      innertube::answer_limits(), false);
}

std::string body_text(std::string_view bytes, std::size_t n) {
  const std::string text = base::utf8::lossy(bytes, base::utf8::Replace::MaximalSubpart);
  return text.substr(0, base::utf8::offset_of(text, n, base::utf8::Replace::MaximalSubpart));
}

void exit_with(const Json& value) {
  detail::print(value);
  base::exit_after_output("nexil-accel", 1);
}

Json valid_token() {
  auto token = detail::read_token_file();
  if (!token) exit_with({{"error", "OAuth not configured"}});
  if (!token->is_object()) exit_with({{"error", "OAuth file is not a JSON object"}});
  if (detail::fresh(*token)) return *token;
  return refresh(std::move(*token));
}

namespace {
[[noreturn]] void failed(const std::string& message) { exit_with({{"error", "Token refresh failed: " + message}}); }
}  // namespace

Json refresh(Json token) {
  auto r = post_form(detail::oauth_url("/token"),
                     {{"client_id", detail::text_of(token, "client_id")},
                      {"client_secret", detail::text_of(token, "client_secret")},
                      {"refresh_token", detail::text_of(token, "refresh_token")},
                      {"grant_type", "refresh_token"}},
                     10);
  if (!r) failed(r.error());
  if (r->status >= 400) failed("HTTP Error " + std::to_string(r->status));
  auto answer = innertube::parse(r->body);
  if (!answer) failed(answer.error());
  const std::string access = detail::text_of(*answer, "access_token");
  if (!answer->is_object() || !answer->contains("access_token") || !(*answer)["access_token"].is_string())
    failed("'access_token'");
  token["access_token"] = access;
  token["expires_at"] = detail::sat_add(detail::now_seconds(), lifetime(*answer));
  // The server may revoke the old refresh token when it issues a new one.
  if (const std::string renewed = detail::text_of(*answer, "refresh_token"); !renewed.empty())
    token["refresh_token"] = renewed;
  if (auto saved = store(token, AtLink::Refuse); !saved) failed(saved.error());
  return token;
}

namespace detail {

int setup_request(const std::string& client_id, const std::string& secret) {
  auto r = post_form(oauth_url("/device/code"), {{"client_id", client_id}, {"scope", std::string(innertube::settings::kScope)}},
                     15);
  if (!r) exit_with({{"error", r.error()}});
  if (r->status >= 400)
    exit_with({{"detail", body_text(r->body, 300)}, {"error", "HTTP " + std::to_string(r->status)}});
  auto answer = innertube::parse(r->body);
  if (!answer) exit_with({{"error", answer.error()}});
  auto str = [&answer](const char* k) {
    return answer->is_object() && answer->contains(k) && (*answer)[k].is_string();
  };
  if (!str("user_code") || !str("verification_url") || !str("device_code"))
    exit_with({{"error", "the device code answer is incomplete"}});
  if (auto saved = save(Json{{"client_id", client_id}, {"client_secret", secret}}); !saved)
    exit_with({{"error", saved.error()}});
  auto copied = [&answer](const char* k, Json fallback) { return answer->contains(k) ? (*answer)[k] : fallback; };
  print({{"device_code", (*answer)["device_code"]},
         {"expires_in", copied("expires_in", 1800)},
         {"interval", copied("interval", 5)},
         {"status", "ok"},
         {"user_code", (*answer)["user_code"]},
         {"verification_url", (*answer)["verification_url"]}});
  return 0;
}

int setup_poll(const std::string& client_id, const std::string& secret, const std::string& device_code) {
  auto r = post_form(oauth_url("/token"),
                     {{"client_id", client_id},
                      {"client_secret", secret},
                      {"device_code", device_code},
                      {"grant_type", "urn:ietf:params:oauth:grant_type:device_code"}},
                     10);
  if (!r) {
    print({{"error", r.error()}, {"status", "error"}});
    return 0;
  }
  const Json answer = innertube::parse(r->body).value_or(Json());
  if (r->status >= 400) {
    std::string code = "unknown";
    if (answer.is_object() && answer.contains("error") && answer["error"].is_string()) code = answer["error"];
    if (code == "authorization_pending")
      print({{"status", "pending"}});
    else if (code == "slow_down")
      print({{"status", "slow_down"}});
    else if (code == "access_denied")
      print({{"error", "User denied access"}, {"status", "denied"}});
    else if (code == "expired_token")
      print({{"error", "Code expired, try again"}, {"status", "expired"}});
    else
      print({{"error", code}, {"status", "error"}});
    return 0;
  }
  if (!answer.is_object() || !answer.contains("access_token") || !answer["access_token"].is_string()) {
    print({{"error", "'access_token'"}, {"status", "error"}});
    return 0;
  }
  const Json token = {{"access_token", answer["access_token"]},
                      {"client_id", client_id},
                      {"client_secret", secret},
                      {"expires_at", sat_add(now_seconds(), lifetime(answer))},
                      {"refresh_token", text_of(answer, "refresh_token")}};
  if (auto saved = save(token); !saved)
    print({{"error", saved.error()}, {"status", "error"}});
  else
    print({{"status", "authorized"}});
  return 0;
}

}  // namespace detail

}  // namespace accel::ytrate
