// A Writer seen as a stream buffer, for code that reports through a
// std::ostream while the command's output is a Writer.
#pragma once

#include <streambuf>
#include <string_view>

#include "base/writer.h"

namespace base::proc {

class WriterBuf final : public std::streambuf {
 public:
  explicit WriterBuf(Writer& w) : w_(w) {}

 protected:
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) {
      char ch = traits_type::to_char_type(c);
      w_.write(std::string_view(&ch, 1));
    }
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    w_.write(std::string_view(s, static_cast<std::size_t>(n)));
    return n;
  }

 private:
  Writer& w_;
};

}  // namespace base::proc
