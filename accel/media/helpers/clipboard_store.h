// clipboard-store [--filter]: clipboard content from standard input into
// cliphist, a browser's HTML fragment turned into its plain text first.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace accel::helpers {

int run_clipboard_store_cli(std::span<const std::string> args);

// The plain text of a browser's HTML fragment.
std::string strip_browser_markup(std::string_view html);

}  // namespace accel::helpers
