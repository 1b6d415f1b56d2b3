/*
 * Without a path it reports no image; with one it prints a message on stderr and returns the
 * failure outcome.
 */
#include "accel/material/pending_steps.h"

#include <cstdio>

namespace accel::material::script {

namespace {

void unavailable(const char* what) {
  // Buffered standard output must come out before the message.
  std::fflush(stdout);
  std::fprintf(stderr, "material-colors: %s is not available in this build of nexil-accel\n", what);
}

}  // namespace

ImageOutcome prepare_image(const Args& args, const Context&) {
  if (!args.path) return NoImage{};
  unavailable("seeding from an image (--path)");
  return ImageFailed{};
}

}  // namespace accel::material::script
