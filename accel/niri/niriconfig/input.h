// `niri-config get-input`: the keyboard, pointing devices, cursor and
// general input settings of niri's configuration, read as text, every key
// present with its default when the file does not state it.
#pragma once

#include <expected>
#include <string_view>

#include "accel/niri/niriconfig/cli.h"
#include "accel/runtime/py/json.h"
#include "accel/runtime/pyrt/exc.h"

namespace accel::niriconfig {

// The document with nothing configured: six groups, their keys in a fixed
// order.
py::Json input_defaults();

// The document for a configuration text (comments and all): the defaults
// with what the text states put in their place. A number that Python's
// int() or float() refuses is its ValueError.
std::expected<py::Json, pyrt::Exc> input_settings(std::string_view text);

// Prints the document of the file that holds the input section (the
// defaults when there is none). Takes no words.
Outcome get_input(Words args);

namespace detail {
// The patterns of the reader, for the tests that hold them against Python.
// kXkbValue and kFlag take a word in place of "{}": the xkb word as it is,
// the flag's escaped.
inline constexpr std::string_view kXkbValue = R"re((?m)^[ \t]*{}\s+"([^"]*)")re";
inline constexpr std::string_view kFlag = R"re((?m)^\s*{}\s*$)re";
inline constexpr std::string_view kTrackLayout = R"re(track-layout\s+"([^"]*)")re";
inline constexpr std::string_view kRepeatDelay = R"re(repeat-delay\s+([0-9]+))re";
inline constexpr std::string_view kRepeatRate = R"re(repeat-rate\s+([0-9]+))re";
inline constexpr std::string_view kAccelProfile = R"re(accel-profile\s+"([^"]*)")re";
inline constexpr std::string_view kAccelSpeed = R"re(accel-speed\s+([0-9.-]+))re";
inline constexpr std::string_view kTapButtonMap = R"re(tap-button-map\s+"([^"]*)")re";
inline constexpr std::string_view kClickMethod = R"re(click-method\s+"([^"]*)")re";
inline constexpr std::string_view kScrollMethod = R"re(scroll-method\s+"([^"]*)")re";
inline constexpr std::string_view kCursorTheme = R"re(xcursor-theme\s+"([^"]*)")re";
inline constexpr std::string_view kCursorSize = R"re(xcursor-size\s+([0-9]+))re";
inline constexpr std::string_view kHideWhenTyping = R"re((?m)^\s*hide-when-typing\s*$)re";
inline constexpr std::string_view kWarpMouse = R"re((?m)^\s*warp-mouse-to-focus(?:\s+mode="([^"]*)")?\s*$)re";
inline constexpr std::string_view kFocusFollowsMouse =
    R"re((?m)^\s*focus-follows-mouse(?:\s+max-scroll-amount="([0-9]+)%")?\s*$)re";
inline constexpr std::string_view kModKey = R"re((?m)^\s*mod-key\s+"([^"]*)")re";
inline constexpr std::string_view kModKeyNested = R"re((?m)^\s*mod-key-nested\s+"([^"]*)")re";
}  // namespace detail

}  // namespace accel::niriconfig
