/*
 * Runs the picture steps in a throwaway folder tree, with the real ffmpeg or a shell script in its
 * place, and checks the brightness lift against Pillow and OpenCV run in Python. The Pictures
 * fixture points TMPDIR and PATH into that tree, so a test can count ffmpeg runs from a log and
 * notice a frame folder left behind. Messages are compared by their exact text on standard output.
 * In the two lift tests a Python script first writes pictures and reference files into a corpus
 * folder, which the C++ side then reads back.
 */
#include "accel/theming/sddm/pictures.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "accel/runtime/pyrt/text.h"
#include "accel/theming/sddm/pillow_bicubic.h"
#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace accel::sddm {
namespace {

namespace fs = std::filesystem;
using py::Json;

Json parse(const std::string& text) {
  auto v = py::parse_document(text);
  if (!v) {
    ADD_FAILURE() << text;
    return Json::object();
  }
  return std::move(*v);
}

// Only standard output is caught, so a message sent to standard error does not show up in the
// result. Captures cannot nest: `f` must not call printed itself.
template <class F>
std::string printed(F&& f) {
  ::testing::internal::CaptureStdout();
  f();
  return ::testing::internal::GetCapturedStdout();
}

timespec mtime(const fs::path& p) { return testkit::lstat_of(p).st_mtim; }

void set_mtime(const fs::path& p, time_t sec, long nsec) {
  timespec t[2] = {{sec, nsec}, {sec, nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, 0), 0);
}

// Videos and pictures made by the real ffmpeg from its lavfi sources.
void make_media(const fs::path& path, const std::string& colour = "red") {
  fs::create_directories(path.parent_path());
  testkit::RunOptions opts;
  opts.timeout = std::chrono::milliseconds(60000);
  // The full path goes past the wrapper that Pictures::ffmpeg puts on PATH, so making media never
  // adds to runs(). A .png gets one frame, other names three.
  auto r = testkit::run_process("/usr/bin/ffmpeg",
                                {"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                 "color=c=" + colour + ":s=64x36:d=0.2", "-frames:v",
                                 path.extension() == ".png" ? "1" : "3", path.string()},
                                {{"PATH", "/usr/bin:/bin"}}, opts);
  ASSERT_EQ(r.status, 0) << r.err;
}

// `box` has to stay ahead of the paths: assets, tmp and log are built from box.root by
// initialisers that run in order of declaration.
struct Pictures : ::testing::Test {
  testkit::Sandbox box;
  testkit::ScopedEnv env;
  fs::path assets = box.root / "theme/assets";
  fs::path tmp = box.root / "tmp";
  fs::path log = box.root / "ffmpeg.log";
  void SetUp() override {
    fs::create_directories(tmp);
    // video_frame makes its folder under the temporary directory, so pointing that here lets
    // tmp_empty() reveal a folder that was not removed.
    env.set("TMPDIR", tmp.c_str());
    env.set("PATH", (box.bin.string() + ":/usr/bin:/bin").c_str());
  }
  // ffmpeg on PATH as a wrapper that logs each run, or a fake script.
  void ffmpeg(const std::string& body = "") {
    // With an empty body the script execs the real ffmpeg with its arguments unchanged, so output
    // and exit status are the real ones. A given body runs instead, after the same log line, so
    // fake runs count too.
    testkit::write_file(box.bin / "ffmpeg",
                        "#!/bin/sh\necho run >> '" + log.string() + "'\n" + (body.empty() ? "exec /usr/bin/ffmpeg \"$@\"\n" : body),
                        fs::perms(0755));
  }
  // A missing log counts as 0 runs, which lets a test restart the count by removing the file.
  int runs() const { return fs::exists(log) ? static_cast<int>(testkit::split_lines(testkit::read_file(log)).size()) : 0; }
  bool tmp_empty() const { return fs::is_empty(tmp); }
};

TEST_F(Pictures, CopiesCarryTheSourcesTimeAndAreSkippedWhenCurrent) {
  fs::path src = box.root / "wall.png";
  testkit::write_file(src, "AAAA", fs::perms(0600));
  set_mtime(src, 1700000000, 123456789);
  // The login screen reads them as another user, whatever the umask.
  const mode_t mask = ::umask(077);
  EXPECT_EQ(printed([&] { EXPECT_TRUE(copy_asset(assets.string(), src.string(), "background.png")); }), "");
  ::umask(mask);
  // Under mask 077 a plain mkdir would give 0700 and a new file 0600, and the source itself is
  // 0600. Getting 0755 and 0644 therefore takes modes set explicitly, for the parent theme folder
  // as well.
  for (const fs::path& dir : {assets, assets.parent_path()}) EXPECT_EQ(testkit::lstat_of(dir).st_mode & 07777, 0755u);
  fs::path target = assets / "background.png";
  EXPECT_EQ(testkit::read_file(target), "AAAA");
  EXPECT_EQ(testkit::lstat_of(target).st_mode & 07777, 0644u);
  EXPECT_EQ(mtime(target).tv_sec, 1700000000);
  EXPECT_EQ(mtime(target).tv_nsec, 123456789);

  // Same size and second, other bytes: current, not copied.
  testkit::write_file(src, "BBBB");
  // Moving the nanoseconds from 123456789 to 5 within the same second must not count as a change.
  set_mtime(src, 1700000000, 5);
  EXPECT_TRUE(copy_asset(assets.string(), src.string(), "background.png"));
  EXPECT_EQ(testkit::read_file(target), "AAAA");
  set_mtime(src, 1700000001, 5);
  EXPECT_TRUE(copy_asset(assets.string(), src.string(), "background.png"));
  EXPECT_EQ(testkit::read_file(target), "BBBB");

  // A planted link is replaced, and what it led to stays.
  fs::path elsewhere = box.root / "secret";
  testkit::write_file(elsewhere, "keep");
  fs::remove(target);
  fs::create_symlink(elsewhere, target);
  EXPECT_TRUE(copy_asset(assets.string(), src.string(), "background.png"));
  // is_symlink looks at the name itself. Together with the unchanged text in `elsewhere` it shows
  // that the copy took the link's place and was not written through it.
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(testkit::read_file(target), "BBBB");
  EXPECT_EQ(testkit::read_file(elsewhere), "keep");

  // A source that cannot be read leaves the old picture and no temporary.
  fs::path fifo = box.root / "fifo.png";
  // A plain blocking open of a fifo without a writer would wait forever, so the copy has to refuse
  // it at once; the refusal is reported as EINVAL, 22.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  EXPECT_EQ(printed([&] { EXPECT_FALSE(copy_asset(assets.string(), fifo.string(), "background.png")); }),
            "[sddm-pixel] Copy to " + target.string() + " failed: Invalid argument (os error 22)\n");
  EXPECT_EQ(testkit::read_file(target), "BBBB");
  EXPECT_EQ(std::distance(fs::directory_iterator(assets), fs::directory_iterator()), 1);

