// A fake outside program written as a shell script, in place of whatever
// stood at its path. The entry goes first: written through, the link of a
// recording fake would overwrite the shared recording program itself.
#pragma once

#include <string>

#include "tests/testkit/testkit.h"

namespace testkit {

inline void script_fake(const fs::path& path, const std::string& text) {
  fs::remove(path);
  write_file(path, text, fs::perms(0755));
}

}  // namespace testkit
