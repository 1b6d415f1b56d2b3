#include "accel/palette/material/prepare.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "accel/palette/colour/hct.h"
#include "accel/palette/material/files.h"
#include "accel/palette/material/routines.h"
#include "accel/palette/material/script_text.h"
#include "accel/palette/quantize/celebi.h"
#include "accel/palette/quantize/score.h"
#include "base/output.h"

namespace accel::material::script {

using colour::Hct;

namespace {

void print_stderr(const std::string& text) {
  std::fflush(stdout);
  // The script had nowhere to report a failure to print its warnings.
  (void)base::err(text);
}

}  // namespace

namespace detail {

pixels::Load scaled(pixels::Load load, std::int64_t size) {
  const auto [width, height] = pixels::optimal_size(load.width, load.height, size);
  if (width < load.width || height < load.height) return pixels::resize(load, width, height);
  return load;
}

std::uint32_t seed_of(const pixels::Load& load, quantize::Reserve* reserve) {
  const std::size_t stride = load.channels;
  if (stride < 3) return quantize::score_first({});
  const std::size_t n = load.data.size() / stride;
  auto colours = [&](std::span<const std::uint8_t> rgb) {
    return reserve ? quantize::quantize_celebi(rgb, n, *reserve) : quantize::quantize_celebi(rgb, n);
  };
  if (stride == 3) return quantize::score_first(colours(load.data));
  std::vector<std::uint8_t> rgb(n * 3);
  for (std::size_t i = 0; i < n; ++i) {
    rgb[i * 3] = load.data[i * stride];
    rgb[i * 3 + 1] = load.data[i * stride + 1];
    rgb[i * 3 + 2] = load.data[i * stride + 2];
  }
  return quantize::score_first(colours(rgb));
}

std::string cache_text(std::uint32_t seed) {
  return fmt::format("#{:02X}{:02X}{:02X}", (seed >> 16) & 0xff, (seed >> 8) & 0xff, seed & 0xff);
}

}  // namespace detail

ImageOutcome prepare_image(const Args& args, const Context& context) {
  if (!args.path) return NoImage{};
  const std::string& path = *args.path;

  // While the image decodes, a helper thread makes the palette files'
  // temporaries; the quantizer's memory for about --size² pixels is made
  // before the decode, which borrows it.
  const auto side = static_cast<std::size_t>(std::clamp<std::int64_t>(args.size, 0, 1 << 16));
  auto files = std::make_shared<GeneratedBatch>();
  // A path the helper did not reserve is written at its turn.
  quantize::Reserve reserve((side + 1) * (side + 1), [&args, files] { reserve_outputs(args, *files); });

  // Decoded and scaled in one: a large wallpaper never exists whole. The
  // decode's own buffers (the file, the resize's tables and band) go into
  // the quantizer's memory, which it needs only after the decode: made
  // now, its pages are faulted in once for both.
  auto opened = pixels::open_scaled(path, args.size, reserve.borrow());
  if (!opened) {
    if (opened.error().kind == pixels::OpenError::Kind::Read) {
      std::fflush(stdout);
      os_error(OsError::from_errno(opened.error().errnum), path);
    } else {
      print_stderr("PIL.UnidentifiedImageError: cannot identify image file " + py_repr_str(path) + "\n");
    }
    return ImageFailed{};
  }
  pixels::Load load = std::move(*opened);

  // The image package warns, from its own source file, when it converts a
  // palette image whose transparency is a per-entry table.
  if (load.palette_warning && context.site_packages)
    print_stderr(*context.site_packages +
                 "/PIL/Image.py:1136: UserWarning: Palette images with Transparency expressed in bytes should be "
                 "converted to RGBA images\n  warnings.warn(\n");

  PreparedImage prepared;
  if (args.scheme == "auto") prepared.scheme = std::string(pixels::auto_scheme(load));
  reserve.wait_ready();
  prepared.files = std::move(files);
  prepared.seed = detail::seed_of(load, &reserve);

  if (args.cache) {
    auto written = write_generated(*args.cache, detail::cache_text(prepared.seed));
    if (!written) {
      std::fflush(stdout);
      os_error(written.error(), *args.cache);
      return ImageFailed{};
    }
  }
  prepared.low_chroma = Hct::from_int(prepared.seed).chroma < 20.0;
  return prepared;
}

}  // namespace accel::material::script
