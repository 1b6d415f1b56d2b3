// Small jobs of the running shell that run an outside program: the
// shell's keyring entry read and the keyring unlocked, a short voice clip
// recorded, the preferred yt-dlp (whose choice the media probe shares)
// and a graphical program started with administrator rights.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "nexil/cmd/common.h"

namespace nexil::cmd {

// The private `<data dir>/nexil/yt-dlp/yt-dlp` when it is an executable
// file, else `yt-dlp` on PATH.
std::expected<std::string, std::string> ytDlpExecutable();

// Becomes yt-dlp; 127 when there is none, 126 when it cannot be run.
int runYtDlp(Args words);

// The account picture set through AccountsService: the image itself when
// it is a PNG or JPEG of at most 1 MiB, else a shrunk copy; with
// `checkOnly` the account object is only found and printed.
std::expected<void, std::string> setAvatar(const std::string& image, long long size, bool checkOnly);
int runSetAvatar(Args words);

// Whether the login keyring answers that it is unlocked.
bool keyringUnlocked();
// 0 with the value, 1 "not found", 2 "locked".
int runKeyringLookup();
// 0 when the keyring daemon was restarted unlocked, else 1.
int runKeyringUnlock();
int runVoiceRecord(Args words);
int runPrivilegedGUI(Args words);

std::optional<int> ytDlpWord(Args words);
std::optional<int> setAvatarWord(Args words);
std::optional<int> keyringLookupWord(Args words);
std::optional<int> keyringUnlockWord(Args words);
std::optional<int> recordVoiceWord(Args words);
std::optional<int> privilegedGUIWord(Args words);

}  // namespace nexil::cmd
