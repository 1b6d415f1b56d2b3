/*
 * Chooses a Cloudflare WARP release, installs its two programs and looks after a runit service for
 * the daemon. WarpCommand sorts the arguments and sets one deadline, then hands install and
 * refresh to an Installer, and service check and enable to warpService. An Installer picks the
 * release from the index or the fallback, calls installWarp when another version is in place, and
 * writes its record last. Fetching, unpacking and staging run as the calling user in a temporary
 * directory; root steps go through a Privileged callback that takes an argument list. Runs are
 * tied together by the marker line in the service scripts, which managedWarpRun looks for before
 * anything there is replaced.
 */
#include "nexil/deps/warp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "base/action_limit.h"
#include "base/fd.h"
#include "base/path.h"
#include "base/proc.h"
#include "base/write_all.h"
#include "base/writer.h"
#include "nexil/deps/distribution.h"
#include "nexil/deps/internal/files.h"
#include "nexil/deps/internal/work_dir.h"
#include "nexil/deps/provider_record.h"
#include "nexil/deps/service_link.h"
#include "nexil/deps/system.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/prebuilt/url.h"
#include "nexil/prebuilt/verified_file.h"
#include "nexil/session/launch.h"
#include "nexil/text/text.h"

namespace nexil::deps {

namespace {

using namespace std::chrono_literals;
using Words = std::vector<std::string>;

// Both scripts below must carry this text at the start of a line. If it changes, scripts written
// with the former text count as somebody else's and are left alone.
constexpr std::string_view kMarker = "# Managed by nexil.";
// The directories are made at each start because /run is normally emptied at boot. With exec the
// daemon takes the shell's place, so runsv supervises and signals warp-svc itself.
constexpr std::string_view kRunScript =
    "#!/bin/sh\n"
    "# Managed by nexil.\n"
    "mkdir -p /var/lib/cloudflare-warp /run/cloudflare-warp /var/log/cloudflare-warp\n"
    "exec /usr/local/bin/warp-svc\n";
constexpr std::string_view kLogScript =
    "#!/bin/sh\n"
    "# Managed by nexil.\n"
    "exec vlogger -t warp-svc -p daemon\n";

// The same paths are spelled out in kRunScript, so the two have to change together.
constexpr std::array<std::string_view, 3> kStateDirs = {"/var/lib/cloudflare-warp", "/run/cloudflare-warp",
                                                        "/var/log/cloudflare-warp"};
// What warp-svc links against that a Void base system may lack.
constexpr std::array<std::string_view, 6> kLibraries = {"binutils", "dbus-libs", "libpcap",
                                                        "nftables", "nss",       "tpm2-tss"};
// installWarp walks the package's members and takes the first one found in this list, so the order
// here has no effect.
constexpr std::array<std::string_view, 5> kDataMembers = {"data.tar.xz", "data.tar.gz", "data.tar.zst",
                                                          "data.tar.bz2", "data.tar"};

// This path and the two below pass through session::systemPath wherever they are used, which lets
// the tests work under a root of their own.
constexpr std::string_view kServiceDir = "/etc/sv/warp-svc";
constexpr std::string_view kServiceLink = "/var/service/warp-svc";
constexpr std::string_view kBinDir = "/usr/local/bin";

// At least one dot is required: "2025" does not match, while "2025.4.929.0-1" matches as far as
// "2025.4.929.0".
const RE2& versionPattern() {
  static const RE2 re("([0-9]+(?:[.][0-9]+)+)");
  return re;
}

// The first run of dot-separated numbers in `text`; empty when none.
std::string firstVersion(std::string_view text) {
  std::string found;
  if (!RE2::PartialMatch(text, versionPattern(), &found)) return {};
  return found;
}

// Relative, and inside wherever it is relative to once cleaned.
bool localPath(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  // Cleaning comes before the test so that inner ".." parts are judged by where they end up:
  // "pool/../w.deb" becomes "w.deb" and passes, while "../escape.deb" still leads out and is
  // refused.
  const std::string clean = base::clean_path(path);
  return clean != ".." && !clean.starts_with("../");
}

// A link is reported as itself, not as what it leads to. `error` is set only on failure, so it
// means something only when the result is empty; callers use it to tell ENOENT from a path they
// could not examine.
std::optional<struct stat> lstatOf(const std::string& path, int* error = nullptr) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return st;
  if (error) *error = errno;
  return std::nullopt;
}

// True when the owner, group or others bit is set, which does not say that the calling user may
// run the file.
bool executable(const struct stat& st) { return (st.st_mode & 0111) != 0; }

// An unreadable file counts as an empty one: as an index it leads to the fallback release, and as
// a run script it has no marker.
std::string readOrEmpty(const std::string& path) {
  auto text = internal::readWhole(path);
  return text ? std::move(*text) : std::string();
}

// The program as the C locale has it, reading `input` (else nothing), in
// a session of its own (the command's limit ends its whole group).
base::proc::Result runTool(const Words& argv, base::proc::Output err = base::proc::Output::Discard,
                           const std::optional<std::string>& input = std::nullopt) {
  base::proc::Result r;
  auto path = base::proc::LookPath(argv[0], base::proc::PathVar());
  if (!path) {
    r.error = "exec: " + gofmt::Quote(argv[0]) + ": executable file not found in $PATH";
    return r;
  }
  // LC_ALL=C keeps the wording and the sort order the same whatever the user's locale is.
  return base::proc::Run({.path = *path,
                          .argv = argv,
                          .env = detail::withVar(base::proc::Environment(), "LC_ALL=C"),
                          .in = input ? base::proc::Input::Text : base::proc::Input::Null,
                          .in_text = input.value_or(""),
                          .out = base::proc::Output::Capture,
                          .err = err,
                          .session = true});
}

// `exited` is needed besides the code, since a child killed by a signal has no exit code of its
// own.
bool succeeded(const base::proc::Result& r) { return r.started && r.wait_error == 0 && r.exited && r.code == 0; }

std::string why(const base::proc::Result& r) {
  if (!r.started) return r.error;
  if (r.wait_error != 0) return "wait: " + base::proc::ErrnoText(r.wait_error);
  return base::proc::ExitText(r);
}

// `argv` with its standard output in the file `path`, made anew with
// `mode`; the file must not be there yet.
std::expected<void, std::string> runInto(const prebuilt::Context& ctx, const Words& argv, const std::string& path,
                                         mode_t mode) {
  // O_EXCL and O_NOFOLLOW make the open fail on an existing file or link instead of writing
  // through it.
  base::Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (file.fd < 0) return std::unexpected(internal::pathError("open", path, errno));
  // The mode given to open is cut by the umask; fchmod sets it exactly. With a umask of 0177, 0700
  // would come out as 0600 and the unpacked warp-cli could not be run.
  if (::fchmod(file.fd, mode) != 0) return std::unexpected(internal::pathError("chmod", path, errno));
  // The child writes straight to the file, so a large archive is not held in memory.
  auto r = detail::runSucceeds(ctx, argv, detail::withVar(base::proc::Environment(), "LC_ALL=C"),
                               Streams{.in = -1, .out = file.fd, .err = -1});
  if (!r) return std::unexpected(text::joinWords(argv) + ": " + r.error());
  return {};
}

// `argv`'s standard output, or why it failed.
std::expected<std::string, std::string> output(const Words& argv) {
  auto r = runTool(argv);
  if (!succeeded(r)) return std::unexpected(text::joinWords(argv) + ": " + why(r));
  return std::move(r.out);
}

// The views point into `text`, which must outlive them. A final newline gives one more, empty
// line: "a\nb\n" yields "a", "b" and "", and an empty text yields a single "".
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

// The one entry of the listing that is `name`, at whatever depth.
std::expected<std::string, std::string> entryOf(std::string_view listing, std::string_view name) {
  std::optional<std::string> found;
  for (std::string_view entry : lines(listing)) {
    // Entries leading outside are passed over before duplicates are counted, so a program present
    // only behind ".." is reported as missing. The entry is returned exactly as listed, since tar
    // has to be given the stored name.
    if (entry.empty() || base::base_name(entry) != name || !localPath(entry)) continue;
    // Two candidates are an error because nothing here says which one is right: "bin/warp-svc"
    // next to "opt/cloudflare/warp-svc" stops the install.
    if (found) return std::unexpected(fmt::format("duplicate {}", name));
    found = std::string(entry);
  }
  if (!found) return std::unexpected(fmt::format("missing {}", name));
  return *found;
}

// Plain http is accepted for a loopback host only. An address that does not parse, has no host or
// uses another scheme is refused.
bool secureAddress(const std::string& address) {
  auto url = prebuilt::parseURL(address);
  if (!url || url->hostname().empty()) return false;
  return url->scheme == "https" || (url->scheme == "http" && prebuilt::loopbackHost(url->hostname()));
}

struct Install {
  bool refresh = false;
  bool ask = false;
  // When indexFile is not empty, indexURL is neither checked nor fetched.
  std::string record, indexFile, indexURL, baseURL;
  WarpRelease fallback;
};

// Keeps references to the context and the job, so both must outlive it.
class Installer {
 public:
  // Root actions get the error stream for both outputs, which leaves standard output to the single
  // result line. ctx_ is declared ahead of privileged_ because members are initialised in that
  // order and privileged_ is built from it.
  Installer(const prebuilt::Context& ctx, const Streams& streams, const Install& job)
      : ctx_(ctx),
        job_(job),
        out_(streams.out),
        err_(streams.err),
        privileged_(privilegedAs(ctx_, Streams{streams.in, streams.err, streams.err}, "{} exited {}")),
        query_(RealSystem().Query) {}

