/*
 * Checks the cava target from its small text and settings readers up to whole runs that write a
 * configuration file. The whole runs build a Fixture: it writes a palette, puts fake cava and
 * pactl programs in place and swaps the process-wide resolver and extractor seams, and the test
 * then compares the file with text put together by block(). Cover extends it with an extractor
 * that counts its calls, so that caching can be observed. Because the seams are shared by the
 * process, fixtures must live one after another, not side by side. The last test hands a written
 * block to the installed cava in a pseudo-terminal.
 */
#include "accel/theming/app_theming/cava_target.h"
#include "accel/theming/app_theming/test_world.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "accel/theming/app_theming/targets.h"
#include "accel/vision/region/script.h"
#include "base/proc.h"
#include "tests/testkit/testkit.h"

namespace accel::cava_target {
namespace {

namespace fs = std::filesystem;

// Ends in a line feed, so text kept after the block starts on a line of its own. The body NEW
// tells it apart from the old bodies in the cases.
constexpr const char* kBlock = "# BEGIN nexil-managed\nNEW\n# END nexil-managed\n";

TEST(CavaBlock, ReplacesRemovesOrAppends) {
  struct Case {
    const char* name;
    std::string text;
    std::string block;
    std::string want;  // the result, or the error's text after "error: "
  };
  const std::string b = kBlock;
  // The first two cases want the same bytes: "a = 1" first gets its missing line feed, then the
  // empty line, while "a = 1\n" gets just the empty line. An empty file gets no empty line before
  // the block. Markers with CRLF endings count as markers and the lines around them keep their
  // CRLF, but a blank after the marker makes it ordinary text, so that case appends instead of
  // reporting an unterminated block.
  const Case cases[] = {
      {"no markers, last line without a line feed", "a = 1", b, "a = 1\n\n" + b},
      {"no markers", "a = 1\n", b, "a = 1\n\n" + b},
      {"empty file", "", b, b},
      {"managed block in place", "x\n# BEGIN nexil-managed\nold\n# END nexil-managed\ny\n", b, "x\n" + b + "y\n"},
      {"legacy pair", "x\n# BEGIN nexil-generated-colors\nold\n# END nexil-generated-colors\ny", b,
       "x\n" + b + "y"},
      {"mismatched end", "# BEGIN nexil-managed\nold\n# END nexil-generated-colors\n", b,
       "error: unmatched Cava theme marker"},
      {"end outside a block", "a\n# END nexil-managed\n", b, "error: unmatched Cava theme marker"},
      {"nested begin", "# BEGIN nexil-managed\n# BEGIN nexil-generated-colors\n", b,
       "error: nested Cava theme markers"},
      {"unterminated", "a\n# BEGIN nexil-managed\nold\n", b, "error: unterminated Cava theme block"},
      {"CRLF markers", "a\r\n# BEGIN nexil-managed\r\nold\r\n# END nexil-managed\r\nb\r\n", b, "a\r\n" + b + "b\r\n"},
      {"trailing blank is no marker", "# BEGIN nexil-managed \nold\n", b, "# BEGIN nexil-managed \nold\n\n" + b},
      {"several blocks: the first takes the place",
       "1\n# BEGIN nexil-generated-colors\nx\n# END nexil-generated-colors\n2\n# BEGIN nexil-managed\ny\n"
       "# END nexil-managed\n3\n",
       b, "1\n" + b + "2\n3\n"},
      {"removal", "a\n# BEGIN nexil-managed\nx\n# END nexil-managed\nb\n# BEGIN nexil-managed\n# END nexil-managed\nc",
       "", "a\nb\nc"},
      {"removal without a block keeps every byte", "a\r\nb", "", "a\r\nb"},
  };
  for (const auto& c : cases) {
    auto got = replace_block(c.text, c.block);
    // The prefix "error: " is 7 characters long, hence substr(7) for the bare message. The case
    // name goes into each message because all the cases share one test body.
    if (c.want.starts_with("error: ")) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().text, c.want.substr(7)) << c.name;
    } else {
      ASSERT_TRUE(got) << c.name << ": " << got.error().text;
      EXPECT_EQ(*got, c.want) << c.name;
    }
  }
}

