// The anime bridge as the shell and the player script use it: `__ani-run`
// supervising a scripted stand-in of ani-cli, this program answering as
// its `rofi` menu and its `nexil-mpv` player (a fake mpv that records its
// words), `__ani-find` over a root of runs and `__ani-detect`.
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>

#include "tests/testkit/script_fake.h"
#include "tests/testkit/spawned.h"
#include "tests/testkit/testkit.h"
#include "tests/testkit/unix_socket.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using V = std::vector<std::string>;

// Moves the modification time back. Creating an entry in a folder sets its time anew, so call this
// only after the folder has been filled.
void age(const fs::path& p, long seconds) {
  fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(seconds));
}

// Polls every 20 ms and gives up with false after the limit. It sees only that the path exists, so
// callers that read the file at once depend on it appearing complete.
bool waitFor(const fs::path& p, std::chrono::milliseconds limit = 20s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!fs::exists(p)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

class Ani : public ::testing::Test {
 protected:
  void SetUp() override {
    // The same program installed under two names; the name it is started by makes it act as the
    // menu or as the player.
    rofi = testkit::install_as(box, "nexil", "prog/rofi");
    mpvHelper = testkit::install_as(box, "nexil", "prog/nexil-mpv");
    run = box.root / "runs" / "17";
    fs::create_directories(run);
    // Records its words one a line, then plays for as long as asked.
    testkit::script_fake(box.bin / "mpv", "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"" +
                                              (box.root / "mpv-args").string() + "\"\nexit ${MPV_EXIT:-0}\n");
    // Stands in for "/" when the program looks for mpv's system-wide scripts.
    box.env["NEXIL_TEST_SYSTEM_ROOT"] = (box.root / "system").string();
    // The user has its group to itself unless a test says otherwise.
    box.env["NEXIL_TEST_ACCOUNTS"] = testkit::accounts(box.root / "accounts", false).string();
  }
  testkit::Result menu(const V& args, const std::string& input, std::map<std::string, std::optional<std::string>> env = {}) {
    return box.run(rofi.string(), args, {.stdin_text = input, .env = env});
  }
  testkit::Result player(const V& args, std::map<std::string, std::optional<std::string>> env = {}) {
    return box.run(mpvHelper.string(), args, {.env = env});
  }
  // The first entry is the fake's own path, since the script records $0 before its arguments. An
  // empty list means mpv was never started.
  V mpvArgs() const {
    if (!fs::exists(box.root / "mpv-args")) return {};
    return testkit::split_lines(testkit::read_file(box.root / "mpv-args"));
  }
  // The progress file maps show to episode to entry, here the lower-case title and "12". The entry
  // is pasted in as raw JSON, so a case can give strings or huge numbers.
  void progress(const std::string& entry) {
    testkit::write_file(box.root / "progress.json", R"({"moon garden":{"12":)" + entry + "}}");
  }

  testkit::Sandbox box;
  fs::path rofi, mpvHelper, run;
};

TEST_F(Ani, TheMenuOutsideARunAnswersItself) {
  // With no shell to ask, the menu picks the first line of its input. If an argument starts with
  // "Playing episode" it answers "quit" instead, whether or not that argument follows a "-p".
  // Empty input gives an empty line.
  struct Case {
    V args;
    std::string input;
    std::string out;
  } cases[] = {
      {{"-dmenu", "-p", "Select episode: "}, "A\nB\n", "A\n"},
      {{"-dmenu", "-p", "Playing episode 3 of Moon Garden"}, "Next\nQuit\n", "quit\n"},
      {{"-dmenu", "Playing episode 3"}, "Next\n", "quit\n"},
      {{"-p", "Playing episode 3", "-p"}, "x\n", "quit\n"},
      {{}, "", "\n"},
  };
  for (const auto& c : cases) {
    auto r = menu(c.args, c.input, {{"NEXIL_ANI_RUN", std::nullopt}});
    EXPECT_EQ(r.status, 0) << c.input;
    EXPECT_EQ(r.out, c.out) << testing::PrintToString(c.args);
  }
  // One byte past 4 MiB: 4,194,305 bytes are refused with no choice printed.
  auto big = menu({}, std::string((4 << 20) + 1, 'a'));
  EXPECT_EQ(big.status, 1);
  EXPECT_EQ(big.out, "");
}

// The expected show is found although its line reads "2 moon-garden": case and the hyphen do not
// count, and only the number in front is printed. If no line matches, the menu fails instead of
// falling back on the first line or asking the shell.
TEST_F(Ani, AResumeAnswersTheShowsOwnLineWithoutAsking) {
  std::map<std::string, std::optional<std::string>> env = {{"NEXIL_ANI_RUN", run.string()},
                                                           {"NEXIL_ANI_EXPECT", "Moon Garden"}};
  auto r = menu({"-dmenu", "-p", "Select anime: "}, "1 Other Show\n2 moon-garden\n", env);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "2\n");
  auto none = menu({"-dmenu", "-p", "Select anime: "}, "1 Other Show\n", env);
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_FALSE(fs::exists(run / "request.json"));
}

