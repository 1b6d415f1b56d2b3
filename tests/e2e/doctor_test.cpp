// `nexil doctor` and the Void preflights as the built program answers
// them: the words that reach them, the usage, the probes, the report in
// both forms and the hand-over to the payload's setup script.
#include <gtest/gtest.h>

#include "tests/fakes/shell_env.h"
#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using testkit::Result;
using V = std::vector<std::string>;

// What the dependency step finds on a PATH of the sandbox alone.
const std::string kNothingInstalled =
    "Missing: Quickshell Niri NetworkManager WirePlumber PipeWire tools jq file rsync curl unzip git python3 "
    "fish ImageMagick grim cliphist wl-clipboard wl-clipboard awww awww hyprpicker playerctl libnotify "
    "util-linux wlsunset EasyEffects cava qalculate yt-dlp socat brightnessctl slurp gpu-screen-recorder "
    "ffmpeg swappy tesseract Blueman gowall KConfig ddcutil mission-center nm-connection-editor xdg-utils mpv "
    "swaylock swayidle SongRec translate-shell Niri session Linux Studio Plugins LV2 plasma-integration "
    "kde-cli-tools OCR English data OCR Spanish data OCR Russian data OCR Japanese data "
    "OCR Japanese vertical data OCR Simplified Chinese data OCR Simplified Chinese vertical data "
    "OCR Traditional Chinese data OCR Traditional Chinese vertical data";

// What the Qt theming step finds in a sandbox with no Qt plugins.
const std::string kNoQtTheming =
    "      ├── ✗ plasma-integration not installed (Qt apps will have broken colors)\n"
    "      ├── Install plasma-integration using your package manager\n"
    "      ├── ✗ Darkly Qt style not installed (Qt apps won't have Material You style)\n"
    "      ╰── Install darkly from: https://github.com/Bali10050/Darkly\n";

class DoctorCommand : public testing::Test {
 protected:
  void SetUp() override {
    fakeqs::installPayload(box_.config / "quickshell/nexil", "{}");
    fakeqs::noSystemRuntimes(box_);
    // The checks find only what the sandbox holds: no program of the
    // machine and none of its system directories.
    box_.env["PATH"] = box_.bin.string();
    box_.env["NEXIL_TEST_SYSTEM_ROOT"] = (box_.root / "system").string();
    // Nor the room left on the machine's disk.
    box_.env["NEXIL_TEST_FREE_BYTES"] = box_.config.string() + "=1073741824\n" + box_.state.string() + "=1073741824\n";
  }

  Result nexil(const V& args, const testkit::RunOptions& opts = {}) { return box_.run("nexil", args, opts); }

  testkit::Sandbox box_;
};

TEST_F(DoctorCommand, HelpIsTheExactUsage) {
  // `nexil doctor --help` alone is the help tree's page; with an option
  // before it, or words after it, the command prints its own usage.
  for (const V& args : {V{"doctor", "--check", "--help"}, V{"doctor", "-h", "sound"}}) {
    Result r = nexil(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "Usage: nexil doctor [--check] [--json] [-y] [--offline] [--only=N,M] [WHAT...]\n"
              "\n"
              "Checks the install and fixes what it can. With words, only what they name:\n"
              "nexil doctor wallpaper, nexil doctor sound.\n"
              "  --check     only check; change nothing\n"
              "  --json      print the report as JSON\n"
              "  -y          no questions\n"
              "  --only=N,M  just these steps\n"
              "  --offline   do not fetch the repo's remote\n"
              "  --fix-abi   rebuild Quickshell against the installed Qt\n"
              "  --perf      snapshot of graphics and media at runtime\n");
  }
}