TEST(CavaSettings, TextAndIntegerReaders) {
  auto settings = jsonvalue::parse(R"({"t":"x","ctl":"a\u0085b","n":null,"b":true,"i":-3,"u":18446744073709551615,
      "f":75.5,"s":"+12","neg":"-9223372036854775808","bad":"12a","sign":"-","big":"9223372036854775808","a":[]})");
  ASSERT_TRUE(settings);
  EXPECT_EQ(*text_setting(*settings, "t", "d"), "x");
  EXPECT_EQ(*text_setting(*settings, "n", "d"), "d");
  EXPECT_EQ(*text_setting(*settings, "missing", "d"), "d");
  EXPECT_EQ(*text_setting(Json("not an object"), "t", "d"), "d");
  // The text reader does not convert: the integer -3 under "i" is an error here, although
  // int_setting accepts a decimal text as a number.
  for (const char* key : {"ctl", "b", "i", "a"}) EXPECT_EQ(text_setting(*settings, key, "").error().text,
                                                           std::string("invalid Cava ") + key);

  EXPECT_EQ(*int_setting(*settings, "i", 0), -3);
  EXPECT_EQ(*int_setting(*settings, "s", 0), 12);
  EXPECT_EQ(*int_setting(*settings, "neg", 0), INT64_MIN);
  EXPECT_EQ(*int_setting(*settings, "n", 7), 7);
  EXPECT_EQ(*int_setting(Json(), "i", 7), 7);
  // 75.5 is refused, not cut to 75, and true is not taken for 1. A lone "-" and digits followed by
  // a letter fail as well, so a text has to be a number from end to end.
  for (const char* key : {"u", "f", "bad", "sign", "big", "b", "a"})
    EXPECT_EQ(int_setting(*settings, key, 0).error().text, std::string("invalid Cava ") + key);
}

// Reports "no source" as a success with an empty optional, which sends input() on to its own pactl
// questions. An error would be passed up instead.
std::optional<Input> no_source(const std::string&, const std::string&) { return std::nullopt; }

// A shell with its generated palette, cava and pactl on PATH.
struct Fixture : app_theming::ThemingWorld {
  // The constructor sets the path but does not create the file, so a test can tell "nothing
  // written" from its absence.
  fs::path cava_config;
  Fixture() {
    cava_config = box.config / "cava/config";
    box.fake("cava");
    // Each run asks pactl three questions, in this order.
    auto pactl = box.fake("pactl");
    // Answers are keyed by call number. Run 0 uses calls 1 to 3 and run 7 uses calls 22 to 24, so
    // one fixture covers eight runs with the same replies. A fourth question per run, or another
    // order, would shift every later answer.
    for (int run = 0; run < 8; ++run)
      pactl.answer_call(3 * run + 1, {.out = "Server Name: pulseaudio\n"})
          .answer_call(3 * run + 2, {.out = ""})
          .answer_call(3 * run + 3, {.out = "alsa_output.test\n"});
    // Nine roles besides the background, one more than the gradient can hold. inverse_primary is
    // the one missing from kEight, which shows that the plain palette source ends with
    // primary_container.
    palette(R"({"background":"#101010","primary":"#aabbcc","tertiary":"#112233","secondary":"#223344",
        "error":"#ff0000","success":"#00ff00","primary_fixed":"#334455","tertiary_fixed":"#445566",
        "primary_container":"#556677","inverse_primary":"#336699"})");
    // The audio helpers' resolver asks pactl questions of its own; these
    // tests are about the target's fallback when it finds nothing.
    detail::set_resolve_audio_source(no_source);
    detail::set_extract_cover_colors({});
  }
  // The seams outlive the fixture, and the function set by Cover holds a pointer to its object.
  // Clearing them here keeps a later test from calling into a destroyed fixture.
  ~Fixture() {
    detail::set_resolve_audio_source({});
    detail::set_extract_cover_colors({});
  }
  void palette(const std::string& text) { testkit::write_file(generated / "palette.json", text); }
  // The palette above with the cava settings object.
  void settings(const std::string& cava) {
    // The argument is pasted in as raw JSON, so it may be an object or any other value, such as
    // the text "loud" with its quotes. The "}}" closes appearance and the palette itself.
    palette(R"({"background":"#101010","primary":"#aabbcc","tertiary":"#112233","secondary":"#223344",
        "error":"#ff0000","success":"#00ff00","primary_fixed":"#334455","tertiary_fixed":"#445566",
        "primary_container":"#556677","inverse_primary":"#336699","appearance":{"cava":)" +
            cava + "}}");
  }
  // The default text "null" parses to a configuration without any settings, under which the target
  // counts as switched on.
  Result<void> run(const std::string& config = "null") { return cava_target::run(paths, *jsonvalue::parse(config)); }
  std::string written() { return testkit::read_file(cava_config); }
  std::string log() { return testkit::read_file(generated / "theming_modules.log"); }
};

// Mirrors the exact layout of the written block. The general, input and color texts must bring
// their own final line feed, so the "\n" before the next section makes the empty line; channels
// comes without one.
std::string block(const std::string& general, const std::string& input, const std::string& channels,
                  const std::string& color) {
  return "# BEGIN nexil-managed\n[general]\n" + general + "\n[input]\n" + input + "\n[output]\nchannels = " + channels +
         "\n\n[color]\n" + color + "# END nexil-managed\n";
}

