#include "nexil/payload/niri.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <re2/re2.h>

#include "base/niri_config.h"
#include "base/proc.h"
#include "base/read_file.h"
#include "nexil/payload/install.h"
#include "nexil/session/launch.h"

namespace nexil::payload {

namespace {

constexpr std::string_view kQtKde = R"(QT_QPA_PLATFORMTHEME "kde")";
constexpr std::string_view kQtCt = R"(QT_QPA_PLATFORMTHEME "qt6ct")";

// The binds older set-ups wrote, which went through a login shell to a
// script of the runtime; `nexil` now answers both words itself.
constexpr std::string_view kOldTerminal = R"(spawn "bash" "-lc" "exec \"$(nexil path)/scripts/launch-terminal.sh\"")";
constexpr std::string_view kNewTerminal = R"(spawn "nexil" "terminal")";
constexpr std::string_view kOldClose = R"(spawn "bash" "-lc" "exec \"$(nexil path)/scripts/close-window.sh\"")";
constexpr std::string_view kNewClose = R"(spawn "nexil" "close-window")";
constexpr std::string_view kNexilSpawn = R"(spawn "nexil")";

constexpr std::string_view kBooster = "niri-focused-booster";
constexpr std::string_view kBoosterLine =
    "\nspawn-sh-at-startup \"command -v niri-focused-booster >/dev/null 2>&1 && "
    "[ -r /sys/fs/cgroup/dmem.capacity ] && exec niri-focused-booster\"\n";

// Byte semantics: a name holding bytes that are not UTF-8 is still one
// program path, as the pattern's own language reads it.
const RE2& absoluteNexil() {
  static const RE2 re = [] {
    RE2::Options o;
    o.set_encoding(RE2::Options::EncodingLatin1);
    o.set_log_errors(false);
    return RE2(R"(spawn "[^"\n]*/nexil" ")", o);
  }();
  return re;
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  size_t at = 0;
  for (size_t hit; (hit = text.find(from, at)) != std::string::npos; at = hit + from.size()) {
    out.append(text, at, hit - at);
    out.append(to);
  }
  if (at == 0) return;
  out.append(text, at, std::string::npos);
  text = std::move(out);
}

// Test builds may put the whole system under a root of their own.
bool inNixStore(std::string_view path) {
  return path.starts_with("/nix/store/") || path.starts_with(session::systemPath("/nix/store/"));
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// The text after the patch that belongs to `name`; names without one are
// left as they are.
std::string patched(std::string text, std::string_view name, const NiriFlags& flags) {
  if (name == kNiriEnvironment) {
    if (flags.kdePlatform) {
      replaceAll(text, kQtCt, kQtKde);
    } else {
      replaceAll(text, kQtKde, kQtCt);
    }
  } else if (name == kNiriStartup) {
    if (flags.shippedDefaults && flags.cachyos && base::proc::LookPath(kBooster, base::proc::PathVar()) &&
        text.find(kBooster) == std::string::npos) {
      text += kBoosterLine;
    }
  } else if (name == kNiriBinds) {
    if (flags.migrateBinds) {
      replaceAll(text, kOldTerminal, kNewTerminal);
      replaceAll(text, kOldClose, kNewClose);
      RE2::GlobalReplace(&text, absoluteNexil(), R"(spawn "nexil" ")");
    }
  }
  return text;
}

std::expected<void, Error> patchOne(const base::niri::Edit& edit, const std::string& niriDir, const std::string& name,
                                    const NiriFlags& flags) {
  std::string target = niriDir + "/config.d/" + name;
  if (!exists(target)) target = niriDir + "/config.kdl";
  char buf[PATH_MAX];
  if (::realpath(target.c_str(), buf) == nullptr) return std::unexpected(systemError("lstat", target, errno));
  const std::string resolved(buf);
  if (inNixStore(resolved)) return {};

  // Without blocking: a FIFO planted as the configuration must not hang
  // the set-up. Read by both names, so that a link turned elsewhere
  // meanwhile counts as a change too.
  auto text = edit.read(resolved);
  if (text && target != resolved) (void)edit.read(target);
  if (!text) {
    const char* op = text.error().step == base::ReadError::Step::Open ? "open" : "read";
    return std::unexpected(systemError(op, resolved, text.error().os_code()));
  }
  if (!*text) return std::unexpected(systemError("stat", resolved, ENOENT));

  std::string after = patched(**text, name, flags);
  if (after == **text) return {};
  auto written = edit.write(resolved, after, {.durable = true});
  if (written) return {};
  if (written.error().changed) return std::unexpected(Error{"Niri configuration changed during setup", 0});
  return std::unexpected(Error{base::describe(written.error().write), written.error().write.code});
}

}  // namespace

std::expected<void, Error> setupNiri(const Tree& payload, const Context& ctx, const std::string& niriDir,
                                     const std::string& ledger, const NiriFlags& flags, base::proc::Writer& err) {
  std::string binds;
  if (auto read = base::read_file(niriDir + "/config.d/" + std::string(kNiriBinds), {.follow_link = true})) {
    binds = std::move(*read);
  }
  struct stat st;
  bool install = false;
  if (::stat((niriDir + "/config.kdl").c_str(), &st) == 0) {
    install = flags.shippedDefaults && binds.find(kNexilSpawn) == std::string::npos;
  } else {
    install = errno == ENOENT;
  }
  if (install) {
    static const std::string kDelete[] = {"--delete"};
    auto copied = installDir(payload, ctx, payload.name + "/defaults/niri", niriDir, ledger, kDelete, err);
    if (!copied) return copied;
  }
  return patchNiri(niriDir, flags,
                   {std::string(kNiriEnvironment), std::string(kNiriStartup), std::string(kNiriBinds)});
}

std::expected<void, Error> patchNiri(const std::string& niriDir, const NiriFlags& flags,
                                     const std::vector<std::string>& names) {
  // The set-up's own edit where it holds one; else one for these patches.
  auto edit = base::niri::EditScope::join();
  if (!edit) return std::unexpected(Error{edit.error(), 0});
  for (const auto& name : names) {
    if (auto done = patchOne(**edit, niriDir, name, flags); !done) return done;
  }
  return {};
}

}  // namespace nexil::payload
