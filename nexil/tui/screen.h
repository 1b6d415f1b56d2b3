// The terminal a program runs on: raw input, the alternate screen (unless
// it draws inline, below the cursor), a hidden cursor and bracketed paste
// while it is open, and the window size, with a descriptor that wakes up on
// every resize. Whatever ends the run (a return, an exception, a signal)
// gives the terminal back as it was.
#pragma once

#include <termios.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace nexil::tui {

struct Size {
  int cols = 0;
  int rows = 0;  // 0 and 0 when the terminal does not say
};

class Screen {
 public:
  struct Options {
    bool inlineMode = false;
    // Signals that only make failFd readable while the screen is open.
    std::vector<int> failOn;
  };
  // Takes over the terminal on `in` and `out`. Only one screen can be open
  // in a process at a time.
  static std::expected<std::unique_ptr<Screen>, std::string> Open(int in, int out, const Options& opts);
  static std::expected<std::unique_ptr<Screen>, std::string> Open(int in, int out) { return Open(in, out, {}); }
  ~Screen();
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  // Gives the terminal back; later calls do nothing.
  void Close();

  int in() const { return in_; }
  Size size() const;
  // Readable after the window changed size; Resized() reads it empty.
  int wakeFd() const { return wake_[0]; }
  bool Resized();
  // Readable once one of the `failOn` signals came; FailedSignal() says
  // which (0 for none yet).
  int failFd() const { return fail_[0]; }
  int FailedSignal();
  // Writes all of `bytes` to the terminal; the error text on failure.
  std::expected<void, std::string> Write(std::string_view bytes) const;

 private:
  Screen(int in, int out) : in_(in), out_(out) {}
  int in_, out_;
  int wake_[2] = {-1, -1};
  int fail_[2] = {-1, -1};
  bool open_ = false;
};

namespace detail {
// What the screen writes to enter and to leave.
extern const std::string_view kEnter;
extern const std::string_view kLeave;
// The same for drawing inline: the screen stays, and leaving goes to the
// line below what was drawn.
extern const std::string_view kInlineEnter;
extern const std::string_view kInlineLeave;
}  // namespace detail

}  // namespace nexil::tui
