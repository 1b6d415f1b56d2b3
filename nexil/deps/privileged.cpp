#include "nexil/deps/privileged.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "base/hooks.h"
#include "base/proc.h"
#include "base/writer.h"
#include "nexil/session/quote.h"

namespace nexil::deps {

namespace {

using namespace std::chrono_literals;

constexpr std::array<std::string_view, 9> kManagers = {
    "apt",  "apt-get", "dnf",    "rpm",         "dpkg",
    "moss", "pacman",  "zypper", "xbps-install"};

constexpr std::string_view kExpected =
    "dependency provider: expected a supported package-manager command\n";
constexpr std::string_view kNoMeans =
    "No package-manager privilege escalation available; configure sudo or "
    "polkit and retry setup\n";

// A hung sudo or polkit must not hold the setup script before the command
// it asked for; a probe that runs out counts as failed.
constexpr std::chrono::milliseconds kProbeLimit = 10s;

// A whole decimal number that a build with the test hooks takes from the
// environment in place of what the machine says.
std::optional<long long> testNumber(const char *name) {
  if constexpr (base::kTestHooks) {
    const char *v = std::getenv(name);
    if (v && *v) {
      long long n = 0;
      const char *end = v + std::strlen(v);
      auto [at, ec] = std::from_chars(v, end, n);
      if (ec == std::errc() && at == end)
        return n;
    }
  }
  return std::nullopt;
}

std::string_view var(const char *name) {
  const char *v = std::getenv(name);
  return v ? v : "";
}

bool onPath(std::string_view name) {
  return base::proc::LookPath(name, base::proc::PathVar()).has_value();
}

bool oneOf(std::string_view word,
           std::initializer_list<std::string_view> words) {
  return std::ranges::find(words, word) != words.end();
}

// A question whose answer only steers the choice: no streams, a bounded
// wait. It stays in this program's session, since sudo keeps its ticket
// per terminal and would not find one from a session of its own.
bool probeSucceeds(std::string_view program, std::vector<std::string> args) {
  auto path = base::proc::LookPath(program, base::proc::PathVar());
  if (!path)
    return false;
  args.insert(args.begin(), std::string(program));
  auto r = base::proc::Run({
      .path = *path,
      .argv = std::move(args),
      .in = base::proc::Input::Null,
      .out = base::proc::Output::Discard,
      .err = base::proc::Output::Discard,
      .timeout =
          std::chrono::milliseconds(testNumber("NEXIL_TEST_PROBE_LIMIT_MS")
                                        .value_or(kProbeLimit.count())),
      .terminal = true,
  });
  return r.started && !r.timed_out && r.exited && r.code == 0;
}

// The command that runs `argv` as root, or nothing when this machine
// offers no way to become root.
std::optional<std::vector<std::string>>
elevated(std::string_view mode, std::span<const std::string> argv,
         const Streams &streams) {
  auto behind = [&](std::initializer_list<std::string_view> front) {
    std::vector<std::string> cmd(front.begin(), front.end());
    cmd.insert(cmd.end(), argv.begin(), argv.end());
    return cmd;
  };
  if (effectiveUid() == 0)
    return std::vector<std::string>(argv.begin(), argv.end());
  if (mode == "sudo")
    return behind({"sudo"});
  if (var("USE_ELEVATE") == "true") {
    if ((::isatty(streams.in) && ::isatty(streams.out)) ||
        probeSucceeds("sudo", {"-n", "true"})) {
      return behind({"sudo"});
    }
    return behind({onPath("pkexec") ? "pkexec" : "sudo"});
  }
  if (!onPath("sudo")) {
    const bool graphical = !var("DISPLAY").empty() ||
                           !var("WAYLAND_DISPLAY").empty() ||
                           oneOf(var("XDG_SESSION_TYPE"), {"wayland", "x11"});
    const bool bus = !var("DBUS_SESSION_BUS_ADDRESS").empty();
    const bool pkexec = onPath("pkexec");
    if (pkexec && (bus || graphical) && probeSucceeds("pkexec", {"--version"}))
      return behind({"pkexec"});
    // su asks for root's password on the terminal, where only a text
    // console has the user.
    if (!graphical && !bus && onPath("su")) {
      std::vector<std::string> words;
      for (const auto &w : argv)
        words.push_back(shellArg(w));
      return std::vector<std::string>{"su", "-", "-c",
                                      fmt::format("{}", fmt::join(words, " "))};
    }
    if (pkexec)
      return behind({"pkexec"});
    return std::nullopt;
  }
  // Under the installer's event pipe nobody answers a prompt, and pacman
  // would wait for one for ever.
  if (!var("NEXIL_EVENTS_FD").empty() && argv.front() == "pacman")
    return behind({"sudo", "-n"});
  return behind({"sudo"});
}

} // namespace

bool packageManager(std::string_view word) {
  return std::ranges::find(kManagers, word) != kManagers.end();
}

bool skipAllDeps() { return var("SKIP_ALLDEPS") == "true"; }

bool packageInstalls(std::span<const std::string> argv) {
  if (argv.size() < 2)
    return false;
  const std::string &first = argv[0];
  const std::string &second = argv[1];
  auto later = argv.subspan(1);
  if (oneOf(first, {"apt", "apt-get", "dnf", "zypper"})) {
    return std::ranges::any_of(later, [](const std::string &w) {
      return w == "install" || w == "in";
    });
  }
  if (oneOf(first, {"rpm", "dpkg"})) {
    return second.starts_with("-i") || second.starts_with("-U") ||
           second == "--install" || second == "--upgrade";
  }
  if (first == "moss")
    return oneOf(second, {"pkg", "package", "pad", "sync"});
  if (first == "pacman") {
    return std::ranges::any_of(later, [](const std::string &w) {
      if (w == "--sync" || w == "--upgrade")
        return true;
      return w.starts_with('-') && !w.starts_with("--") &&
             w.find_first_of("SU") != std::string::npos;
    });
  }
  return first == "xbps-install";
}

int RunPackageCommand(const prebuilt::Context &ctx, std::string_view mode,
                      std::span<const std::string> argv,
                      const Streams &streams) {
  base::proc::FdWriter err(streams.err);
  if (argv.size() < 2 || !packageManager(argv[0]) ||
      !oneOf(mode, {"auto", "sudo"})) {
    err.write(kExpected);
    return 2;
  }
  if (skipAllDeps() && packageInstalls(argv)) {
    err.write(
        fmt::format("Skipped with --skip-deps: {}\n", fmt::join(argv, " ")));
    return 1;
  }
  return runProviderPrivileged(ctx, mode, argv, streams);
}

int runProviderPrivileged(const prebuilt::Context &ctx, std::string_view mode,
                          std::span<const std::string> argv,
                          const Streams &streams) {
  base::proc::FdWriter err(streams.err);
  std::optional<std::vector<std::string>> cmd;
  if (!argv.empty()) {
    cmd = elevated(mode, argv, streams);
    if (!cmd) {
      err.write(kNoMeans);
      return 1;
    }
  }
  std::vector<std::string> env = base::proc::Environment();
  if (!argv.empty() && oneOf(argv.front(), {"apt", "apt-get"}) &&
      var("DEBIAN_FRONTEND").empty()) {
    env = detail::withVar(std::move(env), "DEBIAN_FRONTEND=noninteractive");
  }
  base::proc::Result r = detail::runAttached(
      ctx, cmd.value_or(std::vector<std::string>{}), env, streams);
  if (!r.started) {
    err.write("dependency provider: " + r.error + "\n");
    return 127;
  }
  if (r.exited)
    return r.code;
  if (r.signal != 0)
    return 128 + r.signal;
  return -1;
}

Privileged privilegedAs(const prebuilt::Context &ctx, Streams streams,
                        std::string failure) {
  return [&ctx, streams,
          failure = std::move(failure)](const std::vector<std::string> &argv)
             -> std::expected<void, std::string> {
    const int code = runProviderPrivileged(ctx, "auto", argv, streams);
    if (code == 0)
      return {};
    return std::unexpected(
        fmt::format(fmt::runtime(failure), argv.empty() ? "" : argv[0], code));
  };
}

std::string shellArg(std::string_view word) {
  // shellQuote leaves a word of only plain characters bare, and such a
  // word holds no quote of its own.
  std::string quoted = session::shellQuote(word);
  return quoted.starts_with('\'') ? quoted : "'" + quoted + "'";
}

uid_t effectiveUid() {
  if (auto uid = testNumber("NEXIL_TEST_EUID"); uid && *uid >= 0)
    return static_cast<uid_t>(*uid);
  return ::geteuid();
}

} // namespace nexil::deps
