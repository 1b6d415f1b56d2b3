/*
 * Turns an argument list into one installer call, and that call's result into an exit status and
 * text. The list is matched against a table of rows; the matching row's handler receives the
 * environment, arguments, input descriptor and deadline as one value and hands back a line to
 * print, nothing to print, or a failure. Writing to the two writers and choosing the status happen
 * in the entry point alone, so a handler needs to know nothing of either.
 */
#include "nexil/session/integration_command.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <expected>
#include <functional>
#include <string_view>

#include "base/clock.h"
#include "base/proc.h"
#include "nexil/session/accel_hooks.h"
#include "nexil/session/desktop_entry.h"
#include "nexil/session/fonts.h"
#include "nexil/session/integration.h"
#include "nexil/session/launcher.h"
#include "nexil/session/profile.h"

namespace nexil::session {

namespace {

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

constexpr auto kLimit = std::chrono::seconds(120);
constexpr std::size_t kMaxBlock = 1u << 20;
constexpr std::string_view kUsage =
    "integration: expected launcher PAYLOAD MODE, desktop-integration PAYLOAD, bundled-fonts PAYLOAD, accel-hooks, "
    "legacy-startup, shell-path BIN or rc-block set NAME FILE\n";

// What a row prints on success (without the line end), or its failure.
using Outcome = std::expected<std::optional<std::string>, std::string>;

// Holds a reference and a view into the caller's data, so it must not outlive the handler call.
// The word stays in `args`, which makes args[1] the first operand.
struct Call {
  const Env& env;
  std::span<const std::string> args;
  int in;
  Deadline deadline;
};

struct Row {
  std::string_view word;
  // The argument list's whole length, the word included.
  std::size_t count;
  // A second word the row needs, or empty.
  std::string_view action;
  Outcome (*run)(const Call&);
};

// An error wins over the count; without one, a count of zero is still printed, as "0".
Outcome counted(const ProfileChanges& done) {
  if (done.error) return std::unexpected(*done.error);
  return std::to_string(done.count);
}

Outcome silent(const ProfileChanges& done) {
  if (done.error) return std::unexpected(*done.error);
  return std::nullopt;
}

// Standard input to its end, one byte past the limit at most; a descriptor
// left non-blocking is waited on rather than taken as ended.
std::expected<std::string, std::string> readBlock(int fd) {
  std::string text;
  char buf[65536];
  while (text.size() <= kMaxBlock) {
    // At most one byte past the limit is requested: once 1048576 bytes are held, `want` is 1, so
    // the next read either returns 0 and the block is accepted, or brings byte 1048577, which ends
    // the loop and is refused.
    std::size_t want = std::min(sizeof buf, kMaxBlock + 1 - text.size());
    ssize_t n = ::read(fd, buf, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      struct pollfd p {fd, POLLIN, 0};
      ::poll(&p, 1, -1);
      // The result of poll is not needed, because the next read finds out whether there is data,
      // the end, an error or another empty moment.
      continue;
    }
    if (n < 0) return std::unexpected("read standard input: " + base::proc::ErrnoText(errno));
    if (n == 0) return text;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return std::unexpected("shell profile block is too large");
}

Outcome launcher(const Call& c) {
  if (auto done = InstallLauncher(c.env, c.args[1], c.args[2]); !done) return std::unexpected(done.error());
  auto bin = integrationPath(c.env, "XDG_BIN_HOME", ".local/bin");
  if (!bin) return std::unexpected(bin.error());
  return *bin + "/nexil";
}

Outcome desktop(const Call& c) { return counted(SyncDesktopIntegration(c.env, c.args[1])); }

Outcome fonts(const Call& c) {
  if (auto done = SyncBundledFonts(c.deadline, c.env, c.args[1]); !done) return std::unexpected(done.error());
  return std::nullopt;
}

Outcome hooks(const Call& c) { return silent(SyncAccelHooks(c.env)); }

Outcome legacy(const Call& c) { return counted(RemoveLegacyNiriStartup(c.env)); }

Outcome shellPath(const Call& c) { return silent(SyncShellPath(c.env, c.args[1])); }

Outcome rcSet(const Call& c) {
  // The block is complete in memory before SyncRCBlock runs, so a failed or oversized read leaves
  // the profile as it was.
  auto body = readBlock(c.in);
  if (!body) return std::unexpected(body.error());
  if (auto done = SyncRCBlock("set", c.args[2], c.args[3], *body); !done) return std::unexpected(done.error());
  return std::nullopt;
}

// Serves both remove and prune: args[1] is the action itself, and neither has a block name or body
// to pass.
Outcome rcClear(const Call& c) {
  if (auto done = SyncRCBlock(c.args[1], "", c.args[2], ""); !done) return std::unexpected(done.error());
  return std::nullopt;
}

// Handlers index `args` without checking, so a row's count must cover the highest index its
// handler reads: rcSet reads args[3] and needs 4.
constexpr Row kRows[] = {
    {"launcher", 3, "", launcher},
    {"desktop-integration", 2, "", desktop},
    {"bundled-fonts", 2, "", fonts},
    {"accel-hooks", 1, "", hooks},
    {"legacy-startup", 1, "", legacy},
    {"shell-path", 2, "", shellPath},
    {"rc-block", 4, "set", rcSet},
    {"rc-block", 3, "remove", rcClear},
    {"rc-block", 3, "prune", rcClear},
};

const Row* rowFor(std::span<const std::string> args) {
  if (args.empty()) return nullptr;
  for (const Row& row : kRows) {
    // The length is compared before args[1] is read; rows with an action have a count of 3 or 4,
    // so that element exists.
    if (args[0] != row.word || args.size() != row.count) continue;
    if (!row.action.empty() && args[1] != row.action) continue;
    return &row;
  }
  return nullptr;
}

}  // namespace

int IntegrationCommand(Deadline deadline, const Env& env, std::span<const std::string> args, int in,
                       base::proc::Writer& out, base::proc::Writer& err) {
  // With a further argument the flag goes on to the table, matches no row and gets the usage.
  if (args.size() == 1 && args[0] == "--probe") {
    out.write("integration-v1\n");
    return 0;
  }
  const Row* row = rowFor(args);
  if (!row) {
    err.write(kUsage);
    return 2;
  }
  auto limit = base::clock::monotonic() + kLimit;
  // A caller's deadline 5 s away stands; one 10 minutes away, or none at all, becomes 120 s from
  // now.
  if (!deadline || *deadline > limit) deadline = limit;
  Outcome done = row->run(Call{env, args, in, deadline});
  if (!done) {
    err.write("integration: " + done.error() + "\n");
    return 1;
  }
  // The outer value means success, the inner one is the optional line: shell-path prints nothing
  // here, legacy-startup its count.
  if (*done) out.write(**done + "\n");
  return 0;
}

}  // namespace nexil::session
