#include "accel/material/pending_steps.h"

#include <cstdio>

namespace accel::material::script {

namespace {

void unavailable(const char* what) {
  std::fflush(stdout);
  std::fprintf(stderr, "material-colors: %s is not available in this build of nexil-accel\n", what);
}

}  // namespace

std::optional<py::Json> read_handoff(const Args&) {
  // The hand-off is only ever read to be applied; apply_handoff stops a
  // run that names one.
  return std::nullopt;
}

ImageOutcome prepare_image(const Args& args, const Context&) {
  if (!args.path) return NoImage{};
  unavailable("seeding from an image (--path)");
  return ImageFailed{};
}

std::expected<std::optional<std::string>, StepFailed> apply_handoff(Dict&, bool, const Args& args,
                                                                    const std::optional<py::Json>& handoff) {
  if (!args.kozra_roles && !handoff) return std::nullopt;
  unavailable("the kozra hand-off (--kozra-roles)");
  return std::unexpected(StepFailed{});
}

int render_templates(const Args&, const Context&, std::string_view, const Scheme&, const Hct&, std::uint32_t, bool,
                     const Dict&, const Dict&) {
  unavailable("template rendering (--render-templates)");
  return 1;
}

}  // namespace accel::material::script
