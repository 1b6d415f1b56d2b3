// Window previews for the shell's overview (`__window-capture MODE DIR …`):
// one PNG per window in DIR and a `captured <ID>` line for each. On niri the
// window screenshots also land on the clipboard, so the clipboard is saved
// and put back, the pictures are taken out of the clipboard history again,
// and a marker tells the clipboard-image store to drop them meanwhile. On
// other compositors grim captures foreign toplevels, four at a time.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nexil/cmd/common.h"

namespace nexil::cmd {

// A capture's cancellation: readable once SIGINT or SIGTERM came (the
// reading end of a pipe the handler writes); -1 for work no signal stops.
struct PreviewCancel {
  int fd = -1;
  bool cancelled() const;
};

using PreviewDigest = std::array<std::uint8_t, 32>;
using PreviewSet = std::set<PreviewDigest>;

struct PreviewResult {
  int code = 0;
  std::string error;  // printed after "nexil window previews: " when not empty
};

int runWindowCapture(Args words);
PreviewResult captureNiriPreviews(const PreviewCancel& cancel, const std::string& dir, Args args);
PreviewResult captureForeignPreviews(const PreviewCancel& cancel, const std::string& dir, Args args);

// Standard output of `program args…` (argv[0] included) in our own
// environment within 5 s, cut short by the cancellation; or the error.
// `input` is fed to its standard input.
std::expected<std::string, std::string> previewOutput(const PreviewCancel& cancel, const std::string& program,
                                                      const std::vector<std::string>& argv,
                                                      const std::string& input = {});
// False when the cancellation came first.
bool previewSleep(const PreviewCancel& cancel, std::chrono::milliseconds d);

// The windows to capture: all of them without arguments or with any
// `--all`, else the known ids named, once each, in the arguments' order.
std::vector<std::uint64_t> previewWindowIDs(const std::vector<std::uint64_t>& windows, Args args);
// A fresh unused `<dir>/.window-<id>-<random>.part.png` (reserved, then
// freed again).
std::expected<std::string, std::string> previewTemp(const std::string& dir, std::string_view id);
std::optional<PreviewDigest> previewHash(const std::string& path);
// A whole PNG: its header and image header decode and it ends in the empty
// IEND chunk.
bool previewPNG(const std::string& path);

// The clipboard steps of the niri mode.
std::string previewMime(const PreviewCancel& cancel);
std::expected<void, std::string> previewSaveClipboard(const PreviewCancel& cancel, const std::string& path,
                                                      const std::string& mime);
bool previewClipboardMatches(const PreviewCancel& cancel, const PreviewSet& captures);
std::expected<void, std::string> previewRestoreClipboard(const PreviewCancel& cancel, const std::string& mime,
                                                         const std::string& path);
// The id before the first tab of a `cliphist list` line; 0 when it does
// not read.
std::uint64_t previewHistoryID(std::string_view line);
void previewHistoryCleanup(const PreviewCancel& cancel, std::uint64_t mark, const PreviewSet& captures);

// Go's strconv.ParseUint(text, 10, 64).
std::optional<std::uint64_t> previewUint(std::string_view text);

std::optional<int> windowCaptureWord(Args words);

}  // namespace nexil::cmd
