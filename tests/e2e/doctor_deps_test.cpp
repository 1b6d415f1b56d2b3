// The doctor's first two steps as the built program runs them: on a home
// whose PATH holds only the sandbox's programs and whose system
// directories are a stand-in tree, the report in both forms and a font
// repair through the setup script's provider.
#include <gtest/gtest.h>

#include "tests/fakes/shell_env.h"
#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using testkit::Result;
using V = std::vector<std::string>;

// Each name becomes a script that does nothing and succeeds. A command the doctor newly requires
// must be added here, or step 1 stops passing. tesseract and fc-list are left out because their
// output is read; SetUp fakes them with answers.
const V kPrograms = {"qs",        "niri",          "nmcli",         "wpctl",
                     "pw-dump",   "jq",            "file",          "rsync",
                     "curl",      "unzip",         "git",           "python3",
                     "fish",      "magick",        "grim",          "cliphist",
                     "wl-copy",   "wl-paste",      "awww",          "awww-daemon",
                     "hyprpicker", "playerctl",    "notify-send",   "flock",
                     "wlsunset",  "easyeffects",   "cava",          "qalc",
                     "yt-dlp",    "socat",         "brightnessctl", "slurp",
                     "gpu-screen-recorder", "ffmpeg", "swappy",     "blueman-manager",
                     "gowall",    "kwriteconfig6", "ddcutil",       "missioncenter",
                     "nm-connection-editor", "xdg-settings", "mpv", "swaylock",
                     "swayidle",  "songrec",       "trans",         "niri-session",
                     "keditfiletype"};

// Ends in a newline so that one more family can be appended as a line of its own.
const std::string kFamilies =
    "Material Symbols Rounded\nJetBrainsMono Nerd Font\nRoboto Flex\nGabarito\nNoto Color Emoji\n"
    "Rubik\nSpace Grotesk\nReadex Pro\n";

class DoctorDependencies : public testing::Test {
 protected:
  void SetUp() override {
    payload_ = box_.config / "quickshell/nexil";
    fakeqs::installPayload(payload_, "{}");
    fakeqs::noSystemRuntimes(box_);
    sys_ = box_.root / "sys";
    // Replaces PATH entirely, so a program installed on the host can't stand in for one a test
    // removes.
    box_.env["PATH"] = box_.bin.string();
    box_.env["NEXIL_TEST_SYSTEM_ROOT"] = sys_.string();
    for (const std::string& p : kPrograms)
      testkit::write_file(box_.bin / p, "#!/bin/sh\nexit 0\n", fs::perms(0755));
    // The nine languages here are the ones step 1 looks for, each under its own ocr- key when it
    // is missing.
    box_.fake("tesseract").answer({.out = "List of available languages (9):\neng\nspa\nrus\njpn\njpn_vert\n"
                                          "chi_sim\nchi_sim_vert\nchi_tra\nchi_tra_vert\n"});
    // Oxanium is the one family missing.
    box_.fake("fc-list").answer({.out = kFamilies});
    fs::create_directories(sys_ / "usr/lib64/lv2/lsp-plugins-comp.lv2");
    testkit::write_file(sys_ / "usr/lib/x86_64-linux-gnu/qt6/plugins/platformthemes/KDEPlasmaPlatformTheme6.so", "");
  }

  Result nexil(const V& args) { return box_.run("nexil", args); }

  testkit::Sandbox box_;
  fs::path payload_, sys_;
};

TEST_F(DoctorDependencies, TheJSONReportCarriesTheMissingKeys) {
  // s.get('missing') prints None where a step has no such key, so the expected text tells an
  // absent key from an empty list.
  const std::string read =
      "import json, sys\n"
      "r = json.loads(sys.stdin.read())\n"
      "print(r['os'])\n"
      "for s in r['steps']:\n"
      "    print(s['step'], s['status'], s.get('missing'), [l['level'] + ' ' + l['text'] for l in s['lines']])\n";
  Result r = nexil({"doctor", "--check", "--json", "--only=1,2"});
  // A fixable finding is enough for status 1 under --check.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(testkit::python(read, r.out),
            "unknown\n"
            "1 pass None ['pass All dependencies available']\n"
            "2 fixable None ['fixable Important fonts missing: Oxanium']\n");

  // Three files removed give twelve keys: wl-copy, wl-paste, tesseract and the nine languages,
  // which can't be listed without it. The text names wl-clipboard twice because both commands
  // carry that label.
  fs::remove(box_.bin / "wl-copy");
  fs::remove(box_.bin / "wl-paste");
  fs::remove(box_.bin / "tesseract");
  // Now the font is there, so step 2 passes while step 1 fails, and the status stays 1.
  box_.fake("fc-list").answer({.out = kFamilies + "Oxanium\n"});
  r = nexil({"doctor", "--check", "--json", "--only=1,2"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(testkit::python(read, r.out),
            "unknown\n"
            "1 fail ['wl-copy', 'wl-paste', 'tesseract', 'ocr-eng', 'ocr-spa', 'ocr-rus', 'ocr-jpn', 'ocr-jpn-vert', "
            "'ocr-chi-sim', 'ocr-chi-sim-vert', 'ocr-chi-tra', 'ocr-chi-tra-vert'] "
            "['fail Missing: wl-clipboard wl-clipboard tesseract OCR English data OCR Spanish data OCR Russian data "
            "OCR Japanese data OCR Japanese vertical data OCR Simplified Chinese data OCR Simplified Chinese vertical "
            "data OCR Traditional Chinese data OCR Traditional Chinese vertical data', "
            "'hint Install these tools using your package manager', "
            "'info Automatic install not available for unknown. Install manually.']\n"
            "2 pass None ['pass All fonts installed']\n");
}

// The setup script's fonts provider installs the family (here: makes
// fontconfig list it), and the doctor shows the fix and then passes.
TEST_F(DoctorDependencies, AMissingFontIsInstalledByTheProvider) {
  fs::path calls = box_.root / "calls";
  // The file the fake fc-list prints from. Appending to it changes what the next call lists, and
  // the assertion below stops the test if the fake keeps its answer elsewhere.
  fs::path listed = box_.bin / ".fake-fc-list/default/out";
  ASSERT_TRUE(fs::exists(listed));
  // Logs its arguments, drops a leading -y, and for repair-provider appends the last argument,
  // Oxanium, to the font list. Taking the last argument with ${@: -1} needs bash, and other
  // requests end with 3. It uses shell builtins only, as PATH holds no system programs.
  testkit::write_file(payload_ / "setup",
                      "#!/bin/bash\n"
                      "echo \"$*\" >> " + calls.string() + "\n"
                      "[ \"$1\" = -y ] && shift\n"
                      "case \"$1\" in\n"
                      "    repair-provider)\n"
                      "        echo \"${@: -1}\" >> " + listed.string() + " ;;\n"
                      "    *) exit 3 ;;\n"
                      "esac\n",
                      fs::perms(0755));
  Result r = nexil({"doctor", "-y", "--only=2"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Installed 1 font(s)"), std::string::npos) << r.out;
  // One call with one family: the provider is asked just for what was missing, and -y is passed on
  // ahead of the command.
  EXPECT_EQ(testkit::read_file(calls), "-y repair-provider fonts Oxanium\n");

  // A separate process asks fc-list afresh, so passing here shows the repair lasted beyond the run
  // that made it.
  r = nexil({"doctor", "--check", "--only=2"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("All fonts installed"), std::string::npos) << r.out;
  EXPECT_EQ(testkit::read_file(calls), "-y repair-provider fonts Oxanium\n") << "a check repairs nothing";
}

}  // namespace
