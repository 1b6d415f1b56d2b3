// PNG through libpng 1.6, opened at run time. Only the colour types whose
// expansion matches the image package's own reading stay here; the rest
// (grey at 1 or 16 bits, grey with alpha, anything odd) go to the general
// decoder.
#include <png.h>

#include <atomic>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "accel/palette/pixels/internal/decoders.h"
#include "accel/palette/pixels/internal/dynlib.h"
#include "accel/palette/pixels/internal/png_whole.h"
#include "accel/palette/pixels/internal/shrink.h"

namespace accel::pixels::detail {
namespace {

// The libpng entry points used here, typed from png.h by decltype, so a pointer cannot differ in
// signature from the header's declaration. A new entry also needs its line in png_api, or it stays
// null.
struct PngApi {
  decltype(&::png_create_read_struct) create_read_struct;
  decltype(&::png_create_info_struct) create_info_struct;
  decltype(&::png_destroy_read_struct) destroy_read_struct;
  decltype(&::png_get_error_ptr) get_error_ptr;
  decltype(&::png_set_read_fn) set_read_fn;
  decltype(&::png_get_io_ptr) get_io_ptr;
  decltype(&::png_read_info) read_info;
  decltype(&::png_get_image_width) get_image_width;
  decltype(&::png_get_image_height) get_image_height;
  decltype(&::png_set_expand) set_expand;
  decltype(&::png_set_strip_16) set_strip_16;
  decltype(&::png_set_interlace_handling) set_interlace_handling;
  decltype(&::png_read_update_info) read_update_info;
  decltype(&::png_get_channels) get_channels;
  decltype(&::png_get_bit_depth) get_bit_depth;
  decltype(&::png_get_rowbytes) get_rowbytes;
  decltype(&::png_read_row) read_row;
  decltype(&::png_get_PLTE) get_PLTE;
};

// Loads the library on the first call and keeps the outcome, failure included, for the life of the
// process. One missing symbol makes the whole table null, and route then declines the image.
// Initialisation of the function's static is thread-safe, so concurrent first calls are fine.
const PngApi* png_api() {
  static const PngApi* api = []() -> const PngApi* {
    void* lib = open_library("libpng16.so.16");
    if (!lib) return nullptr;
    static PngApi a;
    bool ok = resolve(lib, a.create_read_struct, "png_create_read_struct") &&
              resolve(lib, a.create_info_struct, "png_create_info_struct") &&
              resolve(lib, a.destroy_read_struct, "png_destroy_read_struct") &&
              resolve(lib, a.get_error_ptr, "png_get_error_ptr") &&
              resolve(lib, a.set_read_fn, "png_set_read_fn") &&
              resolve(lib, a.get_io_ptr, "png_get_io_ptr") &&
              resolve(lib, a.read_info, "png_read_info") &&
              resolve(lib, a.get_image_width, "png_get_image_width") &&
              resolve(lib, a.get_image_height, "png_get_image_height") &&
              resolve(lib, a.set_expand, "png_set_expand") &&
              resolve(lib, a.set_strip_16, "png_set_strip_16") &&
              resolve(lib, a.set_interlace_handling, "png_set_interlace_handling") &&
              resolve(lib, a.read_update_info, "png_read_update_info") &&
              resolve(lib, a.get_channels, "png_get_channels") &&
              resolve(lib, a.get_bit_depth, "png_get_bit_depth") &&
              resolve(lib, a.get_rowbytes, "png_get_rowbytes") &&
              resolve(lib, a.read_row, "png_read_row") &&
              resolve(lib, a.get_PLTE, "png_get_PLTE");
    return ok ? &a : nullptr;
  }();
  return api;
}

// Each byte is widened to unsigned before shifting, so a first byte of 0x80 or more does not reach
// an int's sign bit. Four bytes must be readable at `p`.
std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

// What walk_chunks learns without libpng. It decides whether the image is taken, which channel
// counts shape_of accepts and whether the palette warning is raised.
struct Header {
  int bit_depth = 0;
  int colour_type = 0;
  bool have_trns = false;
  std::string trns;
};

// The chunks before the image data, CRCs unchecked: libpng would stop at a
// bad one where the image package reads on.
std::optional<Header> walk_chunks(Bytes file) {
  Header h;
  bool have_ihdr = false;
  // Starts behind the eight signature bytes, which are not compared here.
  std::uint64_t pos = 8;
  while (pos + 8 <= file.size()) {
    // Positions are 64-bit, so adding a length of up to 2^32 - 1 does not wrap before the bounds
    // test.
    std::uint64_t length = be32(&file[pos]);
    const std::uint8_t* type = &file[pos + 4];
    std::uint64_t data = pos + 8;
    if (data + length > file.size()) return std::nullopt;
    if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0) break;
    // Depth and colour type follow the two four-byte sizes, at data bytes 8 and 9, hence at least
    // 10 bytes. A shorter IHDR is passed over, and without another one the walk fails.
    if (std::memcmp(type, "IHDR", 4) == 0 && length >= 10) {
      h.bit_depth = file[data + 8];
      h.colour_type = file[data + 9];
      have_ihdr = true;
    } else if (std::memcmp(type, "tRNS", 4) == 0) {
      h.have_trns = true;
      // A later tRNS replaces an earlier one.
      h.trns.assign(reinterpret_cast<const char*>(&file[data]), length);
    }
    // Steps over the data and the four CRC bytes.
    pos = data + length + 4;
  }
  if (!have_ihdr) return std::nullopt;
  return h;
}

// Colour types are 0 grey, 2 RGB, 3 palette and 6 RGBA. The conversion in png_one_call relies on
// this list: it treats grey that is neither 8 nor 4 bits deep as 2 bits.
bool stays_on_route(const Header& h) {
  switch (h.colour_type) {
    case 0: return h.bit_depth == 2 || h.bit_depth == 4 || h.bit_depth == 8;
    case 2: return h.bit_depth == 8 || h.bit_depth == 16;
    case 3: return h.bit_depth == 1 || h.bit_depth == 2 || h.bit_depth == 4 || h.bit_depth == 8;
    case 6: return h.bit_depth == 8 || h.bit_depth == 16;
    default: return false;
  }
}

// The image package keeps a table of one fully transparent entry among
// opaque ones as a single transparent index, and only warns about real
// tables. Its test is the pattern ^\xff*\x00\xff*$, whose $ also matches
// before one final newline byte.
bool simple_trns(std::string_view t) {
  // Drops one final newline byte to mirror `$`; a second one would still fail the loop below.
  if (!t.empty() && t.back() == '\n') t.remove_suffix(1);
  std::size_t zeros = 0;
  for (char c : t) {
    if (c == '\0') ++zeros;
    else if (static_cast<unsigned char>(c) != 0xff) return false;
  }
  // ff 00 ff has one zero and passes; ff 00 00 has two and an empty table none, so both fail.
  return zeros == 1;
}

// How the decoded samples become the result.
enum class Shape { Grey, GreyAlphaToGrey, Rgb, RgbaDropAlpha, Rgba };

// Matches the channel count libpng reports after its transformations with the header. Expanding a
// tRNS chunk adds an alpha channel, so grey may arrive with 2 channels and RGB or palette with 4.
// Any other pairing gives nullopt, and read_png fails.
std::optional<Shape> shape_of(const Header& h, unsigned channels) {
  switch (h.colour_type) {
    case 0:
      if (channels == 1) return Shape::Grey;
      if (channels == 2) return Shape::GreyAlphaToGrey;
      return std::nullopt;
    case 6:
      if (channels == 4) return Shape::Rgba;
      return std::nullopt;
    default:  // 2 and 3
      if (channels == 3) return Shape::Rgb;
      // Alpha on plain RGB is expected only when the walk saw a tRNS chunk; for a palette image it
      // is accepted either way.
      if (channels == 4 && (h.have_trns || h.colour_type == 3)) return Shape::RgbaDropAlpha;
      return std::nullopt;
  }
}

// `out` needs 3 bytes a pixel, or 4 for Rgba, which matches load.channels as read_png sets it.
// Grey is copied to all three channels, and a step of 2 jumps over its alpha.
void convert_row(Shape shape, const std::uint8_t* in, std::uint8_t* out, std::uint32_t width) {
  switch (shape) {
    case Shape::Grey:
    case Shape::GreyAlphaToGrey: {
      std::size_t step = shape == Shape::Grey ? 1 : 2;
      for (std::uint32_t x = 0; x < width; ++x, in += step, out += 3) out[0] = out[1] = out[2] = *in;
      break;
    }
    case Shape::Rgb: std::memmove(out, in, std::size_t{width} * 3); break;
    case Shape::Rgba: std::memmove(out, in, std::size_t{width} * 4); break;
    case Shape::RgbaDropAlpha:
      for (std::uint32_t x = 0; x < width; ++x, in += 4, out += 3) {
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
      }
      break;
  }
}

// The read cursor libpng pulls from. read_png also uses it to find out how far libpng has got.
struct Input {
  const std::uint8_t* data;
  std::size_t left;
};

// Handed to libpng as its error pointer. `jump` is filled by setjmp in read_png and may be used
// only while that call is running; `file` is the start from which the IDAT offset is measured.
struct Session {
  std::jmp_buf jump;
  Bytes file;
};

// libpng requires that its error handler does not return, so this jumps back into read_png, which
// then reports failure.
extern "C" void on_png_error(png_structp png, png_const_charp) {
  auto* s = static_cast<Session*>(png_api()->get_error_ptr(png));
  std::longjmp(s->jump, 1);
}
extern "C" void on_png_warning(png_structp, png_const_charp) {}

extern "C" void on_png_read(png_structp png, png_bytep out, std::size_t n) {
  auto* in = static_cast<Input*>(png_api()->get_io_ptr(png));
  // on_png_error does not return, so the copy below never runs past the input.
  if (n > in->left) on_png_error(png, "truncated");
  std::memcpy(out, in->data, n);
  in->data += n;
  in->left -= n;
}

// Whether read_png tries png_one_call first. Relaxed loads are enough, as the flag guards no other
// data.
std::atomic<bool> one_call{true};

// Everything that must outlive a jump out of libpng lives in the caller's
// frame; this function only fills it. With a size, a non-interlaced image
// whose width shrinks streams its rows into `shrink`.
bool read_png(const PngApi& api, png_structp png, png_infop info, Session& session, Input& input,
              const Header& h, const std::int64_t* size, Load& load, std::unique_ptr<Shrink>& shrink,
              std::vector<std::uint8_t>& decoded, std::pmr::memory_resource* work) {
  // Must come before the first libpng call below: a later error returns here with a non-zero
  // value. Cleaning up is left to route, which owns the libpng structs and the buffers.
  if (setjmp(session.jump)) return false;
  api.set_read_fn(png, &input, on_png_read);
  api.read_info(png, info);
  std::uint32_t width = api.get_image_width(png, info);
  std::uint32_t height = api.get_image_height(png, info);
  // Checked before any buffer is sized from these numbers.
  if (!within_limit(width, height)) return false;
  PngFormat format;
  format.width = width;
  format.height = height;
  format.bit_depth = h.bit_depth;
  format.colour_type = h.colour_type;
  // png_one_call looks the colours up itself, without libpng, so it needs a copy of the palette.
  if (h.colour_type == 3) {
    png_colorp palette = nullptr;
    int entries = 0;
    if (api.get_PLTE(png, info, &palette, &entries) != 0 && palette)
      for (int i = 0; i < entries && i < 256; ++i) {
        format.palette[i][0] = palette[i].red;
        format.palette[i][1] = palette[i].green;
        format.palette[i][2] = palette[i].blue;
      }
  }
  // libpng has read the first IDAT chunk's length and type.
  std::size_t idat = static_cast<std::size_t>(input.data - session.file.data()) - 8;
  // Palette indices become RGB, grey below 8 bits becomes 8 and tRNS becomes alpha. All
  // transformations must be requested before read_update_info, which fixes the channel count and
  // row size queried after it.
  api.set_expand(png);
  // Keeps the high byte of each 16-bit sample, as the image package does.
  api.set_strip_16(png);
  // 1 for a plain image, 7 for an interlaced one, whose rows then have to be read once per pass.
  int passes = api.set_interlace_handling(png);
  api.read_update_info(png, info);
  unsigned channels = api.get_channels(png, info);
  // The row buffers are sized as width times channels; if libpng's rows were larger, read_row
  // would write past them.
  if (api.get_bit_depth(png, info) != 8 ||
      api.get_rowbytes(png, info) != std::size_t{width} * channels)
    return false;
  std::optional<Shape> shape = shape_of(h, channels);
  if (!shape) return false;
  load.width = width;
  load.height = height;
  load.channels = *shape == Shape::Rgba ? 4 : 3;
  // An interlaced image, or one whose width would not shrink, leaves `shrink` null and is returned
  // at full size with `scaled` unset.
  if (passes == 1 && size) {
    auto [w, ht] = optimal_size(width, height, *size);
    if (w < width) shrink = Shrink::make(width, height, load.channels, w, ht, false, work);
  }
  // On false the libpng path below carries on from the first IDAT. That works because png_one_call
  // reads from session.file and leaves `input` alone, and because it fails only before its first
  // push into `shrink`.
  if (passes == 1 && one_call.load(std::memory_order_relaxed) &&
      png_one_call(session.file, idat, format, shrink.get(), &load))
    return true;
  std::size_t out_row = std::size_t{width} * load.channels;
  std::size_t in_row = std::size_t{width} * channels;
  if (passes == 1) {
    // Row by row: the decoded form never exists whole.
    decoded.resize(in_row);
    if (shrink) {
      std::uint32_t band_row = 0;
      for (std::uint32_t y = 0; y < height; ++y) {
        api.read_row(png, decoded.data(), nullptr);
        convert_row(*shape, decoded.data(), shrink->row(band_row), width);
        // Pushes a full band, or what is left at the last row: with bands of 16, a height of 40 is
        // pushed as 16, 16 and 8.
        if (++band_row == shrink->band_rows() || y + 1 == height) {
          shrink->push(band_row);
          band_row = 0;
        }
      }
      return true;
    }
    load.data.resize(out_row * height);
    for (std::uint32_t y = 0; y < height; ++y) {
      api.read_row(png, decoded.data(), nullptr);
      convert_row(*shape, decoded.data(), load.data.data() + out_row * y, width);
    }
  } else {
    load.data.resize(out_row * height);
    // Interlaced passes refine every row: keep them all until the end.
    decoded.resize(in_row * height);
    for (int p = 0; p < passes; ++p)
      for (std::uint32_t y = 0; y < height; ++y)
        api.read_row(png, decoded.data() + in_row * y, nullptr);
    for (std::uint32_t y = 0; y < height; ++y)
      convert_row(*shape, decoded.data() + in_row * y, load.data.data() + out_row * y, width);
  }
  return true;
}

// Both public entries end here; a null `size` asks for full size. Nullopt means the image is
// declined, whether by its header, a missing library or a decoding error.
std::optional<Scaled> route(Bytes file, const std::int64_t* size, std::pmr::memory_resource* work = nullptr) {
  // Room for the signature and one chunk's length and type.
  if (file.size() < 16) return std::nullopt;
  std::optional<Header> header = walk_chunks(file);
  if (!header || !stays_on_route(*header)) return std::nullopt;
  const PngApi* api = png_api();
  if (!api) return std::nullopt;

  Session session;
  session.file = file;
  // libpng compares this header version with the loaded library and returns null when they are
  // incompatible.
  png_structp png = api->create_read_struct(PNG_LIBPNG_VER_STRING, &session, on_png_error, on_png_warning);
  if (!png) return std::nullopt;
  png_infop info = api->create_info_struct(png);
  if (!info) {
    api->destroy_read_struct(&png, nullptr, nullptr);
    return std::nullopt;
  }
  Input input{file.data(), file.size()};
  Load load;
  std::unique_ptr<Shrink> shrink;
  std::vector<std::uint8_t> decoded;
  bool ok = read_png(*api, png, info, session, input, *header, size, load, shrink, decoded, work);
  // Runs on success and failure alike, before `ok` is looked at, so neither way leaks the structs.
  api->destroy_read_struct(&png, &info, nullptr);
  if (!ok) return std::nullopt;
  Scaled out;
  // With a shrinker `load` holds only sizes and no pixels, so the result comes from finish().
  if (shrink) {
    out.load = shrink->finish();
    out.scaled = true;
  } else {
    out.load = std::move(load);
  }
  // Set last, because assigning out.load above would overwrite it.
  out.load.palette_warning = header->colour_type == 3 && header->have_trns && !simple_trns(header->trns);
  return out;
}

}  // namespace

// Without a size no shrinker is made, so the dropped `scaled` flag is false.
std::optional<Load> png_route(Bytes file) {
  std::optional<Scaled> r = route(file, nullptr);
  if (!r) return std::nullopt;
  return std::move(r->load);
}

std::optional<Scaled> png_route(Bytes file, std::int64_t size, std::pmr::memory_resource* work) {
  return route(file, &size, work);
}

}  // namespace accel::pixels::detail

namespace accel::pixels {

// Returns the previous setting, so that a caller can restore it.
bool set_png_one_call(bool enabled) { return detail::one_call.exchange(enabled); }

}  // namespace accel::pixels