// The values written when the cava settings are absent. There is no bars line, since that one
// appears just for a positive count.
const std::string kGeneral = "framerate = 60\nsensitivity = 100\nbar_width = 2\nbar_spacing = 1\n";
// The source is the default sink from the fixture's third pactl answer, alsa_output.test, with
// ".monitor" added.
const std::string kPulse = "method = pulse\nsource = alsa_output.test.monitor\n";
// The gradient in role order: primary, tertiary, secondary, error, success, primary_fixed,
// tertiary_fixed, primary_container.
const std::string kEight =
    "background = '#101010'\ngradient = 1\ngradient_color_1 = '#aabbcc'\ngradient_color_2 = '#112233'\n"
    "gradient_color_3 = '#223344'\ngradient_color_4 = '#ff0000'\ngradient_color_5 = '#00ff00'\n"
    "gradient_color_6 = '#334455'\ngradient_color_7 = '#445566'\ngradient_color_8 = '#556677'\n";

TEST(CavaTarget, WritesTheBlockAfterTheUsersLinesAndThenLeavesTheFileAlone) {
  Fixture f;
  // The user's text has its own [general] section and no final line feed. Both are kept as they
  // are, and the block brings a second [general] after them.
  testkit::write_file(f.cava_config, "[general]\nautosens = 1");
  // The run() in the message is evaluated just when the assertion fails. On success there has been
  // one run, which the count of three pactl calls below relies on.
  ASSERT_TRUE(f.run()) << f.run().error().text;
  EXPECT_EQ(f.written(), "[general]\nautosens = 1\n\n" + block(kGeneral, kPulse, "stereo", kEight));
  auto calls = f.box.fake("pactl").calls();
  // Must stop the test on a mismatch, since the next lines index the list.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"pactl", "info"}));
  EXPECT_EQ(calls[1].argv, (std::vector<std::string>{"pactl", "list", "sink-inputs"}));
  EXPECT_EQ(calls[2].argv, (std::vector<std::string>{"pactl", "get-default-sink"}));

  struct stat before{}, after{};
  ::stat(f.cava_config.c_str(), &before);
  // This second run asks pactl again as calls 4 to 6, which the fixture answers as before, so the
  // block comes out the same. A replacement by a renamed new file would show up as another inode.
  ASSERT_TRUE(f.run());
  ::stat(f.cava_config.c_str(), &after);
  EXPECT_EQ(before.st_ino, after.st_ino) << "an unchanged block is not rewritten";
  EXPECT_TRUE(fs::exists(f.generated / ".cava-theme.lock"));
}

TEST(CavaTarget, SettingsShapeTheBlock) {
  struct Case {
    const char* name;
    std::string settings;
    std::string general, channels, color;  // empty: as with no settings
  };
  // The count is clamped to 1 through 8: -3 and 0 both give one colour, 20 gives eight. One colour
  // cannot form a gradient, so it is written as foreground with gradient = 0. For stereo, just the
  // boolean false and the text "false" mean mono; the number 0 and the text "no" leave stereo on.
  const Case cases[] = {
      {"one colour becomes the foreground", R"({"gradientCount":0})", "", "",
       "background = '#101010'\nforeground = '#aabbcc'\ngradient = 0\n"},
      {"a negative count is one colour", R"({"gradientCount":-3})", "", "",
       "background = '#101010'\nforeground = '#aabbcc'\ngradient = 0\n"},
      {"counts above eight stop at eight", R"({"gradientCount":20})", "", "", kEight},
      {"two colours", R"({"gradientCount":"2"})", "", "",
       "background = '#101010'\ngradient = 1\ngradient_color_1 = '#aabbcc'\ngradient_color_2 = '#112233'\n"},
      {"a foreground wins over the gradient", R"({"foreground":"#ABCDEF","background":"#0000Ff"})", "", "",
       "background = '#0000Ff'\nforeground = '#ABCDEF'\ngradient = 0\n"},
      {"numbers, also as text", R"({"framerate":"75","sensitivity":-5,"bars":24,"barWidth":"+3","barSpacing":0})",
       "framerate = 75\nsensitivity = -5\nbars = 24\nbar_width = 3\nbar_spacing = 0\n", "", ""},
      {"no bars line for zero or less", R"({"bars":-1})", kGeneral, "", ""},
      {"stereo false", R"({"stereo":false})", "", "mono", ""},
      {"stereo \"false\"", R"({"stereo":"false"})", "", "mono", ""},
      {"stereo other text", R"({"stereo":"no"})", "", "stereo", ""},
      {"stereo number", R"({"stereo":0})", "", "stereo", ""},
      {"settings that are no object", R"("loud")", "", "", ""},
  };
  for (const auto& c : cases) {
    // A new fixture for each case starts without a configuration file, so the result is the bare
    // block with no empty line before it.
    Fixture f;
    f.settings(c.settings);
    auto r = f.run();
    ASSERT_TRUE(r) << c.name << ": " << r.error().text;
    EXPECT_EQ(f.written(), block(c.general.empty() ? kGeneral : c.general, kPulse,
                                 c.channels.empty() ? "stereo" : c.channels, c.color.empty() ? kEight : c.color))
        << c.name;
  }
}

