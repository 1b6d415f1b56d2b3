// Readers of the music web API's answers: paths into the renderer trees,
// list-row columns, thumbnails, artist lists and the classification of a
// subtitle line's runs. None of them fails: a miss is null, "", an empty
// list or a missing member.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "accel/music/innertube/json.h"
#include "accel/runtime/pyrt/re.h"

namespace accel::innertube {

// The value at a slash-separated path, inside `value`; none when it does
// not resolve.
const Json* at(const Json& value, std::string_view path);
// The string at a path, if it is one.
const std::string* string_at(const Json& value, std::string_view path);
// The same as a value: null when it is none.
Json text_at(const Json& value, std::string_view path);
// The member `key` of `value`, when it is an object that has it.
const Json* member(const Json& value, std::string_view key);
// A copy of the member when `value` is an object that has it, else `fallback`.
Json get_or(const Json& value, std::string_view key, Json fallback);
Json or_null(const Json* value);
// The ASCII digits of the text as one number; none without a digit or
// above the signed 64-bit range.
std::optional<std::int64_t> to_int(std::string_view s);

// "flexColumns/<i>/musicResponsiveListItemFlexColumnRenderer" when it has "text/runs".
const Json* flex_column(const Json& row, std::size_t i);
const std::string* item_text(const Json& row, std::size_t i);

std::string best_thumb(const Json* thumbnails);
std::string artist_names(const Json& item);
// {"id","name"} for runs 0, 2, 4, …
Json artists_runs(const Json& runs);
std::optional<std::int64_t> parse_duration(std::string_view s);
void subtitle_kind(const Json& renderer, Json& obj);

bool is_views(std::string_view text);
namespace is_views_patterns {
const pyrt::Regex& PREFIX();
const pyrt::Regex& DIGIT();
}  // namespace is_views_patterns

struct Run {
  enum class Kind { Album, Artist, Duration, Year, Views };
  Kind kind = Kind::Artist;
  Json ref;          // Album, Artist: {"id","name"}
  std::string text;  // Duration, Year
};
Run song_run(const Json& run);
namespace song_run_patterns {
const pyrt::Regex& DURATION();
const pyrt::Regex& YEAR();
}  // namespace song_run_patterns

// The song-run object of a list of runs (not an array: none).
Json song_runs(const Json& runs, bool skip_label);
Json parse_single(const Json& renderer);

// Members of `from` set into the object `into`, replacing those of the same name.
void merge(Json& into, const Json& from);

}  // namespace accel::innertube
