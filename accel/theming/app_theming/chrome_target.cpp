#include "accel/theming/app_theming/chrome_target.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>

#include "accel/theming/app_theming/editor_targets.h"
#include "accel/theming/app_theming/files.h"
#include "accel/theming/app_theming/media_targets.h"
#include "accel/theming/app_theming/paths.h"
#include "accel/theming/app_theming/targets.h"
#include "accel/runtime/quote/quote.h"
#include "base/hooks.h"
#include "base/proc.h"
#include "base/read_file.h"
#include "base/write_all.h"

namespace accel::chrome_target {

using app_theming::Error;
using app_theming::ErrorKind;
using app_theming::fail;
using app_theming::fail_os;
using app_theming::is_dir;
using app_theming::join;
namespace files = app_theming::files;

namespace {

// The Flatpak name of the processor architecture this program is built for.
#if defined(__x86_64__)
constexpr std::string_view kArch = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view kArch = "aarch64";
#elif defined(__i386__)
constexpr std::string_view kArch = "i386";
#elif defined(__arm__)
constexpr std::string_view kArch = "arm";
#elif defined(__riscv) && __riscv_xlen == 64
constexpr std::string_view kArch = "riscv64";
#elif defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
constexpr std::string_view kArch = "ppc64le";
#elif defined(__loongarch64)
constexpr std::string_view kArch = "loongarch64";
#else
#error "no Flatpak architecture name for this processor"
#endif

// Every outside program here is waited for at most this long.
constexpr std::chrono::milliseconds kProgramLimit = std::chrono::seconds(300);

constexpr std::string_view kPolicyName = "vl-theme.json";
constexpr std::string_view kDeclined = "chrome-policy.declined";
// What a switched-off policy file holds where it cannot be deleted; an
// empty object sets no policy.
constexpr std::string_view kCleared = "{}\n";

// The system policy folders, below the policy root.
constexpr std::string_view kChromePolicy = "opt/chrome/policies/managed";
constexpr std::string_view kChromiumPolicy = "chromium/policies/managed";
constexpr std::string_view kBravePolicy = "brave/policies/managed";
constexpr std::array kKnownPolicies = {kChromePolicy, kChromiumPolicy, kBravePolicy};

struct NativeBrowser {
  std::array<std::string_view, 2> commands;  // an empty one is no command
  std::string_view policy;
  std::string_view profile;  // under the user's configuration directory
};

constexpr NativeBrowser kNative[] = {
    {{"google-chrome-stable", "google-chrome"}, kChromePolicy, "google-chrome"},
    {{"google-chrome-beta", ""}, kChromePolicy, "google-chrome-beta"},
    {{"google-chrome-unstable", ""}, kChromePolicy, "google-chrome-unstable"},
    {{"chromium", "chromium-browser"}, kChromiumPolicy, "chromium"},
    {{"brave", "brave-browser"}, kBravePolicy, "BraveSoftware/Brave-Browser"},
    {{"helium", "helium-browser"}, kChromiumPolicy, "net.imput.helium"},
    {{"thorium-browser", "thorium"}, kChromiumPolicy, "thorium"},
};

struct FlatpakBrowser {
  std::string_view app;
  std::string_view profile;  // under ~/.var/app/<app>/config
  // A system policy folder, or empty for the app's own policy extension
  // in the user's Flatpak directory.
  std::string_view policy;
};

constexpr FlatpakBrowser kFlatpak[] = {
    {"com.google.Chrome", "google-chrome", kChromePolicy},
    {"com.brave.Browser", "BraveSoftware/Brave-Browser", kBravePolicy},
    {"org.chromium.Chromium", "chromium", ""},
    {"io.github.ungoogled_software.ungoogled_chromium", "chromium", ""},
};

const std::vector<std::string> kSurfaceRoles = {"app_headerbar_bg", "app_surface", "surface_container_low", "surface",
                                                "background"};

// Where the system policy folders live; a test build can move it away
// from the machine's own.
std::string policy_root() {
  if constexpr (base::kTestHooks) {
    std::string root = app_theming::env_text("NEXIL_TEST_CHROME_POLICY_ROOT");
    if (!root.empty()) return root;
  }
  return "/etc";
}

// Below the root component by component: "/etcx" is not below "/etc".
bool under(std::string_view path, std::string_view root) {
  if (!path.starts_with('/')) return false;
  auto p = app_theming::components(path);
  auto r = app_theming::components(root);
  if (p.size() < r.size()) return false;
  for (std::size_t i = 0; i < r.size(); ++i)
    if (p[i] != r[i]) return false;
  return true;
}

bool is_permission(const Error& e) { return e.kind == ErrorKind::Os && (e.code == EACCES || e.code == EPERM); }

bool is_writable_dir(const std::string& dir) {
  if (dir.find('\0') != std::string::npos) return false;
  return is_dir(dir) && ::access(dir.c_str(), W_OK) == 0;
}

bool owns_policy_file(const std::string& dir) {
  struct stat st{};
  return ::lstat(join(dir, kPolicyName).c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

// A folder the policy can be written into: one this user may write in,
// or one that holds the policy file handed to this user.
bool usable(const std::string& dir) {
  if (dir.find('\0') != std::string::npos) return false;
  return is_writable_dir(dir) || (is_dir(dir) && owns_policy_file(dir));
}

// The policy file the privileged step handed to this user in a folder that
// stays root's: no temporary sibling can be made there, so it is rewritten
// in place, through a descriptor that never followed a link and only while
// it is a regular file of this user that still holds what was read.
class HandedFile {
 public:
  // None when it is absent or not this user's to write.
  static Result<std::optional<HandedFile>> open(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      int e = errno;
      if (e == ENOENT || e == EACCES || e == EPERM || e == EROFS) return std::optional<HandedFile>();
      return fail_os(e);
    }
    HandedFile file(fd, path);
    struct stat st{};
    if (::fstat(fd, &st) != 0) return fail_os(errno);
    if (!S_ISREG(st.st_mode)) return fail(ErrorKind::Other, "nonregular theme file " + quote::path(path));
    if (st.st_uid != ::geteuid()) return std::optional<HandedFile>();
    auto bytes = file.contents();
    if (!bytes) return std::unexpected(bytes.error());
    file.bytes_ = std::move(*bytes);
    return std::optional<HandedFile>(std::move(file));
  }

  HandedFile(HandedFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)), path_(std::move(o.path_)), bytes_(std::move(o.bytes_)) {}
  HandedFile& operator=(HandedFile&&) = delete;
  ~HandedFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  const std::string& bytes() const { return bytes_; }

  Result<void> rewrite(std::string_view text) {
    auto now = contents();
    if (!now) return std::unexpected(now.error());
    if (*now != bytes_) return fail(ErrorKind::Other, "theme file changed during update: " + quote::path(path_));
    if (::ftruncate(fd_, 0) != 0) return fail_os(errno);
    if (::lseek(fd_, 0, SEEK_SET) < 0) return fail_os(errno);
    if (int e = base::write_all(fd_, text)) return fail_os(e);
    if (::fsync(fd_) != 0) return fail_os(errno);
    bytes_ = text;
    return {};
  }

 private:
  HandedFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

  Result<std::string> contents() {
    if (::lseek(fd_, 0, SEEK_SET) < 0) return fail_os(errno);
    auto bytes = base::read_all(fd_, {.max_bytes = app_theming::kFileCap});
    if (!bytes) return fail_os(bytes.error().code);
    return std::move(*bytes);
  }

  int fd_;
  std::string path_;
  std::string bytes_;
};

// Root's part of the preparation: each folder made where missing (root's,
// 0755, as it stays) and in it only the policy file, created for the user
// with no policy in it. A policy file that is there already must be the
// user's; anything else ends the step with a failure.
constexpr std::string_view kProvisionScript = R"sh(set -eu
uid=$1
shift
umask 022
for dir do
  mkdir -p -- "$dir"
  file=$dir/vl-theme.json
  if [ -e "$file" ] || [ -L "$file" ]; then
    { [ -f "$file" ] && [ ! -L "$file" ] && [ -n "$(find "$file" -prune -user "$uid")" ]; } || exit 1
  else
    (set -C; printf '{}\n' >"$file")
    chmod 0644 -- "$file"
    chown -h -- "$uid" "$file"
  fi
done
)sh";

struct Privilege {
  std::string path;
  std::vector<std::string> argv;
  bool terminal;
};

// sudo when it needs no password or can ask for one on this terminal,
// else pkexec in a graphical session; none when there is no way.
std::optional<Privilege> privilege() {
  const bool interactive = ::isatty(0) == 1 && ::isatty(1) == 1;
  if (auto sudo = app_theming::command_path("sudo")) {
    base::proc::Spec probe;
    probe.path = *sudo;
    probe.argv = {"sudo", "-n", "true"};
    probe.in = base::proc::Input::Null;
    probe.out = base::proc::Output::Discard;
    probe.err = base::proc::Output::Discard;
    probe.timeout = kProgramLimit;
    auto r = base::proc::Run(probe);
    const bool passwordless = r.started && r.exited && r.code == 0;
    if (passwordless || interactive) {
      Privilege p{*sudo, {"sudo"}, interactive};
      // Nobody could type a password: sudo must not wait for one.
      if (!interactive) p.argv.push_back("-n");
      return p;
    }
  }
  if (!app_theming::env_text("DISPLAY").empty() || !app_theming::env_text("WAYLAND_DISPLAY").empty()) {
    if (auto pkexec = app_theming::command_path("pkexec")) return Privilege{*pkexec, {"pkexec"}, interactive};
  }
  return std::nullopt;
}

bool provision(const std::vector<std::string>& dirs) {
  auto way = privilege();
  if (!way) return false;
  base::proc::Spec spec;
  spec.path = way->path;
  spec.argv = way->argv;
  for (std::string_view a : {std::string_view("sh"), std::string_view("-c"), kProvisionScript,
                             std::string_view("nexil-chrome-policy")})
    spec.argv.emplace_back(a);
  spec.argv.push_back(std::to_string(::geteuid()));
  spec.argv.insert(spec.argv.end(), dirs.begin(), dirs.end());
  spec.in = base::proc::Input::Inherit;
  spec.out = base::proc::Output::Inherit;
  spec.err = base::proc::Output::Inherit;
  spec.terminal = way->terminal;
  spec.timeout = kProgramLimit;
  auto r = base::proc::Run(spec);
  return r.started && r.exited && r.code == 0;
}

void announce_refusal() {
  auto notify = app_theming::command_path("notify-send");
  if (!notify) return;
  base::proc::Spec spec;
  spec.path = *notify;
  spec.argv = {"notify-send", "Chrome Theme",
               "Browser colours need writable policy folders. Use nexil theme apply chrome to retry after "
               "preparing them.",
               "-a", "Chrome Theme"};
  spec.in = base::proc::Input::Null;
  spec.out = base::proc::Output::Discard;
  spec.err = base::proc::Output::Discard;
  spec.timeout = kProgramLimit;
  (void)base::proc::Run(spec);
}

std::string rstrip(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r' ||
                        s.back() == '\f' || s.back() == '\v'))
    s.pop_back();
  return s;
}

