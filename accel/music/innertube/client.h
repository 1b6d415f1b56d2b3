// The client of the music web API: one POST a call under "/youtubei/v1/",
// with the visitor id, the dated client context and the headers of the
// way it is signed in (none, browser cookies, or an OAuth token renewed
// when it is about to expire), and the two styles of continuation paging.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "accel/music/innertube/json.h"
#include "accel/runtime/net/request.h"
#include "base/file_writer.h"

namespace accel::innertube {

// A build setting's value; test builds take `test_variable` instead when
// it is set and not empty.
std::string build_setting(const char* test_variable, std::string_view value);

// "https://" and the host; test builds take NEXIL_TEST_INNERTUBE_ORIGIN.
std::string origin();
// The OAuth token endpoint; test builds take NEXIL_TEST_INNERTUBE_TOKEN_URL.
std::string token_url();

inline constexpr std::string_view kWindowsAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:88.0) Gecko/20100101 Firefox/88.0";
inline constexpr std::string_view kLinuxAgent =
    "Mozilla/5.0 (X11; Linux x86_64; rv:120.0) Gecko/20100101 Firefox/120.0";
inline constexpr double kTimeout = 30;
// What one answer of a music service may cost in bytes; a real one is far
// below.
inline constexpr std::size_t kAnswerBytes = std::size_t{64} << 20;
// The whole of one call to the music web API or the OAuth host.
inline constexpr std::chrono::milliseconds kAnswerDeadline = std::chrono::seconds(60);
// The limits of one answer of the music client's services: kAnswerBytes,
// and `deadline` for the whole call (test builds take it from
// NEXIL_TEST_MUSIC_DEADLINE_MS when that is set).
net::Limits answer_limits(std::chrono::milliseconds deadline = kAnswerDeadline);
inline constexpr std::int64_t kRenewalMargin = 60;

using HeaderList = std::vector<std::pair<std::string, std::string>>;
HeaderList base_headers();

struct Anonymous {};
struct Cookies {
  std::string cookie_header;
  std::string sapisid;
};
struct OAuth {
  std::string client_id;
  std::string client_secret;
  std::optional<std::string> token_path;  // where a renewed token goes; none: nowhere
  Json token = Json::object();
  // What token_path held when the token was read: a renewal replaces the
  // file only while it still holds exactly these bytes.
  std::optional<std::string> token_bytes;
};
using ClientAuth = std::variant<Anonymous, Cookies, OAuth>;

// A page parser: its argument and the raw items of one page to the items
// it makes (an array).
using PageParser = Json (*)(const Json& arg, const Json& items);

class Client {
 public:
  explicit Client(ClientAuth auth = Anonymous{}) : auth(std::move(auth)) {}

  std::optional<std::string> visitor;  // none: not fetched yet
  ClientAuth auth;

  std::expected<Json, std::string> send(std::string_view endpoint, const Json& body, std::string_view extra_query);

  // The older style: pages named by "continuations" of `first`.
  std::expected<Json, std::string> continuations(std::string_view endpoint, const Json& body, const Json& first,
                                                 std::string_view node, std::int64_t limit, std::string_view kind,
                                                 const Json& arg, PageParser parser);
  // The 2025 style: the token in the last item of a list.
  std::expected<Json, std::string> continuations_2025(const Json& items, std::int64_t limit, const Json& arg,
                                                      PageParser parser);

 private:
  std::expected<void, std::string> fetch_visitor();
  std::expected<void, std::string> renew(OAuth& oauth);
  std::expected<HeaderList, std::string> headers();
};

// How the sign-ins' token files are written: through base's one writer,
// owner-only and durable (a cut file would lose the sign-in), a symbolic
// link at the name replaced by the file and never written through. Each
// caller adds the check its own file needs.
base::WriteOptions token_file_options();
// A token file's bytes: the object as two-space-indented JSON.
std::string token_file_text(const Json& token);

// The limit of a continuation: `target` less the `have` items already
// read, where a target from the command line may be any 64-bit number
// (the least one when the difference would not fit).
std::int64_t remaining(std::int64_t target, std::size_t have);

// The form POST to the OAuth endpoints.
std::expected<Json, std::string> oauth_post(const std::string& url,
                                            const std::vector<std::pair<std::string, std::string>>& fields,
                                            const std::string& client_id);

// The "context" member of every request body, dated by the UTC clock.
Json request_context();

// The visitor id of the visitor page: "VISITOR_DATA" of its first
// ytcfg.set({...}); call, "" without one; an error when that group is not JSON.
std::expected<std::string, std::string> visitor_data(std::string_view page);

// The signed-in client, then an anonymous one made on first need.
class Yt {
 public:
  static Yt create();

  std::optional<Client> signed_in;
  std::optional<Client> anonymous;

  template <class T>
  std::expected<T, std::string> call(const std::function<std::expected<T, std::string>(Client&)>& op,
                                     const std::function<bool(const T&)>& accept) {
    if (signed_in) {
      auto result = op(*signed_in);
      if (result && accept(*result)) return result;
    }
    if (!anonymous) anonymous.emplace(Anonymous{});
    return op(*anonymous);
  }
};

namespace detail {
// Runs just before a renewed token file is checked and takes the name
// (tests change the file there).
inline std::function<void()> before_token_verify;
}  // namespace detail

}  // namespace accel::innertube
