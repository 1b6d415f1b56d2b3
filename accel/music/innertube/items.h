// The two item shapes the music panel reads, the track (something to
// play) and the card (a page to open), and the rows of playlist, album and
// library song lists.
#pragma once

#include "accel/music/innertube/json.h"

namespace accel::innertube {

Json track(const Json& item);
// A card, or the item's track when it has a video id or no id to open.
Json card(const Json& item);
// The tracks with a video id, one line each, then {"_done":true,"count":N}.
void emit_tracks(const Json& items);
// The rows of a list of "musicResponsiveListItemRenderer" elements.
Json playlist_items(const Json& rows, bool album_page, bool collaborative);

}  // namespace accel::innertube
