// Regular expressions with Python's meaning of \s (PCRE2, UTF and Unicode
// properties), and re.sub() with Python's replacement templates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accel/runtime/pyrt/exc.h"

struct pcre2_real_code_8;

namespace accel::pyrt {

// One match: byte offsets into the searched text.
class Match {
 public:
  Match(std::string_view subject, std::vector<std::size_t> offsets)
      : subject_(subject), offsets_(std::move(offsets)) {}
  std::size_t start(int group = 0) const { return offsets_[2 * static_cast<std::size_t>(group)]; }
  std::size_t end(int group = 0) const { return offsets_[2 * static_cast<std::size_t>(group) + 1]; }
  // The text the group captured; none when it took no part in the match.
  std::optional<std::string_view> group(int group = 0) const;
  // Capture groups of the expression (group 0 not counted).
  int groups() const { return static_cast<int>(offsets_.size() / 2) - 1; }

 private:
  std::string_view subject_;
  std::vector<std::size_t> offsets_;
};

// A text searched many times over. On each search the engine checks the
// UTF-8 of everything from the start offset to the end of the text, so a
// scan that searches again after every match costs the rest of the text
// per match; a Subject has its text checked once, here.
class Subject {
 public:
  explicit Subject(std::string_view text);
  std::string_view text() const { return text_; }
  bool valid() const { return valid_; }

 private:
  std::string_view text_;
  bool valid_;
};

class Regex {
 public:
  explicit Regex(std::shared_ptr<pcre2_real_code_8> code);
  // `pattern` and `options` as compiled into `code`, which allows invalid
  // UTF-8 in a subject: the same pattern without that allowance is
  // compiled on the first search of a valid Subject.
  Regex(std::shared_ptr<pcre2_real_code_8> code, std::string pattern, uint32_t options);
  int group_count() const { return groups_; }
  // re.search from byte `pos`; match() is anchored at `pos`.
  std::optional<Match> search(std::string_view text, std::size_t pos = 0) const;
  std::optional<Match> search(const Subject& subject, std::size_t pos = 0) const;
  std::optional<Match> match(std::string_view text, std::size_t pos = 0) const;
  pcre2_real_code_8* code() const { return code_.get(); }

 private:
  // The code that may skip the engine's UTF-8 check, for a search of
  // `subject` from `pos`; none when the check must be made.
  const pcre2_real_code_8* unchecked_code(const Subject& subject, std::size_t pos) const;
  struct ValidOnly {
    std::string pattern;
    uint32_t options;
    std::once_flag once;
    std::shared_ptr<pcre2_real_code_8> code;
  };
  std::shared_ptr<pcre2_real_code_8> code_;
  std::shared_ptr<ValidOnly> valid_only_;
  int groups_ = 0;
};

// Compiles a fixed pattern; one the engine refuses is a defect of the
// calling code and ends the program (std::logic_error).
Regex re(std::string_view pattern);
// The same for a pattern built from outside text: none when the engine
// refuses it.
std::optional<Regex> try_re(std::string_view pattern);

// One piece of a parsed replacement template.
struct Piece {
  std::string literal;
  int group = -1;  // >= 0: a group reference instead of literal text
  bool is_group() const { return group >= 0; }
};

// Python's re.sub template parser ("template" itself is a C++ keyword).
std::expected<std::vector<Piece>, Exc> template_(std::string_view repl, int groups);
// A template without group references, as text.
std::expected<std::string, Exc> template_text(std::string_view repl);
// re.sub(regex, repl, text, count); count 0 replaces every match.
std::expected<std::string, Exc> sub(const Regex& regex, std::string_view repl, std::string_view text,
                                    int count = 0);

}  // namespace accel::pyrt
