// GIF through giflib's record interface, composited the way the image
// package shows a file's second frame: the first frame on a canvas of the
// first frame's transparent index (else index 0), the first frame's
// disposal applied in index space, the result through the first frame's
// palette, then the second frame's opaque pixels through its own palette.
// Only two frames are ever read, so long animations cost nothing.
#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "accel/palette/pixels/internal/decoders.h"

namespace accel::pixels::detail {
namespace {

struct Input {
  const std::uint8_t* data;
  std::size_t left;
};

extern "C" int on_gif_read(GifFileType* gif, GifByteType* out, int n) {
  auto* in = static_cast<Input*>(gif->UserData);
  std::size_t take = std::min(in->left, static_cast<std::size_t>(n < 0 ? 0 : n));
  std::memcpy(out, in->data, take);
  in->data += take;
  in->left -= take;
  return static_cast<int>(take);
}

// Entries past the end of a palette (or every entry, without one) are the
// grey ramp the image package fills palettes with.
using Palette = std::array<std::array<std::uint8_t, 3>, 256>;

Palette palette_of(const ColorMapObject* map) {
  Palette p;
  for (int i = 0; i < 256; ++i) {
    auto v = static_cast<std::uint8_t>(i);
    p[static_cast<std::size_t>(i)] = {v, v, v};
  }
  if (map && map->Colors) {
    int n = std::min(map->ColorCount, 256);
    for (int i = 0; i < n; ++i)
      p[static_cast<std::size_t>(i)] = {map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue};
  }
  return p;
}

struct Frame {
  int left = 0, top = 0, width = 0, height = 0;
  int transparency = -1;
  int disposal = 0;
  Palette palette;
  std::vector<std::uint8_t> indices;  // width x height, rows in display order
};

// The rows of an interlaced frame arrive in four passes.
std::vector<int> row_order(int height, bool interlaced) {
  std::vector<int> rows;
  rows.reserve(static_cast<std::size_t>(height));
  if (!interlaced) {
    for (int y = 0; y < height; ++y) rows.push_back(y);
    return rows;
  }
  static constexpr int kStart[] = {0, 4, 2, 1};
  static constexpr int kStep[] = {8, 8, 4, 2};
  for (int p = 0; p < 4; ++p)
    for (int y = kStart[p]; y < height; y += kStep[p]) rows.push_back(y);
  return rows;
}

enum class Next { Frame, End, Error };

// Reads up to and including the next frame's pixels; a frame whose own
// area is over the pixel limit is an error.
Next read_frame(GifFileType* gif, Frame& f) {
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return Next::Error;
    if (type == TERMINATE_RECORD_TYPE) return Next::End;
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) return Next::Error;
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
        int flags = ext[1];
        if (flags & 1) f.transparency = ext[4];
        int dispose = (flags >> 2) & 7;
        if (dispose) f.disposal = dispose;
      }
      while (ext) {
        if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) return Next::Error;
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif) == GIF_ERROR) return Next::Error;
    const GifImageDesc& d = gif->Image;
    f.left = d.Left;
    f.top = d.Top;
    f.width = d.Width;
    f.height = d.Height;
    f.palette = palette_of(d.ColorMap ? d.ColorMap : gif->SColorMap);
    if (f.width <= 0 || f.height <= 0) {
      // Nothing to show, but the data must still be stepped over.
      int size = 0;
      GifByteType* block = nullptr;
      if (DGifGetCode(gif, &size, &block) == GIF_ERROR) return Next::Error;
      while (block)
        if (DGifGetCodeNext(gif, &block) == GIF_ERROR) return Next::Error;
      return Next::Frame;
    }
    if (!within_limit(static_cast<std::uint64_t>(f.width), static_cast<std::uint64_t>(f.height)))
      return Next::Error;
    std::size_t w = static_cast<std::size_t>(f.width);
    f.indices.assign(w * static_cast<std::size_t>(f.height), 0);
    for (int y : row_order(f.height, d.Interlace))
      if (DGifGetLine(gif, f.indices.data() + w * static_cast<std::size_t>(y), f.width) == GIF_ERROR)
        return Next::Error;
    return Next::Frame;
  }
}

}  // namespace