TEST(CavaTarget, BadSettingsFailAndLeaveTheFile) {
  struct Case {
    std::string settings, error;
  };
  const Case cases[] = {
      {R"({"framerate":75.5})", "invalid Cava framerate"},
      {R"({"gradientCount":"8x"})", "invalid Cava gradientCount"},
      {R"({"colorSource":1})", "invalid Cava colorSource"},
      {R"({"background":"red"})", "invalid colour for value"},
      {R"({"foreground":"#12345"})", "invalid colour for value"},
      {R"({"background":"#12\u000145"})", "invalid Cava background"},
  };
  for (const auto& c : cases) {
    Fixture f;
    testkit::write_file(f.cava_config, "mine\n");
    f.settings(c.settings);
    auto r = f.run();
    ASSERT_FALSE(r) << c.settings;
    EXPECT_EQ(r.error().text, c.error) << c.settings;
    // The user's file has to survive a failed run byte for byte, so the settings must be checked
    // before anything is written.
    EXPECT_EQ(f.written(), "mine\n");
  }
}

TEST(CavaTarget, PaletteGradients) {
  struct Case {
    const char* name;
    std::string palette;
    std::string color;  // or "error: ..."
  };
  // A null role is skipped, but a role of another type or a short form such as "#abc" fails the
  // run. In the vibrant case the brightest channel grows by a tenth and is cut to a whole number:
  // #336699 has 0x99 = 153, which becomes 168 = 0xa8, while its lowest channel drops to 00. Grey
  // stays grey, 128 becoming 140 = 0x8c, and ff stays at ff. The eighth colour repeats the first,
  // so duplicates are kept.
  const Case cases[] = {
      {"only error and success, background from surface",
       R"({"surface":"#202020","error":"#ff0000","success":"#00ff00","primary":null})",
       "background = '#202020'\ngradient = 1\ngradient_color_1 = '#ff0000'\ngradient_color_2 = '#00ff00'\n"},
      {"no background roles", R"({"primary":"#aabbcc"})",
       "background = '#000000'\nforeground = '#aabbcc'\ngradient = 0\n"},
      {"vibrant boosts and ends with inverse_primary",
       R"({"background":"#101010","primary":"#336699","tertiary":"#808080","secondary":"#ff0000","error":"#102030",
          "success":"#a05a2c","primary_fixed":"#c83264","tertiary_fixed":"#000000","primary_container":"#ffffff",
          "inverse_primary":"#336699","appearance":{"cava":{"colorSource":"vibrant"}}})",
       "background = '#101010'\ngradient = 1\ngradient_color_1 = '#0054a8'\ngradient_color_2 = '#8c8c8c'\n"
       "gradient_color_3 = '#ff0000'\ngradient_color_4 = '#001a34'\ngradient_color_5 = '#b04500'\n"
       "gradient_color_6 = '#dc0049'\ngradient_color_7 = '#000000'\ngradient_color_8 = '#0054a8'\n"},
      {"no gradient role", R"({"background":"#101010"})", "error: Cava palette has no gradient colours"},
      {"a palette that is no object", R"([1])", "error: Cava palette has no gradient colours"},
      {"a malformed role", R"({"primary":"#abc"})", "error: invalid colour for primary"},
      {"a role that is no text", R"({"primary":5})", "error: invalid colour value"},
      {"a malformed background", R"({"primary":"#aabbcc","background":"x"})",
       "error: invalid colour for background/surface"},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.palette(c.palette);
    auto r = f.run();
    if (c.color.starts_with("error: ")) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().text, c.color.substr(7)) << c.name;
      // A failed run must not leave an empty or partial file where there was none.
      EXPECT_FALSE(fs::exists(f.cava_config)) << c.name;
    } else {
      ASSERT_TRUE(r) << c.name << ": " << r.error().text;
      EXPECT_EQ(f.written(), block(kGeneral, kPulse, "stereo", c.color)) << c.name;
    }
  }
}

