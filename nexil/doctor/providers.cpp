/*
 * Carries out the repairs that doctor findings offer. providerMend decides whether a finding gets
 * a repair, and the stored repair later calls runRepairProvider, which either hands the name to
 * repairIntegration for work done in this process or runs the setup script as a child. The name
 * tables at the top steer both decisions, so they have to agree with the branches of
 * repairIntegration. The last two functions stand apart from the named providers: one removes a
 * runtime link whose program does not start, the other installs the web-engine add-on.
 */
#include "nexil/doctor/providers.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ostream>
#include <streambuf>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/proc.h"
#include "base/read_file.h"
#include "base/writer_stream.h"
#include "nexil/doctor/helpers.h"
#include "nexil/prebuilt/addon.h"
#include "nexil/prebuilt/context.h"
#include "nexil/prebuilt/pins.h"
#include "nexil/session/accel_hooks.h"
#include "nexil/session/desktop_entry.h"
#include "nexil/session/fonts.h"
#include "nexil/session/launcher.h"
#include "nexil/session/profile.h"

namespace nexil::doctor {

namespace {

constexpr std::array<std::string_view, 5> kNative = {provider::launcher, provider::accelHooks, provider::bundledFonts,
                                                     provider::legacyStartup, provider::desktopIntegration};
// The launcher and the desktop integration are in both tables. runRepairProvider asks for native
// names first, so these two never reach the setup script.
constexpr std::array<std::string_view, 6> kPayload = {provider::launcher,     provider::cliBinary,
                                                      provider::serviceSync,  provider::runtimeAddon,
                                                      provider::runtimeAddons, provider::desktopIntegration};

// The script can work on an installed payload other than its own tree.
constexpr std::string_view kPayloadRootMarker = R"x(REPO_ROOT="$(doctor_payload_root)")x";

// Turns an optional error, where empty means success, into the expected form used here.
std::expected<void, Error> failed(const std::optional<std::string>& error) {
  if (error) return std::unexpected(Error{*error});
  return {};
}

bool readsAs(const std::string& link, const std::string& target) {
  // readlink adds no terminator and cuts long targets silently, so a result that fills the buffer
  // counts as no match. The text of the link is compared, not the file it leads to.
  char buf[4096];
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  return n >= 0 && static_cast<size_t>(n) < sizeof buf && std::string_view(buf, static_cast<size_t>(n)) == target;
}

int startsOffscreen(const std::string& program) {
  // The offscreen platform lets the program start without a display; 0 means that it did.
  return runEnv(std::chrono::seconds(20), {"QT_QPA_PLATFORM=offscreen"}, program, {"--version"}).code;
}

}  // namespace

bool nativeIntegration(std::string_view name) { return std::ranges::find(kNative, name) != kNative.end(); }

bool payloadProvider(std::string_view name) { return std::ranges::find(kPayload, name) != kPayload.end(); }

void providerMend(checker& c, step& s, std::string text, std::string fix, std::string_view name,
                  std::vector<std::string> arguments) {
  if (nativeIntegration(name) || (c.e.splitPayload() && payloadProvider(name)) || c.hasRepairProviders()) {
    // The repair runs later, so it owns copies of the name and arguments, but it holds the checker
    // by reference and must not outlive it.
    s.mend(std::move(text), std::move(fix),
           [&c, name = std::string(name), arguments = std::move(arguments)] {
             return runRepairProvider(c, name, arguments);
           });
    return;
  }
  s.fixable(std::move(text), std::move(fix));
}

std::expected<void, Error> runRepairProvider(checker& c, std::string_view name,
                                             const std::vector<std::string>& arguments) {
  if (nativeIntegration(name)) {
    // repairIntegration has no way to take arguments, so they are refused here and not dropped
    // silently.
    if (!arguments.empty()) return std::unexpected(Error{fmt::format("unexpected arguments for {}", name)});
    return repairIntegration(c, name);
  }
  std::vector<std::string> args = {"repair-provider", std::string(name)};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::string dir = c.e.SetupDir;
  // With a split payload the files to repair belong to another tree than the checkout. The
  // checkout's script is used only if it is executable and contains the marker line exactly, so
  // changing that line in setup means changing kPayloadRootMarker too.
  if (c.e.splitPayload() && payloadProvider(name)) {
    if (c.e.payloadRoot().empty())
      return std::unexpected(Error{fmt::format("installed payload unavailable for {}", name)});
    dir = c.e.RepoRoot;
    std::string script = joinPath(dir, "setup");
    auto text = base::read_file(script, {.follow_link = true});
    if (!text || !isExec(script) || text->find(kPayloadRootMarker) == std::string::npos)
      return std::unexpected(Error{
          "this setup cannot repair assets of a different installed generation; run nexil update or restore its "
          "matching checkout"});
  }
  base::proc::Result r = c.setupCommandAt(dir, args, !c.asks, c.out).run();
  if (!r.started) return std::unexpected(Error{fmt::format("repair provider {}: {}", name, r.error)});
  // A child that did not exit normally has no usable exit code, so exited is tested before code.
  if (!r.exited || r.code != 0)
    return std::unexpected(Error{fmt::format("repair provider {}: {}", name, base::proc::ExitText(r))});
  return {};
}

session::Env integrationEnv(const Env& e) {
  // Starts from the whole process environment, then overrides the directories, so that a repair
  // writes to the same places the checks looked at.
  session::Env env = session::NewEnv(base::proc::Environment());
  env.Set("HOME", e.Home);
  env.Set("XDG_CONFIG_HOME", e.ConfigHome);
  env.Set("XDG_DATA_HOME", e.DataHome);
  env.Set("XDG_STATE_HOME", e.StateHome);
  env.Set("XDG_CACHE_HOME", e.CacheHome);
  env.Set("XDG_BIN_HOME", e.BinHome);
  env.Set("XDG_RUNTIME_DIR", e.RuntimeHome);
  env.Set("SHELL", e.get("SHELL"));
  return env;
}

std::expected<void, Error> repairIntegration(checker& c, std::string_view name) {
  session::Env env = integrationEnv(c.e);
  std::string payload = c.e.payloadRoot();
  if (name == provider::launcher) {
    std::string mode = c.e.installModeForSync();
    // With no known mode the runtime directory itself decides: a symlink means "repo-link",
    // anything else "repo-copy".
    if (mode == "unknown") mode = isSymlink(c.e.RuntimeDir) ? "repo-link" : "repo-copy";
    if (auto done = session::InstallLauncher(env, payload, mode); !done) return std::unexpected(Error{done.error()});
    return {};
  }
  if (name == provider::accelHooks) return failed(session::SyncAccelHooks(env).error);
  if (name == provider::bundledFonts) {
    auto done = session::SyncBundledFonts(base::clock::monotonic() + std::chrono::seconds(120), env, payload);
    if (!done) return std::unexpected(Error{done.error()});
    return {};
  }
  if (name == provider::legacyStartup) return failed(session::RemoveLegacyNiriStartup(env).error);
  if (name == provider::desktopIntegration) return failed(session::SyncDesktopIntegration(env, payload).error);
  // A name without a branch ends here as a success, so a new entry in kNative needs a branch
  // above.
  return {};
}

std::expected<void, Error> retireFailedRuntime(checker&, const std::string& link, const std::string& target) {
  const Error changed{"runtime link changed meanwhile"};
  // The link is read again after the slow program starts, each of which may take up to 20 seconds,
  // so that a link replaced in the meantime is left alone.
  if (!readsAs(link, target)) return std::unexpected(changed);
  const std::string program = joinPath(link, "bin/qs");
  const std::string own = readlinkF(program);
  for (std::string_view name : {"qs", "quickshell"}) {
    std::string fallback = lookPath(name);
    // A qs on the PATH may resolve to the very runtime that failed, and that is no fallback.
    if (fallback.empty() || readlinkF(fallback) == own) continue;
    if (startsOffscreen(fallback) != 0) continue;
    if (!readsAs(link, target)) return std::unexpected(changed);
    // It may only have been slow to start the first time.
    if (startsOffscreen(program) == 0) return {};
    if (!readsAs(link, target)) return std::unexpected(changed);
    // Removes only the link; the runtime it points to stays on disk.
    if (::unlink(link.c_str()) != 0)
      return std::unexpected(Error{fmt::format("remove {}: {}", link, base::proc::ErrnoText(errno))});
    return {};
  }
  // Reached when neither name gave another Quickshell that starts; the link is then untouched.
  return std::unexpected(Error{"no usable fallback Quickshell; keeping the runtime for recovery"});
}

std::expected<void, Error> InstallWebEngine(const Env& env, base::proc::Writer& out) {
  const std::string root = env.payloadRoot();
  if (root.empty()) return std::unexpected(Error{"installed runtime payload unavailable"});
  base::proc::WriterBuf buf(out);
  std::ostream log(&buf);
  prebuilt::Options options;
  options.Pins = joinPath(root, "sdata/prebuilt.json");
  options.DataHome = env.DataHome;
  options.Mirror = env.get("NEXIL_PREBUILT_FROM");
  options.Store = env.get("NEXIL_PREBUILT_STORE");
  const std::string wanted = env.get("NEXIL_PREBUILT");
  // Unset, empty and "1" leave prebuilt files enabled; any other value, such as "0", disables
  // them.
  options.Disabled = !wanted.empty() && wanted != "1";
  options.Log = &log;
  // One limit of 960 seconds, 16 minutes, is set for the whole installation.
  auto ctx = prebuilt::Context::WithTimeout(std::chrono::seconds(960));
  // The artifact field is passed on with the text, so the caller can still tell a pinned-artifact
  // failure from others.
  if (auto done = prebuilt::InstallAddon(ctx, prebuilt::kWebEngine, options); !done)
    return std::unexpected(Error{done.error().text, done.error().artifact});
  return {};
}

}  // namespace nexil::doctor
