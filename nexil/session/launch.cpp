/*
 * Turns an environment table into the one the shell is started with. Prepare is the main entry: it
 * may take over the session's variables, then runs gpuPolicy, niriAppEnvironment, mesaGlthread and
 * platformTheme on the same Env, and finishes with the data directories, compositor sockets,
 * scaling and logging rules. The order matters, because setIfEmpty yields to values set earlier
 * while Set replaces them. mesaGlthread relies on writeDrirc, which builds a private configuration
 * directory under a temporary name and renames it into place. HotReload and OwnQt decide from
 * files beside the shell or its runtime, and systemPath lets test builds redirect the system
 * paths.
 */
#include "nexil/session/launch.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <re2/re2.h>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/file_writer.h"
#include "base/hooks.h"
#include "base/niri_config.h"
#include "base/proc.h"
#include "base/read_file.h"
#include "base/xdg.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/session/resolve.h"

namespace nexil::session {

namespace {

std::string join(std::string_view dir, std::string_view name) {
  std::string out(dir);
  // An empty directory gives the bare name, not "/name", which would point at the root.
  if (out.empty()) return std::string(name);
  if (out.back() != '/') out += '/';
  out += name;
  return out;
}

bool statFollowed(const std::string& p, struct stat& st) { return ::stat(p.c_str(), &st) == 0; }

// Removing a name from a table that has no removal of its own: the table is
// rebuilt without it.
void drop(Env& env, std::initializer_list<std::string_view> names) {
  // Without a match the table is left untouched, which spares the rebuild on the usual path.
  bool any = false;
  for (auto n : names) any = any || env.Has(n);
  if (!any) return;
  std::vector<std::string> kept;
  for (auto& entry : env.List()) {
    std::string_view name(entry.data(), entry.find('='));
    if (std::find(names.begin(), names.end(), name) == names.end()) kept.push_back(std::move(entry));
  }
  env = NewEnv(kept);
}

std::string trimSpace(std::string_view s) {
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// A missing file and one that cannot be read both come back as nullopt; the callers treat them
// alike.
std::optional<std::string> readText(const std::string& path) {
  base::ReadOptions opts;
  opts.follow_link = true;
  auto r = base::read_file(path, opts);
  if (!r) return std::nullopt;
  return std::move(*r);
}

std::string resolved(const std::string& path) {
  char buf[PATH_MAX];
  // Failure gives an empty string, so a caller that wants a fallback has to supply it, as OwnQt
  // does.
  if (::realpath(path.c_str(), buf) == nullptr) return "";
  return buf;
}

// Returns 0 or an errno value. Parents are made first by recursion: for "/a/b/c" the calls go down
// until a directory exists, then mkdir runs on the way back. stat follows links, so a link to a
// directory counts as one.
int mkdirAll(const std::string& path, mode_t mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  size_t slash = path.find_last_of('/');
  // A slash at position 0 means the parent is the root, where the recursion stops.
  if (slash != std::string::npos && slash > 0) {
    if (int e = mkdirAll(path.substr(0, slash), mode)) return e;
  }
  // Another process may create the directory between the stat and this call, so EEXIST is no
  // failure.
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return errno;
  return 0;
}

std::string errText(int e) { return base::proc::ErrnoText(e); }

// Mesa's configuration reader takes the profile; the names are the
// executables the shell runs as.
constexpr std::string_view kDrircProfile =
    "<?xml version=\"1.0\" standalone=\"yes\"?>\n"
    "<driconf><device>\n"
    "<application name=\"Quickshell\" executable=\"qs\"><option name=\"mesa_glthread_app_profile\" "
    "value=\"0\"/></application>\n"
    "<application name=\"Quickshell\" executable=\"quickshell\"><option name=\"mesa_glthread_app_profile\" "
    "value=\"0\"/></application>\n"
    "<application name=\"nexil\" executable=\"nexil-shell\"><option name=\"mesa_glthread_app_profile\" "
    "value=\"0\"/></application>\n"
    "</device></driconf>\n";
constexpr std::string_view kProfileName = "99-nexil.conf";

struct DrircLink {
  std::string name, target;
};

// The *.conf of the system directory by name, as a glob lists them.
std::vector<DrircLink> systemConfs(const std::string& systemDir) {
  // A directory that cannot be opened gives an empty list, and the private directory then holds
  // the profile alone.
  std::vector<DrircLink> out;
  if (DIR* d = ::opendir(systemDir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string_view n = e->d_name;
      if (n == "." || n == "..") continue;
      if (n.ends_with(".conf")) out.push_back({std::string(n), join(systemDir, n)});
    }
    ::closedir(d);
  }
  std::sort(out.begin(), out.end(), [](const DrircLink& a, const DrircLink& b) { return a.name < b.name; });
  return out;
}

// Expects a directory without these names in it, since symlink fails on an existing one. On an
// error the entries made so far stay, and writeDrirc removes the whole temporary directory.
std::expected<void, std::string> populate(const std::string& dir, const std::vector<DrircLink>& links) {
  for (const auto& l : links) {
    std::string at = join(dir, l.name);
    int rc;
    do rc = ::symlink(l.target.c_str(), at.c_str());
    while (rc != 0 && errno == EINTR);
    if (rc != 0) return std::unexpected("symlink " + l.target + " " + at + ": " + errText(errno));
  }
  base::WriteOptions opts;
  // holds compares with exactly this mode. Changing one without the other would make each launch
  // rebuild the directory.
  opts.file_mode = 0644;
  auto w = base::write_file(join(dir, kProfileName), kDrircProfile, opts);
  if (!w) return std::unexpected(base::describe(w.error()));
  return {};
}

// Whether `dir` already holds exactly what would be built: then it is left
// alone, and a shell reading it meanwhile sees no change at all.
bool holds(const std::string& dir, const std::vector<DrircLink>& links) {
  struct stat st {};
  // lstat is used so that a link standing in this place does not pass for the directory itself.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & 07777) != 0755) return false;
  std::map<std::string, std::string> want;
  for (const auto& l : links) want[l.name] = l.target;
  // Counts the entries found. The loop shows that what is there is wanted; the count at the end
  // shows that nothing is missing. With three links the directory must hold four entries, the
  // fourth being the profile.
  size_t seen = 0;
  bool same = true;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return false;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    ++seen;
    std::string p = join(dir, n);
    if (n == kProfileName) {
      struct stat fst {};
      base::ReadOptions ro;
      ro.regular_only = true;
      // A file above this size fails to read and so counts as different, without being loaded.
      ro.max_bytes = 4096;
      auto bytes = base::read_file(p, ro);
      if (::lstat(p.c_str(), &fst) != 0 || (fst.st_mode & 07777) != 0644 || !bytes || *bytes != kDrircProfile) {
        same = false;
        break;
      }
      continue;
    }
    auto it = want.find(n);
    char buf[PATH_MAX];
    // readlink adds no terminating NUL, so the comparison uses the returned length. For a regular
    // file under a wanted name it fails, and the directory counts as different.
    ssize_t len = ::readlink(p.c_str(), buf, sizeof buf);
    if (it == want.end() || len < 0 || std::string_view(buf, static_cast<size_t>(len)) != it->second) {
      same = false;
      break;
    }
  }
  ::closedir(d);
  return same && seen == links.size() + 1;
}

// Errors are dropped on purpose of the error_code form: this is clean-up, and a failure here must
// not hide the caller's own result.
void removeAll(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

// Siblings that launches which died part-way left behind.
void sweepTemporaries(const std::string& parent, const std::string& prefix) {
  DIR* d = ::opendir(parent.c_str());
  if (!d) return;
  std::vector<std::string> stale;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (!n.starts_with(prefix)) continue;
    std::string_view rest = n.substr(prefix.size());
    // The name is the prefix, a process id, a dot and a random part. For the prefix ".drirc.d."
    // the entry ".drirc.d.1234.AbCdEf" leaves "1234.AbCdEf", which gives process 1234.
    size_t dot = rest.find('.');
    if (dot == std::string_view::npos) continue;
    int pid = std::atoi(std::string(rest.substr(0, dot)).c_str());
    // Signal 0 delivers nothing and just tests for the process. ESRCH alone means it is gone;
    // EPERM means it lives under another user, and its directory stays. A reused process id keeps
    // a leftover until that process ends too.
    if (pid > 0 && pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH) stale.push_back(join(parent, n));
  }
  ::closedir(d);
  // Removal waits until the listing is closed, so the directory does not change while it is being
  // read.
  for (const auto& s : stale) removeAll(s);
}

// True just for an explicit false at resources.monitorGpu. A missing or unreadable file, broken
// JSON, a missing key or a value of another type leaves the policy off.
bool gpuPolicyWanted(const Env& env) {
  auto text = readText(ConfigFile(env));
  if (!text) return false;
  auto doc = gofmt::Decode<nlohmann::json>(*text);
  if (doc.is_discarded() || !doc.is_object()) return false;
  auto res = doc.find("resources");
  if (res == doc.end() || !res->is_object()) return false;
  auto gpu = res->find("monitorGpu");
  return gpu != res->end() && gpu->is_boolean() && !gpu->get<bool>();
}

}  // namespace

namespace detail {

// The fallback for file systems or kernels without an atomic exchange. Between the removal and the
// end of populate a reader can find the directory missing or half filled, which is why writeDrirc
// tries the rename first.
std::expected<void, std::string> rebuildDrirc(const std::string& systemDir, const std::string& privateDir) {
  std::error_code ec;
  std::filesystem::remove_all(privateDir, ec);
  if (ec) return std::unexpected("remove " + privateDir + ": " + ec.message());
  if (int e = mkdirAll(privateDir, 0755)) return std::unexpected("mkdir " + privateDir + ": " + errText(e));
  return populate(privateDir, systemConfs(systemDir));
}

}  // namespace detail

std::string systemPath(std::string_view path) {
  // In a build without test hooks this branch is discarded at compile time, so the variable has no
  // effect there.
  if constexpr (base::kTestHooks) {
    const char* root = std::getenv("NEXIL_TEST_SYSTEM_ROOT");
    if (root && *root) return std::string(root) + std::string(path);
  }
  return std::string(path);
}

// The choice is made by the compiler's target, not by the running system. The order of the
// branches counts: x32 also defines __x86_64__, and hard-float ARM also defines __arm__, so the
// narrower tests come first. An unlisted target gives an empty string, which callers have to
// handle.
std::string_view multiarchLibDir() {
#if defined(__x86_64__) && defined(__ILP32__)
  return "/usr/lib/x86_64-linux-gnux32";
#elif defined(__x86_64__)
  return "/usr/lib/x86_64-linux-gnu";
#elif defined(__aarch64__)
  return "/usr/lib/aarch64-linux-gnu";
#elif defined(__i386__)
  return "/usr/lib/i386-linux-gnu";
#elif defined(__arm__) && defined(__ARM_PCS_VFP)
  return "/usr/lib/arm-linux-gnueabihf";
#elif defined(__arm__)
  return "/usr/lib/arm-linux-gnueabi";
#elif defined(__riscv) && __riscv_xlen == 64
  return "/usr/lib/riscv64-linux-gnu";
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return "/usr/lib/powerpc64le-linux-gnu";
#elif defined(__s390x__)
  return "/usr/lib/s390x-linux-gnu";
#elif defined(__loongarch64)
  return "/usr/lib/loongarch64-linux-gnu";
#else
  return "";
#endif
}

std::expected<void, std::string> writeDrirc(const std::string& systemDir, const std::string& privateDir) {
  std::vector<DrircLink> links = systemConfs(systemDir);
  // The check comes before anything is created, so a launch with nothing to change does not write
  // at all.
  if (holds(privateDir, links)) return {};
  std::string parent = ".";
  std::string base = privateDir;
  if (size_t slash = privateDir.find_last_of('/'); slash != std::string::npos) {
    // For "/run/x/drirc.d" the parent is "/run/x" and the base "drirc.d". For "/x" the part before
    // the slash would be empty, so the root is named explicitly.
    parent = slash == 0 ? "/" : privateDir.substr(0, slash);
    base = privateDir.substr(slash + 1);
  }
  if (int e = mkdirAll(parent, 0755)) return std::unexpected("mkdir " + parent + ": " + errText(e));
  std::string prefix = "." + base + ".";
  sweepTemporaries(parent, prefix);
  // The temporary directory is a sibling of the final one, because rename works just within one
  // file system. The process id in its name is what sweepTemporaries reads in a later launch.
  std::string tmpl = join(parent, prefix + std::to_string(::getpid()) + ".XXXXXX");
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr) return std::unexpected("mkdir " + tmpl + ": " + errText(errno));
  std::string tmp(name.data());
  // mkdtemp creates the directory with mode 0700, while holds accepts exactly 0755. Without this
  // step the finished directory would be rebuilt at each launch.
  if (::chmod(tmp.c_str(), 0755) != 0) {
    int e = errno;
    removeAll(tmp);
    return std::unexpected("chmod " + tmp + ": " + errText(e));
  }
  if (auto built = populate(tmp, links); !built) {
    removeAll(tmp);
    return built;
  }
  // Succeeds when the name is free or is an empty directory. A filled directory gives EEXIST or
  // ENOTEMPTY and a file or link gives ENOTDIR; these go on to the exchange below.
  if (::rename(tmp.c_str(), privateDir.c_str()) == 0) return {};
  if (errno != EEXIST && errno != ENOTEMPTY && errno != EISDIR && errno != ENOTDIR) {
    int e = errno;
    removeAll(tmp);
    return std::unexpected("rename " + tmp + " " + privateDir + ": " + errText(e));
  }
  // Something is in the way: swap it out in one step, so the name never
  // stands empty, and let the old one go afterwards.
  if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, privateDir.c_str(), RENAME_EXCHANGE) == 0) {
    // After the exchange the temporary name holds what stood in the way, so this deletes the old
    // content and not the new.
    removeAll(tmp);
    return {};
  }
  // Kept before the clean-up, which may change errno, because the choice of the fallback depends
  // on it.
  int e = errno;
  removeAll(tmp);
  if (e == EINVAL || e == ENOSYS || e == EOPNOTSUPP) return detail::rebuildDrirc(systemDir, privateDir);
  return std::unexpected("rename " + tmp + " " + privateDir + ": " + errText(e));
}

