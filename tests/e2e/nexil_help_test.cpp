// nexil's help tree and manual page, with and without an installed shell
// registry.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "tests/fakes/shell_env.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using testkit::Result;
using V = std::vector<std::string>;

class NexilHelp : public testing::Test {
 protected:
  void SetUp() override { box_.env["NEXIL_SYSTEM_RUNTIME_DIR"] = (box_.root / "no-system").string(); }

  void installShell() {
    fakeqs::installPayload(payload_, testkit::read_file(testkit::fixture("help_ipc.json")));
  }

  Result nexil(const V& args) { return box_.run("nexil", args); }

  // The lines of a page's section, up to the next blank line after its rows.
  static V section(const std::string& page, const std::string& title) {
    V out;
    size_t at = page.find("\n  " + title + "\n\n");
    if (at == std::string::npos) return out;
    at += title.size() + 5;
    while (at < page.size() && page[at] != '\n') {
      size_t nl = page.find('\n', at);
      out.push_back(page.substr(at, nl - at));
      at = nl + 1;
    }
    return out;
  }

  // The first word of each row of a section.
  static V words(const V& rows) {
    V out;
    for (const auto& r : rows) {
      size_t start = r.find_first_not_of(' ');
      out.push_back(r.substr(start, r.find("  ", start) - start));
    }
    return out;
  }

  testkit::Sandbox box_;
  fs::path payload_ = box_.config / "quickshell/nexil";
};

