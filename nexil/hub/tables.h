// The hub's fixed vocabulary: the patterns that ids, versions, digests,
// hosts and widget names must match, the reserved plugin ids, the
// permission words with their sentences and detectors, and the patterns
// hub authoring audits an item's code with. Built once, on first use,
// shared read-only by every thread; a pattern that does not compile is a
// build fault (a test compiles every one).
#pragma once

#include <re2/re2.h>

#include <string_view>
#include <vector>

namespace nexil::hub {

struct Tables {
  // Identifiers, versions and digests.
  re2::RE2 itemID;           // a non-plugin id, 3 to 48 characters
  re2::RE2 pluginID;         // a plugin id or shell module folder, 2 to 48
  re2::RE2 version;          // three dot-separated decimal numbers
  re2::RE2 providesSegment;  // each segment after "modules" of `provides`
  re2::RE2 commit;           // an index `base`
  re2::RE2 modulePath;       // a module path written into the shell's plugin files
  re2::RE2 token;            // a registry token or package digest for the installer
  re2::RE2 host;             // a declared host name
  re2::RE2 releaseAsset;     // <id>-<version>.tar.gz

  // (The builder of this table adds the widget patterns, the permission
  // detectors, the refused and further audit patterns here.)
};

const Tables& tables();

// "background", "common", "shared": ids no plugin item may take.
const std::vector<std::string_view>& reservedPluginIDs();
bool reservedPluginID(std::string_view id);

}  // namespace nexil::hub