TEST_F(DoctorCommand, UsageErrorsComeBeforeAnyCheck) {
  for (const V& args : {V{"doctor", "--only=27"}, V{"doctor", "checking"}}) {
    Result r = nexil(args);
    EXPECT_EQ(r.status, 2) << testing::PrintToString(args);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(nexil({"doctor", "--only=27"}).err, " ERROR  nexil doctor: no such step step=27 steps=1-26\n");
  EXPECT_EQ(nexil({"doctor", "checking"}).err, " ERROR  nexil doctor: nothing to check by that name name=checking\n");

  // The repair command runs the same doctor, with no arguments: fix mode,
  // where the steps the setup script repairs fail without one.
  Result repair = nexil({"repair"});
  EXPECT_EQ(repair.status, 1);
  EXPECT_TRUE(repair.out.starts_with("\n== running doctor ==\n")) << repair.out;
  EXPECT_NE(repair.out.find("The bash doctor could not run this step"), std::string::npos) << repair.out;

  // The performance report needs a running shell.
  Result perf = nexil({"doctor", "--perf"});
  EXPECT_EQ(perf.status, 1);
  EXPECT_EQ(perf.out, "");
  EXPECT_EQ(perf.err, "nexil: no running shell found. Start it with 'nexil' or 'nexil restart' first.\n");
}

// The live report as a pipe shows it: no spinner, no colour; the header,
// one line for each chosen row and the summary card.
TEST_F(DoctorCommand, TheReportAsPeopleReadIt) {
  struct Case {
    V args;
    int status;
    std::string out;
  };
  for (const Case& c : std::vector<Case>{
           {{"doctor", "--check"}, 1,
            "\n"
            "   nexil doctor   checking your install\n"
            "\n"
            "   1  ✗  Dependencies\n"
            "      ├── ✗ " + kNothingInstalled + "\n"
            "      ├── Install these tools using your package manager\n"
            "      ╰── → Automatic install not available for unknown. Install manually.\n"
            "   2  ✗  fontconfig not installed (cannot verify fonts)\n"
            "   3  ✗  Repo checkout\n"
            "      ├── ✗ Repo checkout is missing git metadata\n"
            "      ╰── Run setup from a real nexil checkout, not a random copy\n"
            "   4  ✗  Critical files\n"
            "      ├── ✗ Missing: GlobalStates.qml\n"
            "      ├── ✗ Missing: modules/common/Config.qml\n"
            "      ├── ✗ Missing: services/NiriService.qml\n"
            "      ╰── ✗ Desktop family not installed: vl (run: nexil hub install vl)\n"
            "   5  ✓  Script permissions OK\n"
            "   6  ✗  Launcher missing\n"
            "   7  ✓  User config (using defaults)\n"
            "   8  !  3 state directory(ies) missing (nexil doctor fixes it)\n"
            "   9  ✓  Version tracking OK (not marked installed)\n"
            "  10  ✓  File manifest OK\n"
            "  11  ✓  User service checks skipped (no usable systemd user manager)\n"
            "  12  ✗  No supported compositor session detected (Niri, Umbriel, Hyprland or Jay)\n"
            "  13  !  Helpers\n"
            "      ├── ! yt-dlp missing for YT Music (nexil doctor fixes it)\n"
            "      ╰── ! YT Music JS runtime missing or older than Deno 2.3 (nexil doctor fixes it)\n"
            "  14  ✓  No stale local quickshell\n"
            // Steps with nothing to say: the heading alone.
            "  15  ✓  Quickshell/Qt ABI\n"
            "  16  ✓  Password prompts\n"
            "  17  ✓  Quickshell (skipped - no display)\n"
            "  18  ✗  Theme colors\n"
            "      ├── ✗ Theme colors not generated\n"
            "      ╰── Set a wallpaper via settings, then run: ./setup doctor\n"
            "  19  ✗  Qt theming\n" + kNoQtTheming +
            "  20  ✓  No conflicting notification daemons\n"
            "  21  ✓  No other shells running\n"
            "  22  ✓  Wallpapers healthy\n"
            "  23  ✓  Shell environment variables OK\n"
            "  24  ✓  Niri config (not installed)\n"
            "  25  ✓  Graphics preflight not required for unknown\n"
            "  26  ✓  Session services (no systemd user manager)\n"
            "\n"
            "  ╭───────────────────────────────────────────────────────────────────╮\n"
            "  │  14 passed  ·  3 fixable  ·  12 failed                            │\n"
            "  │  Some issues need a hand: the lines marked ✗ say what.            │\n"
            "  │  Run nexil doctor without --check and it fixes what is marked !.  │\n"
            "  ╰───────────────────────────────────────────────────────────────────╯\n"},
           {{"doctor", "qt"}, 1,
            "\n"
            "   nexil doctor   checking your install, fixing what it can\n"
            "\n"
            "  15  ✓  Quickshell/Qt ABI\n"
            "  19  ✗  Qt theming\n" + kNoQtTheming +
            "\n"
            "  ╭─────────────────────────────────────────────────────────╮\n"
            "  │  0 passed  ·  0 fixed  ·  2 failed                      │\n"
            "  │  Some issues need a hand: the lines marked ✗ say what.  │\n"
            "  ╰─────────────────────────────────────────────────────────╯\n"},
       }) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Result r = nexil(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out);
  }
}