TEST_F(Ani, QuestionsGoToTheShellThroughTheRunDirectory) {
  box.env["NEXIL_ANI_RUN"] = run.string();
  struct Case {
    V args;
    std::string answer;  // what the shell writes
    int status;
    std::string out;
  } cases[] = {
      {{"-dmenu", "-p", "Select episode: "}, "12\n", 0, "12\n"},
      // A "-p" with nothing after it is the fallback prompt.
      {{"-dmenu", "-p"}, "pick\r\n", 0, "pick\n"},
      {{"-dmenu", "-p", "Select episode: "}, "\n", 1, ""},
  };
  for (const auto& c : cases) {
    // An answer left from an earlier question. It has to be gone by the time the request appears,
    // or it would be taken as the reply to the new one.
    testkit::write_file(run / "response", "stale\n");
    testkit::Spawned m(rofi, c.args, box.env, "  first \n\n\tsecond\n \n");
    ASSERT_TRUE(waitFor(run / "request.json"));
    EXPECT_FALSE(fs::exists(run / "response"));
    json req = json::parse(testkit::read_file(run / "request.json"));
    EXPECT_TRUE(testkit::read_file(run / "request.json").ends_with("}\n"));
    EXPECT_EQ(req["prompt"], c.args.size() == 3 ? c.args[2] : "-p");
    // Blank lines and those holding only spaces are dropped, while the spaces around the kept
    // items stay as they were.
    EXPECT_EQ(req["items"], (json{"  first ", "\tsecond"}));
    EXPECT_TRUE(req["id"].is_string());
    // The id is a string of digits in the range of nanoseconds since 1970, here past 1.7e18. That
    // is above 2^53, so a reader that holds numbers as doubles could not keep it exactly.
    EXPECT_GT(std::stoll(req["id"].get<std::string>()), 1700000000LL * 1000000000LL);
    EXPECT_EQ((testkit::lstat_of(run / "request.json").st_mode & 0777), 0600u);
    // The menu passes on the answer's line without its carriage return, so "pick\r\n" comes out as
    // "pick\n". An empty line means nothing was chosen, and the menu exits 1.
    testkit::write_file(run / "response", c.answer);
    EXPECT_EQ(m.wait(), c.status);
    EXPECT_EQ(m.out(), c.out);
    // Both files are removed after each question, including the one answered with an empty line,
    // so the next round cannot pick up old ones.
    EXPECT_FALSE(fs::exists(run / "request.json"));
    EXPECT_FALSE(fs::exists(run / "response"));
  }

  // Stopped while it waits, or left unanswered past its limit.
  {
    testkit::Spawned m(rofi, {"-dmenu", "-p", "Q"}, box.env, "a\n");
    ASSERT_TRUE(waitFor(run / "request.json"));
    kill(m.pid(), SIGTERM);
    // An ordinary exit with 1, not a death by the signal, which is what lets the menu take its
    // request away first.
    EXPECT_EQ(m.wait(), 1);
    EXPECT_FALSE(fs::exists(run / "request.json"));
  }
  box.env["NEXIL_TEST_ANI_MENU_SECONDS"] = "1";
  auto start = std::chrono::steady_clock::now();
  auto r = box.run(rofi.string(), {"-dmenu", "-p", "Q"}, {.stdin_text = "a\n"});
  EXPECT_EQ(r.status, 1);
  // The lower bound shows that the menu really waited and did not fail at once; it sits a little
  // under the one second set above.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
  EXPECT_FALSE(fs::exists(run / "request.json"));
}

