// The search command's operation: the request, the result shelves, the
// rows as items of the chosen kind and the continuation pages toward 25.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "accel/music/innertube/client.h"

namespace accel::innertube {

// The "params" value of a filter word ("songs" for any word not listed).
std::string_view search_params(std::string_view filter);
// The item kind of a filter word.
std::string search_kind(std::string_view filter);
// One of the seven filter words, else "songs".
std::string_view search_filter(std::string_view word);

std::expected<Json, std::string> search(Client& client, std::string_view query, std::string_view filter);
Json album_playlist_id(const Json& row);

}  // namespace accel::innertube
