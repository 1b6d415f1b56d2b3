/*
 * Checks how the words after `run` are read and who gets to handle them. readRunActivity and
 * readSessionArgs are tested on their own with tables of words, while runRun gets recording
 * services, so both the order of its attempts and its answer can be compared. The tests need no
 * fixture and share no state.
 */
#include "nexil/cmd/run.h"
#include "nexil/cmd/session.h"

#include <gtest/gtest.h>

#include "nexil/text/text.h"

namespace nexil::cmd {
namespace {

using V = std::vector<std::string>;

TEST(RunWord, ReadsTitlesUpToTheDoubleDash) {
  struct Case {
    V rest;
    bool activity;
    std::string title;
    V command;
  };
  // -t takes the next word whatever it is: in {"-t", "--", "--", "make"} the first "--" becomes
  // the title and the second ends the options. The last title wins, and words after the double
  // dash are left alone. Without that dash there is no activity, and a title already read is
  // dropped.
  for (const Case& c : std::vector<Case>{
           {{"--", "make", "-j4"}, true, "", {"make", "-j4"}},
           {{"-t", "Build", "--", "make"}, true, "Build", {"make"}},
           {{"--title", "A", "-t", "B", "--", "x", "--", "-t"}, true, "B", {"x", "--", "-t"}},
           {{"-t", "--", "--", "make"}, true, "--", {"make"}},
           {{"-t", "", "--"}, true, "", {}},
           {{"--"}, true, "", {}},
           {{}, false, "", {}},
           {{"-t", "Build"}, false, "", {}},
           {{"-t"}, false, "", {}},
           {{"-t", "Build", "make"}, false, "", {}},
           {{"make", "--"}, false, "", {}},
           {{"--session", "--"}, false, "", {}},
       }) {
    RunActivity r = readRunActivity(c.rest);
    EXPECT_EQ(r.activity, c.activity) << testing::PrintToString(c.rest);
    EXPECT_EQ(r.title, c.title) << testing::PrintToString(c.rest);
    EXPECT_EQ(V(r.command.begin(), r.command.end()), c.command) << testing::PrintToString(c.rest);
  }
}

TEST(RunWord, ActivityThenSessionThenLifecycle) {
  struct Case {
    V rest;
    // An empty optional means the handler declines and the next one is asked.
    std::optional<int> session, lifecycle;
    std::optional<int> status;
    V calls;
  };
  // {"-t", "Build"} has no double dash, so it is no activity; the session declines and the
  // lifecycle answers 1. For {"x"} all decline and runRun returns nullopt. An activity's answer is
  // final.
  for (const Case& c : std::vector<Case>{
           {{"-t", "Build", "--", "make"}, {}, {}, 5, {"activity Build make"}},
           {{"--session"}, 3, {}, 3, {"session --session"}},
           {{"-t", "Build"}, {}, 1, 1, {"session -t Build", "lifecycle run -t Build"}},
           {{}, {}, 0, 0, {"session ", "lifecycle run "}},
           {{"x"}, {}, {}, std::nullopt, {"session x", "lifecycle run x"}},
       }) {
    V calls;
    RunServices s;
    s.runActivity = [&](Args command, const std::string& title) {
      calls.push_back("activity " + title + " " + text::joinWords(command));
      return 5;
    };
    s.runSession = [&](Args args) {
      calls.push_back("session " + text::joinWords(args));
      return c.session;
    };
    s.runLifecycle = [&](const std::string& word, Args args) {
      calls.push_back("lifecycle " + word + " " + text::joinWords(args));
      return c.lifecycle;
    };
    EXPECT_EQ(runRun(c.rest, s), c.status) << testing::PrintToString(c.rest);
    EXPECT_EQ(calls, c.calls) << testing::PrintToString(c.rest);
  }
}

TEST(RunWord, SessionEntryTakesOnlySessionInvocations) {
  struct Case {
    V args;
    bool session;
    std::string configDir;
  };
  // --session is required and may stand before or after the directory. The last directory wins and
  // may be empty, but -c without a value or an unknown flag declines the whole line.
  for (const Case& c : std::vector<Case>{
           {{"--session"}, true, ""},
           {{"-c", "/s", "--session"}, true, "/s"},
           {{"--session", "--config", "/s", "-c", "/t"}, true, "/t"},
           {{"--session", "-c", ""}, true, ""},
           {{}, false, ""},
           {{"-c", "/s"}, false, ""},
           {{"--session", "-c"}, false, ""},
           {{"--session", "--debug"}, false, ""},
           {{"--foreground", "--session"}, false, ""},
       }) {
    SessionArgs got = readSessionArgs(c.args);
    EXPECT_EQ(got.session, c.session) << testing::PrintToString(c.args);
    EXPECT_EQ(got.configDir, c.configDir) << testing::PrintToString(c.args);
    // What is not a session invocation is declined before anything runs.
    if (!c.session) {
      // Called for declined rows only, since the others would go on to run a session.
      EXPECT_EQ(runSession(c.args), std::nullopt) << testing::PrintToString(c.args);
    }
  }
}

}  // namespace
}  // namespace nexil::cmd
