// The bridge between the shell's anime panel and an anime player script
// (ani-cli, jerry or curd): `__ani-run` supervises the script in a run
// directory, this program answers as the script's menu (`rofi`: questions
// go to the shell as files) and its player (`nexil-mpv`: mpv with a resume
// point and a socket the shell drives), `__ani-find` names the live run and
// `__ani-detect` the installed tools.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nexil/cmd/common.h"

namespace nexil::cmd {

// Lower case, every run of characters other than a-z and 0-9 one blank,
// trimmed.
std::string aniKey(std::string_view text);

// `bytes` into `path` through a ".ani-<random>" sibling (0600) and a
// rename; the error's text when that failed.
std::optional<std::string> aniAtomic(const std::string& path, std::string_view bytes);

// The last non-blank line of the last 64 KiB of the log, colour codes
// removed and carriage returns read as line ends; empty when none.
std::string aniLastMessage(const std::string& path);

// The first word of the first line whose rest has the expected title's
// key; empty when none has.
std::string aniResumeChoice(const std::vector<std::string>& lines, std::string_view expected);

// Whole seconds to resume the episode at; 0 for none.
long long aniPosition(const std::string& path, std::string_view show, std::string_view episode, double fraction);

// How a child ended, as the run's exit code: 0 for success, its exit
// status, or 1 (a signal, a failure to start).
struct AniChild {
  bool started = false;
  bool exited = false;
  int code = 0;
};
int aniExitCode(const AniChild& child);

int runAni(Args words);
int runAniMenu(Args words);
int runAniMpv(Args words);
int runAniFind(Args words);
int runAniDetect();

std::optional<int> aniRunWord(Args words);
std::optional<int> aniFindWord(Args words);
std::optional<int> aniDetectWord(Args words);

}  // namespace nexil::cmd
