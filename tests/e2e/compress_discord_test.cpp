// compress-discord as a whole program: scripted ffprobe and ffmpeg for the
// failures, the ladder, the limits and interruption; Debian's ffmpeg for a
// real two-pass copy.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "tests/testkit/script_fake.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using testkit::Sandbox;

// Drives the compressor with shell scripts in place of ffprobe and ffmpeg, so that a test chooses
// the probe's answer, the size of the encoded file and the moment of failure. The Compress fixture
// installs working defaults, and a test replaces either script through probe() or ffmpeg() before
// it calls run(). The scripts write their arguments and niceness to files in the sandbox, which
// are read afterwards together with the exit status, the messages and whatever leftovers() finds.
// Sleeps of unusual length act as markers, so running() can tell whether an encoder outlived the
// program.
constexpr const char* kProbe =
    R"({"streams":[{"codec_type":"video","width":1920,"height":1080},{"codec_type":"audio"}],"format":{"duration":"60"}})";

// Whether a process whose command line holds `marker` still runs.
bool running(const std::string& marker) {
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string name = e.path().filename().string();
    // Process directories in /proc have purely numeric names; the other entries are passed over.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmd;
    try {
      cmd = testkit::read_file(e.path() / "cmdline");
    } catch (...) {
      // A process may end between the listing and the read, which says nothing about the marker.
      continue;
    }
    // The kernel separates arguments with NUL bytes; as spaces, a marker such as "sleep 9876541"
    // can match across two arguments.
    for (char& c : cmd) if (c == '\0') c = ' ';
    if (cmd.find(marker) != std::string::npos) return true;
  }
  return false;
}

struct Compress : ::testing::Test {
  Sandbox box;
  fs::path videos = box.root / "videos";
  fs::path input = videos / "rec.mp4";
  fs::path tmp = box.root / "tmp";
  fs::path calls = box.root / "ffmpeg-calls";

  void SetUp() override {
    fs::create_directories(videos);
    fs::create_directories(tmp);
    box.env["TMPDIR"] = tmp.string();
    // A thousand bytes is far below the 10000000-byte target, so a run without --force skips the
    // file instead of encoding it.
    testkit::write_file(input, std::string(1000, 'v'));
    probe(kProbe);
    ffmpeg("", 1000);
  }
  // `before` runs ahead of the answer, so an "exit 1" there means no JSON is printed. The quoted
  // 'EOF' keeps the shell from expanding anything in the JSON, and the script sets its own PATH
  // because a test may run the program with a PATH that lacks the system tools.
  void probe(const std::string& json, const std::string& before = "") {
    testkit::script_fake(box.bin / "ffprobe", "#!/bin/sh\nPATH=/usr/bin:/bin\nnice >" + (box.root / "niceness").string() +
                                                  "\n" + before + "\ncat <<'EOF'\n" + json + "\nEOF\n");
  }
  // Records each call's words on a line; `body` runs before pass 2 writes
  // `size` bytes to its last argument.
  void ffmpeg(const std::string& body, long size) {
    // The loop keeps the word after -pass and the last word: "-pass 2 ... out.mp4" gives pass=2
    // and last=out.mp4. The call is logged before `body`, so one that hangs or fails is counted
    // too, and an exit in `body` means no file is written.
    testkit::script_fake(box.bin / "ffmpeg",
                         "#!/bin/sh\nPATH=/usr/bin:/bin\necho \"$*\" >>" + calls.string() +
                             "\npass=; prev=; for a; do [ \"$prev\" = -pass ] && pass=$a; prev=$a; last=$a; done\n" + body +
                             "\nif [ \"$pass\" = 2 ]; then head -c " + std::to_string(size) +
                             " /dev/zero >\"$last\"; fi\n");
  }
  std::vector<std::string> ffmpeg_calls() const {
    return fs::exists(calls) ? testkit::split_lines(testkit::read_file(calls)) : std::vector<std::string>{};
  }
  testkit::Result run(std::vector<std::string> args, testkit::RunOptions opts = {}) const {
    args.insert(args.begin(), "compress-discord");
    return box.run("nexil-accel", args, opts);
  }
  // Looks in the output directory and in TMPDIR, hidden names included, and returns whatever is
  // neither the input nor the finished copy.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    for (const fs::path& dir : {videos, tmp}) {
      for (const auto& e : fs::directory_iterator(dir)) {
        std::string n = e.path().filename().string();
        if (n != "rec.mp4" && n != "rec.discord.mp4") out.push_back(n);
      }
    }
    return out;
  }
  // The program prints resolved paths, so the expected text must be resolved as well in case the
  // sandbox lies behind a symlink.
  std::string in() const { return fs::canonical(input).string(); }
};

