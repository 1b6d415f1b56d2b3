// The qmldir text the hub supplies for a directory of QML files that came
// without one, so the shell can load a plugin's QML by module name.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nexil::hub {

// A "module qs.<dotted path>" line when `modulePath` is a valid module
// path, then one "<Name> 1.0 <Name>.qml" line per file in path order, each
// with "internal " and "singleton " in front when the file declares them
// in its header. A file that cannot be read (no regular file within
// 1 MiB) declares nothing; a file whose name is no QML file name is left
// out. Never fails.
std::string synthQmldir(std::string_view modulePath, std::vector<std::string> files);

// What a QML file's header declares: (internal, singleton). An unreadable
// file declares neither.
std::pair<bool, bool> qmlPragmas(const std::string& path);

// Whether `name` names a QML type's file: a type name (an ASCII capital,
// then ASCII letters, digits and '_') followed by ".qml".
bool qmlFileName(std::string_view name);

}  // namespace nexil::hub
