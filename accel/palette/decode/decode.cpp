/*
 * Turns image bytes into a Mat of grey or BGR pixels. imread and imread_fd read the file under a
 * size limit, and the leading bytes then choose the JPEG, PNG, WebP or general path. Each specific
 * path hands over to the general decoder for input it does not take on, though a malformed PNG
 * gives no picture at all. JPEGs, and PNGs read through libpng, are turned upright afterwards from
 * their EXIF orientation. A failed read or decode comes back as an empty optional.
 */
#include "accel/palette/decode/decode.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "accel/palette/pixels/image.h"
#include "accel/palette/pixels/pixels.h"
#include "accel/palette/decode/internal/libpng.h"
#include "base/read_file.h"

namespace accel::decode {
namespace {

using Bytes = std::span<const std::uint8_t>;
using libpng::LibPng;
using region::within_size_limits;

// The largest wallpaper file read into memory.
constexpr std::size_t kMaxFileBytes = std::size_t{1} << 31;
// What the general decoder may allocate: OpenCV's pixel limit in RGBA.
constexpr std::uint64_t kGeneralByteLimit = (std::uint64_t{1} << 30) * 4;

constexpr int kTurboGrey = 6;  // TJPF_GRAY
constexpr int kTurboBgr = 1;   // TJPF_BGR

// Does no bounds check: the caller makes sure that at + 3 lies inside b.
std::uint32_t be32(Bytes b, std::uint64_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
         std::uint32_t{b[at + 3]};
}

bool bytes_at(Bytes b, std::uint64_t at, std::string_view text) {
  return at + text.size() <= b.size() && std::memcmp(b.data() + at, text.data(), text.size()) == 0;
}

// The weights add up to 32768, so white stays 255, and 16384 is the half added for rounding. Pure
// red gives 255 * 9798 + 16384 = 2514874, which shifts down to 76.
std::uint8_t fixed_point_grey(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return static_cast<std::uint8_t>((r * 9798 + g * 19235 + b * 3735 + 16384) >> 15);
}

// 8-bit RGB or RGBA (or grey, with or without alpha) of a decoder other
// than TurboJPEG and libpng, in the channels asked for.
Mat from_rgb(const pixels::Image& img, bool grey) {
  Mat m;
  m.width = img.width;
  m.height = img.height;
  m.channels = grey ? 1 : 3;
  const std::uint64_t n = m.width * m.height;
  m.data.resize(n * m.channels);
  const std::uint32_t cn = img.channels;
  const std::uint8_t* s = img.data.data();
  for (std::uint64_t i = 0; i < n; ++i, s += cn) {
    // One or two channels mean grey, so s[0] serves for all three colours; the step of cn skips
    // any alpha.
    std::uint8_t r = s[0], g = cn >= 3 ? s[1] : s[0], b = cn >= 3 ? s[2] : s[0];
    if (grey) {
      m.data[i] = fixed_point_grey(r, g, b);
    } else {
      m.data[3 * i] = b;
      m.data[3 * i + 1] = g;
      m.data[3 * i + 2] = r;
    }
  }
  return m;
}

std::optional<Mat> general(Bytes file, bool grey) {
  auto img = pixels::decode_image(file, pixels::format_from_content(file), kGeneralByteLimit);
  if (!img || !within_size_limits(img->width, img->height) || img->channels < 1 || img->channels > 4)
    return std::nullopt;
  return from_rgb(*img, grey);
}

std::optional<Mat> jpeg(Bytes file, bool grey) {
  std::optional<Mat> m;
  Mat t;
  t.channels = grey ? 1 : 3;
  // Allocates only after the size has passed the limits. If decoding fails, t is dropped; only a
  // finished picture moves into m.
  const auto buffer = [&](std::uint32_t w, std::uint32_t h) -> std::uint8_t* {
    if (!within_size_limits(w, h)) return nullptr;
    t.width = w;
    t.height = h;
    t.data.resize(t.row_bytes() * t.height);
    return t.data.data();
  };
  if (pixels::turbo_decode_into(file, grey ? kTurboGrey : kTurboBgr, grey ? 1 : 3, buffer)) {
    m = std::move(t);
  } else {
    m = general(file, grey);
  }
  if (!m) return std::nullopt;
  return apply_orientation(std::move(*m), jpeg_orientation(file));
}

std::optional<Mat> webp(Bytes file, bool grey) {
  // Byte 20 holds the flags of the VP8X chunk, and bit 0x02 marks an animation, which goes to the
  // general decoder.
  if (bytes_at(file, 12, "VP8X") && file.size() > 20 && (file[20] & 0x02) != 0) return general(file, grey);
  auto img = pixels::decode_image(file, pixels::Format::Webp, kGeneralByteLimit);
  if (!img || (img->channels != 3 && img->channels != 4) || !within_size_limits(img->width, img->height))
    return general(file, grey);
  return from_rgb(*img, grey);
}

// ---- PNG ----

enum class Route { Libpng, General, None };

// Walks the chunk headers, without decoding, to pick the decoder. Only chunks ahead of the first
// IDAT count, because the walk ends there. A chunk that runs past the end, a second IHDR or a file
// that ends before any IDAT gives None, and so no picture.
Route prescan(Bytes b) {
  const std::uint64_t n = b.size();
  if (n < 16) return Route::None;
  if (std::uint64_t{be32(b, 8)} + 20 > n) return Route::None;
  // The signature (8), the IHDR framing (12) and its data (13) take 33 bytes; 41 adds the length
  // and type of the next chunk, which the loop reads without a check of its own.
  if (!bytes_at(b, 12, "IHDR") || be32(b, 8) != 13 || n < 41) return Route::None;
  std::uint64_t off = 33;
  for (;;) {
    const std::uint64_t len = be32(b, off);
    // 12 covers length, type and CRC: a chunk at 33 with 9 bytes of data ends at 54. The 64-bit
    // sum cannot wrap.
    const std::uint64_t end = off + len + 12;
    if (end > n) return Route::None;
    const std::string_view type(reinterpret_cast<const char*>(b.data() + off + 4), 4);
    if (type == "IDAT") return Route::Libpng;
    if (type == "IHDR") return Route::None;
    if (type == "bKGD" && len != 1 && len != 2 && len != 6) return Route::None;
    if (type == "CgBI" || type == "acTL" || type == "fcTL" || type == "fdAT") return Route::General;
    if (type != "IEND" && type != "PLTE" && type != "tEXt" && type != "tRNS" && len > 7'999'988)
      return Route::General;
    off = end;
    if (n - off < 8) return Route::None;
  }
}

struct ReadState {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos;
};

// libpng passes only its own handle, so the function table comes from for_callback(). error()
// leaves by longjmp, so a request beyond the remaining bytes does not reach memcpy.
void read_source(png_structp png, png_bytep out, png_size_t length) {
  const LibPng* lib = libpng::for_callback();
  auto* st = static_cast<ReadState*>(lib->get_io_ptr(png));
  if (length > st->size - st->pos) lib->error(png, "Read Error");
  std::memcpy(out, st->data + st->pos, length);
  st->pos += length;
}

enum Step : int { kOk, kAbort, kGeneral };

struct Header {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int bit_depth = 0;
  int colour_type = 0;
  png_size_t rowbytes = 0;
};

// The two functions below hold no objects with destructors: a libpng error
// leaves the library by longjmp back to their setjmp.
int png_header(const LibPng* lib, png_structp png, png_infop info, ReadState* st, bool grey, Header* h) {
  // setjmp returns 0 when armed and 1 after png_abort, so a later libpng error in this function
  // ends in kAbort.
  if (setjmp(*lib->set_longjmp_fn(png, png_abort, 200)) != 0) return kAbort;
  lib->set_read_fn(png, st, read_source);
  lib->read_info(png, info);
  lib->get_IHDR(png, info, &h->width, &h->height, &h->bit_depth, &h->colour_type, nullptr, nullptr, nullptr);
  if (!within_size_limits(h->width, h->height)) return kGeneral;
  if (h->bit_depth == 16)
    lib->set_strip_16(png);
  else
    lib->set_swap(png);
  lib->set_strip_alpha(png);
  if (h->colour_type == PNG_COLOR_TYPE_PALETTE) lib->set_palette_to_rgb(png);
  if ((h->colour_type & PNG_COLOR_MASK_COLOR) == 0 && h->bit_depth < 8) lib->set_expand_gray_1_2_4_to_8(png);
  if (grey) {
    lib->set_rgb_to_gray(png, 1, 0.299, 0.587);
  } else if (h->colour_type & PNG_COLOR_MASK_COLOR) {
    lib->set_bgr(png);
  } else {
    lib->set_gray_to_rgb(png);
  }
  lib->set_interlace_handling(png);
  lib->read_update_info(png, info);
  // Asked only after read_update_info, which applies the transforms above; before it, this would
  // be the row size of the stored format.
  h->rowbytes = lib->get_rowbytes(png, info);
  return kOk;
}

int png_body(const LibPng* lib, png_structp png, png_infop info, png_bytepp rows, png_bytep* exif,
             png_uint_32* exif_count) {
  // Armed again, since the jump target set in png_header ended when that function returned.
  if (setjmp(*lib->set_longjmp_fn(png, png_abort, 200)) != 0) return kAbort;
  lib->read_image(png, rows);
  // Also reads the chunks after the pixels, so an eXIf chunk near the end of the file is found
  // too.
  lib->read_end(png, info);
  if (lib->get_valid(png, info, 0x10000) != 0) lib->get_eXIf_1(png, info, exif_count, exif);
  return kOk;
}

// Frees the libpng structures on every return from png(). destroy() clears the pointers, so
// calling it early, ahead of the general decoder, does not make the destructor free them twice.
struct Structures {
  const LibPng* lib;
  png_structp png = nullptr;
  png_infop info = nullptr;
  void destroy() {
    if (png) lib->destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    png = nullptr;
    info = nullptr;
  }
  ~Structures() { destroy(); }
};

std::optional<Mat> png(Bytes file, bool grey, const std::optional<std::string>& site_packages) {
  switch (prescan(file)) {
    case Route::None:
      return std::nullopt;
    case Route::General:
      return general(file, grey);
    case Route::Libpng:
      break;
  }
  const LibPng* lib = libpng::table(site_packages);
  if (!lib) return general(file, grey);
  Structures s{lib};
  s.png = lib->create_read_struct("1.6.58", nullptr, nullptr, nullptr);
  if (!s.png) return std::nullopt;
  s.info = lib->create_info_struct(s.png);
  if (!s.info) return std::nullopt;
  ReadState st{file.data(), file.size(), 0};
  Header h;
  const std::uint32_t cn = grey ? 1 : 3;
  switch (png_header(lib, s.png, s.info, &st, grey, &h)) {
    case kAbort:
      return std::nullopt;
    case kGeneral:
      s.destroy();
      return general(file, grey);
    default:
      break;
  }
  // Rows are placed rowbytes apart in a buffer meant for cn bytes per pixel, so the two must
  // agree: a BGR row of 100 pixels has to be 300 bytes.
  if (h.rowbytes != std::uint64_t{cn} * h.width) {
    s.destroy();
    return general(file, grey);
  }
  Mat m;
  m.width = h.width;
  m.height = h.height;
  m.channels = cn;
  // Zeroed but untouched: a file that declares a huge image and holds
  // little of it costs only the rows libpng fills before it gives up.
  m.data.resize(m.row_bytes() * m.height);
  std::vector<png_bytep> rows(m.height);
  for (std::uint64_t i = 0; i < m.height; ++i) rows[i] = m.data.data() + i * h.rowbytes;
  png_bytep exif = nullptr;
  png_uint_32 exif_count = 0;
  if (png_body(lib, s.png, s.info, rows.data(), &exif, &exif_count) != kOk) return std::nullopt;
  Exif e;
  // exif points into memory owned by s.info, so it is parsed before s is destroyed.
  if (exif && exif_count) e.parse(Bytes(exif, exif_count));
  return apply_orientation(std::move(m), e);
}

}  // namespace

void png_abort(std::jmp_buf env, int) { std::longjmp(env, 1); }

std::optional<Mat> imread_bytes(Bytes file, bool grey, const std::optional<std::string>& site_packages) {
  if (file.empty()) return std::nullopt;
  if (file.size() <= 2) return general(file, grey);
  if (file[0] == 0xFF && file[1] == 0xD8 && file[2] == 0xFF) return jpeg(file, grey);
  if (bytes_at(file, 0, "\x89PNG\r\n\x1a\n")) return png(file, grey, site_packages);
  if (file.size() >= 30 && bytes_at(file, 0, "RIFF") && bytes_at(file, 8, "WEBP")) return webp(file, grey);
  return general(file, grey);
}

namespace {

std::optional<Mat> imread_read(const std::expected<base::FileBytes, base::ReadError>& bytes, bool grey,
                               const std::optional<std::string>& site_packages) {
  if (!bytes) return std::nullopt;
  // The view borrows from bytes, a temporary of the caller that lives until decoding is done.
  std::string_view v = bytes->view();
  return imread_bytes(Bytes(reinterpret_cast<const std::uint8_t*>(v.data()), v.size()), grey, site_packages);
}

}  // namespace

std::optional<Mat> imread(const std::string& path, bool grey, const std::optional<std::string>& site_packages) {
  return imread_read(base::read_file_bytes(path, {.regular_only = true, .follow_link = true, .max_bytes = kMaxFileBytes}),
                     grey, site_packages);
}

std::optional<Mat> imread_fd(int fd, bool grey, const std::optional<std::string>& site_packages) {
  return imread_read(base::read_all_bytes(fd, {.regular_only = true, .max_bytes = kMaxFileBytes}), grey, site_packages);
}

Mat flip(const Mat& m, bool horizontal, bool vertical) {
  Mat out;
  out.width = m.width;
  out.height = m.height;
  out.channels = m.channels;
  out.data.resize(m.data.size());
  const std::uint64_t cn = m.channels, rb = m.row_bytes();
  for (std::uint64_t y = 0; y < m.height; ++y) {
    const std::uint8_t* src = m.data.data() + (vertical ? m.height - 1 - y : y) * rb;
    std::uint8_t* dst = out.data.data() + y * rb;
    if (!horizontal) {
      std::memcpy(dst, src, rb);
      continue;
    }
    for (std::uint64_t x = 0; x < m.width; ++x) std::memcpy(dst + x * cn, src + (m.width - 1 - x) * cn, cn);
  }
  return out;
}

Mat transpose(const Mat& m) {
  Mat out;
  out.width = m.height;
  out.height = m.width;
  out.channels = m.channels;
  out.data.resize(m.data.size());
  const std::uint64_t cn = m.channels;
  // Row r, column c goes to row c, column r. In an image 3 wide and 2 high, pixel 2 (row 0, column
  // 2) lands at 2 * 2 + 0 = 4.
  for (std::uint64_t r = 0; r < m.height; ++r)
    for (std::uint64_t c = 0; c < m.width; ++c)
      std::memcpy(out.data.data() + (c * out.width + r) * cn, m.data.data() + (r * m.width + c) * cn, cn);
  return out;
}

// Values 5 to 8 swap width and height. 6 is a clockwise quarter turn, made by transposing and then
// mirroring left to right; 8 turns the other way. 1 and values outside 2 to 8 leave the picture as
// it is.
Mat apply_orientation(Mat m, const Exif& exif) {
  if (!exif.found) return m;
  switch (exif.orientation) {
    case 2:
      return flip(m, true, false);
    case 3:
      return flip(m, true, true);
    case 4:
      return flip(m, false, true);
    case 5:
      return transpose(m);
    case 6:
      return flip(transpose(m), true, false);
    case 7:
      return flip(transpose(m), true, true);
    case 8:
      return flip(transpose(m), false, true);
    default:
      return m;
  }
}

// Reads the first directory of a TIFF block: byte order, the number 42, the directory's offset,
// then 12-byte entries. A malformed entry ends the walk, but an orientation found before it stays.
// The first orientation wins, also over later calls on the same object.
void Exif::parse(Bytes b) {
  const std::uint64_t n = b.size();
  if (n < 2) return;
  const bool le = b[0] == 'I' && b[1] == 'I';
  auto r16 = [&](std::uint64_t x, std::uint32_t& v) {
    if (!(x + 1 < n)) return false;
    v = le ? (b[x] | (b[x + 1] << 8)) : ((b[x] << 8) | b[x + 1]);
    return true;
  };
  auto r32 = [&](std::uint64_t x, std::uint32_t& v) {
    if (!(x + 3 < n)) return false;
    v = le ? (std::uint32_t{b[x]} | (std::uint32_t{b[x + 1]} << 8) | (std::uint32_t{b[x + 2]} << 16) |
              (std::uint32_t{b[x + 3]} << 24))
           : be32(b, x);
    return true;
  };
  std::uint32_t v = 0;
  if (n < 8 || !r16(2, v) || v != 42) return;
  std::uint32_t o = 0;
  if (!r32(4, o) || !(std::uint64_t{o} + 1 < n)) return;
  std::uint32_t count = 0;
  if (!r16(o, count)) return;
  // Reads `words` 32-bit values from the offset stored at E + 8.
  auto rationals = [&](std::uint64_t e, int words) {
    // Only the bounds matter here; the values read are dropped.
    std::uint32_t r = 0, tmp = 0;
    if (!r32(e + 8, r)) return false;
    for (int i = 0; i < words; ++i)
      if (!r32(std::uint64_t{r} + 4 * static_cast<std::uint64_t>(i), tmp)) return false;
    return true;
  };
  for (std::uint64_t k = 0; k < count; ++k) {
    // With o = 8 the entries start at 10, 22, 34 and so on, and the value field of the first is at
    // 18.
    const std::uint64_t e = std::uint64_t{o} + 2 + 12 * k;
    std::uint32_t tag = 0;
    if (!r16(e, tag)) return;
    switch (tag) {
      case 270: case 271: case 272: case 305: case 306: case 33432: {
        std::uint32_t c = 0, off = 8;
        if (!r32(e + 4, c)) return;
        // Up to 4 bytes of text sit in the entry itself; longer text lies at an offset. Only its
        // range is checked.
        if (c >= 5 && !r32(e + 8, off)) return;
        if (off > n || std::uint64_t{off} + c > n) return;
        break;
      }
      case 274: {
        std::uint32_t value = 0;
        if (!r16(e + 8, value)) return;
        if (!found) {
          found = true;
          orientation = static_cast<std::uint16_t>(value);
        }
        break;
      }
      case 282: case 283:
        if (!rationals(e, 2)) return;
        break;
      case 296: case 531: {
        std::uint32_t value = 0;
        if (!r16(e + 8, value)) return;
        break;
      }
      case 318:
        if (!rationals(e, 4)) return;
        break;
      case 529:
        if (!rationals(e, 6)) return;
        break;
      case 319: case 532:
        if (!rationals(e, 12)) return;
        break;
      default:
        break;
    }
  }
}

// Walks the marker segments from behind the start marker until the image data, the end marker or a
// byte that starts no marker. An Exif segment that the file cuts short is parsed as far as it
// goes.
Exif jpeg_orientation(Bytes b) {
  Exif e;
  const std::uint64_t n = b.size();
  if (n < 6) return e;
  std::uint64_t p = 2;
  while (n - p >= 4) {
    if (b[p] != 0xFF) break;
    const std::uint8_t marker = b[p + 1];
    if (marker == 0xFF) {
      p += 1;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) break;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      p += 2;
      continue;
    }
    const std::uint64_t len = (std::uint64_t{b[p + 2]} << 8) | b[p + 3];
    // The length counts its own two bytes. Below 2, end would fall before data, and avail could
    // wrap around.
    if (len < 2) break;
    const std::uint64_t end = p + 2 + len;
    if (marker == 0xE1) {
      const std::uint64_t data = p + 4;
      const std::uint64_t avail = std::min(end, n) - data;
      // Offsets inside the block count from after the 6-byte tag, so parse gets only the bytes
      // behind it.
      if (avail > 6 && std::memcmp(b.data() + data, "Exif\0\0", 6) == 0) e.parse(b.subspan(data + 6, avail - 6));
    }
    p = end;
    // n - p is unsigned, so p must not be past n when the loop tests it again.
    if (p > n) break;
  }
  return e;
}

}  // namespace accel::decode