// The report as a script reads it: Python's json, schema 1, the chosen
// steps in table order, every unchecked step skipped. In fix mode without
// a setup script, the service step that the script repairs fails.
TEST_F(DoctorCommand, TheJSONReportIsWhatPythonReads) {
  struct Case {
    V args;
    int status;
    std::string mode, steps, statuses;
    std::string summary = "['passed', 'fixed', 'failed']";
  };
  for (const Case& c : std::vector<Case>{
           {{"doctor", "--check", "--json"}, 1, "check",
            "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26", "ffffpfpfpppffppppffppppppp",
            "['passed', 'fixable', 'fixed', 'failed']"},
           {{"doctor", "--json", "qt", "--check"}, 1, "check", "15 19", "pf"},
           {{"doctor", "--json", "--only=19,15,15", "-y"}, 1, "fix", "15 19", "pf"},
           // The value as the next argument, as the help tree shows it.
           {{"doctor", "--json", "--only", "19,15", "--check"}, 1, "check", "15 19", "pf"},
       }) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Result r = nexil(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(testkit::python("import json, sys\n"
                              "r = json.loads(sys.stdin.read())\n"
                              "print(list(r), r['schema'], r['mode'], r['repo'] == r['runtime'], list(r['summary']))\n"
                              "print(' '.join(str(s['step']) for s in r['steps']))\n"
                              "print(''.join(s['status'][0] for s in r['steps']))\n"
                              "print(r['steps'][-1]['lines'][-1])\n",
                              r.out),
              "['schema', 'mode', 'os', 'runtime', 'repo', 'steps', 'summary'] 1 " + c.mode +
                  " True " + c.summary + "\n" + c.steps + "\n" + c.statuses + "\n" +
                  (c.steps.ends_with("26")
                       ? "{'level': 'pass', 'text': 'Session services (no systemd user manager)'}\n"
                       : "{'level': 'hint', 'text': 'Install darkly from: https://github.com/Bali10050/Darkly'}\n"));
  }
}

// A payload whose setup script takes no single steps gets the whole
// doctor in fix mode: "-y doctor", run in its directory with the caller's
// standard input and the two variables; the report is then checked in
// silence, the rows still unbuilt skipped and the exit status its own.
TEST_F(DoctorCommand, FixModeHandsTheWholeDoctorToTheSetupScript) {
  fs::path payload = box_.config / "quickshell/nexil";
  fs::path calls = box_.root / "calls";
  testkit::write_file(payload / "setup",
                      "#!/bin/bash\n"
                      "{ echo \"argv: $*\"; echo \"from: $NEXIL_INVOKED_FROM\"; echo \"delegated: $NEXIL_CLI_DELEGATED\";"
                      " echo \"cwd: $PWD\"; echo \"stdin: $(cat)\"; } > " +
                          calls.string() + "\necho 'the script speaks'\n",
                      fs::perms(0755));
  fs::create_symlink("/bin/cat", box_.bin / "cat");
  fs::path cwd = box_.root / "here";
  fs::create_directories(cwd);
  box_.env["NEXIL_CLI_DELEGATED"] = "0";
  Result r = nexil({"doctor", "-y", "--json"}, {.stdin_text = "typed\n", .cwd = cwd});
  // The checks built so far still find this bare payload lacking.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "the script speaks\n");
  EXPECT_EQ(testkit::read_file(calls), "argv: -y doctor\nfrom: " + cwd.string() + "\ndelegated: 1\ncwd: " +
                                           payload.string() + "\nstdin: typed\n");
  EXPECT_EQ(testkit::python("import json, sys\nr = json.loads(sys.stdin.read())\n"
                            "print(r['mode'], len(r['steps']))\n"
                            "print(''.join(s['status'][0] for s in r['steps']))\n",
                            r.out),
            "fix 26\nffffpfpfpppffppppffppppppp\n");
}

TEST_F(DoctorCommand, VoidPreflightWords) {
  box_.env["NEXIL_SKIP_GRAPHICS_PREFLIGHT"] = "1";
  box_.env["NEXIL_TEST_VOID_ARCH"] = "aarch64";
  struct Case {
    V args;
    int status;
    std::string out, err;
  };
  for (const Case& c : std::vector<Case>{
           {{"cli", "void-graphics", "--probe"}, 0, "void-graphics-v1\n", ""},
           {{"cli", "void-release-profile", "--probe"}, 0, "void-release-profile-v1\n", ""},
           {{"__void-graphics", "--probe"}, 0, "void-graphics-v1\n", ""},
           {{"__void-release-profile", "--probe"}, 0, "void-release-profile-v1\n", ""},
           {{"cli", "void-graphics", "extra"}, 2, "", ""},
           {{"__void-release-profile", "--probe", "extra"}, 2, "", ""},
           {{"cli", "void-graphics"}, 0, "Graphics preflight skipped by NEXIL_SKIP_GRAPHICS_PREFLIGHT=1\n", ""},
           {{"__void-release-profile"}, 2, "",
            "Unsupported Void architecture: aarch64\nThis nexil release supports Void Linux x86_64 glibc only.\n"},
       }) {
    Result r = nexil(c.args);
    EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.args);
    EXPECT_EQ(r.out, c.out) << testing::PrintToString(c.args);
    EXPECT_EQ(r.err, c.err) << testing::PrintToString(c.args);
  }
}

}  // namespace
