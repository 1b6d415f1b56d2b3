#include "accel/runtime/entry/entry.h"

#include <unistd.h>

#include <cstdlib>
#include <utility>

#include "accel/runtime/entry/shim.h"
#include "base/output.h"
#include "base/utf8.h"
#include "base/xdg.h"

namespace nexil_accel {

namespace {

struct Synopsis {
  std::string_view word;
  std::string_view text;
};

constexpr Synopsis kSynopses[] = {
    {"kozra", "[--request '<json>' | --default] [--out <file>]"},
    {"material-colors", "[--path <img> | --color <hex>] [--mode dark|light] [--scheme <name>] ..."},
    {"preset-publish", "CONFIG GENERATED REQUEST_JSON"},
    {"material-publish", "GENERATED TEMPLATES FORCE_DARK [material-colors options]"},
    {"switchwall-native", "COLORS_ROOT [switchwall options]"},
    {"applycolor-native", "COLORS_ROOT [--force]"},
    {"apply-targets-native", "COLORS_ROOT TARGET..."},
    {"app-target-native", "COLORS_ROOT TARGET [target options]"},
    {"app-target-native", "--capability [TARGET]"},
    {"sync-system-fonts-native", "COLORS_ROOT MAIN_FONT MONO_FONT SIZE"},
    {"region", "[--luma-grid <cell> | --largest-region | --color-only] [--screen-width W] [--screen-height H] <img>"},
    {"thumbgen-check", "<source> <output>..."},
    {"thumbgen-one", "<source> <size> [--replace]"},
    {"video-still-native", "[--again] SOURCE OUTPUT"},
    {"video-playback-native", "[--check|--again] SOURCE OUTPUT MAX_HEIGHT [MAX_FPS] [glyph]"},
    {"thumbgen", "-d <dir> [-s normal|large|x-large|xx-large] [-w <workers>] [-i] [-r] [--machine_progress]"},
    {"terminals", "[--scss <file>] [--colors <file>] [--terminal-json <file>] [--terminals ...]"},
    {"vscode-themegen", "[--colors <file>] [--terminal-json <file>] [--scss <file>] [--list-forks] [--strip]"},
    {"zed-themegen", "[--scss <file>] [--colors <file>] [--terminal-json <file>] [--output <file>] [--template <file>]"},
    {"opencode-themegen", "[scss] [palette] [terminal] [out-dir]"},
    {"system24-themegen", ""},
    {"claude-code-theme", "--terminal <file> --palette <file> --mode dark|light --out-dir <dir>"},
    {"extract-cover-colors", "<image_path> [count] [output_path]"},
    {"resolve-audio-source", "[--desktop-entry <id>] [--blocked-apps-json '<json>'] [--verified-source]"},
    {"cava-config", "OUTPUT FPS SENSITIVITY BARS STEREO DESKTOP_ENTRY BLOCKED_APPS_JSON"},
    {"clipboard-store", "[--filter]"},
    {"keyboard-lock-daemon", "[--once]"},
    {"dev-hot-reload", "<shell_root> <shell_pid>"},
    {"super-overview-daemon", ""},
    {"niri-keybinds", "[config.kdl]"},
    {"hyprland-keybinds", "[--path <keybinds.conf>]"},
    {"osk-layout-labels", "\"<layout description>\""},
    {"usb-snapshot", ""},
    {"camera-snapshot", ""},
    {"lyrics", "<title> <artist> [album] [duration] [request id]"},
    {"study-decks", "list|download <id> [--no-open]"},
    {"japanese-dictionary", "[--db PATH] <command> [args]"},
    {"compress-discord", "--input <video> [--output <mp4>] [--target-mb N] [--quiet] [--json] ..."},
    {"discover-provider-models", "--provider-id <id> --kind <kind> --models-url <url> --chat-endpoint <url> ..."},
    {"transcribe-audio", "--provider probe|local|groq|openai|gemini [--audio <wav>] [--model m] [--endpoint url] ..."},
    {"ytmusic-rate", "<like|unlike|check|setup-request|setup-poll|fetch-liked> [args]"},
    {"switch-family", "<family> <base-panels-json> [fallback-launcher]"},
    {"pear-css-inject", "<css-file> [--port PORT]"},
    {"sddm-sync", ""},
    {"add-plugin", "--url URL [--name NAME] [--icon ICON]"},
    {"find-regions", "[-i IMAGE] [--min-width N] [--min-height N] [--max-width N] [--max-height N] [--single] [--hyprctl] ..."},
    {"spicetify-reload", "<port>"},
    {"spicetify-block", "<css-file> <bridge|playback|colors|tui> <block>"},
    {"ini-set", "<file> <section> <key> <value> [--replace-invalid]"},
    {"mpv-wait", "<socket> <reject-file> [seconds]"},
    {"niri-config", "<command> [args]"},
    {"jay-config", "<read|set> <file> [key value-json]"},
    {"jay-config", "set-output <file> <connector> <serial> <key> <value>"},
    {"innertube", "<ping|search|home|radio|artist|album|playlist|library|rate|lyrics|song|auth-status|connect|...> [args]"},
    {"game-performance-monitor", "--pid <pid> [--watch] [--interval-ms N] [--log-dir <dir>]... [--log-file <csv>]"},
    {"ipc-probe", ""},
    {"detect-sensors", "[--sysfs /sys]"},
    {"resources", ""},
    {"screen-time-history", "<day-file>..."},
    {"scan-plugins", "[--defaults <dir>]"},
    {"scan-widgets", "<widgets-dir> [generation]"},
    {"scan-wallpaper-folders", "<directory> <extension>..."},
    {"wallpaper-paths", "<missing|directories|type|first> <path>..."},
    {"icon-theme", "<theme> [dark|light]"},
    {"fuzzy-apps", "<query> [--sloppy]"},
    {"guess-icon", "<app-id>"},
    {"prewarm", "[--root ~/nexil] [--vfs <dir>]"},
    {"bench", ""},
};

std::string build_usage() {
  std::string text = "nexil-accel ";
  text += kVersion;
  text += " \u2014 unified single-binary runtime and theme/vision accelerator for nexil\n";
  text += "Usage:\n";
  for (const auto& s : kSynopses) {
    text += "  nexil-accel ";
    text += s.word;
    if (!s.text.empty()) {
      text += ' ';
      text += s.text;
    }
    text += '\n';
  }
  return text;
}

// The entry's own words: usage text that could not be written is a failure.
int print_usage() { return base::out(usage_text()) == 0 ? 0 : 1; }

int run_row(Handler handler, Passes passes, Exit exit, const std::vector<std::string>& argv, size_t first) {
  // A command never sees a damaged argument: text that is not UTF-8 is
  // refused here rather than passed on with replacement characters.
  for (size_t i = 1; i < argv.size(); ++i) {
    if (!base::utf8::valid(argv[i])) {
      (void)base::err("nexil-accel: argument " + std::to_string(i) + " is not valid UTF-8\n");
      return 2;
    }
  }
  std::vector<std::string> args;
  switch (passes) {
    case Passes::Rest:
      args.assign(argv.begin() + static_cast<std::ptrdiff_t>(first), argv.end());
      break;
    case Passes::Nothing:
      break;
    case Passes::ProgramPathRest:
      args.push_back(argv[0]);
      args.insert(args.end(), argv.begin() + static_cast<std::ptrdiff_t>(first), argv.end());
      break;
  }
  // A word that needed the user's home and found none stops where it
  // asked, before it wrote or started anything; it fails whatever its row
  // says of its status.
  int status = 0;
  try {
    status = handler(args);
  } catch (const base::NoHome&) {
    (void)base::err("nexil-accel: " + std::string(base::NoHome::message()) + "\n");
    return 1;
  }
  return exit == Exit::Zero ? 0 : status;
}

}  // namespace

const std::string& usage_text() {
  static const std::string text = build_usage();
  return text;
}

std::optional<std::string_view> program_file_name(std::string_view argv0) {
  // Trailing slashes do not make a component of their own.
  while (argv0.size() > 1 && argv0.back() == '/') argv0.remove_suffix(1);
  if (argv0.empty() || argv0 == "/") return std::nullopt;
  auto slash = argv0.rfind('/');
  std::string_view name = slash == std::string_view::npos ? argv0 : argv0.substr(slash + 1);
  if (name.empty() || name == ".." || name == ".") return std::nullopt;
  return name;
}

bool is_python_name(std::string_view name) {
  return name == "python3" || name == "python" || (name.size() >= 8 && name.starts_with("python3."));
}

int dispatch(const std::vector<std::string>& argv, const Tables& tables) {
  if (argv.empty()) return print_usage();
  if (auto name = program_file_name(argv[0])) {
    if (is_python_name(*name)) handle_python_shim(argv, tables.ports);
    for (const auto& row : tables.aliases) {
      if (row.name == *name) return run_row(row.handler, row.passes, row.exit, argv, 1);
    }
  }
  if (argv.size() < 2) return print_usage();
  for (const auto& row : tables.words) {
    if (row.word == argv[1]) return run_row(row.handler, row.passes, row.exit, argv, 2);
  }
  return print_usage();
}

}  // namespace nexil_accel
