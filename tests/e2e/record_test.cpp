// `nexil __record` as a whole program: a scripted gpu-screen-recorder (its
// process name is the real one's, cut to 15 characters), pactl, slurp,
// notify-send and an accelerator on PATH, Unix sockets as the Wayland
// displays, the real date.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <thread>

#include "tests/fixtures/go/oracle.h"
#include "tests/testkit/script_fake.h"
#include "tests/testkit/testkit.h"
#include "tests/testkit/unix_socket.h"

namespace {

namespace fs = std::filesystem;
using testkit::Sandbox;

// Runs `nexil __record` against scripted tools and checks the files, notifications, recorder
// arguments and errors that result. SetUp writes the scripts into the sandbox's bin directory;
// they leave their traces in `fix`, which notes(), gsrCalls() and recording() read back. A
// recording that lasts is started with start(), awaited through recording(), ended by --stop or a
// signal, and reaped with finish(). Calls that end by themselves go through run(). Both kinds take
// their environment from box.env at the moment they start, so changes to it must come first.
constexpr const char* kInfo =
    "section=video_codecs\nh264\nhevc\nsection=image_formats\njpeg\nsection=capture_options\nDP-1|1920x1080\n"
    "HDMI-A-1|2560x1440\nregion\n";
// The first two entries are aliases; the capability test expects only SINK.monitor and MIC as
// audio sources.
constexpr const char* kDevices = "default_output|Default output\ndefault_input|Default input\nSINK.monitor|Monitor of "
                                 "SINK\nMIC|Microphone\n";

// How the scripted recorder records: until SIGINT, then the video; a
// video at once; an empty file at SIGINT; SIGINT ignored; exit 1 at once.
enum class Mode { Normal, AtOnce, Empty, Deaf, Fails };

// Polls every 10 ms, by default 800 times, which is about 8 s. It returns without a word when time
// runs out, so callers check the condition again afterwards.
void wait_for(const std::function<bool()>& done, int ms = 8000) {
  for (int i = 0; i < ms / 10 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

struct Record : ::testing::Test {
  Sandbox box;
  fs::path videos = box.root / "videos";
  fs::path fix = box.root / "fix";
  fs::path state = box.state / "nexil";
  // Two displays with live sockets, so that a recording on one can be told from a recording on the
  // other.
  testkit::UnixListener display{box.runtime / "wayland-1"};
  testkit::UnixListener other{box.runtime / "wayland-2"};

  void SetUp() override {
    fs::create_directories(fix);
    box.env["WAYLAND_DISPLAY"] = "wayland-1";
    // With niri as the desktop, the focused output comes from the niri script below and is
    // HDMI-A-1. Tests that need the lookup to fail name another desktop.
    box.env["XDG_CURRENT_DESKTOP"] = "niri";
    box.env["NEXIL_TEST_RECORDER_POLL_MS"] = "10";
    info(kInfo, kDevices);
    recorder(Mode::Normal);
    // Answers SINK when asked for the default sink and MIC to anything else.
    testkit::script_fake(box.bin / "pactl", "#!/bin/sh\n[ \"$1\" = get-default-sink ] && echo SINK || echo MIC\n");
    // Logs one line per call as title|body|-a Recorder and appends, so the order of notifications
    // shows. A test that runs several cases removes the file between them.
    testkit::script_fake(box.bin / "notify-send", "#!/bin/sh\nprintf '%s|%s|%s %s\\n' \"$1\" \"$2\" \"$3\" \"$4\" >>" +
                                                      (fix / "notes").string() + "\n");
    testkit::script_fake(box.bin / "xdg-user-dir", "#!/bin/sh\necho " + videos.string() + "\n");
    testkit::script_fake(box.bin / "slurp", "#!/bin/sh\necho 'DP-1|10,20 300x200'\n");
    testkit::script_fake(box.bin / "niri", "#!/bin/sh\necho '{\"name\":\"HDMI-A-1\"}'\n");
    settings("{}");
  }
  // The recorder script reads these files when it is called, so new contents take effect without
  // writing the script again.
  void info(const std::string& text, const std::string& devices) {
    testkit::write_file(fix / "info", text);
    testkit::write_file(fix / "devices", devices);
  }
  void recorder(Mode mode) {
    // A recorder that traps SIGINT says so once the trap is set: a stop sent
    // before that would kill the shell outright, which no real recorder
    // shows once it is recording.
    const std::string armed = "\necho $$ >>" + (fix / "armed").string();
    std::string body;
    switch (mode) {
      // The loop sleeps in short steps because a shell runs its trap only between commands; the
      // stop is then noticed within about 20 ms.
      case Mode::Normal: body = "trap 'printf video >\"$out\"; exit 0' INT" + armed + "\nwhile :; do sleep 0.02; done"; break;
      case Mode::AtOnce: body = "printf video >\"$out\""; break;
      case Mode::Empty: body = "trap ': >\"$out\"; exit 0' INT" + armed + "\nwhile :; do sleep 0.02; done"; break;
      // An empty trap makes the shell ignore SIGINT. The script still reports itself armed, so
      // recording() becomes true for it too.
      case Mode::Deaf: body = "trap '' INT" + armed + "\nwhile :; do sleep 0.02; done"; break;
      case Mode::Fails: body = "exit 1"; break;
    }
    // The two queries answer and exit before the call is logged, so gsr-calls holds real
    // recordings only. The loop over the arguments keeps the word that follows -o as the file to
    // write. PATH is set to the system's directories so that cat and sleep are the real ones.
    testkit::script_fake(box.bin / "gpu-screen-recorder",
                         "#!/bin/sh\nPATH=/usr/bin:/bin\ncase \"$1\" in\n--info) cat " + (fix / "info").string() +
                             "; exit 0;;\n--list-audio-devices) cat " + (fix / "devices").string() +
                             "; exit 0;;\nesac\nprintf '%s\\n' \"$*\" >>" + (fix / "gsr-calls").string() +
                             "\nout=; prev=; for a; do [ \"$prev\" = -o ] && out=$a; prev=$a; done\n" + body + "\n");
  }
  void settings(const std::string& screenRecord) {
    testkit::write_file(box.config / "nexil/config.json", "{\"ScreenRecord\": " + screenRecord + "}");
  }
  testkit::Result run(const std::vector<std::string>& args, testkit::RunOptions opts = {}) const {
    return box.run("nexil", args, opts);
  }
  std::vector<std::string> notes() const {
    return fs::exists(fix / "notes") ? testkit::split_lines(testkit::read_file(fix / "notes")) : std::vector<std::string>{};
  }
  std::vector<std::string> gsrCalls() const {
    return fs::exists(fix / "gsr-calls") ? testkit::split_lines(testkit::read_file(fix / "gsr-calls"))
                                         : std::vector<std::string>{};
  }
  // Sorted because a directory is listed in no fixed order, and the tests compare whole lists.
  std::vector<std::string> stateFiles() const {
    std::vector<std::string> out;
    if (fs::exists(state)) {
      for (const auto& e : fs::directory_iterator(state)) out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // A starter in the background, its output into files.
  struct Started {
    pid_t pid;
    fs::path out, err;
  };
  // Starts the program without waiting for it; the caller must pass the result to finish() or the
  // child is left unreaped. An empty program means the built nexil. The environment is exactly
  // box.env, with nothing added from the test's own.
  Started start(const std::vector<std::string>& args, const std::string& program = "") const {
    // Gives each start its own pair of output files, so a second starter in one test does not
    // overwrite the first one's messages.
    static int n = 0;
    Started s{-1, box.root / ("out" + std::to_string(++n)), box.root / ("err" + std::to_string(n))};
    std::vector<std::string> env;
    for (const auto& [k, v] : box.env) env.push_back(k + "=" + v);
    std::string self = program.empty() ? (testkit::bin_dir() / "nexil").string() : program;
    pid_t pid = fork();
    if (pid == 0) {
      // A signal that is ignored stays ignored across exec, so the defaults are restored in case
      // the test runner was started with them off.
      signal(SIGINT, SIG_DFL);
      signal(SIGTERM, SIG_DFL);
      int o = open(s.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), e = open(s.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int in = open("/dev/null", O_RDONLY);
      // 98 means the redirection failed and 99 below that the program could not be run. _exit
      // leaves without running the parent's exit handlers or flushing its buffers a second time.
      if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 || dup2(in, 0) < 0) _exit(98);
      std::vector<char*> argv{self.data()};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      std::vector<char*> envp;
      for (auto& x : env) envp.push_back(x.data());
      envp.push_back(nullptr);
      execve(self.c_str(), argv.data(), envp.data());
      _exit(99);
    }
    s.pid = pid;
    return s;
  }
  // Returns the exit status, or the signal number negated, so a starter ended by SIGKILL gives -9.
  // After 3000 tries of 10 ms, about 30 s, it kills the child, records a failure and returns -99.
  int finish(const Started& s) const {
    int st = 0;
    for (int i = 0; i < 3000; ++i) {
      if (waitpid(s.pid, &st, WNOHANG) == s.pid) return WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(s.pid, SIGKILL);
    waitpid(s.pid, &st, 0);
    ADD_FAILURE() << "the starter did not end";
    return -99;
  }
  // Published, and the published recorder is ready for its stop.
  bool recording() const {
    // The two state files show that the recorder was published, the third that a script has set
    // its trap.
    if (!fs::exists(state / "recorder.pid") || !fs::exists(state / "recorder-status.json") || !fs::exists(fix / "armed"))
      return false;
    std::string pid = testkit::read_file(state / "recorder.pid");
    if (pid.ends_with("\n")) pid.pop_back();
    // armed collects the process ids of all recorders started in this test. Looking for the
    // published one keeps an earlier or a foreign recorder from counting as this one.
    for (const auto& line : testkit::split_lines(testkit::read_file(fix / "armed")))
      if (line == pid) return true;
    return false;
  }
  // A file named x.discord.mp4 has the extension .mp4 as well, so the compressed copy is left out
  // by its longer ending. The directory must exist, or the iterator throws.
  std::string savedVideo() const {
    for (const auto& e : fs::directory_iterator(videos)) {
      if (e.path().extension() == ".mp4" && !e.path().string().ends_with(".discord.mp4")) return e.path().string();
    }
    return "";
  }
};

TEST_F(Record, StartThenStopFromAnotherProcess) {
  Started s = start({"__record", "--fullscreen", "--output", "DP-1", "--sound"});
  wait_for([&] { return recording(); });
  ASSERT_TRUE(recording()) << testkit::read_file(s.err);
  std::string pid = testkit::read_file(state / "recorder.pid");
  ASSERT_TRUE(pid.ends_with("\n"));
  // The id goes into JSON and into expected output below, where its newline would be in the way.
  pid.pop_back();
  EXPECT_EQ(testkit::lstat_of(state / "recorder.pid").st_mode & 0777, 0600u);
  EXPECT_EQ(testkit::lstat_of(state / "recorder-status.json").st_mode & 0777, 0600u);
  EXPECT_EQ(testkit::lstat_of(state).st_mode & 0777, 0700u);
  // The Go program prints the probe on the first line and the status after it. Everything past the
  // first newline is compared byte for byte with the file, so key order and layout count too.
  std::string golden = testkit::go_run(
      "recorder_probe.go", "{\"probe\":{},\"status\":{\"activeAudioMode\":\"system\",\"audioFallback\":false,\"audioSource\":"
                           "\"device:SINK.monitor\",\"recorderPid\":" + pid + ",\"requestedAudioMode\":\"system\"}}");
  EXPECT_EQ(testkit::read_file(state / "recorder-status.json") + "", golden.substr(golden.find('\n') + 1));

  auto listed = run({"__recorder-pids"});
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.out, pid + "\n");
  // The extra word does not change the answer.
  auto gsr = run({"__recorder-gsr-pids", "ignored"});
  EXPECT_EQ(gsr.out, pid + "\n");
  // Another display sees none of it.
  EXPECT_EQ(run({"__recorder-pids"}, {.env = {{"WAYLAND_DISPLAY", "wayland-2"}}}).status, 1);

  auto stop = run({"__record", "--stop"});
  EXPECT_EQ(stop.status, 0);
  EXPECT_EQ(stop.out + stop.err, "");
  EXPECT_EQ(finish(s), 0) << testkit::read_file(s.err);
  std::string video = savedVideo();
  ASSERT_FALSE(video.empty());
  EXPECT_EQ(testkit::read_file(video), "video");
  // The whole argument list is one logged line. hevc is picked though h264 is listed first, and
  // the audio device is the monitor of the default sink.
  EXPECT_EQ(gsrCalls(), std::vector<std::string>{"-w DP-1 -o " + video +
                                                 " -f 60 -k hevc -encoder gpu -fallback-cpu-encoding yes -bm qp -q high "
                                                 "-fm vfr -pixfmt yuv420 -a device:SINK.monitor -ac aac -ab 192"});
  EXPECT_EQ(notes(), (std::vector<std::string>{"Starting recording|" + fs::path(video).filename().string() + "|-a Recorder",
                                               "Recording saved|" + video + "|-a Recorder"}));
  // The pid and status files go away with the recording; the lock file stays for the next start.
  EXPECT_EQ(stateFiles(), std::vector<std::string>{"recorder.lock"});
  auto none = run({"__recorder-pids"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(run({"__record", "--stop"}).status, 0);  // nothing to stop
}

TEST_F(Record, AnyCallStopsTheRunningRecording) {
  Started s = start({"__record", "--fullscreen", "--output", "DP-1"});
  wait_for([&] { return recording(); });
  ASSERT_TRUE(recording());
  // There is no --stop here: a call meant to start a recording ends the running one instead. It
  // also uses the other command name, and the recorder log must still hold a single call.
  EXPECT_EQ(run({"__record-gsr", "--fullscreen"}).status, 0);
  EXPECT_EQ(finish(s), 0);
  EXPECT_EQ(gsrCalls().size(), 1u);  // nothing new started
  EXPECT_EQ(stateFiles(), std::vector<std::string>{"recorder.lock"});
}

TEST_F(Record, SigtermSavesAndMakesTheCopy) {
  fs::path accel = box.root / "accel";
  // Writes its arguments one to a line, so a path with a blank would stay one entry, and answers
  // that no compression was needed.
  testkit::script_fake(accel, "#!/bin/sh\nprintf '%s\\n' \"$@\" >" + (fix / "accel-args").string() +
                                  "\necho '{\"status\":\"skipped\"}'\n");
  box.env["NEXIL_ACCEL"] = accel.string();
  // enabled is the text "yes" and still counts as on. The target size and the largest dimension
  // turn up in the arguments below; the other values there are not set here and come from
  // defaults.
  settings(R"({"recordingNameFormat":"recording_2024-05-01_10.20.30","discordCompress":{"enabled":"yes",)"
           R"("onlyIfNeeded":false,"maxDimension":1280,"targetSizeMb":8}})");
  Started s = start({"__record", "--fullscreen"});  // the focused output from niri
  wait_for([&] { return recording(); });
  ASSERT_TRUE(recording()) << testkit::read_file(s.err);
  // The signal goes to the starter, not to the recorder. The starter has to stop its recorder,
  // save the video and make the copy before it ends with 0.
  kill(s.pid, SIGTERM);
  EXPECT_EQ(finish(s), 0) << testkit::read_file(s.err);
  std::string video = (videos / "recording_2024-05-01_10.20.30.mp4").string();
  EXPECT_EQ(testkit::read_file(video), "video");
  // 14 is the length of the expected text. No --output was given, so the name comes from the niri
  // script.
  EXPECT_EQ(gsrCalls().at(0).substr(0, 14), "-w HDMI-A-1 -o");
  EXPECT_EQ(testkit::split_lines(testkit::read_file(fix / "accel-args")),
            (std::vector<std::string>{"compress-discord", "--input", video, "--output",
                                      (videos / "recording_2024-05-01_10.20.30.discord.mp4").string(), "--target-mb", "8",
                                      "--safety-margin-mb", "0.5", "--audio-kbps", "96", "--preset", "slow",
                                      "--max-dimension", "1280", "--quiet", "--json", "--force"}));
  auto n = notes();
  ASSERT_EQ(n.size(), 4u);
  // Entries 0 and 1 are the start and the save. A skipped copy ends with a notification of its
  // own, not with a failure.
  EXPECT_EQ(n[2], "Compressing recording|Creating Discord-ready copy|-a Recorder");
  EXPECT_EQ(n[3], "Recording already Discord-ready|recording_2024-05-01_10.20.30.mp4|-a Recorder");
  EXPECT_EQ(testkit::lstat_of(box.cache / "nexil/discord-compress.lock").st_mode & 0777, 0600u);
}

TEST_F(Record, AHangupSavesLikeSigterm) {
  Started s = start({"__record", "--fullscreen", "--output", "DP-1"});
  wait_for([&] { return recording(); });
  ASSERT_TRUE(recording()) << testkit::read_file(s.err);
  kill(s.pid, SIGHUP);
  EXPECT_EQ(finish(s), 0) << testkit::read_file(s.err);
  std::string video = savedVideo();
  ASSERT_FALSE(video.empty());
  EXPECT_EQ(testkit::read_file(video), "video");
  EXPECT_EQ(stateFiles(), std::vector<std::string>{"recorder.lock"});
}

// The starter killed outright leaves its recorder and the state files:
// --stop stops the recorder and takes the files with it, and a start
// right after is not refused over them.
TEST_F(Record, StopAfterAKilledStarterClearsItsFiles) {
  Started s = start({"__record", "--fullscreen", "--output", "DP-1"});
  wait_for([&] { return recording(); });
  ASSERT_TRUE(recording()) << testkit::read_file(s.err);
  kill(s.pid, SIGKILL);
  // SIGKILL gives the starter no chance to clean up. finish also reaps it, so its process id no
  // longer belongs to a live child.
  EXPECT_EQ(finish(s), -SIGKILL);
  ASSERT_TRUE(recording());
  auto stop = run({"__record", "--stop"});
  EXPECT_EQ(stop.status, 0) << stop.err;
  EXPECT_EQ(stateFiles(), std::vector<std::string>{"recorder.lock"});
  std::string video = savedVideo();
  ASSERT_FALSE(video.empty());
  // The recorder is no child of this test and cannot be waited for, so the contents are polled
  // until the trap has written them.
  wait_for([&] { return testkit::read_file(video) == "video"; });
  EXPECT_EQ(testkit::read_file(video), "video");
  // savedVideo returns the first match it meets, so the old video is taken out of the way.
  fs::remove(video);

  // Files a dead recorder left are taken by --stop too.
  testkit::write_file(state / "recorder.pid", std::to_string(s.pid) + "\n");
  testkit::write_file(state / "recorder-status.json", "{}\n");
  EXPECT_EQ(run({"__record", "--stop"}).status, 0);
  EXPECT_EQ(stateFiles(), std::vector<std::string>{"recorder.lock"});

  Started again = start({"__record", "--fullscreen", "--output", "DP-1"});
  wait_for([&] { return recording(); });
  ASSERT_TRUE(recording()) << testkit::read_file(again.err);
  EXPECT_EQ(run({"__record", "--stop"}).status, 0);
  EXPECT_EQ(finish(again), 0) << testkit::read_file(again.err);
  EXPECT_EQ(stateFiles(), std::vector<std::string>{"recorder.lock"});
}

TEST_F(Record, TheCopysAnswers) {
  recorder(Mode::AtOnce);
  fs::path accel = box.root / "accel";
  box.env["NEXIL_ACCEL"] = accel.string();
  // Limits the compression to 400 ms. The script that sleeps for 30 s is then cut off, and the 10
  // s bound in the loop shows it was not waited out.
  box.env["NEXIL_TEST_RECORDER_COMPRESS_MS"] = "400";
  settings(R"({"recordingNameFormat":"clip","discordCompress":{"enabled":true}})");
  struct Case {
    std::string script, note;
  };
  // Finds the path after --output so that a script can create the copy there.
  const std::string out = "out=; prev=; for a; do [ \"$prev\" = --output ] && out=$a; prev=$a; done\n";
  // Success needs a status of ok, a zero exit and the copy on disk. The first case has all of
  // these and shows that upper and lower case in the keys do not matter. The others lack the file,
  // exit with 1, print no JSON, give a number as the status, or hang.
  const Case cases[] = {
      {out + "printf copy >\"$out\"; echo '{\"Status\":\"ok\",\"OUTPUT\":\"x\"}'", "Discord-ready recording|clip.discord.mp4"},
      {"echo '{\"Status\":\"ok\",\"output\":\"x\"}'", "Discord compression failed|Original recording was kept."},
      {"echo '{\"status\":\"skipped\"}'; exit 1", "Discord compression failed|Original recording was kept."},
      {"echo usage: nexil-accel", "Discord compression failed|Original recording was kept."},
      {out + "printf copy >\"$out\"; echo '{\"status\":5}'", "Discord compression failed|Original recording was kept."},
      {"sleep 30", "Discord compression failed|Original recording was kept."},
  };
  for (const auto& c : cases) {
    // With the old video gone the name clip is free again. Left in place, it would make the next
    // one clip_1 and the expected notification would differ.
    fs::remove_all(videos);
    fs::remove(fix / "notes");
    testkit::script_fake(accel, "#!/bin/sh\n" + c.script + "\n");
    auto begin = std::chrono::steady_clock::now();
    auto r = run({"__record", "--fullscreen", "--output", "DP-1"});
    // A failed copy does not fail the recording: the video is kept and the command ends with 0.
    EXPECT_EQ(r.status, 0) << c.script << r.err;
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10)) << c.script;
    auto n = notes();
    ASSERT_EQ(n.size(), 4u) << c.script;
    EXPECT_EQ(n[3], c.note + "|-a Recorder") << c.script;
  }
}

TEST_F(Record, FailuresAreReportedAndNotified) {
  // One way to fail: the arguments, an optional change made beforehand, the message without its
  // prefix, and whether a notification is due. Only the capability query is expected to stay
  // silent.
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::function<void()> setup;
    std::string error;
    bool notified = true;
  };
  const Case cases[] = {
      {"both targets", {"__record", "--fullscreen", "--region", "1,1 2x2"}, {}, "choose fullscreen or region"},
      {"output last", {"__record", "--output"}, {}, "missing value for --output"},
      {"unknown", {"__record", "--verbose"}, {}, "unknown recorder option \"--verbose\""},
      {"probe first", {"__record", "--probe-capabilities", "--x"}, {}, "unknown recorder option \"--x\"", false},
      {"no display", {"__record", "--stop"}, [this] { box.env.erase("WAYLAND_DISPLAY"); }, "Wayland socket unavailable"},
      {"not a socket", {"__record"}, [this] { box.env["WAYLAND_DISPLAY"] = (box.root / "fix").string(); },
       "Wayland socket unavailable"},
      {"no encoder", {"__record", "--fullscreen"}, [this] { info("section=video_codecs\n", ""); },
       "GPU Screen Recorder unavailable or no supported video encoder detected"},
      {"slash in name", {"__record", "--fullscreen"}, [this] { settings(R"({"recordingNameFormat":"a/b"})"); },
       "invalid recording filename"},
      {"output not offered", {"__record", "--fullscreen", "--output", "eDP-9"}, {},
       "GPU Screen Recorder cannot capture output \"eDP-9\" (nested or unsupported output)"},
      {"no focused monitor", {"__record", "--fullscreen"}, [this] { box.env["XDG_CURRENT_DESKTOP"] = "sway"; },
       "cannot determine the focused monitor"},
      {"region without output", {"__record", "--region", "1,1 2x2"}, [this] { box.env["XDG_CURRENT_DESKTOP"] = "sway"; },
       "cannot determine region output"},
      {"bad region", {"__record", "--region", "1,1 0x2", "--output", "DP-1"}, {}, "selection cancelled or invalid geometry"},
      {"no region capture", {"__record"}, [this] { info("section=video_codecs\nh264\nsection=capture_options\nDP-1|x\n", ""); },
       "GPU Screen Recorder region capture is unavailable"},
      {"picker fails", {"__record"}, [this] { testkit::script_fake(box.bin / "slurp", "#!/bin/sh\nexit 1\n"); },
       "selection cancelled: exit status 1"},
      {"picker off the outputs", {"__record"},
       [this] { testkit::script_fake(box.bin / "slurp", "#!/bin/sh\necho 'eDP-9|1,1 5x5'\n"); },
       "region is not on a supported physical monitor"},
      {"recorder fails", {"__record", "--fullscreen", "--output", "DP-1"}, [this] { recorder(Mode::Fails); }, "exit status 1"},
      {"empty video", {"__record", "--region", "0,0 5x5", "--output", "DP-1"},
       [this] { recorder(Mode::Empty); },
       "GPU Screen Recorder did not produce a video"},
  };
  for (const auto& c : cases) {
    // Some setups erase or change variables in box.env, so it is copied here and put back at the
    // end of the case.
    auto saved = box.env;
    if (c.setup) c.setup();
    fs::remove(fix / "notes");
    testkit::Result r;
    // This recorder writes its empty file only when it gets SIGINT, so a plain run would not
    // return. It is started in the background, stopped from a second process, and its message is
    // read from the starter's error file.
    if (std::string(c.what) == "empty video") {
      Started s = start(c.args);
      wait_for([&] { return recording(); });
      EXPECT_EQ(run({"__record", "--stop"}).status, 0);
      finish(s);
      r.status = 1;
      r.err = testkit::read_file(s.err);
    } else {
      r = run(c.args);
    }
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.err, "nexil recorder: " + c.error + "\n") << c.what;
    // Failures of the recording itself come after "Starting recording".
    auto n = notes();
    // The cases that get as far as the recorder have announced the start already. That line is
    // dropped so that one expectation fits early and late failures.
    if (!n.empty() && n[0].starts_with("Starting recording|")) n.erase(n.begin());
    EXPECT_EQ(n, c.notified ? std::vector<std::string>{"Recording failed|" + c.error + "|-a Recorder"}
                            : std::vector<std::string>{})
        << c.what;
    // A failure at any stage has to leave no state files, or the next start could take them for a
    // live recording.
    EXPECT_FALSE(fs::exists(state / "recorder.pid")) << c.what;
    EXPECT_FALSE(fs::exists(state / "recorder-status.json")) << c.what;
    box.env = saved;
    // Puts back all that a setup may have replaced, the recorder's answers, its mode, the settings
    // and slurp, so that the order of the cases does not matter.
    info(kInfo, kDevices);
    recorder(Mode::Normal);
    settings("{}");
    testkit::script_fake(box.bin / "slurp", "#!/bin/sh\necho 'DP-1|10,20 300x200'\n");
  }
}

TEST_F(Record, PickedRegionAndTakenNames) {
  recorder(Mode::AtOnce);
  settings(R"({"recordingNameFormat":"clip_%Y","showNotifications":"off"})");
  // A leftover stop file lies there before the first start. It must not end the recordings early,
  // and the last check expects it to be gone.
  testkit::write_file(state / "recorder.stop", "");
  // Both runs want the same name. The second finds it taken and adds _1.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(run({"__record"}).status, 0);
  std::time_t now = std::time(nullptr);
  char buf[8];
  std::strftime(buf, sizeof buf, "%Y", std::localtime(&now));
  std::string year = buf;
  auto calls = gsrCalls();
  ASSERT_EQ(calls.size(), 2u);
  // slurp answers 10,20 300x200 and the recorder gets 300x200+10+20, size before position. The
  // number 20 is the length of the literal up to the path.
  EXPECT_EQ(calls[0].substr(0, 20 + videos.string().size()), "-w 300x200+10+20 -o " + videos.string());
  EXPECT_NE(calls[0].find(videos.string() + "/clip_" + year + ".mp4 "), std::string::npos);
  EXPECT_NE(calls[1].find(videos.string() + "/clip_" + year + "_1.mp4 "), std::string::npos);
  EXPECT_EQ(notes(), std::vector<std::string>{});  // showNotifications off
  EXPECT_EQ(stateFiles(), std::vector<std::string>{"recorder.lock"});
}

TEST_F(Record, OtherRecordersAreLeftAlone) {
  // One started by hand (no marker) and a managed one of another display.
  Started hand = start({"-w", "DP-1", "-o", (box.root / "hand.mp4").string()}, (box.bin / "gpu-screen-recorder").string());
  // Has to change before the next start, which copies box.env, and back again before the commands
  // that act for the first display.
  box.env["WAYLAND_DISPLAY"] = "wayland-2";
  Started elsewhere = start({"__record", "--fullscreen", "--output", "DP-1"});
  wait_for([&] { return recording(); });
  box.env["WAYLAND_DISPLAY"] = "wayland-1";
  // Two logged calls mean that both recorders are running: the one started by hand and the managed
  // one.
  wait_for([&] { return gsrCalls().size() == 2; });
  ASSERT_EQ(gsrCalls().size(), 2u);
  EXPECT_EQ(run({"__recorder-pids"}).status, 1);
  EXPECT_EQ(run({"__record", "--stop"}).status, 0);
  // With WNOHANG, waitpid returns 0 while the child is still alive. An ended one would give its
  // process id and be reaped.
  EXPECT_EQ(waitpid(hand.pid, nullptr, WNOHANG), 0);  // still running
  EXPECT_EQ(waitpid(elsewhere.pid, nullptr, WNOHANG), 0);
  // SIGINT to the starter ends its recording as a normal save, with status 0.
  kill(elsewhere.pid, SIGINT);
  EXPECT_EQ(finish(elsewhere), 0);

  // A recorder of someone else's in the published pid file refuses a start.
  testkit::write_file(state / "recorder.pid", std::to_string(hand.pid) + "\n");
  auto refused = run({"__record", "--fullscreen", "--output", "DP-1"});
  EXPECT_EQ(refused.err, "nexil recorder: another recorder owns the status file\n");
  // Removed so that the next start is refused because of the lock and not again because of this
  // file.
  fs::remove(state / "recorder.pid");

  // A start while another is starting.
  int lock = open((state / "recorder.lock").c_str(), O_RDWR);
  // LOCK_NB makes the test fail here instead of hanging if an earlier command still holds the
  // lock.
  ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
  auto busy = run({"__record", "--fullscreen", "--output", "DP-1"});
  EXPECT_EQ(busy.err, "nexil recorder: another managed recording is starting or active\n");
  close(lock);
  // The process started by hand is a child of this test, so it has to be ended and reaped here.
  kill(hand.pid, SIGKILL);
  finish(hand);
}

TEST_F(Record, ARecorderThatIgnoresTheStopIsKilled) {
  recorder(Mode::Deaf);
  Started s = start({"__record", "--fullscreen", "--output", "DP-1"});
  wait_for([&] { return recording(); });
  ASSERT_TRUE(recording());
  auto stop = run({"__record", "--stop"});
  // The stopping process gives up with an error because the recorder outlasts its wait.
  EXPECT_EQ(stop.status, 1);
  EXPECT_EQ(stop.err, "nexil recorder: recorder did not exit\n");
  kill(s.pid, SIGTERM);
  // The starter runs into the same deaf recorder when it is told to end, so it reports the same
  // message and a failure, yet still removes its state files.
  EXPECT_EQ(finish(s), 1);
  EXPECT_EQ(testkit::read_file(s.err), "nexil recorder: recorder did not exit\n");
  EXPECT_EQ(stateFiles(), std::vector<std::string>{"recorder.lock"});
}

TEST_F(Record, CapabilityDocument) {
  // What the tools answer, and the capability document expected for it. probe is passed through
  // the Go program, which gives it the exact form the command must print.
  struct Case {
    std::string info, devices, sink, probe;
  };
  // The full set of answers comes first. Next, h264_software is reported as h264 with the software
  // flag set and no GPU, and the sink holds characters that Go's JSON encoder escapes by default.
  // Last, no codecs at all mean unavailable, h264 remains the preferred codec, and a sink named
  // null becomes an empty string.
  const Case cases[] = {
      {kInfo, kDevices, "SINK",
       R"({"audioCodecs":["aac","opus"],"audioMixAvailable":true,"audioSources":["SINK.monitor","MIC"],"available":true,)"
       R"("backend":"gpu-screen-recorder","defaultSink":"SINK","defaultSource":"MIC","gpuAvailable":true,)"
       R"("preferredCodec":"hevc","softwareAvailable":false,"videoCodecs":["h264","hevc"]})"},
      {"section=video_codecs\nh264_software\n", "", "<&>",
       R"({"audioCodecs":["aac","opus"],"audioMixAvailable":false,"audioSources":[],"available":true,)"
       R"("backend":"gpu-screen-recorder","defaultSink":"<&>","defaultSource":"MIC","gpuAvailable":false,)"
       R"("preferredCodec":"h264","softwareAvailable":true,"videoCodecs":["h264"]})"},
      {"", "", "null",
       R"({"audioCodecs":[],"audioMixAvailable":false,"audioSources":[],"available":false,)"
       R"("backend":"gpu-screen-recorder","defaultSink":"","defaultSource":"MIC","gpuAvailable":false,)"
       R"("preferredCodec":"h264","softwareAvailable":false,"videoCodecs":[]})"},
  };
  for (const auto& c : cases) {
    info(c.info, c.devices);
    testkit::script_fake(box.bin / "pactl", "#!/bin/sh\n[ \"$1\" = get-default-sink ] && echo '" + c.sink + "' || echo MIC\n");
    std::string golden = testkit::go_run("recorder_probe.go", "{\"probe\":" + c.probe + ",\"status\":{}}");
    // The query works without a display, unlike --stop, which fails when the variable is missing.
    auto r = run({"__record", "--probe-capabilities"}, {.env = {{"WAYLAND_DISPLAY", std::nullopt}}});
    EXPECT_EQ(r.status, 0);
    // The first line with its newline is the probe part of the Go output; the status after it is
    // not needed here.
    EXPECT_EQ(r.out, golden.substr(0, golden.find('\n') + 1)) << c.info;
  }
  EXPECT_EQ(notes(), std::vector<std::string>{});
}

}  // namespace
