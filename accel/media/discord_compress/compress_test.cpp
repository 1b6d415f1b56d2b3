/*
 * Checks option parsing, planning, the ffmpeg argument lists, the reading of probe answers, the
 * text helpers and path resolving by calling the functions directly, so neither ffmpeg nor ffprobe
 * is started. Most tests walk a table of inputs and expected results and attach the input to a
 * failed check. Only the path test touches the file system, inside a sandbox.
 */
#include "accel/media/discord_compress/compress.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "tests/testkit/testkit.h"

namespace accel::discord_compress {
namespace {

namespace fs = std::filesystem;

// The exit a parse ends with, or the parsed options.
struct Parsed {
  // Set when parse_args threw; `args` then still holds its defaults, because the assignment never
  // took place.
  std::optional<Exit> exit;
  Args args;
};
Parsed parse(std::vector<std::string> words) {
  Parsed p;
  try {
    p.args = parse_args(words);
  } catch (const Exit& e) {
    p.exit = e;
  }
  return p;
}

// Spelled out a second time because the command's own constant is private to its source, so a
// change to the usage text has to be made in both places.
constexpr std::string_view kUsageLine =
    "usage: nexil-accel compress-discord --input <video> [--output <mp4>] [--target-mb N] [--json] ...\n";

TEST(CompressArgs, UsageErrors) {
  struct Case {
    std::vector<std::string> words;
    std::string message;
  };
  // Option names must match in full, so "--jsonx" is unknown, and the message for "--bogus=1"
  // names only the part before the "=". "1e19" is a whole number but lies above the 64-bit range,
  // which ends near 9.22e18.
  const Case cases[] = {
      {{}, "the following arguments are required: --input"},
      {{"--json"}, "the following arguments are required: --input"},
      {{"--input", "a", "--target-mb="}, "argument --target-mb: invalid value: ''"},
      {{"--input", "a", "--jsonx"}, "unrecognized arguments: --jsonx"},
      {{"--input", "a", "--bogus=1"}, "unrecognized arguments: --bogus"},
      {{"--input", "a", "clip.mp4"}, "unrecognized arguments: clip.mp4"},
      {{"--input", "a", "--help"}, "unrecognized arguments: --help"},
      {{"--input", "a", "-h"}, "unrecognized arguments: -h"},
      {{"--input"}, "argument --input: expected one argument"},
      {{"--input", "a", "--preset", "Fast"}, "argument --preset: invalid choice: 'Fast'"},
      {{"--input", "a", "--preset", ""}, "argument --preset: invalid choice: ''"},
      {{"--input", "a", "--audio-kbps", "96.5"}, "argument --audio-kbps: invalid value: '96.5'"},
      {{"--input", "a", "--retries", "inf"}, "argument --retries: invalid value: 'inf'"},
      {{"--input", "a", "--nice", "nan"}, "argument --nice: invalid value: 'nan'"},
      {{"--input", "a", "--max-dimension", "1e19"}, "argument --max-dimension: invalid value: '1e19'"},
      {{"--input", "a", "--retries", "1_0"}, "argument --retries: invalid value: '1_0'"},
      {{"--input", "a", "--target-mb", "ten"}, "argument --target-mb: invalid value: 'ten'"},
  };
  for (const auto& c : cases) {
    Parsed p = parse(c.words);
    // An ASSERT, because the checks below dereference the exit.
    ASSERT_TRUE(p.exit) << testing::PrintToString(c.words);
    EXPECT_EQ(p.exit->code, 2);
    EXPECT_EQ(p.exit->message, std::string(kUsageLine) + c.message) << testing::PrintToString(c.words);
  }
}

TEST(CompressArgs, Values) {
  // Mixes both ways of giving a value, a flag with an inline value that is ignored, blanks around
  // a number, and values that begin with a dash.
  Parsed p = parse({"--input", "in.mp4", "--target-mb=8", "--json=yes", "--retries", " 2 ", "--nice", "-3",
                    "--preset", "fast", "--output", "--quiet"});
  ASSERT_FALSE(p.exit);
  EXPECT_EQ(*p.args.input, "in.mp4");
  EXPECT_EQ(p.args.target_mb, 8.0);
  EXPECT_TRUE(p.args.json);
  EXPECT_FALSE(p.args.quiet);  // taken as the output path
  EXPECT_EQ(*p.args.output, "--quiet");
  EXPECT_EQ(p.args.retries, 2);
  EXPECT_EQ(p.args.nice, -3);
  EXPECT_EQ(p.args.preset, "fast");

  // The defaults, and whole numbers in the shortest form the recorder
  // writes its settings in.
  Parsed d = parse({"--input", "x"});
  EXPECT_EQ(d.args.target_mb, 10.0);
  EXPECT_EQ(d.args.safety_margin_mb, 0.5);
  EXPECT_EQ(d.args.audio_kbps, 96);
  EXPECT_EQ(d.args.max_dimension, 1280);
  EXPECT_EQ(d.args.retries, 3);
  EXPECT_EQ(d.args.nice, 5);
  EXPECT_EQ(d.args.preset, "slow");
  // Each integer here is written as a float, and "-0.0" must come out as plain 0. The margin may
  // be infinite, since only the integer options refuse that.
  Parsed n = parse({"--input", "x", "--max-dimension", "1e+06", "--retries", "3.0", "--audio-kbps", "96.0",
                    "--nice", "-0.0", "--target-mb", "1e1", "--safety-margin-mb", "inf", "--target-mb", "8"});
  ASSERT_FALSE(n.exit);
  EXPECT_EQ(n.args.max_dimension, 1000000);
  EXPECT_EQ(n.args.retries, 3);
  EXPECT_EQ(n.args.audio_kbps, 96);
  EXPECT_EQ(n.args.nice, 0);
  EXPECT_EQ(n.args.target_mb, 8.0);  // the last one counts
  EXPECT_TRUE(std::isinf(n.args.safety_margin_mb));
  // Both ends of the range have to be read as integers. As a double the upper one would round to
  // 2^63 and be refused.
  Parsed big = parse({"--input", "x", "--nice", "9223372036854775807", "--retries", "-9223372036854775808"});
  EXPECT_EQ(big.args.nice, INT64_MAX);
  EXPECT_EQ(big.args.retries, INT64_MIN);
}

TEST(CompressPlan, Sizes) {
  EXPECT_EQ(megabytes(10), 10000000);
  EXPECT_EQ(megabytes(std::nan("")), 1);
  // -3,000,000 bytes is raised to the minimum of 1.
  EXPECT_EQ(megabytes(-3), 1);
  EXPECT_EQ(megabytes(1e300), INT64_MAX);
  // 1.5 bytes, cut to 1.
  EXPECT_EQ(megabytes(0.0000015), 1);
}

TEST(CompressPlan, Table) {
  struct Case {
    const char* what;
    std::int64_t budget;
    int attempt;
    Probe probe;
    std::int64_t audio_kbps_asked, max_dimension;
    Plan want;
  };
  // The size stays 0, as plan_attempt does not read it.
  auto probe = [](double duration, std::int64_t w, std::int64_t h, bool audio = true) {
    return Probe{duration, 0, w, h, audio};
  };
  // Budgets chosen for a total bit rate: bytes × 8 / duration.
  const Case cases[] = {
      {"defaults on 60 s", 9500000, 0, probe(60, 1920, 1080), 96, 1280, {1170, 96, 1280, 720}},
      {"100,000 bit/s", 12500, 0, probe(1, 640, 360), 96, 1280, {75, 25, 540, 302}},
      {"50,000 bit/s", 6250, 0, probe(1, 640, 360), 96, 1280, {42, 8, 540, 302}},
      {"no audio stream", 12500, 0, probe(1, 640, 360, false), 96, 1280, {100, 0, 540, 302}},
      {"audio off", 12500, 0, probe(1, 640, 360), 0, 1280, {100, 0, 540, 302}},
      {"no downscale, even", 9500000, 0, probe(60, 1921, 1081), 96, 4000, {1170, 96, 1920, 1080}},
      {"portrait at 500", 62500 + 12000, 0, probe(1, 1080, 1920, false), 96, 1280, {596, 0, 540, 960}},
      {"limit below 240", 9500000, 0, probe(60, 1920, 1080), 96, 100, {1170, 96, 240, 134}},
      {"floor of the total", 1, 0, probe(1000, 64, 48), 96, 1280, {1, 0, 64, 48}},
      {"third retry", 9500000, 3, probe(60, 1280, 720), 96, 1280, {767, 96, 1280, 720}},
  };
  // Two rows worked through: 12,500 bytes in one second are 100,000 bit/s, of which a quarter goes
  // to audio and 75 kbit/s to video. That caps the longer side at 540, so 640x360 shrinks to
  // 540x303 and then to the even 302. One byte over 1000 s is lifted to 1000 bit/s; the 160 meant
  // for audio round down to 0, and video keeps its minimum of 1.
  for (const auto& c : cases) {
    Args a;
    a.audio_kbps = c.audio_kbps_asked;
    a.max_dimension = c.max_dimension;
    Plan p = plan_attempt(c.attempt, c.budget, c.probe, a);
    EXPECT_EQ(p.video_kbps, c.want.video_kbps) << c.what;
    EXPECT_EQ(p.audio_kbps, c.want.audio_kbps) << c.what;
    EXPECT_EQ(p.width, c.want.width) << c.what;
    EXPECT_EQ(p.height, c.want.height) << c.what;
  }
}

TEST(CompressPlan, ArgumentVectors) {
  Args a;
  PassPaths paths{"/usr/bin/ffmpeg", "/v/in.mkv", "/tmp/d/pass-0", "/v/.in.discord.tmp-7.mp4"};
  Probe p{2, 0, 1921, 1081, true};
  Plan plan{1170, 96, 1920, 1080};
  // The part both passes share, written out in order, since the comparison covers the position of
  // every word.
  std::vector<std::string> common = {"/usr/bin/ffmpeg", "-hide_banner", "-nostdin", "-y", "-i", "/v/in.mkv",
                                     "-map", "0:v:0", "-sn", "-c:v", "libx264", "-preset", "slow",
                                     "-b:v", "1170k", "-maxrate", "1170k", "-bufsize", "2340k",
                                     "-pix_fmt", "yuv420p"};
  auto with = [&](std::vector<std::string> rest) {
    std::vector<std::string> v = common;
    v.insert(v.end(), rest.begin(), rest.end());
    return v;
  };
  EXPECT_EQ(pass_args(1, paths, plan, p, a),
            with({"-pass", "1", "-passlogfile", "/tmp/d/pass-0", "-an", "-f", "null", "/dev/null"}));
  EXPECT_EQ(pass_args(2, paths, plan, p, a),
            with({"-pass", "2", "-passlogfile", "/tmp/d/pass-0", "-map", "0:a:0?", "-c:a", "aac", "-b:a", "96k", "-ac",
                  "2", "-map_metadata", "0", "-movflags", "+faststart", "/v/.in.discord.tmp-7.mp4"}));
  // No audio rate although the source has sound: the second pass must then say "-an" and map no
  // audio stream.
  Plan scaled{1170, 0, 1280, 720};
  auto v = pass_args(2, paths, scaled, p, a);
  // The first 21 words are the shared part, so a change to its length has to be followed here.
  std::vector<std::string> tailv(v.begin() + 21, v.end());
  EXPECT_EQ(tailv, (std::vector<std::string>{"-vf", "scale=1280:720:flags=lanczos", "-pass", "2", "-passlogfile",
                                             "/tmp/d/pass-0", "-an", "-map_metadata", "0", "-movflags", "+faststart",
                                             "/v/.in.discord.tmp-7.mp4"}));
}

TEST(CompressProbe, Readings) {
  // The first video stream has width 0 and is passed over, the second supplies the size, and the
  // third comes too late. Numbers given as text are trimmed, and " 640.9 " loses its fraction.
  Probe p = read_probe(
      R"({"streams":[{"codec_type":"audio"},{"codec_type":"video","width":0,"height":5},)"
      R"({"codec_type":"video","width":" 640.9 ","height":480},{"codec_type":"video","width":320,"height":240}],)"
      R"("format":{"duration":" 2.5 "}})");
  EXPECT_EQ(p.duration, 2.5);
  EXPECT_EQ(p.width, 640);
  EXPECT_EQ(p.height, 480);
  EXPECT_TRUE(p.audio);

  struct Case {
    std::string json, error;
  };
  // A duration that is missing, not a number or of the wrong type counts as 0. It is checked
  // before the dimensions, so the empty stream lists still report the duration. A top-level array
  // has no members and fails the same way.
  const Case cases[] = {
      {"not json", "ffprobe returned invalid JSON"},
      {R"({"streams":[{"codec_type":"video","width":64,"height":48}]})", "Could not detect video duration"},
      {R"({"format":{"duration":"abc"},"streams":[]})", "Could not detect video duration"},
      {R"({"format":{"duration":[1]},"streams":[]})", "Could not detect video duration"},
      {R"({"format":{"duration":2},"streams":[{"codec_type":"audio"}]})", "Could not detect video dimensions"},
      {R"({"format":{"duration":2},"streams":[{"codec_type":"video","width":64,"height":"x"}]})",
       "Could not detect video dimensions"},
      {R"([1,2])", "Could not detect video duration"},
  };
  for (const auto& c : cases) {
    try {
      read_probe(c.json);
      // Reached only when nothing was thrown.
      ADD_FAILURE() << c.json;
    } catch (const Exit& e) {
      EXPECT_EQ(e.message, c.error) << c.json;
      EXPECT_EQ(e.code, 1);
    }
  }
}

TEST(CompressText, TailAndJson) {
  // "\r\n" is one line break and a lone "\r" is one too, and the final newline adds no empty line,
  // so the text has four lines.
  EXPECT_EQ(tail("a\nb\r\nc\rd\n", 2), "c\nd");
  EXPECT_EQ(tail("one", 8), "one");
  EXPECT_EQ(tail("", 8), "");
  // The bad byte becomes U+FFFD, three bytes in UTF-8.
  EXPECT_EQ(tail("x\xff\n", 1), "x\xEF\xBF\xBD");
  EXPECT_EQ(to_json({{"a", std::int64_t{-1}}, {"b", std::string("q\"\\\b\f\n\r\t\x01\x1f é")}}),
            R"({"a":-1,"b":"q\"\\\b\f\n\r\t\u0001\u001f é"})");
}

TEST(CompressPaths, StemAndResolve) {
  EXPECT_EQ(file_stem("/a/clip.final.mkv"), "clip.final");
  EXPECT_EQ(file_stem("/a/.hidden"), ".hidden");
  EXPECT_EQ(file_stem("/a/noext"), "noext");
  // The root has no file name, which differs from an empty stem.
  EXPECT_EQ(file_stem("/"), std::nullopt);

  testkit::Sandbox box;
  testkit::ScopedEnv env;
  env.set("HOME", box.home.c_str());
  fs::path real = box.root / "real";
  fs::create_directories(real);
  testkit::write_file(real / "in.mp4", "x");
  fs::create_directory_symlink(real, box.root / "link");
  // The sandbox may itself lie behind a symbolic link, so the expected paths start from its
  // canonical form.
  std::string root = fs::canonical(box.root).string();
  EXPECT_EQ(resolve((box.root / "link/in.mp4").string()), root + "/real/in.mp4");
  EXPECT_EQ(resolve((box.root / "link/new.mp4").string()), root + "/real/new.mp4");
  // Neither the file nor its directory exists, so the path comes back as it was, with the link
  // still in it.
  EXPECT_EQ(resolve((box.root / "link/missing/new.mp4").string()), (box.root / "link/missing/new.mp4").string());
  EXPECT_EQ(resolve("~/x.mp4"), fs::canonical(box.home).string() + "/x.mp4");
  // The working directory belongs to the whole process, so it is put back for the tests that
  // follow.
  fs::path was = fs::current_path();
  fs::current_path(real);
  EXPECT_EQ(resolve("in.mp4"), root + "/real/in.mp4");
  EXPECT_EQ(resolve("sub/x.mp4"), root + "/real/sub/x.mp4");  // joined, not canonical
  fs::current_path(was);
}

}  // namespace
}  // namespace accel::discord_compress
