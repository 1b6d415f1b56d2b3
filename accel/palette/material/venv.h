// Where the shell's Python virtual environment is, and which of its
// site-packages directories holds the image package PIL.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace accel::material {

// The venv of the program's own argv[0] (venv/bin/python3) when it holds
// pyvenv.cfg, else NEXIL_VENV with $HOME and ${HOME} expanded, else
// $HOME/.local/state/quickshell/.venv.
std::string venv_dir();

// <venv>/lib/<entry>/site-packages of the first listed entry holding a PIL
// directory; none when lib cannot be listed or no entry has one.
std::optional<std::string> site_packages();

namespace detail {
// venv_dir for a given argv[0].
std::string venv_dir_for(std::string_view argv0);
// The path without its last component; none for "", "/" and a bare name's
// parent ("").
std::optional<std::string> parent(std::string_view path);
}  // namespace detail

}  // namespace accel::material
