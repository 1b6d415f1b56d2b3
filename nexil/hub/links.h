// Plugin links into the shell: a plugin installed under the hub's plugin
// directory joins the shell through one symbolic link, <Shell>/<provides>,
// replaced only by a rename. The Env methods are declared in env.h; this
// header holds the theming service they call after a plugin is linked.
#pragma once

#include <string>
#include <vector>

#include "nexil/hub/env.h"

namespace nexil::hub {

// Runs the shell's theming for the given target ids, the child's output
// and error streams both appended to `output`; the child's failure is the
// result.
using ThemeApply = decltype(Env::themeApply);

// The theming service used when Env::themeApply is unset: theme::Apply
// over the shell's installed directory, both streams in `output`.
Result<> applyThemingTargets(const std::string& shell, const std::vector<std::string>& ids, std::string& output);

}  // namespace nexil::hub