  int run() {
    if (!voidX86()) return fail("WARP requires Void x86_64");
    // A refresh of a WARP that is not ours ends here quietly, before libraries are installed or
    // anything is fetched.
    if (job_.refresh && !ours()) return 0;
    if (!glibc()) return fail("WARP requires glibc");

    // A failed fetch gives an empty index, and warpRelease then answers with the fallback, so an
    // unreachable index does not stop the install.
    const WarpRelease release = warpRelease(indexText(), job_.fallback);
    if (!libraries()) return 1;

    std::string installed;
    // A warp-cli that is absent, fails or prints no version leaves `installed` empty, and the
    // release is then installed without a comparison.
    if (QueryResult v = query_("warp-cli", {"--version"}); v.code == 0) installed = firstVersion(v.output);
    const std::string& wanted = release.Version;
    if (!installed.empty() && installed != wanted) {
      // Versions need a numeric order: with 2025.10.1 installed and 2025.9.2 wanted, a plain
      // string comparison would call the installed one older. sort -V puts 2025.9.2 first, the
      // output starts with the wanted version, and the run ends with 0 and no record written.
      // Equal versions do not get this far.
      auto sorted = runTool({"sort", "-V"}, base::proc::Output::Discard, installed + "\n" + wanted + "\n");
      if (!succeeded(sorted)) return 1;
      // Never downgraded.
      if (sorted.out.starts_with(wanted + "\n")) return 0;
    }
    // With the wanted version already in place the programs are left alone, but the record is
    // still written and 10 returned.
    if (installed != wanted) {
      if (auto done = installWarp(ctx_, packageURL(release.Filename), release.SHA256, wanted, privileged_); !done)
        return fail("WARP: " + done.error());
      if (auto restarted = restartIfOurs(); !restarted) return fail(restarted.error());
    }
    // Written after the programs are installed, so a failed install does not leave a record naming
    // a release that is not there.
    if (auto written = writeProviderRecord(job_.record, record(release)); !written) return fail(written.error());
    out_.write("Cloudflare WARP " + wanted + "\n");
    return 10;
  }

