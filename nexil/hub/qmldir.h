// The qmldir text the hub supplies for a directory of QML files that came
// without one, so the shell can load a plugin's QML by module name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nexil::hub {

// A "module qs.<dotted path>" line when `modulePath` is a valid module
// path, then one "<Name> 1.0 <Name>.qml" line per file in path order, each
// with "internal " and "singleton " in front when the file declares them
// in its header. A file that cannot be read declares nothing. Never fails.
std::string synthQmldir(std::string_view modulePath, std::vector<std::string> files);

// Whether `name` names a QML type's file: an ASCII capital first, at
// least four characters, ending in ".qml".
bool qmlFileName(std::string_view name);

}  // namespace nexil::hub
