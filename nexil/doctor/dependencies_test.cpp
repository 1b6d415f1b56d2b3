/*
 * Tests the dependency check by building a complete machine in a sandbox, taking something away
 * and comparing what is reported. Machine holds the sandbox, the process environment and the Env
 * together, because some probes take no Env and see only variables and files. The usual order is
 * healthy(), then a change, then run(), which returns the lines shown and the identifiers of what
 * is missing. The Dependencies fixture gives a test its own Machine, while the table test makes
 * one for each row. The later tests call the small probes directly, including one that compiles a
 * real program with the host's C compiler.
 */
#include "nexil/doctor/dependencies.h"

#include <cstdlib>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "nexil/doctor/checker.h"
#include "nexil/doctor/checks.h"
#include "nexil/doctor/testing/lines.h"
#include "tests/testkit/testkit.h"

namespace nexil::doctor {
namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

// Flattens the result into strings that compare in one step: the status word, the message and, for
// a fixable line, a bar followed by the text that also stands in the passing line.
V shown(const std::vector<Line>& lines) { return shownLines(lines, true); }

// A header line, then one code to a line. The nine codes match the nine rows of ocrLanguages, so
// with this listing no OCR row is missing.
const std::string kAllLanguages = "List of available languages in \"/usr/share/tessdata/\" (9):\n"
                                  "chi_sim\nchi_sim_vert\nchi_tra\nchi_tra_vert\neng\njpn\njpn_vert\nrus\nspa\n";

// A machine that has everything: every program of the distribution's
// table on a PATH of the sandbox alone, the plugins and Qt modules under a
// stand-in system root, and fakes answering for fontconfig, the OCR
// engine, the bus and Qt's path tool.
struct Machine {
  // PATH holds the sandbox's bin directory alone, so a program installed on the host cannot hide
  // one that a test dropped. HOME and the XDG variables repeat what env_ says, since probes such
  // as nixProfiles() are given no Env.
  Machine() {
    sys_ = box_.root / "sys";
    vars_.set("PATH", box_.bin.c_str());
    vars_.set("HOME", box_.home.c_str());
    vars_.set("USER", "tester");
    vars_.set("XDG_RUNTIME_DIR", box_.runtime.c_str());
    vars_.set("XDG_DATA_HOME", box_.data.c_str());
    vars_.set("NEXIL_TEST_SYSTEM_ROOT", sys_.c_str());
    // Values from the developer's own session would otherwise add plugin directories or another qs
    // to the lookups.
    for (const char* name : {"LV2_PATH", "QT_PLUGIN_PATH", "NEXIL_QS_BIN"}) vars_.set(name, nullptr);
    env_.Home = box_.home.string();
    env_.DataHome = box_.data.string();
    env_.ConfDir = (box_.config / "nexil").string();
    env_.RepoRoot = (box_.root / "repo").string();
    env_.SetupDir = env_.RepoRoot;
    fs::create_directories(env_.RepoRoot);
  }

  // The stub prints nothing and succeeds, which is enough for a lookup on PATH. A program whose
  // output is read needs a fake instead.
  void program(const std::string& name) {
    testkit::write_file(box_.bin / name, "#!/bin/sh\nexit 0\n", fs::perms(0755));
  }
  // Removing a name that is not there is no error for fs::remove, so a misspelt name in a test
  // leaves the machine complete. Fakes go the same way as stubs, which the cases without gdbus and
  // fc-list rely on.
  void drop(const std::string& name) { fs::remove(box_.bin / name); }
  void file(const fs::path& p) { testkit::write_file(p, "x"); }