TEST_F(Ani, ThePlayerResumesWhereTheShowWasLeft) {
  const std::string title = "--force-media-title=Moon Garden Episode 12";
  std::map<std::string, std::optional<std::string>> env = {{"NEXIL_ANI_RUN", run.string()},
                                                           {"NEXIL_ANI_PROGRESS", (box.root / "progress.json").string()},
                                                           {"NEXIL_ANI_EXPECT", "moon garden"}};
  // What counts is the share already watched. 600 of 1400 is about 0.43 and resumes; 1300 of 1400
  // is about 0.93, counts as finished by default and starts over, but resumes when the limit is
  // raised to 0.95. A limit of "2" changes nothing against the default. Numbers written as strings
  // are accepted; 1e300 and "inf" give no start.
  struct Case {
    std::string entry;  // empty: no progress file
    std::optional<std::string> finished;
    std::string start;  // "" none
  } cases[] = {
      {R"({"seconds":600,"duration":1400})", std::nullopt, "--start=600"},
      {R"({"seconds":1300,"duration":1400})", std::nullopt, ""},
      {R"({"seconds":1e300,"duration":1400})", std::nullopt, ""},
      {R"({"seconds":"inf","duration":1400})", std::nullopt, ""},
      {R"({"seconds":"600","duration":"1400"})", std::nullopt, "--start=600"},
      {"", std::nullopt, ""},
      {R"({"seconds":1300,"duration":1400})", "2", ""},
      {R"({"seconds":1300,"duration":1400})", "0.95", "--start=1300"},
  };
  for (const auto& c : cases) {
    // Progress, recorded words and socket are all reset, so no case can pass on what the one
    // before it left.
    fs::remove(box.root / "progress.json");
    if (!c.entry.empty()) progress(c.entry);
    env["NEXIL_ANI_FINISHED"] = c.finished;
    fs::remove(box.root / "mpv-args");
    // A file left where mpv's socket goes. The fake mpv never touches it, so its absence
    // afterwards is the player's own work.
    testkit::write_file(run / "mpv.sock", "");
    auto r = player({"--no-terminal", title, "https://cdn.example/12.m3u8"}, env);
    EXPECT_EQ(r.status, 0) << c.entry << r.err;
    // The added options come ahead of the caller's, which keep their order.
    V want = {(box.bin / "mpv").string(), "--input-ipc-server=" + (run / "mpv.sock").string()};
    if (!c.start.empty()) want.push_back(c.start);
    want.insert(want.end(), {"--no-terminal", title, "https://cdn.example/12.m3u8"});
    EXPECT_EQ(mpvArgs(), want) << c.entry << " " << c.finished.value_or("-");
    EXPECT_FALSE(fs::exists(run / "mpv.sock"));
  }
  // The player ends with mpv's own exit status.
  auto failed = player({title}, {{"NEXIL_ANI_RUN", run.string()}, {"MPV_EXIT", "4"}});
  EXPECT_EQ(failed.status, 4);
}

TEST_F(Ani, TheMprisScriptIsAddedOnlyWhereMpvWouldNotLoadItItself) {
  fs::path lib = box.root / "system/usr/lib/mpv-mpris/mpris.so";
  fs::path etc = box.root / "system/etc/mpv/scripts/mpris.so";
  fs::path user = box.config / "mpv/scripts/mpris.so";
  // The packaged library is named with --script only if it exists and neither the system's nor the
  // user's script folder has a copy. mpv loads scripts from those folders by itself, so naming it
  // again would load it twice.
  struct Case {
    std::vector<fs::path> present;
    bool added;
  } cases[] = {{{}, false}, {{lib}, true}, {{lib, etc}, false}, {{lib, user}, false}};
  for (const auto& c : cases) {
    // All three go first, because the files of one case would otherwise still be there in the
    // next.
    for (const auto& p : {lib, etc, user}) fs::remove(p);
    for (const auto& p : c.present) testkit::write_file(p, "");
    auto r = player({"--force-media-title=Moon Garden", "u"}, {{"NEXIL_ANI_RUN", run.string()}});
    EXPECT_EQ(r.status, 0);
    V want = {(box.bin / "mpv").string(), "--input-ipc-server=" + (run / "mpv.sock").string()};
    if (c.added) want.push_back("--script=" + lib.string());
    want.insert(want.end(), {"--force-media-title=Moon Garden", "u"});
    EXPECT_EQ(mpvArgs(), want) << c.present.size();
  }
}

