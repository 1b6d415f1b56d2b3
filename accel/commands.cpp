// The command tables: program-name aliases, command words and the scripts
// the Python shim runs natively. A row appears with its handler.
#include "accel/session/addplugin/addplugin.h"
#include "accel/session/aimodels/readings.h"
#include "accel/theming/app_theming/commands.h"
#include "accel/session/apps/commands.h"
#include "accel/theming/app_theming/firefox_target.h"
#include "accel/theming/app_theming/pipeline.h"
#include "accel/theming/app_theming/themegen_commands.h"
#include "accel/bench/bench.h"
#include "accel/theming/claude_theme/cli.h"
#include "accel/telemetry/devices/devices.h"
#include "accel/media/discord_compress/compress.h"
#include "accel/session/daemons/hot_reload.h"
#include "accel/session/daemons/keyboard_lock.h"
#include "accel/session/daemons/super_overview.h"
#include "accel/runtime/entry/entry.h"
#include "accel/session/family_switch/family_switch.h"
#include "accel/telemetry/gameperf/cli.h"
#include "accel/media/helpers/audio_source.h"
#include "accel/media/helpers/cava_config.h"
#include "accel/media/helpers/clipboard_store.h"
#include "accel/media/helpers/cover_colors.h"
#include "accel/media/helpers/ipc_probe.h"
#include "accel/runtime/inifile/inifile.h"
#include "accel/vision/findregions/command.h"
#include "accel/music/innertube/cli.h"
#include "accel/session/jay_config/jay_config.h"
#include "accel/music/lyrics/lyrics.h"
#include "accel/study/japanese_dictionary/command.h"
#include "accel/niri/keybinds/hyprland_cheatsheet.h"
#include "accel/niri/keybinds/niri_cheatsheet.h"
#include "accel/palette/kozra/cli.h"
#include "accel/palette/material/entry.h"
#include "accel/palette/material/probe.h"
#include "accel/session/mpvwait/mpvwait.h"
#include "accel/niri/niriconfig/cli.h"
#include "accel/theming/opencode/cli.h"
#include "accel/telemetry/osk/osk.h"
#include "accel/theming/pear/pear.h"
#include "accel/session/prewarm/vfs.h"
#include "accel/palette/publication/material_publish.h"
#include "accel/palette/publication/preset.h"
#include "accel/palette/publication/wallpaper_folders.h"
#include "accel/vision/region/command.h"
#include "accel/vision/region/probe.h"
#include "accel/telemetry/screen_time/screen_time.h"
#include "accel/theming/sddm/sddm.h"
#include "accel/telemetry/sensors/resources.h"
#include "accel/telemetry/sensors/sensors.h"
#include "accel/study/study/study.h"
#include "accel/theming/spicetify/spicetify.h"
#include "accel/palette/switchwall/command.h"
#include "accel/theming/system_fonts/system_fonts.h"
#include "accel/palette/switchwall/upscale.h"
#include "accel/theming/system24/command.h"
#include "accel/theming/terminals/cli.h"
#include "accel/media/thumbgen/batch.h"
#include "accel/media/thumbgen/playback.h"
#include "accel/media/thumbgen/still.h"
#include "accel/media/voice/voice.h"
#include "accel/theming/vscode/cli.h"
#include "accel/music/ytrate/ytrate.h"
#include "accel/theming/zed/theme.h"
#include "base/output.h"