void HotReload(Env& env, const std::string& shellDir) {
  if (env.Has("NEXIL_DISABLE_HOT_RELOAD") || shellDir.empty()) return;
  struct stat st {};
  // Reloading stays on just for a shell directory with a ".git" entry. A file of that name, as in
  // a linked worktree, counts as well as a directory. A variable already present, whatever its
  // value, was respected above.
  if (::lstat(join(shellDir, ".git").c_str(), &st) != 0) env.Set("NEXIL_DISABLE_HOT_RELOAD", "1");
}

bool OwnQt(const std::string& runtime) {
  // Links are followed first, because qt.conf lies beside the real executable. If "/usr/bin/shell"
  // links to "/opt/shell/run", the file looked for is "/opt/shell/qt.conf".
  std::string real = resolved(runtime);
  if (real.empty()) real = runtime;
  size_t slash = real.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : real.substr(0, slash));
  struct stat st {};
  return statFollowed(join(dir, "qt.conf"), st);
}

void gpuPolicy(Env& env) {
  if (env.Get("NEXIL_GPU_FORCE_DEFAULT") == "1") return;
  if (!gpuPolicyWanted(env)) return;
  std::string drm = systemPath("/sys/class/drm");
  std::vector<std::string> cards;
  if (DIR* d = ::opendir(drm.c_str())) {
    while (dirent* e = ::readdir(d)) {
      // Connector entries such as "card0-DP-1" match as well. Entries without a readable boot_vga
      // are skipped in the loop below.
      if (std::string_view(e->d_name).starts_with("card")) cards.emplace_back(e->d_name);
    }
    ::closedir(d);
  }
  std::sort(cards.begin(), cards.end());
  static const RE2 pci(R"(([0-9a-f]{4}:[0-9a-f]{2}:[0-9a-f]{2}\.[0-9a-f]))");
  bool otherGpu = false;
  std::string boot;
  for (const auto& card : cards) {
    std::string device = join(join(drm, card), "device");
    auto value = readText(join(device, "boot_vga"));
    if (!value) continue;
    std::string v = trimSpace(*value);
    if (v == "0") {
      otherGpu = true;
    } else if (v == "1" && boot.empty()) {
      std::string real = resolved(device);
      // The resolved path names the bridges on the way as well, so the last address wins. In
      // ".../0000:00:01.0/0000:01:00.0" the first is the bridge and "0000:01:00.0" the card.
      re2::StringPiece rest(real);
      std::string match;
      while (RE2::FindAndConsume(&rest, pci, &match)) boot = match;
    }
  }
  // The policy needs two things: a card that is not the boot one, and the PCI address of the boot
  // card. With a single GPU nothing is set.
  if (!otherGpu || boot.empty()) return;
  std::vector<std::string> set;
  // Records a name just when its value was really set here, so variables the user filled in are
  // neither changed nor listed.
  auto take = [&](const char* name, const std::string& value) {
    if (env.setIfEmpty(name, value)) set.emplace_back(name);
  };
  take("VK_LOADER_DRIVERS_DISABLE", "*nvidia*");
  take("MESA_VK_DEVICE_SELECT", "pci-" + boot);
  take("MESA_VK_DEVICE_SELECT_FORCE_DEFAULT_DEVICE", "1");
  take("__GLX_VENDOR_LIBRARY_NAME", "mesa");
  take("__NV_PRIME_RENDER_OFFLOAD", "0");
  // A decoder list the user left empty on purpose is theirs.
  if (!env.Has("QT_FFMPEG_DECODING_HW_DEVICE_TYPES")) take("QT_FFMPEG_DECODING_HW_DEVICE_TYPES", "vaapi");
  take("__VK_LAYER_NV_optimus", "non_NVIDIA_only");
  take("VDPAU_DRIVER", "none");
  if (set.empty()) return;
  std::string names;
  for (const auto& n : set) names += (names.empty() ? "" : " ") + n;
  // The space-separated list tells which variables came from this policy and not from the user.
  env.Set("NEXIL_SHELL_GPU_POLICY_VARS", names);
}

