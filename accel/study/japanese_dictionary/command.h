// nexil-accel japanese-dictionary: the options and sub-commands, the
// database opened for those that need it, and one JSON document printed
// for the result or the failure.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "accel/study/japanese_dictionary/value.h"

namespace accel::japanese_dictionary {

inline constexpr std::string_view kUsage =
    "usage: japanese-dictionary [--db PATH] [--pretty] "
    "import|install-recommended|list|lookup|scan|scan-smart|kanji|remove|anki-status|anki-launch|anki-add";

struct Output {
  Value document;
  bool pretty = false;
};

Result<Output> run(std::span<const std::string> args);
// 0 when `run` succeeded (whatever its document says), 1 otherwise.
int run_cli(std::span<const std::string> args);

// A signed 64-bit decimal, with the integer reader's messages.
Result<std::int64_t> parse_i64(std::string_view text);

}  // namespace accel::japanese_dictionary