  // A folder that cannot be made.
  testkit::write_file(box.root / "file", "");
  EXPECT_EQ(printed([&] { EXPECT_FALSE(copy_asset((box.root / "file/sub").string(), src.string(), "x.png")); }),
            "[sddm-pixel] Cannot create " + (box.root / "file/sub").string() + ": Not a directory (os error 20)\n");
}

TEST_F(Pictures, VideosAreCutOnceThroughFfmpeg) {
  ffmpeg();
  // The names cover an upper-case extension and the image formats gif and webp, which must take
  // the same way through ffmpeg as the video formats.
  for (const char* name : {"clip.mp4", "CLIP.MP4", "anim.gif", "clip.webm", "still.webp"}) {
    fs::path video = box.root / "media" / name;
    make_media(video);
    set_mtime(video, 1700000100, 0);
    // Without the old picture the first call has to cut, and without the log the count starts from
    // 0 again for this name.
    fs::remove_all(assets);
    fs::remove(log);
    EXPECT_EQ(printed([&] { EXPECT_TRUE(update_picture(assets.string(), video.string(), "background.png")) << name; }), "");
    fs::path target = assets / "background.png";
    // A PNG file starts with the byte 0x89, so the letters sit at offsets 1 to 3. They show that a
    // converted frame was placed and not the clip itself.
    EXPECT_EQ(testkit::read_file(target).substr(1, 3), "PNG") << name;
    // The picture carries the video's time, not that of the cut, so the next call can recognise it
    // as current.
    EXPECT_EQ(mtime(target).tv_sec, 1700000100) << name;
    EXPECT_EQ(runs(), 1) << name;
    EXPECT_TRUE(update_picture(assets.string(), video.string(), "background.png"));
    EXPECT_EQ(runs(), 1) << name << ": an unchanged video is not cut again";
    set_mtime(video, 1700000200, 0);
    EXPECT_TRUE(update_picture(assets.string(), video.string(), "background.png"));
    EXPECT_EQ(runs(), 2) << name << ": a touched video is";
    EXPECT_TRUE(tmp_empty()) << name;
  }
}

