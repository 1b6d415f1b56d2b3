/*
 * Builds two meson projects from pinned archives and decides whether that is needed at all. The
 * pins are read from a shell script in the payload, and their two commits form the identity that
 * is compared with the provider record. When the record or the installed programs do not match,
 * the member buildUmbriel installs the build dependencies, has the free buildUmbriel fetch,
 * compile and install, checks the programs and writes the record last. That order matters: the
 * record vouches for an install that has already been checked.
 */
#include "nexil/deps/umbriel.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <map>

#include <fmt/format.h>

#include "base/proc.h"
#include "base/read_file.h"
#include "nexil/buildinfo/hosts.h"
#include "nexil/deps/compositor_package.h"
#include "nexil/deps/distribution.h"
#include "nexil/deps/internal/files.h"
#include "nexil/deps/internal/work_dir.h"
#include "nexil/deps/privileged.h"
#include "nexil/deps/provider_record.h"
#include "nexil/prebuilt/verified_file.h"
#include "nexil/session/env.h"
#include "nexil/session/launch.h"
#include "nexil/text/text.h"

namespace nexil::deps {

namespace {

constexpr std::string_view kPinsFile = "/sdata/lib/user-providers.sh";
constexpr std::string_view kPrefix = "/usr/local";

// Upper case is refused, so an accepted pin has one spelling and can be compared as plain text.
bool lowerHex(std::string_view s, std::size_t n) {
  return s.size() == n &&
         std::ranges::all_of(s, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The affinity mask comes first because it counts the processors this process may use: confined to
// 2 of 16, it gives 2. sysconf is the fallback, and its -1 for an unknown count is raised to 1.
int processorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN));
}

// Whether both installed programs, Umbriel and its portal, would start.
bool umbrielAndPortalRun(const QueryFunc& query, const std::string& prefix) {
  return builtBinaryRuns(query, prefix + "/bin/umbriel") &&
         builtBinaryRuns(query, prefix + "/libexec/xdg-desktop-portal-umbriel");
}

}  // namespace

// The digests are left out, so a new archive digest for the same commits does not make an
// installed build outdated.
std::string UmbrielPins::Identity() const { return Commit + ":" + PortalCommit; }

// buildUmbriel fetches, compiles and installs in this order. The two projects spell their test
// option differently, "disabled" and "false", so the options are kept per project.
std::array<UmbrielPins::Source, 2> UmbrielPins::sources() const {
  return {{
      {"umbriel", Commit, SHA256, {"-Dtests=disabled", "-Dharness=disabled"}},
      {"xdg-desktop-portal-umbriel", PortalCommit, PortalSHA256, {"-Dtests=false"}},
  }};
}

std::expected<UmbrielPins, std::string> LoadUmbrielPins(const std::string& payload) {
  auto text = internal::readWhole(payload + std::string(kPinsFile));
  if (!text) return std::unexpected(text.error().text);
  UmbrielPins pins;
  // The values point at the fields of `pins`, so storing through a found slot fills the struct
  // directly.
  const std::map<std::string_view, std::string*> keys = {
      {"UMBRIEL_COMMIT", &pins.Commit},
      {"UMBRIEL_SHA256", &pins.SHA256},
      {"UMBRIEL_PORTAL_COMMIT", &pins.PortalCommit},
      {"UMBRIEL_PORTAL_SHA256", &pins.PortalSHA256},
  };
  std::map<std::string_view, bool> seen;
  std::string_view rest = *text;
  while (true) {
    // Without a further newline substr takes the whole rest, so a last line that lacks one is
    // still read before the loop ends.
    std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    // Only the script's plain assignments count: what an indented,
    // exported or carriage-return line means is the shell's business.
    std::size_t eq = line.find('=');
    if (eq != std::string_view::npos) {
      std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
      auto slot = keys.find(key);
      // The size test keeps a lone quote from counting as both the opening and the closing one. A
      // value with anything after its closing quote, a carriage return for example, is passed over
      // and does not count as seen.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"' && slot != keys.end()) {
        // A repeated key is an error even when both values agree, so neither line silently wins.
        if (seen[key]) return std::unexpected(fmt::format("duplicate source pin {}", key));
        seen[key] = true;
        *slot->second = std::string(value.substr(1, value.size() - 2));
      }
    }
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  // A key that was never found leaves its field empty and fails the length test, so missing pins
  // need no check of their own.
  if (!lowerHex(pins.Commit, 40) || !lowerHex(pins.PortalCommit, 40) || !lowerHex(pins.SHA256, 64) ||
      !lowerHex(pins.PortalSHA256, 64)) {
    return std::unexpected(fmt::format("invalid Umbriel source pins in {}", payload));
  }
  return pins;
}