// The policy folders of the list, each once, in order of first appearance.
std::vector<std::string> distinct_policy_dirs(const std::vector<Browser>& list) {
  std::vector<std::string> out;
  for (const auto& b : list) {
    bool seen = false;
    for (const auto& d : out) seen = seen || d == b.policy_dir;
    if (!seen) out.push_back(b.policy_dir);
  }
  return out;
}

std::vector<std::string> system_policy_dirs(const std::vector<Browser>& list, const std::string& root) {
  std::vector<std::string> out;
  for (auto& dir : distinct_policy_dirs(list))
    if (under(dir, root)) out.push_back(std::move(dir));
  return out;
}

std::string policy_text(std::string_view colour) {
  std::string text = R"({"BrowserThemeColor": ")";
  text += colour;
  text += "\", \"BackgroundModeEnabled\": false}\n";
  return text;
}

// The program's own: its two members as it writes them, or none at all,
// as a switched-off file is left.
bool own_policy(const Json& doc) {
  const auto& members = doc.members();
  if (members.empty()) return true;
  if (members.size() != 2) return false;
  const Json* colour = doc.get("BrowserThemeColor");
  const Json* background = doc.get("BackgroundModeEnabled");
  return colour && colour->is_string() && background && background->kind() == Json::Kind::Bool &&
         !background->boolean();
}