void mesaGlthread(Env& env) {
  // A value the user gave for either variable settles the matter, and nothing is built.
  if (!env.Get("mesa_glthread").empty() || !env.Get("DRIRC_CONFIGDIR").empty()) return;
  std::string systemDir;
  for (auto d : {"/usr/share/drirc.d", "/usr/local/share/drirc.d", "/run/opengl-driver/share/drirc.d"}) {
    // The first directory that exists is used alone; the candidates are not merged.
    if (std::string p = systemPath(d); isDir(p)) {
      systemDir = p;
      break;
    }
  }
  std::string privateDir = join(runtimeDirOf(env), "nexil/drirc.d");
  if (!systemDir.empty() && writeDrirc(systemDir, privateDir)) {
    // Mesa reads this directory in place of its default one, which is why writeDrirc links the
    // system's files into it.
    env.Set("DRIRC_CONFIGDIR", privateDir);
    return;
  }
  // Reached without a system directory or when the private one could not be built. The setting
  // then applies to the whole process and not to the named executables alone.
  env.Set("mesa_glthread", "false");
}

void platformTheme(Env& env) {
  // Has, not Get, is asked here: a variable that is present but empty still overrides the theme
  // and skips the detection.
  if (env.Has("NEXIL_QT_QPA_PLATFORMTHEME")) {
    env.Set("QT_QPA_PLATFORMTHEME", env.Get("NEXIL_QT_QPA_PLATFORMTHEME"));
  } else if (env.Get("QT_QPA_PLATFORMTHEME").empty()) {
    bool kde = lookPath(env, "kwriteconfig6");
    for (auto lib : {"/usr/lib", "/usr/lib64", "/usr/lib/x86_64-linux-gnu"}) {
      // Tested inside the loop, so a kwriteconfig6 found on the path skips the file checks
      // entirely.
      if (kde) break;
      kde = isFile(systemPath(std::string(lib) + "/qt6/plugins/platformthemes/KDEPlasmaPlatformTheme6.so"));
    }
    if (kde) {
      env.Set("QT_QPA_PLATFORMTHEME", "kde");
    } else if (lookPath(env, "gsettings") &&
               (isFile(systemPath("/usr/lib/qt6/plugins/platformthemes/libqgtk3.so")) ||
                isFile(systemPath("/usr/lib64/qt6/plugins/platformthemes/libqgtk3.so")))) {
      env.Set("QT_QPA_PLATFORMTHEME", "gtk3");
    }
  }
  if (env.Has("NEXIL_QT_STYLE_OVERRIDE")) env.Set("QT_STYLE_OVERRIDE", env.Get("NEXIL_QT_STYLE_OVERRIDE"));
}

