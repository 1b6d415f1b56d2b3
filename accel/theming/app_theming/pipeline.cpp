#include "accel/theming/app_theming/pipeline.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <set>

#include "accel/theming/app_theming/files.h"
#include "accel/theming/app_theming/fingerprint.h"
#include "accel/theming/app_theming/gtk.h"
#include "accel/theming/app_theming/lock.h"
#include "accel/theming/app_theming/paths.h"
#include "accel/theming/app_theming/workers.h"
#include "accel/palette/publication/reading.h"
#include "accel/palette/publication/stage.h"
#include "accel/runtime/quote/quote.h"
#include "base/output.h"
#include "base/utf8.h"

namespace accel::app_theming {

namespace {

constexpr unsigned kApplyWait = 120;
constexpr unsigned kPaletteWait = 30;
constexpr unsigned kMaxWorkers = 4;
// Journals of dead publications finished before a run gives up on a set
// that keeps being left mixed.
constexpr int kFinishRounds = 3;

struct Options {
  bool force = false;
  std::optional<Json> overlay;
};

bool is_colour(const std::string& s) {
  if (s.size() != 7 || s[0] != '#') return false;
  for (std::size_t i = 1; i < 7; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

// Role values end up in other programs' configuration files, so only
// colours are let through.
Result<Json> parse_overlay(const std::string& text) {
  auto doc = jsonvalue::parse(text);
  if (!doc) return std::unexpected(doc.error());
  if (!doc->is_object()) return fail(ErrorKind::Other, "overlay must contain string palette roles");
  for (const auto& [role, value] : doc->members())
    if (!value.is_string()) return fail(ErrorKind::Other, "overlay must contain string palette roles");
  for (const auto& [role, value] : doc->members())
    if (!is_colour(value.str()))
      return fail(ErrorKind::Other, "overlay role " + quote::text(role) + " must be a colour like #1a2b3c, not " +
                                        quote::text(value.str()));
  return std::move(*doc);
}

bool env_force() {
  const char* v = std::getenv("NEXIL_THEME_FORCE");
  return v && std::string_view(v) == "1";
}

Result<Options> parse_words(std::span<const std::string> words) {
  Options o;
  o.force = env_force();
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "--force") {
      o.force = true;
    } else if (w == "--overlay") {
      if (i + 1 >= words.size()) return fail(ErrorKind::Other, "missing overlay JSON");
      auto overlay = parse_overlay(words[++i]);
      if (!overlay) return std::unexpected(overlay.error());
      o.overlay = std::move(*overlay);
    } else {
      return fail(ErrorKind::Other, "unknown applycolor argument " + w);
    }
  }
  return o;
}

Result<void> apply_overlay(const Paths& paths, const Json& overlay) {
  auto held = publication::lock_for_reading(paths.generated, std::chrono::seconds(kPaletteWait));
  if (!held) return std::unexpected(held.error());
  std::string path = join(paths.generated, "app-palette.json");
  auto text = files::read(path);
  if (!text) return std::unexpected(text.error());
  if (!*text) return {};
  auto doc = files::json_object(**text);
  if (!doc) return std::unexpected(doc.error());
  for (const auto& [role, value] : overlay.members()) doc->members()[role] = value;
  std::string out = jsonvalue::pretty(*doc) + "\n";
  if (auto w = files::write(path, *text, out); !w) return std::unexpected(w.error());
  return {};
}

// Whether one of the journals named in `live` still stands.
bool still_standing(const std::string& generated, const std::vector<std::string>& live) {
  const auto now = publication::journals(generated);
  for (const std::string& name : live) {
    for (const auto* list : {&now.live, &now.dead})
      if (std::find(list->begin(), list->end(), name) != list->end()) return true;
  }
  return false;
}

bool unchanged(const Paths& paths, const std::string& fp) {
  auto stored = read_input(join(paths.generated, "applycolor.inputs"), kSettingsCap);
  if (!stored) return false;
  std::string_view s = *stored;
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s == fp;
}

struct ModuleList {
  std::vector<Module> modules;
  bool failed = false;
};

// Every manifest once, by the canonical path of what it runs; problems are
// logged and fail the run at its end without stopping the others.
ModuleList from_manifests(const Paths& paths, const Json& cfg, const std::vector<std::string>& found) {
  ModuleList list;
  std::set<std::string> seen;
  for (const auto& manifest : found) {
    auto doc = config(manifest);
    if (!doc) {
      log(paths.generated, "invalid target " + quote::path(manifest) + ": " + doc.error().text);
      list.failed = true;
      continue;
    }
    if (const Json* key = doc->get("configKey"); key && key->is_string() && !key->str().empty() &&
                                                  !enabled(cfg, key->str()))
      continue;
    auto module = resolve_manifest(paths.colors, manifest, *doc);
    if (!module) {
      log(paths.generated, "invalid target " + quote::path(manifest) + ": " + module.error().text);
      list.failed = true;
      continue;
    }
    char* real = ::realpath(module->path.c_str(), nullptr);
    if (!real) {
      log(paths.generated, "module " + quote::path(module->path) + ": " + os_error(errno).text);
      list.failed = true;
      continue;
    }
    std::string canonical(real);
    std::free(real);
    if (!seen.insert(canonical).second) continue;
    list.modules.push_back(std::move(*module));
  }
  return list;
}

}  // namespace

bool enabled(const Json& config, std::string_view key) {
  const Json* v = &config;
  std::size_t start = 0;
  while (v) {
    std::size_t dot = key.find('.', start);
    std::string_view seg = key.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    v = v->get(seg);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return !(v && v->kind() == Json::Kind::Bool && !v->boolean());
}

std::vector<Module> modules(const std::string& colors) {
  std::vector<Module> out;
  for (auto& entry : entries(join(colors, "modules"))) {
    std::string name = file_name(entry);
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "sh") continue;
    struct stat st{};
    if (::lstat(entry.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    out.push_back(Module{std::move(entry), std::nullopt});
  }
  return out;
}

unsigned worker_count() {
  std::uint64_t jobs = 0;
  bool have = false;
  if (const char* v = std::getenv("NEXIL_THEME_MAX_JOBS"); v && base::utf8::valid(v)) {
    std::string_view s = v;
    if (s.starts_with('+')) s.remove_prefix(1);
    if (!s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos) {
      auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), jobs);
      have = ec == std::errc() && end == s.data() + s.size();
    }
  }
  if (!have) {
    cpu_set_t set;
    CPU_ZERO(&set);
    jobs = sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0 ? CPU_COUNT(&set) : 2;
  }
  if (jobs == 0) return 1;
  return static_cast<unsigned>(std::min<std::uint64_t>(jobs, kMaxWorkers));
}

Result<ThemingHold> hold_finished_set(const std::string& generated, const std::function<Result<void>()>& read) {
  for (int round = 1;; ++round) {
    // A set that a killed publication left mixed is finished before it is
    // read; one that cannot be finished is a mix no run published, and
    // nothing is themed from it.
    if (auto r = publication::finish_before_reading(generated, std::chrono::seconds(kPaletteWait)); !r)
      return std::unexpected(r.error());
    auto lock = lock_for(join(generated, "applycolor.lock"), kApplyWait);
    if (!lock) return std::unexpected(lock.error());
    if (auto r = read(); !r) return std::unexpected(r.error());
    // Journals looked for after the set was read: one that died meanwhile
    // is finished first, the theming lock let go for that.
    publication::Journals standing = publication::journals(generated);
    if (standing.dead.empty()) return ThemingHold{std::move(*lock), std::move(standing)};
    if (round == kFinishRounds)
      return fail(ErrorKind::Other, "palette publications keep dying between their renames; try again");
  }
}

Result<void> run(std::span<const std::string> words, const Paths& paths) {
  if (words.size() == 1 && words[0] == "--fingerprint") {
    auto fp = fingerprint(paths);
    if (!fp) return std::unexpected(fp.error());
    base::out(*fp + "\n");
    return {};
  }
  auto options = parse_words(words);
  if (!options) return std::unexpected(options.error());
  if (auto r = make_dirs(paths.generated); !r) return r;
  std::optional<std::string> before;
  auto hold = hold_finished_set(paths.generated, [&]() -> Result<void> {
    if (options->overlay)
      if (auto r = apply_overlay(paths, *options->overlay); !r) return r;
    auto fp = fingerprint(paths);
    if (!fp) return std::unexpected(fp.error());
    before = std::move(*fp);
    return {};
  });
  if (!hold) return std::unexpected(hold.error());
  const publication::Journals& standing = hold->standing;

  std::string inputs = join(paths.generated, "applycolor.inputs");
  auto cfg = config(paths.config_file);
  if (!cfg) return std::unexpected(cfg.error());

  if (!options->force && unchanged(paths, *before)) {
    if (!enabled(*cfg, "appearance.wallpaperTheming.enableAppsAndShell") || gtk_current(paths)) {
      log(paths.generated, "inputs unchanged; apps left alone");
      return {};
    }
    log(paths.generated, "repairing GTK outputs; other targets left alone");
    return gtk_repair(paths, *cfg);
  }

  ModuleList list;
  auto found = manifests(paths);
  if (!found.empty()) {
    list = from_manifests(paths, *cfg, found);
    if (list.modules.empty()) {
      if (list.failed) return fail(ErrorKind::Other, "invalid theming targets");
      return {};
    }
  } else {
    list.modules = modules(paths.colors);
    if (list.modules.empty()) return fail(ErrorKind::Other, "no theming modules");
  }

  if (auto r = trim_logs(paths); !r) return r;
  // From here until the end there is no inputs file: a run that fails or
  // is interrupted is repeated in full by the next one.
  if (::unlink(inputs.c_str()) != 0 && errno != ENOENT) return fail_os(errno);
  bool failed = run_workers(paths, list.modules, *cfg, worker_count(), hold->lock.fd());
  if (failed || list.failed) return fail(ErrorKind::Other, "one or more theming modules failed");

  auto after = fingerprint(paths);
  if (!after) return std::unexpected(after.error());
  // A live publication between its renames when the set was read, and
  // still there now, renamed nothing all along: what was read may be the
  // mix it left by failing.
  if (*after != *before || still_standing(paths.generated, standing.live))
    return fail(ErrorKind::Other, "theme inputs changed during application; retry");
  return atomic_write(inputs, *before + "\n");
}

int run_cli(std::span<const std::string> words) {
  if (words.empty()) return 2;
  if (words.size() == 1 && words[0] == "--capability") {
    base::out("applycolor-native-v1\n");
    return 0;
  }
  auto paths = Paths::create(words[0]);
  if (!paths) {
    base::err("applycolor: " + paths.error().text + "\n");
    return 1;
  }
  if (auto r = run(words.subspan(1), *paths); !r) {
    base::err("applycolor: " + r.error().text + "\n");
    return 1;
  }
  return 0;
}

}  // namespace accel::app_theming
