// The managed CSS blocks on arbitrary text. The input is "<kind byte><block>\0<text>"
// (or the text alone, placed as a bridge block). Placing must give text
// without runs of three newlines, holding the block once at its place, and
// placing the same block again must change nothing once no stray marker
// of the kind is left.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "accel/theming/spicetify/spicetify.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "spicetify place: %s\n", what);
  std::abort();
}

constexpr std::string_view kKinds[] = {"bridge", "playback", "colors", "tui"};
constexpr std::string_view kBegins[] = {
    "/* === nexil CSS variable bridge - auto-generated, do not edit === */",
    "/* === nexil playback controls fix - auto-generated === */",
    "/* === nexil TUI color bridge - auto-generated === */",
    "/* === nexil TUI overrides - auto-generated === */",
};
constexpr std::string_view kEnds[] = {
    "/* === end nexil CSS variable bridge === */",
    "/* === end nexil playback controls fix === */",
    "/* === end nexil TUI color bridge === */",
    "/* === end nexil TUI overrides === */",
};

std::size_t count(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::size_t kind = 0;
  std::string_view body = "", text = in;
  if (std::size_t nul = in.find('\0'); nul != std::string_view::npos && nul > 0) {
    kind = static_cast<unsigned char>(in[0]) % 4;
    body = in.substr(1, nul - 1);
    text = in.substr(nul + 1);
  }
  // A block as the Spotify target builds it: its markers around a body
  // that holds none of them and no newline run.
  for (std::size_t k = 0; k < 4; ++k)
    if (body.find(kBegins[k]) != std::string_view::npos || body.find(kEnds[k]) != std::string_view::npos) return 0;
  if (body.find("\n\n") != std::string_view::npos || body.starts_with('\n') || body.ends_with('\n')) return 0;
  const std::string block = std::string(kBegins[kind]) + "\n" + std::string(body) + "\n" + std::string(kEnds[kind]);

  auto out = accel::spicetify::place(text, kKinds[kind], block);
  if (!out) fail("a known kind gave nothing");
  if (out->find("\n\n\n") != std::string::npos) fail("a run of three newlines is left");
  if (out->find(block) == std::string::npos) fail("the block is missing");
  if (kind == 1 && !out->starts_with(block)) fail("the playback block is not at the top");
  if (kind != 1 && !out->ends_with(block + "\n")) fail("the block is not at the end");
  if (accel::spicetify::place(text, "other", block)) fail("an unknown kind gave text");

  const std::string stripped = accel::spicetify::strip_blocks(text, kBegins[kind], kEnds[kind]);
  if (stripped.size() > text.size()) fail("stripping grew the text");
  if (count(text, kBegins[kind]) == count(text, kEnds[kind]) && count(*out, kBegins[kind]) == 1 &&
      count(*out, kEnds[kind]) == 1) {
    auto again = accel::spicetify::place(*out, kKinds[kind], block);
    if (!again || *again != *out) fail("placing the same block twice changed the text");
  }
  return 0;
}