bool foreign_policy(const Json& doc) {
  for (const auto& [key, value] : doc.members())
    if (key != "BrowserThemeColor" && key != "BackgroundModeEnabled") return true;
  return false;
}

// Its profile is in use while the singleton lock is a link.
bool running(const std::string& user_data) {
  struct stat st{};
  return ::lstat(join(user_data, "SingletonLock").c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool has_surface(const Json& doc) {
  for (const auto& role : kSurfaceRoles) {
    const Json* v = doc.get(role);
    if (v && !v->is_null()) return true;
  }
  return false;
}

void log_not_writable(const std::string& generated, const std::string& dir) {
  app_theming::log(generated, "Chromium policy directory not writable: " + quote::path(dir));
}

Result<void> write_policy(const std::string& generated, const std::string& dir, const std::string& text) {
  const std::string file = join(dir, kPolicyName);
  if (is_writable_dir(dir)) {
    auto read = files::read(file);
    if (!read) return std::unexpected(read.error());
    if (*read) {
      auto doc = files::json_object(**read);
      if (!doc) return std::unexpected(doc.error());
      if (foreign_policy(*doc)) return fail(ErrorKind::Other, "foreign vl-theme Chromium policy");
    }
    auto written = files::write(file, *read, text);
    if (!written) return std::unexpected(written.error());
    return {};
  }
  if (!is_dir(dir)) {
    log_not_writable(generated, dir);
    return {};
  }
  auto handed = HandedFile::open(file);
  if (!handed) return std::unexpected(handed.error());
  if (!*handed) {
    log_not_writable(generated, dir);
    return {};
  }
  auto doc = files::json_object((*handed)->bytes());
  if (!doc) return std::unexpected(doc.error());
  if (foreign_policy(*doc)) return fail(ErrorKind::Other, "foreign vl-theme Chromium policy");
  if ((*handed)->bytes() == text) return {};
  return (*handed)->rewrite(text);
}

// The program's own policy taken back: deleted where the folder allows it,
// else emptied in place.
Result<void> clear_policy(const std::string& generated, const std::string& dir) {
  const std::string file = join(dir, kPolicyName);
  auto read = files::read(file);
  if (!read) return std::unexpected(read.error());
  if (!*read) return {};
  auto doc = files::json_object(**read);
  if (!doc) return std::unexpected(doc.error());
  if (!own_policy(*doc) || doc->members().empty()) return {};
  // Not permitted: the next pair is worked on all the same.
  auto refused = [&]() -> Result<void> {
    app_theming::log(generated, "cannot remove Chromium policy " + quote::path(file));
    return {};
  };

  if (is_writable_dir(dir)) {
    if (auto same = files::unchanged(file, *read); !same) return is_permission(same.error()) ? refused() : same;
    if (::unlink(file.c_str()) != 0) {
      int e = errno;
      return e == EACCES || e == EPERM ? refused() : fail_os(e);
    }
    return {};
  }
  auto handed = HandedFile::open(file);
  if (!handed) return std::unexpected(handed.error());
  if (!*handed) return refused();
  if ((*handed)->bytes() != **read)
    return fail(ErrorKind::Other, "theme file changed during update: " + quote::path(file));
  return (*handed)->rewrite(kCleared);
}

struct PendingWrite {
  std::string user_data;
  std::string path;
  std::string read;
  std::string text;
};

Result<std::optional<PendingWrite>> prepare_preferences(const Browser& browser, int scheme) {
  if (running(browser.user_data)) return std::optional<PendingWrite>();
  std::string path = join(browser.user_data, "Default/Preferences");
  auto read = files::read(path);
  if (!read) return std::unexpected(read.error());
  if (!*read) return std::optional<PendingWrite>();
  auto doc = files::json_object(**read);
  if (!doc) return std::unexpected(doc.error());
  const Json number = jsonvalue::Number::of_unsigned(static_cast<std::uint64_t>(scheme));
  for (const char* key : {"color_scheme", "color_scheme2"})
    if (auto set = files::value_set(*doc, {"browser", "theme", key}, number); !set)
      return std::unexpected(set.error());
  auto text = files::json_set(**read, "browser", *doc->get("browser"));
  if (!text) return std::unexpected(text.error());
  return std::optional<PendingWrite>(PendingWrite{browser.user_data, std::move(path), std::move(**read), std::move(*text)});
}

Result<std::optional<Json>> palette(const std::string& generated) {
  for (const char* name : {"app-palette.json", "palette.json"}) {
    auto doc = app_theming::config(join(generated, name));
    if (!doc) return std::unexpected(doc.error());
    if (has_surface(*doc)) return std::optional<Json>(std::move(*doc));
  }
  return std::optional<Json>();
}

Result<void> apply(const Paths& paths, const std::vector<Browser>& list) {
  auto pal = palette(paths.generated);
  if (!pal) return std::unexpected(pal.error());
  if (!*pal) return {};
  auto colour = media_targets::color(**pal, kSurfaceRoles, "#000000");
  if (!colour) return std::unexpected(colour.error());
  auto mode = media_targets::mode(paths.generated);
  if (!mode) return std::unexpected(mode.error());
  const int scheme = *mode == "light" ? 1 : 2;

  // Every preference is read and prepared before any policy is written,
  // so that a bad profile leaves the policies as they were.
  std::vector<PendingWrite> pending;
  for (const auto& browser : list) {
    auto write = prepare_preferences(browser, scheme);
    if (!write) return std::unexpected(write.error());
    if (*write) pending.push_back(std::move(**write));
  }

  const std::string root = policy_root();
  if (auto prepared = prepare_policy_dirs(paths.generated, system_policy_dirs(list, root)); !prepared)
    return prepared;

  const std::string text = policy_text(*colour);
  for (const auto& dir : distinct_policy_dirs(list)) {
    if (!under(dir, root))
      if (auto made = app_theming::make_dirs(dir); !made) return made;
    if (auto written = write_policy(paths.generated, dir, text); !written) return written;
  }

  for (const auto& write : pending) {
    // Started since it was read: it would write its own copy over ours.
    if (running(write.user_data)) continue;
    auto written = files::write(write.path, write.read, write.text);
    if (!written) return std::unexpected(written.error());
  }
  return {};
}

}  // namespace

std::vector<Browser> browsers(const Paths& paths) {
  const std::string root = policy_root();
  std::vector<Browser> out;
  for (const auto& row : kNative) {
    for (std::string_view command : row.commands) {
      if (command.empty() || !app_theming::command_path(command)) continue;
      out.push_back({join(root, row.policy), join(paths.config, row.profile)});
      break;
    }
  }
  std::string user_flatpak = app_theming::env_text("FLATPAK_USER_DIR");
  const std::string extensions = user_flatpak.empty() ? join(paths.data, "flatpak/extension")
                                                      : join(user_flatpak, "extension");
  for (const auto& row : kFlatpak) {
    const std::string app(row.app);
    if (!is_dir(join(paths.data, "flatpak/app/" + app)) && !is_dir("/var/lib/flatpak/app/" + app)) continue;
    std::string policy = row.policy.empty()
                             ? join(extensions, app + ".Extension.nexil/" + std::string(kArch) + "/1/policies/managed")
                             : join(root, row.policy);
    out.push_back({std::move(policy), join(paths.home, ".var/app/" + app + "/config/" + std::string(row.profile))});
  }
  return out;
}

Result<void> prepare_policy_dirs(const std::string& generated, const std::vector<std::string>& dirs) {
  std::vector<std::string> remaining;
  for (const auto& dir : dirs)
    if (!usable(dir)) remaining.push_back(dir);
  if (remaining.empty()) return {};

  const std::string root = policy_root();
  for (const auto& dir : remaining) {
    bool known = false;
    for (std::string_view policy : kKnownPolicies) known = known || dir == join(root, policy);
    if (!known) return fail(ErrorKind::Other, "unexpected Chromium policy directory");
  }

  std::string list;
  for (const auto& dir : remaining) {
    if (!list.empty()) list += ' ';
    list += dir;
  }

  const std::string declined = join(generated, kDeclined);
  if (auto before = files::read(declined); before && *before && rstrip(**before) == list) return {};

  const bool granted = provision(remaining);

  auto memory = files::read(declined);
  if (!memory) return std::unexpected(memory.error());
  if (granted) return files::remove(declined, *memory);

  auto remembered = files::write(declined, *memory, list + "\n");
  if (!remembered) return std::unexpected(remembered.error());
  app_theming::log(generated, "Chromium policy provisioning remains unavailable: " + list);
  announce_refusal();
  return {};
}

Result<void> chrome(const Paths& paths, const Json& config) {
  const auto list = browsers(paths);
  if (list.empty()) return {};
  auto held = targets::lock(targets::Target::Chrome, paths);
  if (!held) return std::unexpected(held.error());
  auto on = editor_targets::toggle(config, "enableChrome", true);
  if (!on) return std::unexpected(on.error());
  if (*on) return apply(paths, list);
  // Preferences are left as they are: the scheme stays what it was last.
  for (const auto& browser : list)
    if (auto cleared = clear_policy(paths.generated, browser.policy_dir); !cleared) return cleared;
  return {};
}

}  // namespace accel::chrome_target
