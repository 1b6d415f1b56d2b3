#include "accel/niri/niriconfig/cli.h"

#include <optional>
#include <utility>

#include "accel/niri/keybinds/config_text.h"
#include "accel/niri/niriconfig/animations.h"
#include "accel/niri/niriconfig/app_rules.h"
#include "accel/niri/niriconfig/appearance.h"
#include "accel/niri/niriconfig/bind_writer.h"
#include "accel/niri/niriconfig/binds.h"
#include "accel/niri/niriconfig/cursor_themes.h"
#include "accel/niri/niriconfig/customizations.h"
#include "accel/niri/niriconfig/document.h"
#include "accel/niri/niriconfig/hot_corners.h"
#include "accel/niri/niriconfig/input.h"
#include "accel/niri/niriconfig/layout.h"
#include "accel/niri/niriconfig/outputs.h"
#include "accel/niri/niriconfig/presets.h"
#include "accel/niri/niriconfig/remove_bind.h"
#include "accel/niri/niriconfig/set.h"
#include "base/niri_config.h"

namespace accel::niriconfig {

namespace {

// The former script's table. `replace-app-rules` (exactly a file and a
// text), `sync-backdrop-overview-shadow` (on or off) and `remove-bind` (a
// key combination, further words ignored) word their own usage errors, so
// they take every word. The last column marks the commands that write.
constexpr Command kCommands[] = {
    {"outputs", Takes::Nothing, outputs},
    {"apply-output", Takes::Rest, apply_output},
    {"persist-output", Takes::Rest, persist_output, true},
    {"persist-layout", Takes::Rest, persist_layout, true},
    {"get-input", Takes::Nothing, get_input},
    {"get-hot-corners", Takes::Nothing, get_hot_corners},
    {"get-layout", Takes::Nothing, get_layout},
    {"get-animations", Takes::Nothing, get_animations},
    {"get-animation-presets", Takes::Nothing, get_animation_presets},
    {"apply-animation-preset", Takes::Rest, apply_animation_preset, true},
    {"get-window-rules", Takes::Nothing, get_window_rules},
    {"get-blur", Takes::Nothing, get_blur},
    {"replace-app-rules", Takes::Rest, replace_app_rules, true},
    {"sync-backdrop-overview-shadow", Takes::Rest, sync_backdrop_overview_shadow, true},
    {"list-cursor-themes", Takes::Nothing, list_cursor_themes},
    {"sync-cursor", Takes::Nothing, sync_cursor, true},
    {"remove-bind", Takes::Rest, remove_bind, true},
    {"validate", Takes::Nothing, validate},
    {"detect-customizations", Takes::Nothing, detect_customizations},
    {"set", Takes::Rest, set, true},
    {"get-binds", Takes::Nothing, get_binds},
    {"set-bind", Takes::Rest, set_bind, true},
    {"get-alt-tab", Takes::Nothing, get_alt_tab},
    {"set-alt-tab", Takes::Rest, set_alt_tab, true},
};

// The former script's message word for word, though it names only some
// of the words.
constexpr std::string_view kNoCommand =
    "No command. Use: outputs, apply-output, persist-output, persist-layout, get-input, get-hot-corners, "
    "get-layout, get-animations, get-window-rules, list-cursor-themes, sync-cursor, validate, "
    "detect-customizations, set, get-binds, set-bind, remove-bind, get-alt-tab, set-alt-tab";

}  // namespace

std::span<const Command> commands() { return kCommands; }

int run_cli(Words words) { return detail::dispatch(words, kCommands); }

int detail::dispatch(Words words, std::span<const Command> table) {
  if (words.empty()) {
    error(kNoCommand);
    return 1;
  }
  const std::string& word = words.front();
  for (const Command& command : table) {
    if (command.word != word) continue;
    // Held from before the command's first read to after its write; what
    // it read is re-checked before each of its renames, as a writer that
    // takes no lock may have changed it meanwhile.
    std::optional<base::niri::Edit> edit;
    if (command.writes) {
      auto taken = base::niri::Edit::begin();
      if (!taken) {
        error(taken.error());
        return 1;
      }
      edit.emplace(std::move(*taken));
    }
    const Words args = command.takes == Takes::Nothing ? Words() : words.subspan(1);
    Outcome outcome = command.operation(args);
    if (!outcome) return pyrt::die(std::move(outcome.error()));
    return *outcome;
  }
  error("Unknown command: " + word);
  return 1;
}

}  // namespace accel::niriconfig
