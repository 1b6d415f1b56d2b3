#include "accel/music/innertube/signin.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <filesystem>
#include <limits>
#include <vector>

#include "accel/music/innertube/config.h"
#include "accel/music/innertube/read.h"
#include "accel/music/innertube/settings.h"
#include "accel/music/ytmusic_auth/export.h"
#include "accel/music/ytmusic_auth/jar.h"
#include "base/clock.h"
#include "base/private_file.h"
#include "base/read_file.h"
#include "base/utf8.h"

namespace accel::innertube {

namespace {

// A jar or token file larger than this is no sign-in of ours.
constexpr std::size_t kMaxFile = 32u << 20;

int priority(std::string_view domain) {
  while (domain.starts_with('.')) domain.remove_prefix(1);
  std::string d(domain);
  for (char& c : d)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  auto under = [&d](std::string_view base) {
    return d == base || (d.size() > base.size() && d.ends_with(base) && d[d.size() - base.size() - 1] == '.');
  };
  if (d == ytmusic_auth::music_host()) return 3;
  if (under(settings::kVideoDomain)) return 2;
  if (under(settings::kIdentityDomain)) return 1;
  return 0;
}

// Sent in the header: the jar's cookies but the consent ones (CONSENT, SOCS), which a signed-in request does without.
constexpr std::string_view kSent[] = {"SID",
                                      "YSC",
                                      "HSID",
                                      "SSID",
                                      "PREF",
                                      "SIDCC",
                                      "APISID",
                                      "SAPISID",
                                      "LOGIN_INFO",
                                      "__Secure-1PSID",
                                      "__Secure-3PSID",
                                      "__Secure-1PSIDCC",
                                      "__Secure-3PSIDCC",
                                      "__Secure-1PSIDTS",
                                      "__Secure-3PSIDTS",
                                      "__Secure-1PAPISID",
                                      "__Secure-3PAPISID",
                                      "VISITOR_INFO1_LIVE",
                                      "VISITOR_PRIVACY_METADATA"};

bool sent(std::string_view name) { return std::ranges::find(kSent, name) != std::end(kSent); }

bool blank(std::string_view line) {
  for (char c : line)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\f' && c != '\v') return false;
  return true;
}

std::optional<std::string> read_small(const std::string& path, bool follow_link = true) {
  base::ReadOptions o;
  o.regular_only = true;
  o.follow_link = follow_link;
  o.max_bytes = kMaxFile;
  auto bytes = base::read_file(path, o);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// The JSON object in a token file, with the bytes it was read from. The
// token files are this program's own: a symbolic link there is no token,
// as the renewal, which must find the same file again, would not follow
// it either.
std::optional<std::pair<Json, std::string>> object_file(const std::string& path) {
  auto bytes = read_small(path, false);
  if (!bytes || !base::utf8::valid(*bytes)) return std::nullopt;
  auto doc = parse(*bytes);
  if (!doc || !doc->is_object()) return std::nullopt;
  return std::pair{std::move(*doc), std::move(*bytes)};
}

const std::string* text_member(const Json& obj, std::string_view key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

}  // namespace

std::int64_t token_expiry(const Json& token) {
  if (!token.is_object()) return 0;
  auto it = token.find("expires_at");
  if (it == token.end()) return 0;
  if (it->is_number_unsigned()) {
    const auto u = it->get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(u);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_number_float()) {
    const double v = std::trunc(it->get<double>());
    if (std::isnan(v)) return 0;
    if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
  }
  return 0;
}

std::string tv_client_id() { return std::string(settings::kTvClientId); }
std::string tv_client_secret() { return std::string(settings::kTvClientSecret); }

std::optional<CookieJar> read_cookies(const std::string& path) {
  auto bytes = read_small(path);
  if (!bytes || !base::utf8::valid(*bytes)) return std::nullopt;
  std::map<std::string, int> prio;
  std::vector<std::string> order;
  CookieJar jar;
  ytmusic_auth::each_line(*bytes, [&](std::string_view line) {
    if (line.starts_with('#') || blank(line)) return;
    const std::vector<std::string_view> fields = ytmusic_auth::fields(line);
    if (fields.size() < 7 || !ytmusic_auth::accepted_domain(fields[0])) return;
    int p = priority(fields[0]);
    std::string name(fields[5]);
    auto known = prio.find(name);
    int previous = known == prio.end() ? -1 : known->second;
    if (p < previous) return;
    if (!jar.values.contains(name)) order.push_back(name);
    jar.values[name] = std::string(fields[6]);
    prio[name] = p;
  });
  if (jar.values.empty()) return std::nullopt;
  bool has_key = false;
  for (std::string_view k : ytmusic_auth::kSessionCookies) {
    auto it = jar.values.find(std::string(k));
    if (it != jar.values.end() && !it->second.empty()) has_key = true;
  }
  if (!has_key) return std::nullopt;
  for (const auto& name : order) {
    if (!sent(name)) continue;
    if (!jar.header.empty()) jar.header += "; ";
    jar.header += name + "=" + jar.values[name];
  }
  return jar;
}

std::optional<Client> authenticated_client(const std::string& jar_path, bool allow_device) {
  if (auto jar = read_cookies(jar_path)) {
    std::string_view h = jar->header;
    std::size_t start = 0;
    while (start <= h.size()) {
      std::size_t sep = h.find("; ", start);
      std::string_view item = h.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
      if (item.starts_with("__Secure-3PAPISID=")) {
        std::string sapisid;
        for (char c : item.substr(18))
          if (c != '"') sapisid.push_back(c);
        return Client(Cookies{jar->header, sapisid});
      }
      if (sep == std::string_view::npos) break;
      start = sep + 2;
    }
  }
  if (!allow_device) return std::nullopt;
  const std::string dir = cfg_dir();
  if (auto device = object_file(dir + "/innertube_oauth.json")) {
    OAuth o;
    o.client_id = tv_client_id();
    o.client_secret = tv_client_secret();
    o.token_path = dir + "/innertube_oauth.json";
    o.token = std::move(device->first);
    o.token_bytes = std::move(device->second);
    return Client(std::move(o));
  }
  auto rating = object_file(dir + "/ytmusic_oauth.json");
  if (!rating) return std::nullopt;
  const Json& r = rating->first;
  const std::string* id = text_member(r, "client_id");
  const std::string* secret = text_member(r, "client_secret");
  const std::string* refresh = text_member(r, "refresh_token");
  if (!id || id->empty() || !secret || secret->empty() || !refresh || refresh->empty()) return std::nullopt;
  OAuth o;
  o.client_id = *id;
  o.client_secret = *secret;
  Json token = Json::object();
  auto access = r.find("access_token");
  token["access_token"] = access != r.end() ? *access : Json("");
  token["expires_at"] = token_expiry(r);
  token["expires_in"] = 3600;
  token["refresh_token"] = *refresh;
  token["scope"] = std::string(settings::kScope);
  token["token_type"] = "Bearer";
  o.token = std::move(token);
  return Client(std::move(o));
}

Account account_probe(const std::string& jar_path, bool allow_device) {
  auto jar = read_cookies(jar_path);
  bool has_login = jar && jar->values.contains("LOGIN_INFO") && !jar->values["LOGIN_INFO"].empty();
  if (!has_login) {
    if (!allow_device) return {};
    std::error_code ec;
    const std::string dir = cfg_dir();
    if (!std::filesystem::exists(dir + "/innertube_oauth.json", ec) &&
        !std::filesystem::exists(dir + "/ytmusic_oauth.json", ec))
      return {};
  }
  auto client = authenticated_client(jar_path, allow_device);
  if (!client) return {};
  auto answer = client->send("account/account_menu", Json::object(), "");
  if (!answer) return {};
  const Json* header =
      at(*answer, "actions/0/openPopupAction/popup/multiPageMenuRenderer/header/activeAccountHeaderRenderer");
  if (!header) return {};
  const std::string* name = string_at(*header, "accountName/runs/0/text");
  const std::string* avatar = string_at(*header, "accountPhoto/thumbnails/0/url");
  if (!name || !avatar) return {};
  return Account{true, *name, *avatar};
}

namespace {

constexpr std::string_view kCandidatePrefix = "yt-cookies.candidate-";

// The pids a candidate's name can stand for: the process id in decimal
// and the nanoseconds within the second in hexadecimal run together, so
// every split of the two that reads as both.
std::vector<pid_t> candidate_owners(std::string_view rest) {
  std::vector<pid_t> out;
  for (std::size_t cut = 1; cut < rest.size() && cut <= 9; ++cut) {
    const std::string_view pid = rest.substr(0, cut), hex = rest.substr(cut);
    if (pid.find_first_not_of("0123456789") != std::string_view::npos || pid.front() == '0') break;
    if (hex.size() > 8 || hex.find_first_not_of("0123456789abcdef") != std::string_view::npos ||
        (hex.front() == '0' && hex.size() > 1) || std::stoull(std::string(hex), nullptr, 16) >= 1000000000ull)
      continue;
    out.push_back(static_cast<pid_t>(std::stol(std::string(pid))));
  }
  return out;
}

}  // namespace

void sweep_leftovers() {
  const std::string dir = cfg_dir();
  ytmusic_auth::sweep_private_dirs(dir);
  std::vector<std::string> stale;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(kCandidatePrefix)) continue;
    const auto owners = candidate_owners(std::string_view(name).substr(kCandidatePrefix.size()));
    if (owners.empty() || std::any_of(owners.begin(), owners.end(), ytmusic_auth::run_alive)) continue;
    struct stat st{};
    if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) stale.push_back(it->path().string());
  }
  for (const std::string& path : stale) ::unlink(path.c_str());
}

std::string candidate_path() {
  const std::string dir = cfg_dir();
  // A failure shows when the candidate is written.
  (void)base::make_private_folder(dir, base::FinalLink::Own);
  auto since = base::clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  std::int64_t sub = ns < 0 ? 0 : ns % 1000000000;
  char hex[32];
  std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(sub));
  return dir + "/yt-cookies.candidate-" + std::to_string(::getpid()) + hex;
}

}  // namespace accel::innertube
