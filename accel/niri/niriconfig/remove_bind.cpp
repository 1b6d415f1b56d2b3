/*
 * Turns an active bind into comment lines and hands the result to the validated write. The
 * combination is checked first, then the binds file is found, the body of its block is split into
 * lines and the bind's line range is looked up. Those lines are rewritten in a new list, which is
 * joined and spliced over the old body, so text outside the block stays untouched. A failure on
 * the way returns before the write.
 */
#include "accel/niri/niriconfig/remove_bind.h"

#include <string>
#include <vector>

#include "accel/niri/niriconfig/binds.h"
#include "accel/niri/niriconfig/document.h"
#include "accel/niri/niriconfig/files.h"
#include "accel/niri/niriconfig/kdl.h"
#include "accel/niri/niriconfig/values.h"
#include "accel/runtime/py/py.h"

namespace accel::niriconfig {

namespace {

bool blank(std::string_view line) { return py::strip(line).empty(); }

// The line as a comment, at its own indentation.
std::string commented(std::string_view line) {
  const std::string_view indent = lead(line);
  return std::string(indent) + "// " + std::string(line.substr(indent.size()));
}

}  // namespace

Outcome remove_bind(Words args) {
  if (args.empty()) {
    error("Usage: remove-bind KEY_COMBO");
    return 1;
  }
  const std::string& combo = args[0];
  if (auto why = key_combo_refusal(combo)) {
    error(*why);
    return 1;
  }
  auto file = binds_file();
  if (!file) return file.error();
  const BlockBounds& block = file->block;
  // The body and its lines are views into `file->text`, which therefore has to stay unchanged
  // until the splice has built the new text.
  const std::string_view body =
      std::string_view(file->text).substr(block.body_start, block.body_end - block.body_start);
  const std::vector<std::string_view> lines = body_lines(body);
  const auto found = find_in_block(lines, combo, false);
  if (!found) {
    error("Active bind not found: " + combo);
    return 1;
  }
  // `last` is one past the bind's final line: a one-line bind at index 4 gives 4 and 5.
  const auto [first, last] = *found;

  // The nearest non-blank line above is the bind's description when it is
  // a comment; comments with a double rule are section headings and stay.
  std::size_t keep = first;
  std::optional<std::size_t> description;
  std::size_t above = first;
  while (above > 0 && blank(lines[above - 1])) --above;
  if (above > 0) {
    const std::string_view line = py::strip(lines[above - 1]);
    if (line.starts_with("//") && line.find("\u2550") == std::string_view::npos) {
      description = above - 1;
      keep = above - 1;
    }
  }

  std::vector<std::string> out(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(keep));
  if (description) out.push_back(commented(lines[*description]));  // the blank lines after it go
  for (std::size_t i = first; i < last; ++i) {
    out.push_back(blank(lines[i]) ? std::string(lines[i]) : commented(lines[i]));
  }
  for (std::size_t i = last; i < lines.size(); ++i) out.emplace_back(lines[i]);
  std::string joined;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i > 0) joined.push_back('\n');
    joined += out[i];
  }
  return write_validated(file->path, splice(file->text, block.body_start, block.body_end, joined));
}

}  // namespace accel::niriconfig