 private:
  int fail(const std::string& text) {
    err_.write(text + "\n");
    return 1;
  }

  // The vendor's package is amd64 only.
  bool voidX86() const {
    auto distribution = DetectDistribution(session::systemPath("/"));
    if (!distribution || distribution->Family != "void") return false;
    // uname ends its output with a newline, hence the trim before comparing.
    QueryResult machine = query_("uname", {"-m"});
    return machine.code == 0 && text::trimSpace(machine.output) == "x86_64";
  }

  // Without a record, a WARP is ours only where our service runs an
  // installed warp-cli.
  bool ours() const {
    // Only ENOENT means there is no record. One that exists but cannot be examined, say for lack
    // of permission, still counts as ours.
    int error = 0;
    if (lstatOf(job_.record, &error) || error != ENOENT) return true;
    struct stat cli {};
    if (::stat(session::systemPath("/usr/local/bin/warp-cli").c_str(), &cli) != 0 || !executable(cli)) return false;
    const std::string run = readOrEmpty(session::systemPath(std::string(kServiceDir) + "/run"));
    // Here the marker may stand anywhere in the text; managedWarpRun wants it at the start of a
    // line.
    return run.find(kMarker) != std::string::npos;
  }

  // The vendor builds against glibc; musl's ldd says so on --version (and
  // fails it).
  static bool glibc() {
    // Standard error is joined to the captured output, so the word "musl" is found on whichever
    // stream ldd prints it.
    auto r = runTool({"ldd", "--version"}, base::proc::Output::ToOut);
    if (!succeeded(r)) return false;
    return text::lowerASCII(r.out).find("musl") == std::string::npos;
  }

