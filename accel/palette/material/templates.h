// The user's colour templates: text files whose {{colors.ROLE.MODE.PROP}}
// and {{image}} placeholders are filled from the generated colours, listed
// in templates.json (or config.toml) of the templates directory and
// written to their own destinations, or handed back to a publisher that
// writes them later. Messages go to standard error, "[render-templates] "
// first, errors as the former script's tracebacks.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accel/palette/colour/hct.h"
#include "accel/palette/material/args.h"
#include "accel/palette/material/context.h"
#include "accel/palette/material/dict.h"
#include "accel/palette/scheme/scheme.h"

namespace accel::material::script {

// Renders every template of `dir`. The scheme gives the variant; the
// scheme name (as the run settled it) decides softening; `source` is the
// scheme's source colour, `seed` the run's seed before any hue inversion.
// 0 when rendering ran to its end (also with nothing to render), 1 after a
// printed error; outputs written before it stay.
int render_templates(const Args& args, const Context& context, std::string_view dir, const scheme::Scheme& scheme,
                     std::string_view scheme_name, const colour::Hct& source, std::uint32_t seed, bool dark, const Dict& roles,
                     const Dict& app);

// Writes one rendering, creating its directory; a symbolic link at the
// path is replaced by a regular file (its target is left alone). True when
// it failed, after the error's traceback.
[[nodiscard]] bool write_template(std::string_view path, std::string_view text);

namespace detail {

// The outputs no template may write: the run's own palette files (also
// under their names in the generated directory; one named "X.tmp" under
// both that name and X) and the GTK style sheets.
std::vector<std::string> protected_outputs(const Args& args, const Context& context);

// Replaces each {{ token }} (Python's \{\{\s*(.*?)\s*\}\}) by what
// `resolve` gives for its token; a placeholder it gives none for stays.
std::string substitute(std::string_view text,
                       const std::function<std::optional<std::string>(std::string_view token)>& resolve);

// onPrimaryContainer -> on_primary_container.
std::string snake_alias(std::string_view key);

}  // namespace detail

}  // namespace accel::material::script
