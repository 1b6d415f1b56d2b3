// What the program can learn about the terminal it prints to.
#pragma once

#include <chrono>
#include <cstdio>
#include <optional>
#include <string_view>

namespace nexil::ui {

// True when the file's mode says it is a character device.
bool isTerminal(std::FILE* f);

// Columns of the terminal on standard output; 100 when they cannot be read
// or are below 1.
int Width();

// Whether the terminal on standard input and output has a dark background,
// asked of the terminal itself; true when it cannot be asked or does not say,
// and without asking when TERM is empty or "dumb" or NO_COLOR is set.
bool HasDarkBackground();

namespace detail {
// Asks the terminal on `in`/`out` for its background colour and waits at most
// `timeout` for the answer. Nothing when the terminal gives no colour.
// `in` must already be in non-canonical, no-echo mode.
std::optional<bool> queryDarkBackground(int in, int out, std::chrono::milliseconds timeout);
// Whether an OSC 11 colour answer ("rgb:RRRR/GGGG/BBBB" or "#RRGGBB") is dark.
std::optional<bool> darkFromReply(std::string_view colour);
}  // namespace detail

}  // namespace nexil::ui
