// The thumbnail and still commands as whole programs: thumbgen with its
// options, lines and pool, thumbgen-one, thumbgen-check, video-still-native
// and the move of thumbgen into a process (and scope) of its own. Debian's
// ffmpeg makes the clips; magick is a counting shim over ImageMagick 6's
// convert; Pillow reads the thumbnails back.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <thread>

#include "tests/testkit/python.h"
#include "tests/testkit/script_fake.h"
#include "tests/testkit/testkit.h"
#include "tests/testkit/unix_socket.h"

namespace {

namespace fs = std::filesystem;
using testkit::Sandbox;

// Root is not held back by directory permissions or by the process limit, so the tests of those
// two run the program as this user.
constexpr unsigned kNobody = 65534;

// Five frames a second make ten frames by default. The path stands in single quotes for the shell,
// so it must not contain one. The fatal check leaves only this helper, and the calling test goes
// on.
void make_clip(const fs::path& out, const std::string& duration = "2") {
  std::string cmd = "/usr/bin/ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=duration=" + duration +
                    ":size=64x48:rate=5 '" + out.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd << " (scripts/install-deps installs ffmpeg)";
}

// The text goes in through standard input, so names with quotes or line breaks need no escaping.
// The result is lower-case hex without a newline.
std::string md5(const std::string& text) {
  return testkit::python("import hashlib, sys\nsys.stdout.write(hashlib.md5(sys.stdin.buffer.read()).hexdigest())\n", text);
}

std::string uri_of(const std::string& path) {
  return testkit::python(
      "import sys, urllib.parse\nsys.stdout.write('file://' + urllib.parse.quote(sys.stdin.buffer.read().decode('utf-8', "
      "'replace'), safe='/'))\n",
      path);
}

struct Thumbs : ::testing::Test {
  Sandbox box;
  fs::path pics = box.root / "pics";
  fs::path calls = box.root / "magick-calls";

