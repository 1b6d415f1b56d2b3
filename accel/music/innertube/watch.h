// The up-next queue the service builds around one video (its radio), and
// the browse id of the video's lyrics page found beside it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "accel/music/innertube/client.h"

namespace accel::innertube {

struct Radio {
  Json rows = Json::array();
  std::optional<std::string> lyrics_browse_id;
};

std::expected<Radio, std::string> watch_playlist(Client& client, std::string_view video_id, std::int64_t wanted);
Json watch_tracks(const Json& items);

}  // namespace accel::innertube
