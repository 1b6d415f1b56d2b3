// Services of the looks package this build does not have yet. Each returns
// an error naming what is missing and changes nothing.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "nexil/look/object.h"

namespace nexil::look {

// What an edit does to the object read from the file: whether it changed
// it, or why the edit stops (the file is then left alone).
using Change = std::function<std::expected<bool, std::string>(Object&)>;

// Rewrites the configuration file at `path` under its lock: reads it (a
// missing file is an empty object), applies `change` and, when it changed
// the object, replaces the file whole. Not built yet: fails before the file
// is locked or read, and `change` is not called.
std::expected<void, std::string> Edit(const std::string& path, const Change& change);

}  // namespace nexil::look
