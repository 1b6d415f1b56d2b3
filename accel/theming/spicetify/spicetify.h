// Spotify through Spicetify: the managed CSS blocks of a theme's CSS (each
// between a begin and an end comment of its kind, replaced on every run),
// the command that places one in a file, and the command that makes a
// running client load its changed user.css over its DevTools port.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace accel::spicetify {

// `text` without every complete begin…end block (and the newline right
// after each end marker); an unterminated block and what follows it stay.
std::string strip_blocks(std::string_view text, std::string_view begin, std::string_view end);

// `text` with `block` as the one block of `kind` ("bridge", "playback",
// "colors", "tui"): the old copies gone, the new one at its place (the top
// for playback, the end after a blank line for the others), runs of more
// than two newlines squeezed to two. None for any other kind.
std::optional<std::string> place(std::string_view text, std::string_view kind, std::string_view block);

// `spicetify-block <css-file> <kind> <block>`: the file rewritten with the
// block placed (CRLF and lone CR read as LF).
int run_block(std::span<const std::string> args);

// `spicetify-reload <port>`: re-points the user.css links of the client's
// Spotify page so they load again, or reloads the page past its cache.
int run_reload(std::span<const std::string> args);

namespace detail {
// A DevTools port: decimal 0..65535, an optional leading "+".
std::optional<unsigned short> parse_port(std::string_view text);
}  // namespace detail

}  // namespace accel::spicetify
