/*
 * Finds a dictionary word in free text. smart_scan() decodes the text, cuts it into runs, and for
 * each start and length asks verify(), which works through the candidates() of that stretch,
 * queries terms() for each and keeps the rows whose word class fits. The first candidate with rows
 * left goes to result_of(), which adds metadata, kanji records and romaji. A match of two or more
 * characters ends the search, while a single character is only held back as a fallback. Offsets
 * and lengths count code points, not bytes.
 */
#include "accel/study/japanese_dictionary/smart_scan.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <vector>

#include "accel/study/japanese_dictionary/lookup.h"
#include "accel/runtime/unitext/text.h"
#include "base/utf8.h"

namespace accel::japanese_dictionary {

namespace {

// Each rule swaps an ending for a dictionary ending and names the class a term must list to be
// accepted. Rules are applied once and not chained, and their order is the order in which
// candidates are tried, so the v1 rows go before the v5 rows. One ending may have several rows:
// "った" can stand for う, つ or る, and the dictionary decides.
constexpr Deinflection kRules[] = {
    {"ませんでした", "る", "polite negative past", "v1"},
    {"ません", "る", "polite negative", "v1"},
    {"ました", "る", "polite past", "v1"},
    {"ます", "る", "polite", "v1"},
    {"なかった", "る", "negative past", "v1"},
    {"ない", "る", "negative", "v1"},
    {"られた", "る", "potential/passive past", "v1"},
    {"られる", "る", "potential/passive", "v1"},
    {"させた", "る", "causative past", "v1"},
    {"させる", "る", "causative", "v1"},
    {"て", "る", "te-form", "v1"},
    {"た", "る", "past", "v1"},
    {"くなかった", "い", "negative past", "adj-i"},
    {"くない", "い", "negative", "adj-i"},
    {"かった", "い", "past", "adj-i"},
    {"いました", "う", "polite", "v5"},
    {"きました", "く", "polite", "v5"},
    {"ぎました", "ぐ", "polite", "v5"},
    {"しました", "す", "polite", "v5"},
    {"ちました", "つ", "polite", "v5"},
    {"にました", "ぬ", "polite", "v5"},
    {"びました", "ぶ", "polite", "v5"},
    {"みました", "む", "polite", "v5"},
    {"りました", "る", "polite", "v5"},
    {"います", "う", "polite", "v5"},
    {"きます", "く", "polite", "v5"},
    {"ぎます", "ぐ", "polite", "v5"},
    {"します", "す", "polite", "v5"},
    {"ちます", "つ", "polite", "v5"},
    {"にます", "ぬ", "polite", "v5"},
    {"びます", "ぶ", "polite", "v5"},
    {"みます", "む", "polite", "v5"},
    {"ります", "る", "polite", "v5"},
    {"わなかった", "う", "negative", "v5"},
    {"かなかった", "く", "negative", "v5"},
    {"がなかった", "ぐ", "negative", "v5"},
    {"さなかった", "す", "negative", "v5"},
    {"たなかった", "つ", "negative", "v5"},
    {"ななかった", "ぬ", "negative", "v5"},
    {"ばなかった", "ぶ", "negative", "v5"},
    {"まなかった", "む", "negative", "v5"},
    {"らなかった", "る", "negative", "v5"},
    {"わない", "う", "negative", "v5"},
    {"かない", "く", "negative", "v5"},
    {"がない", "ぐ", "negative", "v5"},
    {"さない", "す", "negative", "v5"},
    {"たない", "つ", "negative", "v5"},
    {"なない", "ぬ", "negative", "v5"},
    {"ばない", "ぶ", "negative", "v5"},
    {"まない", "む", "negative", "v5"},
    {"らない", "る", "negative", "v5"},
    {"った", "う", "past/te-form", "v5"},
    {"った", "つ", "past/te-form", "v5"},
    {"った", "る", "past/te-form", "v5"},
    {"いた", "く", "past/te-form", "v5"},
    {"いだ", "ぐ", "past/te-form", "v5"},
    {"した", "す", "past/te-form", "v5"},
    {"んだ", "ぬ", "past/te-form", "v5"},
    {"んだ", "ぶ", "past/te-form", "v5"},
    {"んだ", "む", "past/te-form", "v5"},
    {"って", "う", "past/te-form", "v5"},
    {"って", "つ", "past/te-form", "v5"},
    {"って", "る", "past/te-form", "v5"},
    {"いて", "く", "past/te-form", "v5"},
    {"いで", "ぐ", "past/te-form", "v5"},
    {"して", "す", "past/te-form", "v5"},
    {"んで", "ぬ", "past/te-form", "v5"},
    {"んで", "ぶ", "past/te-form", "v5"},
    {"んで", "む", "past/te-form", "v5"},
};

// These match the whole surface, not its ending, and ask for no word class: "して" gives "する", while
// a longer text that ends in "して" does not match here.
constexpr Irregular kIrregular[] = {
    {"しました", "する"}, {"します", "する"}, {"して", "する"},     {"した", "する"},
    {"しない", "する"},   {"しなかった", "する"}, {"きました", "来る"}, {"きます", "来る"},
    {"きた", "来る"},     {"きて", "来る"},   {"こない", "来る"},   {"来ました", "来る"},
    {"来ます", "来る"},   {"来た", "来る"},   {"来て", "来る"},     {"来ない", "来る"},
};

// romaji() looks for two kana before one, so "きゃ" is read as "kya" and not as "kiゃ". The small っ
// has no row, since its sound depends on what follows.
constexpr Romaji kRomaji[] = {
    {"きゃ", "kya"}, {"きゅ", "kyu"}, {"きょ", "kyo"}, {"しゃ", "sha"}, {"しゅ", "shu"}, {"しょ", "sho"},
    {"ちゃ", "cha"}, {"ちゅ", "chu"}, {"ちょ", "cho"}, {"にゃ", "nya"}, {"にゅ", "nyu"}, {"にょ", "nyo"},
    {"ひゃ", "hya"}, {"ひゅ", "hyu"}, {"ひょ", "hyo"}, {"みゃ", "mya"}, {"みゅ", "myu"}, {"みょ", "myo"},
    {"りゃ", "rya"}, {"りゅ", "ryu"}, {"りょ", "ryo"}, {"ぎゃ", "gya"}, {"ぎゅ", "gyu"}, {"ぎょ", "gyo"},
    {"じゃ", "ja"},  {"じゅ", "ju"},  {"じょ", "jo"},  {"びゃ", "bya"}, {"びゅ", "byu"}, {"びょ", "byo"},
    {"ぴゃ", "pya"}, {"ぴゅ", "pyu"}, {"ぴょ", "pyo"},
    {"あ", "a"},     {"い", "i"},     {"う", "u"},     {"え", "e"},     {"お", "o"},
    {"か", "ka"},    {"き", "ki"},    {"く", "ku"},    {"け", "ke"},    {"こ", "ko"},
    {"さ", "sa"},    {"し", "shi"},   {"す", "su"},    {"せ", "se"},    {"そ", "so"},
    {"た", "ta"},    {"ち", "chi"},   {"つ", "tsu"},   {"て", "te"},    {"と", "to"},
    {"な", "na"},    {"に", "ni"},    {"ぬ", "nu"},    {"ね", "ne"},    {"の", "no"},
    {"は", "ha"},    {"ひ", "hi"},    {"ふ", "fu"},    {"へ", "he"},    {"ほ", "ho"},
    {"ま", "ma"},    {"み", "mi"},    {"む", "mu"},    {"め", "me"},    {"も", "mo"},
    {"や", "ya"},    {"ゆ", "yu"},    {"よ", "yo"},
    {"ら", "ra"},    {"り", "ri"},    {"る", "ru"},    {"れ", "re"},    {"ろ", "ro"},
    {"わ", "wa"},    {"を", "o"},     {"ん", "n"},
    {"が", "ga"},    {"ぎ", "gi"},    {"ぐ", "gu"},    {"げ", "ge"},    {"ご", "go"},
    {"ざ", "za"},    {"じ", "ji"},    {"ず", "zu"},    {"ぜ", "ze"},    {"ぞ", "zo"},
    {"だ", "da"},    {"ぢ", "ji"},    {"づ", "zu"},    {"で", "de"},    {"ど", "do"},
    {"ば", "ba"},    {"び", "bi"},    {"ぶ", "bu"},    {"べ", "be"},    {"ぼ", "bo"},
    {"ぱ", "pa"},    {"ぴ", "pi"},    {"ぷ", "pu"},    {"ぺ", "pe"},    {"ぽ", "po"},
};

constexpr std::u32string_view kLeadingPunctuation = U"、。！？!?「」『』（）()【】";

using Chars = std::u32string;

Chars decode(std::string_view text) {
  Chars out;
  for (std::size_t i = 0; i < text.size();) out += base::utf8::next(text, i, base::utf8::Replace::MaximalSubpart);
  return out;
}

std::string encode(std::u32string_view chars) {
  std::string out;
  for (char32_t cp : chars) base::utf8::append(out, cp);
  return out;
}

// Built once on first use. The keys and values are views into kRomaji, which lives as long as the
// program.
const std::unordered_map<std::string_view, std::string_view>& romaji_map() {
  static const auto map = [] {
    std::unordered_map<std::string_view, std::string_view> m;
    for (const auto& r : kRomaji) m.emplace(r.kana, r.romaji);
    return m;
  }();
  return map;
}

struct Candidate {
  std::string text;
  std::string_view label, word_class;
};

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// The surface itself comes first with no class, so a form that has its own entry wins over an
// undone ending. "食べました" gives itself, "食べる" (v1), "食べましる" (v1) and "食べます" (v5); a form that no
// term matches drops out in verify(). A text already listed keeps its first label and class.
std::vector<Candidate> candidates(const std::string& surface) {
  std::vector<Candidate> out;
  auto add = [&](std::string text, std::string_view label, std::string_view word_class) {
    for (const auto& c : out)
      if (c.text == text) return;
    out.push_back({std::move(text), label, word_class});
  };
  add(surface, "", "");
  for (const auto& rule : kRules) {
    // At least one character must stay before the ending.
    if (surface.size() > rule.ending.size() && ends_with(surface, rule.ending)) {
      add(surface.substr(0, surface.size() - rule.ending.size()) + std::string(rule.replacement), rule.label,
          rule.word_class);
    }
  }
  for (const auto& irregular : kIrregular) {
    if (surface == irregular.form) add(std::string(irregular.dictionary_form), "irregular", "");
  }
  return out;
}

bool has_rule(const Value& record, std::string_view word_class) {
  const Value* rules = record.get("rules");
  if (!rules || !rules->is_array()) return false;
  return std::any_of(rules->items().begin(), rules->items().end(),
                     [&](const Value& r) { return r.is_string() && r.str() == word_class; });
}

// A missing or null score counts as 0; null is what term_record() gives for a non-finite one.
double score_key(const Value& record) {
  const Value* s = record.get("score");
  if (!s || s->kind() != Value::Kind::Number) return 0;
  const auto& n = s->number();
  switch (n.form) {
    case jsonvalue::Number::Form::Unsigned: return static_cast<double>(n.u);
    case jsonvalue::Number::Form::Signed: return static_cast<double>(n.i);
    case jsonvalue::Number::Form::Double: return n.f;
    default: return 0;
  }
}

// IEEE 754's total order, which puts -0 before +0 and orders NaNs too.
std::int64_t total_order_key(double d) {
  std::int64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  // For a negative number the shifts make a mask of the low 63 bits, and flipping those makes
  // larger magnitudes compare lower, so -2 comes below -1; a positive number gets a zero mask. The
  // key of -0 is -1 and that of +0 is 0.
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

struct Found {
  Candidate candidate;
  Array records;
};

// Tries the candidates in order and stops at the first with a record left after the class check,
// so the results of different endings are not mixed. The limit applies to the rows fetched, before
// that check. Nothing found is an empty optional; an error means that a lookup failed.
Result<std::optional<Found>> verify(Connection& c, const std::string& surface, std::int64_t limit) {
  for (auto& cand : candidates(surface)) {
    auto rows = terms(c, cand.text, limit, true);
    if (!rows) return std::unexpected(rows.error());
    Array kept;
    for (auto& r : *rows)
      if (cand.word_class.empty() || has_rule(r, cand.word_class)) kept.push_back(std::move(r));
    if (kept.empty()) continue;
    // Sorting by score replaces the written-before-read order of terms(); being stable, it keeps
    // that order among equal scores.
    std::stable_sort(kept.begin(), kept.end(), [](const Value& a, const Value& b) {
      return total_order_key(score_key(a)) > total_order_key(score_key(b));
    });
    return std::optional<Found>(Found{std::move(cand), std::move(kept)});
  }
  return std::optional<Found>();
}

// The records must not be empty, which verify() guarantees, because the first one gives the
// reading. Metadata and kanji are looked up for the matched dictionary form, not for the surface.
Result<Value> result_of(Connection& c, std::string_view query, const std::string& segment, std::size_t offset,
                        const std::string& surface, std::size_t consumed, Found found) {
  auto meta = metadata(c, found.candidate.text);
  if (!meta) return std::unexpected(meta.error());
  auto kanji_records = kanji(c, found.candidate.text);
  if (!kanji_records) return std::unexpected(kanji_records.error());
  const Value* first_reading = found.records.front().get("reading");
  std::string reading = first_reading && first_reading->is_string() ? first_reading->str() : found.candidate.text;
  Object o;
  o["consumed"] = integer(static_cast<std::int64_t>(consumed));
  o["deinflection"] = std::string(found.candidate.label);
  o["kanji"] = std::move(*kanji_records);
  o["matched"] = found.candidate.text;
  o["metadata"] = std::move(*meta);
  o["query"] = std::string(query);
  // Made before the reading is moved away on the next line.
  o["romaji"] = romaji(reading);
  o["reading"] = std::move(reading);
  o["segment"] = segment;
  o["segmentOffset"] = integer(static_cast<std::int64_t>(offset));
  o["surface"] = surface;
  o["terms"] = std::move(found.records);
  return Value(std::move(o));
}

// Has the keys of a match except "segment" and "segmentOffset", as there is no segment to name.
Value empty_result(std::string_view query) {
  Object o;
  o["consumed"] = integer(0);
  o["deinflection"] = "";
  o["kanji"] = Array{};
  o["matched"] = "";
  o["metadata"] = empty_metadata();
  o["query"] = std::string(query);
  o["reading"] = "";
  o["romaji"] = "";
  o["surface"] = "";
  o["terms"] = Array{};
  return Value(std::move(o));
}

bool is_space_or_tab(char32_t cp) { return cp == U' ' || cp == U'\t'; }

}  // namespace

std::span<const Deinflection> deinflection_rules() { return kRules; }
std::span<const Irregular> irregular_forms() { return kIrregular; }
std::span<const Romaji> romaji_table() { return kRomaji; }

// Hiragana, katakana, the ideographs from U+4E00 to U+9FAF, 々, 〆 and the long-vowel mark ー. The
// middle dot ・ (U+30FB) falls between the ranges, so it splits a run, as do 、 and 。.
bool is_japanese(char32_t cp) {
  return (cp >= 0x3041 && cp <= 0x3096) || (cp >= 0x30A1 && cp <= 0x30FA) || (cp >= 0x4E00 && cp <= 0x9FAF) ||
         (cp >= 0x3005 && cp <= 0x3006) || cp == 0x30FC;
}

std::string romaji(std::string_view reading) {
  Chars chars = decode(reading);
  // Katakana sit 0x60 above their hiragana, so カ (U+30AB) becomes か (U+304B) and one table serves
  // both. ヷ to ヺ have no such partner and stay as they are.
  for (char32_t& cp : chars)
    if (cp >= 0x30A1 && cp <= 0x30F6) cp -= 0x60;
  const auto& table = romaji_map();
  std::string out;
  bool doubling = false;
  std::size_t i = 0;
  while (i < chars.size()) {
    // A run of っ counts as one, and a run at the very end adds nothing.
    if (chars[i] == U'っ') {
      while (i < chars.size() && chars[i] == U'っ') ++i;
      if (i == chars.size()) break;
      doubling = true;
    }
    std::string taken;
    if (chars.size() - i >= 2) {
      auto it = table.find(encode(std::u32string_view(chars).substr(i, 2)));
      if (it != table.end()) {
        taken = it->second;
        i += 2;
      }
    }
    if (taken.empty()) {
      std::string one = encode(std::u32string_view(chars).substr(i, 1));
      auto it = table.find(one);
      taken = it != table.end() ? std::string(it->second) : one;
      ++i;
    }
    // The first letter of the next syllable is written twice: "きって" gives "kitte" and "まっちゃ" gives
    // "maccha". Before a character that is no letter the doubling waits, so "っ、か" gives "、kka".
    if (doubling) {
      std::size_t k = 0;
      const char32_t first = base::utf8::next(taken, k, base::utf8::Replace::MaximalSubpart);
      if (unitext::is_alphabetic(first)) {
        out.append(taken, 0, k);
        doubling = false;
      }
    }
    out += taken;
  }
  return out;
}

Result<Value> smart_scan(Connection& c, std::string_view text, std::int64_t limit, std::int64_t max_chars) {
  const Chars input = decode(text);
  // Spaces and tabs between two Japanese characters join them.
  Chars joined;
  for (std::size_t i = 0; i < input.size();) {
    // A run of blanks goes only when both neighbours are Japanese: "食 べる" becomes "食べる", while the
    // blank in "食 a" is copied. Without this, a word broken by spacing would be cut in two below.
    if (is_space_or_tab(input[i]) && !joined.empty() && is_japanese(joined.back())) {
      std::size_t j = i;
      while (j < input.size() && is_space_or_tab(input[j])) ++j;
      if (j < input.size() && is_japanese(input[j])) {
        i = j;
        continue;
      }
      joined.append(input, i, j - i);
      i = j;
      continue;
    }
    joined += input[i++];
  }
  std::vector<Chars> segments;
  for (std::size_t i = 0; i < joined.size();) {
    if (!is_japanese(joined[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < joined.size() && is_japanese(joined[j])) ++j;
    segments.emplace_back(joined, i, j - i);
    i = j;
  }
  // Text without Japanese characters becomes one segment after trimming: "「abc " is scanned as
  // "abc". The back loses only white space, not punctuation.
  if (segments.empty()) {
    std::size_t begin = 0, end = input.size();
    while (begin < end && (unitext::is_white_space(input[begin]) ||
                           kLeadingPunctuation.find(input[begin]) != std::u32string_view::npos))
      ++begin;
    while (end > begin && unitext::is_white_space(input[end - 1])) --end;
    if (begin == end) return empty_result(text);
    segments.emplace_back(input, begin, end - begin);
  }
  // A negative maximum becomes 0, which empties every segment, so the loops do nothing and the
  // empty result comes back.
  const std::size_t cap = static_cast<std::size_t>(std::max<std::int64_t>(max_chars, 0));
  std::optional<Value> fallback;
  for (const Chars& whole : segments) {
    const Chars segment = whole.substr(0, cap);
    const std::size_t n = segment.size();
    const std::string segment_text = encode(segment);
    // Earlier starts go first and, at each start, longer stretches. Five characters make up to 15
    // stretches, each with a query per candidate tried, so max_chars bounds the work. The offset
    // counts from the start of the segment, not of the text.
    for (std::size_t s = 0; s < n; ++s) {
      for (std::size_t l = n - s; l >= 1; --l) {
        // One single-character match is enough, so once it is held, later single characters are
        // not looked up.
        if (l == 1 && fallback) break;
        const std::string surface = encode(std::u32string_view(segment).substr(s, l));
        auto found = verify(c, surface, limit);
        if (!found) return std::unexpected(found.error());
        if (!*found) continue;
        auto result = result_of(c, text, segment_text, s, surface, l, std::move(**found));
        if (!result) return result;
        // Two or more characters end the scan at once, even when a later stretch would be longer.
        if (l >= 2) return result;
        fallback = std::move(*result);
        break;
      }
    }
  }
  if (fallback) return std::move(*fallback);
  return empty_result(text);
}

}  // namespace accel::japanese_dictionary