TEST_F(Compress, OversizeLadderKeepsTheUsersFile) {
  ffmpeg("", 20000000);
  fs::path out = videos / "rec.discord.mp4";
  testkit::write_file(out, "the user's own copy");
  auto r = run({"--input", input.string(), "--force", "--json", "--quiet"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "output exceeded target (20000000 > 10000000)\n");
  EXPECT_EQ(testkit::read_file(out), "the user's own copy");
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
  auto c = ffmpeg_calls();
  ASSERT_EQ(c.size(), 8u);
  // The rates fit a total budget: 10 MB less 0.5 MB over 60 seconds is 1266.67 kbit/s, and less 96
  // for audio that gives 1170. Taking the total times 0.88 for each further attempt gives 1114.67,
  // 980.91 and 863.20, and without the audio 1018, 884 and 767, fractions dropped.
  const char* rates[] = {"1170k", "1018k", "884k", "767k"};
  for (int i = 0; i < 4; ++i) {
    for (int pass = 0; pass < 2; ++pass) {
      // Attempt i owns calls 2i and 2i+1. Both passes name the same statistics file, which the
      // second pass needs from the first, while another attempt gets another name.
      EXPECT_NE(c[2 * i + pass].find("-b:v " + std::string(rates[i]) + " "), std::string::npos) << c[2 * i + pass];
      EXPECT_NE(c[2 * i + pass].find("/pass-" + std::to_string(i) + " "), std::string::npos) << c[2 * i + pass];
    }
  }
  EXPECT_NE(c[1].find("-vf scale=1280:720:flags=lanczos"), std::string::npos);
  // The encoder writes to a hidden temporary name beside the output rather than to the output
  // itself, which is how the user's copy outlives a result that is too large.
  EXPECT_NE(c[1].find("-map 0:a:0? -c:a aac -b:a 96k -ac 2 -map_metadata 0 -movflags +faststart " +
                      (videos / ".rec.discord.tmp-").string()),
            std::string::npos)
      << c[1];
}

TEST_F(Compress, FailuresOfProbeAndPasses) {
  std::string lines;
  for (int i = 1; i <= 15; ++i) lines += "echo line" + std::to_string(i) + " >&2\n";
  std::string ffmpeg_path = (box.bin / "ffmpeg").string(), ffprobe_path = (box.bin / "ffprobe").string();
  struct Case {
    const char* what;
    std::string probe_before, ffmpeg_body;
    std::vector<std::string> extra;
    std::string err;
  };
  // Of the fifteen lines, a failed probe reports the last eight (8 to 15) and a failed quiet pass
  // the last twelve (4 to 15). The final newline is left off because the comparison adds it.
  std::string last8, last12;
  for (int i = 8; i <= 15; ++i) last8 += "line" + std::to_string(i) + (i < 15 ? "\n" : "");
  for (int i = 4; i <= 15; ++i) last12 += "line" + std::to_string(i) + (i < 15 ? "\n" : "");
  // The tail of standard error is the message where there is one; a silent failure falls back on
  // the program's path, with the exit code for a pass. Death by a signal counts as code -1.
  const Case cases[] = {
      {"probe fails with lines", lines + "exit 1", "", {}, last8},
      {"probe fails silently", "exit 1", "", {}, ffprobe_path + " failed"},
      {"pass fails, quiet", "", lines + "exit 3", {"--quiet"}, last12},
      {"pass fails, not quiet", "", "exit 3", {}, ffmpeg_path + " failed with exit code 3"},
      {"pass killed", "", "kill -9 $$", {"--quiet"}, ffmpeg_path + " failed with exit code -1"},
      {"no output", "", "exit 0", {}, "ffmpeg did not create an output file"},
  };
  for (const auto& c : cases) {
    probe(kProbe, c.probe_before);
    ffmpeg(c.ffmpeg_body, 100);
    // --force gets the small input past the skip, and --retries 0 keeps the run to a single
    // attempt.
    std::vector<std::string> args = {"--input", input.string(), "--force", "--retries", "0", "--json"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto r = run(args);
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(r.err, c.err + "\n") << c.what;
    EXPECT_EQ(leftovers(), std::vector<std::string>{}) << c.what;
  }
  const std::pair<std::string, std::string> probes[] = {
      {"garbage", "ffprobe returned invalid JSON"},
      {R"({"format":{"duration":"2"},"streams":[{"codec_type":"audio"}]})", "Could not detect video dimensions"},
  };
  for (const auto& [json, err] : probes) {
    probe(json);
    auto r = run({"--input", input.string(), "--force"});
    EXPECT_EQ(r.err, err + "\n");
  }
}

TEST_F(Compress, CommandSurface) {
  // A duration as text, a skipped run printing its input without --json.
  probe(R"({"streams":[{"codec_type":"video","width":64,"height":48}],"format":{"duration":" 2.5 "}})");
  auto skipped = run({"--input", input.string()});
  EXPECT_EQ(skipped.status, 0) << skipped.err;
  EXPECT_EQ(skipped.out, in() + "\n");
  auto json = run({"--input", input.string(), "--json"});
  EXPECT_EQ(json.out, "{\"input\":\"" + in() + "\",\"output\":\"" + in() +
                          "\",\"reason\":\"already_under_target\",\"sizeBytes\":1000,\"status\":\"skipped\","
                          "\"targetBytes\":10000000}\n");

  // The default output beside the input, and the recorder's own words.
  struct Named {
    std::string name, copy;
  };
  // Only the last extension is replaced, and a leading dot does not begin one: ".hidden" is all
  // stem and keeps its full name.
  for (const auto& [name, copy] : {Named{"clip.final.mkv", "clip.final.discord.mp4"}, Named{".hidden", ".hidden.discord.mp4"}}) {
    testkit::write_file(videos / name, "x");
    auto r = run({"--input", (videos / name).string(), "--force"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, fs::canonical(videos).string() + "/" + copy + "\n");
  }
  auto rec = run({"--input", input.string(), "--output", (videos / "rec.discord.mp4").string(), "--target-mb", "10",
                  "--safety-margin-mb", "0.5", "--audio-kbps", "96", "--preset", "slow", "--max-dimension", "1e+06",
                  "--quiet", "--json", "--force"});
  EXPECT_EQ(rec.status, 0) << rec.err;
  // The probe lists no audio stream, so the audio rate is 0 despite --audio-kbps 96 and video gets
  // the whole budget: 9500000 bytes times 8 over 2.5 seconds is 30400 kbit/s. The size stays 64 by
  // 48, as the large limit does not enlarge a picture.
  EXPECT_EQ(rec.out, "{\"attempt\":1,\"audioKbps\":0,\"height\":48,\"input\":\"" + in() + "\",\"output\":\"" +
                         fs::canonical(videos).string() +
                         "/rec.discord.mp4\",\"sizeBytes\":1000,\"status\":\"compressed\",\"targetBytes\":10000000,"
                         "\"videoKbps\":30400,\"width\":64}\n");

  // Paths that cannot be used.
  fs::create_directory_symlink(videos, box.root / "alias");
  // The two paths are spelled differently but lead to the same file through the symlinked
  // directory, so comparing the text alone would miss it.
  auto same = run({"--input", (box.root / "alias/rec.mp4").string(), "--output", input.string()});
  EXPECT_EQ(same.err, "Output path must be different from input path\n");
  auto missing = run({"--input", (videos / "none.mp4").string()});
  // The directory is resolved even though the file is missing; fs::canonical would throw on the
  // whole path, so the name is appended here.
  EXPECT_EQ(missing.err, "Input file does not exist: " + fs::canonical(videos).string() + "/none.mp4\n");
  EXPECT_EQ(run({"--input", videos.string()}).status, 1);

  testkit::RunOptions only_ffprobe;
  fs::create_directories(box.root / "onlyprobe");
  fs::copy(box.bin / "ffprobe", box.root / "onlyprobe/ffprobe");
  only_ffprobe.env["PATH"] = (box.root / "onlyprobe").string();
  EXPECT_EQ(run({"--input", input.string()}, only_ffprobe).err, "ffmpeg is required but was not found in PATH\n");
  testkit::RunOptions only_ffmpeg;
  only_ffmpeg.env["PATH"] = (box.root / "onlyprobe").string();
  // The same directory now swaps one tool for the other, so each run finds exactly one of the two.
  fs::remove(box.root / "onlyprobe/ffprobe");
  fs::copy(box.bin / "ffmpeg", box.root / "onlyprobe/ffmpeg");
  EXPECT_EQ(run({"--input", input.string()}, only_ffmpeg).err, "ffprobe is required but was not found in PATH\n");
}

// Whether a process of this user may take niceness `n` (lowering it needs
// the right to raise a priority).
bool may_take_niceness(int n) {
  // The trial happens in a child because an ordinary user could not undo a raised niceness in the
  // test process. _exit leaves without running the test program's exit handlers.
  pid_t pid = fork();
  if (pid == 0) _exit(::setpriority(PRIO_PROCESS, 0, n) == 0 ? 0 : 1);
  int st = 0;
  ::waitpid(pid, &st, 0);
  return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// The program is started from a parent already at the row's niceness; the
// niceness ffprobe sees is where --nice left it.
TEST_F(Compress, NicenessIsLoweredNeverRaised) {
  errno = 0;
  const int own = ::getpriority(PRIO_PROCESS, 0);
  struct Row {
    int start;
    const char* nice;
    int want;
  };
  // The option is an increment: 10 with 3 gives 13, anything beyond 19 stops at 19, and a negative
  // value changes nothing, so 10 with -3 stays 10. The largest 32-bit and 64-bit values would
  // overflow if simply added to 10, yet they too must end at 19.
  const Row rows[] = {
      {0, "9223372036854775807", 19}, {10, "9223372036854775807", 19}, {10, "2147483647", 19},
      {10, "3", 13},                  {0, "3", 3},                     {10, "-3", 10},
      {own, "9223372036854775807", 19}, {own, "-3", own},             {19, "1", 19},
  };
  std::string leftOut;
  for (const Row& row : rows) {
    // Rows that cannot be started are collected rather than skipped at once, since GTEST_SKIP
    // returns from the test and would drop the rows after them.
    if (!may_take_niceness(row.start)) {
      leftOut += std::string(leftOut.empty() ? "" : ", ") + "(" + std::to_string(row.start) + ", " + row.nice + ")";
      continue;
    }
    // Without this, a run that never reached ffprobe could pass on the previous row's number.
    fs::remove(box.root / "niceness");
    // nice -n also takes an increment, so the distance from the test's own niceness is passed:
    // from 5, a start of 10 needs 5.
    std::vector<std::string> args = {"-n", std::to_string(row.start - own), (testkit::bin_dir() / "nexil-accel").string(),
                                     "compress-discord", "--input", input.string(), "--nice", row.nice};
    auto r = box.run("/usr/bin/nice", args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testkit::read_file(box.root / "niceness"), std::to_string(row.want) + "\n")
        << "from " << row.start << " with --nice " << row.nice;
  }
  if (!leftOut.empty())
    GTEST_SKIP() << "this user may not start below niceness " << own << " (that needs the right to raise a priority): "
                 << leftOut << " left out; the other rows ran";
}

TEST_F(Compress, TimeLimitKillsTheWholeGroup) {
  // Two processes result: a background sleep and the one that replaces the shell. Killing just the
  // direct child would leave the first running.
  ffmpeg("sleep 9876541 & exec sleep 9876542", 0);
  testkit::RunOptions opts;
  opts.env["NEXIL_TEST_DISCORD_LIMIT_MS"] = "300";
  auto r = run({"--input", input.string(), "--force", "--quiet"}, opts);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, (box.bin / "ffmpeg").string() + " timed out\n");
  EXPECT_EQ(ffmpeg_calls().size(), 1u);  // no retry
  EXPECT_FALSE(running("sleep 9876541"));
  EXPECT_FALSE(running("sleep 9876542"));
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// The program started in the background, its standard error into a file.
pid_t start(const Sandbox& box, const std::vector<std::string>& args, const fs::path& err) {
  // Strings are gathered before the fork, and `env` must stay alive until execve because envp
  // points into it. The caller has to wait for the returned pid.
  std::vector<std::string> env;
  for (const auto& [k, v] : box.env) env.push_back(k + "=" + v);
  pid_t pid = fork();
  if (pid == 0) {
    // An ignored signal stays ignored across execve, so a test run started with SIGINT ignored
    // would otherwise hand that on to the program.
    signal(SIGINT, SIG_DFL);
    FILE* f = std::fopen(err.c_str(), "w");
    // Codes 98 and 99 tell a failed redirection from a failed execve.
    if (!f || dup2(fileno(f), 2) < 0) _exit(98);
    std::string self = (testkit::bin_dir() / "nexil-accel").string();
    std::vector<char*> argv{self.data()};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    execve(self.c_str(), argv.data(), envp.data());
    _exit(99);
  }
  return pid;
}

// Gives up after 500 rounds of 10 ms, about five seconds plus the time the checks take, and does
// not report which way it ended; callers test the condition again.
void wait_for(const std::function<bool()>& done) {
  for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

TEST_F(Compress, InterruptedOrKilledLeavesNothing) {
  ffmpeg("sleep 9876543 & exec sleep 9876544", 0);
  fs::path err = box.root / "err";
  pid_t pid = start(box, {"compress-discord", "--input", input.string(), "--force", "--quiet"}, err);
  // The signal must not arrive before the encoder is up, or the test would not show that an
  // interruption also ends its processes.
  wait_for([] { return running("sleep 9876544"); });
  ASSERT_TRUE(running("sleep 9876544"));
  kill(pid, SIGINT);
  int st = 0;
  waitpid(pid, &st, 0);
  // The program has to die of SIGINT itself rather than exit with a code, so that whoever started
  // it can see the interruption.
  EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGINT) << st;
  EXPECT_EQ(testkit::read_file(err), "interrupted\n");
  EXPECT_FALSE(running("sleep 9876543"));
  EXPECT_FALSE(running("sleep 9876544"));
  EXPECT_EQ(leftovers(), std::vector<std::string>{});

  // Killed outright: the encoder goes with it.
  ffmpeg("exec sleep 9876545", 0);
  pid = start(box, {"compress-discord", "--input", input.string(), "--force", "--quiet"}, err);
  wait_for([] { return running("sleep 9876545"); });
  ASSERT_TRUE(running("sleep 9876545"));
  kill(pid, SIGKILL);
  waitpid(pid, &st, 0);
  // SIGKILL cannot be caught, so the program has no chance to wait for its encoder; that may
  // vanish a moment later, hence the polling that the SIGINT case does without.
  wait_for([] { return !running("sleep 9876545"); });
  EXPECT_FALSE(running("sleep 9876545"));
}

TEST(CompressReal, TwoPassCopyUnderTarget) {
  Sandbox box;
  fs::path clip = box.root / "clip.mp4";
  std::string make = "/usr/bin/ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=duration=2:size=320x240:rate=25 "
                     "-f lavfi -i sine=duration=2 -shortest -c:v libx264 -c:a aac '" + clip.string() + "'";
  ASSERT_EQ(std::system(make.c_str()), 0) << "scripts/install-deps installs ffmpeg";
  box.env["TMPDIR"] = box.root.string();
  auto r = box.run("nexil-accel", {"compress-discord", "--input", clip.string(), "--force", "--target-mb", "0.6", "--json",
                                   "--quiet"},
                   {.timeout = std::chrono::seconds(120)});
  ASSERT_EQ(r.status, 0) << r.err;
  fs::path out = fs::canonical(box.root) / "clip.discord.mp4";
  std::string size = std::to_string(fs::file_size(out));
  EXPECT_LE(fs::file_size(out), 600000u);
  std::string root = fs::canonical(box.root).string();
  // A target of 0.6 MB less the 0.5 MB margin leaves 100000 bytes for two seconds, or 400 kbit/s;
  // less 96 for audio, 304 remain for video.
  EXPECT_EQ(r.out, "{\"attempt\":1,\"audioKbps\":96,\"height\":240,\"input\":\"" + root + "/clip.mp4\",\"output\":\"" +
                       out.string() + "\",\"sizeBytes\":" + size +
                       ",\"status\":\"compressed\",\"targetBytes\":600000,\"videoKbps\":304,\"width\":320}\n");
  auto streams = box.run("/usr/bin/ffprobe", {"-v", "error", "-show_entries", "stream=codec_name,channels", "-of", "csv=p=0",
                                              out.string()});
  // The video stream has no channel count, so its line is the codec alone. The sine source is
  // mono, and the 2 shows the conversion to stereo.
  EXPECT_EQ(streams.out, "h264\naac,2\n");
  // TMPDIR and the output directory are both box.root here, so one listing covers the working
  // directory and the hidden temporary copy.
  for (const auto& e : fs::directory_iterator(box.root)) {
    std::string n = e.path().filename().string();
    EXPECT_TRUE(n.find("nexil-discord-compress") == std::string::npos && !n.starts_with(".clip")) << n;
  }
}

}  // namespace
