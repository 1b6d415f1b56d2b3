// The browse pages: the start page's shelves, an artist, an album and a
// playlist (its header and its rows, continued toward 200).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "accel/music/innertube/client.h"

namespace accel::innertube {

std::expected<Json, std::string> home(Client& client, std::int64_t count);
std::expected<Json, std::string> artist(Client& client, std::string_view id);
std::expected<Json, std::string> album(Client& client, std::string_view id);
struct Playlist {
  Json header;  // "thumbnail", "title", "trackCount"
  Json rows;
};
std::expected<Playlist, std::string> playlist(Client& client, std::string_view id);

// The artist and album objects of an answer already fetched.
std::expected<Json, std::string> artist_page(const Json& answer);
std::expected<Json, std::string> album_page(const Json& answer);

// {"shelves":[{"items","title"}]} of the home shelves.
Json home_object(const Json& shelves);

}  // namespace accel::innertube
