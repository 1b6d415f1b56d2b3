/*
 * Checks for a usable GPU Screen Recorder or builds one from a pinned revision. GSRCommand sorts
 * out the arguments, makes the work directory and hands buildGSR three ways to run programs: as
 * the user, as a query, and with privileges. buildGSR relies on its order: the revision is
 * compared before anything is compiled, the artifacts are checked before the first privileged
 * step, and the capability is set after the installed copy has been compared.
 */
#include "nexil/deps/gsr.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <optional>

#include "base/proc.h"
#include "base/writer.h"
#include "nexil/buildinfo/buildinfo.h"
#include "nexil/buildinfo/hosts.h"
#include "nexil/deps/internal/work_dir.h"
#include "nexil/deps/privileged.h"
#include "nexil/payload/root.h"
#include "nexil/prebuilt/state.h"
#include "nexil/session/launch.h"
#include "nexil/text/text.h"

namespace nexil::deps {

namespace {

constexpr std::string_view kUsage = "gsr-source: expected check or build VERSION COMMIT\n";
constexpr std::string_view kInstalledDiffers = "installed gsr-kms-server differs from the checked build artifact";

// Compiled on first use and kept for the life of the process.
const RE2& versionPin() {
  static const RE2 re(R"(^[0-9]+\.[0-9]+\.[0-9]+$)");
  return re;
}

// Wants the full lower-case form, because the pin is later compared as text with what git
// rev-parse prints.
const RE2& commitPin() {
  static const RE2 re(R"(^[a-f0-9]{40}$)");
  return re;
}

// Both words become program arguments; the patterns leave no room for blanks or a leading dash.
bool pinned(std::string_view version, std::string_view commit) {
  return RE2::FullMatch(version, versionPin()) && RE2::FullMatch(commit, commitPin());
}

// The view points into `r`, so the result must outlive it.
std::string_view trimmed(const QueryResult& r) { return text::trimSpace(r.output); }

// The regular file `name` in `dir`, a link not followed; nothing for
// anything else.
std::optional<prebuilt::entryState> regularFile(const std::string& dir, std::string_view name) {
  auto root = payload::Root::Open(dir);
  if (!root) return std::nullopt;
  auto st = prebuilt::inspect(*root, name);
  if (!st || !st->present() || !prebuilt::mode::regular(st->Mode)) return std::nullopt;
  return std::move(*st);
}

}  // namespace

// Takes the leading triple and ignores what follows, so "5.13.8-2" counts as 5.13.8 and passes, as
// equal is enough. "5.13.7" is too old, and "5.14" fails for want of a third number.
bool compatibleGSR(std::string_view version) {
  static const RE2 triple(R"(^([0-9]+\.[0-9]+\.[0-9]+))");
  std::string found;
  if (!RE2::PartialMatch(text::trimSpace(version), triple, &found)) return false;
  return !buildinfo::Newer(kMinimumGSR, found);
}

std::expected<void, std::string> buildGSR(const UserRun& run, const QueryFunc& query, const Privileged& privileged,
                                          const std::string& work, std::string_view version,
                                          std::string_view commit) {
  // GSRCommand checks the form of the pins but not the minimum, so a well-formed but too old
  // version is turned down here, before any program runs.
  if (!pinned(version, commit) || !compatibleGSR(version)) {
    return std::unexpected("invalid GPU Screen Recorder version or commit");
  }
  const std::string src = work + "/src";
  const std::string build = work + "/build";
  if (auto r = run({"git", "clone", "--depth", "1", "--branch", std::string(version),
                    buildinfo::Host("gsr-upstream"), src});
      !r) {
    return r;
  }
  // A tag can be moved to another commit, so the name alone does not fix the source; HEAD must
  // equal the pin before meson reads the tree.
  if (auto head = query("git", {"-C", src, "rev-parse", "HEAD"}); head.code != 0 || trimmed(head) != commit) {
    return std::unexpected(fmt::format("GPU Screen Recorder upstream revision does not match pin {}", commit));
  }
  // `meson install` is not run: the programs are copied one by one below, so root executes none of
  // the project's install steps.
  if (auto r = run({"meson", "setup", build, src, "--prefix", "/usr/local", "--buildtype", "release",
                    "-Dsystemd=false", "-Dcapabilities=false", "-Dnvidia_suspend_fix=false",
                    "-Dffmpeg_static=false"});
      !r) {
    return r;
  }
  if (auto r = run({"meson", "compile", "-C", build}); !r) return r;

  // Kept from this check for the comparison with the installed copy.
  std::string kmsHash;
  for (std::string_view name : {"gpu-screen-recorder", "gsr-cli", "gsr-kms-server"}) {
    auto st = regularFile(build, name);
    if (!st || !prebuilt::mode::executable(st->Mode)) {
      return std::unexpected(fmt::format("missing or invalid GPU Screen Recorder build artifact: {}", name));
    }
    if (name == "gsr-kms-server") kmsHash = st->Hash;
  }
  // Asks for exactly the pinned version, unlike the looser check at the end.
  if (auto built = query(build + "/gpu-screen-recorder", {"--version"}); built.code != 0 || trimmed(built) != version) {
    return std::unexpected(fmt::format("GPU Screen Recorder build version does not match pin {}", version));
  }

  const std::string bin = session::systemPath("/usr/local/bin");
  const std::string kms = bin + "/gsr-kms-server";
  if (auto r = privileged({"install", "-d", "-o", "root", "-g", "root", "-m0755", bin}); !r) return r;
  if (auto r = privileged({"install", "-o", "root", "-g", "root", "-m0755", build + "/gsr-kms-server", kms}); !r) {
    return r;
  }
  // The build directory is the user's: whatever lay there when root copied
  // it is what got installed, so the capability goes only to the copy that
  // is byte for byte the artifact checked above.
  if (auto installed = regularFile(bin, "gsr-kms-server"); !installed || installed->Hash != kmsHash) {
    // An unreadable or missing copy is treated like a differing one. If the removal fails too,
    // both messages are reported, since the file may still be there.
    if (auto removed = privileged({"rm", "-f", "--", kms}); !removed) {
      return std::unexpected(std::string(kInstalledDiffers) + "\n" + removed.error());
    }
    return std::unexpected(std::string(kInstalledDiffers));
  }
  // A capability is attached to the installed file itself, so a fresh copy would not carry it; it
  // has to be set after the install.
  if (auto r = privileged({"setcap", "cap_sys_admin+ep", kms}); !r) return r;
  // Comes last, so a failure with gsr-kms-server leaves these two programs uninstalled. They are
  // given no capability.
  if (auto r = privileged({"install", "-o", "root", "-g", "root", "-m0755", build + "/gsr-cli",
                           build + "/gpu-screen-recorder", bin + "/"});
      !r) {
    return r;
  }
  // Asks for the bare name, as `check` does, so an old recorder found earlier on PATH is noticed
  // even though the install worked.
  if (auto installed = query("gpu-screen-recorder", {"--version"});
      installed.code != 0 || !compatibleGSR(installed.output)) {
    return std::unexpected("installed GPU Screen Recorder is unavailable or incompatible");
  }
  return {};
}

int GSRCommand(const prebuilt::Context& ctx, std::span<const std::string> args, const Streams& streams) {
  base::proc::FdWriter out(streams.out);
  base::proc::FdWriter err(streams.err);
  System sys = RealSystem();
  if (args.size() == 1 && args[0] == "--probe") {
    out.write("gsr-source-v1\n");
    return 0;
  }
  if (args.size() == 1 && args[0] == "check") {
    auto r = sys.Query("gpu-screen-recorder", {"--version"});
    // A recorder that cannot be run and one that is too old both give 1.
    return r.code == 0 && compatibleGSR(r.output) ? 0 : 1;
  }
  if (args.size() != 3 || args[0] != "build" || !pinned(args[1], args[2])) {
    err.write(kUsage);
    return 2;
  }
  // Gives 1 rather than 0, so that skipping is not taken for a finished build.
  if (skipAllDeps()) {
    err.write("gsr-source: skipped with --skip-deps\n");
    return 1;
  }
  auto work = internal::WorkDir::Make("nexil-gsr-build.");
  if (!work) {
    err.write("gsr-source: " + work.error() + "\n");
    return 1;
  }
  out.write(fmt::format("Building GPU Screen Recorder {} from its pinned upstream revision\n", args[1]));
  // Captures by reference, which holds because buildGSR uses it within this call.
  UserRun run = [&](const std::vector<std::string>& argv) {
    return detail::runSucceeds(ctx, argv, base::proc::Environment(), streams);
  };
  // The two placeholders stand for the failed step and its exit code.
  Privileged privileged = privilegedAs(ctx, streams, "GPU Screen Recorder install step {} failed (exit {})");
  auto built = buildGSR(run, sys.Query, privileged, work->path(), args[1], args[2]);
  if (!built) {
    err.write("gsr-source: " + built.error() + "\n");
    return 1;
  }
  return 0;
}

}  // namespace nexil::deps
