#include "accel/music/innertube/cli.h"

#include <charconv>
#include <cstdint>
#include <string_view>

#include "accel/runtime/entry/entry.h"
#include "accel/music/innertube/commands.h"
#include "accel/music/innertube/items.h"
#include "accel/music/innertube/lyrics.h"
#include "accel/music/innertube/output.h"
#include "accel/music/innertube/pages.h"
#include "accel/music/innertube/search.h"

namespace accel::innertube {

namespace {

using Args = std::span<const std::string>;
using Body = void (*)(Args);

template <class T>
T or_fail(std::expected<T, std::string> result, std::string_view message) {
  if (!result) fail(message, result.error());
  return std::move(*result);
}

void cmd_ping(Args) {
  { Yt yt = Yt::create(); }
  Json out = Json::object();
  out["available"] = true;
  out["version"] = "nexil-accel " + std::string(nexil_accel::kVersion);
  emit(out);
}

std::int64_t home_count(Args args) {
  if (args.empty()) return 3;
  std::string_view s = args[0];
  if (s.starts_with('+')) s.remove_prefix(1);
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc{} || end != s.data() + s.size() || args[0].starts_with("+-")) return 3;
  return v;
}

void cmd_home(Args args) {
  const std::int64_t count = home_count(args);
  Yt yt = Yt::create();
  auto shelves = or_fail(yt.call<Json>([count](Client& c) { return home(c, count); },
                                       [](const Json& s) { return !s.empty(); }),
                         "home failed");
  emit(home_object(shelves));
}

void cmd_search(Args args) {
  const std::string query = args[0];
  const std::string_view filter = search_filter(args.size() > 1 ? std::string_view(args[1]) : std::string_view());
  Yt yt = Yt::create();
  auto items = or_fail(yt.call<Json>([&](Client& c) { return search(c, query, filter); },
                                     [](const Json& s) { return !s.empty(); }),
                       "search failed");
  std::int32_t count = 0;
  for (const Json& item : items) {
    Json c = card(item);
    if (c.is_object()) {
      auto type = c.find("type");
      bool song = type != c.end() && type->is_string() && type->get_ref<const std::string&>() == "song";
      auto vid = c.find("videoId");
      if (song && (vid == c.end() || is_empty(*vid))) continue;
    }
    emit(c);
    ++count;
  }
  emit_done(count);
}

void cmd_artist(Args args) {
  const std::string id = args[0];
  Yt yt = Yt::create();
  emit(or_fail(yt.call<Json>([&](Client& c) { return artist(c, id); }, [](const Json&) { return true; }),
               "artist failed"));
}

void cmd_album(Args args) {
  const std::string id = args[0];
  Yt yt = Yt::create();
  emit(or_fail(yt.call<Json>([&](Client& c) { return album(c, id); }, [](const Json&) { return true; }),
               "album failed"));
}

void cmd_playlist(Args args) {
  const std::string id = args[0];
  Yt yt = Yt::create();
  Playlist p = or_fail(yt.call<Playlist>([&](Client& c) { return playlist(c, id); },
                                         [](const Playlist&) { return true; }),
                       "playlist failed");
  p.header["_meta"] = true;
  emit(p.header);
  emit_tracks(p.rows);
}

struct Command {
  std::string_view word;
  std::size_t min;
  Body body;
};

constexpr Command kCommands[] = {
    {"ping", 0, cmd_ping},
    {"home", 0, cmd_home},
    {"search", 1, cmd_search},
    {"song", 1, cmd_song},
    {"radio", 1, cmd_radio},
    {"artist", 1, cmd_artist},
    {"album", 1, cmd_album},
    {"playlist", 1, cmd_playlist},
    {"library", 1, cmd_library},
    {"rate", 2, cmd_rate},
    {"lyrics", 1, cmd_lyrics},
    {"connect", 0, cmd_connect},
    {"connect-manual", 1, cmd_connect_manual},
    {"disconnect", 0, cmd_disconnect},
    {"logout", 0, cmd_logout},
    {"auth-status", 0, cmd_auth_status},
    {"detect-browsers", 0, cmd_detect_browsers},
    {"oauth-request", 0, cmd_oauth_request},
    {"oauth-poll", 1, [](Args a) { cmd_oauth_poll(a[0]); }},
};

}  // namespace

int run_cli(Args args) {
  if (args.empty()) fail("Usage: nexil-accel innertube <command> [args]");
  const std::string& word = args[0];
  Args rest = args.subspan(1);
  for (const Command& c : kCommands) {
    if (c.word != word) continue;
    if (rest.size() < c.min) fail("'" + word + "' needs " + std::to_string(c.min) + " argument(s)");
    c.body(rest);
    return 0;
  }
  fail("Unknown command: " + word);
}

}  // namespace accel::innertube