void niriAppEnvironment(Env& env) {
  if (foreignCompositor(env)) return;
  const std::string configHome = env.home("XDG_CONFIG_HOME", ".config");
  std::string envFile = base::niri::file_in(configHome, "config.d/40-environment.kdl");
  auto main = readText(base::niri::file_in(configHome, base::niri::kMain));
  static const RE2 include(
      R"((?m)^[[:space:]]*include[[:space:]]+"config\.d/40-environment\.kdl"[[:space:]]*(//.*)?$)");
  std::optional<std::string> text;
  // The separate file counts just when the main configuration really includes it, or when there is
  // no readable main file. A commented-out include does not match the pattern, and the main file's
  // own text is searched instead.
  if (isFile(envFile) && (!main || RE2::PartialMatch(*main, include))) {
    text = readText(envFile);
  } else {
    text = std::move(main);
  }
  if (!text) return;
  for (auto name : {"XDG_MENU_PREFIX", "QT_QPA_PLATFORM", "QT_QPA_PLATFORMTHEME", "QT_STYLE_OVERRIDE",
                    "ELECTRON_OZONE_PLATFORM_HINT", "_JAVA_AWT_WM_NONREPARENTING"}) {
    RE2 line("(?m)^\\s*" + RE2::QuoteMeta(name) + "\\s+\"([^\"]*)\"");
    re2::StringPiece whole(*text), groups[2];
    size_t pos = 0;
    std::optional<std::string> last;
    // Searching the whole text from a moving position, and not a shortened copy, keeps "^" tied to
    // real line starts. A later line replaces an earlier one: after QT_QPA_PLATFORM "xcb" and then
    // "wayland", "wayland" is kept.
    while (pos <= whole.size() && line.Match(whole, pos, whole.size(), RE2::UNANCHORED, groups, 2)) {
      last = std::string(groups[1]);
      pos = static_cast<size_t>(groups[0].data() - whole.data()) + groups[0].size();
    }
    // A value found here replaces the inherited one; an empty one changes nothing.
    if (last && !last->empty()) env.Set(name, *last);
  }
}

