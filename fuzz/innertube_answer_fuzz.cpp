// Answers of the music web API, as bytes and then mutated as a document
// (members dropped, types swapped, arrays emptied, chosen by the input's
// last bytes), through the JSON reader and every reader of rows, cards,
// shelves, queues and pages. Nothing may crash or throw; readers end in a
// miss, never an error.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "accel/music/innertube/items.h"
#include "accel/music/innertube/json.h"
#include "accel/music/innertube/pages.h"
#include "accel/music/innertube/read.h"
#include "accel/music/innertube/shelves.h"
#include "accel/music/innertube/watch.h"

namespace {

using accel::innertube::Json;

// A deterministic walk that changes one node in every `every` it visits.
void mutate(Json& v, std::uint32_t& state, std::uint32_t every, std::size_t depth = 0) {
  if (depth > 200) return;
  state = state * 1103515245u + 12345u;
  if (every && (state >> 16) % every == 0) {
    switch ((state >> 8) % 4) {
      case 0: v = nullptr; return;
      case 1: v = v.is_array() ? Json::object() : Json::array(); return;
      case 2: v = "x"; return;
      default: if (v.is_array() || v.is_object()) v.clear(); return;
    }
  }
  if (v.is_object()) {
    std::vector<std::string> drop;
    for (auto it = v.begin(); it != v.end(); ++it) {
      state = state * 1103515245u + 12345u;
      if (every && (state >> 16) % (every * 2) == 0) drop.push_back(it.key());
      else mutate(it.value(), state, every, depth + 1);
    }
    for (auto& k : drop) v.erase(k);
  } else if (v.is_array()) {
    for (auto& e : v) mutate(e, state, every, depth + 1);
  }
}

// Every array in the document through the list readers.
void walk(const Json& v, std::size_t depth = 0) {
  using namespace accel::innertube;
  if (depth > 200) return;
  if (v.is_array()) {
    (void)mixed_content(v);
    (void)playlist_items(v, depth % 2 == 0, depth % 3 == 0);
    (void)watch_tracks(v);
    (void)song_runs(v, depth % 2 == 1);
    (void)artists_runs(v);
    (void)best_thumb(&v);
  }
  if (v.is_object() || v.is_array()) {
    (void)card(v);
    (void)track(v);
    (void)parse_album(v);
    (void)parse_playlist(v);
    (void)parse_single(v);
    (void)library_album_card(v);
    (void)library_artist_card(v);
    (void)flex_column(v, 1);
    for (const auto& e : v) walk(e, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace accel::innertube;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = parse(text);
  if (!doc) return 0;
  std::uint32_t state = size >= 4 ? static_cast<std::uint32_t>(data[size - 1]) << 8 | data[size - 2] : 7;
  std::uint32_t every = size >= 3 ? 1 + data[size - 3] % 16 : 0;
  Json mutated = *doc;
  mutate(mutated, state, every);
  for (const Json* d : {&*doc, &mutated}) {
    (void)dump(*d);
    (void)artist_page(*d);
    (void)album_page(*d);
    (void)home_object(mixed_content(d->is_object() ? Json(*d) : Json::array()));
    walk(*d);
  }
  return 0;
}
