/*
 * Checks how a recorder turns settings into command-line arguments, how it picks audio sources and
 * the focused output, and how record words and socket paths are read. Most tests walk a table:
 * each row is put into a freshly built recorder or passed to a free function, and the answer is
 * compared as plain text. Outside help is replaced: compositors are shell scripts in a sandbox,
 * and audio devices are names filled in by hand. The settings test also runs a Go program on the
 * same input and expects the same text from both sides.
 */
#include "nexil/cmd/record.h"

#include <gtest/gtest.h>

#include "tests/fixtures/go/oracle.h"
#include "tests/testkit/script_fake.h"
#include "tests/testkit/testkit.h"

namespace nexil::cmd {
namespace {

using V = std::vector<std::string>;

// Wraps the given object under the ScreenRecord key, so that each case passes through the real
// settings reader and not straight into cfg. The environment's PATH names a directory that is not
// expected to exist, which keeps installed programs out of the result. The default encoder set
// stands for a GPU with both h264 and hevc.
recorder withSettings(const std::string& screenRecord, std::set<std::string> encoders = {"h264", "hevc"}) {
  recorder r;
  r.cfg = screenRecordSettings("{\"ScreenRecord\": " + screenRecord + "}");
  r.encoders = std::move(encoders);
  r.e = session::NewEnv({"PATH=/nonexistent"});
  return r;
}

// The 18 video elements after -o PATH, as "-f 60 -k hevc ...".
std::string video(const recorder& r) {
  // An empty audio spec keeps the audio options out of the list, so what follows the path is video
  // options alone.
  V a = r.args("/v/x.mp4", "");
  std::string out;
  // Starts at 2 to step over -o and the path. The space is added from the second kept element on,
  // so the text has no leading blank to upset the comparison.
  for (std::size_t i = 2; i < a.size(); ++i) out += (i > 2 ? " " : "") + a[i];
  return out;
}

// Each row pins one rule of the argument builder. A videoQuality counts only with the custom
// preset: ultra alone still gives high, while the master preset gives ultra even beside medium.
// Bad numbers fall back instead of being clamped, so fps 241 and 0 both give 60, and a cbr rate of
// 50 gives 12000. A codec the encoder set lacks is replaced, as av1 becomes hevc here. With
// h264_software as the sole encoder, the fallback setting decides between cpu and gpu.
TEST(RecorderArgs, Table) {
  struct Case {
    std::string settings;
    std::set<std::string> encoders;
    std::string want;
  };
  const std::set<std::string> gpu = {"h264", "hevc"};
  // Shared by the rows that leave frame rate mode and pixel format alone; the last row sets both
  // and spells its ending out.
  const std::string tail = " -fm vfr -pixfmt yuv420";
  const Case cases[] = {
      {"{}", gpu, "-f 60 -k hevc -encoder gpu -fallback-cpu-encoding yes -bm qp -q high" + tail},
      {R"({"videoQuality":"ultra"})", gpu, "-f 60 -k hevc -encoder gpu -fallback-cpu-encoding yes -bm qp -q high" + tail},
      {R"({"videoQuality":"ultra","qualityPreset":"custom"})", gpu,
       "-f 60 -k hevc -encoder gpu -fallback-cpu-encoding yes -bm qp -q ultra" + tail},
      {R"({"videoQuality":"medium","qualityPreset":"master"})", gpu,
       "-f 60 -k hevc -encoder gpu -fallback-cpu-encoding yes -bm qp -q ultra" + tail},
      {R"({"qualityPreset":"compact"})", gpu, "-f 60 -k hevc -encoder gpu -fallback-cpu-encoding yes -bm qp -q medium" + tail},
      {R"({"bitrateMode":"cbr","videoBitrateKbps":8000})", gpu,
       "-f 60 -k hevc -encoder gpu -fallback-cpu-encoding yes -bm cbr -q 8000" + tail},
      {R"({"bitrateMode":"cbr","videoBitrateKbps":50})", gpu,
       "-f 60 -k hevc -encoder gpu -fallback-cpu-encoding yes -bm cbr -q 12000" + tail},
      {R"({"bitrateMode":"cbr","videoBitrateKbps":8000.5})", gpu,
       "-f 60 -k hevc -encoder gpu -fallback-cpu-encoding yes -bm cbr -q 12000" + tail},
      {R"({"bitrateMode":"CBR"})", gpu, "-f 60 -k hevc -encoder gpu -fallback-cpu-encoding yes -bm qp -q high" + tail},
      {R"({"fps":241})", gpu, "-f 60 -k hevc -encoder gpu -fallback-cpu-encoding yes -bm qp -q high" + tail},
      {R"({"fps":0})", gpu, "-f 60 -k hevc -encoder gpu -fallback-cpu-encoding yes -bm qp -q high" + tail},
      {R"({"fps":"abc"})", gpu, "-f 60 -k hevc -encoder gpu -fallback-cpu-encoding yes -bm qp -q high" + tail},
      {R"({"fps":240})", gpu, "-f 240 -k hevc -encoder gpu -fallback-cpu-encoding yes -bm qp -q high" + tail},
      {R"({"fps":"+030"})", gpu, "-f 30 -k hevc -encoder gpu -fallback-cpu-encoding yes -bm qp -q high" + tail},
      {R"({"videoCodec":"h264_vaapi"})", gpu, "-f 60 -k h264 -encoder gpu -fallback-cpu-encoding yes -bm qp -q high" + tail},
      {R"({"videoCodec":"hevc_nvenc"})", gpu, "-f 60 -k hevc -encoder gpu -fallback-cpu-encoding yes -bm qp -q high" + tail},
      {R"({"videoCodec":"av1"})", gpu, "-f 60 -k hevc -encoder gpu -fallback-cpu-encoding yes -bm qp -q high" + tail},
      {R"({"videoCodec":"libx264"})", {"h264", "hevc", "av1"},
       "-f 60 -k av1 -encoder gpu -fallback-cpu-encoding yes -bm qp -q high" + tail},
      {R"({"videoCodec":"libx265"})", gpu, "-f 60 -k hevc -encoder gpu -fallback-cpu-encoding yes -bm qp -q high" + tail},
      {R"({"accelerationMode":"software"})", gpu, "-f 60 -k h264 -encoder cpu -fallback-cpu-encoding yes -bm qp -q high" + tail},
      {R"({"enableFallback":false})", {"h264_software"},
       "-f 60 -k h264 -encoder gpu -fallback-cpu-encoding no -bm qp -q high" + tail},
      {R"({"enableFallback":"TRUE"})", {"h264_software"},
       "-f 60 -k h264 -encoder cpu -fallback-cpu-encoding yes -bm qp -q high" + tail},
      {R"({"pixelFormat":"yuv444p","frameRateMode":"cfr"})", gpu,
       "-f 60 -k hevc -encoder gpu -fallback-cpu-encoding yes -bm qp -q high -fm cfr -pixfmt yuv444"},
  };
  for (const auto& c : cases) {
    // The settings text is streamed into the failure message, because the rows share one assertion
    // and could not be told apart otherwise.
    EXPECT_EQ(video(withSettings(c.settings, c.encoders)), c.want) << c.settings;
  }
  recorder r = withSettings("{}");
  // A non-empty audio spec adds -a, -ac and -ab after the video options, with aac and 192 as the
  // defaults.
  V full = r.args("/v/x.mp4", "device:SINK.monitor");
  EXPECT_EQ(full, (V{"-o", "/v/x.mp4", "-f", "60", "-k", "hevc", "-encoder", "gpu", "-fallback-cpu-encoding", "yes", "-bm",
                     "qp", "-q", "high", "-fm", "vfr", "-pixfmt", "yuv420", "-a", "device:SINK.monitor", "-ac", "aac", "-ab",
                     "192"}));
  V opus = withSettings(R"({"audioCodec":"libopus","audioBitrateKbps":600})").args("/p", "device:x");
  // Looks at the last four elements alone: libopus is passed on as opus, and a bitrate of 600 is
  // refused in favour of the default 192.
  EXPECT_EQ(V(opus.end() - 4, opus.end()), (V{"-ac", "opus", "-ab", "192"}));
}

// The number formatting has to match Go's, so the expected text comes from a Go program fed the
// same document. The section key is spelled in lower case here and in mixed case elsewhere, which
// shows that its case does not matter.
TEST(RecorderSettings, ValuesAsGoPrintsThem) {
  const std::string config =
      R"({"other": 1, "screenrecord": {"fps": 60, "half": 0.5, "kbps": 12000, "big": 1000000, "tiny": 0.00001,)"
      R"( "s": "", "t": true, "n": null, "list": [1, "a"], "obj": {"b": 2, "a": [1]}, "huge": 123456789012}})";
  std::string go = testkit::go_run("recorder_settings.go", config);
  recorder r;
  r.cfg = screenRecordSettings(config);
  std::string ours;
  std::vector<std::string> keys;
  for (auto it = r.cfg.begin(); it != r.cfg.end(); ++it) keys.push_back(it.key());
  // Both sides are compared as one text, so the order of the lines counts; sorting fixes it
  // whatever order the object yields.
  std::sort(keys.begin(), keys.end());
  for (const auto& k : keys) ours += k + "\t" + goValueText(r.cfg[k]) + "\n";
  EXPECT_EQ(ours, go);
  EXPECT_EQ(r.v("fps", "x"), "60");
  // Go prints a float64 of 1000000 in exponent form. The text matters later: recorderNumber does
  // not take 1e+06 as an integer and gives the default.
  EXPECT_EQ(r.v("big", "x"), "1e+06");
  // A null member counts as absent, so the caller's default is used just as for a missing key.
  EXPECT_EQ(r.v("n", "default"), "default");
  EXPECT_EQ(r.v("missing", "default"), "default");

  // Documents that do not decode, or hold no object, give the defaults.
  for (const std::string doc : {R"({"ScreenRecord": 5})", R"({"ScreenRecord": {"fps": 1e400}})", "[1]", "nope",
                                R"({"ScreenRecord": null})", R"({"ScreenRecord": {"a": 1}, "SCREENRECORD": "x"})"}) {
    // The cases cover a section that is no object, a number too large for a double, an array at
    // the top, text that is not JSON, and null. In the last one a second spelling of the key holds
    // a string, and that discards the good object before it too.
    EXPECT_EQ(screenRecordSettings(doc), nlohmann::json::object()) << doc;
    std::string go = testkit::go_run("recorder_settings.go", doc);
    // The Go side may either report an error or print no members; both correspond to the empty
    // object here.
    EXPECT_TRUE(go == "error\n" || go.empty()) << doc << ": " << go;
  }
  // Members of several spellings merge, the later ones winning.
  auto merged = screenRecordSettings(R"({"ScreenRecord": {"a": 1, "b": 1}, "screenRECORD": {"b": 2}})");
  EXPECT_EQ(merged, nlohmann::json::parse(R"({"a": 1, "b": 2})"));
}

// The result is the integer in plain decimal form, so +60 and 060 both become 60. Text that is no
// integer or lies outside low to high gives the default, never the nearest bound: 0 with a range
// of 1 to 240 gives 60, and a twenty-digit number that fits no long long gives 3.
TEST(RecorderSettings, Numbers) {
  struct Case {
    std::string text;
    int def;
    long long low, high;
    std::string want;
  };
  const Case cases[] = {{"60", 60, 1, 240, "60"},    {"+60", 60, 1, 240, "60"},  {"060", 60, 1, 240, "60"},
                        {"-5", 7, -10, 10, "-5"},   {"0", 60, 1, 240, "60"},    {"1e+06", 1280, 1, 2000000, "1280"},
                        {"8000.5", 12000, 100, 200000, "12000"}, {"", 3, 1, 5, "3"}, {"99999999999999999999", 3, 1, 5, "3"}};
  for (const auto& c : cases) EXPECT_EQ(recorderNumber(c.text, c.def, c.low, c.high), c.want) << c.text;
}

// The selection "X,Y WxH" is turned into "WxH+X+Y" with its digits kept as written: 007 stays 007,
// and an offset of -5 gives "+-5". A zero width, a trailing space and an empty text are invalid
// geometry. Numbers that are well formed but too big get their own error; -2147483649 is one below
// the smallest 32-bit integer.
TEST(RecorderRegion, Geometry) {
  struct Case {
    std::string selection;
    std::expected<std::string, std::string> want;
  };
  const Case cases[] = {
      {"10,20 300x200", "300x200+10+20"},
      {"-5,10 100x50", "100x50+-5+10"},
      {"007,0 1x1", "1x1+007+0"},
      {"10,10 0x50", std::unexpected("selection cancelled or invalid geometry")},
      {"10,10 50x50 ", std::unexpected("selection cancelled or invalid geometry")},
      {"", std::unexpected("selection cancelled or invalid geometry")},
      {"0,0 99999999999x10", std::unexpected("region out of range")},
      {"-2147483649,0 1x1", std::unexpected("region out of range")},
  };
  // Comparing the expected objects checks the value or the error text, whichever the row holds.
  for (const auto& c : cases) EXPECT_EQ(gsrRegion(c.selection), c.want) << c.selection;
}

// With a default sink, its name plus ".monitor" must be among the sources; if it is missing the
// mode is none, even when a microphone exists. With no default sink the first monitor is taken,
// a.monitor in the table. A default source that is itself a monitor is passed over for a real
// input, so x.monitor gives way to mic. An unknown audioMode such as MIC acts like the default.
TEST(RecorderAudio, Resolution) {
  struct Case {
    const char* what;
    std::string settings;
    std::vector<std::string> sources;
    std::string sink, source;
    bool sound;
    std::string spec, mode;
  };
  const std::vector<std::string> both = {"alsa_output.pci.monitor", "alsa_input.usb-mic"};
  const Case cases[] = {
      {"defaults", "{}", both, "alsa_output.pci", "alsa_input.usb-mic", true, "device:alsa_output.pci.monitor", "system"},
      {"no sound", "{}", both, "alsa_output.pci", "", false, "", "none"},
      {"MIC is not a word", R"({"audioMode":"MIC"})", both, "alsa_output.pci", "", true, "device:alsa_output.pci.monitor",
       "system"},
      {"both", R"({"audioMode":"mixed"})", both, "alsa_output.pci", "alsa_input.usb-mic", true,
       "device:alsa_output.pci.monitor|device:alsa_input.usb-mic", "both"},
      {"legacy microphone", R"({"audioSource":"alsa_input.usb-mic"})", both, "", "", true, "device:alsa_input.usb-mic",
       "microphone"},
      {"legacy monitor", R"({"audioSource":"alsa_output.pci.monitor"})", both, "other", "", true,
       "device:alsa_output.pci.monitor", "system"},
      {"missing monitor", "{}", {"alsa_input.usb-mic"}, "alsa_output.pci", "alsa_input.usb-mic", true, "", "none"},
      {"no default sink", "{}", {"a.monitor", "b.monitor"}, "", "", true, "device:a.monitor", "system"},
      {"monitor source is no microphone", R"({"audioMode":"microphone"})", {"x.monitor", "mic"}, "", "x.monitor", true,
       "device:mic", "microphone"},
      {"off", R"({"audioMode":"silent"})", both, "alsa_output.pci", "", true, "", "none"},
  };
  for (const auto& c : cases) {
    recorder r = withSettings(c.settings);
    // Set after the settings are read, so it holds for each row whatever its settings say.
    r.cfg["showNotifications"] = false;
    r.sources = c.sources;
    r.sink = c.sink;
    r.source = c.source;
    // Comes after the source list and both defaults are filled in from the row, and before audio
    // is asked for the spec.
    r.resolveAudio();
    auto [spec, mode] = r.audio(c.sound);
    EXPECT_EQ(spec, c.spec) << c.what;
    EXPECT_EQ(mode, c.mode) << c.what;
  }
}

// Keys are matched without regard to case, as NAME and FOCUSED show. From a list the focused entry
// is taken. Jay's reply is searched for connectors whose output is not null: one gives its name,
// two leave the choice open and give an empty text. A desktop outside the supported ones gives an
// empty text as well.
TEST(RecorderFocus, Compositors) {
  testkit::Sandbox box;
  struct Case {
    std::string desktop, program, answer, want;
  };
  const Case cases[] = {
      {"niri", "niri", R"({"NAME":"DP-1"})", "DP-1"},
      {"niri", "niri", "not json", ""},
      {"Hyprland", "hyprctl", R"([{"name":"A","focused":false},{"Name":"B","FOCUSED":true}])", "B"},
      {"umbriel", "umbriel", R"([{"name":"U","focused":true}])", "U"},
      {"jay", "jay", R"({"drm_devices":[{"connectors":[{"name":"J1","output":{}},{"name":"J2","output":null}]}]})", "J1"},
      {"jay", "jay", R"({"drm_devices":[{"connectors":[{"name":"J1","output":{}}]},{"connectors":[{"name":"J2","output":1}]}]})",
       ""},
      {"sway", "sway", "{}", ""},
  };
  for (const auto& c : cases) {
    // The answer sits between single quotes in the script, so a row's text must not contain one. A
    // later row for the same program replaces the earlier script.
    testkit::script_fake(box.bin / c.program, "#!/bin/sh\nprintf '%s\\n' '" + c.answer + "'\n");
    recorder r;
    // PATH holds the sandbox directory alone, so the fake answers even where the real compositor
    // is installed.
    r.e = session::NewEnv({"PATH=" + box.bin.string(), "XDG_CURRENT_DESKTOP=" + c.desktop});
    EXPECT_EQ(r.focusedOutput(), c.want) << c.desktop << " " << c.answer;
  }
}

TEST(RecordWords, Parse) {
  struct Case {
    V args;
    std::string error;
    // Expected to be true when --probe-capabilities stands before the word that fails; the last
    // two rows differ in that order alone.
    bool probeFirst = false;
  };
  const Case cases[] = {
      {{"--fullscreen", "--region", "1,1 2x2"}, "choose fullscreen or region"},
      {{"--output"}, "missing value for --output"},
      {{"--region", ""}, "missing value for --region"},
      {{"--verbose"}, "unknown recorder option \"--verbose\""},
      {{"--probe-capabilities", "bad\"x"}, "unknown recorder option \"bad\\\"x\"", true},
      {{"bad", "--probe-capabilities"}, "unknown recorder option \"bad\"", false},
  };
  for (const auto& c : cases) {
    // Reset for each row, so a true left by one row cannot satisfy the next.
    bool probeFirst = false;
    auto w = parseRecord(c.args, &probeFirst);
    // Has to stop the test here, since reading the error of a successful parse on the next line
    // would be undefined.
    ASSERT_FALSE(w) << testing::PrintToString(c.args);
    EXPECT_EQ(w.error(), c.error);
    EXPECT_EQ(probeFirst, c.probeFirst) << testing::PrintToString(c.args);
  }
  auto w = parseRecord(V{"--sound", "--region", "1,2 3x4", "--output", "DP-1", "--stop"});
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->sound && w->stop && !w->fullscreen);
  EXPECT_EQ(w->region, "1,2 3x4");
  EXPECT_EQ(w->output, "DP-1");
}

// An absolute WAYLAND_DISPLAY is used by itself after tidying, so /run//x/../wl/ becomes /run/wl.
// A bare name is joined to XDG_RUNTIME_DIR, or to /run/user and the user's id when that is unset.
TEST(RecordSocket, Paths) {
  EXPECT_EQ(recordSocket(session::NewEnv({})), "");
  EXPECT_EQ(recordSocket(session::NewEnv({"WAYLAND_DISPLAY=/run//x/../wl/"})), "/run/wl");
  EXPECT_EQ(recordSocket(session::NewEnv({"WAYLAND_DISPLAY=wayland-1", "XDG_RUNTIME_DIR=/r/"})), "/r/wayland-1");
  EXPECT_EQ(recordSocket(session::NewEnv({"WAYLAND_DISPLAY=wayland-1"})), "/run/user/" + std::to_string(getuid()) + "/wayland-1");
}

}  // namespace
}  // namespace nexil::cmd