  // Every test starts with a magick that works; a test that wants it slow, waiting or failing
  // writes the script again.
  void SetUp() override {
    fs::create_directories(pics);
    magick("");
  }
  // magick: a line per call in `calls`, then `before`, then convert.
  void magick(const std::string& before, const std::string& finish = "exec /usr/bin/convert \"$@\"") {
    // The call is logged before anything else runs, so it counts even when the rest fails. The
    // exec makes convert's exit status that of the shim, and a different `finish` such as "exit 1"
    // takes convert out altogether.
    testkit::script_fake(box.bin / "magick", "#!/bin/sh\necho \"$1\" >>" + calls.string() + "\n" + before + "\n" + finish + "\n");
  }
  // The log first appears with the first call, so a missing file means none.
  std::size_t magick_calls() const {
    return fs::exists(calls) ? testkit::split_lines(testkit::read_file(calls)).size() : 0;
  }
  // The variable tells the program that it already runs in its own process, which keeps these
  // tests from starting it twice. A test that sets the key itself, even to no value, keeps its
  // choice.
  testkit::Result run(const std::vector<std::string>& args, testkit::RunOptions opts = {}) const {
    if (!opts.env.contains("NEXIL_THUMBGEN_SCOPED")) opts.env["NEXIL_THUMBGEN_SCOPED"] = "1";
    return box.run("nexil-accel", args, opts);
  }
  // The path travels as hex, so a name with a line break reaches Python whole: "a" is sent as 61.
  void png(const fs::path& p, int w = 40, int h = 30) {
    testkit::python("from PIL import Image\nimport sys\nImage.new('RGB', (" + std::to_string(w) + ", " + std::to_string(h) +
                        "), (90, 20, 200)).save(bytes.fromhex(sys.stdin.read()).decode(), 'PNG')\n",
                    testkit::hex(p.string()));
  }
  // For tests that need magick to be called. The PNG files get their thumbnails without it, as the
  // call count with twenty of each shows.
  void svg(const fs::path& p) {
    testkit::write_file(p, "<svg xmlns='http://www.w3.org/2000/svg' width='20' height='10'><rect width='20' height='10' fill='blue'/></svg>");
  }
  // The name is the MD5 of the source's URI, in a directory per size. A wrong URI in the program
  // therefore shows up as a missing file here.
  fs::path thumb(const std::string& source, const std::string& size = "normal") const {
    return box.cache / "thumbnails" / size / (md5(uri_of(source)) + ".png");
  }
  // Lists thumbnails and lock files alike. Directory order is unspecified, hence the sort; a
  // directory not yet made gives an empty list.
  std::vector<std::string> size_dir(const std::string& size = "normal") const {
    std::vector<std::string> out;
    fs::path dir = box.cache / "thumbnails" / size;
    if (fs::exists(dir))
      for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

// A -d at the end without its value is reported as unsupported, not as missing, and so is a -w
// without one. Nothing goes to standard output in any of these cases.
TEST_F(Thumbs, ArgumentErrors) {
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"thumbgen"}, "nexil-accel thumbgen: Missing -d / --img_dirs\n"},
      {{"thumbgen", "-s", "large"}, "nexil-accel thumbgen: Missing -d / --img_dirs\n"},
      {{"thumbgen", "-s", "large", "-d"}, "nexil-accel thumbgen: Unsupported thumbgen argument: -d\n"},
      {{"thumbgen", "-d", pics.string(), "-x"}, "nexil-accel thumbgen: Unsupported thumbgen argument: -x\n"},
      {{"thumbgen", "-d", pics.string(), "-w"}, "nexil-accel thumbgen: Unsupported thumbgen argument: -w\n"},
  };
  for (const auto& c : cases) {
    auto r = run(c.args);
    EXPECT_EQ(r.status, 1) << testing::PrintToString(c.args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(Thumbs, MachineProgressThenNothingNewOnASecondRun) {
  png(pics / "a.png");
  // The two kinds of line treat the line break differently: PROGRESS shows it as a space, while
  // THUMB_UPDATED writes a backslash and an n inside its quotes. Either way the output stays one
  // line per event.
  png(pics / "b\nc.png");
  // Has a picture's extension but no picture in it. It is found and gets its PROGRESS line but no
  // THUMB_UPDATED, and the run still ends with status 0.
  testkit::write_file(pics / "junk.png", "not a picture");
  auto r = run({"thumbgen", "-d", pics.string(), "--machine_progress"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  auto lines = testkit::split_lines(r.out);
  // Three fixed lines (protocol, Found, completion), three PROGRESS lines and two THUMB_UPDATED
  // lines make eight.
  ASSERT_EQ(lines.size(), 3u + 3u + 2u) << r.out;
  EXPECT_EQ(lines[0], "THUMB_PROTOCOL 1");
  EXPECT_EQ(lines[1], "Found 3 files in the directory: " + pics.string());
  EXPECT_EQ(lines.back(), "Thumbnail Generation Completed!");
  // The files are worked on in parallel and finish in any order, so they are compared as sets.
  std::set<std::string> progress, updated;
  // Skips the two lines at the top and the completion line at the end, which were checked above.
  for (std::size_t i = 2; i + 1 < lines.size(); ++i) {
    if (lines[i].starts_with("PROGRESS ")) progress.insert(lines[i].substr(lines[i].find(" FILE ") + 6));
    else updated.insert(lines[i]);
  }
  EXPECT_EQ(progress, (std::set<std::string>{(pics / "a.png").string(), (pics / "b c.png").string(), (pics / "junk.png").string()}));
  EXPECT_EQ(updated, (std::set<std::string>{"THUMB_UPDATED \"" + (pics / "a.png").string() + "\"",
                                            "THUMB_UPDATED \"" + (pics / "b\\nc.png").string() + "\""}));
  // The thumbnails open in the image package with the six keys.
  std::string keys = testkit::python("from PIL import Image\nimport sys\nim = Image.open('" + thumb((pics / "a.png").string()).string() +
                                     "')\nsys.stdout.write(im.mode + ' ' + str(im.size) + ' ' + ','.join(im.text))\n");
  // A source of 40x30 is enlarged until its longer side is 128: the factor is 3.2, and 30 * 3.2 =
  // 96.
  EXPECT_EQ(keys, "RGBA (128, 96) Thumb::URI,Thumb::MTime,Thumb::Size,X-Nexil::MTimeNsec,X-Nexil::SourceIdentity,Software");
  EXPECT_EQ(size_dir().size(), 4u + 1u);  // two thumbnails, three locks (the junk file tried)
  auto again = run({"thumbgen", "-d", pics.string(), "--machine_progress"});
  ASSERT_EQ(again.status, 0);
  // The count still reaches 3/3, because files whose thumbnails are current are reported as done
  // too.
  EXPECT_EQ(again.out.find("THUMB_UPDATED"), std::string::npos) << again.out;
  EXPECT_NE(again.out.find("PROGRESS 3/3 FILE "), std::string::npos);
  // Without --machine_progress: the Found and completion lines alone.
  fs::remove(thumb((pics / "a.png").string()));
  auto quiet = run({"thumbgen", "-d", pics.string()});
  EXPECT_EQ(quiet.out, "Found 3 files in the directory: " + pics.string() + "\nThumbnail Generation Completed!\n");
  EXPECT_TRUE(fs::exists(thumb((pics / "a.png").string())));
}

TEST_F(Thumbs, DirectoriesSizesAndFilters) {
  fs::create_directories(box.root / "a");
  fs::create_directories(box.root / "b");
  fs::create_directories(box.root / "with space");
  fs::create_directories(box.root / "empty");
  png(box.root / "a/one.png");
  png(box.root / "with space/two.png", 10, 40);
  // One argument naming two directories.
  auto both = run({"thumbgen", "-d", (box.root / "a").string() + "  \t" + (box.root / "b").string() + " " + (box.root / "missing").string()});
  EXPECT_EQ(both.out, "Found 1 files in the directory: " + (box.root / "a").string() + "\nFound 0 files in the directory: " +
                          (box.root / "b").string() + "\nThumbnail Generation Completed!\n");
  // This directory exists under the whole value, which is then not split. Cut at the space, it
  // would name two paths that are not there.
  auto spaced = run({"thumbgen", "-d", (box.root / "with space").string(), "-s", "huge", "--machine_progress"});
  EXPECT_NE(spaced.out.find("PROGRESS 1/1 FILE " + (box.root / "with space/two.png").string()), std::string::npos) << spaced.out;
  std::string huge = thumb((box.root / "with space/two.png").string(), "huge");
  ASSERT_TRUE(fs::exists(huge));
  // Here the height is the longer side: 40 grows to 256, a factor of 6.4, and 10 * 6.4 = 64.
  EXPECT_EQ(testkit::python("from PIL import Image\nimport sys\nsys.stdout.write(str(Image.open('" + huge + "').size))\n"), "(64, 256)");
  auto empty = run({"thumbgen", "-d", (box.root / "empty").string(), "--machine_progress"});
  EXPECT_EQ(empty.out, "THUMB_PROTOCOL 1\nFound 0 files in the directory: " + (box.root / "empty").string() +
                           "\nThumbnail Generation Completed!\n");
  // Worker counts that are odd or out of range still run.
  for (const char* w : {"0", "x", "+", "-3", "70000", "+2"}) {
    // A -w without a value is an error, but a strange value is not: the run completes with "x" or
    // a lone "+" just as it does with a number.
    auto r = run({"thumbgen", "-d", (box.root / "a").string(), "-w", w});
    EXPECT_EQ(r.status, 0) << w << r.err;
    EXPECT_TRUE(r.out.ends_with("Thumbnail Generation Completed!\n")) << w;
  }
  // -i keeps images and videos by extension, in any case.
  fs::create_directories(box.root / "mixed");
  png(box.root / "mixed/A.PNG");
  make_clip(box.root / "mixed/b.Mp4", "1");
  // A name that is nothing but a dot and "png" has no extension, so -i drops it although the
  // content is a real picture. With x.txt gone too, two of the four files remain.
  png(box.root / "mixed/.png");
  testkit::write_file(box.root / "mixed/x.txt", "text");
  auto filtered = run({"thumbgen", "-d", (box.root / "mixed").string(), "-i", "--machine_progress"});
  auto lines = testkit::split_lines(filtered.out);
  ASSERT_GE(lines.size(), 3u) << filtered.out;
  EXPECT_EQ(lines[1], "Found 4 files in the directory: " + (box.root / "mixed").string());
  EXPECT_EQ(lines[2], "Found 2 images/videos");
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](auto& l) { return l.starts_with("PROGRESS "); }), 2);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](auto& l) { return l.starts_with("THUMB_UPDATED "); }), 2) << filtered.out;
  auto unfiltered = run({"thumbgen", "-d", (box.root / "mixed").string()});
  // The second count is printed only with -i, even when the directory holds files the filter would
  // drop.
  EXPECT_EQ(unfiltered.out.find("images/videos"), std::string::npos);
}

