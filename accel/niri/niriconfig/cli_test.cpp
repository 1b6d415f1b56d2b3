/*
 * Checks the command table and the dispatch over it: the table keeps its words, their order and
 * their argument mode, a missing or unknown word prints one JSON error and exits with 1, and
 * operations get the right words. The dispatch tests pass small tables of their own to
 * detail::dispatch. An Operation is a plain function pointer and can capture nothing, so the trial
 * operations leave what they saw in the globals g_given and g_saw_lock. Those outlive a test:
 * g_given is cleared before each case that reads it, and g_lock must be set before the lock test
 * dispatches.
 */
#include "accel/niri/niriconfig/cli.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accel/niri/niriconfig/document.h"
#include "accel/niri/niriconfig/testing.h"
#include "accel/runtime/pyrt/exc.h"
#include "tests/testkit/held_flock.h"
#include "tests/testkit/testkit.h"

namespace accel::niriconfig {
namespace {

using namespace testenv;

TEST(NiriConfigCli, EveryWordOfTheTableIsKnownAndNotBuiltYet) {
  // The words the shell sends, and whether the operation sees the rest.
  const std::vector<std::pair<std::string, Takes>> want = {
      {"outputs", Takes::Nothing},
      {"apply-output", Takes::Rest},
      {"persist-output", Takes::Rest},
      {"persist-layout", Takes::Rest},
      {"get-input", Takes::Nothing},
      {"get-hot-corners", Takes::Nothing},
      {"get-layout", Takes::Nothing},
      {"get-animations", Takes::Nothing},
      {"get-animation-presets", Takes::Nothing},
      {"apply-animation-preset", Takes::Rest},
      {"get-window-rules", Takes::Nothing},
      {"get-blur", Takes::Nothing},
      {"replace-app-rules", Takes::Rest},
      {"sync-backdrop-overview-shadow", Takes::Rest},
      {"list-cursor-themes", Takes::Nothing},
      {"sync-cursor", Takes::Nothing},
      {"remove-bind", Takes::Rest},
      {"validate", Takes::Nothing},
      {"detect-customizations", Takes::Nothing},
      {"set", Takes::Rest},
      {"get-binds", Takes::Nothing},
      {"set-bind", Takes::Rest},
      {"get-alt-tab", Takes::Nothing},
      {"set-alt-tab", Takes::Rest},
  };
  const auto table = commands();
  // A wrong size must stop the test here, as the loop would otherwise read past the end of a
  // shorter table. Comparing by position pins the order of the words as well.
  ASSERT_EQ(table.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(table[i].word, want[i].first);
    EXPECT_EQ(table[i].takes, want[i].second) << want[i].first;
    EXPECT_NE(table[i].operation, nullptr) << want[i].first;
  }
}

TEST(NiriConfigCli, MissingAndUnknownWords) {
  const struct {
    std::vector<std::string> words;
    std::string out;
  } cases[] = {
      {{},
       "{\"error\": \"No command. Use: outputs, apply-output, persist-output, persist-layout, get-input, "
       "get-hot-corners, get-layout, get-animations, get-window-rules, list-cursor-themes, sync-cursor, validate, "
       "detect-customizations, set, get-binds, set-bind, remove-bind, get-alt-tab, set-alt-tab\"}\n"},
      {{"Get-Blur"}, "{\"error\": \"Unknown command: Get-Blur\"}\n"},
      {{"get-blurs", "get-blur"}, "{\"error\": \"Unknown command: get-blurs\"}\n"},
      {{"get"}, "{\"error\": \"Unknown command: get\"}\n"},
      {{""}, "{\"error\": \"Unknown command: \"}\n"},
      {{"th\xc3\xa8me"}, "{\"error\": \"Unknown command: th\\u00e8me\"}\n"},
  };
  for (const auto& c : cases) {
    const Printed p = cli(c.words);
    EXPECT_EQ(p.status, 1);
    EXPECT_EQ(p.out, c.out);
    EXPECT_EQ(p.err, "");
  }
}

// What the operations of the trial table were given.
std::vector<std::vector<std::string>> g_given;

// The count of words becomes the exit status, which shows that dispatch hands an operation's
// status on unchanged: Mod+T and more give 2.
Outcome record(Words args) {
  g_given.emplace_back(args.begin(), args.end());
  return static_cast<int>(args.size());
}

// Prints a document before it fails, so the case can show that earlier output is kept and the
// traceback goes to standard error.
Outcome fails(Words args) {
  g_given.emplace_back(args.begin(), args.end());
  emit(obj({{"partial", true}}));
  return std::unexpected(pyrt::exc("ValueError", "invalid literal for int() with base 10: 'x'"));
}

// With an empty message the traceback must end in the bare type, KeyError, with no colon after it.
Outcome fails_bare(Words) { return std::unexpected(pyrt::exc("KeyError", "")); }

TEST(NiriConfigCli, OperationsGetTheirWordsAndTheirExceptionsEndAsTracebacks) {
  static constexpr Command kTrial[] = {
      {"get-layout", Takes::Nothing, record},
      {"remove-bind", Takes::Rest, record},
      {"set", Takes::Rest, fails},
      {"get-blur", Takes::Nothing, fails_bare},
  };
  const struct {
    std::vector<std::string> words;
    int status;
    std::vector<std::string> given;
    std::string out;
    std::string err;
  } cases[] = {
      {{"get-layout", "x", "y"}, 0, {}, "", ""},
      {{"remove-bind", "Mod+T", "more"}, 2, {"Mod+T", "more"}, "", ""},
      {{"remove-bind"}, 0, {}, "", ""},
      {{"set", "layout", "gaps", "x"},
       1,
       {"layout", "gaps", "x"},
       "{\"partial\": true}\n",
       "Traceback (most recent call last):\n  (nexil-accel)\nValueError: invalid literal for int() with base 10: 'x'\n"},
  };
  for (const auto& c : cases) {
    g_given.clear();
    const Printed p = capture([&] { return detail::dispatch(c.words, kTrial); });
    EXPECT_EQ(p.status, c.status) << c.words[0];
    // One entry means that one operation ran, once; the next line needs it to be there.
    ASSERT_EQ(g_given.size(), 1u) << c.words[0];
    EXPECT_EQ(g_given[0], c.given);
    EXPECT_EQ(p.out, c.out);
    EXPECT_EQ(p.err, c.err);
  }
  const Printed bare = capture([&] { return detail::dispatch(std::vector<std::string>{"get-blur"}, kTrial); });
  EXPECT_EQ(bare.status, 1);
  EXPECT_EQ(bare.out, "");
  EXPECT_EQ(bare.err, "Traceback (most recent call last):\n  (nexil-accel)\nKeyError\n");
}

// The dispatch holds the lock around a writing command only.
fs::path g_lock;
bool g_saw_lock = false;
// Probes the lock from inside the operation, the only moment at which dispatch can be seen holding
// it.
Outcome note_lock(Words) {
  g_saw_lock = !testkit::flock_free(g_lock);
  return 0;
}

TEST(NiriConfigCli, DispatchHoldsTheLockForWritingCommands) {
  Editor e;
  g_lock = e.box.runtime / "nexil/niri-config.lock";
  const Command table[] = {{"write", Takes::Rest, note_lock, true}, {"read", Takes::Nothing, note_lock, false}};
  const std::vector<std::string> write = {"write"}, read = {"read"};
  EXPECT_EQ(detail::dispatch(write, table), 0);
  EXPECT_TRUE(g_saw_lock);
  // The edit is local to dispatch, so the lock is free again once the call returns.
  EXPECT_TRUE(testkit::flock_free(g_lock));
  EXPECT_EQ(detail::dispatch(read, table), 0);
  EXPECT_FALSE(g_saw_lock);
}

}  // namespace
}  // namespace accel::niriconfig
