// The cursor theme and size carried to the programs that do not read
// niri's configuration: the session's environment.d file, GNOME's
// interface settings, the activation environment of the user manager (or
// of the session bus), and the default icon theme.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "accel/pyrt/exc.h"

namespace accel::niriconfig {

// Publishes the values that are given; an absent one is neither written
// nor published. Prints nothing. The outcomes of the programs it runs are
// ignored; failures to create its directories, to read the environment
// files or to write the chosen one end it with the exception, leaving the
// steps before done. The values go into files and the manager's
// environment as they are: the callers refuse those that are not one line.
std::expected<void, pyrt::Exc> sync_cursor_env(const std::optional<std::string>& theme,
                                               const std::optional<std::string>& size);

namespace detail {
// The environment file's lines with the variables given replaced wherever
// they stand (and appended where they stood nowhere), one final newline.
std::string cursor_env_text(const std::string& old, const std::optional<std::string>& theme,
                            const std::optional<std::string>& size);
}  // namespace detail

}  // namespace accel::niriconfig