  std::string indexText() const {
    // A given file is final: if it cannot be read the index is empty and the address is not tried
    // instead.
    if (!job_.indexFile.empty()) return readOrEmpty(job_.indexFile);
    // The index names the digest the package is checked against: it must
    // come over TLS all the way.
    QueryResult r =
        query_("curl", {"-fsSL", "--max-time", "15", "--proto-redir", "=https", "--", job_.indexURL});
    // The https rule above binds redirects only, so the first request may still be the loopback
    // http that secureAddress allows.
    return r.code == 0 ? std::move(r.output) : std::string();
  }

  bool libraries() const {
    Words missing;
    for (std::string_view name : kLibraries) {
      // Any failure of the query counts as missing. Only the missing names go to xbps-install, and
      // when there are none no root action is run.
      if (query_("xbps-query", {"-p", "pkgver", std::string(name)}).code != 0) missing.emplace_back(name);
    }
    if (missing.empty()) return true;
    Words argv = {"xbps-install", "-S"};
    // Without -y xbps-install asks for confirmation, which it reads from the command's own input
    // stream.
    if (!job_.ask) argv.emplace_back("-y");
    argv.insert(argv.end(), missing.begin(), missing.end());
    // The installer's own output says what went wrong.
    return privileged_(argv).has_value();
  }

  // Joins with exactly one slash whatever the two sides bring: "base//" and "/pool/w.deb" give
  // "base/pool/w.deb".
  std::string packageURL(std::string_view file) const {
    std::string_view base = job_.baseURL;
    while (base.ends_with('/')) base.remove_suffix(1);
    while (file.starts_with('/')) file.remove_prefix(1);
    return std::string(base) + "/" + std::string(file);
  }

  // A running daemon of ours is restarted onto the new programs.
  std::expected<void, std::string> restartIfOurs() const {
    const std::string dir = session::systemPath(kServiceDir);
    const std::string link = session::systemPath(kServiceLink);
    std::error_code ec;
    auto target = std::filesystem::read_symlink(link, ec);
    // Having nothing of ours to restart is a success. The link's target is compared as text, so a
    // relative link to the same directory does not count.
    if (ec || target.string() != dir || !managedWarpRun(dir + "/run")) return {};
    return privileged_({"sv", "restart", link});
  }

  static std::string record(const WarpRelease& release) {
    // The keys are stored in the order they are added, here alphabetical.
    nlohmann::ordered_json j;
    j["filename"] = release.Filename;
    j["provider"] = "cloudflare-apt-metadata";
    j["schema"] = 1;
    j["sha256"] = release.SHA256;
    j["version"] = release.Version;
    return gofmt::Marshal(j);
  }

