/*
 * Runs SleepLock::run against a table of scripted shells and compares the whole trace: output,
 * exit status, the IPC calls in order, the pauses and how often a restart or swaylock was tried.
 * No time passes and no process starts, since the function members are replaced by recorders.
 * Answers are handed out by position in the call sequence, so adding or moving a call in run()
 * shifts what the later calls receive.
 */
#include "nexil/cmd/sleep_lock.h"

#include <gtest/gtest.h>

#include <optional>

namespace nexil::cmd {
namespace {

using V = std::vector<std::string>;
using Answer = std::optional<std::string>;  // nullopt: the call failed

// `n` copies of `text`.
V times(int n, const std::string& text) { return V(static_cast<std::size_t>(n), text); }
// Joins the stages of a run, so that an expected call list reads in the order of run()'s steps.
V join(std::initializer_list<V> parts) {
  V all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Answers of calls that all succeed.
std::vector<Answer> said(const V& texts) { return std::vector<Answer>(texts.begin(), texts.end()); }

TEST(SleepLock, AnswersPausesAndFallbacks) {
  struct Case {
    const char* name;
    std::vector<Answer> answers;  // the calls' answers in order
    Answer rest;                  // every later call's
    bool locker;                  // swaylock locks the session
    bool lockerFound;
    std::string out, err;
    int code;
    V calls;
    std::vector<int> pauses;
    int restarts = 0;
    // Counts attempts, successful or not: a swaylock that fails still adds one where run() tries
    // it.
    int lockers = 0;
  };
  // An empty Answer. As the rest of a case it makes a call beyond the script fail instead of
  // repeating an answer.
  const Answer fail;
  // The counts follow the limits in run(). A shell that never answers gets 1 + 20 prepareSleep
  // calls and 20 pauses of 100 ms. One that stays at `locking` gets 20 polls, 10 checks after
  // deactivate and 40 more polls, so 70 pauses of 50 ms. When the second check after deactivate
  // says `unlocked` there are 20 + 1 = 21 pauses, because the loop does not pause after success.
  // The empty string in those scripts is the answer to deactivate, which run() ignores.
  const Case cases[] = {
      {"secure at once", {"secure"}, fail, false, false, "secure\n", "", 0, {"prepareSleep"}, {}},
      {"external", {"external"}, fail, false, false, "external\n", "", 0, {"prepareSleep"}, {}},
      {"secure on the third status",
       {"locking", "locking", "locking", "secure"},
       fail,
       false,
       false,
       "secure\n",
       "",
       0,
       {"prepareSleep", "status", "status", "status"},
       {50, 50, 50}},
      {"no shell, swaylock locks", {}, fail, true, true, "fallback\n", "", 0, {"prepareSleep"}, {}, 0, 1},
      {"no shell, no swaylock, a shell that starts",
       {fail, fail, fail, "external"},
       fail,
       false,
       false,
       "external\n",
       "",
       0,
       times(4, "prepareSleep"),
       {100, 100, 100},
       1,
       1},
      {"the restarted shell answers as a first call would",
       {fail, fail, "locking", "secure"},
       fail,
       false,
       false,
       "secure\n",
       "",
       0,
       {"prepareSleep", "prepareSleep", "prepareSleep", "status"},
       {100, 100, 50},
       1,
       1},
      {"no shell ever",
       {},
       fail,
       false,
       false,
       "",
       "Lock IPC was unavailable before sleep and no fallback could secure the session\n",
       1,
       times(21, "prepareSleep"),
       std::vector<int>(20, 100),
       1,
       1},
      {"never secure and never unlocked",
       {},
       "locking",
       true,
       true,
       "",
       "Lock did not become secure before sleep\n",
       1,
       join({{"prepareSleep"}, times(20, "status"), {"deactivate"}, times(10, "status"), {"prepareSleep"},
             times(40, "status")}),
       std::vector<int>(20 + 10 + 40, 50)},
      {"no swaylock: the shell's lock is never reset",
       {},
       "locking",
       false,
       false,
       "",
       "Lock did not become secure before sleep\n",
       1,
       join({{"prepareSleep"}, times(20, "status"), {"prepareSleep"}, times(40, "status")}),
       std::vector<int>(60, 50)},
      {"reset, then swaylock locks",
       said(join({{"locking"}, times(20, "locking"), {"", "locking", "unlocked"}})),
       fail,
       true,
       true,
       "fallback\n",
       "",
       0,
       join({{"prepareSleep"}, times(20, "status"), {"deactivate", "status", "status"}}),
       std::vector<int>(21, 50),
       0,
       1},
      {"reset, swaylock fails, the second ask is secure",
       said(join({{"locking"}, times(20, "locking"), {"", "unlocked", "locking", "locking", "secure"}})),
       fail,
       false,
       true,
       "secure\n",
       "",
       0,
       join({{"prepareSleep"}, times(20, "status"), {"deactivate", "status", "prepareSleep", "status", "status"}}),
       std::vector<int>(22, 50),
       0,
       1},
  };
  // The recorders are declared inside the loop, so no case sees another's calls.
  for (const Case& c : cases) {
    std::vector<Answer> answers(c.answers.begin(), c.answers.end());
    V calls;
    std::vector<int> pauses;
    int restarts = 0, lockers = 0;
    base::proc::StringWriter out, err;
    SleepLock lock{.call = [&](const std::string& fn) -> std::expected<std::string, std::string> {
                     // calls.size() before the push is the index of this call: with two scripted
                     // answers the third call gets c.rest.
                     Answer a = calls.size() < answers.size() ? answers[calls.size()] : c.rest;
                     calls.push_back(fn);
                     if (!a) return std::unexpected(std::string("no running shell"));
                     return *a;
                   },
                   .fallback =
                       [&] {
                         ++lockers;
                         return c.locker;
                       },
                   .fallbackFound = [&] { return c.lockerFound; },
                   .restart = [&] { ++restarts; },
                   .pause = [&](std::chrono::milliseconds d) { pauses.push_back(static_cast<int>(d.count())); },
                   .out = &out,
                   .err = &err};
    // Has to come first, as the checks after it read what the run recorded.
    EXPECT_EQ(lock.run(), c.code) << c.name;
    EXPECT_EQ(out.text(), c.out) << c.name;
    EXPECT_EQ(err.text(), c.err) << c.name;
    EXPECT_EQ(calls, c.calls) << c.name;
    EXPECT_EQ(pauses, c.pauses) << c.name;
    EXPECT_EQ(restarts, c.restarts) << c.name;
    EXPECT_EQ(lockers, c.lockers) << c.name;
  }
}

}  // namespace
}  // namespace nexil::cmd