TEST(CavaTarget, GatesAndTheSwitch) {
  {
    Fixture f;  // no cava on PATH
    fs::remove(f.box.bin / "cava");
    // PATH is narrowed to the box, or a cava installed on the machine would still pass the gate.
    f.env.set("PATH", f.box.bin.c_str());
    ASSERT_TRUE(f.run());
    EXPECT_FALSE(fs::exists(f.cava_config));
  }
  {
    Fixture f;  // no palette
    fs::remove(f.generated / "palette.json");
    // A missing palette, like a missing cava, is a reason to do nothing and report success, not an
    // error.
    ASSERT_TRUE(f.run());
    EXPECT_FALSE(fs::exists(f.cava_config));
  }
  {
    Fixture f;  // off with no file: still takes the lock, writes nothing
    ASSERT_TRUE(f.run(R"({"appearance":{"wallpaperTheming":{"enableCava":false}}})"));
    EXPECT_FALSE(fs::exists(f.cava_config));
    EXPECT_TRUE(fs::exists(f.generated / ".cava-theme.lock"));
    // With the switch off there is no block to fill, so the audio source is not looked up.
    EXPECT_TRUE(f.box.fake("pactl").calls().empty());
  }
  {
    Fixture f;  // off: only the blocks go
    // Switching off also removes a block with the older marker pair, and the last line keeps its
    // missing line feed.
    testkit::write_file(f.cava_config, "a\n# BEGIN nexil-generated-colors\nx\n# END nexil-generated-colors\nb");
    ASSERT_TRUE(f.run(R"({"appearance":{"wallpaperTheming":{"enableCava":false}}})"));
    EXPECT_EQ(f.written(), "a\nb");
  }
  {
    Fixture f;
    // The text "no" is an error instead of counting as off, so a mistyped switch neither removes
    // the block nor writes one.
    auto r = f.run(R"({"appearance":{"wallpaperTheming":{"enableCava":"no"}}})");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "invalid boolean enableCava");
  }
}

TEST(CavaTarget, ABrokenConfigurationIsLeftAsItWas) {
  // The index is a byte offset: "ok\n" fills bytes 0 to 2, so the bad byte is at 3. 0xff can start
  // no UTF-8 sequence, while e2 82 is the beginning of a three-byte one cut short by the end of
  // the file, hence the two messages.
  const std::pair<std::string, std::string> cases[] = {
      {"ok\n\xff\n", "invalid utf-8 sequence of 1 bytes from index 3"},
      {"ok\n\xe2\x82", "incomplete utf-8 byte sequence from index 3"},
      {"# BEGIN nexil-managed\n# END nexil-generated-colors\n", "unmatched Cava theme marker"},
  };
  for (const auto& [text, error] : cases) {
    Fixture f;
    testkit::write_file(f.cava_config, text);
    auto r = f.run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, error);
    EXPECT_EQ(f.written(), text);
  }
}

TEST(CavaInput, PactlAnswersAndTheSeam) {
  struct Case {
    const char* name;
    std::string info, inputs, sink;
    int exit_code;
    Input want;
  };
  // The server name decides the method, in either spelling of PipeWire. The sink is trimmed before
  // ".monitor" is added, so "  alsa.sink \n" gives alsa.sink.monitor, and a blank one gives auto.
  // A "Sink Input #" at the start of a line takes precedence over the sink. When pactl exits with
  // 1 its output is ignored, so the "pipewire" in the last case has no effect.
  const Case cases[] = {
      {"PulseAudio", "Server Name: pulseaudio\n", "", "  alsa.sink \n", 0, {false, "alsa.sink.monitor"}},
      {"PipeWire", "Server Name: PulseAudio (on PipeWire 1.0)\n", "", "sink\n", 0, {true, "sink.monitor"}},
      {"other sound playing", "", "Sink Input #42\r\n\tDriver: x\n", "sink\n", 0, {false, "__nexil_no_music__"}},
      {"indented is no sink input", "", "  Sink Input #42\n", "sink\n", 0, {false, "sink.monitor"}},
      {"no default sink", "pipewire", "", " \n", 0, {true, "auto"}},
      {"pactl fails", "pipewire", "Sink Input #1\n", "sink", 1, {false, "auto"}},
  };
  for (const auto& c : cases) {
    Fixture f;
    // These answers take the place of the fixture's for calls 1 to 3, the three questions of one
    // input().
    f.box.fake("pactl")
        .answer_call(1, {.exit_code = c.exit_code, .out = c.info})
        .answer_call(2, {.exit_code = c.exit_code, .out = c.inputs})
        .answer_call(3, {.exit_code = c.exit_code, .out = c.sink});
    // A default Input has an empty source, which no case expects, so an error from input() shows
    // as a mismatch.
    EXPECT_EQ(input().value_or(Input{}), c.want) << c.name;
  }

  Fixture f;
  std::vector<std::pair<std::string, std::string>> asked;
  // A source named by the resolver is final: it is returned unchanged and pactl is not asked. The
  // resolver is called with an empty desktop entry and an empty JSON list.
  detail::set_resolve_audio_source([&](const std::string& entry, const std::string& blocked) {
    asked.emplace_back(entry, blocked);
    return std::optional<Input>(Input{true, "music.monitor"});
  });
  EXPECT_EQ(input().value_or(Input{}), (Input{true, "music.monitor"}));
  EXPECT_EQ(asked, (std::vector<std::pair<std::string, std::string>>{{"", "[]"}}));
  EXPECT_TRUE(f.box.fake("pactl").calls().empty());

  // The source name ends up as a line in the configuration, so run() has to refuse one with a
  // control character, here U+0085, wherever it came from.
  detail::set_resolve_audio_source([](const std::string&, const std::string&) {
    return std::optional<Input>(Input{false, "bad\u0085name"});
  });
  auto r = f.run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "invalid Cava audio source");

  // Without the narrowed PATH a pactl of the machine could answer once the fake is gone. The empty
  // function brings the default resolver back, so this covers its lookups too.
  f.env.set("PATH", f.box.bin.c_str());
  fs::remove(f.box.bin / "pactl");
  detail::set_resolve_audio_source({});
  EXPECT_EQ(input().value_or(Input{}), (Input{false, "auto"})) << "no pactl at all, the resolver included";
}