TEST_F(NexilHelp, RootHelpInEveryForm) {
  Result r = nexil({});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  for (const V& form : {V{"--help"}, V{"-h"}, V{"help"}}) EXPECT_EQ(nexil(form).out, r.out) << form[0];

  EXPECT_EQ(r.out.rfind("\n  Your Niri shell, from the terminal.\n  Run nexil alone", 0), 0u) << r.out;
  EXPECT_EQ(section(r.out, "USAGE"), V{"    nexil [command] [--flags]"});
  // Every example is a command a user can copy as it stands: none for the
  // update channels, which this shell does not have.
  const V examples = section(r.out, "EXAMPLES");
  EXPECT_EQ(examples.size(), 7u);
  for (const std::string& line : examples) EXPECT_EQ(line.find("channel"), std::string::npos) << line;
  // The six groups in order, each with its commands but the hidden ones.
  size_t last = 0;
  for (const char* title :
       {"START HERE", "THE SHELL", "MAKE IT YOURS", "OPEN THINGS", "INSTALL AND KEEP", "UNDER THE HOOD"}) {
    size_t at = r.out.find(std::string("\n  ") + title + "\n");
    ASSERT_NE(at, std::string::npos) << title;
    EXPECT_GT(at, last) << title;
    last = at;
  }
  EXPECT_EQ(words(section(r.out, "THE SHELL")), (V{"start", "stop", "restart", "repair"}));
  EXPECT_EQ(words(section(r.out, "UNDER THE HOOD")), (V{"service", "compositor", "info", "version"}));
  EXPECT_EQ(section(r.out, "SHELL ACTIONS"), V{});
  EXPECT_EQ(section(r.out, "FLAGS"), V{"    -h --help      Help for nexil"});

  // With the shell installed, its featured targets join the list.
  installShell();
  r = nexil({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(words(section(r.out, "SHELL ACTIONS")), (V{"ov", "clipboard", "notifications"}));
  EXPECT_EQ(r.out.find("\n    bar "), std::string::npos);
  EXPECT_EQ(nexil({}).out, r.out);
}

TEST_F(NexilHelp, FlagsInOrderWithShorthands) {
  Result r = nexil({"logs", "--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(section(r.out, "USAGE"), V{"    nexil logs [--flags]"});
  EXPECT_EQ(
      section(r.out, "FLAGS"),
      (V{"       --issues         Every warning and error since start, grouped", "    -n --lines string   Last N lines",
         "       --full           All categories", "       --debug          Run in the foreground with debug output",
         "    -h --help           Help for logs"}));
  for (const V& form : {V{"logs", "-h"}, V{"help", "logs"}, V{"-h", "logs"}})
    EXPECT_EQ(nexil(form).out, r.out) << form[0];

  EXPECT_EQ(section(nexil({"start", "--help"}).out, "FLAGS"),
            (V{"    -c --config string   Shell directory to use", "    -h --help            Help for start"}));
  r = nexil({"bind", "--help"});
  EXPECT_EQ(words(section(r.out, "FLAGS")), (V{"--add", "--remove", "--list", "--examples string", "-h --help"}));
  EXPECT_NE(r.out.find("Ready binds for what people do most (nexil, vl, ferrow, all)"), std::string::npos);
  r = nexil({"deps", "install", "--help"});
  EXPECT_EQ(section(r.out, "USAGE"), V{"    nexil deps install [--flags]"});
  EXPECT_EQ(words(section(r.out, "FLAGS")).front(), "-y --yes");
}

TEST_F(NexilHelp, HubListsItsSubCommandsThenTheTargetsOtherFunctions) {
  Result r = nexil({"hub", "--help"});
  V subs = words(section(r.out, "COMMANDS"));
  ASSERT_EQ(subs.size(), 25u);
  EXPECT_EQ(subs.front(), "list");
  EXPECT_EQ(subs.back(), "preview");

  installShell();
  r = nexil({"hub", "--help"});
  EXPECT_EQ(r.status, 0);
  subs = words(section(r.out, "COMMANDS"));
  ASSERT_EQ(subs.size(), 26u);
  EXPECT_EQ(subs.back(), "reload <kind>");
  EXPECT_EQ(std::count(subs.begin(), subs.end(), "list"), 1);
  EXPECT_EQ(section(nexil({"hub", "install", "--help"}).out, "USAGE"), V{"    nexil hub install [--flags]"});
}

TEST_F(NexilHelp, HiddenCommandsAndShellTargets) {
  Result r = nexil({"help", "open"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(section(r.out, "USAGE"), V{"    nexil open [--flags]"});

  // Without a registry the shell's names decline and the run goes on.
  for (const V& args : {V{"help", "actions"}, V{"help", "nosuch"}, V{"help", "logs", "extra"}}) {
    r = nexil(args);
    EXPECT_EQ(r.status, 1) << args[1];
    EXPECT_EQ(r.out, "") << args[1];
    EXPECT_EQ(r.err.rfind("nexil: cannot run 'help ", 0), 0u) << r.err;
  }

  installShell();
  r = nexil({"help", "actions"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("\n  What nexil <target> <function> can call on the running shell.\n", 0), 0u) << r.out;
  // No word "actions" exists: the usage is the calls the page lists.
  EXPECT_EQ(section(r.out, "USAGE"), V{"    nexil <target> <function> [--flags]"});
  EXPECT_EQ(words(section(r.out, "EVERY FAMILY")), (V{"ov"}));
  EXPECT_EQ(words(section(r.out, "MATERIAL")), (V{"clipboard", "bar"}));
  EXPECT_EQ(words(section(r.out, "KAWAII")), (V{"mascot"}));
  EXPECT_EQ(words(section(r.out, "NEXIL")), (V{"notifications"}));
  EXPECT_EQ(words(section(r.out, "ADDITIONAL COMMANDS")), (V{"notes"}));

  // A featured target and one that is not both have their page.
  r = nexil({"overview", "--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("\n  Window overview. Shows every window.\n", 0), 0u) << r.out;
  EXPECT_EQ(section(r.out, "USAGE"), V{"    nexil ov [command] [--flags]"});
  EXPECT_EQ(section(r.out, "ALIASES"), V{"    ov, overview"});
  EXPECT_EQ(section(r.out, "EXAMPLES"), V{"    nexil ov toggle"});
  EXPECT_EQ(words(section(r.out, "COMMANDS")), (V{"toggle", "set <mode>"}));
  EXPECT_NE(r.out.find("Set the mode (grid, list)"), std::string::npos);
  r = nexil({"bar", "-h"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(section(r.out, "EXAMPLES"), V{"    bind Mod+B"});
  EXPECT_EQ(section(nexil({"help", "ov", "set"}).out, "USAGE"), V{"    nexil ov set <mode> [--flags]"});
  // A target named like a command is the command.
  EXPECT_EQ(section(nexil({"start", "--help"}).out, "USAGE"), V{"    nexil start [--flags]"});
}

TEST_F(NexilHelp, AWriteFailureIsTheOneMessageOfEveryWord) {
  Result r = box_.run("nexil", {"--help"}, {.stdout_file = "/dev/full"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "nexil: cannot write standard output: No space left on device\n");
}

// Runs nexil with a pseudo-terminal as its controlling terminal and all
// three standard streams; the far end reads everything and answers
// nothing, as an editor's shell buffer or a serial line does.
Result runOnSilentTerminal(const testkit::Sandbox& box, const V& args,
                           const std::map<std::string, std::optional<std::string>>& changes) {
  std::map<std::string, std::string> env = box.env;
  for (const auto& [k, v] : changes) {
    if (v) env[k] = *v;
    else env.erase(k);
  }
  std::vector<std::string> envs;
  for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
  std::vector<char*> envp, argv;
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string program = (testkit::bin_dir() / "nexil").string();
  V all = {"nexil"};
  all.insert(all.end(), args.begin(), args.end());
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  int master = -1;
  Result r;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    ::execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  if (pid < 0) {
    ADD_FAILURE() << "forkpty failed";
    return r;
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  char buf[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      r.timed_out = true;
      ::kill(pid, SIGKILL);
      break;
    }
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the last holder of the terminal is gone
    r.out.append(buf, static_cast<size_t>(n));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// A terminal that cannot show colours, or a user who wants none, is not
// asked for its background: a dumb one would show the question as garbage,
// and one that never answers would hold every page for the whole wait.
TEST_F(NexilHelp, NoBackgroundQuestionWithoutColours) {
  struct Case {
    const char* what;
    std::map<std::string, std::optional<std::string>> env;
    bool asked;
    // What escape sequences the page may hold: none at all on a dumb
    // terminal; with NO_COLOR only the attributes (bold) it keeps.
    enum { None, Attributes, Any } escapes;
  } cases[] = {
      {"TERM=dumb", {{"TERM", "dumb"}, {"NO_COLOR", std::nullopt}}, false, Case::None},
      {"NO_COLOR=1", {{"TERM", "xterm-256color"}, {"NO_COLOR", "1"}}, false, Case::Attributes},
      {"TERM empty", {{"TERM", ""}, {"NO_COLOR", std::nullopt}}, false, Case::Any},
      {"TERM unset", {{"TERM", std::nullopt}, {"NO_COLOR", std::nullopt}}, false, Case::Any},
      // The terminal this test plays does see the question when colours
      // show: it then waits its whole second in vain.
      {"a colour terminal", {{"TERM", "xterm-256color"}, {"NO_COLOR", std::nullopt}}, true, Case::Any},
  };
  // The text without its attribute sequences (ESC [ 1 m, ESC [ 0 m ...,
  // codes of one digit; colours take two or more): any escape byte left
  // starts something else.
  auto withoutAttributes = [](const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text.compare(i, 2, "\x1b[") == 0) {
        const std::size_t end = text.find_first_not_of("0123456789;", i + 2);
        const std::string codes = text.substr(i + 2, end - (i + 2));
        const bool oneDigitCodes = std::adjacent_find(codes.begin(), codes.end(), [](char x, char y) {
                                     return x != ';' && y != ';';
                                   }) == codes.end();
        if (end != std::string::npos && text[end] == 'm' && oneDigitCodes) {
          i = end;
          continue;
        }
      }
      out += text[i];
    }
    return out;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto t0 = std::chrono::steady_clock::now();
    Result r = runOnSilentTerminal(box_, {"--help"}, c.env);
    const auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_FALSE(r.timed_out) << r.out;
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Your Niri shell, from the terminal."), std::string::npos) << r.out;
    if (c.escapes == Case::None) {
      EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
    }
    if (c.escapes == Case::Attributes) {
      EXPECT_EQ(withoutAttributes(r.out).find('\x1b'), std::string::npos) << r.out;
    }
    if (c.asked) {
      EXPECT_NE(r.out.find("\x1b]11;?"), std::string::npos) << r.out;
      EXPECT_GE(took, std::chrono::seconds(1));
    } else {
      EXPECT_EQ(r.out.find("\x1b]11;"), std::string::npos) << r.out;
      // Asking costs the whole second when nothing answers.
      EXPECT_LT(took, std::chrono::seconds(1));
    }
  }
}

TEST_F(NexilHelp, ManualPage) {
  installShell();
  Result r = nexil({"man"});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind(".TH NEXIL 1 ", 0), 0u);
  for (const char* part :
       {"\n.SH COMMANDS\n.SS\nStart here\n", "\\fBnexil logs\\fR\n", "\\fB\\-n\\fR, \\fB\\-\\-lines\\fR",
        "\n.SS\nShell actions\n", "\\fBnexil ov set\\fR \\fI<mode>\\fR\n", "\\fBnexil hub reload\\fR"}) {
    EXPECT_NE(r.out.find(part), std::string::npos) << part;
  }
  for (const char* hidden :
       {"\\fBnexil open\\fR", "\\fBnexil bar\\fR", "\\fBnexil help\\fR", "\\fBnexil actions\\fR"}) {
    EXPECT_EQ(r.out.find(hidden), std::string::npos) << hidden;
  }

  fs::path page = box_.root / "nexil.1";
  testkit::write_file(page, r.out);
  testkit::RunOptions opts;
  opts.env["MANWIDTH"] = "80";
  Result shown = box_.run("/usr/bin/man", {"-l", page.string()}, opts);
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(shown.err, "");
  EXPECT_NE(shown.out.find("Your Niri shell, from the terminal"), std::string::npos);
  EXPECT_NE(shown.out.find("nexil notifications"), std::string::npos);
  Result checked = box_.run("/usr/bin/groff", {"-ww", "-man", "-z", page.string()});
  EXPECT_EQ(checked.status, 0);
  EXPECT_EQ(checked.err, "");
}

}  // namespace