TEST_F(Pictures, FrameFailuresKeepTheOldPicture) {
  fs::path video = box.root / "clip.mp4";
  make_media(video);
  testkit::write_file(assets / "background.png", "old");
  set_mtime(assets / "background.png", 1600000000, 0);
  const std::string config = R"({"background": {"wallpaperPath": "file://)" + video.string() + R"("}})";

  // No ffmpeg at all.
  env.set("PATH", box.bin.c_str());
  EXPECT_EQ(printed([&] { wallpaper(assets.string(), parse(config)); }),
            "[sddm-pixel] ffmpeg not found \xe2\x80\x94 cannot extract video frame\n"
            "[sddm-pixel] Keeping the existing picture (video, no frame)\n"
            "[sddm-pixel] No wallpaper path found, keeping existing background\n");
  env.set("PATH", (box.bin.string() + ":/usr/bin:/bin").c_str());

  struct {
    const char* name;
    std::string body;
    std::string out;
  } cases[] = {
      {"exits 1", "exit 1\n", "[sddm-pixel] Keeping the existing picture (video, no frame)\n"},
      {"writes nothing", "exit 0\n", "[sddm-pixel] Keeping the existing picture (video, no frame)\n"},
      {"never exits", "exec sleep 30\n",
       "[sddm-pixel] ffmpeg error: timed out after 15 seconds\n"
       "[sddm-pixel] Keeping the existing picture (video, no frame)\n"},
  };
  // Shortens the limit so that the sleeping script is stopped long before its 30 seconds; the
  // message still says 15. That script uses exec so that the process to stop is the sleep itself,
  // not a shell with a child.
  env.set("NEXIL_TEST_ACTION_LIMIT_MS", "300");
  for (const auto& c : cases) {
    ffmpeg(c.body);
    EXPECT_EQ(printed([&] { EXPECT_FALSE(update_picture(assets.string(), video.string(), "background.png")); }), c.out)
        << c.name;
    EXPECT_EQ(testkit::read_file(assets / "background.png"), "old") << c.name;
    EXPECT_TRUE(tmp_empty()) << c.name << ": the frame folder is gone";
  }
}

