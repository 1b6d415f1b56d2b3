/*
 * Pins sha1_hex to two known digests, the empty input included, checking digit order and lower
 * case.
 */
#include "accel/vision/region/script.h"

#include <gtest/gtest.h>

namespace accel::region::script {
namespace {

TEST(Sha1Hex, KnownDigests) {
  EXPECT_EQ(sha1_hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(sha1_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

}  // namespace
}  // namespace accel::region::script
