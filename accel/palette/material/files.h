// The generated palette files: palette.json, colors.json, theme-meta.json,
// material_colors.scss and the seeds file, in the exact bytes the former
// colour script wrote, and the writer that puts each one in place as the
// script's own open() for writing did.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "accel/palette/material/args.h"
#include "accel/palette/material/dict.h"
#include "accel/palette/material/routines.h"
#include "accel/runtime/py/json.h"
#include "base/file_writer.h"

namespace accel::material::script {

// palette.json: the 53 snake-case roles in file order, each the role's
// value or "" ; then error_fill and on_error_fill when the roles carry a
// non-empty errorFill.
Dict palette_dict(const Dict& roles);

// colors.json: the palette updated with the terminal colours.
Dict colours_dict(const Dict& palette, const Dict& terminal);

// What theme-meta.json records of a run besides its options.
struct MetaFacts {
  std::uint32_t seed = 0;  // before any hue inversion
  std::string scheme;      // the scheme name in effect
  // Present when the hand-off carried a generation marker.
  std::optional<std::string> kozra_generation;
};
py::Json theme_meta(const Args& args, const MetaFacts& facts);

// material_colors.scss: the two mode lines, then one variable per role and
// terminal colour, and a final newline.
std::string scss_text(bool dark, bool transparent, const Dict& roles, const Dict& terminal);

// nexil-seeds.json: one line, no final newline.
std::string seeds_text(std::string_view primary, std::string_view secondary, std::string_view tertiary,
                       std::string_view background);

// json.dumps(value, indent=2), no final newline.
std::string json_text(const py::Json& value);

// Writes the text as opening the path for writing and writing would, as
// the script did, made whole where nobody can tell the difference: an
// absent file, or a plain file of this user's with no other name, is
// replaced by a rename, so a reader sees the old file or the new one,
// never a part. A link is written through, a device or a pipe (such as
// /dev/stdout) is written as it is, and a file that could not be opened
// for writing is left alone. The error is the one writing the path
// directly would have met.
std::expected<void, OsError> write_generated(std::string_view path, std::string_view text);

// Generated files written in turn as write_generated writes each, with the
// disk's syncs overlapped: all are added before the first is committed.
// A path can be reserved ahead: its temporary is made then, and the first
// add() of that path gives it its text.
class GeneratedBatch {
 public:
  void reserve(std::string_view path);
  std::size_t add(std::string_view path, std::string text);
  std::expected<void, OsError> commit(std::size_t file);

 private:
  base::WriteBatch batch_;
  std::vector<std::pair<std::string, std::size_t>> reserved_;
};

}  // namespace accel::material::script
