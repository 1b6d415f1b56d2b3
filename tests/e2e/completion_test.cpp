// Tab completion in the real shells: bash, zsh and fish load nexil's own
// scripts, complete a partial command line through the built nexil, and
// the candidates they would offer are checked. Every shell runs with
// standard input from /dev/null under a time limit.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/fakes/shell_env.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using testkit::Result;
using Lines = std::vector<std::string>;

// Feeds partial command lines to real shells that have loaded nexil's completion scripts and
// compares the candidates, then checks the commands behind them. SetUp installs a payload with a
// fixed registry, which supplies names such as ov besides nexil's own commands. script() has nexil
// print a shell's script, and bash(), zsh() and fish() each reduce a run to a list of lines, so
// the same question can be compared across shells. The second fixture inherits all this and mostly
// calls nexil directly, for the completion protocol and for installing. This limit bounds every
// program the fixtures start.
constexpr std::chrono::milliseconds kShellLimit{20000};

Lines lines(const std::string& text) { return testkit::split_lines(text); }

// Takes a copy, so the shared constants keep their order.
Lines sorted(Lines l) {
  std::sort(l.begin(), l.end());
  return l;
}

// Runs an interactive zsh on a terminal of zsh's own (zpty), presses Tab
// after the line, and records what the completion system is handed: each
// match with its group's tag (and "nospace" when no suffix follows it),
// and each message. The completion widget writes "<done>" when it ends.
constexpr const char* kZshDriver = R"ZSH(exec </dev/null
zmodload zsh/zpty || exit 3
mode=$1 script=$2 out=$3 line=$4
zdot=${out:h}/zdot; mkdir -p $zdot
{
  if [[ $mode == fpath ]]; then
    print -r -- "fpath=(${(q)script:h} \$fpath)"
    print -r -- "autoload -Uz compinit && compinit -u -D"
  else
    print -r -- "autoload -Uz compinit && compinit -u -D"
    print -r -- "source ${(q)script}"
  fi
  print -r -- "out=${(q)out}"
  <<'RC'
compadd() {
  if (( ${@[(I)-O]} || ${@[(I)-A]} || ${@[(I)-D]} )); then builtin compadd "$@"; return; fi
  local -a got
  local suffix=
  [[ ${@[(I)-S]} -gt 0 && -z ${@[${@[(I)-S]}+1]} ]] && suffix=" nospace"
  builtin compadd -O got "$@"
  local m; for m in "${got[@]}"; do print -r -- "$curtag $m$suffix" >> $out; done
  builtin compadd "$@"
}
autoload -Uz +X _message
functions -c _message _drive_message
_message() { print -r -- "message ${@[-1]}" >> $out; _drive_message "$@"; }
_drive_complete() { _main_complete; print -r -- "<done>" >> $out; }
zle -C drive-complete complete-word _drive_complete
bindkey '^I' drive-complete
print -r -- "registered ${_comps[nexil]}" >> $out
PS1='> '
RC
} > $zdot/.zshrc
: > $out
zpty z "ZDOTDIR=${(q)zdot} zsh -i"
zpty -w -n z "$line"$'\t'
for i in {1..200}; do
  grep -q '<done>' $out && break
  sleep 0.05
done
zpty -d z
grep -q '<done>' $out || exit 4
)ZSH";

// Each shell helper returns plain lines and records its own failures, so a test reads as a table
// of command lines and candidates. The working directory is part of the setup, because directory
// completion answers from it.
class Completion : public testing::Test {
 protected:
  void SetUp() override {
    fs::path payload = box_.config / "quickshell/nexil";
    fakeqs::installPayload(payload, testkit::read_file(testkit::fixture("completion_ipc.json")));
    // The built nexil comes first, so the scripts reach the program under test when they call
    // nexil by name. The system directories come last and supply tools such as sort and grep.
    box_.env["PATH"] = testkit::bin_dir().string() + ":" + box_.bin.string() + ":/usr/bin:/bin";
    fakeqs::noSystemRuntimes(box_);
    fs::create_directories(work_ / "alpha");
    fs::create_directories(work_ / "beta");
    // A plain file next to two directories: it must stay out of the answer where only a directory
    // fits.
    testkit::write_file(work_ / "file.txt", "");
  }