std::string umbrielRecord(const std::string& home) { return home + "/nexil/providers/umbriel"; }

std::string userDataHome() {
  return session::NewEnv(base::proc::Environment()).home("XDG_DATA_HOME", ".local/share");
}

bool UmbrielBuildCurrent(const QueryFunc& query, const std::string& prefix, const std::string& home,
                         const UmbrielPins& pins) {
  // A record that cannot be read counts as outdated, which leads to a rebuild and not to an error.
  auto record = base::read_file(umbrielRecord(home), {.follow_link = true, .max_bytes = 1 << 16});
  if (!record || text::trimSpace(*record) != pins.Identity()) return false;
  return umbrielAndPortalRun(query, prefix);
}

bool builtBinaryRuns(const QueryFunc& query, const std::string& path) {
  struct stat st {};
  // This test comes before the open so that directories and devices are not opened. Any one of the
  // three execute bits is enough.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0) return false;
  // O_NONBLOCK keeps the open from waiting for a writer should the path have become a FIFO since
  // the stat.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  char magic[4] = {};
  ssize_t n = ::pread(fd, magic, sizeof magic, 0);
  ::close(fd);
  // The literal is split because "\x7fE" would take the E as another hexadecimal digit. A file
  // shorter than four bytes fails on `n`.
  if (n != 4 || std::string_view(magic, 4) != std::string_view("\x7f" "ELF", 4)) return false;
  // ldd can exit with 0 and still list a library as "not found", so both the code and the output
  // are checked.
  QueryResult linked = query("ldd", {path});
  return linked.code == 0 && linked.output.find("not found") == std::string::npos;
}

int umbrielJobs(std::string_view meminfo, int processors) {
  std::string_view rest = meminfo;
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    auto f = text::fields(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    // A MemAvailable line without a number is skipped and the search goes on to the next line.
    if (f.size() < 2 || f[0] != "MemAvailable:") continue;
    long long kb = 0;
    std::string_view digits = f[1];
    if (digits.starts_with('+')) digits.remove_prefix(1);
    auto [at, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), kb);
    // 6000000 kB gives 4 and 2900000 kB gives 1 by whole division; text that is not entirely a
    // number gives 1.
    long long budget = ec == std::errc() && at == digits.data() + digits.size() ? kb / 1500000 : 1;
    if (budget < 2) budget = 1;
    // The outer max covers a processor count of 0, which would otherwise win the min.
    return static_cast<int>(std::max(1LL, std::min<long long>(processors, budget)));
  }
  return 1;
}

std::expected<void, std::string> buildUmbriel(const prebuilt::Context& ctx, const RunFunc& run,
                                              const std::string& work, int jobs, const FetchFunc& fetch,
                                              const Privileged& privileged, const UmbrielPins& pins) {
  const std::string forge = buildinfo::Host("umbriel-forge");
  const std::string prefix = session::systemPath(kPrefix);
  std::vector<std::string> builds;
  for (const auto& source : pins.sources()) {
    const std::string src = work + "/" + source.project, build = src + "-build";
    const std::string url = fmt::format("{}/raduvoze-voz/{}/archive/{}.tar.gz", forge, source.project, source.commit);
    if (auto fetched = fetch(ctx, url, source.sha256, src, 1); !fetched)
      return std::unexpected(fmt::format("fetch verified {} source: {}", source.project, fetched.error().text));
    std::vector<std::string> setup = {"setup", build, src, "--prefix", prefix, "--buildtype", "release"};
    setup.insert(setup.end(), source.options.begin(), source.options.end());
    // A failed setup or compile returns at once with the error of `run`, before the install loop
    // below is reached.
    if (auto done = run("meson", setup); !done) return done;
    if (auto done = run("meson", {"compile", "-C", build, "-j", std::to_string(jobs)}); !done) return done;
    builds.push_back(build);
  }
  for (const auto& build : builds) {
    // --no-rebuild keeps meson from compiling as root during the install. If the second install
    // fails, the first project stays installed.
    if (auto done = privileged({"meson", "install", "-C", build, "--no-rebuild"}); !done) return done;
  }
  return {};
}

