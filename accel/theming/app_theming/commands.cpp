/*
 * Command-line entry points that apply theming targets. apply_targets_cli runs the manifests'
 * modules by name, or all of them, under one lock held from reading the configuration to the last
 * module; editor_target_cli applies a single built-in target in this process, and app_target_cli
 * adds a capability query in front of it. Each returns 2 for bad usage, 1 after printing an error,
 * and 0 on success. Paths come first, then any unfinished palette set is dealt with, and then the
 * configuration is read.
 */
#include "accel/theming/app_theming/commands.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>

#include "accel/palette/publication/reading.h"
#include "accel/theming/app_theming/compositor_targets.h"
#include "accel/theming/app_theming/files.h"
#include "accel/theming/app_theming/gtk_target.h"
#include "accel/theming/app_theming/lock.h"
#include "accel/theming/app_theming/manifests.h"
#include "accel/theming/app_theming/pipeline.h"
#include "accel/theming/app_theming/spicetify_target.h"
#include "accel/theming/app_theming/workers.h"
#include "base/output.h"
#include "base/utf8.h"

namespace accel::app_theming {

namespace {

using targets::Target;

constexpr unsigned kApplyWait = 120;
// In seconds, as prepare passes it on.
constexpr unsigned kPaletteWait = 30;

// Paths, the generated directory and the configuration: what every
// command reads before it applies anything.
struct Setup {
  Paths paths;
  Json config;
};

// Leaves config at its default; the callers fill it through read_config once the palette set is in
// order.
Result<Setup> setup(const std::string& colors) {
  auto paths = Paths::create(colors);
  if (!paths) return std::unexpected(paths.error());
  if (auto r = make_dirs(paths->generated); !r) return std::unexpected(r.error());
  Result<Setup> out(std::in_place);
  out->paths = std::move(*paths);
  return out;
}

// A set left mixed by a killed publication is finished first; one that
// cannot be finished is a mix no run published, and nothing is themed from
// it.
Result<void> read_config(Setup& s) {
  auto cfg = config(s.paths.config_file);
  if (!cfg) return std::unexpected(cfg.error());
  s.config = std::move(*cfg);
  return {};
}
Result<void> prepare(Setup& s) {
  if (auto r = publication::finish_before_reading(s.paths.generated, std::chrono::seconds(kPaletteWait)); !r)
    return r;
  return read_config(s);
}

// Drops the last extension only, and keeps a name whose one dot comes first: "a.b.json" gives
// "a.b", while ".json" stays ".json".
std::string stem(const std::string& path) {
  std::string name = file_name(path);
  std::size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// The targets whose extra words are their own; the rest take none.
bool takes_extras(Target t) {
  return t == Target::Cava || t == Target::Spicetify || t == Target::Umbriel || t == Target::GtkKde;
}

Result<void> apply_one(const Setup& s, Target t, std::span<const std::string> extras) {
  switch (t) {
    case Target::GtkKde: return gtk_target::run(s.paths, s.config, {extras.begin(), extras.end()});
    case Target::Spicetify: return spicetify_target::run(s.paths, s.config, extras);
    case Target::Umbriel:
      // Too many words for a target that does take extras is an ordinary failure, so the command
      // exits with 1 here and not with the 2 used for bad usage.
      if (extras.size() > 1) return fail(ErrorKind::Other, "invalid app target arguments");
      return compositor_targets::umbriel(s.paths, s.config,
                                         extras.empty() ? std::nullopt : std::optional<std::string>(extras[0]));
    case Target::Cava: {
      if (extras.size() > 1) return fail(ErrorKind::Other, "invalid app target arguments");
      if (extras.empty()) return targets::run(t, s.paths, s.config);
      // A cover update: the recorded cover and the cava run that reads it
      // go together, apart from any full palette run.
      auto held = lock_for(join(s.paths.generated, "applycolor.lock"), kApplyWait);
      if (!held) return std::unexpected(held.error());
      // An empty word records nothing and leaves the earlier cover path in place, but the target
      // still runs under the lock.
      if (!extras[0].empty())
        if (auto w = files::put(join(s.paths.generated, "cava-active-cover.path"), extras[0] + "\n"); !w)
          return std::unexpected(w.error());
      return targets::run(t, s.paths, s.config);
    }
    default: return targets::run(t, s.paths, s.config);
  }
}

}  // namespace

int apply_targets_cli(std::span<const std::string> args) {
  if (args.size() == 1 && args[0] == "--capability") {
    base::out("apply-targets-native-v1\n");
    return 0;
  }
  if (args.size() < 2) return 2;
  auto names = args.subspan(1);
  bool all = std::find(names.begin(), names.end(), "all") != names.end();
  // "all" stands alone; mixed with other names it is a usage error.
  if (all && names.size() != 1) return 2;

  auto s = setup(args[0]);
  // Declared out here so the lock outlives the block that takes it and lasts through the loop over
  // the modules.
  std::optional<ThemeLock> held;
  if (s) {
    auto hold = hold_finished_set(s->paths.generated, [&] { return read_config(*s); });
    if (!hold)
      s = std::unexpected(hold.error());
    else
      held.emplace(std::move(hold->lock));
  }
  if (!s) {
    base::err("apply-targets: " + s.error().text + "\n");
    return 1;
  }

  // The first manifest listed under a name wins.
  std::map<std::string, std::string> by_name;
  for (const auto& m : manifests(s->paths)) {
    std::string name = stem(m);
    if (base::utf8::valid(name)) by_name.emplace(name, m);
  }
  std::vector<std::string> work;
  if (all) {
    // The map makes this run in byte order of the names. Names given by the caller keep their own
    // order instead, with repeats dropped: "b a b" runs b, then a.
    for (const auto& [name, path] : by_name) work.push_back(name);
  } else {
    std::set<std::string> seen;
    for (const auto& n : names)
      if (seen.insert(n).second) work.push_back(n);
  }

  // A target that is unknown, unreadable or failing is reported and the loop goes on, so one bad
  // name does not keep the others from being themed. The exit code remembers it.
  bool failed = false;
  for (const auto& name : work) {
    auto it = by_name.find(name);
    if (it == by_name.end()) {
      base::err("unknown theming target: " + name + "\n");
      failed = true;
      continue;
    }
    auto doc = config(it->second);
    if (!doc) {
      base::err(doc.error().text + "\n");
      failed = true;
      continue;
    }
    auto module = resolve_manifest(args[0], it->second, *doc);
    if (!module) {
      base::err(module.error().text + "\n");
      failed = true;
      continue;
    }
    // Passes the descriptor of the held lock along, so held must stay set until the loop is over.
    if (!run_module(s->paths, *module, s->config, held->fd())) {
      base::err("theme target " + name + " failed\n");
      failed = true;
    }
  }
  held.reset();
  if (failed) {
    base::err("apply-targets: one or more theming targets failed\n");
    return 1;
  }
  return 0;
}

int editor_target_cli(std::span<const std::string> args) {
  if (args.size() == 1 && args[0] == "--capability") {
    base::out("editor-target-native-v1\n");
    return 0;
  }
  if (args.size() < 2) return 2;
  auto t = targets::by_name(args[1]);
  if (!t) return 2;
  auto extras = args.subspan(2);
  // Refused before setup, so a usage error creates no directories and waits for no palette set.
  if (!extras.empty() && !takes_extras(*t)) return 2;

  auto s = setup(args[0]);
  // Each step runs only if the one before it succeeded, and the first error is the one printed.
  Result<void> r = s ? prepare(*s) : std::unexpected(s.error());
  if (r) r = apply_one(*s, *t, extras);
  if (!r) {
    base::err(args[1] + ": " + r.error().text + "\n");
    return 1;
  }
  return 0;
}

// Answers the capability query itself, also with a known target name after it, and returns 2 for
// an unknown name or further words. Everything else goes to editor_target_cli unchanged.
int app_target_cli(std::span<const std::string> args) {
  if (!args.empty() && args[0] == "--capability") {
    if (args.size() == 1 || (args.size() == 2 && targets::by_name(args[1]))) {
      base::out("app-target-native-v1\n");
      return 0;
    }
    return 2;
  }
  return editor_target_cli(args);
}

}  // namespace accel::app_theming