TEST_F(Thumbs, RecursionFollowsLinksButNeverLoopsAndRelativeDirectoriesBecomeAbsolute) {
  fs::create_directories(pics / "sub/deeper");
  png(pics / "sub/deeper/x.png");
  // The link leads from the bottom of the tree back to its top, so a walk that did not remember
  // where it had been would go round and find the same files again.
  fs::create_directory_symlink(pics, pics / "sub/deeper/back");
  png(pics / "top.png");
  auto r = run({"thumbgen", "-d", pics.string() + " " + pics.string(), "-r", "--machine_progress"});
  ASSERT_EQ(r.status, 0);
  auto lines = testkit::split_lines(r.out);
  // The directory is named twice and counted in full both times. What has been visited is
  // remembered for each named directory, or the second line would say 0.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Found 2 files in the directory: " + pics.string()), 2) << r.out;
  // Relative: walked from the working directory, URIs absolute.
  fs::remove_all(box.cache / "thumbnails");
  auto rel = run({"thumbgen", "-d", "pics", "--machine_progress"}, {.cwd = box.root});
  EXPECT_NE(rel.out.find("PROGRESS 1/1 FILE " + (pics / "top.png").string()), std::string::npos) << rel.out;
  // thumb() hashes the absolute path, so the file would not be found here if the relative one had
  // gone into the URI.
  EXPECT_TRUE(fs::exists(thumb((pics / "top.png").string())));
}

TEST_F(Thumbs, AnUnreadableDirectoryIsEmpty) {
  if (auto why = testkit::cannot_run_as(kNobody)) GTEST_SKIP() << "the permission is not tested: " << *why;
  // Opens each directory from pics up to and including the sandbox root, so that the other user
  // can reach the pictures. The loop stops at the root's parent, which is not the test's to
  // change.
  for (fs::path p = pics; p != box.root.parent_path(); p = p.parent_path()) fs::permissions(p, fs::perms(0755));
  // The way to the cache and the fakes, open to that user whatever the umask made them.
  for (const fs::path& p : {box.home, box.bin}) fs::permissions(p, fs::perms(0755));
  fs::create_directories(pics / "locked");
  testkit::write_file(pics / "locked/a.txt", "x");
  // Closed even to its owner, so that it is unreadable to whoever runs the program.
  fs::permissions(pics / "locked", fs::perms::none);
  testkit::write_file(pics / "b.txt", "x");
  // The program runs as the other user and needs a cache it may write to.
  testkit::hand_over(box.cache, kNobody);
  testkit::RunOptions opts;
  opts.user = kNobody;
  auto r = run({"thumbgen", "-d", pics.string(), "-r"}, opts);
  EXPECT_EQ(r.status, 0) << r.err;
  // The file in the closed directory is missing from the count, which would otherwise be 2. The
  // run neither fails nor prints a message about it.
  EXPECT_EQ(r.out, "Found 1 files in the directory: " + pics.string() + "\nThumbnail Generation Completed!\n");
}

