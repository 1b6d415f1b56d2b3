// resolve-audio-source through the built accelerator with a fake pactl
// that replays listings in pactl's own layout and records its calls.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "tests/testkit/script_fake.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;

// Runs the built accelerator's source resolver, cava configuration writer and clipboard store as
// separate processes and checks exit status, output and recorded calls. For most audio cases a
// sandboxed shell script plays pactl: the constructor writes the listings to files, the script
// prints them, and each invocation is appended to a log that shows what was asked and in which
// order. The stream and property builders compose those listings, while the clipboard cases record
// a faked cliphist instead. A last case runs the resolver against a real PulseAudio server, so the
// listing layout does not rest on the fake alone.
struct Pactl {
  testkit::Sandbox box;
  // Built from `box`, so it has to stay declared after it: members are initialized in declaration
  // order.
  fs::path dir = box.root / "pactl";
  Pactl(const std::string& server, const std::string& inputs, const std::string& sinks, const std::string& def = "out1") {
    fs::create_directories(dir);
    testkit::write_file(dir / "info", "Server String: /run/user/1000/pulse/native\nServer Name: " + server + "\n");
    testkit::write_file(dir / "clients",
                        "Client #7\n\tDriver: protocol-native.c\n\tProperties:\n\t\tapplication.name = \"Spotify\"\n"
                        "\t\tapplication.process.binary = \"spotify\"\n");
    testkit::write_file(dir / "sink-inputs", inputs);
    testkit::write_file(dir / "sinks", sinks);
    testkit::write_file(dir / "default", def + "\n");
    // The call is logged before the case is matched, so even an unsupported command that exits 1
    // leaves a line. `$d` is unquoted in the script, which relies on a sandbox path without
    // spaces.
    testkit::script_fake(box.bin / "pactl",
                         "#!/bin/sh\nd=" + dir.string() + "\necho \"LC_ALL=$LC_ALL $*\" >> $d/calls\n"
                         "case \"$*\" in\n  info) cat $d/info;;\n  'list clients') cat $d/clients;;\n"
                         "  'list sink-inputs') cat $d/sink-inputs;;\n  'list sinks') cat $d/sinks;;\n"
                         "  get-default-sink) cat $d/default;;\n  *) exit 1;;\nesac\n");
  }
  // `args` is taken by value because the subcommand is inserted at its front; callers pass only
  // what follows it.
  testkit::Result run(std::vector<std::string> args) const {
    args.insert(args.begin(), "resolve-audio-source");
    return box.run("nexil-accel", args);
  }
  // The log file first appears with the first pactl call, so an empty string means pactl was not
  // run.
  std::string calls() const { return fs::exists(dir / "calls") ? testkit::read_file(dir / "calls") : ""; }
};

// Every stream belongs to client 7, which the client listing names Spotify. A stream without an
// application.name of its own can therefore still be tied to a player. `sink` is the sink's
// number, not its name.
std::string input(int id, const std::string& sink, const std::string& props, const std::string& corked = "no") {
  return "Sink Input #" + std::to_string(id) + "\n\tDriver: protocol-native.c\n\tClient: 7\n\tSink: " + sink +
         "\n\tCorked: " + corked + "\n\tProperties:\n" + props;
}
// The value is placed between the quotes unescaped, so it must not contain a quote itself.
std::string prop(const std::string& k, const std::string& v) { return "\t\t" + k + " = \"" + v + "\"\n"; }

// Links a stream's sink number to the printed result: "Sink: 2" leads to out2 and so to
// out2.monitor.
const std::string kSinks = "Sink #1\n\tName: out1\n\tMonitor Source: out1.monitor\nSink #2\n\tName: out2\n\tMonitor Source: out2.monitor\n";

