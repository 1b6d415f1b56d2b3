/*
 * Pins the hash to fixed values and checks that hashing in two pieces equals hashing at once.
 */
#include "base/fnv1a.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Fnv1a, KnownValuesAndPieceByPiece) {
  EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(fnv1a64("foobar"), 0x85944171f73967e8ULL);
  EXPECT_EQ(fnv1a64("bar", fnv1a64("foo")), fnv1a64("foobar"));
}

}  // namespace
}  // namespace base
