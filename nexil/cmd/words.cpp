/*
 * Turns the first word of the command line into a call of the function that handles it. The pairs
 * sit in one constant array, ordered by name and checked while compiling. dispatchWord searches
 * that array and passes the argument list to the handler it finds, whose result goes straight back
 * to the caller. An empty result is different from a status: it says that the line has not been
 * dealt with here. Nothing in the table changes at run time, so a new command needs a row in its
 * proper place and the header that declares its handler.
 */
#include "nexil/cmd/words.h"

#include <array>

#include "nexil/cmd/ai_request.h"
#include "nexil/cmd/ani.h"
#include "nexil/cmd/animecover.h"
#include "nexil/cmd/bind.h"
#include "nexil/cmd/catalog_services.h"
#include "nexil/cmd/browser.h"
#include "nexil/cmd/channel.h"
#include "nexil/cmd/cleanup_orphans.h"
#include "nexil/cmd/clipboard.h"
#include "nexil/cmd/cliphist.h"
#include "nexil/cmd/cli.h"
#include "nexil/cmd/commands.h"
#include "nexil/cmd/completions.h"
#include "nexil/cmd/compositor.h"
#include "nexil/cmd/deps.h"
#include "nexil/cmd/dev_audit.h"
#include "nexil/cmd/easyeffects.h"
#include "nexil/cmd/doctor.h"
#include "nexil/cmd/find.h"
#include "nexil/cmd/gemini.h"
#include "nexil/cmd/has_command.h"
#include "nexil/cmd/hub.h"
#include "nexil/cmd/install.h"
#include "nexil/cmd/ipc.h"
#include "nexil/cmd/launch_actions.h"
#include "nexil/cmd/lifecycle.h"
#include "nexil/cmd/logs.h"
#include "nexil/cmd/look.h"
#include "nexil/cmd/man.h"
#include "nexil/cmd/media_services.h"
#include "nexil/cmd/ocr.h"
#include "nexil/cmd/open.h"
#include "nexil/cmd/plugin_entries.h"
#include "nexil/cmd/private_file.h"
#include "nexil/cmd/hook.h"
#include "nexil/cmd/record.h"
#include "nexil/cmd/recorder.h"
#include "nexil/cmd/run_compositor.h"
#include "nexil/cmd/run.h"
#include "nexil/cmd/runtime_actions.h"
#include "nexil/cmd/service.h"
#include "nexil/cmd/session_handoff.h"
#include "nexil/cmd/setup.h"
#include "nexil/cmd/songrec.h"
#include "nexil/cmd/theme.h"
#include "nexil/cmd/status.h"
#include "nexil/cmd/update.h"
#include "nexil/cmd/wallpaper.h"
#include "nexil/cmd/wallpaper_backend.h"
#include "nexil/cmd/webengine.h"
#include "nexil/cmd/window.h"
#include "nexil/cmd/window_actions.h"
#include "nexil/cmd/window_capture.h"