TEST(ResolveAudioSource, ChoosesThePlayingPlayersOutput) {
  // Stream 3 is the only one on sink 1. The video, the role-less Discord stream, the notification
  // and the corked music all sit on sink 2, so picking any of them would print out2.monitor
  // instead.
  Pactl p("PulseAudio", input(3, "1", prop("media.role", "music")) +
                            input(4, "2", prop("media.role", "video") + prop("application.name", "Firefox") +
                                              prop("application.process.binary", "firefox")) +
                            input(5, "2", prop("application.name", "Discord")) +
                            input(6, "2", prop("media.role", "notification")) +
                            input(8, "2", prop("media.role", "music"), "yes"),
          kSinks);
  auto r = p.run({});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "out1.monitor\n");  // the music stream of the spotify client
  // The exact order matters, and get-default-sink is absent because a playing stream was found.
  // LC_ALL=C keeps pactl's labels untranslated, which parsing by label needs.
  EXPECT_EQ(p.calls(), "LC_ALL=C info\nLC_ALL=C list clients\nLC_ALL=C list sink-inputs\nLC_ALL=C list sinks\n");
  // The desktop entry turns the choice to stream 4 on sink 2, although music won above. The result
  // gains the "verified:" prefix without the word "stray", and a final --blocked-apps-json with no
  // value does not stop the run.
  r = p.run({"--desktop-entry", "firefox.desktop", "--verified-source", "stray", "--blocked-apps-json"});
  EXPECT_EQ(r.out, "verified:out2.monitor\n");
}

TEST(ResolveAudioSource, BlockedNeighboursDefaultSinkAndBadJson) {
  // Both players share sink 2, so its monitor would also carry Telegram. Only the Spotify stream
  // has an object.serial by which it can be named alone.
  const std::string streams = input(3, "2", prop("application.name", "Spotify") + prop("object.serial", "41")) +
                              input(4, "2", prop("application.name", "Telegram"));
  Pactl pw("PulseAudio (on PipeWire 1.0)", streams, kSinks);
  // Space around the array and a blank entry are accepted, and "telegram" matches "Telegram"
  // despite the case. On PipeWire the answer is the stream's serial, 41, rather than a monitor.
  auto r = pw.run({"--blocked-apps-json", " [\"telegram\", \" \"] "});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "41\n");
  Pactl pulse("PulseAudio", streams, kSinks);
  r = pulse.run({"--blocked-apps-json", "[\"telegram\"]"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "");
  // With a block list in force, the failed search does not fall back to the default sink.
  EXPECT_EQ(pulse.calls().find("get-default-sink"), std::string::npos);

  // Nothing playing: the default sink's monitor, only when a sink lists it.
  Pactl idle("PulseAudio", "", kSinks, "out2");
  r = idle.run({});
  EXPECT_EQ(r.out, "out2.monitor\n");
  Pactl unknown("PulseAudio", "", kSinks, "elsewhere");
  EXPECT_EQ(unknown.run({}).status, 3);

  // An object, plain text, an array holding a number, and an array with trailing text are all
  // refused silently. Each round builds a new fake so its call log starts empty, proving the list
  // is judged before pactl is asked.
  for (const char* bad : {"{}", "not json", "[1]", "[\"a\"] x"}) {
    Pactl q("PulseAudio", streams, kSinks);
    r = q.run({"--blocked-apps-json", bad});
    EXPECT_EQ(r.status, 3) << bad;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(q.calls(), "") << bad;
  }
}