std::optional<Load> gif_decode(Bytes file, bool first_only) {
  Input input{file.data(), file.size()};
  int err = 0;
  GifFileType* gif = DGifOpen(&input, on_gif_read, &err);
  if (!gif) return std::nullopt;

  std::optional<Load> out;
  Frame first;
  if (read_frame(gif, first) == Next::Frame) {
    // The canvas is the logical screen, grown to hold the first frame.
    std::uint64_t cw = std::max<std::uint64_t>(static_cast<std::uint64_t>(gif->SWidth),
                                               static_cast<std::uint64_t>(first.left) + static_cast<std::uint64_t>(first.width));
    std::uint64_t ch = std::max<std::uint64_t>(static_cast<std::uint64_t>(gif->SHeight),
                                               static_cast<std::uint64_t>(first.top) + static_cast<std::uint64_t>(first.height));
    if (within_limit(cw, ch)) {
      std::size_t width = cw, height = ch;
      std::vector<std::uint8_t> canvas(width * height,
                                       static_cast<std::uint8_t>(first.transparency >= 0 ? first.transparency : 0));
      auto fill_rect = [&](const Frame& f, auto&& put) {
        for (int y = 0; y < f.height; ++y)
          for (int x = 0; x < f.width; ++x) {
            std::size_t cx = static_cast<std::size_t>(f.left + x), cy = static_cast<std::size_t>(f.top + y);
            if (cx < width && cy < height) put(cy * width + cx, static_cast<std::size_t>(y) * f.width + x);
          }
      };
      fill_rect(first, [&](std::size_t c, std::size_t i) { canvas[c] = first.indices[i]; });

      Frame second;
      bool have_second = !first_only && read_frame(gif, second) == Next::Frame;
      if (have_second) {
        // The first frame's disposal, as the image package applies it
        // when it moves on: restore-to-background fills with the
        // transparent index, else the background index; restore-to-
        // previous has nothing before the first frame but transparency.
        int fill = -1;
        if (first.disposal == 2)
          fill = first.transparency >= 0 ? first.transparency : (gif->SColorMap ? gif->SBackGroundColor : 0);
        else if (first.disposal >= 3 && first.transparency >= 0)
          fill = first.transparency;
        if (fill >= 0)
          fill_rect(first, [&](std::size_t c, std::size_t) { canvas[c] = static_cast<std::uint8_t>(fill); });
      }

      Load load;
      load.width = static_cast<std::uint32_t>(width);
      load.height = static_cast<std::uint32_t>(height);
      if (first_only && first.transparency >= 0) {
        // The first frame alone keeps its transparent pixels transparent.
        load.channels = 4;
        load.data.resize(width * height * 4);
        for (std::size_t i = 0; i < width * height; ++i) {
          std::memcpy(&load.data[i * 4], first.palette[canvas[i]].data(), 3);
          load.data[i * 4 + 3] = canvas[i] == first.transparency ? 0 : 255;
        }
        DGifCloseFile(gif, &err);
        return load;
      }
      load.channels = 3;
      load.data.resize(width * height * 3);
      for (std::size_t i = 0; i < width * height; ++i)
        std::memcpy(&load.data[i * 3], first.palette[canvas[i]].data(), 3);
      if (have_second)
        fill_rect(second, [&](std::size_t c, std::size_t i) {
          std::uint8_t v = second.indices[i];
          if (v != second.transparency) std::memcpy(&load.data[c * 3], second.palette[v].data(), 3);
        });
      out = std::move(load);
    }
  }
  DGifCloseFile(gif, &err);
  return out;
}

}  // namespace accel::pixels::detail
