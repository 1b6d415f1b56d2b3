// `__recognize-music`: the playing song, recorded from the sound output
// or the microphone through PulseAudio's tools and identified by songrec
// at intervals, printed as songrec's JSON answer.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nexil/cmd/common.h"

namespace nexil::cmd {

struct SongRecOptions {
  long long interval = 2;
  long long total = 30;
  std::string source = "monitor";
  std::vector<std::string> rest;  // positional words
};

// Go's flag package over the words: the options, or the text it prints
// (an error line, then the usage) with `help` set for -h.
struct SongRecParse {
  std::optional<SongRecOptions> options;
  std::string text;
};
SongRecParse parseSongRecOptions(Args words);

// The PulseAudio source to record from, or why there is none.
std::expected<std::string, std::string> songrecSource(const std::string& type);

// A match: more than 300 bytes, a JSON object whose `matches` is an array.
bool songrecMatch(std::string_view answer);

int runSongRec(Args words);
std::optional<int> recognizeMusicWord(Args words);

}  // namespace nexil::cmd