TEST(CavaConfig, WritesTheConfigurationForTheResolvedSource) {
  // This stream has no object.serial, so even on a PipeWire server the source is the monitor of
  // its sink, out2.monitor.
  Pactl p("PulseAudio (on PipeWire 1.0)", input(3, "2", prop("media.role", "music") + prop("application.name", "mpv")),
          kSinks);
  const fs::path out = p.box.root / "cava" / "config";
  fs::create_directories(out.parent_path());
  // Starts with old content and mode 0644 so that the checks below show both being replaced, the
  // mode by 0600.
  testkit::write_file(out, "old", fs::perms(0644));
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "cava-config");
    return p.box.run("nexil-accel", args);
  };
  // "+60" is a valid number and is written as plain 60. The empty word is the desktop entry,
  // meaning no particular player is wanted.
  auto r = run({out.string(), "+60", "100", "32", "true", "", "[]"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string text =
      "[general]\nframerate = 60\nsensitivity = 100\nautosens = 1\nbars = 32\n\n[input]\nmethod = pipewire\n"
      "source = out2.monitor\n\n[output]\nmethod = raw\nraw_target = /dev/stdout\ndata_format = ascii\n"
      "channels = stereo\nmono_option = average\n\n[smoothing]\nnoise_reduction = 20\n";
  EXPECT_EQ(r.out, "CAVA_CONFIG\n" + text);
  EXPECT_EQ(testkit::read_file(out), text);
  EXPECT_EQ(testkit::lstat_of(out).st_mode & 07777, 0600u);
  r = run({out.string(), "60", "100", "32", "false", "", "[]"});
  EXPECT_NE(r.out.find("channels = mono\n"), std::string::npos);

  // Refused before pactl is asked: 2, and why.
  fs::remove(p.dir / "calls");
  // The upper limit is the largest unsigned 32-bit value, so 4294967296 in the table below is the
  // first number too large.
  const std::string number = " is not a whole number from 0 to 4294967295\n";
  // The count in the message leaves out the subcommand: seven words are expected after
  // cava-config, and the two rows below pass six and eight.
  const std::string words = "cava-config: expected OUTPUT FPS SENSITIVITY BARS STEREO DESKTOP_ENTRY BLOCKED_APPS_JSON, got ";
  for (const auto& [args, why] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{out.string(), "60", "100", "32", "true", ""}, words + "6 words\n"},
           {{out.string(), "60", "100", "32", "true", "", "[]", "x"}, words + "8 words\n"},
           {{out.string(), "-1", "100", "32", "true", "", "[]"}, "cava-config: FPS" + number},
           {{out.string(), "60.0", "100", "32", "true", "", "[]"}, "cava-config: FPS" + number},
           {{out.string(), "60", "", "32", "true", "", "[]"}, "cava-config: SENSITIVITY" + number},
           {{out.string(), "60", "100", "4294967296", "true", "", "[]"}, "cava-config: BARS" + number},
           {{out.string(), "60", "100", "32", "True", "", "[]"}, "cava-config: STEREO is neither true nor false\n"}}) {
    r = run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, why);
  }
  // Covers all the refused runs at once, since the log was removed before the loop.
  EXPECT_EQ(p.calls(), "");
  // 3 after resolving: a zero, or no source.
  r = run({out.string(), "0", "100", "32", "true", "", "[]"});
  // Zero lies within the accepted number range, so it passes the argument check that gives 2 and
  // fails later with 3, after pactl has been called.
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(p.calls(), "");
  r = run({out.string(), "60", "100", "32", "true", "", "{}"});
  EXPECT_EQ(r.status, 3);

  // Write failures: a missing directory, no file name.
  r = run({(p.box.root / "missing/config").string(), "60", "100", "32", "true", "", "[]"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "cava-config: No such file or directory (os error 2)\n");
  // An empty path, the root and a path ending in ".." have no final file name to write to, which
  // is reported differently from a missing directory.
  for (const std::string& bad : {std::string(""), std::string("/"), (p.box.root / "..").string()}) {
    r = run({bad, "60", "100", "32", "true", "", "[]"});
    EXPECT_EQ(r.status, 1) << bad;
    EXPECT_EQ(r.err, "cava-config: missing config filename\n");
  }
}

TEST(ClipboardStoreE2E, StoresTextAndBrowserFragmentsAsText) {
  testkit::Sandbox box;
  auto cliphist = box.fake("cliphist");
  auto store = [&](const std::string& input, std::vector<std::string> args = {}) {
    args.insert(args.begin(), "clipboard-store");
    testkit::RunOptions o;
    o.stdin_text = input;
    return box.run("nexil-accel", args, o);
  };
  // The byte \xff is not valid UTF-8, and the tags come without a browser's leading markup, so the
  // input must reach cliphist byte for byte. The space after \xff also ends the escape; a hex
  // digit there would become part of it.
  const std::string plain = "plain \xff bytes <b>not html</b>";
  auto r = store(plain);
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(cliphist.calls().size(), 1u);
  EXPECT_EQ(cliphist.calls()[0].argv, (std::vector<std::string>{"cliphist", "store"}));
  EXPECT_EQ(cliphist.calls()[0].stdin_text, plain);
  // The leading content-type meta tag marks this as browser HTML: the tags go and the two
  // paragraphs become two lines.
  const std::string meta = "<meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\"><p>one</p><p>two</p>";
  r = store(meta);
  EXPECT_EQ(cliphist.calls()[1].stdin_text, "one\ntwo");
  r = store("<!--StartFragment--><script>x</script>");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(cliphist.calls().size(), 2u) << "an empty conversion stores nothing";
  // --filter is honoured even after another word; it prints the converted text and leaves
  // cliphist's call count at 2.
  r = store(meta, {"x", "--filter"});
  EXPECT_EQ(r.out, "one\ntwo");
  EXPECT_EQ(cliphist.calls().size(), 2u);
  r = store(plain, {"--filter"});
  EXPECT_EQ(r.out, plain);
  // The exit status of cliphist becomes that of the command; when the program is gone, the result
  // below is a silent 1.
  cliphist.answer({.exit_code = 4});
  EXPECT_EQ(store("x").status, 4);
  fs::remove(box.bin / "cliphist");
  r = store("x");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out + r.err, "");
}