TEST_F(Pictures, TheWallpaperAndLayoutSteps) {
  ffmpeg();
  fs::path still = box.root / "wall.png";
  make_media(still, "blue");
  // In the ferrow cases the main path is /missing.png, so a picture can appear only when ferrow's
  // own path was read. A null useMainWallpaper counts as off and true as on.
  struct {
    const char* name;
    std::string config;
    bool placed;
  } cases[] = {
      {"file:// removed", R"({"background": {"wallpaperPath": "file://)" + still.string() + R"("}})", true},
      {"bare file://", R"({"background": {"wallpaperPath": "file://"}})", false},
      {"not a string", R"({"background": {"wallpaperPath": 5}})", false},
      {"ferrow's own wallpaper",
       R"({"panelFamily": "ferrow", "background": {"wallpaperPath": "/missing.png"}, "ferrows": {"background": {"useMainWallpaper": null, "wallpaperPath": ")" +
           still.string() + R"("}}})",
       true},
      {"ferrow using the main one",
       R"({"panelFamily": "ferrow", "background": {"wallpaperPath": "/missing.png"}, "ferrows": {"background": {"useMainWallpaper": true, "wallpaperPath": ")" +
           still.string() + R"("}}})",
       false},
  };
  for (const auto& c : cases) {
    fs::remove_all(assets);
    std::string out = printed([&] { wallpaper(assets.string(), parse(c.config)); });
    EXPECT_EQ(out, c.placed ? "" : "[sddm-pixel] No wallpaper path found, keeping existing background\n") << c.name;
    EXPECT_EQ(fs::exists(assets / "background.png"), c.placed) << c.name;
  }
  EXPECT_EQ(runs(), 0) << "a still wallpaper is copied, not cut";

  // The layout picture goes through ffmpeg, still or not; other
  // extensions and missing files place nothing, silently.
  fs::path avi = box.root / "pic.avi", tiff = box.root / "pic.TIFF";
  // Both files exist, so they are turned down for their extension, before ffmpeg is run.
  testkit::write_file(avi, "x");
  testkit::write_file(tiff, "x");
  for (const fs::path& p : {avi, tiff, box.root / "missing.png"})
    EXPECT_EQ(printed([&] { EXPECT_FALSE(layout_picture(assets.string(), p.string())); }), "") << p;
  EXPECT_EQ(runs(), 0);
  EXPECT_TRUE(layout_picture(assets.string(), still.string()));
  EXPECT_EQ(runs(), 1);
  EXPECT_EQ(testkit::read_file(assets / "studio-picture.png").substr(1, 3), "PNG");
  EXPECT_TRUE(tmp_empty());
}

