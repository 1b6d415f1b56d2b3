// The colours the shell's colour generation writes for the current
// wallpaper: generated/colors.json and generated/terminal.json.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <utility>

#include "nexil/ui/color.h"

namespace nexil::ui {

struct GeneratedPalette {
  Color Primary;
  Color OnPrimary;
  Color Secondary;
  Color Tertiary;
  Color Error;
  Color OnError;
  Color Success;  // success, else colors.json's own term10
  Color Warning;  // terminal colour 11
  Color OnSurface;
  Color OnSurfaceVariant;
  Color Outline;
  Color OutlineVariant;
  Color Surface;  // surface, else background
  Color SurfaceContainer;
  std::array<Color, 16> Terminal;

  bool operator==(const GeneratedPalette&) const = default;
};

// The palette and whether every slot was filled; when not, the palette
// holds no colour at all.
std::pair<GeneratedPalette, bool> Generated();

namespace detail {
// $XDG_STATE_HOME/quickshell/user/generated, or the same under
// ~/.local/state; nothing when neither variable helps.
std::optional<std::filesystem::path> generatedDir();
std::pair<GeneratedPalette, bool> generatedFrom(const std::filesystem::path& dir);
}  // namespace detail

}  // namespace nexil::ui