  const prebuilt::Context& ctx_;
  const Install& job_;
  base::proc::FdWriter out_, err_;
  Privileged privileged_;
  QueryFunc query_;
};

// Reads up to args[8]; WarpCommand lets only nine arguments through to here.
int installCommand(const prebuilt::Context& ctx, std::span<const std::string> args, const Streams& streams) {
  if (args[1] != "true" && args[1] != "false") return 2;
  Install job{.refresh = args[0] == "refresh",
              .ask = args[1] == "true",
              .record = args[2],
              .indexFile = args[3],
              .indexURL = args[4],
              .baseURL = args[5],
              .fallback = {args[6], args[7], args[8]}};
  // Both addresses are checked before an Installer exists, so a refused one ends the command with
  // no download and no root action. The null entry stands for an index address that will not be
  // used.
  for (const std::string* address : {&job.baseURL, job.indexFile.empty() ? &job.indexURL : nullptr}) {
    if (address && !secureAddress(*address)) {
      base::proc::FdWriter(streams.err).write("WARP: insecure address " + *address + "\n");
      return 1;
    }
  }
  return Installer(ctx, streams, job).run();
}

// Puts `text` in `path` anew, readable by this user alone.
std::expected<void, std::string> writePrivate(const std::string& path, std::string_view text) {
  ::unlink(path.c_str());
  // The unlink above is what allows a second call on the same path: enableService stages both
  // scripts under one name, and O_EXCL would refuse the second.
  base::Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (file.fd < 0) return std::unexpected(internal::pathError("open", path, errno));
  if (int e = base::write_all(file.fd, text)) return std::unexpected(internal::pathError("write", path, e));
  return {};
}

// The service's scripts, state directories and link, as root.
bool enableService(const std::string& dir, const std::string& link, bool logExisted, bool logManaged,
                   const Privileged& privileged) {
  // `mkdir -p` on the log directory creates the service directory as well.
  Words mkdir = {"mkdir", "-p", dir + "/log"};
  for (std::string_view state : kStateDirs) mkdir.push_back(session::systemPath(state));
  if (!privileged(mkdir)) return false;
  auto tmp = internal::WorkDir::Make("nexil-warp-service-");
  if (!tmp) return false;
  const std::string staged = base::join_path(tmp->path(), "run");
  struct Script {
    std::string target;
    std::string_view text;
    bool kept;  // a logger the user put there stays
  };
  // The run script is written on each enable. The logger is written when there was none or when it
  // carries the marker.
  for (const Script& script : {Script{dir + "/run", kRunScript, false},
                               Script{dir + "/log/run", kLogScript, logExisted && !logManaged}}) {
    if (script.kept) continue;
    const std::string& target = script.target;
    const std::string_view text = script.text;
    // Looked at again right before root overwrites it: a target without the marker ends the enable
    // with a failure.
    if (lstatOf(target) && !managedWarpRun(target)) return false;
    // The staged copy is written by the calling user with mode 0600; install then makes root's
    // copy with 0755, so the target does not depend on the umask.
    if (!writePrivate(staged, text) || !privileged({"install", "-m", "0755", staged, target})) return false;
  }
  // The link comes after both scripts because runsvdir starts a service once its link appears, and
  // it must not find a half-made directory.
  if (!serviceLink(dir, link, privileged)) return false;
  // runsv starts it again with the new scripts.
  (void)privileged({"sv", "exit", link});
  // The result of `sv exit` is dropped because runsv may not have picked up a new link yet and so
  // cannot be told.
  return true;
}

}  // namespace

WarpLimits defaultWarpLimits() { return {base::actionLimit(60s), base::actionLimit(300s)}; }

