/*
 * Checks sha256 against the system's sha256sum, run as a child process that gets each input as
 * text and whose hex output is compared.
 */
#include "base/sha256.h"

#include <gtest/gtest.h>

#include <random>

#include "base/proc.h"

namespace base {
namespace {

std::string hex(const std::array<std::uint8_t, 32>& d) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (auto b : d) out += {digits[b >> 4], digits[b & 0xF]};
  return out;
}

TEST(Sha256, MatchesCoreutilsSha256sum) {
  // The fixed seed yields the same random inputs in each run, so a failure can be repeated.
  std::mt19937 rng(256);
  std::vector<std::string> inputs = {"", "abc"};
  // Every tail length around the one- and two-block padding edges.
  for (size_t len = 50; len <= 130; ++len) inputs.emplace_back(len, 'x');
  for (int i = 0; i < 20; ++i) {
    std::string s(rng() % 5000, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    inputs.push_back(s);
  }
  for (const auto& in : inputs) {
    proc::Spec spec;
    spec.path = "/usr/bin/sha256sum";
    spec.argv = {"sha256sum"};
    spec.in = proc::Input::Text;
    spec.in_text = in;
    proc::Result r = proc::Run(spec);
    ASSERT_TRUE(r.exited && r.code == 0) << "coreutils sha256sum is needed: " << r.error;
    // sha256sum prints the file name after the digest, so just its 64 hex digits are compared.
    EXPECT_EQ(hex(sha256(in)), r.out.substr(0, 64)) << "length " << in.size();
  }
}

}  // namespace
}  // namespace base
