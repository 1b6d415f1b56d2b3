// The cava target: one managed block of cava's configuration kept in step
// with the shell's bar layout, frame rate, audio input and colours (from
// the palette, boosted, or from the cover of the music now playing).
// Everything outside the block stays as the user wrote it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accel/theming/app_theming/paths.h"

namespace accel::cava_target {

using app_theming::Json;
using app_theming::Paths;
using app_theming::Result;

// The capture cava is told to use: its input method and source name.
struct Input {
  bool pipewire = false;
  std::string source;
  bool operator==(const Input&) const = default;
};

// The body of the target; takes its own lock.
Result<void> run(const Paths& paths, const Json& config);

// The member `key` of the settings object as text: the default when the
// settings are no object or the member is missing or null; "invalid Cava
// <key>" for another type or a text with a control character.
Result<std::string> text_setting(const Json& settings, std::string_view key, std::string_view fallback);
// The same for a signed 64-bit integer, given as a JSON integer or as a
// decimal text.
Result<std::int64_t> int_setting(const Json& settings, std::string_view key, std::int64_t fallback);

// The text with its managed blocks replaced by `block`: the first block
// takes its place and the others go; without a block it is appended after
// an empty line. An empty block removes them all.
Result<std::string> replace_block(std::string_view text, std::string_view block);

// 1 to `count` colours "#rrggbb" for the colour source.
Result<std::vector<std::string>> gradient(const Paths& paths, const Json& palette, std::string_view source,
                                          std::size_t count);

// The audio source to capture. A pactl that is missing or fails counts as
// no answer; one stopped at its time limit is the only error.
Result<Input> input();

// "cover-v1:<count>:<dev>:<ino>:<size>:<mtime>:<mtime ns>:<ctime>:<ctime ns>"
// of the cover image, links followed.
Result<std::string> stamp(const std::string& cover, std::size_t count);

namespace detail {

// The audio helpers' choice of capture source for a desktop entry and a
// JSON list of blocked apps; none when no source qualifies.
// An error only for a pactl stopped at its limit.
using ResolveAudioSource =
    std::function<Result<std::optional<Input>>(const std::string& desktop_entry, const std::string& blocked_apps)>;
// Up to `count` distinct colours "#rrggbb" of the image, or why it could
// not be read.
using ExtractCoverColors =
    std::function<std::expected<std::vector<std::string>, std::string>(const std::string& image, std::size_t count)>;

// Tests put their stand-ins here; an empty function brings the default back.
void set_resolve_audio_source(ResolveAudioSource fn);
void set_extract_cover_colors(ExtractCoverColors fn);

}  // namespace detail

}  // namespace accel::cava_target
