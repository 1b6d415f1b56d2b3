// niri's outputs: the live list with its modes grouped by resolution,
// live changes through `niri msg output`, and the output blocks of the
// managed outputs file (config.d/15-outputs.kdl), with the window rule
// that on-demand variable refresh rate needs.
#pragma once

#include <expected>
#include <optional>
#include <functional>
#include <string>
#include <string_view>

#include "accel/niri/niriconfig/cli.h"
#include "accel/runtime/py/json.h"
#include "accel/runtime/pyrt/exc.h"

namespace accel::niriconfig {

// `outputs`: every output niri reports, as the settings pages list it.
Outcome outputs(Words args);
// `apply-output NAME key=value…`: each change at once through niri msg.
Outcome apply_output(Words args);
// `persist-output NAME key=value…`: the changes written into the output's
// block. `set output NAME PROP=VALUE` comes here too.
Outcome persist_output(Words args);
// `persist-layout JSON`: the positions of several outputs written at once.
Outcome persist_layout(Words args);

// Adds the window rule on-demand VRR needs to the window-rules file,
// unless some rule there sets variable-refresh-rate already. A rule niri
// rejects is never written; that is not reported. The path that changed
// since it was read when nothing is written for that (put_config).
std::expected<std::optional<std::string>, pyrt::Exc> ensure_vrr_window_rule();

// d[key] of niri's JSON: KeyError 'key' when it is absent or `value` is
// no object.
std::expected<std::reference_wrapper<const py::Json>, pyrt::Exc> get(const py::Json& value, std::string_view key);
// d.get(key, default): the AttributeError Python raises when `value` is
// no object.
std::expected<py::Json, pyrt::Exc> get_or(const py::Json& value, std::string_view key, py::Json fallback);
// A mode's refresh_rate in hertz, round(x / 1000.0, 3).
std::expected<double, pyrt::Exc> rate_of(const py::Json& mode);
// The text with `block` added after one blank line, or `block` alone when
// the text is blank; a final newline either way.
std::string append_block(std::string_view text, std::string_view block);

namespace detail {
// The rule ensure_vrr_window_rule adds, from its leading newline on.
extern const std::string_view kVrrWindowRule;
// The listing for what `niri msg -j outputs` printed, with the VRR modes
// the managed outputs file's text sets; the exceptions the former script
// died of for a report it could not list.
std::expected<py::Json, pyrt::Exc> output_list(std::string_view report, std::string_view managed);
}  // namespace detail

}  // namespace accel::niriconfig