TEST_F(Ani, ThePlayerRefusesAnotherShowAndNeedsMpv) {
  auto r = player({"--force-media-title=Sun Orchard Episode 3", "u"},
                  {{"NEXIL_ANI_RUN", run.string()}, {"NEXIL_ANI_EXPECT", "Moon Garden"}});
  EXPECT_EQ(r.status, 1);
  // The expected show stands on the first line and the one offered on the second, with "Episode 3"
  // taken off the title.
  EXPECT_EQ(testkit::read_file(run / "reject"), "Moon Garden\nSun Orchard\n");
  EXPECT_TRUE(mpvArgs().empty());

  // Outside a run it is mpv itself.
  auto plain = player({"--fs", "video.mkv"}, {{"NEXIL_ANI_RUN", std::nullopt}});
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(mpvArgs(), (V{(box.bin / "mpv").string(), "--fs", "video.mkv"}));

  fs::remove(box.bin / "mpv");
  // PATH is narrowed to the sandbox's folder, so an mpv installed on the machine is not found
  // instead. 127 is the status shells give for a command that was not found.
  auto none = player({"u"}, {{"PATH", box.bin.string()}});
  EXPECT_EQ(none.status, 127);
}

// A stand-in of ani-cli: logs its environment, asks its menu, plays one
// episode and ends with the status asked for, its last words on standard
// error.
std::string aniCli(const fs::path& root, const std::string& extra = "") {
  // The script's pid is written first, so that file's existence tells that the script was started
  // at all. The extra commands run before the first menu question. The last words carry a carriage
  // return, colour codes and trailing blank lines, all of which the recorded end must lose.
  return "#!/bin/sh\n"
         "echo $$ > \"" + (root / "ani-pid").string() + "\"\n"
         "{ echo \"RUN=$NEXIL_ANI_RUN\"; echo \"MENU=$ANI_CLI_MENU\"; echo \"PLAYER=$ANI_CLI_PLAYER\";"
         " echo \"PATH=$PATH\"; echo \"ARGS=$*\"; } > \"" + (root / "ani-env").string() + "\"\n" + extra +
         "choice=$(printf '1 Other Show\\n2 moon-garden\\n' | \"$ANI_CLI_MENU\" -dmenu -p \"Select anime: \")\n"
         "echo \"choice=$choice\" >> \"" + (root / "ani-env").string() + "\"\n"
         "ep=$(printf '11\\n12\\n' | \"$ANI_CLI_MENU\" -dmenu -p \"Select episode: \")\n"
         "echo \"episode=$ep\" >> \"" + (root / "ani-env").string() + "\"\n"
         "\"$ANI_CLI_PLAYER\" \"--force-media-title=Moon Garden Episode $ep\" https://cdn.example/$ep.m3u8\n"
         "printf 'searching...\\r\\033[1;31mno more episodes\\033[0m\\n\\n\\n' >&2\n"
         "exit 3\n";
}

TEST_F(Ani, ARunAsksThroughTheShellPlaysAndRecordsItsEnd) {
  testkit::script_fake(box.bin / "ani-cli", aniCli(box.root));
  progress(R"({"seconds":600,"duration":1400})");
  // With this set the menu answers the question about the show by itself, so the episode is the
  // only question that reaches the shell.
  box.env["NEXIL_ANI_EXPECT"] = "Moon Garden";
  box.env["NEXIL_ANI_PROGRESS"] = (box.root / "progress.json").string();
  fs::path dir = box.root / "runs" / "42";
  testkit::Spawned sup("nexil", {"__ani-run", dir.string(), "-q", "best"}, box.env);
  // The shell answers the episode question.
  ASSERT_TRUE(waitFor(dir / "request.json"));
  json req = json::parse(testkit::read_file(dir / "request.json"));
  EXPECT_EQ(req["prompt"], "Select episode: ");
  EXPECT_EQ(req["items"], (json{"11", "12"}));
  testkit::write_file(dir / "response", "12\n");
  // The supervisor ends with the script's own status.
  EXPECT_EQ(sup.wait(), 3);

  // The status stands on the first line and the script's last line of standard error on the
  // second: "searching..." before the carriage return, the colours and the blank lines are gone.
  EXPECT_EQ(testkit::read_file(dir / "exit"), "3\nno more episodes\n");
  std::string pid = testkit::read_file(dir / "pid");
  EXPECT_TRUE(pid.ends_with("\n"));
  auto env = testkit::split_lines(testkit::read_file(box.root / "ani-env"));
  // The run's bin folder comes first on PATH, and the arguments after the folder reach the script
  // unchanged. "choice=2" came from the menu alone, "episode=12" from the response written above.
  EXPECT_EQ(env, (V{"RUN=" + dir.string(), "MENU=" + (dir / "bin/rofi").string(),
                    "PLAYER=" + (dir / "bin/nexil-mpv").string(),
                    "PATH=" + (dir / "bin").string() + ":" + box.env["PATH"], "ARGS=-q best", "choice=2",
                    "episode=12"}));
  EXPECT_EQ(mpvArgs(), (V{(box.bin / "mpv").string(), "--input-ipc-server=" + (dir / "mpv.sock").string(),
                          "--start=600", "--force-media-title=Moon Garden Episode 12", "https://cdn.example/12.m3u8"}));
  // The menu and player are links back to the program itself, which tells them apart by name.
  EXPECT_EQ(fs::read_symlink(dir / "bin/rofi"), fs::canonical(testkit::bin_dir() / "nexil"));
  EXPECT_EQ(testkit::lstat_of(dir).st_mode & 0777, 0700u);
  EXPECT_EQ(testkit::lstat_of(dir / "bin").st_mode & 0777, 0700u);

  // The directory must be new.
  auto again = box.run("nexil", {"__ani-run", dir.string()});
  // This folder still holds the files of a finished run. Merely existing is no ground for refusal,
  // as the RunFolder test further down fills one beforehand and has it accepted. The refusal is
  // silent, unlike those that name a folder.
  EXPECT_EQ(again.status, 2);
  EXPECT_EQ(again.err, "");
  EXPECT_EQ(box.run("nexil", {"__ani-run"}).status, 2);
  EXPECT_EQ(box.run("nexil", {"__ani-run", ""}).status, 2);
}

