// pixels::resize fed row by row, for decoders that produce rows in order:
// each band of rows goes through the horizontal pass as it arrives, and
// each of its narrow rows straight into the vertical sums of the output
// rows whose windows hold it, so no intermediate image is kept. Every
// pixel is what resize makes of the whole image.
#pragma once

#include <cstdint>
#include <memory>
#include <memory_resource>

#include "accel/palette/pixels/pixels.h"

namespace accel::pixels::detail {

class Shrink {
 public:
  // Null where the stream does not apply: a width that stays (the
  // vertical pass alone would need every row anyway), other than 3 or 4
  // channels, rows too wide to keep one row's weights at once, or
  // vertical windows out of order or past 32-bit sums.
  // With `four_byte_pixels`, three channels come in rows of four bytes a
  // pixel (the fourth ignored), where the processor and the weights allow
  // it (null otherwise). Its tables and band come from `memory` (the heap
  // where none is given), which must outlive it; the image finish() gives
  // is on the heap either way.
  static std::unique_ptr<Shrink> make(std::uint32_t width, std::uint32_t height, std::uint32_t channels,
                                      std::uint64_t new_width, std::uint64_t new_height,
                                      bool four_byte_pixels = false, std::pmr::memory_resource* memory = nullptr);
  ~Shrink();
  Shrink(const Shrink&) = delete;
  Shrink& operator=(const Shrink&) = delete;

  // How many rows a band holds, and where row r of the band goes
  // (width x channels bytes, or width x 4 with four-byte pixels).
  std::uint32_t band_rows() const;
  bool four_byte_pixels() const;
  std::uint8_t* row(std::uint32_t r);
  // The band's first `rows` rows are the image's next rows.
  void push(std::uint32_t rows);
  // Once every row has been pushed: the resized image.
  Load finish();

  struct Impl;

 private:
  explicit Shrink(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace accel::pixels::detail