  Result nexil(const std::vector<std::string>& args) { return box_.run("nexil", args, {.timeout = kShellLimit}); }

  // Writes the script on first use and returns the same file afterwards, so several lines in one
  // test ask nexil only once.
  fs::path script(const std::string& shell) {
    fs::path p = box_.root / ("nexil." + shell);
    if (!fs::exists(p)) {
      Result r = nexil({"completions", shell});
      EXPECT_EQ(r.status, 0) << r.err;
      testkit::write_file(p, r.out);
    }
    return p;
  }

  // Runs in work_, so relative names resolve to alpha and beta. It checks only the time limit; the
  // exit status is left to the caller.
  Result shell(const std::string& program, std::vector<std::string> args) {
    Result r = box_.run(program, args, {.timeout = kShellLimit, .cwd = work_});
    EXPECT_FALSE(r.timed_out) << program;
    return r;
  }

  // COMPREPLY after the completion function ran on the line, sorted the
  // way bash shows it; compopt calls come first, as "compopt <options>".
  Lines bash(const std::string& line, const fs::path& file = {}) {
    // Calls the completion function by hand with the cursor at the end of the line. The word after
    // the script text becomes $0, so the file is $1 and the line $2. The real compopt works only
    // during a completion, so a function takes its place and prints its options; that happens
    // before the sorted candidates are printed. Status 3 means the script could not be loaded.
    Result r = shell("/usr/bin/bash",
                     {"--norc", "--noprofile", "-c",
                      "exec </dev/null; source \"$1\" || exit 3\n"
                      "compopt() { printf 'compopt %s\\n' \"$*\"; }\n"
                      "COMP_LINE=$2; COMP_POINT=${#COMP_LINE}\n"
                      "_nexil nexil\n"
                      "printf '%s\\n' \"${COMPREPLY[@]}\" | LC_ALL=C sort\n",
                      "bash", file.empty() ? script("bash").string() : file.string(), line});
    EXPECT_EQ(r.status, 0) << r.err;
    Lines out = lines(r.out);
    // printf prints one blank line even for an empty array. Dropping it makes "no candidates"
    // equal to an empty list.
    std::erase(out, "");
    return out;
  }

  // What zsh's completion system was handed for the line: "tag value"
  // lines and "message text" lines, in order.
  Lines zsh(const std::string& line, const std::string& mode = "source", const fs::path& file = {}) {
    fs::path driver = box_.root / "drive.zsh";
    if (!fs::exists(driver)) testkit::write_file(driver, kZshDriver);
    // The driver writes the inner shell's start-up directory beside this file, so both get a
    // directory of their own. It also empties the file first, so one test can call this
    // repeatedly.
    fs::path out = box_.root / "zsh" / "out";
    fs::create_directories(out.parent_path());
    // The outer zsh skips its start-up files with -f. The words after the driver are its $1 to $4:
    // mode, script, output file and line.
    Result r = shell("/usr/bin/zsh", {"-f", driver.string(), mode, file.empty() ? script("zsh").string() : file.string(),
                                      out.string(), line});
    // The driver exits with 3 without the zpty module and with 4 when no end marker appeared. It
    // looks 200 times with 0.05 seconds between, about 10 seconds, which stays below kShellLimit.
    EXPECT_EQ(r.status, 0) << r.err;
    Lines got = lines(testkit::read_file(out));
    EXPECT_FALSE(got.empty());
    if (!got.empty()) {
      // The first line names the function registered for nexil, so a script that loads without
      // registering itself fails here.
      EXPECT_EQ(got.front(), "registered _nexil");
      got.erase(got.begin());
    }
    // Asked again because removing the first line may have emptied the list, and back() needs an
    // element.
    EXPECT_FALSE(got.empty());
    if (!got.empty()) {
      EXPECT_EQ(got.back(), "<done>");
      got.pop_back();
    }
    return got;
  }

