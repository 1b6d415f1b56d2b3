// The KDL text engine's block search and edits on arbitrary text. The
// input is "<name>\0<key>\0<value>\0<text>", or, with fewer than three
// NULs, the text alone with a layout value to set. A found block must lie
// inside the text with braces at its ends and a body whose braces balance;
// a top-level block must stand at depth zero; and every edit must leave
// the text outside the block it edits byte for byte, failing only with a
// template's re.error.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "accel/niri/niriconfig/kdl.h"

namespace {

namespace kdl = accel::niriconfig;

// Aborting is what makes the fuzzer keep the input as a crash; since this never returns, code
// after a failed check can rely on the condition.
[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "kdl engine: %s\n", what);
  std::abort();
}

// For "a { b }" the offsets are head_start 0, body_start 3, body_end 6 and end 7. The order test
// must come first: it keeps body_start - 1 from wrapping and body_end inside the text for the
// indexing below.
void check_bounds(std::string_view text, const kdl::BlockBounds& b, bool top_level) {
  if (!(b.head_start < b.body_start && b.body_start <= b.body_end && b.end == b.body_end + 1 && b.end <= text.size()))
    fail("block offsets out of order or out of range");
  if (text[b.body_start - 1] != '{' || text[b.body_end] != '}') fail("a block does not sit between its braces");
  long depth = 0;
  // Every brace byte counts, even one in a comment or a string; an empty body passes.
  for (std::size_t i = b.body_start; i < b.body_end; ++i) {
    if (text[i] == '{') ++depth;
    if (text[i] == '}' && --depth < 0) fail("the body closes before its end");
  }
  if (depth != 0) fail("the body's braces do not balance");
  if (top_level) {
    long outer = 0;
    for (std::size_t i = 0; i < b.head_start; ++i) {
      if (text[i] == '{') ++outer;
      // A stray '}' at depth zero is ignored. If it counted as -1, "} a { layout {" would come out
      // at zero and hide the nesting.
      if (text[i] == '}' && outer > 0) --outer;
    }
    if (outer != 0) fail("a top-level block is nested");
  }
}

// The edit changed nothing outside text[start, stop).
void check_outside(std::string_view text, std::string_view out, std::size_t start, std::size_t stop) {
  // The size test keeps the kept head and tail from overlapping and the subtraction from wrapping:
  // with 10 bytes, start 3 and stop 7, the result needs at least 6.
  if (out.size() < start + (text.size() - stop) || out.substr(0, start) != text.substr(0, start) ||
      out.substr(out.size() - (text.size() - stop)) != text.substr(stop))
    fail("an edit changed text outside its block");
}

// `span` holds offsets into the text before the edit; without one, the edit must be a no-op.
void check_edit(std::string_view text, const kdl::Edited& out, std::optional<kdl::BlockBounds> span) {
  if (!out) {
    if (out.error().type != "re.error") fail("an edit failed with something other than re.error");
    return;
  }
  if (!span) {
    if (*out != text) fail("an edit without its block changed the text");
    return;
  }
  check_outside(text, *out, span->body_start, span->body_end);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string_view name = "layout", key = "gaps", value = "16", text = in;
  std::size_t a = in.find('\0');
  // Each search runs only if the one before it hit, because npos + 1 wraps to 0 and would find the
  // first NUL again.
  std::size_t b = a == std::string_view::npos ? a : in.find('\0', a + 1);
  std::size_t c = b == std::string_view::npos ? b : in.find('\0', b + 1);
  if (c != std::string_view::npos) {
    name = in.substr(0, a);
    key = in.substr(a + 1, b - a - 1);
    value = in.substr(b + 1, c - b - 1);
    // Further NULs stay in the text.
    text = in.substr(c + 1);
  }

  const auto nested = kdl::find_block_bounds(text, name, false);
  const auto top = kdl::find_block_bounds(text, name, true);
  if (nested) check_bounds(text, *nested, false);
  if (top) {
    check_bounds(text, *top, true);
    // The search at any depth also sees top-level blocks, so its first hit can't come later.
    if (!nested || nested->head_start > top->head_start) fail("a top-level block is not a block");
  }
  const auto body = kdl::extract_block(text, name, true);
  if (body.has_value() != top.has_value() ||
      (body && *body != text.substr(top->body_start, top->body_end - top->body_start)))
    fail("extract_block differs from the bounds");

  for (bool top_level : {false, true}) {
    const auto& span = top_level ? top : nested;
    check_edit(text, kdl::set_value_in_block(text, name, key, value, top_level), span);
    check_edit(text, kdl::toggle_flag(text, name, key, true, top_level), span);
    check_edit(text, kdl::toggle_flag(text, name, key, false, top_level), span);
  }
  // These two take no depth argument: the removal is held to the top-level block, the toggle to
  // the first at any depth.
  check_edit(text, kdl::remove_key_from_section(text, name, key), top);
  check_edit(text, kdl::toggle_subsection_enabled(text, name, !value.empty()), nested);
  {
    // This returns a plain string, so there is no error to check, and unchanged text is accepted.
    const std::string out = kdl::ensure_subsection(text, name, key);
    if (out != text) {
      if (!top) fail("a subsection was made without its parent");
      check_outside(text, out, top->body_start, top->body_end);
    }
  }
  // A value without a comma must leave the text alone even when a shadow block exists.
  check_edit(text, kdl::set_shadow_offset(text, value), value.find(',') == std::string_view::npos
                                                              ? std::nullopt
                                                              : kdl::find_block_bounds(text, "shadow", false));
  check_edit(text, kdl::set_xkb_value(text, key, value), kdl::find_block_bounds(text, "keyboard", false));

  for (const auto& block : kdl::iter_output_blocks(text))
    if (text.find(block.body) == std::string_view::npos || block.name.find('"') != std::string::npos)
      fail("an output block that is not in the text");
  if (auto out = kdl::find_output_block_bounds(text, name)) check_bounds(text, *out, true);

  const std::string masked = kdl::mask_kdl_comments(text);
  // Equal length lets an offset found in the masked text serve in the original.
  if (masked.size() != text.size()) fail("the mask changed the length");
  for (std::size_t i = 0; i < text.size(); ++i)
    if (masked[i] != text[i] && masked[i] != ' ') fail("the mask wrote something other than spaces");
  if (kdl::strip_kdl_line_comments(text).size() > text.size()) fail("stripping comments made the text longer");
  (void)kdl::has_top_level_flag(text);
  return 0;
}
