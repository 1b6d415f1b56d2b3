// The records under <data home>/nexil/providers/ that say which pinned
// build or download of a provider is installed. Their readers decide from
// them whether to build again, so one is replaced whole or not at all.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace nexil::deps {

// The text and a line feed, mode 0644, through a ".nexil-provider-"
// sibling that is synced and renamed; anything but a regular file at the
// path is kept: "preserving nonregular build record: %s".
std::expected<void, std::string> writeProviderRecord(const std::string &path,
                                                     std::string_view text);

} // namespace nexil::deps