// The listings of a real sound server: Debian's PulseAudio with two null
// outputs in a private runtime directory, and pacat playing silence under
// chosen properties. The whole run is one shell under a time limit whose
// process group (the server and the players with it) is killed when it
// passes; its trap ends them when it finishes.
TEST(ResolveAudioSource, ReadsARealPulseAudioServer) {
  for (const char* program : {"/usr/bin/pulseaudio", "/usr/bin/pactl", "/usr/bin/pacat"})
    ASSERT_TRUE(fs::exists(program)) << program << " is missing: install pulseaudio and pulseaudio-utils";
  // The server refuses to be a root's session server; CI runs as root.
  constexpr unsigned kNobody = 65534;
  testkit::RunOptions opts;
  if (::geteuid() == 0) {
    // In a private tree (CI opens its own) nobody cannot start the
    // accelerator: that says nothing of the listings.
    if (const auto why = testkit::cannot_run_as(kNobody)) GTEST_SKIP() << *why;
    opts.user = kNobody;
  }
  // Each wait in the script gives up after about 150 tries 0.1 s apart, roughly 15 s. Two such
  // waits fit well within 90 s, so a stuck server normally reports its own log before the limit
  // kills the group.
  opts.timeout = std::chrono::seconds(90);
  // Resolving starts only once three streams are listed, since pacat connects in the background.
  // `resolve` prints the output and exit status on one line, and exit codes 90 and 91 tell a
  // failed mktemp from a wait that gave up.
  const std::string script = R"sh(set -u
d=$(mktemp -d /tmp/nexil-pulse.XXXXXX) || exit 90
export XDG_RUNTIME_DIR=$d HOME=$d
pids=
cleanup() { kill $pids 2>/dev/null; wait; rm -rf "$d"; }
trap cleanup EXIT
pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --disable-shm=yes --log-target=stderr \
  -L module-native-protocol-unix -L "module-null-sink sink_name=out1" -L "module-null-sink sink_name=out2" >/dev/null 2>"$d/log" &
pids="$pids $!"
wait_for() { i=0; until eval "$1"; do i=$((i+1)); [ $i -gt 150 ] && { echo "gave up waiting: $1"; cat "$d/log"; exit 91; }; sleep 0.1; done; }
wait_for 'pactl info >/dev/null 2>&1'
play() { sink=$1; shift; pacat --raw --playback --device="$sink" "$@" </dev/zero >/dev/null 2>&1 & pids="$pids $!"; }
resolve() { out=$("$accel" resolve-audio-source "$@"); echo "$out $?"; }
play out2 --property=media.role=music --property=application.name=Spotify --property=application.process.binary=spotify
play out1 --property=media.role=video --property=application.name=Firefox --property=application.process.binary=firefox
play out1 --property=media.role=notification --property=application.name=Notifier
wait_for '[ "$(pactl list short sink-inputs | wc -l)" -ge 3 ]'
resolve
resolve --desktop-entry firefox.desktop
resolve --blocked-apps-json '["spotify"]'
resolve --blocked-apps-json '["Spotify", "firefox"]' --verified-source x
resolve --verified-source x
)sh";
  // The last "sh" becomes $0 of the -c script. `accel` is passed through the environment, from
  // which the script takes the program's path.
  const auto r = testkit::run_process("/bin/sh", {"sh", "-c", script, "sh"},
                                      {{"PATH", "/usr/bin:/bin"},
                                       {"LANG", "C.UTF-8"},
                                       {"accel", (testkit::bin_dir() / "nexil-accel").string()}},
                                      opts);
  ASSERT_FALSE(r.timed_out) << r.out << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
  // One line for each `resolve` call, in script order. The fourth begins with a space because
  // nothing was printed before its status 3.
  EXPECT_EQ(r.out,
            "out2.monitor 0\n"            // music over video
            "out1.monitor 0\n"            // the wanted player
            "out1.monitor 0\n"            // the blocked player's output avoided
            " 3\n"                        // nothing left, and no default with a block list
            "verified:out2.monitor 0\n")
      << r.err;
}

}  // namespace
