// The colour generation of `material-colors`: from a seed colour (a
// prepared wallpaper, --color or --accent-seed) to the scheme, the role,
// terminal and app dictionaries, and every generated palette file, with
// the former script's texts and tracebacks.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "accel/palette/material/args.h"
#include "accel/palette/material/context.h"
#include "accel/palette/material/files.h"
#include "accel/runtime/py/json.h"

namespace accel::material::script {

// What the wallpaper gave the generation.
struct PreparedImage {
  std::optional<std::string> scheme;  // chosen by the image for --scheme auto
  std::uint32_t seed = 0;             // ARGB
  bool low_chroma = false;            // the seed's chroma is below 20
  // The palette files' temporaries, made while the image decoded; shared
  // by the generations that use this image.
  std::shared_ptr<GeneratedBatch> files;
};

// The generation with its one up-front check: without an image, --color
// or a valid --accent-seed there is nothing to build from ("no colour
// source", status 1). Otherwise the status of flow().
int run_prepared(const Args& args, const std::optional<PreparedImage>& image, const std::optional<py::Json>& handoff,
                 const Context& context);

// Reserves in `batch` the files flow() with these arguments writes, in
// its order.
void reserve_outputs(const Args& args, GeneratedBatch& batch);

// The generation itself: 0, 1 after a printed traceback or a failed
// write, or the template renderer's status with --render-templates.
int flow(const Args& args, const std::optional<PreparedImage>& image, const std::optional<py::Json>& handoff,
         const Context& context);

}  // namespace accel::material::script
