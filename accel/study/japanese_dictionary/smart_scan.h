// The first dictionary word of a piece of Japanese text: the text cut into
// runs of Japanese characters, the longest stretch at each position tried
// first, common verb and adjective endings undone by a fixed rule table,
// and a deinflected form accepted only for a term of the right word class.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "accel/study/japanese_dictionary/store.h"
#include "accel/study/japanese_dictionary/value.h"

namespace accel::japanese_dictionary {

struct Deinflection {
  std::string_view ending, replacement, label, word_class;
};
struct Irregular {
  std::string_view form, dictionary_form;
};
struct Romaji {
  std::string_view kana, romaji;
};

std::span<const Deinflection> deinflection_rules();
std::span<const Irregular> irregular_forms();
// The pairs first, then the single kana.
std::span<const Romaji> romaji_table();

bool is_japanese(char32_t cp);
std::string romaji(std::string_view reading);

Result<Value> smart_scan(Connection& c, std::string_view text, std::int64_t limit, std::int64_t max_chars);

}  // namespace accel::japanese_dictionary
