// What the fake niri answers by itself, without a script: `validate
// [-c FILE]` and `--version`. Built into the fake program, without the
// harness.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace testkit::fake_niri {

// The exit status of a call the fake answers by its own rules, having
// written its output; nothing for any other call. `record` is the call's
// record directory: validate copies the directory of the file it was
// given to <record>/tree, links kept as links.
//
// validate's judgement is a crude one, enough for tests whose outcome must
// depend on the text: in the file and every file its `include "…"` lines
// name, braces outside strings and comments must balance and every string
// must close. A rejection is reported on standard error in niri's shape:
// colour sequences, an "Error:" line with a "×" item, "╰─▶" items, the
// source line and a "╰──" label.
//
// With $NEXIL_FAKE_NIRI_EDITS_DURING_VALIDATE set to a path, validate first
// appends a comment line to that file (creating it), as another writer
// would while niri judges a candidate.
std::optional<int> answer(const std::vector<std::string>& args, const std::string& record);

// `msg -j outputs` (or `--json`) prints the text of outputs.json in the
// fake's script directory (the record's grandparent), when a test put
// one there, and exits 0; without one the call is answered as scripted.
// Other `msg` calls (`msg output NAME …`) always are: their argv is
// recorded and the answer, a delay included, is the test's.
std::optional<int> answer_outputs(const std::vector<std::string>& args, const std::string& record);

}  // namespace testkit::fake_niri
