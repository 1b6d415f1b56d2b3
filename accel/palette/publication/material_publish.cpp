#include "accel/palette/publication/material_publish.h"

#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

#include "accel/palette/material/context.h"
#include "accel/palette/material/stage.h"
#include "accel/palette/material/templates.h"
#include "accel/palette/material/venv.h"
#include "accel/palette/publication/config.h"
#include "accel/palette/publication/lock.h"
#include "accel/palette/publication/stage.h"
#include "base/output.h"

namespace accel::publication {

namespace {

namespace script = accel::material::script;

// Whether to go on once the generation is complete (false: publish
// nothing), or why not.
using Recheck = std::function<Result<bool>()>;

// One generation into a fresh stage of `generated` and its publication.
// The stage goes on every way out.
Result<bool> generate_and_publish(const std::string& generated, std::string_view templates, bool force_dark,
                                  std::span<const std::string> options, const Recheck& recheck) {
  auto stage = Stage::create(generated);
  if (!stage) return std::unexpected(stage.error());
  std::vector<script::Rendered> renderings;
  script::Context context;
  context.deferred = &renderings;
  context.site_packages = accel::material::site_packages();
  context.generated_dir = generated;
  if (script::generate_to_stage(options, stage->path(), templates, force_dark, context) != 0) {
    return fail(ErrorKind::Other, "material generation failed");
  }
  if (recheck) {
    auto go_on = recheck();
    if (!go_on || !*go_on) return go_on;
  }
  // The template outputs first: a template that cannot be written stops
  // the palettes from changing under applications still themed the old
  // way.
  for (const auto& r : renderings) {
    if (script::write_template(r.path, r.text)) {
      std::fflush(stdout);
      (void)base::err("[render-templates] Failed to publish " + r.path + "\n");
      return fail(ErrorKind::Other, "template publication failed");
    }
  }
  if (auto published = stage->publish(generated, false); !published) return std::unexpected(published.error());
  return true;
}

}  // namespace

Result<bool> publish_material_locked(const std::string& generated, std::string_view templates, bool force_dark,
                                     std::span<const std::string> options, bool auto_only,
                                     const std::string& config_path) {
  Recheck recheck;
  if (auto_only) {
    // Read after the generation: a theme chosen while it ran wins over
    // palettes derived from the wallpaper.
    recheck = [&config_path]() -> Result<bool> {
      auto config = read_config(config_path);
      if (!config) return std::unexpected(config.error());
      const Value* theme = config->pointer("/appearance/theme");
      return !(theme && theme->is_string() && theme->str() != "auto");
    };
  }
  return generate_and_publish(generated, templates, force_dark, options, recheck);
}

int material_cli(std::span<const std::string> args) {
  if (args.size() < 3) {
    (void)base::err("usage: material-publish GENERATED TEMPLATES FORCE_DARK [material-colors options]\n");
    return 2;
  }
  const std::string& generated = args[0];
  bool force_dark;
  if (args[2] == "true") {
    force_dark = true;
  } else if (args[2] == "false") {
    force_dark = false;
  } else {
    return 2;
  }
  auto outcome = [&]() -> Result<bool> {
    auto held = adopt_inherited(generated);
    if (!held) held.emplace(lock(generated));
    if (!*held) return std::unexpected(held->error());
    return generate_and_publish(generated, args[1], force_dark, args.subspan(3), nullptr);
  }();
  std::fflush(stdout);
  if (!outcome) {
    (void)base::err("material-publish: " + outcome.error().text + "\n");
    return 1;
  }
  (void)base::out("published\n");
  return 0;
}

}  // namespace accel::publication