// Cover colours: the extraction seam counts its calls.
struct Cover : Fixture {
  int extractions = 0;
  // Two colours for a requested four: the gradient is as long as what was found and is not padded.
  std::vector<std::string> answer = {"#aa0000", "#00bb00"};
  std::string asked_path;
  std::size_t asked_count = 0;
  Cover() {
    settings(R"({"colorSource":"cover","gradientCount":4})");
    // The base constructor has already put the default extractor back, so this has to come after
    // it. The answer is read at each call, which lets a test change it between runs.
    detail::set_extract_cover_colors([this](const std::string& image, std::size_t count) {
      ++extractions;
      asked_path = image;
      asked_count = count;
      return std::expected<std::vector<std::string>, std::string>(answer);
    });
  }
  // Sets the modification time explicitly, because the newest cover is chosen by it and files
  // written within one test would otherwise be too close together. A larger age means an older
  // file.
  fs::path art(const std::string& rel, int age_seconds) {
    fs::path p = box.cache / "media/coverart" / rel;
    testkit::write_file(p, "image");
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(age_seconds));
    return p;
  }
};

// The cover supplies just the gradient; the background still comes from the palette.
const std::string kCoverColours =
    "background = '#101010'\ngradient = 1\ngradient_color_1 = '#aa0000'\ngradient_color_2 = '#00bb00'\n";