  // fish's own completion of the line, sorted as fish sorts it.
  Lines fish(const std::string& line, bool noConfig = true) {
    std::vector<std::string> args;
    if (noConfig) args.push_back("--no-config");
    // The script's path is passed in both cases so that the line is always the second argument.
    // Without --no-config it is not sourced, and fish has to find an installed completion by
    // itself.
    args.insert(args.end(), {"-c",
                             noConfig ? "source $argv[1]; or exit 3; complete -C $argv[2]"
                                      : "complete -C $argv[2]",
                             script("fish").string(), line});
    Result r = shell("/usr/bin/fish", args);
    EXPECT_EQ(r.status, 0) << r.err;
    return lines(r.out);
  }

  testkit::Sandbox box_;
  // Initialised from box_, so it has to stay declared after it.
  fs::path work_ = box_.root / "work";
};

// Kept in the order nexil gives them. The zsh checks compare that order as it is; the other
// shells' output is sorted, so their checks go through sorted().
const Lines kFunctions = {"toggle", "set", "pick", "move", "opt"};
const Lines kKinds = {"widget", "theme", "nexil-theme", "webapp", "family", "component", "design"};

// Builds lines the way the zsh driver writes them: tag "values" and value "a:b" become "values
// a:b".
Lines tagged(const std::string& tag, const Lines& values) {
  Lines out;
  for (const auto& v : values) out.push_back(tag + " " + v);
  return out;
}

TEST_F(Completion, Bash) {
  EXPECT_EQ(bash("nexil ho"), Lines({"hook"}));
  EXPECT_EQ(bash("nexil --"), Lines({"--help"}));
  // The option takes a free value, so there is nothing to offer; zsh shows a message at the same
  // place.
  EXPECT_EQ(bash("nexil logs -n "), Lines{});
  // The filenames option makes bash treat the candidates as paths. file.txt is missing because
  // only a directory fits here.
  EXPECT_EQ(bash("nexil start -c "), Lines({"compopt -o filenames", "alpha", "beta"}));
  EXPECT_EQ(bash("nexil start -c a"), Lines({"compopt -o filenames", "alpha"}));
  EXPECT_EQ(bash("nexil hub list --kind "), sorted(kKinds));
  EXPECT_EQ(bash("nexil hub list --kind w"), Lines({"webapp", "widget"}));
  EXPECT_EQ(bash("nexil completions install "), Lines({"bash", "fish", "zsh"}));
  EXPECT_EQ(bash("nexil bind "), Lines{});
  EXPECT_EQ(bash("nexil bind --examples "), Lines({"all", "ferrow", "nexil", "vl"}));
  EXPECT_EQ(bash("nexil bind Mod+O overview "), sorted(kFunctions));
  // The option and its value are skipped when the words are counted, so overview is still the
  // target and t the start of its function.
  EXPECT_EQ(bash("nexil ipc -c /x overview t"), Lines({"toggle"}));
  EXPECT_EQ(bash("nexil overview move "), Lines{});
  // bash keeps what precedes the last ':' or '=' of the word itself.
  EXPECT_EQ(bash("nexil ov set a:"), Lines({"b", "c"}));
  // bash replaces only the part after the '=', so the candidates come as v1 and v2 without "k=".
  // The zsh and fish checks for "a:" show the whole word instead.
  EXPECT_EQ(bash("nexil ov opt k=v"), Lines({"v1", "v2"}));
  // A single candidate ending with '/' or ':' gets no blank after it.
  EXPECT_EQ(bash("nexil ov pick "), Lines({"compopt -o nospace", "dir/"}));
  Lines top = bash("nexil ");
  for (const char* want : {"run", "hook", "overview", "clipboard", "ov"}) {
    // Exactly one, since the sorted list keeps duplicates and a name offered twice would show.
    EXPECT_EQ(std::count(top.begin(), top.end(), want), 1) << want;
  }
  // This name must not be offered at all.
  EXPECT_EQ(std::count(top.begin(), top.end(), "cleanup-orphans"), 0);
  // Named like a visible command: the command alone. Named like an extra
  // command: both.
  EXPECT_EQ(std::count(top.begin(), top.end(), "stop"), 1);
  // The list for bash has no groups, so a name that occurs both as a command and in the registry
  // appears as two equal lines.
  EXPECT_EQ(std::count(top.begin(), top.end(), "look"), 2);
  EXPECT_EQ(std::count(top.begin(), top.end(), "find"), 2);
  // The words are split at blanks whatever their number.
  EXPECT_EQ(bash("nexil   hub   list  --kind   de"), Lines({"design"}));
}

