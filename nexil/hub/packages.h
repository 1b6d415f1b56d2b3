// Packages: one gzip-compressed tar archive per item version, proved
// against the digest the catalogue lists before a byte of it is kept or
// unpacked. The download, the package cache and the staging of a package
// are methods of Env (env.h); this holds the check of an unpacked tree.
#pragma once

#include <string>

#include "nexil/hub/env.h"
#include "nexil/hub/unpack.h"

namespace nexil::hub {

// The item's own manifest at the top of `dir` against the catalogue
// entry: version, id, version epoch and, for plugins, kind and provides.
Result<> verifyNative(const std::string& dir, const Item& item, const Kind& kind);

}  // namespace nexil::hub
