// Putting data on the Wayland clipboard (`__clipboard-copy`) through an
// owner process that outlives the command, and adding clipboard images to
// the history (`__clipboard-image-store`). Other helpers copy through
// runClipboardInput with an open file of their own.
#pragma once

#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nexil/cmd/common.h"

namespace nexil::cmd {

struct ClipboardRequest {
  bool primary = false;
  bool screen = false;
  std::string type;                // empty when none was given
  std::vector<std::string> words;  // the text to copy, when any
  std::string error;
};

ClipboardRequest parseClipboard(Args words);

// The image type the first bytes of the data show; empty for anything else.
std::string clipboardMIME(std::string_view first);

// 0, or 1 after "nexil clipboard: <error>". `input` is read (to its end)
// only when neither a capture nor text words are asked for.
int runClipboardInput(Args words, int input);

std::expected<void, std::string> storeClipboardImage(int input, const std::string& runtimeDir, uid_t uid);
int runClipboardImageStore();

std::optional<int> clipboardCopyWord(Args words);
std::optional<int> clipboardImageStoreWord(Args words);

// A new file "<dir>/<prefix><random><suffix>", created exclusively with
// mode 0600 (clipboard content is often a password), open for reading and
// writing.
struct TempFile {
  int fd = -1;
  std::string path;
};
std::expected<TempFile, std::string> createTemp(const std::string& dir, std::string_view prefix,
                                                std::string_view suffix = {});

// Where the window-preview capture and the clipboard-image store meet:
// XDG_RUNTIME_DIR (else /tmp), and the marker there that a capture in
// progress holds.
std::string previewRuntimeDir();
std::string windowPreviewMarker(const std::string& runtimeDir, uid_t uid);

namespace detail {
// The header of a PNG read from the descriptor's offset: the width and
// height, or the error in the words of the Go decoder the shell's tools
// were written against.
std::expected<std::pair<int, int>, std::string> pngConfig(int fd);
}  // namespace detail

}  // namespace nexil::cmd