// Takes the first usable stanza in index order, not the highest version. Stanzas are parted by
// blank lines, and the strings returned are copies because the views point into the local `text`.
WarpRelease warpRelease(std::string_view index, const WarpRelease& fallback) {
  std::string text;
  text.reserve(index.size());
  for (std::size_t i = 0; i < index.size(); ++i) {
    // Drops the CR of a CRLF pair, so that "\r\n\r\n" becomes the "\n\n" searched for below. A
    // lone CR stays.
    if (index[i] == '\r' && i + 1 < index.size() && index[i + 1] == '\n') continue;
    text += index[i];
  }
  static const RE2 digest("[a-fA-F0-9]{64}");
  std::string_view rest = text;
  while (true) {
    const std::size_t end = rest.find("\n\n");
    std::string_view stanza = rest.substr(0, end);
    std::map<std::string_view, std::string_view> field;
    for (std::string_view line : lines(stanza)) {
      const std::size_t colon = line.find(": ");
      // A repeated key keeps its last value. The space after the colon is required, so
      // "Package:cloudflare-warp" sets nothing.
      if (colon != std::string_view::npos) field[line.substr(0, colon)] = line.substr(colon + 2);
    }
    // Only a missing key means amd64; an "Architecture: " line with nothing after it gives an
    // empty value and the stanza is skipped.
    const std::string_view arch = field.contains("Architecture") ? field["Architecture"] : "amd64";
    // Looking up a missing key gives an empty view, which fails the tests below.
    const std::string_view file = field["Filename"];
    const std::string_view version = field["Version"];
    // Comparing firstVersion with the whole value admits dotted numbers only: "2025.4.929.0-1"
    // yields "2025.4.929.0", which differs, and "1" yields nothing.
    if (field["Package"] == "cloudflare-warp" && arch == "amd64" && localPath(file) && file.ends_with(".deb") &&
        !version.empty() && firstVersion(version) == version && RE2::FullMatch(field["SHA256"], digest))
      return {std::string(version), std::string(file), std::string(field["SHA256"])};
    // No further blank line means this was the last stanza. The fallback is returned without any
    // of these tests.
    if (end == std::string_view::npos) return fallback;
    rest.remove_prefix(end + 2);
  }
}

std::expected<void, std::string> installWarp(const prebuilt::Context& ctx, const std::string& url,
                                             const std::string& sha256, const std::string& version,
                                             const Privileged& privileged) {
  // The work directory goes away with `tmp`, on failure as well as success, so nothing may refer
  // to its files after the return.
  auto tmp = internal::WorkDir::Make("nexil-warp-");
  if (!tmp) return std::unexpected(tmp.error());
  const auto at = [&](std::string_view name) { return base::join_path(tmp->path(), name); };
  const std::string deb = at("warp.deb");
  prebuilt::VerifiedFile file;
  file.URL = url;
  file.SHA256 = sha256;
  file.Target = deb;
  file.Mode = 0600;
  // Comes before any use of the package: a digest mismatch returns here, and nothing is unpacked
  // or run.
  if (auto fetched = prebuilt::InstallFile(ctx, file); !fetched.status) return std::unexpected(fetched.status.error().text);

  auto members = output({"ar", "t", deb});
  if (!members) return std::unexpected(members.error());
  std::string data;
  for (std::string_view member : text::fields(*members)) {
    // `data` also becomes a file name in the work directory; matching it against the fixed list
    // means it cannot carry a path.
    if (std::ranges::find(kDataMembers, member) != kDataMembers.end()) {
      data = member;
      break;
    }
  }
  if (data.empty()) return std::unexpected("missing WARP data archive");
  const std::string archive = at(data);
  if (auto written = runInto(ctx, {"ar", "p", deb, data}, archive, 0600); !written) return written;
  auto listing = output({"tar", "-tf", archive});
  if (!listing) return std::unexpected(listing.error());

  // Both programs are unpacked and checked before either is installed, so an empty warp-svc does
  // not leave a new warp-cli behind.
  for (std::string_view name : {"warp-cli", "warp-svc"}) {
    auto entry = entryOf(*listing, name);
    if (!entry) return std::unexpected(entry.error());
    const std::string program = at(name);
    // With -O tar prints the contents instead of creating the entry, so the names in the archive
    // do not decide where anything is written. Mode 0700 lets warp-cli be run below.
    if (auto taken = runInto(ctx, {"tar", "-xOf", archive, "--", *entry}, program, 0700); !taken) return taken;
    // tar can succeed and still print nothing, for example for an empty file or a link, so the
    // size is checked too.
    struct stat st {};
    if (::stat(program.c_str(), &st) != 0 || st.st_size == 0) return std::unexpected(fmt::format("empty {}", name));
  }

  // The package must be the release it was chosen as.
  auto answered = runTool({at("warp-cli"), "--version"});
  // This runs the unpacked warp-cli as the calling user, ahead of the first root step.
  if (!succeeded(answered) || firstVersion(answered.out) != version) return std::unexpected("invalid WARP version");
  for (std::string_view name : {"warp-cli", "warp-svc"}) {
    const std::string target = session::systemPath(std::string(kBinDir) + "/" + std::string(name));
    // -D creates the target's directory when it is not there yet.
    if (auto installed = privileged({"install", "-Dm755", at(name), target}); !installed) return installed;
  }
  return {};
}