// The worker threads are started before any output, so a reader of the protocol sees either a
// proper start or nothing at all.
TEST_F(Thumbs, NoRoomForAThreadFailsBeforeTheProtocolLine) {
  if (auto why = testkit::cannot_run_as(kNobody)) GTEST_SKIP() << "the limit is not tested: " << *why;
  for (fs::path p = pics; p != box.root.parent_path(); p = p.parent_path()) fs::permissions(p, fs::perms(0755));
  testkit::RunOptions opts;
  opts.user = kNobody;
  // In a build with the address sanitizer the leak check at exit starts a task of its own, which
  // the limit would refuse; that would spoil the status and the error text.
  opts.env["ASAN_OPTIONS"] = "detect_leaks=0";
  // This call goes around the fixture's run(), so it has to set the variable itself.
  opts.env["NEXIL_THUMBGEN_SCOPED"] = "1";
  // prlimit sets the limit and then becomes the program. With one task allowed for the user, the
  // process itself uses it up and the first extra thread fails with error 11.
  std::vector<std::string> args = {"--nproc=1:1", (testkit::bin_dir() / "nexil-accel").string(), "thumbgen", "-d",
                                   pics.string(), "-w", "4", "--machine_progress"};
  auto r = box.run("/usr/bin/prlimit", args, opts);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "nexil-accel thumbgen: Resource temporarily unavailable (os error 11)\n");
}

// Both runs see all forty files. The lock for each thumbnail makes one of them wait, and it then
// finds the work done; both still report progress for everything.
TEST_F(Thumbs, TwoRunsOnOneFolderRenderEachThumbnailOnce) {
  for (int i = 0; i < 20; ++i) {
    png(pics / ("p" + std::to_string(i) + ".png"), 20 + i, 20);
    svg(pics / ("s" + std::to_string(i) + ".svg"));
  }
  // Makes each SVG slow enough that the two runs are likely to want the same file at the same
  // time.
  magick("sleep 0.05");
  // Has its full size from the start, so each thread writes to its own element and nothing moves
  // while they run.
  std::vector<testkit::Result> results(2);
  std::vector<std::thread> runs;
  for (int k = 0; k < 2; ++k)
    runs.emplace_back([&, k] { results[k] = run({"thumbgen", "-d", pics.string(), "-w", "8", "--machine_progress"}); });
  for (auto& t : runs) t.join();
  // Twenty SVG files rendered once each. Without the lock the count could go up to 40.
  EXPECT_EQ(magick_calls(), 20u);
  auto names = size_dir();
  // Forty thumbnails and forty lock files. The loop after it makes sure that no temporary file
  // stays behind.
  EXPECT_EQ(names.size(), 80u);
  for (const auto& n : names) EXPECT_TRUE(n.ends_with(".png") || n.ends_with(".png.lock")) << n;
  std::size_t updated = 0;
  for (const auto& r : results) {
    ASSERT_EQ(r.status, 0) << r.err;
    auto lines = testkit::split_lines(r.out);
    std::set<int> numbers;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // Nine characters is the length of "PROGRESS ", and stoi stops at the slash, so "PROGRESS
      // 7/40" gives 7.
      if (lines[i].starts_with("PROGRESS ")) numbers.insert(std::stoi(lines[i].substr(9)));
      if (lines[i].starts_with("THUMB_UPDATED ")) {
        ++updated;
        ASSERT_GT(i, 0u);
        // An update has to follow the PROGRESS line of the same file directly. With eight workers
        // printing, this fails if the two lines are not written together.
        std::string file = lines[i - 1].substr(lines[i - 1].find(" FILE ") + 6);
        EXPECT_EQ(lines[i], "THUMB_UPDATED \"" + file + "\"");
        EXPECT_TRUE(lines[i - 1].starts_with("PROGRESS "));
      }
    }
    // Forty different numbers with 1 as the lowest and 40 as the highest leave no gap, so no
    // number was skipped or given out twice.
    EXPECT_EQ(numbers.size(), 40u);
    EXPECT_EQ(*numbers.begin(), 1);
    EXPECT_EQ(*numbers.rbegin(), 40);
  }
  EXPECT_EQ(updated, 40u);  // each thumbnail new in exactly one of the runs
}

