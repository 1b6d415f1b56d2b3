// Playback previews of video wallpapers: a light H.264 MP4 no taller and
// no faster than asked (VAAPI first, then libx264), or a symbolic link to
// the source when it already fits, under a three-line stamp
// <output>.nexil-cache that says whether it is still current.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "accel/media/thumbgen/still.h"

namespace accel::thumbgen {

// Whether the preview at `output` is the product of the source of `stamp`
// under `profile` and is still the file it was.
bool playback_current(const std::string& output, const SourceStamp& stamp, const std::string& profile);

// One line of ffprobe's csv answer: width, height and the average rate.
struct ProbeLine {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> rate;  // numerator, denominator (not 0)
};
std::optional<ProbeLine> parse_probe_line(std::string_view text);

// What a build does with the probe: nothing but a link, or an encode.
struct PlaybackPlan {
  bool encode = false;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::string qp;
  std::string crf;
  std::string fps;  // "fps=N," or empty
};
PlaybackPlan plan_playback(const ProbeLine& probe, std::uint64_t max_height, std::uint64_t max_fps, bool glyph);

// The ffmpeg words of attempt 1, 2 (with `node`) or 3.
std::vector<std::string> playback_attempt(int attempt, const std::string& node, const std::string& source,
                                          const PlaybackPlan& plan, const std::string& video);

// video-playback-native [--check|--again] SOURCE OUTPUT MAX_HEIGHT [MAX_FPS] [glyph], or --capability.
int playback_cli(std::span<const std::string> args);

namespace detail {
// The directory whose renderD* entries are the render nodes (/dev/dri;
// test builds read NEXIL_TEST_RENDER_NODE_DIR).
std::string render_node_dir();
}  // namespace detail

}  // namespace accel::thumbgen