// The brightness lift and its thumbnail against the image package itself.
TEST(SddmLift, MatchesPillowOverTheCorpus) {
  testkit::Sandbox box;
  const fs::path dir = box.root / "corpus";
  fs::create_directories(dir);
  // The grey bytes come from the saved file read back, because JPEG alters the pixels. Each output
  // line holds name, width, height and expected lift. For the white picture the mean is 1.0 and
  // (1.0 - 0.42) * 0.9 = 0.522 is capped to 0.45; the black one falls below zero and is held at
  // 0.0.
  const std::string script = R"PY(
import sys
from PIL import Image
d = sys.argv[1]
def grad(w, h):
    im = Image.new('RGB', (w, h))
    im.putdata([((x * 255) // max(w - 1, 1), (y * 255) // max(h - 1, 1), ((x + y) * 37) % 256) for y in range(h) for x in range(w)])
    return im
cases = {
    'black.png': Image.new('RGB', (320, 200), (0, 0, 0)),
    'white.png': Image.new('RGB', (320, 200), (255, 255, 255)),
    'gradient.png': grad(640, 360),
    'big.png': grad(1920, 1080),
    'exact.png': grad(48, 27),
    'tall.png': grad(48, 500),
    'small.png': grad(7, 3),
    'one.png': Image.new('RGB', (1, 1), (200, 180, 250)),
    'grey.png': grad(300, 170).convert('L'),
    'photo.jpg': grad(800, 450),
}
for name, im in cases.items():
    path = d + '/' + name
    if name.endswith('.jpg'):
        im.save(path, quality=90)
    else:
        im.save(path)
    grey = Image.open(path).convert('RGB').convert('L')
    open(path + '.grey', 'wb').write(grey.tobytes())
    thumb = grey.resize((48, 27), Image.BICUBIC)
    open(path + '.thumb', 'wb').write(thumb.tobytes())
    mean = sum(thumb.getdata()) / 1296 / 255
    lift = max(min((mean - 0.42) * 0.9, 0.45), 0.0)
    print(name, grey.size[0], grey.size[1], repr(float('%.2f' % lift)))
)PY";
  testkit::RunOptions opts;
  opts.timeout = std::chrono::milliseconds(120000);
  auto r = testkit::run_process(testkit::kPython, {"python3", "-c", script, dir.string()},
                                {{"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"}}, opts);
  ASSERT_EQ(r.status, 0) << r.err;
  auto lines = testkit::split_lines(r.out);
  ASSERT_EQ(lines.size(), 10u) << r.out;
  for (const std::string& line : lines) {
    auto w = testkit::words(line);
    ASSERT_EQ(w.size(), 4u);
    const fs::path path = dir / w[0];
    EXPECT_EQ(pyrt::str_of(lift(path.string())), w[3]) << w[0];
    std::size_t rows = 0;
    std::size_t width = std::stoul(w[1]), height = std::stoul(w[2]);
    std::string thumb = thumbnail(testkit::read_file(path.string() + ".grey"), width, height, &rows);
    EXPECT_EQ(thumb, testkit::read_file(path.string() + ".thumb")) << w[0];
    // The row count is checked for pictures resized in both directions, which leaves out exact.png
    // and tall.png. The vertical windows decide which rows the horizontal pass needs: for 1080
    // rows reduced to 27 the first starts at 0 and the last ends at 1080, so 1080 rows are
    // expected.
    if (width != 48 && height != 27) {
      auto v = pillow_bicubic::coeffs(height, 27);
      EXPECT_EQ(rows, v.back().start + v.back().weights.size() - v.front().start) << w[0];
    }
  }
  // The integer 0 prints as "0" while a measured black picture prints as "0.0", so the text tells
  // an undecodable image from a dark one.
  EXPECT_EQ(pyrt::str_of(lift((dir / "missing.png").string())), "0");
  testkit::write_file(dir / "broken.png", "\x89PNG nothing");
  EXPECT_EQ(pyrt::str_of(lift((dir / "broken.png").string())), "0");
}

TEST(SddmLift, OrientedAndSixteenBitBackgroundsReadAsOpenCvReadsThem) {
  // The lift of a JPEG with EXIF orientation 6 and of a 16-bit PNG equals
  // the lift of the pixels cv2.imread gives for them, saved losslessly.
  testkit::Sandbox box;
  const fs::path dir = box.root / "corpus";
  fs::create_directories(dir);
  const std::string script = R"PY(
import sys
import cv2
import numpy as np
from PIL import Image
d = sys.argv[1]
y, x = np.mgrid[0:270, 0:480]
rgb = np.stack([(x * 255) // 479, (y * 255) // 269, ((x // 60 + y // 45) % 2) * 255], -1).astype(np.uint8)
rgb[:90, :160] = 255
ex = Image.Exif()
ex[274] = 6
Image.fromarray(rgb).save(d + "/oriented.jpg", quality=92, exif=ex.tobytes())
cv2.imwrite(d + "/deep.png", (rgb.astype(np.uint16) * 257 + (x % 199).astype(np.uint16)[..., None]))
for name in ("oriented.jpg", "deep.png"):
    cv2.imwrite(d + "/" + name + ".ref.png", cv2.imread(d + "/" + name, cv2.IMREAD_COLOR))
)PY";
  testkit::RunOptions opts;
  opts.timeout = std::chrono::milliseconds(120000);
  auto r = testkit::run_process(testkit::kPython, {"python3", "-c", script, dir.string()},
                                {{"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"}}, opts);
  ASSERT_EQ(r.status, 0) << r.err;
  // Orientation 6 means a quarter turn, so the 480 x 270 JPEG is seen as 270 x 480 and its
  // thumbnail is made of other samples.
  for (const char* name : {"oriented.jpg", "deep.png"}) {
    const std::string picture = (dir / name).string();
    const std::string lifted = pyrt::str_of(lift(picture));
    EXPECT_EQ(lifted, pyrt::str_of(lift(picture + ".ref.png"))) << name;
    // Two pictures that both failed to decode would also compare equal, as "0"; this rules that
    // out.
    EXPECT_NE(lifted, "0") << name;
  }
}

}  // namespace
}  // namespace accel::sddm