TEST_F(Thumbs, FifteenWorkersRunAtOnceOnAnyMachine) {
  // One file for each worker, all of a kind that needs magick, so all fifteen calls can overlap.
  for (int i = 0; i < 15; ++i) svg(pics / ("s" + std::to_string(i) + ".svg"));
  fs::path running = box.root / "running";
  fs::create_directories(running);
  // Each call waits (10 s at most) until fifteen are running together.
  magick("touch " + running.string() + "/$$\nn=0\nwhile [ $n -lt 1000 ]; do\n"
         "  c=$(ls " + running.string() + " | wc -l)\n  if [ $c -ge 15 ]; then touch " + (box.root / "reached").string() +
         "; break; fi\n  sleep 0.01; n=$((n+1))\ndone");
  // The marker files are never taken away, so "reached" alone proves little. With eight workers
  // the first eight calls would wait out their ten seconds, and the other seven would then bring
  // the count to fifteen. The clock is what tells the two cases apart.
  auto start = std::chrono::steady_clock::now();
  // Longer than usual, so that a pool that is too small ends in the checks below and not in a
  // timeout of the run.
  auto r = run({"thumbgen", "-d", pics.string(), "-w", "15"}, {.timeout = std::chrono::milliseconds(60000)});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(fs::exists(box.root / "reached"));
  // Below the ten seconds one call waits at most, so a run in which any call gave up can't pass.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(9));
}

// The status carries the result: 10 for a thumbnail made, 0 for one already current, 20 for a
// request or a file that can't be used.
TEST_F(Thumbs, OneFileAtATime) {
  png(pics / "a.png");
  fs::create_directories(pics / "dir");
  testkit::write_file(pics / "bad.png", "not a picture");
  // magick always fails here, so bad.png can't be saved by it, while a.png does not need it.
  magick("", "exit 1");
  const std::string a = (pics / "a.png").string();
  // The rows depend on their order. The first "large" makes the thumbnail (10) and the second
  // finds it (0). An unknown word after the size changes nothing (0), and --replace makes it again
  // (10). "huge" is refused here, although thumbgen takes it with -s.
  const struct {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{a}, 20},
      {{a, "huge"}, 20},
      {{a, "normal", "--replace", "x"}, 20},
      {{(pics / "dir").string(), "normal"}, 20},
      {{(pics / "missing.png").string(), "normal"}, 20},
      {{a, "large"}, 10},
      {{a, "large"}, 0},
      {{a, "large", "--other"}, 0},
      {{a, "large", "--replace"}, 10},
      {{(pics / "bad.png").string(), "large"}, 20},
      {{(pics / "bad.png").string(), "large", "--replace"}, 20},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"thumbgen-one"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = box.run("nexil-accel", args);
    EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.args);
    // The line is printed even when the request fails, so it says nothing about the outcome.
    EXPECT_EQ(r.out, "THUMB_ONE\n");
    EXPECT_EQ(r.err, "");
  }
  // A current thumbnail is left as it is.
  auto before = testkit::lstat_of(thumb(a, "large"));
  EXPECT_EQ(box.run("nexil-accel", {"thumbgen-one", a, "large"}).status, 0);
  auto after = testkit::lstat_of(thumb(a, "large"));
  // A file written anew and renamed into place would have another inode even if its bytes were the
  // same; the time catches one rewritten in place.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

// The text thumbgen-check prints for an output: inode, seconds, nanoseconds and size. The
// nanoseconds are not padded, so 7 ns after second 5 in inode 12 with 30 bytes reads "12:5:7:30".
std::string state_of(const fs::path& p) {
  struct stat st;
  ::stat(p.c_str(), &st);
  return std::to_string(st.st_ino) + ":" + std::to_string(st.st_mtim.tv_sec) + ":" + std::to_string(st.st_mtim.tv_nsec) + ":" +
         std::to_string(st.st_size);
}

// The text for a source, also kept in a still's stamp. It includes the change time, which moves
// even when the modification time is set back. stat follows links, so a link has the identity of
// its target. Here the nanoseconds are padded to nine digits, 7 becoming 000000007, and come after
// all the seconds.
std::string identity_of(const fs::path& p) {
  struct stat st;
  ::stat(p.c_str(), &st);
  char ns[32];
  std::string out = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
                    std::to_string(st.st_mtim.tv_sec) + ":" + std::to_string(st.st_ctim.tv_sec) + ":";
  std::snprintf(ns, sizeof ns, "%09ld:%09ld", static_cast<long>(st.st_mtim.tv_nsec), static_cast<long>(st.st_ctim.tv_nsec));
  return out + ns;
}