TEST_F(Completion, BashRegistersForNexil) {
  // The other bash checks call _nexil directly and would pass without a registration, so it is
  // asked for here.
  Result r = shell("/usr/bin/bash", {"--norc", "--noprofile", "-c", "exec </dev/null; source \"$1\"; complete -p nexil",
                                     "bash", script("bash").string()});
  EXPECT_EQ(r.out, "complete -F _nexil nexil\n");
}

TEST_F(Completion, Zsh) {
  EXPECT_EQ(zsh("nexil ho"), Lines({"commands hook"}));
  EXPECT_EQ(zsh("nexil --"), Lines({"options --help"}));
  // Where a value is free text, zsh gets a message that says what is expected instead of
  // candidates.
  EXPECT_EQ(zsh("nexil logs -n "), Lines({"message n"}));
  EXPECT_EQ(zsh("nexil bind "), Lines({"message keys, e.g. Mod+O"}));
  // The first argument of move is already given as x, so the message is about the second one.
  EXPECT_EQ(zsh("nexil overview move x "), Lines({"message to"}));
  EXPECT_EQ(zsh("nexil hub list --kind "), tagged("values", kKinds));
  // Candidates arrive in nexil's order, which is why fish comes last here but not in the sorted
  // bash answer.
  EXPECT_EQ(zsh("nexil completions install "), tagged("values", {"bash", "zsh", "fish"}));
  EXPECT_EQ(zsh("nexil bind Mod+O overview "), tagged("functions", kFunctions));
  EXPECT_EQ(zsh("nexil ipc -c /x ov "), tagged("functions", kFunctions));
  // Unlike bash, zsh gets the whole words, including the part already typed.
  EXPECT_EQ(zsh("nexil ov set a:"), tagged("values", {"a:b", "a:c"}));
  // The mark comes from the driver and means that an empty suffix was requested, so the user can
  // go on typing after the slash.
  EXPECT_EQ(zsh("nexil ov pick "), Lines({"values dir/ nospace"}));
  EXPECT_EQ(zsh("nexil hub list --k"), Lines({"options --kind"}));

  Lines dirs = zsh("nexil start -c ");
  // Only the end of each line is compared, which leaves open the tag under which zsh lists
  // directories.
  EXPECT_NE(std::find_if(dirs.begin(), dirs.end(), [](const std::string& l) { return l.ends_with(" alpha"); }),
            dirs.end());
  EXPECT_EQ(std::find_if(dirs.begin(), dirs.end(), [](const std::string& l) { return l.ends_with("file.txt"); }),
            dirs.end());

  // Groups in their order: commands, then IPC targets, then aliases.
  Lines top = zsh("nexil ");
  // Gives the position of a line, or the size of the list when it is absent. Below the size
  // therefore means present, and equal to it means missing.
  auto at = [&](const std::string& l) { return std::find(top.begin(), top.end(), l) - top.begin(); };
  ASSERT_LT(at("commands run"), static_cast<long>(top.size()));
  EXPECT_LT(at("commands run"), at("ipc-targets overview"));
  EXPECT_LT(at("ipc-targets clipboard"), at("ipc-aliases find"));
  EXPECT_LT(at("ipc-aliases find"), static_cast<long>(top.size()));
  // start is already a command, so it must not appear a second time as a target.
  EXPECT_EQ(at("ipc-targets start"), static_cast<long>(top.size()));
}

