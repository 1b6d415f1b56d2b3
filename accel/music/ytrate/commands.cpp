#include <algorithm>
#include <limits>
#include <set>

#include "accel/music/innertube/client.h"
#include "accel/music/innertube/read.h"
#include "accel/music/innertube/settings.h"
#include "accel/music/ytmusic_auth/jar.h"
#include "accel/runtime/net/quote.h"
#include "accel/runtime/pyrt/re.h"
#include "accel/music/ytrate/internal/common.h"
#include "accel/music/ytrate/ytrate.h"

namespace accel::ytrate {

namespace {

using namespace detail;

constexpr std::int64_t kShortest = 30, kLongest = 900;
constexpr std::int64_t kEnough = 200;
constexpr std::size_t kDetail = 200;

const pyrt::Regex& ISO() {
  static const pyrt::Regex re = pyrt::re("^PT(?:(\\d+)H)?(?:(\\d+)M)?(?:(\\d+)S)?");
  return re;
}

std::string api(std::string_view path) {
  return innertube::build_setting("NEXIL_TEST_YTRATE_API_BASE", innertube::settings::kRatingApiBase) +
         std::string(path);
}

net::Headers bearer(const Json& token) { return {{"Authorization", "Bearer " + text_of(token, "access_token")}}; }

// A request with the bearer header: the access token goes nowhere a
// redirect points, so a redirect fails it.
std::expected<net::Response, std::string> api_request(const std::string& url, const Json& token,
                                                      const net::RequestBody& body, double timeout) {
  return net::request(url, bearer(token), body, timeout, innertube::answer_limits(), false);
}

int rate(const std::string& id, const char* rating) {
  const Json token = valid_token();
  auto r = api_request(api("/videos/rate?id=") + net::quote(id, "") + "&rating=" + rating, token, net::body::Text{""}, 10);
  if (!r) exit_with({{"error", r.error()}});
  if (r->status >= 400)
    exit_with({{"detail", body_text(r->body, kDetail)}, {"error", "HTTP " + std::to_string(r->status)}});
  print({{"rating", rating}, {"status", "ok"}, {"videoId", id}});
  return 0;
}

int check() {
  auto token = read_token_file();
  if (!token || !token->is_object()) {
    print({{"configured", false}});
    return 0;
  }
  if (text_of(*token, "access_token").empty() || text_of(*token, "refresh_token").empty()) {
    print({{"channel", ""}, {"configured", false}});
    return 0;
  }
  Json t = fresh(*token) ? *token : refresh(*token);
  std::string channel;
  if (auto r = api_request(api("/channels?part=snippet&mine=true"), t, std::monostate{}, 10)) {
    if (auto doc = innertube::parse(r->body))
      if (const std::string* title = innertube::string_at(*doc, "items/0/snippet/title")) channel = *title;
  }
  print({{"channel", channel}, {"configured", true}});
  return 0;
}

std::string thumbnail(const Json& item) {
  const Json* thumbs = innertube::at(item, "snippet/thumbnails");
  if (!thumbs || !thumbs->is_object()) return "";
  for (const char* size : {"medium", "default"}) {
    auto it = thumbs->find(size);
    if (it == thumbs->end() || !it->is_object() || it->empty()) continue;
    return text_of(*it, "url");
  }
  return "";
}

Json record(const Json& item, std::int64_t seconds) {
  const Json* snippet = innertube::at(item, "snippet");
  const Json none = Json::object();
  const Json& s = snippet ? *snippet : none;
  const std::string id = text_of(item, "id");
  auto title = s.is_object() ? s.find("title") : s.end();
  return {{"artist", text_of(s, "channelTitle")},
          {"duration", seconds},
          {"thumbnail", thumbnail(item)},
          {"title", s.is_object() && title != s.end() && title->is_string() ? title->get<std::string>() : "Unknown"},
          {"url", "https://" + ytmusic_auth::music_host() + "/watch?v=" + id},
          {"videoId", id}};
}

int fetch_liked() {
  const Json token = valid_token();
  std::int64_t count = 0;
  std::optional<std::string> page;
  // Every page token sent: a server that hands one out again would page
  // for ever, so a repeated token ends the list as a missing one does.
  std::set<std::string> sent;
  for (;;) {
    std::string url = api("/videos?part=snippet,contentDetails&myRating=like&maxResults=50");
    if (page) url += "&pageToken=" + net::quote(*page, "");
    auto r = api_request(url, token, std::monostate{}, 15);
    if (!r) {
      print({{"_error", r.error()}});
      break;
    }
    if (r->status >= 400) {
      print({{"_error", "HTTP " + std::to_string(r->status)}, {"detail", body_text(r->body, kDetail)}});
      break;
    }
    auto doc = innertube::parse(r->body);
    if (!doc) {
      print({{"_error", doc.error()}});
      break;
    }
    if (const Json* items = innertube::at(*doc, "items"); items && items->is_array()) {
      for (const Json& item : *items) {
        const std::string* d = innertube::string_at(item, "contentDetails/duration");
        const auto seconds = iso_seconds(d ? std::string_view(*d) : std::string_view("PT0S"));
        if (!seconds || *seconds < kShortest || *seconds > kLongest) continue;
        print(record(item, *seconds));
        ++count;
      }
    }
    const std::string next = text_of(*doc, "nextPageToken");
    if (next.empty() || count >= kEnough || sent.contains(next)) break;
    sent.insert(next);
    page = next;
  }
  print({{"_done", true}, {"count", count}});
  return 0;
}

std::int64_t group_number(const std::optional<std::string_view>& g) {
  if (!g || g->empty() || !std::all_of(g->begin(), g->end(), [](char c) { return c >= '0' && c <= '9'; })) return 0;
  std::int64_t v = 0;
  for (char c : *g) {
    if (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, c - '0', &v)) return 0;
  }
  return v;
}

std::int64_t sat_mul(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<std::int64_t>::max() : r;
}

}  // namespace

std::optional<std::int64_t> iso_seconds(std::string_view text) {
  auto m = ISO().search(text, 0);
  if (!m) return std::nullopt;
  return sat_add(sat_add(sat_mul(group_number(m->group(1)), 3600), sat_mul(group_number(m->group(2)), 60)),
                 group_number(m->group(3)));
}

namespace {

using Args = std::span<const std::string>;

struct Command {
  std::string_view word;
  std::size_t words;  // with the command word; 0: any number
  int (*run)(Args);
};

constexpr Command kCommands[] = {
    {"like", 2, [](Args a) { return rate(a[1], "like"); }},
    {"unlike", 2, [](Args a) { return rate(a[1], "none"); }},
    {"check", 0, [](Args) { return check(); }},
    {"setup-request", 3, [](Args a) { return setup_request(a[1], a[2]); }},
    {"setup-poll", 4, [](Args a) { return setup_poll(a[1], a[2], a[3]); }},
    {"fetch-liked", 0, [](Args) { return fetch_liked(); }},
};

}  // namespace

int run_cli(std::span<const std::string> args) {
  if (args.empty()) exit_with({{"error", "Usage: nexil-accel ytmusic-rate <command> [args]"}});
  for (const Command& c : kCommands)
    if (c.word == args[0] && (c.words == 0 || c.words == args.size())) return c.run(args);
  std::string all;
  for (const std::string& a : args) all += (all.empty() ? "" : " ") + a;
  exit_with({{"error", "Unknown command: " + all}});
}

}  // namespace accel::ytrate
