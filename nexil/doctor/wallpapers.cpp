/*
 * Checks what stands between the user's pictures and the screen, and offers repairs. wallpapers()
 * reads the settings once and passes them with the step through the parts: empty files, lost
 * files, competing programs, the awww daemon, and last the notes on settings that affect what is
 * shown. The parts themselves change nothing; changes sit in closures handed to s.mend and run
 * later. The closures therefore hold copies of what was seen, and some compare again before
 * acting. They keep a reference to the checker, which has to outlive the step's lines.
 */
#include "nexil/doctor/wallpapers.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/proc.h"
#include "base/read_file.h"
#include "base/xdg.h"
#include "nexil/doctor/checks.h"
#include "nexil/doctor/patterns.h"
#include "nexil/doctor/perf.h"
#include "nexil/doctor/repair.h"
#include "nexil/doctor/repo.h"
#include "nexil/doctor/shell_checks.h"
#include "nexil/doctor/user_config.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/session/launch.h"
#include "nexil/shell/dirs.h"
#include "nexil/shell/instances.h"
#include "nexil/shell/process.h"
#include "nexil/text/text.h"

namespace nexil::doctor {

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr std::string_view kChooseAnother = "Choose another one: nexil wallpaperSelector open";
constexpr std::string_view kRestartDaemon = "Restarted the wallpaper daemon";

// The further wallpapers, each following the main one while it is empty.
constexpr std::array<std::string_view, 3> kFollowers = {
    "ferrows.background.wallpaperPath", "ferrows.background.backdrop.wallpaperPath",
    "background.backdrop.wallpaperPath"};
constexpr std::string_view kByMonitor = "background.wallpapersByMonitor";

// A text member of an object, empty when it is missing or not a text.
std::string member(const json& object, const char* name) {
  auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The same rule as member(), for the tree a repair edits instead of the JSON the check reads.
std::string recordMember(const RecordValue& object, const std::string& name) {
  auto it = object.members.find(name);
  return it != object.members.end() && it->second.kind == RecordValue::Kind::String ? it->second.text
                                                                                     : std::string();
}

// A local path that names no regular file.
bool gone(std::string_view setting) {
  // Relative paths and other text come back empty from localPath and so do not count as lost:
  // "relative/gone.jpg" gives false, "/gone/main.png" gives true when no such file exists.
  const std::string path = localPath(setting);
  return !path.empty() && !isFile(path);
}

// The object at the dotted path's parent, every missing or non-object step
// on the way made a new empty object; the last name is left to the caller.
VersionObject& parentOf(VersionObject& top, std::string_view dotted, std::string& last) {
  // For "background.backdrop.wallpaperPath" the loop steps into "background", then "backdrop", and
  // leaves "wallpaperPath" in `last`. A scalar in the way, such as "background": 7, is replaced by
  // an empty object. The result refers into `top`.
  VersionObject* at = &top;
  size_t start = 0;
  for (size_t dot; (dot = dotted.find('.', start)) != std::string_view::npos; start = dot + 1) {
    RecordValue& step = (*at)[std::string(dotted.substr(start, dot - start))];
    if (step.kind != RecordValue::Kind::Object) {
      step = RecordValue{};
      step.kind = RecordValue::Kind::Object;
    }
    at = &step.members;
  }
  last = std::string(dotted.substr(start));
  return *at;
}

void setText(VersionObject& top, std::string_view dotted, std::string value) {
  std::string last;
  // parentOf fills `last` before the subscript reads it: since C++17 the object of a subscript is
  // evaluated before its index.
  parentOf(top, dotted, last)[last] = RecordValue::String(std::move(value));
}

// A picture of the wallpaper folder with nothing in it, as it was seen.
struct EmptyPicture {
  // Device and inode together identify the file itself, so another file moved to the same path is
  // not taken for the one seen.
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;
};

// Puts the shell's own copy in place of an empty picture, or removes it;
// only while it is still the empty file the check saw.
std::expected<void, Error> mendEmpty(checker& c, const EmptyPicture& picture) {
  struct stat st {};
  // lstat judges the path itself, so a symlink put there meanwhile is refused. The size test
  // catches a download that filled the same inode.
  if (::lstat(picture.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != picture.dev ||
      st.st_ino != picture.ino || st.st_size != 0)
    return std::unexpected(Error{picture.path + " changed meanwhile"});
  const std::string name = picture.path.substr(picture.path.rfind('/') + 1);
  if (const std::string bundled = bundledWallpaper(c, name); !bundled.empty()) {
    // Following links here concerns the bundled source; the user's own path was checked without
    // following.
    auto bytes = base::read_file(bundled, {.follow_link = true});
    if (!bytes)
      return std::unexpected(Error{fmt::format("read {}: {}", bundled, base::proc::ErrnoText(bytes.error().code))});
    return replaceFile(picture.path, *bytes);
  }
  if (::unlink(picture.path.c_str()) == 0) return {};
  // Kept at once, because building the message could overwrite errno.
  const int e = errno;
  return std::unexpected(Error{fmt::format("remove {}: {}", picture.path, base::proc::ErrnoText(e))});
}

// The daemons the shell's wallpaper backend runs on this display; one
// started for a named namespace is not the shell's.
std::vector<process> shellDaemons(checker& c) {
  std::vector<process> out;
  const std::string runtimeDir = base::xdg_absolute(c.e.get("XDG_RUNTIME_DIR").c_str());
  const std::string display = c.e.get("WAYLAND_DISPLAY");
  for (process& p : running(c, {"awww-daemon"})) {
    if (contains(p.args, "-n") || contains(p.args, "--namespace")) continue;
    if (sameDisplay(p.pid, runtimeDir, display)) out.push_back(std::move(p));
  }
  return out;
}

// SIGKILL for each daemon that is still the process the check saw (its
// command line unchanged), so that a number used again meanwhile is spared.
void killDaemons(const std::vector<process>& daemons) {
  for (const process& p : daemons) {
    auto cmdline = base::read_file(fmt::format("/proc/{}/cmdline", p.pid));
    if (!cmdline) continue;
    std::string_view raw = *cmdline;
    while (!raw.empty() && raw.back() == '\0') raw.remove_suffix(1);
    // /proc separates the arguments with NUL bytes and ends with one, stripped above.
    // {"awww-daemon", "-q"} must therefore read "awww-daemon\0-q". The separator needs its
    // explicit length, as a plain "\0" literal would count as empty text.
    if (raw == fmt::format("{}", fmt::join(p.args, std::string_view("\0", 1)))) ::kill(p.pid, SIGKILL);
  }
}

// Kills the daemons and waits for the one the shell starts again to paint
// what the shell shows.
std::expected<void, Error> restartDaemons(checker& c, const std::vector<process>& daemons, const Settings& settings) {
  // Nothing here starts a daemon; the wait below depends on the shell doing so. `last` lives
  // outside the polling closure so that, when the 20 s run out, the final answer decides the
  // message.
  killDaemons(daemons);
  Painted last;
  if (waitFor(20s, [&] {
        last = painted(c, settings);
        return last.answers && last.complaint.empty();
      }))
    return {};
  if (!last.answers) return std::unexpected(Error{"awww did not start again: nexil restart"});
  return std::unexpected(Error{last.complaint + ": nexil restart"});
}

bool under(std::string_view path, const std::string& dir) {
  // The added slash keeps "/home/u/.cache2/a" from counting as inside "/home/u/.cache". An empty
  // dir matches nothing; without that test, it would match every absolute path.
  return !dir.empty() && path.starts_with(dir + "/");
}

std::string trimmed(std::string_view s) { return std::string(text::trimSpace(s)); }

}  // namespace

std::string pictures(checker& c) {
  // Kept in the checker, so later calls in the run neither start xdg-user-dir again nor see
  // another folder.
  if (c.wallpaperFolder) return *c.wallpaperFolder;
  std::string dir;
  if (!lookPath("xdg-user-dir").empty()) {
    RunResult r = stdout(5s, "xdg-user-dir", {"PICTURES"});
    if (r.code == 0) {
      // Output counts only on exit code 0. Just the trailing newlines go, so spaces in a folder
      // name survive; an empty answer falls through to Pictures in the home.
      dir = std::move(r.out);
      while (!dir.empty() && dir.back() == '\n') dir.pop_back();
    }
  }
  if (dir.empty()) dir = joinPath(c.e.Home, "Pictures");
  c.wallpaperFolder = dir + "/Wallpapers";
  return *c.wallpaperFolder;
}

std::string firstPicture(checker& c) {
  for (const std::string& image : images(pictures(c)))
    if (nonEmpty(image)) return image;
  return fallbackWallpaper(c);
}

std::string bundledWallpaper(checker& c, std::string_view name) {
  // The installed payload comes before the checkout. A bundled file that is itself empty is passed
  // over, since it could not mend an empty picture.
  for (const std::string& tree : {c.e.RuntimeDir, repoRoot(c)}) {
    if (tree.empty()) continue;
    const std::string path = joinPath(joinPath(tree, "assets/wallpapers"), name);
    if (isFile(path) && nonEmpty(path)) return path;
  }
  return {};
}

bool shellRunning(checker& c) {
  if (c.e.RuntimeDir.empty()) return false;
  auto dir = shell::Installed(c.e.RuntimeDir);
  return dir && shell::Running(*dir);
}

RunResult ipcCall(const std::vector<std::string>& args) {
  const std::string self = base::proc::OwnExecutable();
  if (self.empty()) return {.out = {}, .code = 1};
  return stdout(5s, self, args);
}

std::expected<void, Error> setWallpaper(checker& c, const std::string& path) {
  // A failed call to the shell falls through to the settings file like no shell at all. There the
  // thumbnail is cleared in the same edit, because it belongs to the previous wallpaper.
  if (shellRunning(c) && ipcCall({"wallpaperSelector", "set", path}).code == 0) return {};
  return setConfig(c, [&](VersionObject& top) {
    setText(top, "background.wallpaperPath", path);
    setText(top, "background.thumbnailPath", "");
  });
}

bool backgroundOff(const Settings& settings) { return noPanelEndingIn(settings, "Background"); }

std::string localPath(std::string_view setting) {
  if (setting.starts_with("file://")) setting.remove_prefix(7);
  return setting.starts_with('/') ? std::string(setting) : std::string();
}

bool isStill(std::string_view path) {
  const std::string ext = text::lowerASCII(detail::extension(path));
  return ext == ".jpg" || ext == ".png" || ext == ".jpeg" || ext == ".webp";
}

bool isLive(std::string_view path) {
  // .gif counts as live and is absent from isStill, so painted() does not compare it with what the
  // daemon shows.
  const std::string ext = text::lowerASCII(detail::extension(path));
  for (std::string_view live : {".gif", ".m4v", ".mkv", ".avi", ".mov", ".mp4", ".webm"})
    if (ext == live) return true;
  return false;
}

void emptyPictures(checker& c, step& s, const Settings&) {
  const std::string folder = pictures(c);
  std::vector<EmptyPicture> empty;
  for (std::string& image : images(folder)) {
    struct stat st {};
    // lstat gives a symlink the length of its target's name as size, which is not zero, so a link
    // to an empty picture is left alone.
    if (::lstat(image.c_str(), &st) == 0 && st.st_size == 0)
      empty.push_back({.path = std::move(image), .dev = st.st_dev, .ino = st.st_ino});
  }
  if (empty.empty()) return;
  // Counted before the list is moved into the closure: the arguments of the call below have no
  // fixed order, so empty.size() there could already read 0.
  const size_t n = empty.size();
  s.mend(fmt::format("{} empty picture(s) in {}", n, folder), fmt::format("Restored or removed {} empty picture(s)", n),
         [&c, empty = std::move(empty)]() -> std::expected<void, Error> {
           // The first failure ends the repair; pictures handled before it stay restored or
           // removed.
           for (const EmptyPicture& picture : empty)
             if (auto done = mendEmpty(c, picture); !done) return done;
           return {};
         });
}

void lostPictures(checker& c, step& s, const Settings& settings) {
  if (auto main = textSetting(settings, "background.wallpaperPath"); main && gone(*main)) {
    const std::string line = "The wallpaper file is gone: " + *main;
    // The replacement is picked now and captured, so the repair sets exactly the picture its line
    // named, even if the folder changes in between.
    if (std::string first = firstPicture(c); !first.empty()) {
      s.mend(line, "Set the wallpaper to " + first, [&c, first] { return setWallpaper(c, first); });
    } else {
      s.fail(line);
      s.hint(std::string(kChooseAnother));
    }
  }
  for (std::string_view path : kFollowers) {
    auto value = textSetting(settings, path);
    if (!value || !gone(*value)) continue;
    // Capturing the view is enough: it points into the constant kFollowers. Writing an empty text
    // is what makes the setting follow the main wallpaper.
    s.mend("A wallpaper file is gone: " + *value, "It follows the main wallpaper again",
           [&c, path] { return setConfig(c, [&](VersionObject& top) { setText(top, path, ""); }); });
  }
  auto byMonitor = setting(settings, kByMonitor);
  if (!byMonitor || !byMonitor->is_array()) return;
  for (const json& entry : *byMonitor) {
    if (!entry.is_object()) continue;
    const std::string monitor = member(entry, "monitor");
    const std::string path = member(entry, "path");
    if (!gone(path)) continue;
    s.mend(fmt::format("The wallpaper file of {} is gone: {}", monitor, path),
           monitor + " follows the main wallpaper again", [&c, monitor, path] {
             // Entries are matched by monitor and path, not by index, since an earlier repair may
             // have shortened the list. With DP-1 and HDMI-A-1 both lost, mending one leaves the
             // other in place. An entry given a new path meanwhile no longer matches and stays.
             return setConfig(c, [&](VersionObject& top) {
               std::string last;
               VersionObject& parent = parentOf(top, kByMonitor, last);
               auto it = parent.find(last);
               if (it == parent.end() || it->second.kind != RecordValue::Kind::Array) return;
               std::erase_if(it->second.items, [&](const RecordValue& e) {
                 return e.kind == RecordValue::Kind::Object && recordMember(e, "path") == path &&
                        recordMember(e, "monitor") == monitor;
               });
             });
           });
  }
}

void otherWallpapers(checker& c, step& s, const Settings& settings) {
  // With the shell's background off there is nothing of its own to be hidden, so another program
  // may draw.
  if (backgroundOff(settings)) return;
  std::vector<process> found =
      running(c, std::vector<std::string>(otherWallpaperPrograms.begin(), otherWallpaperPrograms.end()));
  if (found.empty()) return;
  const std::string names = fmt::format("{}", fmt::join(namesOf(found), ", "));
  s.mend("Another program draws the wallpaper and hides yours: " + names,
         "Stopped " + names + " and its start at login (a copy of each file it changed is beside it)",
         [&c, found] { return retire(c, found); });
}

void daemon(checker& c, step& s, const Settings& settings) {
  // An unset provider is treated as awww; the part stays silent for other providers.
  if (auto provider = textSetting(settings, "background.backend.provider"); provider && *provider != "awww") return;
  if (backgroundOff(settings) || lookPath("awww").empty() || !shellRunning(c)) return;
  std::vector<process> daemons = shellDaemons(c);
  if (daemons.empty()) return;
  const Painted now = painted(c, settings);
  std::string line, fix = std::string(kRestartDaemon);
  // The order sets which fault is named: two daemons that also paint the wrong picture are
  // reported as "2 wallpaper daemons". The repair is the same in all three cases.
  if (!now.answers) {
    line = "The wallpaper daemon (awww) does not answer";
  } else if (daemons.size() > 1) {
    line = fmt::format("{} wallpaper daemons (awww) run at once", daemons.size());
  } else if (!now.complaint.empty()) {
    line = now.complaint;
    fix = "Painted the wallpaper again";
  } else {
    return;
  }
  // The settings are captured by value because the object in wallpapers() is gone by the time the
  // repair runs.
  s.mend(line, fix, [&c, daemons = std::move(daemons), settings] { return restartDaemons(c, daemons, settings); });
}

Painted painted(checker& c, const Settings& settings) {
  RunResult query = stdout(3s, "awww", {"query"});
  if (query.code != 0) return {};
  Painted out{.answers = true, .complaint = {}};
  auto fill = textSetting(settings, "background.fillMode");
  // With another fill mode or a hidden wallpaper, the picture awww reports is not compared, and
  // answering at all is enough.
  if ((fill && *fill != "fill") || flag(settings, "background.backdrop.hideWallpaper", false)) return out;
  // Asked of the shell only once a line needs it: a daemon that paints
  // nothing costs no call.
  std::optional<std::map<std::string, std::string>> shown;
  for (const std::string& line : lines(query.out)) {
    std::string output, image;
    if (!re2::RE2::PartialMatch(line, patterns().wallpaperOutput, &output, &image)) continue;
    if (!shown) shown = shownWallpapers();
    auto it = shown->find(output);
    // An output is skipped when the shell names no picture for it, shows something other than a
    // still, or agrees with the daemon.
    if (it == shown->end() || it->second.empty() || !isStill(it->second) || image == it->second) continue;
    if (under(image, c.e.CacheHome) || under(image, c.e.StateHome)) continue;
    out.complaint = fmt::format("{} shows {} instead of {}", output, image, it->second);
    // One mismatch is enough, as the repair restarts the daemons whatever the number of outputs.
    break;
  }
  return out;
}

std::map<std::string, std::string> shownWallpapers() {
  std::map<std::string, std::string> out;
  RunResult r = ipcCall({"wallpaperSelector", "status"});
  if (r.code != 0) return out;
  json status = gofmt::Decode<json>(r.out);
  if (!status.is_object()) return out;
  auto shown = status.find("shown");
  if (shown == status.end() || !shown->is_object()) return out;
  for (auto& [name, path] : shown->items())
    if (path.is_string()) out.emplace(name, path.get<std::string>());
  return out;
}

bool sameDisplay(pid_t pid, const std::string& runtimeDir, const std::string& display) {
  auto environ = shell::Environ(pid);
  if (!environ) return false;
  // Whole entries are compared: looking for "wayland-1" does not accept a process on "wayland-10".
  if (!display.empty() && !contains(*environ, "WAYLAND_DISPLAY=" + display)) return false;
  if (!runtimeDir.empty() && !contains(*environ, "XDG_RUNTIME_DIR=" + runtimeDir)) return false;
  return true;
}

bool onBattery() {
  const std::string root = session::systemPath("/sys/class/power_supply");
  DIR* d = ::opendir(root.c_str());
  if (d == nullptr) return false;
  bool discharging = false;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string supply = joinPath(root, name);
    auto status = base::read_file(joinPath(supply, "status"));
    // The file ends in a newline, hence the trim. A supply without a status file, as a mains
    // adapter may be, is skipped.
    if (!status || text::trimSpace(*status) != "Discharging") continue;
    auto scope = base::read_file(joinPath(supply, "scope"));
    // A missing scope file counts as the machine's own battery.
    if (scope && text::trimSpace(*scope) == "Device") continue;
    discharging = true;
    break;
  }
  ::closedir(d);
  return discharging;
}

void wallpaperChoices(checker&, step& s, const Settings& settings) {
  if (backgroundOff(settings)) {
    s.info("The desktop background is off in Settings: the shell draws no wallpaper");
    return;
  }
  if (auto source = textSetting(settings, "background.backend.web.source");
      textSetting(settings, "background.backend.provider") == "web" && source && !source->empty())
    s.info("A web page is the wallpaper; choosing a picture replaces it");
  if (flag(settings, "background.backdrop.hideWallpaper", false))
    s.info("The desktop shows only the backdrop (Settings, Background): a new wallpaper shows through its blur");
  if (flag(settings, "background.multiMonitor.enable", false))
    s.info("Each screen has its own wallpaper: choosing one changes the screen you choose it for");
  const std::string main = localPath(textSetting(settings, "background.wallpaperPath").value_or(""));
  if (!isLive(main)) return;
  if (!flag(settings, "background.enableAnimation", true))
    s.info("Live wallpapers are set to stay still (Settings, Background)");
  if (flag(settings, "background.pauseAnimationOnBattery", true) && onBattery())
    s.info("On battery, live wallpapers stay still (Settings, Background)");
  // A missing file is left to lostPictures; without ffprobe damage cannot be told, so nothing is
  // said.
  if (!isFile(main) || lookPath("ffprobe").empty()) return;
  RunResult probe = stdout(10s, "ffprobe",
                           {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=codec_name", "-of",
                            "csv=p=0", main});
  // A readable clip prints the codec name of its first video stream. Exit code 0 with no output
  // means no such stream was found, which also counts as damaged.
  if (probe.code == 0 && !trimmed(probe.out).empty()) return;
  s.fail("The live wallpaper cannot be played, its file is damaged: " + main);
  s.hint(std::string(kChooseAnother));
}

void wallpapers(checker& c, step& s) {
  if (c.e.RuntimeDir.empty() && repoRoot(c).empty()) {
    runtimeMissing(c, s, "Wallpaper health");
    return;
  }
  const Settings settings = config(c);
  // The pass line depends on the four parts below adding nothing. wallpaperChoices runs after that
  // decision, so its notes can stand beside "Wallpapers healthy".
  const size_t before = s.lines.size();
  emptyPictures(c, s, settings);
  lostPictures(c, s, settings);
  otherWallpapers(c, s, settings);
  daemon(c, s, settings);
  if (s.lines.size() == before) s.pass("Wallpapers healthy");
  wallpaperChoices(c, s, settings);
}

}  // namespace nexil::doctor
