/*
 * Turns a finished set of role and terminal colours into the texts of the generated files, and
 * puts such texts on disk. The builders are pure: palette_dict renames the roles, colours_dict
 * lays the terminal colours over them, and json_text, scss_text and seeds_text render the result.
 * The order of keys in a Dict is the order in the file, so the role table and the sequence of
 * set() calls are part of the format. Writing goes through base in Direct mode, either at once
 * with write_generated or in two steps with GeneratedBatch, where add() hands out the number that
 * commit() takes.
 */
#include "accel/palette/material/files.h"

#include <string>

#include "accel/palette/material/colour_text.h"
#include "accel/palette/material/script_text.h"
#include "accel/runtime/py/py.h"
#include "base/file_writer.h"

namespace accel::material::script {

namespace {

// One palette row: the key to write and the key to look up among the roles.
struct RoleName {
  std::string_view snake;
  std::string_view camel;
};

// The row order is the key order of the palette, so a new row in the middle moves every later key
// in the output.
constexpr RoleName kPaletteRoles[] = {
    {"primary", "primary"},
    {"on_primary", "onPrimary"},
    {"primary_container", "primaryContainer"},
    {"on_primary_container", "onPrimaryContainer"},
    {"primary_fixed", "primaryFixed"},
    {"primary_fixed_dim", "primaryFixedDim"},
    {"on_primary_fixed", "onPrimaryFixed"},
    {"on_primary_fixed_variant", "onPrimaryFixedVariant"},
    {"secondary", "secondary"},
    {"on_secondary", "onSecondary"},
    {"secondary_container", "secondaryContainer"},
    {"on_secondary_container", "onSecondaryContainer"},
    {"secondary_fixed", "secondaryFixed"},
    {"secondary_fixed_dim", "secondaryFixedDim"},
    {"on_secondary_fixed", "onSecondaryFixed"},
    {"on_secondary_fixed_variant", "onSecondaryFixedVariant"},
    {"tertiary", "tertiary"},
    {"on_tertiary", "onTertiary"},
    {"tertiary_container", "tertiaryContainer"},
    {"on_tertiary_container", "onTertiaryContainer"},
    {"tertiary_fixed", "tertiaryFixed"},
    {"tertiary_fixed_dim", "tertiaryFixedDim"},
    {"on_tertiary_fixed", "onTertiaryFixed"},
    {"on_tertiary_fixed_variant", "onTertiaryFixedVariant"},
    {"error", "error"},
    {"on_error", "onError"},
    {"error_container", "errorContainer"},
    {"on_error_container", "onErrorContainer"},
    {"background", "background"},
    {"on_background", "onBackground"},
    {"surface", "surface"},
    {"on_surface", "onSurface"},
    {"surface_dim", "surfaceDim"},
    {"surface_bright", "surfaceBright"},
    {"surface_variant", "surfaceVariant"},
    {"on_surface_variant", "onSurfaceVariant"},
    {"surface_container_lowest", "surfaceContainerLowest"},
    {"surface_container_low", "surfaceContainerLow"},
    {"surface_container", "surfaceContainer"},
    {"surface_container_high", "surfaceContainerHigh"},
    {"surface_container_highest", "surfaceContainerHighest"},
    {"outline", "outline"},
    {"outline_variant", "outlineVariant"},
    {"inverse_surface", "inverseSurface"},
    {"inverse_on_surface", "inverseOnSurface"},
    {"inverse_primary", "inversePrimary"},
    {"shadow", "shadow"},
    {"scrim", "scrim"},
    {"surface_tint", "surfaceTint"},
    {"success", "success"},
    {"on_success", "onSuccess"},
    {"success_container", "successContainer"},
    {"on_success_container", "onSuccessContainer"},
};
// Catches a row lost or added, but not two rows swapped.
static_assert(std::size(kPaletteRoles) == 53);

// An absent option and one that seed_flag turns down both become "". An accepted one is
// normalised: "  #A1b2C3 " is recorded as "#a1b2c3".
std::string seed_text(const std::optional<std::string>& option) {
  auto digits = seed_flag(option);
  return digits ? hash_lower(*digits) : std::string();
}

}  // namespace

Dict palette_dict(const Dict& roles) {
  Dict out;
  // A role that is missing still gets its key, with "", so the result has 53 entries or, with the
  // error pair, 55.
  for (const auto& row : kPaletteRoles) out.set(row.snake, roles.get_or(row.camel));
  if (roles.truthy("errorFill")) {
    out.set("error_fill", roles.get_or("errorFill"));
    out.set("on_error_fill", roles.get_or("onErrorFill"));
  }
  return out;
}

// On a shared key the terminal value wins but the key keeps the palette's position; new keys go to
// the end.
Dict colours_dict(const Dict& palette, const Dict& terminal) {
  Dict out = palette;
  out.update(terminal);
  return out;
}

py::Json theme_meta(const Args& args, const MetaFacts& facts) {
  py::Json meta = py::Json::object();
  // The path outranks the colour when both are given. A run seeded by --accent-seed alone is
  // recorded as "unknown".
  meta.set("source", args.path ? "image" : args.color ? "color" : "unknown");
  meta.set("source_path", args.path ? py::Json(*args.path) : py::Json(nullptr));
  meta.set("seed_color", rgb_hex(facts.seed));
  meta.set("mode", args.mode);
  meta.set("scheme", facts.scheme);
  meta.set("transparent", args.transparency == "transparent");
  meta.set("soften", args.soften);
  meta.set("term_harmony", args.harmony);
  meta.set("term_saturation", args.term_saturation);
  meta.set("term_brightness", args.term_brightness);
  meta.set("term_bg_brightness", args.term_bg_brightness);
  meta.set("term_fg_boost", args.term_fg_boost);
  // The threshold keeps the kind it was given in, since JSON shows the difference: 100 against
  // 100.0.
  const IntOrReal& thr = args.harmonize_threshold;
  meta.set("harmonize_threshold", thr.is_int ? py::Json(thr.integer) : py::Json(thr.real));
  meta.set("color_strength", args.color_strength);
  meta.set("blend_bg_fg", args.blend_bg_fg);
  meta.set("surface_seed", seed_text(args.surface_seed));
  meta.set("accent_seed", seed_text(args.accent_seed));
  meta.set("generated_by", std::string(kProgram));
  // Without a marker the key is left out rather than set to null; an empty marker is still written
  // as "".
  if (facts.kozra_generation) meta.set("kozra_generation", *facts.kozra_generation);
  return meta;
}

std::string scss_text(bool dark, bool transparent, const Dict& roles, const Dict& terminal) {
  std::string out;
  // Only a size hint; longer lines cost a reallocation, nothing more.
  out.reserve(64 + 40 * (roles.size() + terminal.size()));
  out += dark ? "$darkmode: True;" : "$darkmode: False;";
  out += transparent ? "\n$transparent: True;" : "\n$transparent: False;";
  // The two sets are written one after the other without merging, so a key in both would appear
  // twice, the terminal value last.
  for (const Dict* d : {&roles, &terminal}) {
    for (const auto& [key, value] : *d) {
      out += "\n$";
      out += key;
      out += ": ";
      out += value;
      out += ';';
    }
  }
  out += '\n';
  return out;
}

std::string seeds_text(std::string_view primary, std::string_view secondary, std::string_view tertiary,
                       std::string_view background) {
  py::Json seeds = py::Json::object();
  seeds.set("primary", primary);
  seeds.set("secondary", secondary);
  seeds.set("tertiary", tertiary);
  seeds.set("background", background);
  std::string out;
  py::dumps_into(seeds, out);
  return out;
}

std::string json_text(const py::Json& value) {
  std::string out;
  py::dump_into(value, 0, out);
  return out;
}

std::expected<void, OsError> write_generated(std::string_view path, std::string_view text) {
  auto done = base::write_file(std::string(path), text, {.mode = base::WriteMode::Direct});
  if (!done) return std::unexpected(OsError::from_errno(done.error().code));
  return {};
}

// The same path may be reserved more than once; each call keeps an entry of its own.
void GeneratedBatch::reserve(std::string_view path) {
  reserved_.emplace_back(path, batch_.reserve(std::string(path), {.mode = base::WriteMode::Direct}));
}

// Takes the oldest reservation of the path and removes it, so a second add() of that path uses the
// next one, or is added afresh when none is left. Paths are compared as text: two spellings of one
// file do not match.
std::size_t GeneratedBatch::add(std::string_view path, std::string text) {
  for (auto at = reserved_.begin(); at != reserved_.end(); ++at) {
    if (at->first != path) continue;
    // Copied out first, because erase() ends the life of the entry.
    const std::size_t file = at->second;
    reserved_.erase(at);
    batch_.fill(file, std::move(text));
    return file;
  }
  return batch_.add(std::string(path), std::move(text), {.mode = base::WriteMode::Direct});
}

std::expected<void, OsError> GeneratedBatch::commit(std::size_t file) {
  auto done = batch_.commit(file);
  if (!done) return std::unexpected(OsError::from_errno(done.error().code));
  return {};
}

}  // namespace accel::material::script
