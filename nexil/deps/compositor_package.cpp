/*
 * Makes a chosen compositor available: it asks whether the program already runs, and if not
 * installs it through the distribution's package manager, an AUR helper or a source build. The
 * command at the bottom parses its words, detects the distribution and hands over to a
 * `compositorProvider`, whose function members separate plain queries, commands run as the user
 * and commands run with privileges. When a third-party repository has to be added, what is
 * downloaded is checked against pins built into the program before any privileged command uses it.
 * Errors travel back as text and are printed once, at the end of the command.
 */
#include "nexil/deps/compositor_package.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/hex.h"
#include "base/path.h"
#include "base/proc.h"
#include "base/sha256.h"
#include "nexil/buildinfo/hosts.h"
#include "nexil/buildinfo/pins.h"
#include "nexil/deps/internal/files.h"
#include "nexil/deps/internal/work_dir.h"
#include "nexil/deps/privileged.h"
#include "nexil/deps/umbriel.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/session/launch.h"
#include "nexil/text/text.h"

namespace nexil::deps {

namespace {

using Outcome = std::expected<void, std::string>;

constexpr std::string_view kUsage =
    "compositor-package: install PAYLOAD KIND | source-umbriel PAYLOAD | umbriel-current PAYLOAD\n";
constexpr std::string_view kPrefix = "/usr/local";

// If this file exists, the repository's key counts as set up and the keyring package is not
// fetched.
constexpr std::string_view kKeyring = "/usr/share/keyrings/orvan-archive-keyring.gpg";
constexpr std::string_view kKeyringPackage = "orvan-archive-keyring.deb";

// gpg reads one small key file; a minute is far beyond what that takes.
constexpr std::chrono::seconds kGpgLimit{60};

std::string guide() { return buildinfo::Host("umbriel-guide"); }

// The first of the AUR helpers on PATH, or nothing.
std::string aurHelper(const compositorProvider& p) {
  // The order is the preference: with both on PATH, paru is used.
  for (std::string_view helper : {"paru", "yay"})
    if (p.has(helper)) return std::string(helper);
  return {};
}

// 0 when the path exists, else the errno of looking at it.
int lookAt(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? 0 : errno;
}

// Both sides of a fingerprint comparison pass through here, so the case of the hex digits does not
// matter. The lambda takes unsigned char because toupper is undefined for negative values.
std::string upper(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::toupper(c); });
  return out;
}


}  // namespace

namespace detail {

// Accepts 0.55 and up, and any major version above 0: "Hyprland 0.54.2" is refused, "Hyprland
// 0.55.0" and "Hyprland 1.0" pass. Text without a version counts as too old, so an unreadable
// answer never passes as compatible.
bool hyprlandRecentEnough(std::string_view text) {
  static const re2::RE2 version(R"(Hyprland\s+(\d+)\.(\d+))");
  std::string majorText, minorText;
  if (!re2::RE2::PartialMatch(text, version, &majorText, &minorText)) return false;
  // Succeeds only if the digits are used up and fit; a number too large for long long makes the
  // version unacceptable.
  auto whole = [](const std::string& digits, long long& n) {
    auto [at, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    return ec == std::errc() && at == digits.data() + digits.size();
  };
  long long major = 0, minor = 0;
  if (!whole(majorText, major) || !whole(minorText, minor)) return false;
  return major > 0 || minor >= 55;
}

// Reads gpg's colon-separated listing and returns the fingerprint of each primary key in upper
// case. `wantPrimary` is set by a "pub" line and cleared by the "fpr" line that follows it, so the
// fingerprints of subkeys are passed over. A "pub" left without its fingerprint gives nullopt;
// input with no keys gives an empty list, which the caller has to reject itself.
std::optional<std::vector<std::string>> primaryFingerprints(std::string_view colons) {
  std::vector<std::string> primaries;
  bool wantPrimary = false;
  std::string_view rest = colons;
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    std::string_view type = line.substr(0, line.find(':'));
    if (type == "pub") {
      // A primary key whose fingerprint never came cannot be vouched for.
      if (wantPrimary) return std::nullopt;
      wantPrimary = true;
    } else if (type == "sub") {
      // A subkey starting before the primary's fingerprint was seen would let the subkey's own
      // fingerprint be taken for the primary's.
      if (wantPrimary) return std::nullopt;
    } else if (type == "fpr" && wantPrimary) {
      // The fingerprint is the tenth field.
      std::string_view f = line;
      // Dropping nine fields leaves the tenth at the front: "fpr:::::::::ABCD:" becomes "ABCD:". A
      // line with fewer fields runs empty and is refused below.
      for (int i = 0; i < 9 && !f.empty(); ++i) {
        std::size_t colon = f.find(':');
        f = colon == std::string_view::npos ? std::string_view() : f.substr(colon + 1);
      }
      f = f.substr(0, f.find(':'));
      if (f.empty()) return std::nullopt;
      primaries.push_back(upper(f));
      wantPrimary = false;
    }
  }
  // The last key in the listing has no later line to expose its missing fingerprint, so it is
  // checked here.
  if (wantPrimary) return std::nullopt;
  return primaries;
}

}  // namespace detail