namespace detail {

// The result is a complete command, program and options first and packages after them, ready to
// hand to `privileged`.
std::vector<std::string> umbrielBuildDependencies(std::string_view family) {
  if (family == "void") {
    return {"xbps-install",         "-Sy",
            "base-devel",           "pkg-config",
            "meson",                "ninja",
            "curl",                 "xorg-server-xwayland",
            "wayland-devel",        "wayland-protocols",
            "wlroots0.20-devel",    "libxkbcommon-devel",
            "libinput-devel",       "libei-devel",
            "pixman-devel",         "tomlplusplus-devel",
            "json-c++",             "cairo-devel",
            "pango-devel",          "libdrm-devel",
            "libdisplay-info-devel", "eudev-libudev-devel",
            "lcms2-devel",          "libglvnd-devel",
            "libgbm-devel",         "jemalloc-devel",
            "libxcb-devel",         "xcb-util-wm-devel",
            "glib-devel",           "sdbus-c++-devel",
            "pipewire-devel",       "gtk4-devel"};
  }
  // Most entries name a pkg-config module or a program that is needed, and leave it to moss to
  // find the package providing it.
  if (family == "aerynos") {
    return {"moss",
            "pkg",
            "add",
            "-y",
            "clang",
            "meson",
            "ninja",
            "pkgconf",
            "xwayland",
            "binary(wayland-scanner)",
            "binary(glib-compile-resources)",
            "pkgconfig(wayland-server)",
            "pkgconfig(wayland-client)",
            "pkgconfig(wayland-protocols)",
            "pkgconfig(wlroots-0.20)",
            "pkgconfig(xkbcommon)",
            "pkgconfig(libinput)",
            "pkgconfig(libeis-1.0)",
            "pkgconfig(pixman-1)",
            "pkgconfig(tomlplusplus)",
            "pkgconfig(nlohmann_json)",
            "pkgconfig(cairo)",
            "pkgconfig(pangocairo)",
            "pkgconfig(libdrm)",
            "pkgconfig(libdisplay-info)",
            "pkgconfig(libudev)",
            "pkgconfig(libsystemd)",
            "pkgconfig(lcms2)",
            "pkgconfig(egl)",
            "pkgconfig(glesv2)",
            "pkgconfig(gbm)",
            "pkgconfig(jemalloc)",
            "pkgconfig(xcb)",
            "pkgconfig(xcb-icccm)",
            "pkgconfig(xcb-ewmh)",
            "pkgconfig(xcb-shape)",
            "pkgconfig(xcb-randr)",
            "pkgconfig(xcb-render)",
            "pkgconfig(sdbus-c++)",
            "pkgconfig(libpipewire-0.3)",
            "pkgconfig(gtk4)"};
  }
  return {};
}

}  // namespace detail

std::expected<void, std::string> compositorProvider::buildUmbriel(const std::string& payload,
                                                                  const std::string& family) const {
  auto pins = LoadUmbrielPins(payload);
  if (!pins) return std::unexpected(pins.error());
  const std::string home = userDataHome();
  const std::string prefix = session::systemPath(kPrefix);
  // Comes before the refusals below, so a current build succeeds as root and with dependencies
  // skipped.
  if (UmbrielBuildCurrent(sys.Query, prefix, home, *pins)) return {};
  if (skipAllDeps())
    return std::unexpected("Umbriel source build skipped with --skip-deps");
  // A build as root would leave root's files in the user's tree and run
  // the projects' build scripts with every right there is.
  if (effectiveUid() == 0)
    return std::unexpected("build Umbriel as the desktop user; only the install needs elevation");
  std::vector<std::string> dependencies = detail::umbrielBuildDependencies(family);
  if (dependencies.empty()) return std::unexpected(fmt::format("no source-build dependency recipe for {}", family));
  if (auto installed = privileged(dependencies); !installed) return installed;

  // Must live until the function returns, since the install step still reads the build trees under
  // it.
  auto work = internal::WorkDir::Make("nexil-umbriel-");
  if (!work) return std::unexpected(work.error());
  // An unreadable meminfo becomes empty text, for which umbrielJobs gives one job.
  std::string meminfo = base::read_file(session::systemPath("/proc/meminfo")).value_or("");
  out->write(fmt::format("Building Umbriel {:.12} and its screen-sharing portal\n", pins->Commit));
  const int jobs = umbrielJobs(meminfo, processorCount());
  // The deps:: is needed because the member function of the same name hides the free one here.
  if (auto built = deps::buildUmbriel(*ctx, sys.Run, work->path(), jobs, prebuilt::PrepareArchive, privileged, *pins);
      !built) {
    return built;
  }
  // On failure the programs stay installed but the record is not written, so this run does not
  // mark them as current.
  if (!umbrielAndPortalRun(sys.Query, prefix)) {
    return std::unexpected("installed Umbriel or its portal cannot load its libraries");
  }
  if (auto recorded = writeProviderRecord(umbrielRecord(home), pins->Identity()); !recorded) return recorded;
  out->write(fmt::format("Umbriel {:.12} and its portal installed in {}\n", pins->Commit, kPrefix));
  return {};
}

}  // namespace nexil::deps