TEST(CavaCover, NewestCoverArtIsExtractedOnceAndCached) {
  Cover c;
  c.art("old.png", 100);
  // In a subfolder and with an upper-case extension, so the search has to descend into folders and
  // ignore case.
  fs::path newest = c.art("sub/new.JPEG", 10);
  c.art("newer.gif", 1);       // not an image extension
  c.art(".webp", 1);           // a dot-file has no extension
  // The file behind the link is written next and is therefore the newest image, yet the link must
  // not be chosen.
  fs::create_symlink(c.box.root / "elsewhere.png", c.box.cache / "media/coverart/link.png");
  testkit::write_file(c.box.root / "elsewhere.png", "x");

  ASSERT_TRUE(c.run()) << c.run().error().text;
  EXPECT_EQ(c.extractions, 1);
  EXPECT_EQ(c.asked_path, newest.string());
  EXPECT_EQ(c.asked_count, 4u);
  EXPECT_EQ(c.written(), block(kGeneral, kPulse, "stereo", kCoverColours));
  std::string json = testkit::read_file(c.generated / "cover-colors.json");
  EXPECT_EQ(json, R"(["#aa0000","#00bb00"])");
  // The cache is valid while both lines hold. The stamp changes with the cover or the count, and
  // the hash changes with the JSON file. The runs below break them one at a time.
  EXPECT_EQ(testkit::read_file(c.generated / "cover-colors.inputs"),
            *stamp(newest.string(), 4) + "\n" + region::script::sha1_hex(json) + "\n");
  EXPECT_TRUE(stamp(newest.string(), 4)->starts_with("cover-v1:4:"));

  ASSERT_TRUE(c.run());
  EXPECT_EQ(c.extractions, 1) << "an unchanged cover with its cache runs no extraction";

  // The stamp's prefix goes from cover-v1:4: to cover-v1:3:, although the image is the same.
  c.settings(R"({"colorSource":"cover","gradientCount":3})");
  ASSERT_TRUE(c.run());
  EXPECT_EQ(c.extractions, 2) << "another count refreshes the cache";

  testkit::write_file(c.generated / "cover-colors.json", R"(["#0000cc"])");
  ASSERT_TRUE(c.run());
  EXPECT_EQ(c.extractions, 3) << "a cache changed by someone else is refreshed";
}

TEST(CavaCover, TheActiveCoverPathComesFirst) {
  Cover c;
  c.art("new.png", 1);
  fs::path shown = c.box.root / "shown.webp";
  testkit::write_file(shown, "image");
  // The path file may end in a line feed, which is not part of the path. The cover it names lies
  // outside the cover-art folder and still wins over the image there.
  testkit::write_file(c.generated / "cava-active-cover.path", shown.string() + "\n");
  ASSERT_TRUE(c.run());
  EXPECT_EQ(c.asked_path, shown.string());

  // One that names no file falls back to the cover-art folder.
  testkit::write_file(c.generated / "cava-active-cover.path", (c.box.root / "gone.png").string());
  ASSERT_TRUE(c.run());
  EXPECT_EQ(c.asked_path, (c.box.cache / "media/coverart/new.png").string());
}

TEST(CavaCover, FailuresAreLoggedAndThePaletteOrLastColoursStay) {
  {
    Cover c;  // no cover, no cache: palette roles, primary_container last
    c.settings(R"({"colorSource":"cover"})");
    ASSERT_TRUE(c.run());
    EXPECT_EQ(c.extractions, 0);
    EXPECT_EQ(c.written(), block(kGeneral, kPulse, "stereo", kEight));
  }
  {
    Cover c;  // a failing extraction: logged, then the palette
    // An extractor error must not fail the run: cover colours are optional, so the reason goes to
    // the log and the palette takes over.
    detail::set_extract_cover_colors([](const std::string&, std::size_t) {
      return std::expected<std::vector<std::string>, std::string>(std::unexpect, "Error: cannot read the image");
    });
    c.art("a.png", 1);
    c.settings(R"({"colorSource":"cover"})");
    ASSERT_TRUE(c.run());
    EXPECT_EQ(c.log(), "[applycolor-native] Cava cover: Error: cannot read the image\n");
    EXPECT_EQ(c.written(), block(kGeneral, kPulse, "stereo", kEight));
  }
  {
    Cover c;  // no cover now, but the last cover's colours stay in use
    // The count is applied before nulls are dropped: of five entries the first three are null,
    // #aa0000 and #00bb00, which leaves two colours.
    testkit::write_file(c.generated / "cover-colors.json", R"([null,"#aa0000","#00bb00","#000001","#000002"])");
    c.settings(R"({"colorSource":"cover","gradientCount":3})");
    ASSERT_TRUE(c.run());
    EXPECT_EQ(c.written(), block(kGeneral, kPulse, "stereo", kCoverColours));
  }
  {
    Cover c;
    // A cached entry that is no colour fails the run, unlike a failed extraction, which is logged
    // and passed over.
    testkit::write_file(c.generated / "cover-colors.json", R"(["red"])");
    auto r = c.run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "invalid colour for value");
  }
  {
    Cover c;  // a cover that changes while its colours are taken
    fs::path p = c.art("a.png", 5);
    // Rewriting the image from inside the extractor changes its size from 5 to 13 bytes, so the
    // stamps before and after differ. The colours may belong to either image, so they must not be
    // cached.
    detail::set_extract_cover_colors([&](const std::string&, std::size_t) {
      testkit::write_file(p, "another image");
      return std::expected<std::vector<std::string>, std::string>(std::vector<std::string>{"#aa0000"});
    });
    ASSERT_TRUE(c.run());
    EXPECT_EQ(c.log(), "[applycolor-native] Cava cover: cover changed during extraction\n");
    EXPECT_FALSE(fs::exists(c.generated / "cover-colors.json"));
  }
  {
    Cover c;
    // A file name may hold any byte but a slash and a null, so a name that is not UTF-8 is
    // possible. It is logged and skipped before the extractor is called.
    fs::path odd = c.box.cache / "media/coverart/\xff.png";
    testkit::write_file(odd, "image");
    ASSERT_TRUE(c.run());
    EXPECT_EQ(c.extractions, 0);
    EXPECT_EQ(c.log(), "[applycolor-native] Cava cover: non-UTF-8 cover path\n");
  }
}

// Runs the real cava on a configuration inside a terminal of its own for
// a moment and returns what it drew.
std::string run_real_cava(const std::string& program, const fs::path& config, const Fixture& f) {
  // A complete environment instead of an inherited one: HOME and the runtime folder point into the
  // box, which keeps the user's own files and the session's sound server socket out of the test.
  std::vector<std::string> env = {"TERM=xterm-256color", "HOME=" + f.box.home.string(),
                                  "XDG_RUNTIME_DIR=" + f.box.runtime.string(), "PATH=/usr/bin:/bin"};
  // These pointers refer to the strings in env, which must not be changed or go away before
  // execve. The list has to end in a null pointer.
  std::vector<char*> cenv;
  for (auto& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  std::string p = program, flag = "-p", path = config.string();
  char* argv[] = {p.data(), flag.data(), path.data(), nullptr};
  int master = -1;
  struct winsize ws{};
  ws.ws_row = 24;
  ws.ws_col = 80;
  // Everything the child needs is built before the fork, so it has nothing to do but execve.
  // forkpty also makes it the leader of a new session and process group, which the kill below
  // uses.
  pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid == 0) {
    execve(argv[0], argv, cenv.data());
    // _exit skips the exit handlers and buffered output copied from the test process, which exit
    // would run a second time.
    _exit(127);
  }
  EXPECT_GT(pid, 0);
  std::string out;
  // A loaded machine can take seconds to bring cava this far; it stops
  // reading as soon as the screen says what the test looks for.
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(6000);
  // Searches the whole output each time, since one read can end in the middle of a sequence. A
  // refused configuration is enough by itself; otherwise the screen switch must be seen together
  // with the colour or the abort message.
  auto enough = [&] {
    if (out.find("Error loading config") != std::string::npos) return true;
    return out.find("\x1b[?1049h") != std::string::npos &&
           (out.find("4;0;rgb:10/10/10") != std::string::npos || out.find("Assertion") != std::string::npos);
  };
  char buf[4096];
  while (true) {
    // The time left is worked out anew each round, so steady output cannot stretch the wait beyond
    // the six seconds.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    struct pollfd pfd{master, POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) break;
    ssize_t n = read(master, buf, sizeof buf);
    // On Linux, reading the master side fails once the child has closed its terminal, so this also
    // ends the loop when cava exits early.
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (enough()) break;
  }
  // The negative number addresses the whole process group, so processes started by cava go as
  // well. waitpid then collects the child, which would otherwise stay as a zombie.
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(master);
  return out;
}

TEST(CavaReal, CavaLoadsTheWrittenBlock) {
  // Looks in fixed system folders, the same ones run_real_cava puts on PATH, so the fixture's fake
  // cannot be found by mistake.
  auto cava = base::proc::LookPath("cava", "/usr/bin:/bin");
  ASSERT_TRUE(cava) << "cava is not installed (scripts/install-deps installs it)";
  Fixture f;
  fs::remove(f.box.bin / "cava");  // the real one must pass the gate
  testkit::write_file(f.cava_config, "[general]\nautosens = 1\n");
  ASSERT_TRUE(f.run()) << f.run().error().text;
  ASSERT_NE(f.written().find("method = pulse\n"), std::string::npos);

  std::string drawn = run_real_cava(*cava, f.cava_config, f);
  EXPECT_EQ(drawn.find("Error loading config"), std::string::npos) << drawn;
  // Past the configuration it takes the terminal over (alternate screen)
  // and sets the block's colours, unless its audio thread, finding no sound
  // server, has aborted first, which a loaded machine can make it do even
  // before the screen is taken.
  if (drawn.find("Assertion") == std::string::npos) {
    EXPECT_NE(drawn.find("\x1b[?1049h"), std::string::npos) << drawn;
    EXPECT_NE(drawn.find("4;0;rgb:10/10/10"), std::string::npos) << drawn;
  }

  // The check does see a configuration cava refuses.
  std::string text = f.written();
  // The nine characters are the seven of the colour and its two quotes. The first match is
  // gradient_color_1, so the file stays well formed apart from one value that is no colour.
  text.replace(text.find("'#aabbcc'"), 9, "'zz'");
  testkit::write_file(f.box.root / "broken", text);
  std::string refused = run_real_cava(*cava, f.box.root / "broken", f);
  EXPECT_NE(refused.find("Error loading config"), std::string::npos) << refused;
  // The refusal has to come before the alternate screen, which is why seeing that screen above
  // counts as proof that the configuration was accepted.
  EXPECT_EQ(refused.find("\x1b[?1049h"), std::string::npos) << refused;
}

}  // namespace
}  // namespace accel::cava_target
