// `nexil look export|import|history|restore`: the user's whole look as one
// file to share, applied from a file, a link or standard input after a
// snapshot of the current one, and any snapshot applied back.
#pragma once

#include <string>
#include <string_view>

#include "nexil/cmd/handler.h"
#include "nexil/look/file.h"
#include "nexil/look/object.h"

namespace nexil::cmd {

std::optional<int> lookWord(Args words);

// The command on the words after `look`.
int runLook(Args args);

int lookExport(const std::string& file, const std::string& name, const std::string& wallpaper);
// `done` is what a failure says did not happen ("nothing was <done>").
int applyLook(look::File look, const std::string& label, const std::string& snapshotName, bool dryRun,
              bool noWallpaper, std::string_view done = "imported");
int lookHistory(bool json);

// The number of values in the tree that are not objects.
int countLeaves(const look::Object& object);

}  // namespace nexil::cmd