// Chooses the repository suite and the extra arguments for `apt-get install`. `unstable` overrides
// the codename, so a machine that follows unstable gets that suite even if its codename says
// trixie. Any other codename is an error, not a guess at a near suite.
std::expected<NoctaliaSuite, std::string> noctaliaSuite(std::string_view codename, bool unstable) {
  std::string_view name = unstable ? "sid" : codename;
  if (name == "sid") return NoctaliaSuite{"unstable", {}};
  if (name == "trixie") return NoctaliaSuite{"trixie", {"-t", "trixie-backports"}};
  if (name == "resolute") return NoctaliaSuite{"resolute", {"-t", "resolute-backports"}};
  if (name == "stonking") return NoctaliaSuite{"stonking", {}};
  return std::unexpected(
      fmt::format("Noctalia's APT repository has no Umbriel for {}; see {}", gofmt::Quote(codename), guide()));
}

// The provider keeps the addresses of `ctx` and `out`, and its runner refers to `ctx`, so both
// must outlive it. `streams` is copied into the runner.
compositorProvider newCompositorProvider(const prebuilt::Context& ctx, const Streams& streams,
                                         base::proc::Writer& out) {
  compositorProvider p;
  p.ctx = &ctx;
  p.sys = RealSystem();
  // Only `Run` is replaced; `Query` stays that of the real system. Commands run this way are
  // attached to the caller's streams, so a package helper can ask the user questions.
  p.sys.Run = [&ctx, streams](std::string_view name, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {std::string(name)};
    argv.insert(argv.end(), args.begin(), args.end());
    return detail::runSucceeds(ctx, argv, base::proc::Environment(), streams);
  };
  p.has = [](std::string_view program) { return base::proc::LookPath(program, base::proc::PathVar()).has_value(); };
  p.privileged = privilegedAs(ctx, streams);
  p.out = &out;
  return p;
}

// Judges by the exit code alone. The pacman `-Si` calls use it to ask whether the repositories
// offer a package.
bool compositorProvider::queryOK(std::string_view program, const std::vector<std::string>& args) const {
  return sys.Query(program, args).code == 0;
}

// Asks the program itself for its version, so a copy installed by any means counts and one that
// cannot start does not. Hyprland must also be recent enough; an unknown kind is simply not
// available.
bool compositorProvider::available(std::string_view kind) const {
  if (kind == "jay") return queryOK("jay", {"version"});
  if (kind == "niri") return queryOK("niri", {"--version"});
  if (kind == "umbriel") return queryOK("umbriel", {"--version"});
  if (kind == "hyprland") {
    QueryResult r = sys.Query("Hyprland", {"--version"});
    return r.code == 0 && detail::hyprlandRecentEnough(r.output);
  }
  return false;
}

