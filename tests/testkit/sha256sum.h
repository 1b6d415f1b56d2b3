// A file's SHA-256 as the real sha256sum prints it, for tests whose pins
// and checksum files must not come from the code they check.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/testkit/testkit.h"

namespace testkit {

inline std::string sha256sum(const fs::path& file) {
  Result r = run_process("/usr/bin/sha256sum", {"sha256sum", file.string()}, {}, {});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out.substr(0, 64);
}

}  // namespace testkit