// A run folder someone else could fill: their `curl` in bin would come
// first on the script's PATH.
class PlantedRun : public Ani {
 protected:
  void SetUp() override {
    Ani::SetUp();
    // The script calls curl by its bare name, so a planted one in the run's bin would be the first
    // found and would leave its mark.
    testkit::script_fake(box.bin / "ani-cli", aniCli(box.root, "curl -s x >/dev/null\n"));
  }
  // The planted curl creates "planted-ran", which refused() looks for as proof that foreign code
  // ran.
  void plant(const fs::path& dir) {
    fs::create_directories(dir / "bin");
    testkit::script_fake(dir / "bin/curl", "#!/bin/sh\n: > " + testkit::sh_quote((box.root / "planted-ran").string()) + "\n");
  }
  // Refused with the folder named, and nothing started or written.
  void refused(const fs::path& dir, const fs::path& folder, const std::string& why) {
    auto r = box.run("nexil", {"__ani-run", dir.string(), "-q", "best"});
    EXPECT_EQ(r.status, 2) << folder;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "nexil anime: refusing the run folder \"" + folder.string() + "\": " + why + "\n");
    EXPECT_FALSE(fs::exists(box.root / "ani-pid")) << folder;
    EXPECT_FALSE(fs::exists(box.root / "planted-ran")) << folder;
    // Checks the link itself and not its target, so even a dangling link left under one of these
    // names would be noticed.
    for (const char* name : {"bin/rofi", "bin/nexil-mpv", "log", "pid", "exit"})
      EXPECT_FALSE(fs::exists(fs::symlink_status(dir / name))) << folder << " " << name;
  }
};

TEST_F(PlantedRun, AFolderOthersCanChangeOrALinkIsRefused) {
  const fs::path runs = box.root / "runs", elsewhere = box.root / "elsewhere";
  // Closed to the group, which some cases share with another user.
  fs::create_directories(runs);
  // The folder above must give no ground for refusal, or the cases would fail for its sake and not
  // for their own.
  fs::permissions(runs, fs::perms(0700));
  plant(elsewhere);
  // The target is itself closed to others, so a case that links to it can only be refused for
  // being a link.
  fs::permissions(elsewhere, fs::perms(0700));
  fs::permissions(elsewhere / "bin", fs::perms(0700));
  // The modes are not used for a folder that is a link, hence the zeros. binRefused says which
  // folder the message must name: the bin inside or the run folder itself.
  struct Case {
    std::string name;
    mode_t dirMode, binMode;
    bool dirLink, binLink, binRefused, sharedGroup;
    std::string why;
  } cases[] = {
      {"50", 0777, 0700, false, false, false, false, "others can write to it"},
      {"51", 0700, 0770, false, false, true, true, "its group can write to it"},
      {"52", 0, 0, true, false, false, false, "it is a symbolic link"},
      {"53", 0700, 0, false, true, true, false, "it is a symbolic link"},
      {"54/", 0, 0, true, false, false, false, "it is a symbolic link"},
  };
  for (const Case& c : cases) {
    // Group write counts only when the group has another member, so the case with mode 0770 needs
    // the shared accounts.
    testkit::accounts(box.root / "accounts", c.sharedGroup);
    const fs::path dir = runs / c.name;
    // A trailing slash makes the system follow a link, so "54/" would look like a real folder. The
    // program must still notice the link, and it names the folder without the slash.
    const fs::path name = dir.string().ends_with('/') ? dir.parent_path() : dir;
    if (c.dirLink) {
      fs::create_directory_symlink(elsewhere, name);
    } else {
      plant(dir);
      fs::permissions(dir, fs::perms(c.dirMode));
      if (c.binLink) {
        // The real bin made by plant() has to go before a link can take its name.
        fs::remove_all(dir / "bin");
        fs::create_directory_symlink(elsewhere / "bin", dir / "bin");
      } else {
        fs::permissions(dir / "bin", fs::perms(c.binMode));
      }
    }
    refused(dir, c.binRefused ? name / "bin" : name, c.why);
  }
  testkit::accounts(box.root / "accounts", false);
  // Not even a file that only stands where the folder should be.
  testkit::write_file(runs / "55", "");
  auto r = box.run("nexil", {"__ani-run", (runs / "55").string()});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "nexil anime: refusing the run folder \"" + (runs / "55").string() + "\": it is not a folder\n");
}

