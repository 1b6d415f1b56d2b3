/*
 * Checks the pure steps of a playback build against tables of expected values: reading ffprobe's
 * line, planning a link or an encode, and wording the ffmpeg commands. No program is run and no
 * file is touched, so the paths and the render node are mere text.
 */
#include "accel/media/thumbgen/playback.h"

#include <gtest/gtest.h>

namespace accel::thumbgen {
namespace {

using V = std::vector<std::string>;

// Two groups of rows: those where a bad or missing rate leaves a usable size, and those where the
// size itself is refused. 4294967296 is one past what 32 bits hold.
TEST(PlaybackProbe, Lines) {
  struct Case {
    std::string text;
    std::optional<ProbeLine> want;
  };
  using R = std::pair<std::uint64_t, std::uint64_t>;
  const Case cases[] = {
      {"1920,1080,30/1\n", ProbeLine{1920, 1080, R{30, 1}}},
      {"+1920,+1080,+30/+1\r\nignored\n", ProbeLine{1920, 1080, R{30, 1}}},
      {"1000,1000,60000/1001", ProbeLine{1000, 1000, R{60000, 1001}}},
      {"64,48,0/0\n", ProbeLine{64, 48, std::nullopt}},
      {"64,48\n", ProbeLine{64, 48, std::nullopt}},
      {"64,48,30\n", ProbeLine{64, 48, std::nullopt}},
      {"64,48,x/1,extra\n", ProbeLine{64, 48, std::nullopt}},
      {"0,0\n", std::nullopt},
      {"abc\n", std::nullopt},
      {"64\n", std::nullopt},
      {"4294967296,10\n", std::nullopt},
      {"-1,10\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_probe_line(c.text);
    // ASSERT ends the test on a mismatch, so past it `got` and `want` are both set or both empty
    // and the reads below have values.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
    if (!got) continue;
    EXPECT_EQ(got->width, c.want->width) << c.text;
    EXPECT_EQ(got->height, c.want->height) << c.text;
    EXPECT_EQ(got->rate, c.want->rate) << c.text;
  }
}

TEST(PlaybackPlan, Decisions) {
  struct Case {
    const char* what;
    ProbeLine probe;
    std::uint64_t max_height, max_fps;
    bool glyph;
    bool encode;
    std::uint64_t width, height;
    std::string qp, crf, fps;
  };
  using R = std::pair<std::uint64_t, std::uint64_t>;
  // The first row is linked because 1080 is within 1000 * 115 / 100 = 1150, though its size is
  // still worked out: 1920 * 1000 / 1080 = 1777, raised to 1778. The huge-denominator row needs
  // the 128-bit product: in 64 bits UINT64_MAX * 30 would wrap to UINT64_MAX - 29, below the
  // numerator, and a rate of 1 fps would be capped.
  const Case cases[] = {
      {"fits: a link", {1920, 1080, R{30, 1}}, 1000, 30, false, false, 1778, 1000, "16", "17", ""},
      {"taller", {1920, 1080, R{30, 1}}, 720, 30, false, true, 1280, 720, "16", "17", ""},
      {"faster", {1000, 1000, R{60000, 1001}}, 1080, 30, false, true, 1000, 1000, "16", "17", "fps=30,"},
      {"odd width raised", {1279, 719, std::nullopt}, 400, 0, false, true, 712, 400, "22", "23", ""},
      {"0/0 never caps", {64, 48, std::nullopt}, 1080, 1, false, false, 64, 48, "22", "23", ""},
      {"no frame-rate limit", {64, 48, R{1000, 1}}, 1080, 0, false, false, 64, 48, "22", "23", ""},
      {"glyph", {1920, 1080, R{30, 1}}, 720, 30, true, true, 1280, 720, "24", "25", ""},
      {"huge denominator", {64, 48, R{UINT64_MAX, UINT64_MAX}}, 1080, 30, false, false, 64, 48, "22", "23", ""},
      {"height 1 made 2", {3, 1, std::nullopt}, 1, 0, false, false, 6, 2, "22", "23", ""},
  };
  for (const auto& c : cases) {
    PlaybackPlan p = plan_playback(c.probe, c.max_height, c.max_fps, c.glyph);
    EXPECT_EQ(p.encode, c.encode) << c.what;
    EXPECT_EQ(p.width, c.width) << c.what;
    EXPECT_EQ(p.height, c.height) << c.what;
    EXPECT_EQ(p.qp, c.qp) << c.what;
    EXPECT_EQ(p.crf, c.crf) << c.what;
    EXPECT_EQ(p.fps, c.fps) << c.what;
  }
}

TEST(PlaybackPlan, AttemptWords) {
  PlaybackPlan plan{true, 1280, 720, "16", "17", "fps=30,"};
  const V start = {"-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
  const V end = {"-map", "0:v:0", "-an", "-sn", "-dn", "-fps_mode", "passthrough", "-g", "60", "-movflags", "+faststart",
                 "/w/video.mp4"};
  // Puts the words of one attempt between the shared start and end. The vectors are compared
  // whole, so order counts, as it does for ffmpeg, where options before -i apply to the input.
  auto with = [&](V middle) {
    V v = start;
    v.insert(v.end(), middle.begin(), middle.end());
    v.insert(v.end(), end.begin(), end.end());
    return v;
  };
  EXPECT_EQ(playback_attempt(1, "/dev/dri/renderD128", "/s.mp4", plan, "/w/video.mp4"),
            with({"-hwaccel", "vaapi", "-hwaccel_device", "/dev/dri/renderD128", "-hwaccel_output_format", "vaapi", "-i",
                  "/s.mp4", "-vf", "fps=30,scale_vaapi=w=1280:h=720:format=nv12", "-c:v", "h264_vaapi", "-qp", "16"}));
  EXPECT_EQ(playback_attempt(2, "/dev/dri/renderD128", "/s.mp4", plan, "/w/video.mp4"),
            with({"-vaapi_device", "/dev/dri/renderD128", "-i", "/s.mp4", "-vf",
                  "fps=30,format=nv12,hwupload,scale_vaapi=w=1280:h=720", "-c:v", "h264_vaapi", "-qp", "16"}));
  // The empty node shows that the software attempt works without one, and 17 is the plan's crf
  // where the attempts above use its qp of 16.
  EXPECT_EQ(playback_attempt(3, "", "/s.mp4", plan, "/w/video.mp4"),
            with({"-i", "/s.mp4", "-vf", "fps=30,scale=1280:720:flags=lanczos,format=yuv420p", "-c:v", "libx264", "-preset",
                  "veryfast", "-crf", "17"}));
}

}  // namespace
}  // namespace accel::thumbgen