Outcome compositorProvider::install(const std::string& payload, const std::string& kind,
                                    const Distribution& d) const {
  // Comes before the check for skipped dependencies, so --skip-deps is an error only when
  // something would have to be installed.
  if (available(kind)) return {};
  if (skipAllDeps()) return std::unexpected("compositor install skipped with --skip-deps");
  const std::string& family = d.Family;
  Outcome done;
  if (kind == "jay") {
    if (family != "arch") {
      return std::unexpected("install Jay from your distribution or " + buildinfo::Host("jay-source") +
                             ", then run: nexil compositor add jay");
    }
    if (queryOK("pacman", {"-Si", "jay"})) {
      done = privileged({"pacman", "-S", "--needed", "--noconfirm", "jay"});
    } else if (std::string helper = aurHelper(*this); !helper.empty()) {
      // An AUR recipe is nobody's reviewed package: the helper's own
      // question is the user's chance to read it before it builds.
      done = sys.Run(helper, {"-S", "--needed", "jay"});
    } else {
      return std::unexpected("install Jay from your distribution or AUR (paru/yay)");
    }
  } else if (kind == "niri") {
    return std::unexpected("Niri is not installed: './setup install' installs it with nexil");
  } else if (kind == "umbriel") {
    if (family == "arch") {
      if (queryOK("pacman", {"-Si", "umbriel"})) {
        std::vector<std::string> argv = {"pacman", "-S", "--needed", "umbriel"};
        // The portal is added only if it is offered: pacman refuses the whole transaction when one
        // target is unknown.
        if (queryOK("pacman", {"-Si", "xdg-desktop-portal-umbriel"})) argv.emplace_back("xdg-desktop-portal-umbriel");
        done = privileged(argv);
      } else if (std::string helper = aurHelper(*this); !helper.empty()) {
        done = sys.Run(helper, {"-S", "--needed", "umbriel-git"});
      } else {
        return std::unexpected(
            fmt::format("Umbriel is in the AUR (umbriel-git); install paru or yay, or see {}", guide()));
      }
    } else if (family == "void" || family == "aerynos") {
      // Returns the build's own result, so the availability check at the end is not applied to
      // source builds.
      return buildUmbriel(payload, family);
    } else if (family == "debian" || family == "ubuntu") {
      done = installAPT(d);
    } else if (family == "fedora") {
      done = installFedora(d);
    } else {
      return std::unexpected(fmt::format("install Umbriel the way its guide says for your distribution: {}", guide()));
    }
  } else if (kind == "hyprland") {
    if (family == "arch" && queryOK("pacman", {"-Si", "hyprland"})) {
      done = privileged({"pacman", "-S", "--needed", "--noconfirm", "hyprland"});
    } else {
      return std::unexpected(
          "install Hyprland 0.55 or newer from your distribution, then run: nexil compositor add hyprland");
    }
  } else {
    return std::unexpected(fmt::format("unsupported compositor {}", gofmt::Quote(kind)));
  }
  if (!done) return done;
  // A package manager can succeed and still leave an unusable version: a repository with Hyprland
  // 0.54 installs cleanly and fails here.
  if (!available(kind))
    return std::unexpected(fmt::format("{} is still unavailable or incompatible after installation", kind));
  return {};
}

// Fetches `url` into `file` and compares the SHA-256 of what was written there with `pin`. On a
// mismatch the file stays behind, so callers must stop on an error; here it lies in their
// temporary directory.
Outcome compositorProvider::downloadPinned(const std::string& url, const std::string& file,
                                           const std::string& pin) const {
  // With -f an HTTP error makes curl fail, so an error page is not saved and then reported as a
  // wrong checksum.
  if (auto fetched = sys.Run("curl", {"-fsSL", "--max-time", "60", "-o", file, url}); !fetched) return fetched;
  auto bytes = internal::readWhole(file);
  if (!bytes) return std::unexpected(bytes.error().text);
  auto digest = base::sha256(*bytes);
  // The download decides what root runs and trusts: without a pin, or off
  // it, nothing goes further.
  if (pin.empty() || base::hex(digest.data(), digest.size()) != pin) {
    return std::unexpected(
        fmt::format("{} does not match its pinned SHA-256; see {}", base::base_name(url), guide()));
  }
  return {};
}