namespace nexil_accel {

namespace {

// The accelerator's own diagnostic words: output that could not be
// written is a failure, status 1 unless the word failed already.
template <Handler H>
int checked_output(Args args) {
  // The handler is a template argument and not a run-time value, so each instantiation is an
  // ordinary function with the handler's own signature and can stand in a constexpr table row. A
  // wrapper that stored the handler in a member or a capture could not be turned into such a plain
  // function. The handler has to run first, because the checks below are about the output it
  // produced.
  int status = H(args);
  // Both output checks are needed. Text may sit in a buffer until the flush, so a full disk can
  // show up only there; an earlier write may have failed already, which a later flush need not
  // report. The order matters too: the status comes last in the condition, so the flush happens
  // even when the word has failed. Testing the status first would skip the flush for such a word.
  // Results: status 0 with a failed flush gives 1, status 0 with clean output gives 0.
  if ((base::flush_stdout() != 0 || base::stdout_error() != 0) && status == 0) return 1;
  // A status other than 0 passes through unchanged even if the output failed as well, so a word
  // that returned 3 still ends with 3 and its own reason for failing is not hidden behind a
  // general 1.
  return status;
}

// Names a program can be called by, each with its handler. A script's name is listed with and
// without its .py or .sh ending where both are accepted, and such rows must agree in all other
// fields; the two daemons have a third spelling. Every handler here also has a row in kWords with
// the same Passes and Exit values, so a change to one table has to be repeated in the other or the
// two ways of calling differ. The zed and vscode generators are the only rows with
// ProgramPathRest. The sensor, plugin, widget and icon theme rows use Exit::Zero.
constexpr Alias kAliases[] = {
    {"generate_colors_material", accel::material::run_cli, Passes::Rest, Exit::Status},
    {"generate_colors_material.py", accel::material::run_cli, Passes::Rest, Exit::Status},
    {"nexil-kozra", accel::kozra::run_command, Passes::Rest, Exit::Status},
    {"thumbgen", accel::thumbgen::cmd_thumbgen, Passes::Rest, Exit::Status},
    {"thumbgen.py", accel::thumbgen::cmd_thumbgen, Passes::Rest, Exit::Status},
    {"generate_terminal_configs", accel::terminals::run_cli, Passes::Rest, Exit::Status},
    {"nexil-zed-themegen", accel::app_theming::zed_themegen, Passes::ProgramPathRest, Exit::Status},
    {"least_busy_region", accel::region::cmd_region, Passes::Rest, Exit::Status},
    {"least_busy_region.py", accel::region::cmd_region, Passes::Rest, Exit::Status},
    {"claude_code_theme", accel::claude_theme::run_cli, Passes::Rest, Exit::Status},
    {"nexil-system24-themegen", accel::system24::run_cli, Passes::Rest, Exit::Status},
    {"nexil-opencode-themegen", accel::opencode::run_cli, Passes::Rest, Exit::Status},
    {"nexil-vscode-themegen", accel::app_theming::vscode_themegen, Passes::ProgramPathRest, Exit::Status},
    {"detect_sensors", accel::sensors::cmd_detect_sensors, Passes::Rest, Exit::Zero},
    {"detect_sensors.py", accel::sensors::cmd_detect_sensors, Passes::Rest, Exit::Zero},
    {"resolve_audio_source", accel::helpers::run_resolve_audio_source_cli, Passes::Rest, Exit::Status},
    {"resolve_audio_source.py", accel::helpers::run_resolve_audio_source_cli, Passes::Rest, Exit::Status},
    {"clipboard-store", accel::helpers::run_clipboard_store_cli, Passes::Rest, Exit::Status},
    {"clipboard-store.py", accel::helpers::run_clipboard_store_cli, Passes::Rest, Exit::Status},
    {"extract_cover_colors", accel::helpers::cmd_extract_cover_colors, Passes::Rest, Exit::Status},
    {"extract_cover_colors.py", accel::helpers::cmd_extract_cover_colors, Passes::Rest, Exit::Status},
    {"scan-plugins", accel::apps::cmd_scan_plugins, Passes::Rest, Exit::Zero},
    {"scan-plugins.py", accel::apps::cmd_scan_plugins, Passes::Rest, Exit::Zero},
    {"scan-widgets", accel::apps::cmd_scan_widgets, Passes::Rest, Exit::Zero},
    {"scan-widgets.sh", accel::apps::cmd_scan_widgets, Passes::Rest, Exit::Zero},
    {"dev-hot-reload", accel::daemons::cmd_dev_hot_reload, Passes::Rest, Exit::Status},
    {"dev_hot_reload", accel::daemons::cmd_dev_hot_reload, Passes::Rest, Exit::Status},
    {"dev_hot_reload.py", accel::daemons::cmd_dev_hot_reload, Passes::Rest, Exit::Status},
    {"keyboard-lock-daemon", accel::daemons::cmd_keyboard_lock_daemon, Passes::Rest, Exit::Status},
    {"keyboard_lock_state_daemon", accel::daemons::cmd_keyboard_lock_daemon, Passes::Rest, Exit::Status},
    {"keyboard_lock_state_daemon.py", accel::daemons::cmd_keyboard_lock_daemon, Passes::Rest, Exit::Status},
    {"icon-theme-for-mode", accel::apps::cmd_icon_theme, Passes::Rest, Exit::Zero},
    {"icon-theme-for-mode.sh", accel::apps::cmd_icon_theme, Passes::Rest, Exit::Zero},
};

// The words given as an argument, each with its handler. Passes has to fit what the handler reads:
// cmd_fuzzy_apps takes its query from the first argument and so needs Rest, while cmd_bench
// ignores its arguments and is listed with Nothing. Several handlers have two words, such as
// region and least-busy-region, and those pairs must keep the same settings. The rows marked
// hidden are grouped at the end, but the mark is only a comment: no field of the row carries it.
// The two probes are the only rows wrapped in checked_output; a bare handler reports just its own
// status.
constexpr Word kWords[] = {
    {"preset-publish", accel::publication::preset_cli, Passes::Rest, Exit::Status},
    {"material-publish", accel::publication::material_cli, Passes::Rest, Exit::Status},
    {"material-colors", accel::material::run_cli, Passes::Rest, Exit::Status},
    {"scan-wallpaper-folders", accel::publication::wallpaper_folders::run_cli, Passes::Rest, Exit::Status},
    {"wallpaper-paths", accel::publication::wallpaper_folders::run_paths, Passes::Rest, Exit::Status},
    {"switchwall-native", accel::switchwall::run_cli, Passes::Rest, Exit::Status},
    {"applycolor-native", accel::app_theming::run_cli, Passes::Rest, Exit::Status},
    {"apply-targets-native", accel::app_theming::apply_targets_cli, Passes::Rest, Exit::Status},
    {"app-target-native", accel::app_theming::app_target_cli, Passes::Rest, Exit::Status},
    {"editor-target-native", accel::app_theming::editor_target_cli, Passes::Rest, Exit::Status},
    {"system24-themegen", accel::system24::run_cli, Passes::Rest, Exit::Status},
    {"claude-code-theme", accel::claude_theme::run_cli, Passes::Rest, Exit::Status},
    {"ini-set", accel::inifile::run_cli, Passes::Rest, Exit::Status},
    {"pear-css-inject", accel::pear::run_cli, Passes::Rest, Exit::Status},
    {"sddm-sync", accel::sddm::run_cli, Passes::Rest, Exit::Status},
    {"sync-system-fonts-native", accel::system_fonts::system_fonts_cli, Passes::Rest, Exit::Status},
    {"spicetify-reload", accel::spicetify::run_reload, Passes::Rest, Exit::Status},
    {"spicetify-block", accel::spicetify::run_block, Passes::Rest, Exit::Status},
    {"innertube", accel::innertube::run_cli, Passes::Rest, Exit::Status},
    {"lyrics", accel::lyrics::run_cli, Passes::Rest, Exit::Status},
    {"fuzzy-apps", accel::apps::cmd_fuzzy_apps, Passes::Rest, Exit::Zero},
    {"japanese-dictionary", accel::japanese_dictionary::run_cli, Passes::Rest, Exit::Status},
    {"study-decks", accel::study::run_cli, Passes::Rest, Exit::Status},
    {"ytmusic-rate", accel::ytrate::run_cli, Passes::Rest, Exit::Status},
    {"guess-icon", accel::apps::cmd_guess_icon, Passes::Rest, Exit::Zero},
    {"scan-plugins", accel::apps::cmd_scan_plugins, Passes::Rest, Exit::Zero},
    {"scan-widgets", accel::apps::cmd_scan_widgets, Passes::Rest, Exit::Zero},
    {"icon-theme", accel::apps::cmd_icon_theme, Passes::Rest, Exit::Zero},
    {"dev-hot-reload", accel::daemons::cmd_dev_hot_reload, Passes::Rest, Exit::Status},
    {"keyboard-lock-daemon", accel::daemons::cmd_keyboard_lock_daemon, Passes::Rest, Exit::Status},
    {"super-overview-daemon", accel::daemons::cmd_super_overview_daemon, Passes::Nothing, Exit::Status},
    {"zed-themegen", accel::app_theming::zed_themegen, Passes::ProgramPathRest, Exit::Status},
    {"opencode-themegen", accel::opencode::run_cli, Passes::Rest, Exit::Status},
    {"vscode-themegen", accel::app_theming::vscode_themegen, Passes::ProgramPathRest, Exit::Status},
    {"kozra", accel::kozra::run_command, Passes::Rest, Exit::Status},
    {"switch-family", accel::family_switch::run_cli, Passes::Rest, Exit::Status},
    {"jay-config", accel::jay_config::run, Passes::Rest, Exit::Status},
    {"ipc-probe", accel::helpers::cmd_ipc_probe, Passes::Nothing, Exit::Status},
    {"mpv-wait", accel::mpvwait::run_cli, Passes::Rest, Exit::Status},
    {"prewarm", accel::prewarm::cmd_prewarm, Passes::Rest, Exit::Status},
    {"add-plugin", accel::addplugin::run_cli, Passes::Rest, Exit::Status},
    {"discover-provider-models", accel::aimodels::run_cli, Passes::Rest, Exit::Status},
    {"resolve-audio-source", accel::helpers::run_resolve_audio_source_cli, Passes::Rest, Exit::Status},
    {"cava-config", accel::helpers::run_cava_config_cli, Passes::Rest, Exit::Status},
    {"clipboard-store", accel::helpers::run_clipboard_store_cli, Passes::Rest, Exit::Status},
    {"extract-cover-colors", accel::helpers::cmd_extract_cover_colors, Passes::Rest, Exit::Status},
    {"transcribe-audio", accel::voice::run_cli, Passes::Rest, Exit::Status},
    {"niri-config", accel::niriconfig::run_cli, Passes::Rest, Exit::Status},
    {"niri-keybinds", accel::keybinds::run_niri_cli, Passes::Rest, Exit::Status},
    {"hyprland-keybinds", accel::keybinds::run_hyprland_cli, Passes::Rest, Exit::Status},
    {"osk-layout-labels", accel::osk::run_cli, Passes::Rest, Exit::Status},
    {"game-performance-monitor", accel::gameperf::run_cli, Passes::Rest, Exit::Status},
    {"thumbgen-check", accel::thumbgen::check_cli, Passes::Rest, Exit::Status},
    {"thumbgen-one", accel::thumbgen::one_cli, Passes::Rest, Exit::Status},
    {"video-still-native", accel::thumbgen::still_cli, Passes::Rest, Exit::Status},
    {"video-playback-native", accel::thumbgen::playback_cli, Passes::Rest, Exit::Status},
    {"compress-discord", accel::discord_compress::run_cli, Passes::Rest, Exit::Status},
    {"thumbgen", accel::thumbgen::cmd_thumbgen, Passes::Rest, Exit::Status},
    {"terminals", accel::terminals::run_cli, Passes::Rest, Exit::Status},
    {"region", accel::region::cmd_region, Passes::Rest, Exit::Status},
    {"detect-sensors", accel::sensors::cmd_detect_sensors, Passes::Rest, Exit::Zero},
    {"resources", accel::sensors::cmd_resources, Passes::Nothing, Exit::Zero},
    {"screen-time-history", accel::screen_time::run_cli, Passes::Rest, Exit::Status},
    {"bench", accel::bench::cmd_bench, Passes::Nothing, Exit::Zero},
    {"usb-snapshot", accel::devices::usb_snapshot_cli, Passes::Nothing, Exit::Zero},
    {"camera-snapshot", accel::devices::camera_snapshot_cli, Passes::Nothing, Exit::Status},
    {"find-regions", accel::findregions::run_cli, Passes::Rest, Exit::Status},
    {"colors", accel::material::run_cli, Passes::Rest, Exit::Status},  // hidden
    {"generate-terminal-configs", accel::terminals::run_cli, Passes::Rest, Exit::Status},  // hidden
    {"__wallpaper-upscale", accel::switchwall::upscale_cli, Passes::Rest, Exit::Status},  // hidden
    {"thumbnails", accel::thumbgen::cmd_thumbgen, Passes::Rest, Exit::Status},  // hidden
    {"firefox-theme-native", accel::firefox::firefox_cli, Passes::Rest, Exit::Status},  // hidden
    {"__material-probe", checked_output<accel::material::probe>, Passes::Rest, Exit::Status},  // hidden
    {"__region-probe", checked_output<accel::region::probe>, Passes::Rest, Exit::Status},  // hidden
    {"least-busy-region", accel::region::cmd_region, Passes::Rest, Exit::Status},  // hidden
    {"sensors", accel::sensors::cmd_detect_sensors, Passes::Rest, Exit::Zero},  // hidden
};

// Scripts by file name, with nothing but a function: these rows carry no Passes or Exit. Both
// names also occur in kAliases, but with other handlers: there generate_colors_material.py leads
// to material::run_cli and least_busy_region.py to region::cmd_region, here each leads to the
// run_script of its namespace. The two entry points are therefore separate, and a change in how
// one of them treats its arguments or result does not reach the other by itself. A new port needs
// its row here even if an alias of that name exists.
constexpr ScriptPort kPorts[] = {
    {"generate_colors_material.py", accel::material::run_script},
    {"least_busy_region.py", accel::region::run_script},
};

}  // namespace

// The only way to the three tables from outside, since the arrays have internal linkage. Every
// call returns the same object, so callers may keep the reference for as long as the program runs,
// and they can read the rows but not change them.
const Tables& command_tables() {
  // Built on the first call, and the language guarantees that this happens once even if several
  // threads arrive together. The spans take their lengths from the arrays, so a new row needs no
  // count to be updated. They do not own the rows: they stay valid because the arrays have static
  // storage, and an array local to this function without static would leave them dangling. The
  // initialisers follow the member order of Tables.
  static const Tables tables{
      std::span<const Alias>(kAliases),
      std::span<const Word>(kWords),
      std::span<const ScriptPort>(kPorts),
  };
  // Returned by reference, so no call copies the spans.
  return tables;
}

}  // namespace nexil_accel
