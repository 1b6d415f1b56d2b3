// Seeding from a wallpaper: the image named by --path decoded as the
// former script's image package decoded it, scaled to about --size², its
// automatic scheme for --scheme auto, and the seed the quantizer and the
// score pick from its pixels. Failures print the script's texts.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "accel/palette/material/args.h"
#include "accel/palette/material/context.h"
#include "accel/palette/material/flow.h"
#include "accel/palette/pixels/pixels.h"
#include "accel/palette/quantize/celebi.h"

namespace accel::material::script {

// Without --path there is no image; a failure has printed its message.
struct NoImage {};
struct ImageFailed {};
using ImageOutcome = std::variant<NoImage, ImageFailed, PreparedImage>;

ImageOutcome prepare_image(const Args& args, const Context& context);

namespace detail {

// The image brought down to about size² pixels (never up).
pixels::Load scaled(pixels::Load load, std::int64_t size);
// The seed of the image's pixels: the first three samples of every whole
// pixel, alpha dropped (not composited), quantised and scored.
// With a reserve, in its memory where that fits.
std::uint32_t seed_of(const pixels::Load& load, quantize::Reserve* reserve = nullptr);
// The --cache file's text: "#RRGGBB", no newline.
std::string cache_text(std::uint32_t seed);

}  // namespace detail

}  // namespace accel::material::script
