// osk-layout-labels: the characters on 48 keys of a keyboard layout, with
// and without Shift, for the shell's on-screen keyboard. The layout's
// description is resolved through the XKB rules listing and the keymap
// compiled by libxkbcommon, which is loaded at run time so that the
// accelerator starts without it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace accel::osk {

struct Context;
struct Keymap;
struct State;

struct RuleNames {
  const char* rules;
  const char* model;
  const char* layout;
  const char* variant;
  const char* options;
};

// The ten libxkbcommon entry points this command uses.
struct Xkb {
  Context* (*xkb_context_new)(int flags) = nullptr;
  unsigned (*xkb_context_num_include_paths)(Context*) = nullptr;
  const char* (*xkb_context_include_path_get)(Context*, unsigned index) = nullptr;
  Keymap* (*xkb_keymap_new_from_names)(Context*, const RuleNames*, int flags) = nullptr;
  std::uint32_t (*xkb_keymap_mod_get_index)(Keymap*, const char* name) = nullptr;
  State* (*xkb_state_new)(Keymap*) = nullptr;
  int (*xkb_state_update_mask)(State*, std::uint32_t depressed_mods, std::uint32_t latched_mods,
                               std::uint32_t locked_mods, std::uint32_t depressed_layout,
                               std::uint32_t latched_layout, std::uint32_t locked_layout) = nullptr;
  int (*xkb_state_key_get_utf8)(State*, std::uint32_t key, char* buffer, std::size_t size) = nullptr;
  std::uint32_t (*xkb_state_key_get_one_sym)(State*, std::uint32_t key) = nullptr;
  int (*xkb_keysym_get_name)(std::uint32_t keysym, char* buffer, std::size_t size) = nullptr;

  // Loads libxkbcommon.so.0 (kept loaded) and resolves all ten; none when
  // the library or any entry point is missing.
  static std::optional<Xkb> load();

  // The key's label in a state: its text unless it is unprintable or only
  // spaces, combining marks on a dotted circle, a dead key's spacing form.
  std::string label(State* state, std::uint32_t key) const;
  // The keysym's name after "dead_", or "" for a key that is not dead.
  std::string dead_name(State* state, std::uint32_t key) const;
};

// A dead key's combining character ("acute" gives U+0301), or "".
std::string_view dead_combining(std::string_view name);
// Its spacing label ("acute" gives U+00B4), or "".
std::string_view dead_spacing(std::string_view name);

// Canonical combining class not 0.
bool is_combining(char32_t cp);

struct Resolved {
  std::string layout, variant;
};
// The layout and variant whose description in an evdev.lst text is
// `description`.
std::optional<Resolved> resolve_in_listing(std::string_view listing, std::string_view description);

int run_cli(std::span<const std::string> args);

}  // namespace accel::osk