Outcome compositorProvider::installAPT(const Distribution& d) const {
  // apt-cache prints a repository's fields as "release o=Debian,a=unstable,…":
  // the archive field may follow a comma as well as the blank.
  static const re2::RE2 unstableArchive(R"((?m)[ ,]a=unstable(,|$))");
  // The exit code is not looked at: without matching output, `unstable` is false and the codename
  // decides.
  const bool unstable = re2::RE2::PartialMatch(sys.Query("apt-cache", {"policy"}).output, unstableArchive);
  auto suite = noctaliaSuite(d.Codename, unstable);
  if (!suite) return std::unexpected(suite.error());
  // Holds the downloads until the function returns, so they are still there when the privileged
  // commands read them.
  auto temp = internal::WorkDir::Make("nexil-noctalia-");
  if (!temp) return std::unexpected(temp.error());
  const std::string repository = buildinfo::Host("noctalia-apt");

  const std::string keyring = session::systemPath(kKeyring);
  if (lookAt(keyring) != 0) {
    const std::string package = temp->path() + "/keyring.deb";
    if (auto got = downloadPinned(fmt::format("{}/deb/{}", repository, kKeyringPackage), package,
                                  buildinfo::Pin("noctalia-keyring"));
        !got) {
      return got;
    }
    if (auto installed = privileged({"dpkg", "-i", package}); !installed) return installed;
    // Looked at again because dpkg can succeed without the package having put the key at this
    // path.
    if (int e = lookAt(keyring); e != 0)
      return std::unexpected("could not add Noctalia's APT key: " + internal::pathError("stat", keyring, e));
  }

  const std::string name = fmt::format("noctalia-{}.sources", suite->suite);
  const std::string sources = session::systemPath("/etc/apt/sources.list.d/" + name);
  // An existing sources file is left as it is, and only a missing one is downloaded. Any other
  // error stops the installation, as the file may be there but unreadable.
  if (int e = lookAt(sources); e == ENOENT) {
    const std::string file = temp->path() + "/" + name;
    // Each suite has a pin of its own: for trixie the file is noctalia-trixie.sources and the pin
    // noctalia-sources-trixie.
    if (auto got = downloadPinned(fmt::format("{}/deb/{}", repository, name), file,
                                  buildinfo::Pin("noctalia-sources-" + suite->suite));
        !got) {
      return got;
    }
    if (auto installed = privileged({"install", "-Dm644", "--", file, sources}); !installed) return installed;
  } else if (e != 0) {
    return std::unexpected(internal::pathError("stat", sources, e));
  }
  // Without a refresh apt would not know the packages of a repository added just above.
  if (auto updated = privileged({"apt-get", "update", "-qq"}); !updated) return updated;
  std::vector<std::string> argv = {"apt-get", "install", "-y"};
  // For trixie the command becomes "apt-get install -y -t trixie-backports umbriel
  // xdg-desktop-portal-umbriel"; for unstable nothing is inserted.
  argv.insert(argv.end(), suite->extra.begin(), suite->extra.end());
  argv.insert(argv.end(), {"umbriel", "xdg-desktop-portal-umbriel"});
  return privileged(argv);
}

