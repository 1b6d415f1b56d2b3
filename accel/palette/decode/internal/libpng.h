// The libpng entry points OpenCV's PNG reader calls, opened at run time:
// the copy beside the shell's OpenCV wheel when there is one, else the
// system's.
#pragma once

#include <png.h>

#include <optional>
#include <string>

namespace accel::decode::libpng {

struct LibPng {
  decltype(&::png_create_read_struct) create_read_struct;
  decltype(&::png_create_info_struct) create_info_struct;
  decltype(&::png_destroy_read_struct) destroy_read_struct;
  decltype(&::png_set_longjmp_fn) set_longjmp_fn;
  decltype(&::png_set_read_fn) set_read_fn;
  decltype(&::png_get_io_ptr) get_io_ptr;
  decltype(&::png_error) error;
  decltype(&::png_read_info) read_info;
  decltype(&::png_get_IHDR) get_IHDR;
  decltype(&::png_set_strip_16) set_strip_16;
  decltype(&::png_set_swap) set_swap;
  decltype(&::png_set_strip_alpha) set_strip_alpha;
  decltype(&::png_set_palette_to_rgb) set_palette_to_rgb;
  decltype(&::png_set_expand_gray_1_2_4_to_8) set_expand_gray_1_2_4_to_8;
  decltype(&::png_set_bgr) set_bgr;
  decltype(&::png_set_gray_to_rgb) set_gray_to_rgb;
  decltype(&::png_set_rgb_to_gray) set_rgb_to_gray;
  decltype(&::png_set_interlace_handling) set_interlace_handling;
  decltype(&::png_read_update_info) read_update_info;
  decltype(&::png_get_rowbytes) get_rowbytes;
  decltype(&::png_read_image) read_image;
  decltype(&::png_read_end) read_end;
  decltype(&::png_get_valid) get_valid;
  decltype(&::png_get_eXIf_1) get_eXIf_1;
};

// Loaded once per process; the first call's `site_packages` decides which
// file. Null for good when the library or any entry point is missing.
const LibPng* table(const std::optional<std::string>& site_packages);

// The table as the read callback finds it (set by the first table()).
const LibPng* for_callback();

}  // namespace accel::decode::libpng
