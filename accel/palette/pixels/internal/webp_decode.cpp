// WebP through libwebp. A still file is decoded directly; an animated one
// (and any WebP the direct route gave up on) through the animation
// decoder, whose first frame is what the image package shows.
#include <webp/decode.h>
#include <webp/demux.h>

#include "accel/palette/pixels/internal/decoders.h"

namespace accel::pixels::detail {

// Reads the header first, so that the size is checked before the buffer is allocated. Any failure
// gives nullopt and drops the partly filled buffer; decode_as then tries the general decoder.
std::optional<Load> webp_route(Bytes file) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(file.data(), file.size(), &features) != VP8_STATUS_OK) return std::nullopt;
  if (!within_limit(static_cast<std::uint64_t>(features.width), static_cast<std::uint64_t>(features.height)))
    return std::nullopt;
  Load load;
  load.width = static_cast<std::uint32_t>(features.width);
  load.height = static_cast<std::uint32_t>(features.height);
  load.channels = features.has_alpha ? 4 : 3;
  // Bytes per row without padding, 40 for ten pixels with alpha. It must match the buffer size
  // computed next, because libwebp checks the two against each other.
  int stride = features.width * static_cast<int>(load.channels);
  load.data.resize(std::size_t{load.width} * load.height * load.channels);
  std::uint8_t* ok =
      load.channels == 4
          ? WebPDecodeRGBAInto(file.data(), file.size(), load.data.data(), load.data.size(), stride)
          : WebPDecodeRGBInto(file.data(), file.size(), load.data.data(), load.data.size(), stride);
  if (!ok) return std::nullopt;
  return load;
}

std::optional<Load> webp_anim_decode(Bytes file) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(file.data(), file.size(), &features) != VP8_STATUS_OK) return std::nullopt;
  // The decoder allocates its canvas up front: check before creating it.
  if (!within_limit(static_cast<std::uint64_t>(features.width), static_cast<std::uint64_t>(features.height)))
    return std::nullopt;
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return std::nullopt;
  // Fixes four bytes per pixel in R, G, B, A order, which the copies below rely on even for files
  // without alpha.
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  // Only points at the file's bytes, which must stay in place until the decoder is deleted.
  WebPData data{file.data(), file.size()};
  WebPAnimDecoder* dec = WebPAnimDecoderNew(&data, &options);
  if (!dec) return std::nullopt;
  std::optional<Load> out;
  WebPAnimInfo info;
  std::uint8_t* frame = nullptr;
  int timestamp = 0;
  // The canvas size is checked again from the decoder's own information before the first frame is
  // composited; later frames are not requested.
  if (WebPAnimDecoderGetInfo(dec, &info) && within_limit(info.canvas_width, info.canvas_height) &&
      WebPAnimDecoderGetNext(dec, &frame, &timestamp) && frame) {
    Load load;
    load.width = info.canvas_width;
    load.height = info.canvas_height;
    std::size_t pixels = std::size_t{load.width} * load.height;
    if (features.has_alpha) {
      load.channels = 4;
      // The frame belongs to the decoder, so its pixels are copied out before the delete below.
      load.data.assign(frame, frame + pixels * 4);
    } else {
      load.channels = 3;
      load.data.resize(pixels * 3);
      // Without alpha the fourth byte of each pixel is dropped: pixel 2 moves from offset 8 to
      // offset 6.
      for (std::size_t i = 0; i < pixels; ++i) {
        load.data[i * 3] = frame[i * 4];
        load.data[i * 3 + 1] = frame[i * 4 + 1];
        load.data[i * 3 + 2] = frame[i * 4 + 2];
      }
    }
    out = std::move(load);
  }
  // The failed checks above do not return early but leave `out` empty and arrive here, so the
  // decoder is released for them too.
  WebPAnimDecoderDelete(dec);
  return out;
}

}  // namespace accel::pixels::detail