void Prepare(Env& env, const std::string& runtime, const std::string& shellDir, const std::string& commandPath,
             const std::string& launcherFallback, Systemd& manager) {
  const auto& managerEnv = manager.Environment();
  std::string theirDisplay;
  if (managerEnv) {
    if (auto it = managerEnv->find("WAYLAND_DISPLAY"); it != managerEnv->end()) theirDisplay = it->second;
  }
  std::string display = env.Get("WAYLAND_DISPLAY");
  std::string jayless = display;
  // Makes "wayland-1.jay" comparable with the "wayland-1" the manager may know.
  if (jayless.ends_with(".jay")) jayless.resize(jayless.size() - 4);
  // The manager's variables are taken over just when no display is known or when it is the
  // manager's own. A shell started in another, nested session keeps its environment, which would
  // otherwise be mixed with the outer one.
  if (display.empty() || display == theirDisplay || (desktopIs(env, "jay") && jayless == theirDisplay)) {
    sessionEnvironment(env, manager);
  }

  gpuPolicy(env);
  env.Set("NEXIL_CLI", commandPath);
  std::string launcher = join(shellDir, "scripts/nexil");
  env.Set("NEXIL_BASH_LAUNCHER", executable(launcher) ? launcher : launcherFallback);
  drop(env, {"NEXIL_CLI_DELEGATED"});
  // A runtime with its own qt.conf brings its own Qt, and plugin or module paths meant for the
  // system's Qt could load parts built for another one.
  if (OwnQt(runtime)) drop(env, {"QT_PLUGIN_PATH", "QML2_IMPORT_PATH", "QML_IMPORT_PATH"});
  // Runs before platformTheme, which detects a theme just when none is set and lets the NEXIL_
  // overrides have the last word. In the reverse order the compositor's file would replace those
  // overrides.
  niriAppEnvironment(env);
  env.setIfEmpty("QSG_ATLAS_WIDTH", "1024");
  env.setIfEmpty("QSG_ATLAS_HEIGHT", "1024");
  env.setIfEmpty("MALLOC_CONF", "background_thread:true,narenas:2,dirty_decay_ms:1000,muzzy_decay_ms:0,tcache_max:4096");
  mesaGlthread(env);
  platformTheme(env);

  if (env.Get("XDG_DATA_DIRS").empty()) {
    std::string dirs = "/usr/local/share:/usr/share";
    if (std::string home = base::home_dir(env.Get("HOME").c_str()); !home.empty()) {
      if (std::string user = join(home, ".local/share/flatpak/exports/share"); isDir(user)) dirs = user + ":" + dirs;
    }
    // Added in front after the user's directory, so the final order is the system flatpak exports,
    // the user's exports, /usr/local/share and /usr/share. Directories that do not exist are left
    // out.
    if (std::string sys = systemPath("/var/lib/flatpak/exports/share"); isDir(sys)) dirs = sys + ":" + dirs;
    env.Set("XDG_DATA_DIRS", dirs);
  }

  if (desktopIs(env, "jay")) {
    // Each named desktop drops the sockets of the others, so that a leftover variable from another
    // session does not lead the shell to the wrong compositor.
    drop(env, {"NIRI_SOCKET", "UMBRIEL_SOCKET", "KELBO_SOCKET", "HYPRLAND_INSTANCE_SIGNATURE"});
    if (std::string jay = JayDisplay(env); !jay.empty()) env.Set("WAYLAND_DISPLAY", jay);
  } else if (desktopIs(env, "hyprland")) {
    drop(env, {"NIRI_SOCKET", "UMBRIEL_SOCKET", "KELBO_SOCKET"});
  } else if (desktopIs(env, "umbriel")) {
    drop(env, {"NIRI_SOCKET", "KELBO_SOCKET", "HYPRLAND_INSTANCE_SIGNATURE"});
  } else if (desktopIs(env, "kelbo")) {
    drop(env, {"NIRI_SOCKET", "UMBRIEL_SOCKET", "HYPRLAND_INSTANCE_SIGNATURE"});
  } else if (desktopIs(env, "niri") || !foreignCompositor(env)) {
    // This branch also serves a session whose desktop is not named. The other sockets are dropped
    // just when niri is named.
    if (desktopIs(env, "niri")) drop(env, {"UMBRIEL_SOCKET", "KELBO_SOCKET", "HYPRLAND_INSTANCE_SIGNATURE"});
    auto niri = manager.NiriSockets(env);
    std::string wd = env.Get("WAYLAND_DISPLAY"), ns = env.Get("NIRI_SOCKET");
    // The pair is taken over together, and just when neither variable contradicts it. With
    // WAYLAND_DISPLAY at "wayland-1" and niri's display at "wayland-2", both variables stay as
    // they are.
    if (niri && (wd.empty() || wd == niri->display) && (ns.empty() || ns == niri->socket)) {
      env.Set("NIRI_SOCKET", niri->socket);
      env.Set("WAYLAND_DISPLAY", niri->display);
    }
  }

  // Comes after niriAppEnvironment, so a hint from the compositor's configuration takes precedence
  // over "auto".
  env.setIfEmpty("ELECTRON_OZONE_PLATFORM_HINT", "auto");
  env.Set("QT_SCALE_FACTOR", "1");
  env.Set("QT_SCALE_FACTOR_ROUNDING_POLICY", "RoundPreferFloor");
  // The scale factor is fixed at 1 above; inherited DPI and scale variables would add a second
  // scaling on top of it.
  drop(env, {"QT_WAYLAND_FORCE_DPI", "QT_FONT_DPI", "QT_AUTO_SCREEN_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS",
               "GDK_SCALE", "GDK_DPI_SCALE"});

  constexpr std::string_view rules =
      "quickshell.dbus.properties=false;quickshell.dbus.objectmanager.warning=false;qt.qml.settings.warning=false;"
      "qt.core.qsettings.warning=false;kf.xmlgui=false;kf.coreaddons=false;kf.config.core=false;"
      "kf.iconthemes=false;qt.qpa.wayland.textinput.warning=false";
  std::string logging = env.Get("QT_LOGGING_RULES");
  if (logging.empty()) {
    env.Set("QT_LOGGING_RULES", rules);
  } else if ((";" + logging + ";").find(";quickshell.dbus.objectmanager.warning=false;") == std::string::npos) {
    // The inherited rules stay in front; Qt applies the later of two matching rules, so the ones
    // added here win. The semicolons put around the text in the test let the marker rule match at
    // either end too. Finding it means the set was added before, so a prepared environment passed
    // through again does not grow.
    env.Set("QT_LOGGING_RULES", logging + ";" + std::string(rules));
  }
}

}  // namespace nexil::session
