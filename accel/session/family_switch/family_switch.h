// nexil-accel switch-family: stops the shell's supervised service through
// the nexil launcher, rewrites panelFamily, enabledPanels and knownPanels
// of its config.json in the shell's own indented layout, and starts the
// service again. Everything that can be checked is checked while the shell
// still runs, so a bad argument or a broken configuration never stops it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "accel/runtime/py/json.h"

namespace accel::family_switch {

int run_cli(std::span<const std::string> args);

// `<launcher> service <action>` with this process's environment and
// standard streams: whether it exited 0, or why it could not be started.
struct ServiceRun {
  bool started = false;
  bool ok = false;
  std::string error;
};
ServiceRun service(const std::string& launcher, std::string_view action);

// The first entry named `key` takes the value in place, else one is
// appended.
void set(py::Json& object, std::string_view key, py::Json value);

// A non-empty list copied (anything in it, duplicates too) with each base
// panel not yet in it as a string appended in order; otherwise the base
// panels.
py::Json merged(const py::Json* existing, const py::Json& base);

// The value's text and a line feed through a temporary sibling
// (".<name>.<pid>.<n>") renamed over the path; the error's text.
std::optional<std::string> write_atomic(const std::string& path, const py::Json& value);

// The shell's JSON layout: four spaces a level, one member or element a
// line, empty containers on two lines.
void qt_json(std::string& out, const py::Json& value, int depth);

}  // namespace accel::family_switch
