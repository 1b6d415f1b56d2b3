// The two music-app targets. Pear Desktop (Electron) gets a stylesheet in
// the generated directory, registered among its themes, a DevTools port to
// start with, and the stylesheet pushed into it when it runs. LiMusic
// (WebKit) gets a stylesheet in its configuration, a small GTK module
// compiled from the payload's C source, and launchers that load it.
#pragma once

#include <functional>
#include <span>
#include <string>

#include "accel/theming/app_theming/paths.h"

namespace accel::pear_target {

using app_theming::Json;
using app_theming::Paths;
using app_theming::Result;

Result<void> pear_desktop(const Paths& paths, const Json& config);
Result<void> limusic(const Paths& paths, const Json& config);

namespace detail {

// The live stylesheet injection (`pear-css-inject` run in process, given
// the stylesheet path, "--port" and the port); its exit code is ignored.
using CssInject = std::function<int(std::span<const std::string> args)>;
// Tests put a recorder in; an empty function brings the default back.
void set_css_inject(CssInject inject);

}  // namespace detail

}  // namespace accel::pear_target
