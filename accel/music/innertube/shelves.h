// Shelves of the home feed, album and playlist cards, and the items of the
// library's album and artist lists.
#pragma once

#include <optional>

#include "accel/music/innertube/json.h"

namespace accel::innertube {

Json mixed_content(const Json& sections);
Json parse_album(const Json& renderer);
Json parse_playlist(const Json& renderer);
std::optional<Json> library_album_card(const Json& element);
std::optional<Json> library_artist_card(const Json& element);

}  // namespace accel::innertube