TEST_F(Completion, Fish) {
  // fish prints the candidate, a tab and its description, so these checks cover the descriptions
  // as well.
  EXPECT_EQ(fish("nexil ho"), Lines({"hook\tLive notifications for long commands in your shell"}));
  // fish gets no counterpart to the message zsh shows here; the answer is simply empty.
  EXPECT_EQ(fish("nexil logs -n "), Lines{});
  EXPECT_EQ(fish("nexil bind "), Lines{});
  // The slash and the word Directory mark these as directories; file.txt is again left out.
  EXPECT_EQ(fish("nexil start -c "), Lines({"alpha/\tDirectory", "beta/\tDirectory"}));
  EXPECT_EQ(fish("nexil hub list --kind "), sorted(kKinds));
  EXPECT_EQ(fish("nexil completions install "), Lines({"bash", "fish", "zsh"}));
  EXPECT_EQ(fish("nexil bind --examples "), Lines({"all", "ferrow", "nexil", "vl"}));
  EXPECT_EQ(fish("nexil ipc -c /x overview mo"), Lines({"move\tMove a window"}));
  EXPECT_EQ(fish("nexil ov set a:"), Lines({"a:b", "a:c"}));
  EXPECT_EQ(fish("nexil logs --l"), Lines({"--lines\tLast N lines"}));
  // No file names where nexil offers nothing.
  EXPECT_EQ(fish("nexil status "), Lines{});
}

