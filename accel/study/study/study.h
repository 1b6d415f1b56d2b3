// nexil-accel study-decks: a short catalogue of ready-made Anki decks for
// learning Japanese, and the newest release of one fetched from its
// upstream repository into the user's download folder.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "accel/runtime/jsonvalue/json.h"

namespace accel::study {

struct Deck {
  std::string_view id, title, study_language, base_language;
  std::string_view owner_setting, name;  // the repository: the owner's build setting, its name
  std::string_view description, license_note;
  std::vector<std::string_view> asset_prefer;
};

std::span<const Deck> catalogue();
// "<owner>/<name>".
std::string repo(const Deck& deck);
// {"decks":[…],"ok":true}.
jsonvalue::Value list_document();

// The user's download folder: user-dirs.dirs' XDG_DOWNLOAD_DIR, else
// <HOME>/Downloads.
std::string download_dir();

// The result document; failures are results with "ok": false.
jsonvalue::Value download(const Deck& deck, bool open);

int run_cli(std::span<const std::string> args);

}  // namespace accel::study