namespace nexil::cmd {

namespace {

// The rows stand in byte order, so a new word goes where its bytes put it. An underscore (0x5F)
// sorts before the small letters (0x61 and up), which puts the `__` helpers ahead of `backup`. A
// hyphen (0x2D) sorts before letters too, so `__record-voice` precedes `__recorder-pids`, and a
// word precedes its own extensions, as `kill` does `kill-dialog`. Several words may name one
// handler: `start`, `stop`, `restart` and `kill` share lifecycleWord, which finds the word that
// was typed in its arguments.
constexpr auto kWords = std::to_array<Word>({
    {"__ai-request", aiRequestWord},
    {"__ani-detect", aniDetectWord},
    {"__ani-find", aniFindWord},
    {"__ani-run", aniRunWord},
    {"__anime-cover", animeCoverWord},
    {"__awww", awwwWord},
    {"__clipboard-copy", clipboardCopyWord},
    {"__clipboard-image-store", clipboardImageStoreWord},
    {"__cliphist", cliphistWord},
    {"__commands", commandsWord},
    {"__complete", completeWord},
    {"__compositor-install", compositorInstallWord},
    {"__compositor-login", compositorLoginWord},
    {"__compositor-settings", compositorSettingsWord},
    {"__compositor-sync", compositorSyncWord},
    {"__easyeffects-eq", easyEffectsWord},
    {"__exec-at", execAtWord},
    {"__gemini-categorize-wallpaper", geminiWallpaperWord},
    {"__gemini-translate", geminiTranslateWord},
    {"__has-command", hasCommandWord},
    {"__hook", hookWatchWord},
    {"__keyring-lookup", keyringLookupWord},
    {"__keyring-unlock", keyringUnlockWord},
    {"__launch-app", launchAppWord},
    {"__launch-privileged-gui", privilegedGUIWord},
    {"__media-browser-key", mediaBrowserKeyWord},
    {"__media-probe", mediaProbeWord},
    {"__media-with-cookies", mediaWithCookiesWord},
    {"__ocr", ocrWord},
    {"__open-directory", openDirectoryWord},
    {"__package-catalog", packageCatalogWord},
    {"__package-terminal", packageTerminalWord},
    {"__parent-bound", parentBoundWord},
    {"__plugin-entries", pluginEntriesWord},
    {"__power", powerWord},
    {"__private-file", privateFileWord},
    {"__recognize-music", recognizeMusicWord},
    {"__record", recordWord},
    {"__record-gsr", recordWord},
    {"__record-voice", recordVoiceWord},
    {"__recorder-gsr-pids", recorderListWord},
    {"__recorder-pids", recorderListWord},
    {"__session-handoff", sessionHandoffWord},
    {"__set-avatar", setAvatarWord},
    {"__void-graphics", voidPreflightWord},
    {"__void-release-profile", voidPreflightWord},
    {"__web-wallpaper-runner", webWallpaperRunnerWord},
    {"__web-wallpaper-stop", webWallpaperStopWord},
    {"__window-capture", windowCaptureWord},
    {"__xembed-proxy", xembedProxyWord},
    {"__yt-dlp", ytDlpWord},
    {"backup", backupWord},
    {"bind", bindWord},
    {"browser", browserWord},
    {"channel", channelWord},
    {"cleanup-orphans", cleanupOrphansWord},
    {"cli", cliWord},
    {"close-window", closeWindowWord},
    {"colorpicker", colorpickerWord},
    {"completions", completionsWord},
    {"compositor", compositorWord},
    {"config", configWord},
    {"deps", depsWord},
    {"dev", devWord},
    {"doctor", doctorWord},
    {"ferrow-settings-window", windowWord},
    {"find", findWord},
    {"hook", hookWord},
    {"hub", hubWord},
    {"info", infoWord},
    {"install", installWord},
    {"ipc", ipcWord},
    {"kill", lifecycleWord},
    {"kill-dialog", windowWord},
    {"logs", logsWord},
    {"look", lookWord},
    {"man", manWord},
    {"my-changes", myChangesWord},
    {"open", openWord},
    {"path", pathWord},
    {"reinstall", setupScriptWord},
    {"repair", repairWord},
    {"restart", lifecycleWord},
    {"rollback", rollbackWord},
    {"run", runWord},
    {"service", serviceWord},
    {"settings", openWord},
    {"settings-window", windowWord},
    {"setup", setupWord},
    {"start", lifecycleWord},
    {"status", statusCommandWord},
    {"stop", lifecycleWord},
    {"terminal", terminalWord},
    {"theme", themeWord},
    {"uninstall", setupScriptWord},
    {"update", updateWord},
    {"version", versionCommandWord},
    {"wallpaper", wallpaperWord},
    {"webengine", webengineWord},
    {"welcome", windowWord},
});

// Makes a misplaced row a build error. Without this check the mistake could go unnoticed until run
// time, since a lookup that counts on the order can miss a row that is there.
static_assert(sortedByName(kWords));

}  // namespace

// The span views an array with static storage, so a caller may keep it as long as the program
// runs; the rows are not copied.
std::span<const Word> words() { return kWords; }

std::optional<int> dispatchWord(Args args) {
  // Has to come before the lookup, which reads args[0].
  if (args.empty()) return std::nullopt;
  const Word* word = findWord(kWords, args[0]);
  // An unknown word must not come back as 0, which would read as a handler that ran and succeeded.
  if (!word) return std::nullopt;
  // The handler gets the list whole, with its own word still at args[0]; the `cli` table differs,
  // as runCliWith strips the word first. For `nexil stop` the handler sees "stop" at index 0, and
  // its options would start at index 1.
  return word->run(args);
}

}  // namespace nexil::cmd