TEST_F(Thumbs, CheckReportsCurrentOutputsAndSources) {
  EXPECT_EQ(box.run("nexil-accel", {"thumbgen-check"}).out, "{\"found\":{},\"mediaCache\":1,\"sources\":{}}\n");
  // The arguments are read as pairs of a source and an output, so an odd number is refused,
  // without a word on either stream.
  auto odd = box.run("nexil-accel", {"thumbgen-check", "a", "b", "c"});
  EXPECT_EQ(odd.status, 2);
  EXPECT_EQ(odd.out, "");
  EXPECT_EQ(odd.err, "");
  png(pics / "a.png");
  fs::path clip = pics / "clip.mp4";
  make_clip(clip, "2");
  fs::path still = pics / "still.jpg";
  ASSERT_EQ(box.run("nexil-accel", {"video-still-native", clip.string(), still.string()}).status, 0);
  // The same bytes under another name, but with no stamp file beside it. The report below gives
  // false for it.
  fs::copy_file(still, pics / "still.JPG");
  ASSERT_EQ(box.run("nexil-accel", {"thumbgen-one", (pics / "a.png").string(), "normal"}).status, 10);
  fs::path t = thumb((pics / "a.png").string());
  // Exists but is empty, which the report treats like a file that is not there.
  testkit::write_file(pics / "zero", "");
  // A quote, a tab and a letter outside ASCII check the escaping in the output. No such file is
  // made, so its identity is null.
  std::string odd_key = (pics / "q\"t\tu\xc3\xa9.png").string();
  // Outputs named twice: the later pair decides.
  std::vector<std::string> args = {"thumbgen-check",
                                   (pics / "a.png").string(), still.string(),
                                   odd_key, t.string(),
                                   clip.string(), still.string(),
                                   (pics / "a.png").string(), t.string(),
                                   clip.string(), (pics / "still.JPG").string(),
                                   "", (pics / "a.png").string(),
                                   "", (pics / "zero").string(),
                                   "", (pics / "nothing").string(),
                                   (pics / "missing.png").string(), (pics / "out.png").string()};
  // "found" is keyed by output and "sources" by source. The still is first paired with a.png and
  // the thumbnail with the odd name; the later pairs name their true sources, so both count as
  // current. An empty source only asks whether the output is there with something in it, and adds
  // no entry to "sources". A missing source is listed as null and its output as false.
  auto r = box.run("nexil-accel", args);
  ASSERT_EQ(r.status, 0) << r.err;
  // Python's json with sorted keys as the reference for order and escapes.
  std::string want = testkit::python(
      "import json, sys\nd = json.loads(sys.stdin.read())\nsys.stdout.write(json.dumps(d, sort_keys=True, separators=(',', ':'), "
      "ensure_ascii=False))\n",
      R"({"found":{)" + std::string("\"") + still.string() + "\":\"" + state_of(still) + "\",\"" + t.string() + "\":\"" + state_of(t) +
          "\",\"" + (pics / "still.JPG").string() + "\":false,\"" + (pics / "a.png").string() + "\":\"" + state_of(pics / "a.png") +
          "\",\"" + (pics / "zero").string() + "\":false,\"" + (pics / "nothing").string() + "\":false,\"" +
          (pics / "out.png").string() + "\":false},\"mediaCache\":1,\"sources\":{\"" + clip.string() + "\":\"" +
          identity_of(clip) + "\",\"" + (pics / "a.png").string() + "\":\"" + identity_of(pics / "a.png") + "\",\"" +
          (pics / "missing.png").string() + "\":null,\"" + (pics / "q\\\"t\\tu\xc3\xa9.png").string() + "\":null}}");
  EXPECT_EQ(r.out, want + "\n");
}