TEST_F(PlantedRun, AFolderOfAnotherUserIsRefused) {
  constexpr unsigned kNobody = 65534;
  // Giving files to another user takes root, so the test is skipped elsewhere.
  if (auto why = testkit::needs_root("a run folder that another user owns")) GTEST_SKIP() << *why;
  const fs::path dir = box.root / "runs" / "60";
  plant(dir);
  for (const fs::path& p : {dir, dir / "bin", dir / "bin/curl"}) testkit::hand_over(p, kNobody);
  // Neither folder can be written by others at 0755, which leaves the owner as the only thing to
  // object to.
  fs::permissions(dir, fs::perms(0755));
  fs::permissions(dir / "bin", fs::perms(0755));
  refused(dir, dir, "it belongs to another user");
  fs::permissions(dir, fs::perms(0700));
  // Only the run folder goes back to root, as whom this test runs. The bin inside still belongs to
  // the other user, so the refusal must now name it.
  testkit::hand_over(dir, 0);
  refused(dir, dir / "bin", "it belongs to another user");
}

// Where a run folder may lie: below folders that no one else can change
// (or sticky ones, where no one else can move what is not theirs), of
// the user's own group or none.
class RunFolder : public Ani {
 protected:
  void SetUp() override {
    Ani::SetUp();
    // The status 7 differs from the 1 and 2 the supervisor uses for its own failures, so seeing it
    // means the script ran. The file "ran" shows that it ran with this folder as its run.
    testkit::script_fake(box.bin / "ani-cli", "#!/bin/sh\necho ran > \"$NEXIL_ANI_RUN/ran\"\nexit 7\n");
  }
  void used(const fs::path& dir) {
    auto r = box.run("nexil", {"__ani-run", dir.string()});
    EXPECT_EQ(r.status, 7) << dir << " " << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(fs::exists(dir / "ran")) << dir;
  }
  void refused(const fs::path& dir, const fs::path& above, const std::string& why) {
    auto r = box.run("nexil", {"__ani-run", dir.string()});
    EXPECT_EQ(r.status, 2) << dir;
    EXPECT_EQ(r.err, "nexil anime: refusing the run folder \"" + dir.string() + "\": the folder \"" +
                         above.string() + "\" above it: " + why + "\n");
    // The check comes before the folder is made: a refusal leaves nothing behind.
    EXPECT_FALSE(fs::exists(dir)) << dir;
  }
};

TEST_F(RunFolder, OnlyBelowFoldersNoOneElseCanChange) {
  const fs::path open = box.root / "open", sticky = box.root / "sticky", shared = box.root / "shared";
  for (const fs::path& p : {open, sticky, shared}) fs::create_directories(p);
  // Modes are set after creation because the umask would strip bits from a folder as it is made.
  fs::permissions(open, fs::perms(0777));
  fs::permissions(sticky, fs::perms(01777));
  fs::permissions(shared, fs::perms(0775));
  refused(open / "runs/1", open, "others can write to it");
  used(sticky / "runs/1");
  // A folder the shell made under umask 002 belongs to the user's group;
  // that group's write shuts out no one, another's does.
  used(shared / "runs/1");
  // Neither the folder nor its mode changes here, only who else is in the group: the 0775 accepted
  // a moment ago is now refused.
  testkit::accounts(box.root / "accounts", true);
  refused(shared / "runs/2", shared, "its group can write to it");
  // A link on the way counts as the folder it leads to.
  fs::create_directory_symlink(open, box.root / "to-open");
  // The message gives the run folder as it was typed but names the folder the link leads to, since
  // that is the one others can write to.
  refused(box.root / "to-open/runs/3", open, "others can write to it");
}

