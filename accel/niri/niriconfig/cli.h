// niri-config: the command words of the niri configuration editor and the
// dispatch from the accelerator's entry to them.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "accel/runtime/pyrt/exc.h"

namespace accel::niriconfig {

using Words = std::span<const std::string>;

// A command's end: its exit status, or the exception the former script
// died of, printed as its traceback.
using Outcome = std::expected<int, pyrt::Exc>;
using Operation = Outcome (*)(Words args);

enum class Takes : std::uint8_t {
  Nothing,  // no arguments; words after the command are ignored
  Rest,     // every word after the command; the operation checks them
};

struct Command {
  std::string_view word;  // matched whole and case-sensitive
  Takes takes;
  Operation operation;
  bool writes = false;  // holds the editor's write lock while it runs
};

// Every command word, in the order of the former script's table.
std::span<const Command> commands();

// `nexil-accel niri-config WORDS…`: runs the command the first word names
// and returns the process's exit status.
int run_cli(Words words);

namespace detail {
// run_cli over another table, so the dispatch can be tried with operations.
int dispatch(Words words, std::span<const Command> table);
}  // namespace detail

}  // namespace accel::niriconfig