bool managedWarpRun(const std::string& path) {
  auto st = lstatOf(path);
  if (!st || !S_ISREG(st->st_mode)) return false;
  auto text = internal::readWhole(path);
  if (!text) return false;
  for (std::string_view line : lines(*text)) {
    // Text after the marker is allowed, so a CR or further words on that line do not matter, but
    // an indented marker does not count.
    if (line.starts_with(kMarker)) return true;
  }
  return false;
}

int warpService(const std::string& dir, const std::string& link, bool enable, const Privileged& privileged) {
  const std::string run = dir + "/run";
  const std::string logDir = dir + "/log";
  const std::string logRun = logDir + "/run";
  // Shared by the lookups below. In each, a path that exists must be of the right kind, and one
  // that does not must have failed with ENOENT; anything else returns 0 before a root step.
  int error = 0;
  // Anything in the way that is not ours is left as it is, and counts as
  // in place.
  if (auto d = lstatOf(dir, &error); d ? !S_ISDIR(d->st_mode) || !managedWarpRun(run) : error != ENOENT) return 0;
  if (auto l = lstatOf(logDir, &error); l ? !S_ISDIR(l->st_mode) : error != ENOENT) return 0;
  bool linked = false;
  if (auto l = lstatOf(link, &error); l) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink(link, ec);
    // A link to another place, or something there that is not a link, belongs to somebody else.
    if (ec || target.string() != dir) return 0;
    linked = true;
  } else if (error != ENOENT) {
    return 0;
  }
  auto logged = lstatOf(logRun, &error);
  if (!logged && error != ENOENT) return 0;
  const bool logManaged = logged && managedWarpRun(logRun);
  // An executable logger is accepted whoever wrote it. One that cannot run is ours to replace only
  // with the marker: a managed one with mode 0600 goes on to be rewritten, another's with 0644
  // ends here.
  if (logged && (!S_ISREG(logged->st_mode) || (!executable(*logged) && !logManaged))) return 0;

  auto r = lstatOf(run);
  // Only modes and the link are compared, not the text, so a managed script with older contents
  // counts as in place.
  if (r && executable(*r) && logged && executable(*logged) && linked) return 0;
  // A check stops here, without having used `privileged`.
  if (!enable) return 10;
  return enableService(dir, link, logged.has_value(), logManaged, privileged) ? 0 : 1;
}

int WarpCommand(const prebuilt::Context& ctx, std::span<const std::string> args, const Streams& streams,
                const WarpLimits& limits) {
  if (args.size() == 1 && args[0] == "--probe") {
    base::proc::FdWriter(streams.out).write("void-warp-v1\n");
    return 0;
  }
  const bool service = args.size() == 2 && args[0] == "service" && (args[1] == "check" || args[1] == "enable");
  const bool install = args.size() == 9 && (args[0] == "install" || args[0] == "refresh");
  // The argument count has to match exactly, which the indexing further on relies on.
  if (!service && !install) return 2;
  const auto limit = service ? limits.service : limits.install;
  // The same limit is applied twice: through the context for calls that take one, and through the
  // scope below for tools started without it, such as those of runTool.
  const prebuilt::Context limited = ctx.withTimeout(limit);
  // Children started with no context of their own stop at the same time.
  base::proc::LimitScope scope(std::chrono::steady_clock::now() + limit);
  if (install) return installCommand(limited, args, streams);
  const Privileged privileged = privilegedAs(limited, Streams{streams.in, streams.err, streams.err});
  return warpService(session::systemPath(kServiceDir), session::systemPath(kServiceLink), args[1] == "enable",
                     privileged);
}

}  // namespace nexil::deps
