#include "nexil/deps/compositor_package.h"

#include <array>
#include <cctype>

#include "base/proc.h"
#include "nexil/buildinfo/buildinfo.h"
#include "nexil/session/compositor_policy.h"
#include "nexil/session/env.h"
#include "nexil/session/systemd.h"

namespace nexil::deps {

namespace {

struct Compositor {
  std::string_view kind;
  std::string_view name;
  std::string_view program;
  std::string_view versionWord;
};

constexpr std::array<Compositor, 4> kCompositors = {{
    {"niri", "Niri", "niri", "--version"},
    {"umbriel", "Umbriel", "umbriel", "--version"},
    {"hyprland", "Hyprland", "Hyprland", "--version"},
    {"jay", "Jay", "jay", "version"},
}};

// Older Hyprland releases read another configuration language than the one
// the shell ships.
constexpr std::string_view kHyprlandMinimum = "0.55";

constexpr std::string_view kUsage = "usage: nexil cli compositor-package install PAYLOAD niri|umbriel|hyprland|jay\n";

const Compositor* byKind(std::string_view kind) {
  for (const auto& c : kCompositors)
    if (c.kind == kind) return &c;
  return nullptr;
}

}  // namespace

bool hyprlandRecentEnough(std::string_view text) {
  // "Hyprland 0.55.1 built from branch …": the first word that starts
  // with a digit, a leading "v" allowed.
  std::string_view line = text.substr(0, text.find('\n'));
  size_t i = 0;
  while (i < line.size()) {
    size_t end = line.find_first_of(" \t,", i);
    if (end == std::string_view::npos) end = line.size();
    std::string_view word = line.substr(i, end - i);
    if (word.starts_with('v') || word.starts_with('V')) word.remove_prefix(1);
    if (!word.empty() && std::isdigit(static_cast<unsigned char>(word[0])) &&
        word.find('.') != std::string_view::npos) {
      return !buildinfo::Newer(kHyprlandMinimum, word);
    }
    i = end + 1;
  }
  return false;
}

int CompositorPackageCommand(std::span<const std::string> args, base::proc::Writer&, base::proc::Writer& err) {
  const Compositor* c =
      args.size() == 3 && args[0] == "install" && args[1].starts_with('/') ? byKind(args[2]) : nullptr;
  if (!c) {
    err.write(kUsage);
    return 2;
  }
  session::Env env = session::NewEnv(base::proc::Environment());
  auto answer = session::CompositorVersion(env, std::string(c->program), {std::string(c->versionWord)});
  bool usable = answer.run.has_value() && (c->kind != "hyprland" || hyprlandRecentEnough(answer.out));
  if (usable) return 0;
  if (env.Get("SKIP_ALLDEPS") == "true" && !session::detail::lookPath(c->program)) {
    err.write("compositor-package: compositor install skipped with --skip-deps\n");
    return 1;
  }
  err.write("compositor-package: " + std::string(c->name) +
            " is not installed; installing compositors is not built into this nexil yet\n");
  return 1;
}

}  // namespace nexil::deps
