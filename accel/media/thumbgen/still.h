// Video stills: one representative JPEG frame of a video (or the first
// frame of any other media file) at a path the caller chooses, with a
// stamp file <output>.nexil-cache naming the source and the output it
// belongs to, so that a still still current costs no decoding.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "accel/media/thumbgen/media.h"

namespace accel::thumbgen {

// The identity of a regular file (links followed). The change time is in
// it, so a rename or chmod of the source makes its products stale.
struct SourceStamp {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_sec = 0;
  std::int64_t mtime_nsec = 0;
  std::int64_t ctime_sec = 0;
  std::int64_t ctime_nsec = 0;

  std::string identity() const;
  bool operator==(const SourceStamp&) const = default;
};

// "not a regular file" for anything else.
Result<SourceStamp> source_stamp(const std::string& path);

// Whether the still at `output` was made from the source of `stamp` and
// is still the file it was.
bool still_current(const std::string& output, const SourceStamp& stamp);

// mp4, mkv, avi, mov or webm in any ASCII case.
bool is_video(std::string_view path);

// Makes the still unless it is current (or always, with `again`).
Result<void> video_still(const std::string& source, const std::string& output, bool again);

// video-still-native [--again] SOURCE OUTPUT, or --capability.
int still_cli(std::span<const std::string> args);

}  // namespace accel::thumbgen
