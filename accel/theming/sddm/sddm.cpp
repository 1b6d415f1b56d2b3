/*
 * Brings the SDDM login theme in line with the user's shell: its pictures, its theme.conf and the
 * avatar. run_cli checks that the theme is installed, drops root for the invoking user, loads the
 * config, takes the lock and waits for a finished publication before it calls sync. sync places
 * the pictures first, because the settings name the ones that were placed and hold the lift
 * measured from one of them. update_settings then merges the settings into theme.conf with
 * `merge`, which keeps the other lines, or starts from the template when the file is damaged.
 */
#include "accel/theming/sddm/sddm.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <vector>

#include "accel/palette/publication/reading.h"
#include "accel/theming/app_theming/files.h"
#include "accel/theming/app_theming/lock.h"
#include "accel/theming/app_theming/paths.h"
#include "accel/runtime/build_settings/build_settings.h"
#include "accel/runtime/jsonvalue/error.h"
#include "accel/session/prewarm/shell_dir.h"
#include "accel/runtime/py/py.h"
#include "accel/runtime/pyrt/text.h"
#include "accel/vision/region/script.h"
#include "accel/theming/sddm/pictures.h"
#include "accel/theming/sddm/settings.h"
#include "base/hooks.h"
#include "base/output.h"
#include "base/utf8.h"
#include "base/xdg.h"

