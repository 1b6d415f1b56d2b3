#include "accel/palette/material/stage.h"

#include <cstdio>
#include <optional>
#include <variant>

#include "accel/palette/material/args.h"
#include "accel/palette/material/flow.h"
#include "accel/palette/material/handoff.h"
#include "accel/palette/material/prepare.h"
#include "accel/runtime/py/py.h"
#include "base/output.h"

namespace accel::material::script {

int generate_to_stage(std::span<const std::string> options, std::string_view stage, std::string_view templates,
                      bool force_dark, const Context& context) {
  ParseResult parsed = parse_args(options);
  Args* args = std::get_if<Args>(&parsed);
  if (!args) {
    std::fflush(stdout);
    (void)base::err("material-publish: invalid generation arguments\n");
    return 2;
  }
  const bool second_pass = force_dark && args->mode != "dark";
  const Args requested = *args;

  // The stage path is used byte for byte: a name that is not UTF-8 still
  // names the stage, never a look-alike beside it.
  auto in_stage = [&](std::string_view name) { return py::join(stage, name); };
  args->json_output = in_stage("colors.json");
  args->palette_output = in_stage("palette.json");
  args->app_palette_output = in_stage("app-palette.json");
  args->terminal_output = in_stage("terminal.json");
  args->meta_output = in_stage("theme-meta.json");
  args->scss_output = in_stage("material_colors.scss");
  if (templates.empty())
    args->render_templates.reset();
  else
    args->render_templates = std::string(templates);

  std::optional<py::Json> handoff = read_handoff(*args);
  ImageOutcome image = prepare_image(*args, context);
  if (std::holds_alternative<ImageFailed>(image)) return 1;
  std::optional<PreparedImage> prepared;
  if (auto* p = std::get_if<PreparedImage>(&image)) prepared = std::move(*p);

  int status = run_prepared(*args, prepared, handoff, context);
  if (status != 0 || !second_pass) return status;

  // The dark pass only re-reads the terminal colours and the SCSS file: no
  // hand-off, no surface seed, no templates, no other file.
  Args dark = requested;
  dark.mode = "dark";
  dark.kozra_roles.reset();
  dark.surface_seed.reset();
  dark.json_output.reset();
  dark.palette_output.reset();
  dark.app_palette_output.reset();
  dark.meta_output.reset();
  dark.render_templates.reset();
  dark.terminal_output = in_stage("terminal.json");
  dark.scss_output = in_stage("material_colors.scss");
  return run_prepared(dark, prepared, std::nullopt, context);
}

}  // namespace accel::material::script
