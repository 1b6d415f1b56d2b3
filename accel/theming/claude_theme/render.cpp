/*
 * Loads the terminal and palette documents, builds four theme documents from them and writes each
 * out as indented JSON text. The normal and soft themes come from dynamic(), which takes both
 * inputs; the two Monokai ones come from monokai(), which depends on the terminal file in light
 * mode alone. A failure at any step returns at once, so a caller gets four texts or one error and
 * no partial list.
 */
#include "accel/theming/claude_theme/render.h"

#include <cstddef>

#include "accel/theming/claude_theme/dynamic.h"
#include "accel/theming/claude_theme/fixed.h"
#include "accel/runtime/pyrt/files.h"

namespace accel::claude_theme {

namespace {

// The generated palette files are a few kilobytes; one past this is none.
constexpr std::size_t kInputCap = 4u << 20;

}  // namespace

std::expected<Rendered, pyrt::Exc> render_themes(std::string_view terminal_path, std::string_view palette_path,
                                                 std::string_view mode) {
  // The terminal file is loaded before the palette, so its error is the one reported when both are
  // bad.
  auto terminal = pyrt::json_load_input(terminal_path, kInputCap);
  if (!terminal) return std::unexpected(std::move(terminal.error()));
  auto palette = pyrt::json_load_input(palette_path, kInputCap);
  if (!palette) return std::unexpected(std::move(palette.error()));
  // The match is exact: "LIGHT" or an empty mode takes the dark branch below.
  const bool light = mode == "light";

  std::vector<py::Json> docs;
  for (bool soft : {false, true}) {
    auto doc = dynamic(soft ? "nexil Soft" : "nexil", soft, *terminal, *palette, mode);
    if (!doc) return std::unexpected(std::move(doc.error()));
    docs.push_back(std::move(*doc));
  }
  if (light) {
    for (bool soft : {false, true}) {
      auto p = paper_backgrounds(soft ? paper_soft() : paper(), *terminal);
      if (!p) return std::unexpected(std::move(p.error()));
      docs.push_back(monokai(soft ? "nexil Monokai Soft" : "nexil Monokai", *p, "light"));
    }
  } else {
    docs.push_back(monokai("nexil Monokai", monokai_palette(), "dark"));
    docs.push_back(monokai("nexil Monokai Soft", monokai_soft(), "dark"));
  }

  // Paired with docs by index, so the push_back calls above must keep this order.
  static constexpr std::string_view kNames[] = {"nexil.json", "nexil-soft.json", "nexil-monokai.json",
                                                "nexil-monokai-soft.json"};
  Rendered out;
  for (std::size_t i = 0; i < docs.size(); ++i) {
    std::string text;
    py::dump_into(docs[i], 0, text);
    text += '\n';
    out.emplace_back(std::string(kNames[i]), std::move(text));
  }
  return out;
}

}  // namespace accel::claude_theme