TEST_F(Completion, InstalledScriptsAreFoundWhereTheShellsLook) {
  // zsh: autoloaded from the installed site-functions directory.
  Result r = nexil({"completions", "install", "zsh"});
  ASSERT_EQ(r.status, 0) << r.err;
  fs::path zshFile = box_.data / "zsh/site-functions/_nexil";
  ASSERT_TRUE(fs::is_regular_file(zshFile));
  // In this mode the driver only puts the file's directory on fpath and leaves it to compinit to
  // find _nexil. The registration check in zsh() then proves that it was found.
  EXPECT_EQ(zsh("nexil completions ", "fpath", zshFile), tagged("commands", {"bash", "zsh", "fish", "install"}));

  // fish: loads completions from the configuration home by itself.
  r = nexil({"completions", "install", "fish"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Passing false lets fish read its configuration and look up the completion itself, so the
  // answer comes from the installed file.
  EXPECT_EQ(fish("nexil completions ", false),
            Lines({"bash\tPrint the bash completion", "fish\tPrint the fish completion",
                   "install\tInstall them where your shell looks", "zsh\tPrint the zsh completion"}));

  // bash: bash-completion loads the file by the command's name; here it
  // is sourced as that loader would.
  r = nexil({"completions", "install", "bash"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Hands the installed file to the helper in place of the printed script.
  EXPECT_EQ(bash("nexil completions i", box_.data / "bash-completion/completions/nexil"), Lines({"install"}));
}

}  // namespace

namespace {

// `nexil __complete` and `nexil completions` as commands.
class CompletionCommands : public Completion {
 protected:
  // Takes the environment for a single run, so one test can try several values of SHELL, PATH or
  // XDG_DATA_HOME in the same sandbox.
  Result nexilEnv(const std::vector<std::string>& args, std::map<std::string, std::optional<std::string>> env) {
    return box_.run("nexil", args, {.env = std::move(env), .timeout = kShellLimit});
  }
  // The expected advice depends on the machine running the test, so it looks for bash-completion
  // in two places. The error_code overload makes a path that cannot be examined count as absent
  // instead of throwing.
  static std::string bashAdvice() {
    std::error_code ec;
    bool have = fs::exists("/usr/share/bash-completion/bash_completion", ec) || fs::exists("/etc/bash_completion", ec);
    return (have ? "" : "bash-completion is not installed; install it (package bash-completion) so bash loads them.\n") +
           std::string("Open a new terminal to use them.\n");
  }
};

TEST_F(CompletionCommands, ProtocolErrors) {
  // No shell, a shell without the separator, and a word where the separator belongs. These are
  // usage errors with status 2, while an unknown shell given to completions ends with 1.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"__complete"}, {"__complete", "bash"}, {"__complete", "bash", "ho"}}) {
    Result r = nexil(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "usage: nexil __complete bash|zsh|fish -- WORD...\n");
  }
}

TEST_F(CompletionCommands, AnswersWithoutAddingANewline) {
  Result r = nexil({"__complete", "zsh", "--", "ho"});
  EXPECT_EQ(r.status, 0);
  // For zsh each candidate is a line of tab-separated fields that carries its kind and description
  // along with the word.
  EXPECT_NE(r.out.find("command\t0\thook\tLive notifications for long commands in your shell\n"), std::string::npos);
  // The last, empty word is the one being completed. The answer has no candidate, only a hint
  // line, which zsh turns into the message "n".
  EXPECT_EQ(nexil({"__complete", "bash", "--", "logs", "-n", ""}).out, ":hint n\n");
  r = nexil({"__complete", "fish", "--", "status", ""});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");

  // No words at all: every command, then targets and aliases.
  Lines all = lines(nexil({"__complete", "bash", "--"}).out);
  ASSERT_FALSE(all.empty());
  // The order matters here: a command comes first and a registry alias last.
  EXPECT_EQ(all.front(), "run");
  EXPECT_EQ(all.back(), "ov");

  // A registry that cannot be read only takes the shell's words away.
  testkit::write_file(box_.config / "quickshell/nexil/scripts/lib/ipc.json", "{not json");
  Lines bare = lines(nexil({"__complete", "bash", "--", ""}).out);
  // Breaking the registry removes its five names and leaves the commands, so hook is now the last
  // line. The list before was asked without any word and this one with an empty word; both mean
  // everything.
  EXPECT_EQ(bare.size(), all.size() - 5);
  EXPECT_EQ(bare.back(), "hook");
  r = nexil({"__complete", "bash", "--", "overview", ""});
  // A target that is no longer known gives an empty answer and still succeeds, so no error reaches
  // the user's prompt.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
}

TEST_F(CompletionCommands, PrintsUsageAndScripts) {
  const std::string usage =
      "Usage: nexil completions <bash|zsh|fish>\n\nPrint shell completion script to stdout.\n\nExamples:\n"
      "  eval \"$(nexil completions bash)\"     # Add to .bashrc\n"
      "  nexil completions zsh > ~/.zsh/completions/_nexil\n"
      "  nexil completions fish | source        # Add to config.fish\n\n"
      "Or let nexil put them where your shell looks:\n  nexil completions install [bash|zsh|fish]\n";
  // An empty shell name is treated like none: both print the help on standard output and succeed.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"completions"}, {"completions", ""}}) {
    Result r = nexil(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, usage);
  }
  Result r = nexil({"completions", "zsh", "ignored"});
  EXPECT_EQ(r.status, 0);
  // The printed script equals the source file byte for byte, and the extra word after the shell
  // changes nothing.
  EXPECT_EQ(r.out, testkit::read_file(testkit::source_dir() / "nexil/complete/scripts/nexil.zsh"));

  r = nexil({"completions", "tcsh"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Unknown shell: 'tcsh'. Supported: bash, zsh, fish\n");
  // Printing and installing refuse an unknown shell with different messages, so both are checked.
  r = nexil({"completions", "install", "tcsh"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Completions exist for bash, zsh and fish, not tcsh.\n");
}

TEST_F(CompletionCommands, InstallPicksTheLoginShell) {
  fs::path bashDest = box_.data / "bash-completion/completions/nexil";
  // With SHELL unset, bash is chosen.
  Result r = nexilEnv({"completions", "install"}, {{"SHELL", std::nullopt}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Installed bash completions: " + bashDest.string() + "\n" + bashAdvice());
  // Installing writes exactly what the print command gives, which script() fetches for the
  // comparison.
  EXPECT_EQ(testkit::read_file(bashDest), testkit::read_file(script("bash")));

  r = nexilEnv({"completions", "install", ""}, {{"SHELL", std::nullopt}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");  // the second run changes nothing and says nothing

  fs::path fishDest = box_.config / "fish/completions/nexil.fish";
  // The shell is recognised by the last part of the path, so /usr/bin/fish selects fish.
  r = nexilEnv({"completions", "install"}, {{"SHELL", "/usr/bin/fish"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Installed fish completions: " + fishDest.string() + "\nfish loads them in new terminals.\n");

  // A login shell without a completion is an error; bash is the choice only when SHELL says
  // nothing.
  r = nexilEnv({"completions", "install"}, {{"SHELL", "/bin/tcsh"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Completions exist for bash, zsh and fish, not tcsh.\n");
}

TEST_F(CompletionCommands, InstallErrorsAreOneLoggedLine) {
  fs::path bashDest = box_.data / "bash-completion/completions/nexil";
  // A directory in the place of the file makes the install fail without changing any permissions.
  fs::create_directories(bashDest);
  Result r = nexil({"completions", "install", "bash"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // One line and no more, so the failure is not reported a second time by an outer layer. The text
  // is searched for, not compared whole, which leaves room for what logging puts around it.
  EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
  EXPECT_NE(r.err.find("nexil completions: not a completion file or link: " + bashDest.string()), std::string::npos)
      << r.err;
  EXPECT_TRUE(fs::is_directory(bashDest));

  // A relative data home counts as unset: the home's own file, the same
  // refusal.
  r = nexilEnv({"completions", "install", "bash"}, {{"XDG_DATA_HOME", "relative/data"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("nexil completions: not a completion file or link: " + bashDest.string()), std::string::npos)
      << r.err;

  // This file has foreign content, so install must keep it. That is reported as a note on standard
  // output with status 0, not as a failure.
  testkit::write_file(box_.config / "fish/completions/nexil.fish", "complete -c nexil -a mine\n");
  r = nexil({"completions", "install", "fish"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Left " + (box_.config / "fish/completions/nexil.fish").string() +
                       " as it is: it is a file of your own, not one nexil made.\n");
}

// zsh is asked for its function path as the user's interactive zsh has
// it; its start-up files can neither wait for input nor hold the install.
TEST_F(CompletionCommands, ZshAdviceFollowsTheFunctionPath) {
  fs::path dir = box_.data / "zsh/site-functions";
  const std::string installed = "Installed zsh completions: " + (dir / "_nexil").string() + "\n";
  // The sandbox has no .zshrc yet, so the directory is not on the function path and the advice
  // names the line to add.
  Result r = nexil({"completions", "install", "zsh"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, installed + "Add this line to ~/.zshrc before compinit, then open a new terminal:\n  fpath=(" +
                       dir.string() + " $fpath)\n");

  // An install that changes nothing prints nothing, so the file has to go before each further run
  // to get the advice again.
  fs::remove(dir / "_nexil");
  // The read would wait for ever on a terminal. It has to return at once so that the line after it
  // still sets the path, which the shorter advice below proves.
  testkit::write_file(box_.home / ".zshrc", "read -r answer\nfpath=(" + dir.string() + " $fpath)\n");
  auto start = std::chrono::steady_clock::now();
  r = nexil({"completions", "install", "zsh"});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, installed + "Open a new terminal to use them.\n");

  fs::remove(dir / "_nexil");
  // The sleep stands before the path line, so the question is given up before the directory is
  // known. The install still succeeds and prints the longer advice, as if the directory were
  // missing from the path.
  testkit::write_file(box_.home / ".zshrc", "sleep 60\nfpath=(" + dir.string() + " $fpath)\n");
  start = std::chrono::steady_clock::now();
  r = nexil({"completions", "install", "zsh"});
  // Well below the 60 second sleep and also below kShellLimit, so passing means that nexil itself
  // stopped waiting.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Add this line to ~/.zshrc"), std::string::npos) << r.out;

  // Without zsh on PATH there is nothing to ask.
  fs::remove(dir / "_nexil");
  // PATH holds only the fakes' directory, so no zsh is found and the advice stays general, without
  // a path line.
  r = nexilEnv({"completions", "install", "zsh"}, {{"PATH", box_.bin.string()}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, installed + "Open a new terminal to use them.\n");
}

// The line is meant to be pasted into ~/.zshrc, so a directory with
// blanks or shell characters comes quoted.
TEST_F(CompletionCommands, ZshAdviceQuotesAnUnusualDirectory) {
  // A blank and a single quote in one name: the first makes quoting necessary, the second makes
  // plain single quotes insufficient.
  fs::path data = box_.root / "my data's";
  Result r = nexilEnv({"completions", "install", "zsh"}, {{"XDG_DATA_HOME", data.string()}});
  ASSERT_EQ(r.status, 0) << r.err;
  // Inside single quotes a quote is written by closing them, adding an escaped quote and opening
  // them again, so data's becomes data'\''s.
  std::string quoted = "'" + (box_.root / "my data'\\''s").string() + "/zsh/site-functions'";
  EXPECT_NE(r.out.find("  fpath=(" + quoted + " $fpath)\n"), std::string::npos) << r.out;
}

}  // namespace