TEST_F(RunFolder, OfTheUsersOwnGroupIsUsedAndItsLogIsNoLink) {
  const fs::path dir = box.root / "runs/8";
  fs::create_directories(dir / "bin");
  fs::permissions(dir, fs::perms(0775));
  fs::permissions(dir / "bin", fs::perms(0775));
  used(dir);
  // The second line is empty because this script wrote nothing to standard error.
  EXPECT_EQ(testkit::read_file(dir / "exit"), "7\n\n");

  // A log that leads elsewhere is not written through.
  const fs::path other = box.root / "runs/9", kept = box.root / "kept.txt";
  fs::create_directories(other);
  testkit::write_file(kept, "the user's notes\n");
  fs::create_symlink(kept, other / "log");
  auto r = box.run("nexil", {"__ani-run", other.string()});
  // Status 1, not the 2 of a refused folder: the folder passes and the run then fails over its
  // log. The notes stay as they were and the script is not started.
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(testkit::read_file(kept), "the user's notes\n");
  EXPECT_FALSE(fs::exists(other / "ran"));
}

TEST_F(Ani, AScriptThatCannotStartIsRecorded) {
  fs::path dir = box.root / "runs" / "43";
  // The sandbox's folder has no ani-cli in this test, and PATH holds nothing else.
  auto r = box.run("nexil", {"__ani-run", dir.string()}, {.env = {{"PATH", box.bin.string()}}});
  EXPECT_EQ(r.status, 1);
  // With no output from a script to quote, the reason for the failed start takes the place of its
  // last words.
  EXPECT_EQ(testkit::read_file(dir / "exit"), "1\nexec: \"ani-cli\": executable file not found in $PATH\n");
}

TEST_F(Ani, AStopEndsTheWholeGroupOfTheScript) {
  // It ignores SIGTERM, and so does the child it leaves in its group.
  testkit::script_fake(box.bin / "ani-cli",
                       "#!/bin/sh\ntrap '' TERM\necho $$ > \"" + (box.root / "ani-pid").string() +
                           "\"\nsh -c 'trap \"\" TERM; while :; do sleep 1; done' &\nwhile :; do sleep 1; done\n");
  fs::path dir = box.root / "runs" / "44";
  testkit::Spawned sup("nexil", {"__ani-run", dir.string()}, box.env);
  ASSERT_TRUE(waitFor(box.root / "ani-pid"));
  // Gives the background child time to set its trap; before that a plain SIGTERM would still end
  // it and the test would prove less.
  std::this_thread::sleep_for(300ms);
  // The script's pid serves as the group's number below, which holds only because the script leads
  // a group of its own.
  std::string group = testkit::split_lines(testkit::read_file(box.root / "ani-pid")).at(0);
  kill(sup.pid(), SIGTERM);
  // 143 is 128 plus 15, the number of SIGTERM. Only the supervisor was signalled, so it had to end
  // the group itself, and by more than SIGTERM as both processes ignore that.
  EXPECT_EQ(sup.wait(), 143);
  EXPECT_EQ(testkit::read_file(dir / "exit"), "143\n\n");
  // Zombies not reaped yet by whoever inherited them do not count.
  auto left = box.run("/usr/bin/pgrep", {"-g", group, "-r", "R,S,D,T,t"});
  EXPECT_EQ(left.out, "");
  // pgrep exits 1 when nothing matched; a wrong option would give another status, so the empty
  // output cannot come from that.
  EXPECT_EQ(left.status, 1);
}

