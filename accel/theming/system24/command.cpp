/*
 * Chooses one generated palette file, turns it into style sheet text and writes that text through
 * three templates into the client theme folders. run() first lets a palette publication finish,
 * then picks, loads and converts the file; only after that does it resolve the output paths,
 * create their folders and write. The first failure comes back as a pyrt::Exc and ends the run,
 * with sheets already written left in place, and run_cli() turns the result into an exit status.
 */
#include "accel/theming/system24/command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <string_view>

#include "accel/palette/publication/reading.h"
#include "accel/runtime/py/py.h"
#include "accel/runtime/pyrt/files.h"
#include "accel/runtime/pyrt/stdout.h"
#include "accel/theming/system24/css.h"
#include "accel/theming/system24/palette.h"

namespace accel::system24 {

namespace {

// The trailing slash lets file names be appended directly; run() cuts off exactly that one
// character to name the directory, so keep it.
constexpr std::string_view kGenerated = "~/.local/state/quickshell/user/generated/";
constexpr std::string_view kThemes = "~/.config/vesktop/themes/";
constexpr std::string_view kClients[] = {"vesktop", "Vesktop", "equicord", "Equicord", "equibop", "Equibop"};
constexpr std::string_view kLegacyMidnight = "vl-midnight.theme.css";
// The generated palette files are a few kilobytes; one past this is none.
constexpr std::size_t kInputCap = 4u << 20;

std::string variable_or(const char* name, std::string_view fallback) {
  const char* v = std::getenv(name);
  return py::expanduser(v ? std::string_view(v) : fallback);
}

bool is_dir(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// os.path.basename.
std::string_view file_name(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// `tmpl` is a function, so a template is built only when its sheet is written; `local_copy` is a
// bare name, looked up beside each output path.
struct Theme {
  const char* variable;
  std::string_view file;
  const std::string& (*tmpl)();
  std::string_view local_copy;
};

}  // namespace

std::vector<std::string> resolve_output_files(const char* variable, std::string_view default_path) {
  const char* set = std::getenv(variable);
  if (set && *set) return {py::expanduser(set)};
  const std::string d = set ? py::expanduser(set) : py::expanduser(default_path);
  const std::string_view name = file_name(d);
  std::vector<std::string> out;
  // With the vesktop and Equicord theme folders both present, the result holds two paths ending in
  // the same file name; with none, it falls back to the default path, whose folder run() creates.
  for (std::string_view client : kClients) {
    std::string folder = py::expanduser("~/.config/" + std::string(client) + "/themes");
    if (is_dir(folder)) out.push_back(py::join(folder, name));
  }
  if (out.empty()) out.push_back(d);
  return out;
}

std::expected<void, pyrt::Exc> run() {
  const std::string candidates[] = {
      variable_or("QUICKSHELL_PALETTE_JSON", std::string(kGenerated) + "app-palette.json"),
      variable_or("QUICKSHELL_RAW_PALETTE_JSON", std::string(kGenerated) + "palette.json"),
      variable_or("QUICKSHELL_COLORS_JSON", std::string(kGenerated) + "colors.json"),
  };
  // Themed from one run's whole set, never from a killed publication's
  // mix.
  if (auto ready = publication::finish_before_reading(py::expanduser(kGenerated.substr(0, kGenerated.size() - 1)),
                                                      candidates);
      !ready)
    return std::unexpected(pyrt::exc(
        ready.error().kind == publication::ErrorKind::TimedOut ? "TimeoutError" : "OSError", ready.error().text));
  const std::string* chosen = nullptr;
  // Array order is the priority. Existence alone decides: if the chosen file then fails to load,
  // that error is returned and the later candidates are not tried.
  for (const std::string& c : candidates)
    if (!c.empty() && pyrt::exists(c)) {
      chosen = &c;
      break;
    }
  if (!chosen) {
    pyrt::stdout_write("Error: Material colors file not found: " + candidates[0] + ", " + candidates[1] + ", or " +
                       candidates[2] + ". Ensure switchwall.sh has been executed successfully.\n");
    return {};
  }
  auto doc = pyrt::json_load_input(*chosen, kInputCap);
  if (!doc) {
    pyrt::Exc e = std::move(doc.error());
    if (e.type == "FileNotFoundError") e.type = "OSError";
    return std::unexpected(std::move(e));
  }
  auto palette = build_palette(*doc);
  if (!palette) return std::unexpected(std::move(palette.error()));
  auto css = palette_css(*palette);
  if (!css) return std::unexpected(std::move(css.error()));

  const Theme themes[] = {
      {"SYSTEM24_PALETTE_CSS", "system24.theme.css", material_template, "system24.local.css"},
      {"MIDNIGHT_DMS_CSS", "nexil-midnight.theme.css", midnight_template, "midnight-discord.local.css"},
      {"NEXIL_TUI_CSS", "nexil-tui.theme.css", tui_template, "system24.local.css"},
  };
  std::vector<std::string> outputs[3];
  for (std::size_t i = 0; i < 3; ++i)
    outputs[i] = resolve_output_files(themes[i].variable, std::string(kThemes) + std::string(themes[i].file));
  // Parent folders come before the first write, so a folder that cannot be created stops the run
  // while the existing sheets are still untouched.
  for (const auto& paths : outputs)
    for (const std::string& p : paths)
      if (auto made = pyrt::makedirs(py::dirname(p)); !made) return std::unexpected(std::move(made.error()));

  for (std::size_t i = 0; i < 3; ++i) {
    for (const std::string& p : outputs[i]) {
      if (auto w = write_theme(p, themes[i].tmpl(), *css, themes[i].local_copy); !w) return w;
      // Index 1 is the Midnight row of `themes`, so moving rows means changing this test.
      if (i != 1) continue;
      const std::string legacy = py::join(py::dirname(p), kLegacyMidnight);
      // When MIDNIGHT_DMS_CSS itself names vl-midnight.theme.css, the unlink would delete the
      // sheet just written.
      if (legacy == p) continue;
      if (::unlink(legacy.c_str()) != 0 && errno != ENOENT) return std::unexpected(pyrt::os_exc(errno, legacy));
    }
  }
  return {};
}

int run_cli(std::span<const std::string>) {
  auto done = run();
  return pyrt::stdout_exit(done ? 0 : pyrt::die(std::move(done.error())));
}

}  // namespace accel::system24