  // Must run before a test's own changes, because it writes every program and answer again. It
  // also sets env_.OS, so the machine and the check use the same distribution's rows.
  void healthy(const std::string& os) {
    env_.OS = os;
    // The stubs come from the table itself, so a row added to it needs no change here.
    for (const dep& row : programsFor(os)) program(std::string(row.cmd));
    program("keditfiletype6");
    // A silent stub would list no languages and make all the OCR rows missing, so a fake that
    // prints the listing takes its place.
    drop("tesseract");
    box_.fake("fc-list").answer({.out = "Noto Color Emoji\nDejaVu Sans\n"});
    box_.fake("tesseract").answer({.out = kAllLanguages});
    // The quoted name on the bus means the daemon is already there, so power-profiles is not asked
    // for.
    box_.fake("gdbus").answer({.out = "(['org.freedesktop.DBus', 'org.freedesktop.UPower.PowerProfiles'],)\n"});
    fs::create_directories(sys_ / "usr/lib/lv2/lsp-plugins.lv2");
    file(sys_ / "usr/lib/qt6/plugins/platformthemes/KDEPlasmaPlatformTheme6.so");
    if (os == "void") {
      file(sys_ / "usr/lib/qt6/qml/QtWebEngine/qmldir");
      file(sys_ / "usr/local/lib64/qt6/qml/org/kde/layershell/qmldir");
      // This directory is known only through the answer of qtpaths6. Dropping that program
      // therefore hides the Darkly module although its file stays on disk.
      fs::path qt = box_.root / "qt-plugins";
      file(qt / "org.kde.kdecoration3.kcm/kcm_darklydecoration.so");
      box_.fake("qtpaths6").answer({.out = "  " + qt.string() + "\n"});
      // The wanted ydotool version is read from this script. Here 1.0.4 meets the v1.0.4 that
      // ydotoold prints, so nothing is missing; a daemon answering v1.0.1 gives the row "ydotool
      // v1.0.4".
      testkit::write_file(fs::path(env_.RepoRoot) / "sdata/dist-void/install-deps.sh",
                          "set -e\nYDOTOOL_VERSION=\"1.0.4\"\n");
      box_.fake("ydotoold").answer({.out = "v1.0.4\n"});
    }
  }

  // The payload's source pins, the provider record with `identity`, and
  // both programs as real ELF files that the real ldd reads.
  std::string umbrielIdentity() const { return std::string(40, 'a') + ":" + std::string(40, 'b'); }
  // The build counts as current when the recorded identity equals the two commits pinned in the
  // payload, joined by a colon. A record starting with forty f's against a pin of forty a's asks
  // for a rebuild. Call it once per Machine, since copying a file or making a link over an
  // existing one throws.
  void umbrielBuild(const std::string& identity) {
    testkit::write_file(fs::path(env_.RepoRoot) / "sdata/lib/user-providers.sh",
                        "UMBRIEL_COMMIT=\"" + std::string(40, 'a') + "\"\nUMBRIEL_SHA256=\"" + std::string(64, '1') +
                            "\"\nUMBRIEL_PORTAL_COMMIT=\"" + std::string(40, 'b') + "\"\nUMBRIEL_PORTAL_SHA256=\"" +
                            std::string(64, '2') + "\"\n");
    testkit::write_file(box_.data / "nexil/providers/umbriel", identity + "\n");
    for (const char* program : {"usr/local/bin/umbriel", "usr/local/libexec/xdg-desktop-portal-umbriel"}) {
      fs::create_directories((sys_ / program).parent_path());
      fs::copy_file("/bin/true", sys_ / program);
    }
    // PATH has no system directory, so ldd has to be linked into the sandbox to be found.
    fs::create_symlink("/usr/bin/ldd", box_.bin / "ldd");
  }

  // Each call starts with a new checker and step and uses env_ as it stands then, so a test may
  // change something and run again without old lines piling up. The printed output is dropped;
  // tests look at the step.
  step run() {
    checker c{.e = env_, .out = discardWriter()};
    step s;
    dependencies(c, s);
    return s;
  }

