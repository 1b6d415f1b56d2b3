// `hub stats`: each item's package downloads from the GitHub release that
// carries the packages, with the installs, votes and reactions the relays
// hold, written to stats.json for the catalogue build.
#include <chrono>
#include <cstdlib>
#include <ctime>

#include <re2/re2.h>

#include "base/hooks.h"
#include "base/proc.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/hub/repo.h"
#include "nexil/hub/sources.h"
#include "nexil/netdown/netdown.h"
#include "nexil/prebuilt/exchange.h"
#include "nexil/prebuilt/url.h"

namespace nexil::hub {

namespace {

// Budget for one whole Do call: redirects share these thirty seconds and do not restart them at
// each hop.
constexpr std::chrono::seconds kExchangeLimit{30};
// 32u << 20 is 33,554,432 bytes, passed to exchange.body as the cap on one answer.
constexpr std::size_t kBodyLimit = 32u << 20;
constexpr std::chrono::seconds kGhLimit{10};
constexpr std::chrono::seconds kRelayLimit{30};
// Redirects followed on the API's own scheme and host, as many as Go's
// client follows.
constexpr int kMaxRedirects = 10;

std::string trimSpace(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// An unset variable and one set to nothing both come back empty, so callers need only test
// empty().
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The scheme and host (with its port) a redirect must keep.
std::string origin(const std::string& url) {
  auto u = prebuilt::parseURL(url);
  // A URL that does not parse yields an empty string, which can never equal the origin of one that
  // does.
  return u ? u->scheme + "://" + u->host : "";
}

std::string resolveAgainst(const std::string& base, const std::string& location) {
  if (location.find("://") != std::string::npos) return location;
  const std::string o = origin(base);
  if (location.starts_with("//")) return base.substr(0, base.find(':')) + ":" + location;
  if (location.starts_with("/")) return o + location;
  std::string path = base.substr(o.size());
  path = path.substr(0, path.find_first_of("?#"));
  return o + path.substr(0, path.rfind('/') + 1) + location;
}

}  // namespace

// The first token found wins: GITHUB_TOKEN, then GH_TOKEN, then whatever the gh command prints.
// Finding none is not an error; Do then sends its requests without an Authorization header.
GitHub GitHubFromEnv() {
  GitHub g;
  if constexpr (base::kTestHooks) {
    if (std::string api = env("NEXIL_TEST_GITHUB_API"); !api.empty()) g.API = api;
  }
  g.Token = env("GITHUB_TOKEN");
  if (g.Token.empty()) g.Token = env("GH_TOKEN");
  if (!g.Token.empty()) return g;
  auto gh = base::proc::LookPath("gh", base::proc::PathVar());
  if (!gh) return g;
  base::proc::Spec spec;
  spec.path = *gh;
  spec.argv = {"gh", "auth", "token"};
  spec.in = base::proc::Input::Null;
  spec.out = base::proc::Output::Capture;
  spec.err = base::proc::Output::Discard;
  spec.session = true;
  spec.timeout = kGhLimit;
  auto r = base::proc::Run(spec);
  // The output is trimmed because a trailing newline would otherwise end up inside the
  // Authorization header line.
  if (r.started && r.exited && r.code == 0) g.Token = trimSpace(r.out);
  return g;
}

// A null request sends no body, and a null result leaves a successful answer unparsed. The status
// is set only once a final response arrives, so callers should initialise it; a failed send leaves
// it untouched.
Result<> GitHub::Do(const std::string& method, const std::string& path, const Item* request, Item* result,
                    int* status) const {
  std::string url = API;
  if (url.ends_with('/')) url.pop_back();
  url += path;
  prebuilt::Request req;
  req.method = method;
  req.headers = {"Accept: application/vnd.github+json", "User-Agent: nexil-hub"};
  if (request) req.body = request->dump();
  // Fixed from the first URL, so every hop is compared with the API itself and not with the hop
  // before it.
  const std::string home = origin(url);
  const auto ctx = prebuilt::Context::WithTimeout(kExchangeLimit);
  const auto until = std::chrono::steady_clock::now() + kExchangeLimit;
  std::string current = url;
  for (int hop = 0;; ++hop) {
    // A fresh copy for each hop keeps the token header from piling up in req, while the 303
    // changes made to req below still carry over.
    prebuilt::Request sent = req;
    // The token goes to the API's own host only.
    if (!Token.empty() && origin(current) == home) sent.headers.push_back("Authorization: Bearer " + Token);
    prebuilt::Exchange exchange(ctx, current);
    // Rounded up to whole seconds and kept at one or more: 28.2 seconds left becomes 29, and an
    // exhausted budget becomes 1, not zero or a negative number.
    auto left = std::chrono::ceil<std::chrono::seconds>(until - std::chrono::steady_clock::now()).count();
    auto response = exchange.send(sent, static_cast<int>(std::clamp<long long>(left, 1, 900)));
    if (!response) return std::unexpected(fail(5, "github: %v", response.error().text));
    const int code = response->code;
    const std::string location = response->header("Location");
    // Hops 0 to 9 may redirect, so at most eleven requests go out. A redirect beyond that, or one
    // leaving the home origin, falls through and ends as an error, since its code is not below
    // 300.
    if ((code == 301 || code == 302 || code == 303 || code == 307 || code == 308) && !location.empty() &&
        hop < kMaxRedirects) {
      const std::string next = resolveAgainst(current, location);
      if (origin(next) == home) {
        current = next;
        // A 303 asks for the result to be fetched with a plain GET; the other codes repeat the
        // same method and body.
        if (code == 303) {
          req.method = "GET";
          req.body.clear();
        }
        continue;
      }
    }
    // Set before the checks that can fail, so a caller can tell a 404 from other errors; downloads
    // depends on this.
    if (status) *status = code;
    auto body = exchange.body(kBodyLimit);
    if (!body) return std::unexpected(fail(5, "github: %v", body.error().text));
    netdown::Response trouble{code, response->headers, current};
    if (std::string cause = netdown::Cause(trouble); !cause.empty()) return std::unexpected(Error{cause, 5});
    if (code < 300) {
      if (!result) return {};
      // Nesting is checked before parsing. The parse itself runs with exceptions off and reports
      // bad input as a discarded value, and result is assigned only after both checks pass.
      if (gofmt::TooDeep(*body)) return std::unexpected(Error{"exceeded max depth", 1});
      Item decoded = Item::parse(*body, nullptr, false);
      if (decoded.is_discarded()) return std::unexpected(Error{"invalid character in GitHub's answer", 1});
      *result = std::move(decoded);
      return {};
    }
    return std::unexpected(fail(5, "github %s %s: HTTP %d %s", method, path, code, trimSpace(*body)));
  }
}

// Finds the release by its tag to learn its id, then pages through that release's assets and sums
// their counts by item.
Result<std::map<std::string, std::int64_t>> GitHub::downloads(const std::string& repo) const {
  std::map<std::string, std::int64_t> out;
  Item release;
  int status = 0;
  if (auto r = Do("GET", "/repos/" + repo + "/releases/tags/packages", nullptr, &release, &status); !r) {
    // No such release means nothing has been counted yet, so the map is empty. A 404 on the asset
    // pages below is still an error.
    if (status == 404) return out;
    return std::unexpected(r.error());
  }
  const Item* id = release.is_object() && release.contains("id") ? &release["id"] : nullptr;
  const std::string releaseID = id && id->is_number_integer() ? std::to_string(id->get<std::int64_t>())
                                : id && id->is_number()       ? goValue(*id)
                                                              : "0";
  // Captures the item name before the version: my-tool-1.2.3-rc.1.tar.gz gives my-tool. The first
  // group is greedy, so the name may itself contain hyphens.
  static const re2::RE2 asset(R"(^(.+)-(\d+\.\d+\.\d+(?:[-+][0-9A-Za-z.-]+)?)\.tar\.gz$)");
  for (int page = 1;; ++page) {
    Item assets;
    const std::string path =
        "/repos/" + repo + "/releases/" + releaseID + "/assets?per_page=100&page=" + std::to_string(page);
    if (auto r = Do("GET", path, nullptr, &assets); !r) return std::unexpected(r.error());
    if (!assets.is_array()) break;
    for (const Item& a : assets) {
      if (!a.is_object()) continue;
      std::string name = a.contains("name") && a["name"].is_string() ? a["name"].get<std::string>() : "";
      std::string item;
      if (!re2::RE2::FullMatch(name, asset, &item)) continue;
      const Item* count = a.contains("download_count") ? &a["download_count"] : nullptr;
      // Versions of one item add up: foo-1.0.0 with 5 downloads and foo-1.1.0 with 7 give foo 12.
      if (count && count->is_number()) out[item] += count->get<std::int64_t>();
      else out[item] += 0;
    }
    // A short page is the last one. The test uses every entry received, including those skipped
    // above; exactly 200 assets cost a third, empty page.
    if (assets.size() < 100) break;
  }
  return out;
}

// The validated items decide who gets a download entry: one without downloads is still listed, and
// counts for names not among them are dropped.
Result<std::map<std::string, Stats>> Repo::Gather(const GitHub& client, const std::string& repo,
                                                  const std::vector<std::string>& relays) {
  const std::vector<entry> items = Validate({});
  auto counted = client.downloads(repo);
  if (!counted) return std::unexpected(counted.error());
  std::map<std::string, Stats> out;
  for (const entry& e : items) {
    Stats s;
    if (auto it = counted->find(e.id); it != counted->end()) s.Downloads = it->second;
    out[e.id] = s;
  }
  if (!relays.empty()) {
    auto [events, answered] = fetch(std::chrono::steady_clock::now() + kRelayLimit, relays);
    // One answering relay is enough to go on. With none, failing keeps missing votes from being
    // passed off as zeros.
    if (answered == 0) return std::unexpected(fail(5, "no relay answered: votes and installs were not counted"));
    fold(events, out, false);
  }
  return out;
}

Result<> WriteStats(const std::string& path, const std::map<std::string, Stats>& stats) {
  nlohmann::ordered_json items = nlohmann::ordered_json::object();
  // The map iterates in id order and ordered_json keeps insertion order, so the items come out
  // sorted.
  for (const auto& [id, s] : stats) items[id] = toJSON(s);
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  // The formatted time takes 20 characters and a terminator, well within 32. The literal Z holds
  // because the fields come from gmtime_r.
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &utc);
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  doc["generated"] = when;
  doc["items"] = std::move(items);
  return writeAtomic(path, gofmt::MarshalIndent(doc, "", " ", gofmt::HTML::Escape) + "\n");
}

}  // namespace nexil::hub
