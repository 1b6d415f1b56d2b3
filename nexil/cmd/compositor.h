// The compositor helpers the running shell calls: `__compositor-sync`,
// `__compositor-login`, `__compositor-install` and `__compositor-settings`.
#pragma once

#include "nexil/cmd/handler.h"
#include "nexil/cmd/helper_services.h"
#include "base/writer.h"

namespace nexil::cmd {

std::optional<int> compositorSyncWord(Args words);
std::optional<int> compositorLoginWord(Args words);
std::optional<int> compositorInstallWord(Args words);
std::optional<int> compositorSettingsWord(Args words);

// Each with the arguments after its word.
// __compositor-sync KIND PAYLOAD CONFIG
int runCompositorSync(Args rest, base::proc::Writer& err, const HelperServices& services = {});
// __compositor-login KIND
int runCompositorLogin(Args rest, base::proc::Writer& err, const HelperServices& services = {});
// __compositor-install KIND DEFAULTS CONFIG TAKE: status, kept files and
// backup path on three lines.
int runCompositorInstall(Args rest, base::proc::Writer& out, base::proc::Writer& err, const HelperServices& services = {});
// __compositor-settings OPERATION…
int runCompositorSettings(Args rest, base::proc::Writer& out, base::proc::Writer& err, const HelperServices& services = {});

}  // namespace nexil::cmd