TEST_F(Ani, FindNamesTheLiveRunAndSweepsOnlyWhatRunsLeave) {
  fs::path root = box.root / "anime";
  // A root that does not exist yet is no error: nothing is printed and the status is 0.
  EXPECT_EQ(box.run("nexil", {"__ani-find", root.string()}).out, "");
  EXPECT_EQ(box.run("nexil", {"__ani-find", root.string()}).status, 0);
  EXPECT_EQ(box.run("nexil", {"__ani-find"}).status, 2);
  EXPECT_EQ(box.run("nexil", {"__ani-find", "a", "b"}).status, 2);

  // This test's own pid, which is certain to be alive while the program looks.
  const std::string self = std::to_string(getpid()) + "\n";
  // Makes a folder with just the entries a run leaves. Whether it counts as live then depends on
  // the pid and on whether there is an exit file.
  auto makeRun = [&](const std::string& name, const std::string& pid, bool exited) {
    fs::path d = root / name;
    fs::create_directories(d / "bin");
    fs::create_symlink(testkit::bin_dir() / "nexil", d / "bin/rofi");
    fs::create_symlink(testkit::bin_dir() / "nexil", d / "bin/nexil-mpv");
    testkit::write_file(d / "log", "x\n");
    testkit::write_file(d / "pid", pid);
    if (exited) testkit::write_file(d / "exit", "0\n\n");
    return d;
  };
  fs::path live = makeRun("40", self, false);
  testkit::write_file(live / "notes.txt", "the shell's own file");
  fs::path alsoLive = makeRun("30", self, false);
  // 999999999 lies far above the highest pid Linux hands out, so no process can have it.
  fs::path dead = makeRun("20", "999999999\n", false);
  // Its pid is alive, but the exit file says the run is over, so it is swept all the same.
  fs::path ended = makeRun("21", self, true);
  testkit::write_file(ended / ".ani-123", "");
  fs::path recent = makeRun("19", "999999999\n", false);
  // Its name is a number like a run's, but what it holds is nothing a run leaves, so it has to
  // survive.
  fs::path photos = root / "2019";
  fs::create_directories(photos);
  testkit::write_file(photos / "beach.jpg", "jpeg");
  fs::path linked = makeRun("22", "0\n", false);
  // One foreign entry inside bin is enough to keep the whole folder.
  fs::create_symlink(photos, linked / "bin/other");
  fs::create_directories(root / "abc");
  testkit::write_file(root / "17", "a plain file");
  // Done after everything is in place, since filling a folder renews its time. The folders that
  // must stay are aged as well, so they cannot be spared just for being new.
  for (const auto& d : {dead, ended, photos, linked, root / "abc"}) age(d, 60);
  // As dead as "20", but three seconds old; the sweep leaves it, as it may belong to a run just
  // starting.
  age(recent, 3);

  std::optional<testkit::UnixListener> player;
  player.emplace(live / "mpv.sock");
  auto r = box.run("nexil", {"__ani-find", root.string() + "/"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Of the two live runs the higher number is named. The "1" says that a player listens on its
  // socket, and the slash added to the root is not doubled in the path.
  EXPECT_EQ(r.out, live.string() + "\t1");
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_FALSE(fs::exists(ended));
  EXPECT_TRUE(fs::exists(recent));
  EXPECT_TRUE(fs::exists(photos / "beach.jpg"));
  EXPECT_TRUE(fs::exists(linked / "bin/other"));
  EXPECT_TRUE(fs::exists(alsoLive));
  EXPECT_TRUE(fs::exists(root / "abc"));
  EXPECT_TRUE(fs::exists(root / "17"));
  // The links in the swept folders pointed at the program, so this shows that links were removed
  // and not followed.
  EXPECT_TRUE(fs::exists(testkit::bin_dir() / "nexil"));

  player.reset();
  // The run is still live without a listener, and only the flag changes to 0.
  EXPECT_EQ(box.run("nexil", {"__ani-find", root.string()}).out, live.string() + "\t0");
}

TEST_F(Ani, DetectNamesTheSkipperAndTheFirstScript) {
  // ani-cli is preferred even when other scripts are installed. The "skip " in front appears only
  // with ani-skip present, and alone it is printed with its trailing space. With nothing installed
  // the output is empty.
  struct Case {
    V programs;
    std::string out;
  } cases[] = {{{"jerry", "ani-skip"}, "skip jerry"},
               {{"curd", "jerry", "ani-cli"}, "ani-cli"},
               {{"ani-skip"}, "skip "},
               {{}, ""}};
  for (const auto& c : cases) {
    // The folder's name is built from the count and the expected output, which gives each case its
    // own; PATH then holds only that case's programs.
    fs::path bin = box.root / ("detect-" + std::to_string(c.programs.size()) + c.out);
    fs::create_directories(bin);
    for (const auto& p : c.programs) testkit::script_fake(bin / p, "#!/bin/sh\n");
    // An argument the command does not need changes neither its status nor its output.
    auto r = box.run("nexil", {"__ani-detect", "extra"}, {.env = {{"PATH", bin.string()}}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
  }
}

}  // namespace
