// Where a command's output goes: a file descriptor or a buffer in memory.
// Handlers and the calls into the shell runtime write through this so the
// same code can pass output straight through or hold it back.
#pragma once

#include <string>
#include <string_view>

namespace base::proc {

class Writer {
 public:
  virtual ~Writer() = default;
  virtual void write(std::string_view text) = 0;
};

// Writes everything to a descriptor; a closed reader (EPIPE) or another
// write error drops the rest, as the callers' contracts allow. Failures on
// standard output and error are remembered (base/output.h).
class FdWriter final : public Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  void write(std::string_view text) override;

 private:
  int fd_;
};

class StringWriter final : public Writer {
 public:
  void write(std::string_view text) override { text_.append(text); }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

Writer& Stdout();
Writer& Stderr();

}  // namespace base::proc
