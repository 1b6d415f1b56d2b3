/*
 * Works out which programs, plugins, fonts and language data the shell lacks and reports them in
 * one step. dependencies() takes the program table for the system, then runs the extra probes,
 * each adding a label and a provider key to one shared Absent. report() turns that into a pass, or
 * into a failure with the keys, a repair where the system is a known one, and a hint. The probes
 * run after the program table, as some of them rely on what it has already added. The lower half
 * holds the lookups they share, for Qt plugin directories, Nix profiles and file patterns.
 */
#include "nexil/doctor/dependencies.h"

#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>

#include <re2/re2.h>

#include "base/read_file.h"
#include "base/xdg.h"
#include "nexil/deps/system.h"
#include "nexil/deps/umbriel.h"
#include "nexil/doctor/checks.h"
#include "nexil/doctor/helpers.h"
#include "nexil/doctor/providers.h"
#include "nexil/session/compositor_policy.h"
#include "nexil/session/launch.h"
#include "nexil/shell/instances.h"
#include "nexil/text/text.h"

namespace nexil::doctor {

using namespace std::chrono_literals;

// Each row is the command looked for and the label shown when it is absent. The command also
// becomes the provider key. The size is written out: a row too many does not compile, and one too
// few leaves a blank row at the end, so change the count with the rows.
const std::array<dep, 48> requiredPrograms = {{
    {"qs", "Quickshell"},
    {"niri", "Niri"},
    {"nmcli", "NetworkManager"},
    {"wpctl", "WirePlumber"},
    {"pw-dump", "PipeWire tools"},
    {"jq", "jq"},
    {"file", "file"},
    {"rsync", "rsync"},
    {"curl", "curl"},
    {"unzip", "unzip"},
    {"git", "git"},
    {"python3", "python3"},
    {"fish", "fish"},
    {"magick", "ImageMagick"},
    {"grim", "grim"},
    {"cliphist", "cliphist"},
    {"wl-copy", "wl-clipboard"},
    {"wl-paste", "wl-clipboard"},
    {"awww", "awww"},
    {"awww-daemon", "awww"},
    {"hyprpicker", "hyprpicker"},
    {"playerctl", "playerctl"},
    {"notify-send", "libnotify"},
    {"flock", "util-linux"},
    {"wlsunset", "wlsunset"},
    {"easyeffects", "EasyEffects"},
    {"cava", "cava"},
    {"qalc", "qalculate"},
    {"yt-dlp", "yt-dlp"},
    {"socat", "socat"},
    {"brightnessctl", "brightnessctl"},
    {"slurp", "slurp"},
    {"gpu-screen-recorder", "gpu-screen-recorder"},
    {"ffmpeg", "ffmpeg"},
    {"swappy", "swappy"},
    {"tesseract", "tesseract"},
    {"blueman-manager", "Blueman"},
    {"gowall", "gowall"},
    {"kwriteconfig6", "KConfig"},
    {"ddcutil", "ddcutil"},
    {"missioncenter", "mission-center"},
    {"nm-connection-editor", "nm-connection-editor"},
    {"xdg-settings", "xdg-utils"},
    {"mpv", "mpv"},
    {"swaylock", "swaylock"},
    {"swayidle", "swayidle"},
    {"songrec", "SongRec"},
    {"trans", "translate-shell"},
}};

// The code has to match tesseract's own spelling, with underscores, as it is compared with the
// installed names. The provider key spells the same language with hyphens, so jpn_vert goes with
// ocr-jpn-vert.
const std::array<ocrLanguage, 9> ocrLanguages = {{
    {"eng", "ocr-eng", "OCR English data"},
    {"spa", "ocr-spa", "OCR Spanish data"},
    {"rus", "ocr-rus", "OCR Russian data"},
    {"jpn", "ocr-jpn", "OCR Japanese data"},
    {"jpn_vert", "ocr-jpn-vert", "OCR Japanese vertical data"},
    {"chi_sim", "ocr-chi-sim", "OCR Simplified Chinese data"},
    {"chi_sim_vert", "ocr-chi-sim-vert", "OCR Simplified Chinese vertical data"},
    {"chi_tra", "ocr-chi-tra", "OCR Traditional Chinese data"},
    {"chi_tra_vert", "ocr-chi-tra-vert", "OCR Traditional Chinese vertical data"},
}};

namespace {

bool onPath(std::string_view name) { return !lookPath(name).empty(); }

std::string processEnv(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The non-empty entries of a colon-separated search path.
std::vector<std::string> pathEntries(const std::string& value) {
  std::vector<std::string> out;
  size_t start = 0;
  // Running up to and including the size lets the last entry end without a colon. "a::b" gives "a"
  // and "b", and an empty value gives nothing.
  while (start <= value.size()) {
    size_t colon = value.find(':', start);
    if (colon == std::string::npos) colon = value.size();
    if (colon > start) out.push_back(value.substr(start, colon - start));
    start = colon + 1;
  }
  return out;
}

bool oneOf(std::string_view os, std::initializer_list<std::string_view> set) {
  return std::ranges::find(set, os) != set.end();
}

// Where the setup script installs packages itself, and so takes the keys.
bool knownFamily(std::string_view os) { return oneOf(os, {"arch", "debian", "fedora", "ubuntu", "aerynos", "void"}); }

// Two lists kept in step: names[i] is the text for the user and keys[i] the provider that can
// supply it. Add entries through add(), so that neither list gets ahead.
struct Absent {
  std::vector<std::string> names;
  std::vector<std::string> keys;

  void add(std::string name, std::string key) {
    names.push_back(std::move(name));
    keys.push_back(std::move(key));
  }
  bool hasKey(std::string_view key) const { return std::ranges::find(keys, key) != keys.end(); }
};

// Strips only line ends, unlike trimSpace, so other blanks in a program's answer still count in a
// comparison.
std::string trimNewlines(std::string s) {
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

std::string trimSpace(std::string_view s) {
  constexpr std::string_view ws = " \t\n\v\f\r";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

std::string baseName(std::string_view path) {
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Looks for programs built in the user's home that no longer find their libraries. One that is not
// found at all is skipped, because the program table has all four and reports it.
void homeBuilds(const Env& e, Absent& absent) {
  for (std::string_view program : {"hyprpicker", "swappy", "songrec", "blueman-manager"}) {
    std::string path = lookPath(program);
    // The slash keeps a neighbour out: with the home /home/u, a program below /home/u2 does not
    // match.
    if (path.empty() || !path.starts_with(e.Home + "/")) continue;
    if (!homeBuildRuns(path)) absent.add(std::string(program) + " (rebuild)", std::string(program));
  }
}

void umbrielBuild(const Env& e, Absent& absent) {
  struct stat st {};
  // No provider entry means there is no build to judge. lstat looks at the entry itself, so a link
  // counts even when its target is gone.
  if (::lstat((e.DataHome + "/nexil/providers/umbriel").c_str(), &st) != 0) return;
  std::string choice = session::CompositorChoice(e.ConfDir);
  // With one of these compositors chosen, the state of the umbriel build does not matter and
  // nothing is reported.
  if (choice == "niri" || choice == "jay" || choice == "hyprland") return;
  auto pins = deps::LoadUmbrielPins(e.RepoRoot);
  const std::string prefix = session::systemPath("/usr/local");
  // Pins that cannot be loaded count as an outdated build. The test must come first, as the call
  // after it reads them.
  if (!pins || !deps::UmbrielBuildCurrent(deps::RealSystem().Query, prefix, e.DataHome, *pins))
    absent.add("umbriel (rebuild)", "umbriel");
}

void voidAdditions(const Env& e, Absent& absent) {
  std::vector<std::string> qml;
  for (const char* dir : {"/usr/lib/qt6/qml", "/usr/lib64/qt6/qml", "/usr/local/lib/qt6/qml", "/usr/local/lib64/qt6/qml"})
    qml.push_back(session::systemPath(dir));
  if (!anyFile(qml, "QtWebEngine/qmldir")) absent.add("Qt WebEngine QML", "qt-webengine");
  if (!anyFile(qml, "org/kde/layershell/qmldir")) absent.add("LayerShellQt QML", "layer-shell-qt");

  std::vector<std::string> plugins;
  // The directory Qt itself names goes before the fixed ones, and is left out when the tool is
  // absent or prints nothing.
  if (std::string dir = qtPluginDir("qtpaths6"); !dir.empty()) plugins.push_back(dir);
  for (const char* dir : {"/usr/lib64/qt6/plugins", "/usr/lib/qt6/plugins", "/usr/lib/x86_64-linux-gnu/qt6/plugins"})
    plugins.push_back(session::systemPath(dir));
  if (!anyFile(plugins, "org.kde.kdecoration3.kcm/kcm_darklydecoration.so"))
    absent.add("Darkly settings KCM", "darkly");

  std::string wanted;
  // The wanted version is read from the install script, so it is written down in one place. If the
  // script or the line cannot be read, wanted stays empty and the version is not checked.
  if (auto script = base::read_file(e.RepoRoot + "/sdata/dist-void/install-deps.sh")) {
    static const re2::RE2 versionLine(R"re((?m)^YDOTOOL_VERSION="([^"]*)")re");
    re2::RE2::PartialMatch(*script, versionLine, &wanted);
  }
  std::string have = trimNewlines(stdout(10s, "ydotoold", {"--version"}).out);
  // The daemon must answer with the version after a "v". The key test avoids a second ydotool
  // entry when the program table has already found it absent, so this has to run after that table.
  if (!wanted.empty() && have != "v" + wanted && !absent.hasKey("ydotool"))
    absent.add("ydotool v" + wanted, "ydotool");
}

// Searches LV2_PATH, the Nix profiles and the system directories for the plugins, and a single
// match in any of them is enough.
void studioPlugins(Absent& absent) {
  std::vector<std::string> dirs = pathEntries(processEnv("LV2_PATH"));
  for (const std::string& profile : nixProfiles())
    if (!profile.empty()) dirs.push_back(profile + "/lib/lv2");
  for (const char* dir : {"/usr/lib/lv2", "/usr/lib64/lv2", "/usr/local/lib/lv2", "/usr/local/lib64/lv2"})
    dirs.push_back(session::systemPath(dir));
  bool present = std::ranges::any_of(dirs, [](const std::string& dir) {
    return globAny(dir + "/lsp-plugins*.lv2") || globAny(dir + "/lsp*.lv2");
  });
  if (present) return;
  // When EasyEffects is there only as a Flatpak, the host's plugin directories are not held
  // against it. With a native EasyEffects on PATH this way out is closed.
  if (!onPath("easyeffects") && onPath("flatpak") &&
      runEnv(10s, {}, "flatpak", {"info", "com.github.wwmm.easyeffects"}).code == 0)
    return;
  absent.add("Linux Studio Plugins LV2", "lsp-plugins-lv2");
}

// Gathers the codes from tesseract and from the user's own data directory, then reports each
// language of the table that is in neither. Without tesseract the set stays empty and all
// languages are reported.
void ocrData(const Env& e, Absent& absent) {
  std::set<std::string, std::less<>> installed;
  if (onPath("tesseract")) {
    std::vector<std::string> listed = lines(stdout(10s, "tesseract", {"--list-langs"}).out);
    // Starts at 1 because the first line tesseract prints is a heading, not a language.
    for (size_t i = 1; i < listed.size(); ++i) installed.insert(listed[i]);
    constexpr std::string_view suffix = ".traineddata";
    for (const std::string& file : globAll(e.DataHome + "/nexil/tessdata/*.traineddata")) {
      std::string name = baseName(file);
      // The pattern guarantees the suffix, so the subtraction cannot go below zero:
      // jpn_vert.traineddata gives jpn_vert.
      installed.insert(name.substr(0, name.size() - suffix.size()));
    }
  }
  for (const ocrLanguage& lang : ocrLanguages)
    if (!installed.contains(lang.code)) absent.add(std::string(lang.name), std::string(lang.key));
}

void report(checker& c, step& s, const Absent& absent) {
  const std::string& os = c.e.OS;
  if (absent.keys.empty()) {
    s.pass("All dependencies available");
    return;
  }
  // The keys are kept on the step apart from the text, which holds only the labels.
  s.missing = absent.keys;
  std::string text = "Missing:";
  for (const std::string& name : absent.names) text += " " + name;
  // A repair is offered only where the setup script can install packages. Elsewhere the same text
  // is a plain failure, and the last branch below tells the user to install by hand.
  if (knownFamily(os)) {
    providerMend(c, s, text, "All dependencies available", provider::dependencies, absent.keys);
  } else {
    s.fail(text);
  }
  if (os == "arch") {
    s.hint("Run: ./setup install (installs the matching Arch packages)");
  } else if (os == "void") {
    s.hint("Run: ./setup install (repairs the matching XBPS providers)");
  } else if (os == "fedora") {
    s.hint("Run: sudo dnf install ... (see ./setup install)");
  } else if (os == "debian" || os == "ubuntu") {
    s.hint("Run: sudo apt install ... (see ./setup install)");
  } else if (os == "aerynos") {
    s.hint("Run: ./setup install (installs the matching moss packages)");
  } else {
    s.hint("Install these tools using your package manager");
    s.info("Automatic install not available for " + os + ". Install manually.");
  }
}

}  // namespace

// Adds the rows that depend on the system to the common table. Void gets four programs of its own,
// and all other systems, known or not, get niri-session instead.
std::vector<dep> programsFor(std::string_view os) {
  std::vector<dep> rows(requiredPrograms.begin(), requiredPrograms.end());
  if (os == "arch") rows.push_back({"checkupdates", "pacman-contrib"});
  if (os == "void") {
    rows.push_back({"ydotool", "ydotool"});
    rows.push_back({"secret-tool", "libsecret"});
    rows.push_back({"gnome-keyring-daemon", "gnome-keyring"});
    rows.push_back({"powerprofilesctl", "power-profiles-daemon"});
  } else {
    rows.push_back({"niri-session", "Niri session"});
  }
  return rows;
}

void dependencies(checker& c, step& s) {
  const Env& e = c.e;
  Absent absent;
  for (const dep& row : programsFor(e.OS)) {
    bool present = false;
    if (row.cmd == "qs") {
      // The runtime may be found by way of the data directory as well as on PATH, so qs is first
      // asked for through the shell's own lookup. The function handed over turns an empty path
      // into nullopt, the form that lookup takes for "not found".
      present = !shell::Runtime(e.DataHome, [](std::string_view name) -> std::optional<std::string> {
                   std::string found = lookPath(name);
                   if (found.empty()) return std::nullopt;
                   return found;
                 }).empty();
    }
    if (!present) present = onPath(row.cmd);
    if (!present) absent.add(std::string(row.name), std::string(row.cmd));
  }
  // Void is left out because its program rows already ask for powerprofilesctl. An unknown system
  // is not asked for it at all.
  if (oneOf(e.OS, {"arch", "debian", "fedora", "ubuntu", "aerynos"}) && powerProfilesWanted())
    absent.add("power-profiles-daemon", "power-profiles");
  if (e.OS == "aerynos") homeBuilds(e, absent);
  if (e.OS == "aerynos" || e.OS == "void") umbrielBuild(e, absent);
  if (e.OS == "void") voidAdditions(e, absent);
  studioPlugins(absent);
  if (!anyFile(pluginDirs("platformthemes"), "KDEPlasmaPlatformTheme6.so"))
    absent.add("plasma-integration", "plasma-integration");
  // Either name of the tool will do, and only when both are absent is the package reported.
  if (!onPath("keditfiletype") && !onPath("keditfiletype6")) absent.add("kde-cli-tools", "kde-cli-tools");
  // Without fc-list the fonts cannot be listed, so nothing is said about the emoji font. The list
  // is lowered first, as the name is searched for in lower case.
  if (onPath("fc-list")) {
    std::string families = text::lowerASCII(runEnv(10s, {}, "fc-list", {":", "family"}).out);
    if (families.find("noto color emoji") == std::string::npos)
      absent.add("Noto Color Emoji", "font-noto-color-emoji");
  }
  ocrData(e, absent);
  report(c, s, absent);
}

// Another power manager on PATH means that power-profiles-daemon is not asked for. Otherwise it is
// wanted unless the system bus already offers the service.
bool powerProfilesWanted() {
  for (std::string_view other : {"tuned-adm", "tlp", "auto-cpufreq", "system76-power"})
    if (onPath(other)) return false;
  return !powerProfilesOnBus();
}

bool powerProfilesOnBus() {
  // Without gdbus the bus cannot be asked, so the presence of the client program has to do as the
  // answer.
  if (!onPath("gdbus")) return onPath("powerprofilesctl");
  // The first method lists the names now on the bus, the second those the bus can start on demand.
  // A daemon that is installed but idle shows up only in the second.
  for (std::string_view method : {"ListNames", "ListActivatableNames"}) {
    std::string out = stdout(5s, "gdbus",
                             {"call", "--system", "--dest", "org.freedesktop.DBus", "--object-path",
                              "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus." + std::string(method)})
                          .out;
    // The quotes belong to the printed list and make this a match of the whole name, so a longer
    // name that contains it does not count.
    if (out.find("'org.freedesktop.UPower.PowerProfiles'") != std::string::npos) return true;
  }
  return false;
}

// Gives an empty string when the tool is absent or prints only blanks. Callers must test for that
// before using it as a directory.
std::string qtPluginDir(std::string_view tool) {
  if (!onPath(tool)) return {};
  return trimSpace(stdout(10s, std::string(tool), {"--plugin-dir"}).out);
}

// Lists the places where Qt plugins of one kind may be, without testing whether they exist, which
// is left to anyFile. qtpaths is asked only when qtpaths6 is not on PATH, not when that one gives
// an empty answer.
std::vector<std::string> pluginDirs(std::string_view kind) {
  std::vector<std::string> roots;
  std::string qt;
  if (onPath("qtpaths6")) {
    qt = qtPluginDir("qtpaths6");
  } else if (onPath("qtpaths")) {
    qt = qtPluginDir("qtpaths");
  }
  if (!qt.empty()) roots.push_back(qt);
  for (std::string& dir : pathEntries(processEnv("QT_PLUGIN_PATH"))) roots.push_back(std::move(dir));
  for (const std::string& profile : nixProfiles())
    if (!profile.empty()) roots.push_back(profile + "/lib/qt-6/plugins");
  if (std::string home = base::home_dir(); !home.empty()) roots.push_back(home + "/.local/lib/qt6/plugins");
  for (const char* dir : {"/usr/lib/qt6/plugins", "/usr/lib64/qt6/plugins", "/usr/lib/x86_64-linux-gnu/qt6/plugins"})
    roots.push_back(session::systemPath(dir));
  std::vector<std::string> out;
  for (const std::string& root : roots) out.push_back(joinPath(root, kind));
  return out;
}

// There are always five entries, and the two below the home are empty strings when no home is
// known. Callers skip those, or they would search paths such as /lib/lv2 at the root.
std::array<std::string, 5> nixProfiles() {
  // Without a home its two profiles are nowhere, not below the root.
  const std::string home = base::home_dir();
  auto below = [&home](std::string_view rel) { return home.empty() ? std::string() : home + std::string(rel); };
  return {below("/.nix-profile"), below("/.local/state/nix/profile"),
          session::systemPath("/etc/profiles/per-user/" + processEnv("USER")),
          session::systemPath("/run/current-system/sw"), session::systemPath("/nix/var/nix/profiles/default")};
}

// Tells whether a program built in the home still finds its shared libraries. A binary is checked
// itself. Anything else is taken for a Python script, and the compiled module it loads is checked
// in its place.
bool homeBuildRuns(const std::string& path) {
  std::string target = path;
  if (!isELF(path)) {
    // The link is followed to its end because the module directory bears the versioned name: if
    // python3 leads to python3.12, the modules are under .local/lib/python3.12.
    std::string interpreter = readlinkF(session::systemPath("/usr/bin/python3"));
    // With no system Python there is nothing to compare with, so the program is not reported for a
    // rebuild.
    if (interpreter.empty()) return true;
    std::string stem = baseName(path);
    // The module is named after the program without this ending: blueman-manager leads to the
    // pattern _blueman*.so.
    if (stem.ends_with("-manager")) stem.resize(stem.size() - std::string_view("-manager").size());
    const std::string home = base::home_dir();
    if (home.empty()) return false;
    std::vector<std::string> modules =
        globAll(home + "/.local/lib/" + baseName(interpreter) + "/site-packages/_" + stem + "*.so");
    // No module for the present Python version, as after an upgrade to a new one, means that the
    // script cannot run.
    if (modules.empty()) return false;
    target = modules.front();
  }
  // Goes by ldd's text, which says "not found" beside each library it cannot resolve, and not by
  // its exit code.
  return runEnv(5s, {}, "ldd", {target}).out.find("not found") == std::string::npos;
}

bool isELF(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char magic[4] = {};
  // A file that cannot be opened or has fewer than four bytes fails the read and is not an ELF
  // file.
  if (!in.read(magic, sizeof magic)) return false;
  return magic[0] == 0x7F && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F';
}

bool anyFile(const std::vector<std::string>& dirs, std::string_view name) {
  return std::ranges::any_of(dirs, [name](const std::string& dir) { return isFile(joinPath(dir, name)); });
}

std::vector<std::string> globAll(const std::string& pattern) {
  auto hasMeta = [](std::string_view p) { return p.find_first_of("*?[\\") != std::string_view::npos; };
  if (!hasMeta(pattern)) {
    struct stat st {};
    // A pattern without wildcards is only tested for existence. As lstat does not follow links, a
    // dangling one is returned as well.
    if (::lstat(pattern.c_str(), &st) == 0) return {pattern};
    return {};
  }
  size_t slash = pattern.rfind('/');
  std::string dir = slash == std::string::npos ? "" : pattern.substr(0, slash);
  std::string name = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
  std::vector<std::string> dirs;
  // For a pattern such as "/x*" the part before the slash is empty, which would otherwise be taken
  // for the current directory.
  if (slash == 0) {
    dirs = {"/"};
  } else if (slash == std::string::npos) {
    dirs = {""};
  } else if (hasMeta(dir)) {
    dirs = globAll(dir);
  } else {
    dirs = {dir};
  }
  // Each directory's names in byte order, hidden ones matched by a
  // wildcard too, as the shell's own tools glob.
  std::vector<std::string> out;
  for (const std::string& d : dirs) {
    // The directory part may have matched plain files, which are passed over here. An empty name
    // stands for the current directory.
    if (!isDir(d.empty() ? "." : d)) continue;
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(d.empty() ? "." : d, ec))
      names.push_back(entry.path().filename().string());
    // The directory iterator gives no fixed order, and homeBuildRuns takes the first match, so
    // sorting keeps the result the same from run to run.
    std::ranges::sort(names);
    for (const std::string& n : names) {
      int r = ::fnmatch(name.c_str(), n.c_str(), 0);
      // The root and the current directory are joined apart from the rest, giving "/x" and not
      // "//x", and "x" with no slash before it. A result from fnmatch other than match or no match
      // gives up the whole search and returns nothing, even what was found before.
      if (r == 0) out.push_back(d.empty() ? n : d == "/" ? "/" + n : d + "/" + n);
      else if (r != FNM_NOMATCH) return {};
    }
  }
  return out;
}

bool globAny(const std::string& pattern) { return !globAll(pattern).empty(); }

}  // namespace nexil::doctor
