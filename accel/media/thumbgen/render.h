// One thumbnail made: the source fitted inside N x N, in process for the
// common still formats, through ffmpeg for videos and magick for the rest,
// written to a temporary sibling under the thumbnail's lock and renamed
// into place only while the source is unchanged.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace accel::thumbgen {

// True only when a new thumbnail was put in place. Prints nothing.
bool generate_thumbnail(const std::string& source, const std::string& thumbnail, int size, bool replace);

namespace detail {
// Test seam: told the width and height of every image decoded in process,
// before it is scaled. Returns the previous observer.
using DecodeObserver = std::function<void(std::uint32_t width, std::uint32_t height)>;
DecodeObserver set_decode_observer(DecodeObserver observer);
}  // namespace detail

}  // namespace accel::thumbgen
