// The shell's media helpers: what is installed for its media features
// (`__media-probe`), a media key pressed in a browser window
// (`__media-browser-key`), mpv with a private copy of a cookies file
// (`__media-with-cookies`) and the X11 tray proxy (`__xembed-proxy`).
#pragma once

#include <optional>

#include "nexil/cmd/common.h"

namespace nexil::cmd {

int runMediaProbe(Args words);
int runMediaBrowserKey(Args words);
int runMediaWithCookies(Args words);
int runXembedProxy(Args words);

std::optional<int> mediaProbeWord(Args words);
std::optional<int> mediaBrowserKeyWord(Args words);
std::optional<int> mediaWithCookiesWord(Args words);
std::optional<int> xembedProxyWord(Args words);

}  // namespace nexil::cmd