  // Declared first and so destroyed last: the variables set through vars_ and the paths in env_
  // point into this sandbox.
  testkit::Sandbox box_;
  testkit::ScopedEnv vars_;
  fs::path sys_;
  Env env_;
};

// GoogleTest builds a new fixture object for each TEST_F, so no test sees the files or variables
// another one changed.
class Dependencies : public testing::Test, public Machine {};

TEST_F(Dependencies, DistributionRowsFollowTheTable) {
  // Returns the commands after the 48 common rows, so for arch 50 rows leave the last two. The
  // count uses EXPECT because ASSERT cannot be used in a function that returns a value.
  auto tail = [](const std::string& os, size_t n) {
    V out;
    std::vector<dep> rows = programsFor(os);
    EXPECT_EQ(rows.size(), 48 + n) << os;
    for (size_t i = 48; i < rows.size(); ++i) out.emplace_back(rows[i].cmd);
    return out;
  };
  EXPECT_EQ(tail("arch", 2), (V{"checkupdates", "niri-session"}));
  EXPECT_EQ(tail("void", 4), (V{"ydotool", "secret-tool", "gnome-keyring-daemon", "powerprofilesctl"}));
  EXPECT_EQ(tail("debian", 1), (V{"niri-session"}));
  EXPECT_EQ(tail("unknown", 1), (V{"niri-session"}));
  // These pin both ends of the common table, the first row by its command and the last by its
  // display name.
  EXPECT_EQ(requiredPrograms.front().cmd, "qs");
  EXPECT_EQ(requiredPrograms.back().name, "translate-shell");
}

// One row of the table test: `change` is applied to a healthy machine of `os`, then the whole
// result is compared.
struct Case {
  std::string name;
  std::string os;
  std::function<void(Machine&)> change;
  // The complete output in order, so anything else that goes missing by accident fails the case
  // too.
  V lines;
  // Identifiers, not display names: a missing wl-copy is shown as wl-clipboard but listed here as
  // wl-copy.
  V missing;
};


TEST(DependencyChecks, WhatIsAbsentAndHowItIsOffered) {
  const V debianHint = {"hint Run: sudo apt install ... (see ./setup install)"};
  // Takes the first list by value, so the shared hint and the case's own line are joined without
  // changing either source.
  auto with = [](V a, const V& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<Case> cases = {
      {"everything present", "debian", [](Machine&) {}, {"pass All dependencies available"}, {}},
      {"arch lacks checkupdates", "arch", [](Machine& d) { d.drop("checkupdates"); },
       {"fixable Missing: pacman-contrib | All dependencies available",
        "hint Run: ./setup install (installs the matching Arch packages)"},
       {"checkupdates"}},
      {"the runtime lookup meets the qs row", "debian",
       [](Machine& d) {
         // With qs gone from PATH, the executable under the data home's current runtime satisfies
         // the row.
         d.drop("qs");
         testkit::write_file(d.box_.data / "nexil/runtime/current/bin/qs", "#!/bin/sh\n", fs::perms(0755));
       },
       {"pass All dependencies available"}, {}},
      {"wl-clipboard twice", "fedora",
       [](Machine& d) {
         // Two commands share one display name. The line repeats it for each command, and the
         // identifiers stay distinct.
         d.drop("wl-copy");
         d.drop("wl-paste");
       },
       {"fixable Missing: wl-clipboard wl-clipboard | All dependencies available",
        "hint Run: sudo dnf install ... (see ./setup install)"},
       {"wl-copy", "wl-paste"}},
      {"no tesseract", "ubuntu", [](Machine& d) { d.drop("tesseract"); },
       with({"fixable Missing: tesseract OCR English data OCR Spanish data OCR Russian data OCR Japanese data "
             "OCR Japanese vertical data OCR Simplified Chinese data OCR Simplified Chinese vertical data "
             "OCR Traditional Chinese data OCR Traditional Chinese vertical data | All dependencies available"},
            debianHint),
       {"tesseract", "ocr-eng", "ocr-spa", "ocr-rus", "ocr-jpn", "ocr-jpn-vert", "ocr-chi-sim", "ocr-chi-sim-vert",
        "ocr-chi-tra", "ocr-chi-tra-vert"}},
      {"an unknown distribution", "unknown", [](Machine& d) { d.drop("mpv"); },
       {"fail Missing: mpv", "hint Install these tools using your package manager",
        "info Automatic install not available for unknown. Install manually."},
       {"mpv"}},
      {"EasyEffects as a Flatpak", "debian",
       [](Machine& d) {
         // An exit code of 0 says the Flatpak is installed. That accounts for the missing LV2
         // plugins, but the easyeffects row is still reported.
         d.drop("easyeffects");
         fs::remove_all(d.sys_ / "usr/lib/lv2");
         d.box_.fake("flatpak").answer({.exit_code = 0});
       },
       with({"fixable Missing: EasyEffects | All dependencies available"}, debianHint), {"easyeffects"}},
      {"no plugins and no Flatpak of EasyEffects", "debian",
       [](Machine& d) {
         // The same machine with flatpak failing: now the plugins are reported beside EasyEffects.
         d.drop("easyeffects");
         fs::remove_all(d.sys_ / "usr/lib/lv2");
         d.box_.fake("flatpak").answer({.exit_code = 1});
       },
       with({"fixable Missing: EasyEffects Linux Studio Plugins LV2 | All dependencies available"}, debianHint),
       {"easyeffects", "lsp-plugins-lv2"}},
      {"plugins under LV2_PATH and named lsp only", "debian",
       [](Machine& d) {
         // The path list has a directory that does not exist and an empty entry before the one
         // that counts, and neither stops the search. A bundle whose name merely starts with lsp
         // is enough.
         fs::remove_all(d.sys_ / "usr/lib/lv2");
         fs::create_directories(d.box_.root / "lv2b/lsp-compressor.lv2");
         d.vars_.set("LV2_PATH", ((d.box_.root / "lv2a").string() + "::" + (d.box_.root / "lv2b").string()).c_str());
       },
       {"pass All dependencies available"}, {}},
      {"void with an older ydotool", "void",
       [](Machine& d) { d.box_.fake("ydotoold").answer({.out = "v1.0.1\n"}); },
       {"fixable Missing: ydotool v1.0.4 | All dependencies available",
        "hint Run: ./setup install (repairs the matching XBPS providers)"},
       {"ydotool"}},
      {"void without ydotool at all", "void",
       [](Machine& d) {
         // With both the client and the daemon gone there is a single ydotool row, without a
         // version.
         d.drop("ydotool");
         d.drop("ydotoold");
       },
       {"fixable Missing: ydotool | All dependencies available",
        "hint Run: ./setup install (repairs the matching XBPS providers)"},
       {"ydotool"}},
      {"void without its Qt modules, Darkly and a wanted version", "void",
       [](Machine& d) {
         // Without the install script there is no wanted version, so even v0.1 passes and only the
         // three Qt pieces are reported.
         fs::remove_all(d.sys_ / "usr/lib/qt6/qml");
         fs::remove_all(d.sys_ / "usr/local/lib64/qt6/qml");
         d.drop("qtpaths6");
         fs::remove(fs::path(d.env_.RepoRoot) / "sdata/dist-void/install-deps.sh");
         d.box_.fake("ydotoold").answer({.out = "v0.1\n"});
       },
       {"fixable Missing: Qt WebEngine QML LayerShellQt QML Darkly settings KCM | All dependencies available",
        "hint Run: ./setup install (repairs the matching XBPS providers)"},
       {"qt-webengine", "layer-shell-qt", "darkly"}},
      {"an Umbriel build on void", "void",
       [](Machine& d) { d.file(d.box_.data / "nexil/providers/umbriel"); },
       {"fixable Missing: umbriel (rebuild) | All dependencies available",
        "hint Run: ./setup install (repairs the matching XBPS providers)"},
       {"umbriel"}},
      {"a current Umbriel build on void", "void",
       [](Machine& d) { d.umbrielBuild(d.umbrielIdentity()); }, {"pass All dependencies available"}, {}},
      {"an Umbriel build of older pins", "void",
       [](Machine& d) { d.umbrielBuild(std::string(40, 'f') + ":" + std::string(40, 'b')); },
       {"fixable Missing: umbriel (rebuild) | All dependencies available",
        "hint Run: ./setup install (repairs the matching XBPS providers)"},
       {"umbriel"}},
      {"an Umbriel build beside niri chosen", "void",
       [](Machine& d) {
         // The record alone would ask for a rebuild, as in the case of an Umbriel build above.
         // Choosing niri in the compositor file turns that off.
         d.file(d.box_.data / "nexil/providers/umbriel");
         testkit::write_file(fs::path(d.env_.ConfDir) / "compositor", "niri\n");
       },
       {"pass All dependencies available"}, {}},
      {"no power manager and no daemon on the bus", "arch",
       [](Machine& d) { d.box_.fake("gdbus").answer({.out = "(['a'],)\n"}); },
       {"fixable Missing: power-profiles-daemon | All dependencies available",
        "hint Run: ./setup install (installs the matching Arch packages)"},
       {"power-profiles"}},
      {"tlp manages power", "arch",
       [](Machine& d) {
         // The daemon is not on the bus, but another power manager is installed, so it is not
         // wanted.
         d.box_.fake("gdbus").answer({.out = ""});
         d.program("tlp");
       },
       {"pass All dependencies available"}, {}},
      {"no bus tool but powerprofilesctl", "aerynos",
       [](Machine& d) {
         // When the bus cannot be asked, the control program on PATH counts as the daemon being
         // there.
         d.drop("gdbus");
         d.program("powerprofilesctl");
       },
       {"pass All dependencies available"}, {}},
      {"no platform theme, no KDE tools, no emoji", "debian",
       [](Machine& d) {
         fs::remove_all(d.sys_ / "usr/lib/qt6/plugins");
         d.drop("keditfiletype6");
         d.box_.fake("fc-list").answer({.out = "DejaVu Sans\n"});
       },
       with({"fixable Missing: plasma-integration kde-cli-tools Noto Color Emoji | All dependencies available"},
            debianHint),
       {"plasma-integration", "kde-cli-tools", "font-noto-color-emoji"}},
      {"the platform theme under QT_PLUGIN_PATH, emoji in another case", "debian",
       [](Machine& d) {
         // Covers two fallbacks at once: the theme is found through QT_PLUGIN_PATH, and the font
         // name matches regardless of case.
         fs::remove_all(d.sys_ / "usr/lib/qt6/plugins");
         d.file(d.box_.root / "qp/platformthemes/KDEPlasmaPlatformTheme6.so");
         d.vars_.set("QT_PLUGIN_PATH", (d.box_.root / "qp").c_str());
         d.box_.fake("fc-list").answer({.out = "NOTO COLOR EMOJI\n"});
       },
       {"pass All dependencies available"}, {}},
      {"without fontconfig the emoji font is the font check's", "debian",
       [](Machine& d) { d.drop("fc-list"); }, {"pass All dependencies available"},
       {}},
      {"OCR data in the data home and a short listing", "debian",
       [](Machine& d) {
         // The listing and the data home add up: three languages from the engine and five files
         // make eight of nine, which leaves chi_tra_vert.
         d.box_.fake("tesseract").answer({.out = "List of available languages (3):\neng\nspa\nrus\n"});
         for (const char* lang : {"jpn", "jpn_vert", "chi_sim", "chi_sim_vert", "chi_tra"})
           d.file(d.box_.data / "nexil/tessdata" / (std::string(lang) + ".traineddata"));
       },
       with({"fixable Missing: OCR Traditional Chinese vertical data | All dependencies available"}, debianHint),
       {"ocr-chi-tra-vert"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new machine for each case, since the changes delete files and set variables that would
    // carry over to the next.
    Machine t;
    t.healthy(c.os);
    // Has to follow healthy(), which would put back what the case removes.
    c.change(t);
    step s = t.run();
    EXPECT_EQ(shown(s.lines), c.lines);
    EXPECT_EQ(s.missing, c.missing);
    for (const Line& l : s.lines) EXPECT_FALSE(l.mend) << "no repair without the setup script's providers";
  }
}

TEST_F(Dependencies, TheFlatpakIsAskedAboutEasyEffectsOnly) {
  healthy("debian");
  drop("easyeffects");
  // Both EasyEffects and its plugins are gone, and still one flatpak call must answer for the two.
  fs::remove_all(sys_ / "usr/lib/lv2");
  testkit::FakeProgram flatpak = box_.fake("flatpak");
  run();
  auto calls = flatpak.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv, (V{"flatpak", "info", "com.github.wwmm.easyeffects"}));
}

TEST_F(Dependencies, TheSetupScriptsProviderRepairsOnKnownFamiliesOnly) {
  healthy("debian");
  drop("mpv");
  // A repair is attached only when the setup script handles repair-provider. The table test has no
  // such script, so its lines carry none.
  testkit::write_file(fs::path(env_.SetupDir) / "setup",
                      "#!/bin/bash\ncase \"$1\" in\n    repair-provider)\n        exit 0 ;;\nesac\n", fs::perms(0755));
  step s = run();
  ASSERT_FALSE(s.lines.empty());
  EXPECT_TRUE(s.lines[0].mend);
  // Only the distribution changes; the script is still there. An unknown family gets a plain
  // failure and advice to install by hand.
  env_.OS = "gentoo";
  s = run();
  EXPECT_EQ(shown(s.lines), (V{"fail Missing: mpv", "hint Install these tools using your package manager",
                               "info Automatic install not available for gentoo. Install manually."}));
}

// Builds a program in the home directory that needs a library of its
// own, and takes the library away.
TEST_F(Dependencies, AHomeBuildWhoseLibraryIsGone) {
  healthy("aerynos");
  fs::path src = box_.root / "src";
  fs::path local = box_.home / ".local/bin";
  fs::create_directories(src);
  fs::create_directories(local);
  testkit::write_file(src / "lib.c", "int gone(void) { return 1; }\n");
  testkit::write_file(src / "main.c", "int gone(void);\nint main(void) { return gone(); }\n");
  // The compiler needs the system directories for itself and the tools it starts, while the test's
  // own PATH has only the sandbox.
  std::string cc = "/usr/bin/env PATH=/usr/bin:/bin cc";
  ASSERT_EQ(std::system((cc + " -shared -fPIC -o " + (src / "libgone.so").string() + " " + (src / "lib.c").string())
                            .c_str()),
            0);
  // The run path points at the source directory, so the program resolves its library there until
  // the file is deleted.
  ASSERT_EQ(std::system((cc + " -o " + (local / "swappy").string() + " " + (src / "main.c").string() + " -L" +
                         src.string() + " -lgone -Wl,-rpath," + src.string())
                            .c_str()),
            0);
  // Without ldd nothing would be reported as not found, and the broken build would still pass.
  fs::create_symlink("/usr/bin/ldd", box_.bin / "ldd");
  drop("swappy");
  // The home directory comes first and the stub is dropped, so the lookup of swappy ends at the
  // compiled program.
  vars_.set("PATH", (local.string() + ":" + box_.bin.string()).c_str());
  env_.Home = box_.home.string();

  EXPECT_TRUE(isELF((local / "swappy").string()));
  EXPECT_TRUE(homeBuildRuns((local / "swappy").string()));
  EXPECT_EQ(shown(run().lines), (V{"pass All dependencies available"}));

  // The program itself stays on PATH and executable. Only its library is gone, which turns the row
  // into a rebuild rather than a plain missing program.
  fs::remove(src / "libgone.so");
  EXPECT_FALSE(homeBuildRuns((local / "swappy").string()));
  step s = run();
  EXPECT_EQ(shown(s.lines), (V{"fixable Missing: swappy (rebuild) | All dependencies available",
                               "hint Run: ./setup install (installs the matching moss packages)"}));
  EXPECT_EQ(s.missing, (V{"swappy"}));

  // The same program outside the home directory is not a home build.
  env_.Home = (box_.root / "elsewhere").string();
  EXPECT_EQ(shown(run().lines), (V{"pass All dependencies available"}));
}

TEST_F(Dependencies, AScriptBuiltAtHomeIsJudgedByItsExtensionModule) {
  fs::path python = sys_ / "usr/bin/python3";
  testkit::write_file(sys_ / "usr/bin/python3.11", "");
  fs::create_directories(python.parent_path());
  // The link leads to python3.11, the same version as in the directory that holds the extension
  // module below.
  fs::create_symlink("python3.11", python);
  fs::path script = box_.home / ".local/bin/blueman-manager";
  testkit::write_file(script, "#!/usr/bin/python3\n", fs::perms(0755));
  EXPECT_FALSE(isELF(script.string()));
  EXPECT_FALSE(homeBuildRuns(script.string())) << "no extension module";
  // The module is an empty file, so this checks only that it is found; with no ldd there is no
  // complaint about its libraries.
  testkit::write_file(box_.home / ".local/lib/python3.11/site-packages/_blueman.cpython-311.so", "");
  EXPECT_TRUE(homeBuildRuns(script.string())) << "ldd not on PATH: nothing said is not found";
  // Removes the link, not its target. A build that cannot be judged counts as running, so no
  // rebuild is asked for.
  fs::remove(python);
  EXPECT_TRUE(homeBuildRuns((box_.root / "nothing").string())) << "no interpreter to ask";
}

TEST_F(Dependencies, SmallProbes) {
  // The literal is split because E is a hex digit and would otherwise become part of the escape.
  // Four bytes are the whole ELF mark, and the three-byte file next to it is too short.
  testkit::write_file(box_.root / "elf", std::string("\x7f" "ELF", 4));
  testkit::write_file(box_.root / "short", std::string("\x7f" "EL", 3));
  EXPECT_TRUE(isELF((box_.root / "elf").string()));
  EXPECT_FALSE(isELF((box_.root / "short").string()));
  EXPECT_FALSE(isELF((box_.root / "absent").string()));

  // A directory with the right name must not pass for a plugin file.
  fs::create_directories(box_.root / "a/dir.so");
  testkit::write_file(box_.root / "b/x.so", "");
  fs::create_symlink(box_.root / "b/x.so", box_.root / "c.so");
  EXPECT_FALSE(anyFile({(box_.root / "a").string()}, "dir.so"));
  EXPECT_TRUE(anyFile({(box_.root / "a").string(), (box_.root / "b").string()}, "x.so"));
  EXPECT_TRUE(anyFile({box_.root.string()}, "c.so")) << "links are followed";

  testkit::write_file(box_.root / "g/.hidden.lv2", "");
  EXPECT_TRUE(globAny((box_.root / "g/*.lv2").string()));
  EXPECT_FALSE(globAny((box_.root / "g/*.so").string()));
  // Byte order puts the dot (0x2e) before B (0x42) and B before b (0x62), whatever the locale.
  testkit::write_file(box_.root / "g/b.lv2", "");
  testkit::write_file(box_.root / "g/B.lv2", "");
  EXPECT_EQ(globAll((box_.root / "g/*.lv2").string()),
            (V{(box_.root / "g/.hidden.lv2").string(), (box_.root / "g/B.lv2").string(),
               (box_.root / "g/b.lv2").string()}));

  EXPECT_EQ(nixProfiles(), (std::array<std::string, 5>{box_.home.string() + "/.nix-profile",
                                                       box_.home.string() + "/.local/state/nix/profile",
                                                       sys_.string() + "/etc/profiles/per-user/tester",
                                                       sys_.string() + "/run/current-system/sw",
                                                       sys_.string() + "/nix/var/nix/profiles/default"}));

  EXPECT_EQ(qtPluginDir("qtpaths"), "");
  box_.fake("qtpaths").answer({.exit_code = 3, .out = " /q/plugins \n"});
  EXPECT_EQ(qtPluginDir("qtpaths"), "/q/plugins") << "whatever its exit code";
  vars_.set("QT_PLUGIN_PATH", "/p1:/p2");
  V dirs = pluginDirs("styles");
  // The full order is the directory from qtpaths, the two from QT_PLUGIN_PATH, five Nix profiles,
  // the home directory and three system directories, twelve in all. None of them is created in
  // this test, so the list is not limited to directories that exist.
  V want = {"/q/plugins/styles", "/p1/styles", "/p2/styles"};
  for (const std::string& profile : nixProfiles()) want.push_back(profile + "/lib/qt-6/plugins/styles");
  want.push_back(box_.home.string() + "/.local/lib/qt6/plugins/styles");
  for (const char* d : {"/usr/lib/qt6/plugins", "/usr/lib64/qt6/plugins", "/usr/lib/x86_64-linux-gnu/qt6/plugins"})
    want.push_back(sys_.string() + d + "/styles");
  EXPECT_EQ(dirs, want);
  box_.fake("qtpaths6").answer({.out = "/six\n"});
  EXPECT_EQ(pluginDirs("styles").front(), "/six/styles") << "qtpaths6 comes first";
}

TEST_F(Dependencies, PowerProfilesOnTheSystemBus) {
  // With neither gdbus nor the control program there is nothing to answer, which counts as not on
  // the bus.
  EXPECT_FALSE(powerProfilesOnBus());
  program("powerprofilesctl");
  EXPECT_TRUE(powerProfilesOnBus()) << "without gdbus the control program answers";
  testkit::FakeProgram gdbus = box_.fake("gdbus");
  // Calls are counted from 1. The first, for running names, finds nothing, so the second asks for
  // names that can be activated, and a match there is enough.
  gdbus.answer_call(2, {.out = "(['org.freedesktop.UPower.PowerProfiles'],)"});
  EXPECT_TRUE(powerProfilesOnBus());
  auto calls = gdbus.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].argv.back(), "org.freedesktop.DBus.ListActivatableNames");
  EXPECT_EQ(calls[0].argv, (V{"gdbus", "call", "--system", "--dest", "org.freedesktop.DBus",
                              "--object-path", "/org/freedesktop/DBus", "--method",
                              "org.freedesktop.DBus.ListNames"}));
  // The count goes on from the two calls above. One answer has a longer name and the other a
  // shorter one, so a match without the closing quote would wrongly accept the first. The control
  // program is still on PATH, but it no longer decides once gdbus can be asked.
  gdbus.answer_call(3, {.out = "(['org.freedesktop.UPower.PowerProfilesX'],)"});
  gdbus.answer_call(4, {.out = "(['org.freedesktop.UPower'],)"});
  EXPECT_FALSE(powerProfilesOnBus()) << "the quoted name only";
  EXPECT_TRUE(powerProfilesWanted());
  // A second manager besides tlp that rules the daemon out, even though the bus still lacks it.
  program("auto-cpufreq");
  EXPECT_FALSE(powerProfilesWanted());
}

}  // namespace
}  // namespace nexil::doctor