// Adds Terra first if dnf does not list it, then installs the package. An image-based system is
// turned away before anything is queried or downloaded.
Outcome compositorProvider::installFedora(const Distribution& d) const {
  if (d.Immutable)
    return std::unexpected(fmt::format("install Umbriel using your immutable system's package mechanism: {}", guide()));
  QueryResult repos = sys.Query("dnf", {"repolist"});
  const std::string listed = text::lowerASCII(repos.output);
  // A failed listing is handled like one without Terra, so the key is checked again instead of the
  // repository being presumed present.
  if (repos.code != 0 || listed.find("terra") == std::string::npos) {
    out->write("Umbriel comes from Terra, Fyra Labs' repository: adding it\n");
    const std::string base = buildinfo::Host("terra");
    const std::string refused =
        fmt::format("Terra's signing key does not match its pinned fingerprints; see {}", guide());
    // Root imports whatever key terra-release names: it has to be one
    // that was checked here, not whatever the repository's host serves.
    auto temp = internal::WorkDir::Make("nexil-terra-");
    if (!temp) return std::unexpected(temp.error());
    // curl does not know dnf's $releasever, so it is filled in here for the key's address. `base`
    // keeps the variable, which dnf expands itself.
    std::string versioned = base;
    if (auto at = versioned.find("$releasever"); at != std::string::npos)
      versioned.replace(at, std::string_view("$releasever").size(), d.Version);
    const std::string key = temp->path() + "/key.asc";
    if (auto got = sys.Run("curl", {"-fsSL", "--max-time", "60", "-o", key, versioned + "/key.asc"}); !got) return got;
    auto gpg = base::proc::LookPath("gpg", base::proc::PathVar());
    if (!gpg) return std::unexpected(refused);
    // A keyring of its own, so the user's keyrings are never read or touched.
    const std::string home = temp->path() + "/gnupg";
    // GNUPGHOME has to exist before gpg starts, and gpg complains about a home that others can
    // enter.
    if (::mkdir(home.c_str(), 0700) != 0)
      return std::unexpected(internal::pathError("mkdir", home, errno));
    std::vector<std::string> env = detail::withVar(base::proc::Environment(), "GNUPGHOME=" + home);
    env = detail::withVar(std::move(env), "LC_ALL=C");
    base::proc::Result shown = base::proc::Run({
        .path = *gpg,
        .argv = {"gpg", "--batch", "--show-keys", "--with-colons", key},
        .env = std::move(env),
        .in = base::proc::Input::Null,
        .out = base::proc::Output::Capture,
        .err = base::proc::Output::Discard,
        .timeout = kGpgLimit,
        .session = true,
    });
    // A gpg that did not start, was ended by a signal or the time limit, or reported failure is no
    // evidence about the key, so each case ends in the same refusal as a wrong key.
    if (!shown.started || !shown.exited || shown.code != 0) return std::unexpected(refused);
    auto primaries = detail::primaryFingerprints(shown.out);
    std::vector<std::string> pinned;
    const std::string pin = buildinfo::Pin("terra-key");
  // The pin may hold several fingerprints separated by blanks.
  for (std::string_view f : text::fields(pin)) pinned.push_back(upper(f));
    // Every primary key in the file must be pinned, not just one, since dnf is given the whole
    // file. The test for an empty list is needed because all_of is true when there is nothing to
    // examine.
    const bool trusted = primaries && !primaries->empty() && std::ranges::all_of(*primaries, [&](const auto& f) {
      return std::ranges::find(pinned, f) != pinned.end();
    });
    if (!trusted) return std::unexpected(refused);
    // dnf is pointed at the local copy that was just checked, so the temporary directory must last
    // until this command has finished.
    if (auto added = privileged({"dnf", "install", "-y", "--repofrompath", "terra," + base,
                                 "--setopt=terra.gpgkey=file://" + key, "terra-release"});
        !added) {
      return added;
    }
  }
  return privileged({"dnf", "install", "-y", "umbriel-nightly"});
}

// Returns 0 on success, 1 when the work failed and 2 when the words do not fit.
int CompositorPackageCommand(const prebuilt::Context& ctx, std::span<const std::string> args,
                             const Streams& streams, base::proc::Writer& out, base::proc::Writer& err) {
  if (args.size() == 1 && args[0] == "--probe") {
    out.write("compositor-package-v1\n");
    return 0;
  }
  // The payload must be an absolute path, so its meaning does not depend on the directory the
  // command was started in.
  if (args.size() < 2 || !args[1].starts_with('/')) {
    err.write(kUsage);
    return 2;
  }
  const std::string& word = args[0];
  const std::string& payload = args[1];
  compositorProvider provider = newCompositorProvider(ctx, streams, out);
  Outcome result;
  if (word == "umbriel-current" && args.size() == 2) {
    auto pins = LoadUmbrielPins(payload);
    if (pins) {
      // Answers through the exit code alone: a build that is not current gives 1 without a
      // message, while pins that cannot be loaded also give 1 but print the reason.
      return UmbrielBuildCurrent(provider.sys.Query, session::systemPath(kPrefix), userDataHome(), *pins) ? 0 : 1;
    }
    result = std::unexpected(pins.error());
  } else if ((word == "source-umbriel" && args.size() == 2) || (word == "install" && args.size() == 3)) {
    auto d = DetectDistribution(session::systemPath("/"));
    if (!d) {
      result = std::unexpected(d.error());
    } else if (word == "source-umbriel") {
      // Builds without asking whether Umbriel already runs, unlike `install`, which stops early in
      // that case.
      result = provider.buildUmbriel(payload, d->Family);
    } else {
      result = provider.install(payload, args[2], *d);
    }
  } else {
    return 2;
  }
  if (!result) {
    err.write("compositor-package: " + result.error() + "\n");
    return 1;
  }
  return 0;
}

}  // namespace nexil::deps
