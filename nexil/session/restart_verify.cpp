/*
 * Restarts the shell through its supervisor and decides from the new instance's own log whether it
 * loaded. RestartVerifyCommand checks the timeout and hands over to VerifyRestart, which picks
 * systemd or runit. On the systemd path RestartAndVerify notes the old invocation, queues the
 * restart and then polls: properties tell which instance runs, the journal gives its output, and
 * restartState::observe turns that into a verdict. The old invocation has to be read before the
 * restart is queued, or the two instances could not be told apart. UpdateRestartPolicy stands
 * apart: it only inspects the supervisors and restarts nothing.
 */
#include "nexil/session/restart_verify.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <vector>

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/clock.h"
#include "base/proc.h"
#include "nexil/session/runit_restart.h"
#include "nexil/text/text.h"

namespace nexil::session {

namespace {

using namespace std::chrono_literals;

constexpr auto kPropertiesLimit = 3s;
constexpr auto kJournalLimit = 5s;
constexpr auto kResetLimit = 3s;
constexpr auto kRestartLimit = 5s;
constexpr auto kPollEvery = 500ms;
constexpr std::string_view kUnit = "nexil.service";

// A missing property reads as empty, so comparisons with an expected value simply fail and callers
// need no separate check.
std::string get(const Properties& props, const std::string& key) {
  auto it = props.find(key);
  return it == props.end() ? std::string() : it->second;
}

// Decimal with an optional sign, nothing around it, as Go's Atoi reads.
std::optional<long long> atoi(std::string_view s) {
  // from_chars takes a leading minus but no plus, so one plus is dropped by hand.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || s[0] == '+') return std::nullopt;
  long long v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Stopping before the end is a failure too, which refuses 30s and 1.5 instead of reading them as
  // 30 and 1.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// The pieces are views into the text, which must outlive them. Text ending in a newline gives a
// last empty piece, and empty text gives one empty piece.
std::vector<std::string_view> splitLF(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (;;) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

// Takes the lines from `from` up to but not including `to`. Trimming happens after joining, so the
// indent of inner lines survives.
std::string joinTrimmed(const std::vector<std::string_view>& lines, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) {
    if (i > from) out += '\n';
    out.append(lines[i]);
  }
  return std::string(text::trimSpace(out));
}

const RE2& colour() {
  static const RE2 re("\x1b\\[[0-9;]*m");
  return re;
}
// The word must be followed by white space or the line's end, so "loading..." does not count.
const RE2& familyLoading() {
  static const RE2 re(R"(\[Plugins\] family .+ loading(?:\s|$))");
  return re;
}
const RE2& familyLoaded() {
  static const RE2 re(R"(\[Plugins\] family .+ loaded(?:\s|$))");
  return re;
}
// A colon may follow here as well, because the reason can come directly after the word, as in
// "failed to load:reason".
const RE2& familyFailed() {
  static const RE2 re(R"(\[Plugins\] family .+ failed to load(?:[:\s]|$))");
  return re;
}

}  // namespace

namespace detail {

std::optional<std::chrono::milliseconds> within(std::chrono::milliseconds limit, Deadline deadline) {
  if (!deadline) return limit;
  // Rounded up, so that a remaining 0.4 ms becomes 1 ms instead of a zero that would read as a
  // passed deadline.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - base::clock::monotonic());
  if (left <= 0ms) return std::nullopt;
  return std::min(limit, left);
}

Clock::time_point verificationDeadline(Deadline deadline, std::chrono::milliseconds limit) {
  auto until = base::clock::monotonic() + limit;
  return deadline && *deadline < until ? *deadline : until;
}

int pollUntil(Clock::time_point deadline, const std::function<std::optional<int>()>& poll) {
  // Ticks are counted from the start, not from the end of a poll: after a poll of 120 ms the wait
  // is 380 ms. A poll of 700 ms is followed by the next at once, and the ticks go on from there.
  auto tick = base::clock::monotonic();
  for (;;) {
    if (auto code = poll()) return *code;
    tick += kPollEvery;
    auto now = base::clock::monotonic();
    // A poll that outlasted its tick finds the next one already waiting.
    if (tick < now) tick = now;
    // When the next tick would not come before the deadline, the rest of the time is slept through
    // and no last poll is made.
    if (deadline <= tick) {
      if (deadline > now) base::clock::sleep_for(deadline - now);
      return 2;
    }
    base::clock::sleep_for(tick - now);
  }
}

}  // namespace detail

// The log is the instance's whole output so far and is read from its first line on every poll.
// Only the instance and the start of the settle time are carried over; the flags below are worked
// out anew.
Verdict restartState::observe(Clock::time_point now, const std::string& instance, std::string_view log) {
  if (instance != invocation) {
    invocation = instance;
    since.reset();
  }
  // RE2 edits a string in place, so a copy is needed. The lines are views into it, so it must stay
  // unchanged once split.
  std::string plain(log);
  RE2::GlobalReplace(&plain, colour(), "");
  auto lines = splitLF(plain);
  bool seenLoaded = false, pending = false, familyDone = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (line.find("Failed to load configuration") != std::string_view::npos)
      return {1, joinTrimmed(lines, i, std::min(lines.size(), i + 6))};
    // A failure ends the scan whatever was loaded before it. The test on i keeps the unsigned
    // index from wrapping when fewer than three lines precede.
    if (RE2::PartialMatch(line, familyFailed())) return {1, joinTrimmed(lines, i >= 3 ? i - 3 : 0, i + 1)};
    bool loaded = line.find("Configuration Loaded") != std::string_view::npos;
    bool loading = RE2::PartialMatch(line, familyLoading());
    bool done = RE2::PartialMatch(line, familyLoaded());
    if (loaded) seenLoaded = true;
    // The flags follow the latest matching line and not each family by itself: a loaded line
    // settles the matter until another loading line opens it again.
    if (done) {
      pending = false;
    } else {
      if (loaded) pending = false;
      if (loading) pending = true;
    }
    // A configuration line after the families means a reload, so their earlier result no longer
    // counts.
    if (loaded || loading) familyDone = false;
    if (done) familyDone = true;
  }
  if (familyDone) return {0, ""};
  if (pending || !seenLoaded) {
    // The settle time must be unbroken, so a pending family clears it and the count starts over
    // later.
    since.reset();
    return {2, ""};
  }
  // A configuration without plugin families says nothing more once loaded:
  // it counts when it has stayed so for the settle time.
  if (!since) since = now;
  return {now - *since >= kRestartSettle ? 0 : 2, ""};
}

std::expected<Properties, std::string> restartProperties(Deadline deadline) {
  auto limit = detail::within(kPropertiesLimit, deadline);
  if (!limit) return std::unexpected(std::string(kDeadlineExceeded));
  std::vector<std::string> args = {"--user", "show", std::string(kUnit)};
  for (const char* p : {"LoadState", "ActiveState", "MainPID", "InvocationID", "Result", "KillMode"}) {
    args.emplace_back("-p");
    args.emplace_back(p);
  }
  SystemctlResult r = systemctl(*limit, args);
  if (!r.ok) return std::unexpected(r.error);
  Properties props;
  for (std::string_view line : splitLF(r.out)) {
    // Split at the first equals sign only, so a value may contain further ones.
    size_t eq = line.find('=');
    if (eq != std::string_view::npos) props[std::string(line.substr(0, eq))] = std::string(line.substr(eq + 1));
  }
  return props;
}

std::expected<std::string, std::string> invocationJournal(Deadline deadline, const std::string& id) {
  auto limit = detail::within(kJournalLimit, deadline);
  if (!limit) return std::unexpected(std::string(kDeadlineExceeded));
  auto path = detail::lookPath("journalctl");
  if (!path) return std::unexpected(path.error());
  base::proc::Spec spec;
  spec.path = *path;
  // Filtering by invocation id keeps the previous instance's lines out, whose "Configuration
  // Loaded" would otherwise pass for the new one's. With `-o cat` only the message text is
  // printed.
  spec.argv = {"journalctl", "--user", "-u", std::string(kUnit), "--no-pager", "-o", "cat",
               "_SYSTEMD_INVOCATION_ID=" + id};
  spec.in = base::proc::Input::Null;
  spec.err = base::proc::Output::Discard;
  spec.timeout = *limit;
  base::proc::Result run = base::proc::Run(spec);
  // Tested before the exit state, so that a child stopped for time is reported as a deadline and
  // not as a failed program.
  if (run.timed_out) return std::unexpected(std::string(kDeadlineExceeded));
  if (!run.started || !run.exited || run.code != 0) return std::unexpected(detail::failureText(run));
  return std::move(run.out);
}

std::string currentInvocation(const Properties& props) {
  std::string id = get(props, "InvocationID");
  if (id.size() != 32 || id == std::string(32, '0')) return {};
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return {};
  return id;
}

bool activeInvocation(const Properties& props, const std::string& id) {
  // The test for an empty id matters: properties without a valid id also give an empty string, and
  // the two would compare equal.
  if (id.empty() || currentInvocation(props) != id || get(props, "ActiveState") != "active") return false;
  auto pid = atoi(get(props, "MainPID"));
  return pid && *pid > 0;
}

int Systemd::RestartAndVerify(Deadline deadline, std::chrono::milliseconds limit, base::proc::Writer& out,
                              base::proc::Writer& err) {
  // The journal is the only evidence of a loaded configuration, so without journalctl the unit is
  // not even restarted.
  if (!Usable() || !detail::lookPath("journalctl")) return 2;
  auto before = restartProperties(deadline);
  if (!before || get(*before, "LoadState") != "loaded" || get(*before, "KillMode") != "process") return 2;
  const std::string oldID = currentInvocation(*before);
  const std::string oldState = get(*before, "ActiveState");
  // Without an id the old instance and the new one look the same.
  if (oldState == "active" && oldID.empty()) return 2;

  (void)Control(kResetLimit, {"reset-failed", std::string(kUnit)});
  // With --no-block systemctl returns once the job is queued, so the start itself is waited for by
  // the polling below, under its own limit.
  if (auto queued = Control(kRestartLimit, {"restart", "--no-block", std::string(kUnit)}); !queued) {
    err.write("restart-verify: " + queued.error().text + "\n");
    return 2;
  }

  const auto until = detail::verificationDeadline(deadline, limit);
  restartState state;
  return detail::pollUntil(until, [&]() -> std::optional<int> {
    auto now = restartProperties(until);
    // A query that fails decides nothing; the next tick asks again.
    if (!now) return std::nullopt;
    std::string id = currentInvocation(*now);
    if (!id.empty() && id != oldID) {
      if (auto log = invocationJournal(until, id)) {
        Verdict v = state.observe(base::clock::monotonic(), id, *log);
        if (v.code == 1) {
          out.write(v.detail + "\n");
          return 1;
        }
        // A good log is not enough, since the process may have ended after writing it. The
        // properties are older than the journal just read, so they are fetched again and must
        // still show this invocation active.
        if (v.code == 0 && activeInvocation(*now, id)) {
          if (auto again = restartProperties(until); again && activeInvocation(*again, id)) return 0;
        }
      }
    }
    // A unit that had already failed is news only once a new invocation
    // has failed too.
    if (get(*now, "ActiveState") == "failed" && !(id == oldID && oldState == "failed")) {
      out.write(fmt::format("nexil.service failed to start (result: {})\n", get(*now, "Result")));
      return 1;
    }
    return std::nullopt;
  });
}

int VerifyRestart(Deadline deadline, const Env& env, std::chrono::milliseconds limit, bool startWhenDown,
                  base::proc::Writer& out, base::proc::Writer& err) {
  const std::string runtime = runtimeDirOf(env);
  Systemd manager(runtime);
  // startWhenDown has no effect on this path; only the runit service receives it.
  if (manager.Usable()) return manager.RestartAndVerify(deadline, limit, out, err);
  // A manager that is there but does not answer may still own the shell:
  // restarting a runit copy beside it would give two.
  if (isSocket(runtime + "/systemd/private")) return 2;
  Runit service(env.home("XDG_CONFIG_HOME", ".config") + "/service/nexil",
                env.home("XDG_BIN_HOME", ".local/bin") + "/nexil");
  return service.restartAndVerify(deadline, limit, env, runitInstanceLog, startWhenDown, out, err);
}

int RestartVerifyCommand(Deadline deadline, const Env& env, std::span<const std::string> args,
                         base::proc::Writer& out, base::proc::Writer& err) {
  if (args.size() == 1 && args[0] == "--probe") {
    out.write("restart-verify-v1\n");
    return 0;
  }
  if (args.size() != 1) {
    err.write("restart-verify: expected timeout in seconds\n");
    return 2;
  }
  auto seconds = atoi(args[0]);
  // A value such as -5 parses as a number and is refused here by the range.
  if (!seconds || *seconds < 1 || *seconds > 300) {
    err.write("restart-verify: invalid timeout\n");
    return 2;
  }
  return VerifyRestart(deadline, env, std::chrono::seconds(*seconds), false, out, err);
}

RestartPolicy UpdateRestartPolicy(const Env& env) {
  // Presence is enough: an empty WAYLAND_DISPLAY still counts as a graphical session.
  if (!env.Has("NIRI_SOCKET") && !env.Has("WAYLAND_DISPLAY")) return {};
  const std::string configHome = env.home("XDG_CONFIG_HOME", ".config");
  // realpath follows links, so a unit file linked to /dev/null shows as masked even when no
  // manager answers. A file that does not exist gives null and skips the check. The returned
  // buffer belongs to the caller, and the comparison must come before free.
  if (char* real = realpath((configHome + "/systemd/user/nexil.service").c_str(), nullptr)) {
    bool masked = std::string_view(real) == "/dev/null";
    free(real);
    if (masked) return {};
  }
  const std::string runtime = runtimeDirOf(env);
  Systemd manager(runtime);
  if (manager.Usable()) {
    auto props = manager.Show(kUnit, {"LoadState", "UnitFileState"});
    // If the query fails both strings stay empty, which gives a managed shell whose restart cannot
    // be verified.
    std::string load = props ? get(*props, "LoadState") : "";
    std::string file = props ? get(*props, "UnitFileState") : "";
    if (load == "masked" || file == "masked" || file == "masked-runtime") return {};
    return {true, load == "loaded"};
  }
  if (isSocket(runtime + "/systemd/private")) return {true, false};
  Runit service(configHome + "/service/nexil", env.home("XDG_BIN_HOME", ".local/bin") + "/nexil");
  struct stat st {};
  // Only a certain "no such file" lets the service count as enabled; any other error, such as a
  // denied directory, is treated like an existing down marker.
  if (stat((service.dir() + "/down").c_str(), &st) == 0 || errno != ENOENT) return {};
  auto status = service.Status();
  return {true, status && status->starts_with("run:")};
}

}  // namespace nexil::session
