// video-playback-native as a whole program: Debian's ffmpeg and ffprobe
// for the link and the libx264 preview; scripted ones for the VAAPI
// attempts (against a fake render node), failures, cancellation and a
// source that changes while it is encoded.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "tests/testkit/script_fake.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using testkit::Sandbox;

// These tests run nexil-accel's video-playback-native in a sandbox and check its exit status, its
// messages and the files it leaves beside the preview. The fixture supplies a source file and
// scripts for ffprobe and ffmpeg; a test sets what they answer with probe() and ffmpeg(), then
// calls run(). A preview is either a symbolic link to the source or an encoded file, with a
// .nexil-cache stamp next to it. The two identity helpers rebuild the stamp's second and third
// lines from the file system, and running() tells whether a cancelled encoder is gone.
std::string source_identity(const fs::path& p) {
  struct stat st{};
  ::stat(p.c_str(), &st);
  char ns[40];
  // Padded to nine digits, so 5000000 nanoseconds become 005000000; the change time counts here as
  // well as the modification time.
  std::snprintf(ns, sizeof ns, "%09ld:%09ld", static_cast<long>(st.st_mtim.tv_nsec), static_cast<long>(st.st_ctim.tv_nsec));
  // The order is device, inode, size, the seconds of both times, then the nanoseconds of both.
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
         std::to_string(st.st_mtim.tv_sec) + ":" + std::to_string(st.st_ctim.tv_sec) + ":" + ns;
}

// The identity of the preview itself: lstat does not follow a link, so a linked preview is
// described by the link and not by the source behind it. The change time is not part of it.
std::string own_identity(const fs::path& p) {
  struct stat st{};
  ::lstat(p.c_str(), &st);
  char ns[16];
  std::snprintf(ns, sizeof ns, "%09ld", static_cast<long>(st.st_mtim.tv_nsec));
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
         std::to_string(st.st_mtim.tv_sec) + ":" + ns;
}

bool running(const std::string& marker) {
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string name = e.path().filename().string();
    // Only the all-digit names in /proc are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmd;
    try {
      // A process can end between the listing and this read; it is then skipped.
      cmd = testkit::read_file(e.path() / "cmdline");
    } catch (...) {
      continue;
    }
    // The words in cmdline are separated by NUL bytes; as spaces they let a marker such as "sleep
    // 9876546" match across two words.
    for (char& c : cmd) if (c == '\0') c = ' ';
    if (cmd.find(marker) != std::string::npos) return true;
  }
  return false;
}

struct Playback : ::testing::Test {
  // Declared first, since the paths below are built from it in order of declaration.
  Sandbox box;
  fs::path walls = box.root / "walls";
  // Not created by SetUp, so that a test can see whether the program creates it.
  fs::path previews = box.cache / "previews";
  fs::path source = walls / "wall.mp4";
  fs::path out = previews / "wall.mp4";
  fs::path calls = box.root / "ffmpeg-calls";