TEST_F(Thumbs, VideoStillCommandLines) {
  fs::path clip = pics / "clip.webm";
  make_clip(clip);
  // --capability is special only when it stands alone. With a second word the two are read as
  // source and output, and the source does not exist. --again does not count as one of the two
  // paths, so a single path after it is too few.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  } cases[] = {
      {{"--capability"}, 0, "video-still-native-v1\n", ""},
      {{"--capability", "extra"}, 1, "", "video-still: No such file or directory (os error 2)\n"},
      {{"--again", clip.string()}, 2, "", ""},
      {{"a", "b", "c"}, 2, "", ""},
      {{}, 2, "", ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"video-still-native"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = box.run("nexil-accel", args, {.cwd = box.root});
    EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  // Both names lead to the clip's own inode, so comparing path names would miss that writing the
  // still destroys the clip.
  fs::create_hard_link(clip, pics / "hard.jpg");
  fs::create_symlink(clip, pics / "soft.jpg");
  for (const char* out : {"hard.jpg", "soft.jpg"}) {
    auto r = box.run("nexil-accel", {"video-still-native", clip.string(), (pics / out).string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "video-still: media output would overwrite its source\n");
  }
}

TEST_F(Thumbs, VideoStillsAreMadeOnceAndRemadeWhenStale) {
  fs::path ffcalls = box.root / "ffmpeg-calls";
  auto ffmpeg = [&](const std::string& before) {
    // Writes all arguments of a call on one line, so the number of lines is the number of calls
    // and a test can search a line for an option. The real ffmpeg then takes over and gives the
    // exit status.
    testkit::script_fake(box.bin / "ffmpeg", "#!/bin/sh\nprintf '%s ' \"$@\" >>" + ffcalls.string() + "\necho >>" + ffcalls.string() +
                                                 "\n" + before + "\nexec /usr/bin/ffmpeg \"$@\"\n");
  };
  auto ffmpeg_lines = [&] { return fs::exists(ffcalls) ? testkit::split_lines(testkit::read_file(ffcalls)) : std::vector<std::string>{}; };
  ffmpeg("");
  fs::path clip = pics / "clip.mp4";
  make_clip(clip);
  fs::create_symlink(clip, pics / "link.mp4");
  fs::path out = pics / "stills/one.jpg";
  // Runs inside pics, so that the relative names further down mean files there.
  auto still = [&](const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {"video-still-native"};
    args.insert(args.end(), more.begin(), more.end());
    return box.run("nexil-accel", args, {.cwd = pics});
  };
  auto r = still({(pics / "link.mp4").string(), out.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  auto stamp = testkit::split_lines(testkit::read_file(out.string() + ".nexil-cache"));
  ASSERT_EQ(stamp.size(), 3u);
  EXPECT_EQ(stamp[0], "still-v1");
  // The stamp must hold the clip's identity for the next step to work: it names the clip directly
  // and not through the link, and still finds the still current.
  EXPECT_EQ(stamp[1], identity_of(clip));  // the link's target
  EXPECT_EQ(ffmpeg_lines().size(), 1u);
  ASSERT_EQ(still({clip.string(), out.string()}).status, 0);
  EXPECT_EQ(ffmpeg_lines().size(), 1u);  // current: no ffmpeg at all
  // Everything is current at this point, so the extra call comes from --again alone.
  EXPECT_EQ(still({"--again", clip.string(), out.string()}).status, 0);
  EXPECT_EQ(ffmpeg_lines().size(), 2u);
  // A stamp of 1025 bytes never matches.
  std::string text = testkit::read_file(out.string() + ".nexil-cache");
  // The padding brings the stamp to 1025 bytes whatever its length was, and leaves its lines at
  // the start as they were.
  testkit::write_file(out.string() + ".nexil-cache", text + std::string(1025 - text.size(), ' '));
  ASSERT_EQ(still({clip.string(), out.string()}).status, 0);
  EXPECT_EQ(ffmpeg_lines().size(), 3u);
  // The output replaced by a link to a valid JPEG is stale.
  fs::copy_file(out, pics / "copy.jpg");
  fs::remove(out);
  fs::create_symlink(pics / "copy.jpg", out);
  ASSERT_EQ(still({clip.string(), out.string()}).status, 0);
  EXPECT_EQ(ffmpeg_lines().size(), 4u);
  // The new still took the place of the link and was not written through it.
  EXPECT_FALSE(fs::is_symlink(out));
  // Touched while ffmpeg runs: refused, the old still and stamp unchanged.
  std::string old_still = testkit::read_file(out), old_stamp = testkit::read_file(out.string() + ".nexil-cache");
  // The touch comes before the real ffmpeg starts but after the program has noted the source's
  // identity, so the comparison afterwards finds a difference.
  ffmpeg("touch " + clip.string());
  // Without --again the still would be current, and ffmpeg, with the touch in it, would never run.
  auto changed = still({"--again", clip.string(), out.string()});
  EXPECT_EQ(changed.status, 1);
  EXPECT_EQ(changed.err, "video-still: media source changed during extraction\n");
  EXPECT_EQ(testkit::read_file(out), old_still);
  EXPECT_EQ(testkit::read_file(out.string() + ".nexil-cache"), old_stamp);
  // The new picture is first written under a name that begins with ".still-"; it must be gone
  // after the refusal.
  for (const auto& e : fs::directory_iterator(out.parent_path()))
    EXPECT_FALSE(e.path().filename().string().starts_with(".still-")) << e.path();
  // Half a second: the seeking attempt finds nothing and the first frame is taken.
  ffmpeg("");
  // Starts the log again, so the line numbers below belong to the short clip only.
  fs::remove(ffcalls);
  make_clip(pics / "short.mp4", "0.5");
  ASSERT_EQ(still({(pics / "short.mp4").string(), "short.jpg"}).status, 0);  // no directory part
  auto lines = ffmpeg_lines();
  // The first attempt looks one second in, which is past the end of a clip of half a second. The
  // second leaves out -ss.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("-ss 1 "), std::string::npos);
  // The output has no directory part, so the temporary file is written to the current directory
  // with "./" in front.
  EXPECT_TRUE(lines[1].starts_with("-nostdin -hide_banner -loglevel error -y -i " + (pics / "short.mp4").string() +
                                   " -frames:v 1 -update 1 -q:v 2 ./"))
      << lines[1];
  EXPECT_TRUE(fs::exists(pics / "short.jpg"));
  // Relative sources never read as options or protocols.
  fs::remove(ffcalls);
  // ffmpeg would take the first name as an option and the second as its concat protocol. The "./"
  // in front makes plain paths of both.
  fs::copy_file(clip, pics / "-f.mp4");
  fs::copy_file(clip, pics / "concat:a.mp4");
  for (const char* name : {"-f.mp4", "concat:a.mp4"}) {
    auto rel = still({name, std::string(name) + ".jpg"});
    EXPECT_EQ(rel.status, 0) << name << rel.err;
  }
  lines = ffmpeg_lines();
  // One call for each source: these copies are two seconds long, so the attempt at one second
  // succeeds.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(" -i ./-f.mp4 "), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(" -i ./concat:a.mp4 "), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("./.still-"), std::string::npos) << lines[1];
}

// The front end runs thumbgen again in a process of its own.
struct Scoped : Thumbs {
  // An SVG makes sure that magick is called. The fake fails on purpose: no thumbnail is ever made,
  // so each further run in the same test has to try again and records a fresh environment.
  void SetUp() override {
    Thumbs::SetUp();
    svg(pics / "a.svg");
    fs::remove(box.bin / "magick");
    box.fake("magick").answer({.exit_code = 1});  // records the environment it gets
  }
  // Takes both variables away, so whatever magick sees in them must have been set by the program
  // when it ran itself again.
  testkit::Result unscoped(const std::string& program, const std::vector<std::string>& args) {
    testkit::RunOptions opts;
    opts.env["NEXIL_THUMBGEN_SCOPED"] = std::nullopt;
    opts.env["GIO_USE_VFS"] = std::nullopt;
    return box.run(program, args, opts);
  }
  // The output must appear once, as from a single run. The environment is read from the last
  // recorded call, which belongs to the run just made.
  void expect_rerun(const testkit::Result& r) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Found 1 files in the directory: " + pics.string() + "\nThumbnail Generation Completed!\n");
    auto calls = box.fake("magick").calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().env["NEXIL_THUMBGEN_SCOPED"], "1");
    EXPECT_EQ(calls.back().env["GIO_USE_VFS"], "local");
  }
};

TEST_F(Scoped, WithoutAUserManagerTheProgramRunsItselfAgain) {
  expect_rerun(unscoped("nexil-accel", {"thumbgen", "-d", pics.string()}));
  expect_rerun(unscoped("nexil-accel", {"thumbnails", "-d", pics.string()}));
  // Under this name the program needs no command word and takes the options directly.
  fs::path alias = testkit::install_as(box, "nexil-accel", "scripts/thumbgen.py");
  expect_rerun(unscoped(alias.string(), {"-d", pics.string()}));
  // The error and status of the second process come through to the caller, and the message says
  // thumbgen although the command was thumbnails.
  auto bad = unscoped("nexil-accel", {"thumbnails", "-d", pics.string(), "-q"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "nexil-accel thumbgen: Unsupported thumbgen argument: -q\n");
}

TEST_F(Scoped, AUserManagerThatAnswersGetsAScope) {
  // The socket in the runtime directory is the sign of a user manager. It has to stay open for the
  // whole test, as the later steps rely on it too.
  testkit::UnixListener manager(box.runtime / "systemd/private");
  fs::path seen = box.root / "systemd-run-args";
  // systemd-run: records its arguments, then runs what follows -- with
  // the --setenv pairs.
  testkit::script_fake(box.bin / "systemd-run",
                       "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >" + seen.string() +
                           "\nwhile [ \"$1\" != -- ]; do case \"$1\" in --setenv=*) export \"${1#--setenv=}\";; esac; shift; done\n"
                           "shift\nexec \"$@\"\n");
  // The script above drops options up to "--" and exports each --setenv pair, so "--setenv=A=1"
  // sets A to 1. This answer makes the probe of the manager succeed.
  box.fake("systemctl").answer({.exit_code = 0});
  expect_rerun(unscoped("nexil-accel", {"thumbnails", "-d", pics.string()}));
  // The scope is given the program's resolved path, not the name it was started by.
  std::string program = fs::canonical(testkit::bin_dir() / "nexil-accel").string();
  // The order is compared exactly. "thumbnails" has become "thumbgen", and the caller's options
  // follow unchanged after the "--".
  EXPECT_EQ(testkit::split_lines(testkit::read_file(seen)),
            (std::vector<std::string>{"--user", "--scope", "--quiet", "--collect", "--property=Description=nexil wallpaper thumbnails",
                                      "--setenv=NEXIL_THUMBGEN_SCOPED=1", "--setenv=GIO_USE_VFS=local", "--", program, "thumbgen",
                                      "-d", pics.string()}));
  auto probe = box.fake("systemctl").calls();
  ASSERT_EQ(probe.size(), 1u);
  // The first argument is compared with itself, so only the two that follow it are really checked.
  EXPECT_EQ(probe[0].argv, (std::vector<std::string>{probe[0].argv[0], "--user", "show-environment"}));
  // A manager that does not answer, or no systemd-run: the direct run.
  fs::remove(seen);
  box.fake("systemctl").answer({.exit_code = 1});
  expect_rerun(unscoped("nexil-accel", {"thumbgen", "-d", pics.string()}));
  // The record was removed before the run, so its absence shows that systemd-run was not started.
  EXPECT_FALSE(fs::exists(seen));
  box.fake("systemctl").answer({.exit_code = 0});
  fs::remove(box.bin / "systemd-run");
  // The search path has to change as well, so the options are set up here and not through
  // unscoped().
  testkit::RunOptions opts;
  opts.env["NEXIL_THUMBGEN_SCOPED"] = std::nullopt;
  fs::create_directories(box.root / "tools");
  // With /usr/bin off the search path, timeout would be out of reach too, so it gets a link of its
  // own.
  fs::create_symlink("/usr/bin/timeout", box.root / "tools/timeout");
  opts.env["PATH"] = box.bin.string() + ":" + (box.root / "tools").string();  // no systemd-run anywhere
  auto r = box.run("nexil-accel", {"thumbgen", "-d", pics.string()}, opts);
  // The manager answers again, but there is nothing to make a scope with, and the result has to be
  // the same direct run.
  expect_rerun(r);
}

}  // namespace
