// The cursor theme and size carried to the programs that do not read
// niri's configuration: the session's environment.d file, GNOME's
// interface settings, the activation environment of the user manager (or
// of the session bus), and the default icon theme.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "accel/runtime/pyrt/exc.h"

namespace accel::niriconfig {

// Why the theme or the size may not be published, as the message of an
// error document; none when both may. Each becomes one environment line
// and one manager variable: a line break in it would add a variable such
// as LD_PRELOAD for every later user service.
std::optional<std::string> cursor_refusal(const std::optional<std::string>& theme,
                                          const std::optional<std::string>& size);

// Publishes the values that are given; an absent one is neither written
// nor published. Prints nothing. The outcomes of the programs it runs are
// ignored; failures to create its directories, to read the environment
// files or to write the chosen one end it with the exception, leaving the
// steps before done. Callers refuse bad values first (cursor_refusal);
// one that still arrives is a ValueError before anything is touched.
std::expected<void, pyrt::Exc> sync_cursor_env(const std::optional<std::string>& theme,
                                               const std::optional<std::string>& size);

namespace detail {
// The environment file's lines with the variables given replaced wherever
// they stand (and appended where they stood nowhere), one final newline.
std::string cursor_env_text(const std::string& old, const std::optional<std::string>& theme,
                            const std::optional<std::string>& size);
}  // namespace detail

}  // namespace accel::niriconfig