  void SetUp() override {
    fs::create_directories(walls);
    // The text suffices where ffprobe is scripted; the test with the real ffmpeg overwrites it.
    testkit::write_file(source, "not really a video");
  }
  testkit::Result run(std::vector<std::string> args, testkit::RunOptions opts = {}) const {
    args.insert(args.begin(), "video-playback-native");
    return box.run("nexil-accel", args, opts);
  }
  // The line stands for width, height and frame rate, as in "64,48,30/1". It is put between single
  // quotes, so it cannot contain one.
  void probe(const std::string& line, int code = 0) {
    testkit::script_fake(box.bin / "ffprobe", "#!/bin/sh\necho '" + line + "'\nexit " + std::to_string(code) + "\n");
  }
  // Each call's words on a line; `body` decides (it sees $last, the output).
  void ffmpeg(const std::string& body) {
    // The script sets its own PATH so that a body can use rm, mkdir or sleep whatever PATH the
    // program passes on. The body's last command gives the exit status; an empty body succeeds
    // without writing any output.
    testkit::script_fake(box.bin / "ffmpeg", "#!/bin/sh\nPATH=/usr/bin:/bin\necho \"$*\" >>" + calls.string() +
                                                 "\nfor a; do last=$a; done\n" + body + "\n");
  }
  std::vector<std::string> ffmpeg_calls() const {
    return fs::exists(calls) ? testkit::split_lines(testkit::read_file(calls)) : std::vector<std::string>{};
  }
  std::vector<std::string> listing(const fs::path& dir) const {
    std::vector<std::string> names;
    if (fs::exists(dir)) {
      for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    }
    // Directory order is unspecified, and the tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(Playback, ArgumentsAndOutcomes) {
  auto cap = run({"--capability"});
  EXPECT_EQ(cap.status, 0);
  EXPECT_EQ(cap.out, "video-playback-native-v1\n");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  fs::create_directories(box.root / "dir");
  // The source "a" does not exist, yet the wrong heights, rates and profiles are what is reported:
  // the words are checked before the file is looked up. A height is a plain decimal from 1 without
  // sign or leading zero, and 4294967296, one more than 32 bits hold, is refused. With three words
  // "--capability" is an ordinary source path, and "/" has no file name to write to.
  const Case cases[] = {
      {{}, 2, "invalid playback arguments"},
      {{"--capability", "extra"}, 2, "invalid playback arguments"},
      {{"--check", "a", "b"}, 2, "invalid playback arguments"},
      {{"a", "b", "1", "2", "", "x"}, 2, "invalid playback arguments"},
      {{"a", "b", "0"}, 2, "invalid playback height"},
      {{"a", "b", "+720"}, 2, "invalid playback height"},
      {{"a", "b", "0720"}, 2, "invalid playback height"},
      {{"a", "b", ""}, 2, "invalid playback height"},
      {{"a", "b", "4294967296"}, 2, "invalid playback height"},
      {{"a", "b", "720", ""}, 2, "invalid playback frame rate"},
      {{"a", "b", "720", "030"}, 2, "invalid playback frame rate"},
      {{"a", "b", "720", "30", "Glyph"}, 2, "invalid playback profile"},
      {{"a", "", "720"}, 2, "missing playback output"},
      {{"--capability", "o", "720"}, 2, "No such file or directory (os error 2)"},
      {{(box.root / "dir").string(), "o", "720"}, 2, "not a regular file"},
      {{source.string(), "/", "720"}, 2, "missing playback output"},
  };
  for (const auto& c : cases) {
    auto r = run(c.args);
    EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.args);
    EXPECT_EQ(r.err, "video-playback: " + c.err + "\n") << testing::PrintToString(c.args);
    EXPECT_EQ(r.out, "");
  }
  // A hard link to the source is the source; a symbolic link is replaced.
  probe("64,48,30/1");
  fs::create_directories(previews);
  // Both names share one inode, so comparing paths alone would not notice that the output is the
  // source.
  fs::create_hard_link(source, previews / "hard.mp4");
  EXPECT_EQ(run({source.string(), (previews / "hard.mp4").string(), "720"}).err,
            "video-playback: playback output would replace its source\n");
  fs::create_symlink(source, previews / "soft.mp4");
  auto soft = run({source.string(), (previews / "soft.mp4").string(), "720"});
  EXPECT_EQ(soft.status, 0) << soft.err;
  // Writing through the symbolic link would have changed this text.
  EXPECT_EQ(testkit::read_file(source), "not really a video");

