// Whether the Quickshell on the search path was built for the Qt the
// system has now: it uses Qt internals and can crash after a Qt update
// until it is rebuilt.
#pragma once

#include <string>

namespace re2 {
class RE2;
}

namespace nexil::doctor {

// From the printable strings of the file at `path` (`strings`, 30 s; the
// caller makes sure it is on PATH): the first non-empty match of
// `pattern` in the first line that has one, or with `wholeLine` the first
// line it matches anywhere. Empty when nothing matches or `strings` fails.
std::string stringsFirst(const std::string& path, const re2::RE2& pattern, bool wholeLine);

// What is wrong between `qs` and the system's Qt: a line of `qs
// --version` that complains about its Qt, else "Quickshell built against
// Qt <built> but system has Qt <system>" when both versions are known and
// differ; empty when they agree or cannot be told.
std::string ABIMismatch();

}  // namespace nexil::doctor
