// Yomitan dictionary archives into the store: the index and the numbered
// term, term-meta and kanji banks of a ZIP file written in one transaction
// that replaces a dictionary of the same title, all or nothing; the
// download and import of the recommended dictionary; and the plain text of
// structured content.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "accel/study/japanese_dictionary/store.h"
#include "accel/study/japanese_dictionary/value.h"

struct archive;

namespace accel::japanese_dictionary {

// No entry is ever inflated past this many bytes.
inline constexpr std::size_t kMaxEntry = 268435456;

// A ZIP file open for the whole import: its entry names (UTF-8, else read
// as code page 437) in the archive's order, and entries read by position.
class Archive {
 public:
  static Result<Archive> open(const std::string& path);
  Archive(Archive&&) noexcept;
  ~Archive();

  const std::vector<std::string>& names() const { return names_; }
  // The entry's bytes, at most kMaxEntry of them and no more than its
  // header declares ("dictionary bank too large: <name>" beyond either).
  Result<std::string> read(std::size_t index);

 private:
  Archive() = default;
  Result<void> rewind();

  int fd_ = -1;
  ::archive* reader_ = nullptr;
  std::size_t next_ = 0;  // the position of the next header the reader gives
  std::vector<std::string> names_;
};

// An entry's name as text: UTF-8 as it is, anything else as code page 437.
std::string entry_name(std::string_view raw);

// The entry parsed as one JSON document, a leading byte-order mark dropped.
Result<Value> read_bank(Archive& archive, std::size_t index);

// The bank an entry's base name makes: kind 0 terms, 1 term metadata,
// 2 kanji, and its number; none for every other name.
struct BankName {
  int kind;
  std::uint64_t number;
};
std::optional<BankName> bank_name(std::string_view name);

// {"kanji","metadata","ok":true,"revision","terms","title"}.
Result<Value> import_dictionary(Connection& c, const std::string& path);
// The latest Jitendex (or NEXIL_JITENDEX_URL) downloaded into a private
// directory of the cache, imported, and the directory removed.
Result<Value> install_recommended(Connection& c);

// Ruby annotations dropped, strings trimmed, arrays joined by one space.
std::string structured_text(const Value& v);

}  // namespace accel::japanese_dictionary