namespace accel::sddm {

namespace {

using py::Json;

constexpr std::string_view kTheme = "/usr/share/sddm/themes/vl-pixel";
constexpr std::string_view kIcons = "/var/lib/AccountsService/icons/";
constexpr unsigned kLockWait = 60;

const std::set<std::string, std::less<>>& retired() {
  static const std::set<std::string, std::less<>> keys = {
      "nexilDim",          "nexilFit",           "nexilBlur",        "nexilScrim",         "nexilClock",
      "nexilClockFx",      "nexilClockFy",       "nexilVignette",    "nexilClockSize",     "nexilClockZone",
      "nexilClockDate",    "nexilSessionFx",     "nexilSessionFy",   "nexilSaturation",    "nexilClockStyle",
      "nexilClockColour",  "nexilClockWeight",   "nexilSessionZone", "nexilClockSeconds",  "nexilSessionWidth",
      "nexilScrimStrength", "nexilClockTracking",
  };
  return keys;
}

std::string test_root() {
  // The variable is looked at only in builds with test hooks; in others the root is empty and the
  // paths are the system's own.
  if constexpr (base::kTestHooks) {
    if (const char* r = std::getenv("NEXIL_TEST_SDDM_ROOT")) return r;
  }
  return "";
}

bool is_dir(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_file(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Text that ends in a newline yields a last empty piece, so "a\n" gives "a" and "", and the result
// has at least one entry. merge drops such empty lines at the end.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

// A file is kept only if it has both a [General] line and a line that starts with background= once
// stripped. defaultBackground= does not stand in for the latter.
bool sound(const std::vector<std::string>& lines) {
  bool general = false, background = false;
  for (const auto& l : lines) {
    general = general || l.find("[General]") != std::string::npos;
    background = background || py::strip(l).starts_with("background=");
  }
  return general && background;
}

bool permission_error(const app_theming::Error& e) {
  return e.kind == app_theming::ErrorKind::Os && (e.code == EACCES || e.code == EPERM);
}

// Where T belongs to root and only theme.conf to the user, no temporary
// can be made beside it: the file is rewritten in place, as long as it is
// still the user's own regular file holding what was read.
bool write_in_place(const std::string& path, const std::string& expected, const std::string& text) {
  // O_NOFOLLOW makes the open fail on a symbolic link, and the checks use fstat on the open
  // descriptor, so they speak of the very file that is written below.
  int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st{};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
  std::string now;
  if (ok) {
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) now.append(buf, static_cast<std::size_t>(n));
    ok = n == 0 && now == expected;
  }
  // The comparison has to come before the truncation, which destroys the old text. The seek is
  // needed because reading left the offset at the end; writing from there would put a gap of zero
  // bytes in front.
  ok = ok && ::ftruncate(fd, 0) == 0 && ::lseek(fd, 0, SEEK_SET) == 0;
  std::size_t done = 0;
  while (ok && done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// theme.conf brought up to date; false after its message.
bool update_settings(const std::string& theme, const std::vector<std::pair<std::string, std::string>>& settings) {
  const std::string path = theme + "/theme.conf";
  auto read = app_theming::files::read(path);
  if (!read || !*read) {
    base::out("[sddm-pixel] theme.conf not found: " + path + "\n");
    return false;
  }
  const std::string& c = **read;
  if (!base::utf8::valid(c)) return false;
  bool use_template = !sound(split_lines(c));
  if (use_template) {
    // The damaged file is kept once per content, in the one folder of the
    // theme the user may create files in.
    const std::string backup = theme + "/assets/theme.conf.corrupt-" + region::script::sha1_hex(c).substr(0, 16) + ".bak";
    auto old = app_theming::files::read(backup);
    if (!old) {
      base::err("sddm-sync: cannot preserve invalid theme.conf: " + old.error().text + "\n");
      return false;
    }
    // If the damaged text cannot be kept, the update stops with theme.conf untouched: the template
    // may go in only after the backup is there.
    if (auto w = app_theming::files::write(backup, *old, c); !w) {
      base::err("sddm-sync: cannot preserve invalid theme.conf: " + w.error().text + "\n");
      return false;
    }
    base::out("[sddm-pixel] theme.conf missing structural elements \xe2\x80\x94 restoring template\n");
  }
  std::string text = merge(c, settings, use_template);
  // Without a change nothing is written, so a repeated sync leaves the file and its times alone.
  if (text == c) return true;
  auto w = app_theming::files::write(path, c, text);
  if (w) return true;
  // Rewriting in place is tried only when permissions stopped the normal write. Other errors are
  // reported as they are, with the old file left in place.
  if (permission_error(w.error()) && write_in_place(path, c, text)) return true;
  if (permission_error(w.error())) {
    base::out("[sddm-pixel] Permission denied writing " + path + ".\n");
    base::out("[sddm-pixel] Re-run install-pixel-sddm.sh to fix ownership.\n");
  } else {
    base::out("[sddm-pixel] Error writing theme.conf: " + w.error().text + "\n");
  }
  return false;
}

void place_avatar(const std::string& home, const std::string& assets) {
  std::string user;
  // Under sudo, USER can name root, so SUDO_USER is asked first.
  if (const char* s = std::getenv("SUDO_USER"); s && *s) user = s;
  else if (const char* u = std::getenv("USER")) user = u;
  std::vector<std::string> candidates = {home + "/.face", home + "/.face.icon"};
  if (!user.empty()) candidates.push_back(account_icons_dir() + user);
  for (const auto& c : candidates) {
    if (is_file(c)) {
      (void)copy_asset(assets, c, "user-face.png");
      return;
    }
  }
}

struct Account {
  std::string name, home;
  uid_t uid = 0;
  gid_t gid = 0;
};

// The account SUDO_USER names, when it names one.
std::optional<Account> sudo_account() {
  const char* s = std::getenv("SUDO_USER");
  if (!s || !*s) return std::nullopt;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  // An unknown name gives 0 with `found` null, so both are checked. The strings in `pw` point into
  // `buf` and are copied into the Account before it goes.
  if (::getpwnam_r(s, &pw, buf.data(), buf.size(), &found) != 0 || !found) return std::nullopt;
  return Account{pw.pw_name, base::utf8::lossy(pw.pw_dir ? pw.pw_dir : "", base::utf8::Replace::MaximalSubpart),
                 pw.pw_uid, pw.pw_gid};
}

// Serves the invoking user as that user: what the sync reads and writes is
// then what that user's own rights allow.
std::optional<std::string> become(const std::string& name, uid_t uid, gid_t gid) {
  auto os = [](int code) { return jsonvalue::os_error(code).text; };
  // Groups and gid have to be changed while the process is still root; after setuid it would no
  // longer have the right to.
  if (::initgroups(name.c_str(), gid) != 0) return os(errno);
  if (::setgid(gid) != 0) return os(errno);
  if (::setuid(uid) != 0) return os(errno);
  if (::getuid() != uid || ::geteuid() != uid || ::getgid() != gid || ::getegid() != gid) return os(EPERM);
  // Getting root back must fail. If it succeeds, the change was not final and the run ends with an
  // error.
  if (::setuid(0) == 0) return os(EPERM);
  return std::nullopt;
}

// A base directory variable under the XDG rule, else `fallback`.
std::string xdg_or(const char* name, const std::string& fallback) {
  std::string v = base::xdg_absolute(std::getenv(name));
  return v.empty() ? fallback : v;
}

}  // namespace

std::string theme_dir() { return test_root() + std::string(kTheme); }
std::string account_icons_dir() { return test_root() + std::string(kIcons); }

std::string template_text() {
  // Has the [General] and background= lines that `sound` asks for, so a restored file is not taken
  // for damaged on the next run. [General] is its last section, where merge appends new keys.
  return "[SddmTheme]\nName=vl-pixel\nDescription=nexil SDDM login screen \xe2\x80\x94 Material You dynamic colors\n"
         "Type=sddm-theme\nAuthor=" +
         build_settings::get("sddm-author") + "\nVersion=1.0\nWebsite=" + build_settings::get("sddm-website") +
         "\nScreenshot=\nMainScript=Main.qml\nConfigFile=theme.conf\n\n[General]\nbackground=assets/background.png\n"
         "defaultBackground=assets/background.png\nblurRadius=50\n\n# nexil: updated automatically by nexil-accel "
         "sddm-sync";
}

std::string merge(const std::string& text, const std::vector<std::pair<std::string, std::string>>& settings,
                  bool use_template) {
  std::vector<std::string> lines = split_lines(use_template ? template_text() : text);
  std::vector<bool> used(settings.size(), false);
  std::vector<std::string> out;
  for (std::string& line : lines) {
    // Only the first = splits the line, so a value may contain more of them. The key is stripped
    // before comparing: " nexilLift = 0.1" matches nexilLift and is written back without the
    // spaces.
    std::size_t eq = line.find('=');
    if (eq == std::string::npos) {
      out.push_back(std::move(line));
      continue;
    }
    std::string_view key = py::strip(std::string_view(line).substr(0, eq));
    // This comes before the settings are searched, so a retired key loses its line in any case.
    if (retired().contains(key)) continue;
    bool replaced = false;
    for (std::size_t i = 0; i < settings.size() && !replaced; ++i) {
      if (!used[i] && settings[i].first == key) {
        used[i] = true;
        replaced = true;
        out.push_back(settings[i].first + "=" + settings[i].second);
      }
    }
    if (!replaced) out.push_back(std::move(line));
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  // Settings that had no line yet go to the end in their given order and so belong to the file's
  // last section. Empty lines at the end were removed before, so they do not pile up between old
  // and new keys.
  for (std::size_t i = 0; i < settings.size(); ++i)
    if (!used[i]) out.push_back(settings[i].first + "=" + settings[i].second);
  std::string joined;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i) joined += '\n';
    joined += out[i];
  }
  return joined + "\n";
}

int sync(const std::string& home, const std::string& generated, const Json& config, const std::string& shell_dir) {
  const std::string theme = theme_dir();
  const std::string assets = theme + "/assets";
  Inputs in = build(config, generated, shell_dir);
  bool studio = in.layout.picture && layout_picture(assets, *in.layout.picture);
  bool scene = in.custom_scene && scene_picture(assets, config);
  wallpaper(assets, config);
  // The lift has to come from the picture the login screen shows behind its text: the lock picture
  // for the nexil look when the scene was placed, else the background. It is measured after
  // wallpaper(), which may just have replaced background.png.
  std::string image = in.look == "nexil" && scene ? theme + "/assets/lock-picture.png" : assets + "/background.png";

  in.settings.emplace_back("studioLayout", Json(in.layout.text));
  in.settings.emplace_back("studioPicture", Json(studio ? "assets/studio-picture.png" : ""));
  in.settings.emplace_back("nexilPicture", Json(in.custom_scene && scene ? "assets/lock-picture.png" : ""));
  in.settings.emplace_back("nexilLift", lift(image));

  std::vector<std::pair<std::string, std::string>> texts;
  texts.reserve(in.settings.size());
  for (const auto& [key, value] : in.settings) texts.emplace_back(key, pyrt::str_of(value));
  bool ok = update_settings(theme, texts);
  base::out(ok ? "[sddm-pixel] Synced (" + in.look + ")\n" : std::string("[sddm-pixel] Sync failed\n"));
  // The avatar is placed even when theme.conf could not be updated; only the settings decide the
  // exit status.
  place_avatar(home, assets);
  return ok ? 0 : 1;
}

int run_cli(std::span<const std::string> /*args*/) {
  const std::string theme = theme_dir();
  if (!is_dir(theme)) {
    base::out("[sddm-pixel] Theme not installed at " + theme + ". Run install-pixel-sddm.sh first.\n");
    // A theme that is not installed is no failure, so callers can run the sync on machines without
    // it.
    return 0;
  }
  auto account = sudo_account();
  // Rights are dropped before the config is read and the folder and lock are made, so these are
  // created as the user and not as root. A plain user, or root without a sudo account, goes on
  // unchanged.
  if (account && ::geteuid() == 0 && account->uid != 0) {
    if (auto why = become(account->name, account->uid, account->gid)) {
      base::err("sddm-sync: " + *why + "\n");
      return 1;
    }
  }
  // The home comes from the account entry, since HOME may still be root's under sudo.
  const std::string home = account ? account->home : py::expanduser("~");
  const std::string generated = xdg_or("XDG_STATE_HOME", home + "/.local/state") + "/quickshell/user/generated";
  const std::string config_dir = xdg_or("XDG_CONFIG_HOME", home + "/.config");

  Json config = Json::object();
  // The first config that exists is used. If it cannot be loaded the run ends with 1 and does not
  // fall back to the second; with neither present the sync works on an empty object.
  for (const char* rel : {"/nexil/config.json", "/vivid-lattice/config.json"}) {
    std::string path = config_dir + rel;
    if (!is_file(path)) continue;
    auto loaded = load(path);
    if (!loaded) {
      base::err("sddm-sync: invalid shell config\n");
      return 1;
    }
    config = std::move(*loaded);
    break;
  }
  std::error_code ec;
  // The lock file lies in this folder, so the folder has to exist before the lock is taken.
  std::filesystem::create_directories(generated, ec);
  if (ec) {
    base::err("sddm-sync: " + jsonvalue::os_error(ec.value()).text + "\n");
    return 1;
  }
  // `held` stays in scope until the return, so the wait for the publication and the whole sync run
  // under it.
  auto held = app_theming::lock_for(generated + "/.sddm-theme.lock", kLockWait);
  if (!held) return 1;
  // The login screen is themed from one run's whole set, never from a
  // killed publication's mix.
  if (auto ready = publication::finish_before_reading(generated); !ready) {
    base::err("sddm-sync: " + ready.error().text + "\n");
    return 1;
  }
  return sync(home, generated, config, prewarm::shell_dir());
}

}  // namespace accel::sddm