  // The working directory gone.
  fs::path gone = box.root / "gone";
  fs::create_directories(gone);
  // A child does this because it removes the directory it stands in, which must not happen to the
  // test process.
  pid_t pid = fork();
  if (pid == 0) {
    // The codes 97 and 99 tell a failed setup or exec from the program's own statuses. _exit
    // leaves without running the test process's exit handlers a second time.
    if (chdir(gone.c_str()) != 0 || rmdir(gone.c_str()) != 0) _exit(97);
    std::string self = (testkit::bin_dir() / "nexil-accel").string();
    int devnull = open("/dev/null", O_WRONLY);
    int errfile = open((box.root / "gone-err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(devnull, 1);
    dup2(errfile, 2);
    // Both paths are relative, so the program needs the working directory, which no longer exists.
    execl(self.c_str(), self.c_str(), "video-playback-native", "a", "b", "720", nullptr);
    _exit(99);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  EXPECT_EQ(WEXITSTATUS(st), 2);
  EXPECT_EQ(testkit::read_file(box.root / "gone-err"), "video-playback: No such file or directory (os error 2)\n");
}

TEST_F(Playback, RealLinkAndEncode) {
  // One second at 5 frames a second keeps the encode short; the full path avoids any scripted
  // ffmpeg.
  std::string make = "/usr/bin/ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=duration=1:size=1920x1080:rate=5 "
                     "-pix_fmt yuv420p '" + source.string() + "'";
  ASSERT_EQ(std::system(make.c_str()), 0) << "scripts/install-deps installs ffmpeg";
  // Relative paths are joined to the working directory.
  testkit::RunOptions here;
  here.cwd = box.root;
  // The source has 1080 lines, a little over the 1000 asked for, and already runs at 5 frames a
  // second: a link is still expected, not an encode.
  auto link = run({"walls/wall.mp4", "link.mp4", "1000", "5"}, here);
  EXPECT_EQ(link.status, 0) << link.err;
  fs::path linked = box.root / "link.mp4";
  ASSERT_TRUE(fs::is_symlink(linked));
  EXPECT_EQ(fs::read_symlink(linked), fs::canonical(source));
  // The stamp has three lines: profile with height and rate, the source's identity, and the
  // preview's own.
  EXPECT_EQ(testkit::read_file(linked.string() + ".nexil-cache"),
            "playback-v1:1000:5\n" + source_identity(source) + "\n" + own_identity(linked) + "\n");
  // Nothing temporary may stay beside the output.
  for (const auto& name : listing(box.root)) EXPECT_FALSE(name.starts_with(".playback-")) << name;

  auto enc = run({source.string(), out.string(), "720", "30"}, {.timeout = std::chrono::seconds(120)});
  EXPECT_EQ(enc.status, 0) << enc.err;
  ASSERT_FALSE(fs::is_symlink(out));
  // ffprobe prints the fields in its own order, codec first. The width follows from the shape of
  // the picture: 1920 * 720 / 1080 = 1280.
  auto dims = box.run("/usr/bin/ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                           "stream=width,height,codec_name", "-of", "csv=p=0", out.string()});
  EXPECT_EQ(dims.out, "h264,1280,720\n");
  EXPECT_EQ(testkit::read_file(out.string() + ".nexil-cache"),
            "playback-v1:720:30\n" + source_identity(source) + "\n" + own_identity(out) + "\n");
  EXPECT_EQ(listing(previews), (std::vector<std::string>{"wall.mp4", "wall.mp4.lock", "wall.mp4.nexil-cache"}));
}

TEST_F(Playback, EncoderAttempts) {
  fs::path dri = box.root / "dri";
  fs::create_directories(dri);
  // The higher number is created first, and card0 is no render node: renderD128 must be chosen all
  // the same.
  testkit::write_file(dri / "renderD129", "");
  testkit::write_file(dri / "renderD128", "");
  testkit::write_file(dri / "card0", "");
  box.env["NEXIL_TEST_RENDER_NODE_DIR"] = dri.string();
  // 1000 lines fit into 1080, but 60000/1001 is about 59.94 frames a second, above the 30 asked
  // for, so this source has to be encoded.
  probe("1000,1000,60000/1001");
  // Attempt 1 fails, attempt 2 writes the preview.
  ffmpeg("case \"$*\" in *-hwaccel*) echo 'no vaapi decode' >&2; exit 1;; esac\nprintf preview >\"$last\"");
  auto r = run({source.string(), out.string(), "1080", "30"});
  EXPECT_EQ(r.status, 0) << r.err;
  auto c = ffmpeg_calls();
  // A success ends the attempts, so libx264 is not tried.
  ASSERT_EQ(c.size(), 2u);
  std::string node = (dri / "renderD128").string();
  // The size stays 1000 by 1000, as nothing is scaled up to 1080, and the key frame distance of 60
  // is two seconds at 30 frames. The output's temporary name cannot be known beforehand, so the
  // last word is taken from the call itself.
  EXPECT_EQ(c[0], "-nostdin -hide_banner -loglevel error -y -hwaccel vaapi -hwaccel_device " + node +
                      " -hwaccel_output_format vaapi -i " + source.string() +
                      " -vf fps=30,scale_vaapi=w=1000:h=1000:format=nv12 -c:v h264_vaapi -qp 16 -map 0:v:0 -an -sn -dn "
                      "-fps_mode passthrough -g 60 -movflags +faststart " + c[0].substr(c[0].rfind(' ') + 1));
  // The second attempt still encodes on the device but no longer decodes there: the -hwaccel words
  // are gone.
  EXPECT_EQ(c[1].substr(0, c[1].find(" -i ")), "-nostdin -hide_banner -loglevel error -y -vaapi_device " + node);
  EXPECT_EQ(testkit::read_file(out), "preview");

  // Every attempt fails: the last log is the message.
  fs::remove(calls);
  // The number of words tells the attempts apart: 27 belongs to the last one, so its log is the
  // one reported.
  ffmpeg("echo \"failed $#\" >&2; exit 1");
  // The preview just built is current, so without --again no encoder would run.
  auto failed = run({"--again", source.string(), out.string(), "1080", "30"});
  EXPECT_EQ(failed.status, 5);
  // One newline comes from the log and one from the program.
  EXPECT_EQ(failed.err, "video-playback: failed 27\n\n");
  EXPECT_EQ(ffmpeg_calls().size(), 3u);
  EXPECT_EQ(testkit::read_file(out), "preview");  // the old one stays
  // A log that cannot be read.
  ffmpeg("case \"$*\" in *libx264*) rm -f \"${last%/*}/decoder.log\"; mkdir \"${last%/*}/decoder.log\";; esac; exit 1");
  // On the libx264 attempt the script puts a directory in place of decoder.log beside the output,
  // so there is no text to quote and a general message is used.
  EXPECT_EQ(run({"--again", source.string(), out.string(), "1080", "30"}).err, "video-playback: video transcode failed\n");
  // Without a render node only libx264 runs.
  fs::remove(calls);
  // A directory that does not exist counts as having no render node.
  box.env["NEXIL_TEST_RENDER_NODE_DIR"] = (box.root / "none").string();
  ffmpeg("printf glyph >\"$last\"");
  EXPECT_EQ(run({"--again", source.string(), out.string(), "1080", "30", "glyph"}).status, 0);
  ASSERT_EQ(ffmpeg_calls().size(), 1u);
  EXPECT_NE(ffmpeg_calls()[0].find("-c:v libx264 -preset veryfast -crf 25 "), std::string::npos);
  // The profile is part of the stamp's first line, so a glyph preview differs there from a plain
  // one of the same height and rate.
  EXPECT_TRUE(testkit::read_file(out.string() + ".nexil-cache").starts_with("playback-glyph-v1:1080:30\n"));

  // The source changed while it was encoded: nothing published.
  std::string stamp = testkit::read_file(out.string() + ".nexil-cache");
  // The script lengthens the source before it writes the output, so the source's size no longer
  // matches the one seen at the start.
  ffmpeg("printf more >>" + source.string() + "; printf new >\"$last\"");
  EXPECT_EQ(run({"--again", source.string(), out.string(), "1080", "30"}).err,
            "video-playback: source changed during playback generation\n");
  EXPECT_EQ(testkit::read_file(out), "glyph");
  EXPECT_EQ(testkit::read_file(out.string() + ".nexil-cache"), stamp);
  // The failed runs above must have removed their temporary files as well.
  EXPECT_EQ(listing(previews), (std::vector<std::string>{"wall.mp4", "wall.mp4.lock", "wall.mp4.nexil-cache"}));
}

TEST_F(Playback, ProbeFailures) {
  struct Case {
    std::string line;
    int code;
    int status;
    std::string err;
  };
  // A failing exit status counts even when the line is good; a line that cannot be used has a
  // message of its own, and both end with status 4.
  const Case cases[] = {
      {"64,48,30/1", 1, 4, "cannot probe playback source"},
      {"0,0", 0, 4, "invalid video dimensions"},
      {"abc", 0, 4, "invalid video dimensions"},
  };
  for (const auto& c : cases) {
    probe(c.line, c.code);
    auto r = run({source.string(), out.string(), "720"});
    EXPECT_EQ(r.status, c.status) << c.line;
    EXPECT_EQ(r.err, "video-playback: " + c.err + "\n") << c.line;
  }
  // A plus sign is accepted in ffprobe's numbers, though not in the height argument.
  probe("+1920,+1080,30/1");
  EXPECT_EQ(run({source.string(), out.string(), "1080"}).status, 0);  // a link
  fs::remove(box.bin / "ffprobe");
  testkit::RunOptions bare;
  // With this PATH an ffprobe installed on the system cannot take the place of the removed one.
  bare.env["PATH"] = box.bin.string();
  auto missing = run({"--again", source.string(), out.string(), "720"}, bare);
  // Status 3 is for a tool that cannot be started, 4 for a probe that ran without a usable answer.
  EXPECT_EQ(missing.status, 3);
  EXPECT_EQ(missing.err, "video-playback: No such file or directory (os error 2)\n");
}

TEST_F(Playback, CheckAgainAndCancel) {
  // --check without a directory, then without a preview.
  auto none = run({"--check", source.string(), out.string(), "720"});
  EXPECT_EQ(none.status, 1);
  // A check must not create the directory.
  EXPECT_FALSE(fs::exists(previews));
  fs::create_directories(previews);
  EXPECT_EQ(run({"--check", source.string(), out.string(), "720"}).status, 1);
  // Where the directory exists, a check leaves its lock file and nothing else.
  EXPECT_EQ(listing(previews), std::vector<std::string>{"wall.mp4.lock"});

  probe("64,48,30/1");
  ASSERT_EQ(run({source.string(), out.string(), "720"}).status, 0);
  fs::path stamp = out.string() + ".nexil-cache";
  // An access time newer than the change, so that reading the stamp does
  // not move it either (relatime).
  time_t now = time(nullptr);
  // The first entry is the access time, 10 seconds ago, the second the modification time, 1000
  // seconds ago.
  struct timespec old[2] = {{now - 10, 0}, {now - 1000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, stamp.c_str(), old, 0), 0);
  EXPECT_EQ(run({"--check", source.string(), out.string(), "720"}).status, 0);
  struct stat st{};
  ::stat(stamp.c_str(), &st);
  EXPECT_EQ(st.st_atim.tv_sec, now - 10);
  // A successful check renews the stamp's modification time but, as seen above, not its access
  // time.
  EXPECT_GT(st.st_mtim.tv_sec, now - 1000);
  // Another profile is not current.
  EXPECT_EQ(run({"--check", source.string(), out.string(), "720", "30"}).status, 1);

  // --again builds even a current preview.
  ffmpeg("");
  fs::path again_calls = box.root / "probe-calls";
  // A link never starts ffmpeg, so a call of ffprobe is the sign that the preview was built again.
  testkit::script_fake(box.bin / "ffprobe", "#!/bin/sh\necho x >>" + again_calls.string() + "\necho 64,48,30/1\n");
  EXPECT_EQ(run({source.string(), out.string(), "720"}).status, 0);
  EXPECT_FALSE(fs::exists(again_calls));
  EXPECT_EQ(run({"--again", source.string(), out.string(), "720"}).status, 0);
  EXPECT_TRUE(fs::exists(again_calls));

  // Cancelled before anything: standard input at its end.
  testkit::RunOptions eof;
  eof.env["NEXIL_VIDEO_CANCEL_STDIN"] = "1";
  // Without arguments this would be status 2; cancellation is looked at first.
  EXPECT_EQ(run({}, eof).status, 6);
  auto cancelled = run({source.string(), (previews / "other.mp4").string(), "720"}, eof);
  EXPECT_EQ(cancelled.status, 6);
  EXPECT_EQ(cancelled.err, "");
  // The run ended before it took the lock.
  EXPECT_FALSE(fs::exists(previews / "other.mp4.lock"));

  // Cancelled mid-encode: the pipe closed.
  probe("64,2000,30/1");
  // exec gives sleep the script's own process, so ending the encoder ends the sleep. The unusual
  // number lets running() find just this one.
  ffmpeg("exec sleep 9876546");
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  pid_t pid = fork();
  if (pid == 0) {
    // If the child kept its copy of the writing end, its standard input would never reach the end.
    close(pipefd[1]);
    dup2(pipefd[0], 0);
    std::vector<std::string> env;
    for (const auto& [k, v] : box.env) env.push_back(k + "=" + v);
    env.push_back("NEXIL_VIDEO_CANCEL_STDIN=1");
    std::vector<char*> envp;
    // Pointers are taken only once all the strings are in place, since a growing vector moves
    // them; execve needs the null at the end.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = (testkit::bin_dir() / "nexil-accel").string();
    std::vector<std::string> words = {self, "video-playback-native", "--again", source.string(), out.string(), "720"};
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    execve(self.c_str(), argv.data(), envp.data());
    _exit(99);
  }
  close(pipefd[0]);
  // Waits up to 5 seconds, 500 times 10 milliseconds, so that the cancellation arrives during the
  // encode and not before it.
  for (int i = 0; i < 500 && !running("sleep 9876546"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(running("sleep 9876546"));
  // This was the last writing end, so the program now reads the end of its input.
  close(pipefd[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 6);
  // The encoder must be gone by the time the program has exited.
  EXPECT_FALSE(running("sleep 9876546"));
  // The earlier preview and its stamp stay, without leftovers of the cancelled run.
  EXPECT_EQ(listing(previews), (std::vector<std::string>{"wall.mp4", "wall.mp4.lock", "wall.mp4.nexil-cache"}));
}

TEST_F(Playback, TheFourteenthPrunesTheOldestTwo) {
  probe("64,48,30/1");
  fs::create_directories(previews);
  for (int i = 0; i < 14; ++i) {
    fs::path p = previews / ("p" + std::to_string(100 + i) + ".mp4");
    ASSERT_EQ(run({source.string(), p.string(), "720"}).status, 0);
    // Keeps the times of the previews apart, so that it is clear which are the oldest.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  auto names = listing(previews);
  EXPECT_FALSE(fs::exists(previews / "p100.mp4"));
  EXPECT_FALSE(fs::exists(previews / "p101.mp4"));
  EXPECT_TRUE(fs::exists(previews / "p100.mp4.lock"));  // locks stay
  EXPECT_TRUE(fs::is_symlink(previews / "p102.mp4"));
  EXPECT_TRUE(fs::is_symlink(previews / "p113.mp4"));
  // Twelve previews with a lock and a stamp each make 36, and the locks of the two pruned ones
  // bring it to 38.
  EXPECT_EQ(names.size(), 12u * 3 + 2);
}

}  // namespace
