/*
 * Checks the background query and the terminal helpers without a real terminal emulator. The Pty
 * fixture gives one end of a pseudo-terminal to the code under test, while a thread at the other
 * end reads the questions and writes a scripted reply. Tests of the helpers that look at standard
 * output redirect it for the whole process and put it back afterwards.
 */
#include "nexil/ui/terminal.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace nexil::ui {
namespace {

using namespace std::chrono_literals;

TEST(DarkFromReply, ReadsX11AndHexColours) {
  struct Case {
    const char* reply;
    std::optional<bool> dark;
  };
  // The limit is a lightness of one half: 7f7f is 32639 of 65535, just below it, and 8080 is
  // 32896, just above. Each channel scales by its own digit count, so a single f is full
  // brightness.
  const Case cases[] = {
      {"rgb:0000/0000/0000", true},   {"rgb:ffff/ffff/ffff", false}, {"rgb:1e1e/1e1e/2e2e", true},
      {"rgb:fa/f4/ed", false},        {"rgb:f/f/f", false},          {"rgba:2020/2020/2020/ffff", true},
      {"#282828", true},              {"#fdf6e3", false},            {"rgb:7f7f/7f7f/7f7f", true},
      {"rgb:8080/8080/8080", false},  {"rgb:zz/00/00", std::nullopt}, {"rgb:00/00", std::nullopt},
      {"black", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::darkFromReply(c.reply), c.dark) << c.reply;
}

// A pseudo-terminal whose far end plays the terminal emulator.
class Pty : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    tty_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    ASSERT_GE(tty_, 0);
    struct termios t;
    ASSERT_EQ(tcgetattr(tty_, &t), 0);
    // queryDarkBackground needs this mode: with line buffering the reply, which has no newline,
    // would not reach its read.
    cfmakeraw(&t);
    ASSERT_EQ(tcsetattr(tty_, TCSANOW, &t), 0);
  }
  void TearDown() override {
    // The thread uses master_, so it must end before the descriptors close; destroying a joinable
    // thread would also terminate the process.
    if (emulator_.joinable()) emulator_.join();
    close(tty_);
    close(master_);
  }
  // Reads the questions, then writes `answer` (possibly in two parts).
  void answer(std::string first, std::string second = "") {
    emulator_ = std::thread([this, first, second] {
      std::string got;
      char buf[64];
      // The device attributes question comes last, so seeing it means both questions have arrived,
      // in however many reads.
      while (got.find("\x1b[c") == std::string::npos) {
        ssize_t n = read(master_, buf, sizeof buf);
        if (n <= 0) return;
        got.append(buf, static_cast<std::size_t>(n));
      }
      questions_ = got;
      if (!first.empty()) (void)!write(master_, first.data(), first.size());
      // Gives the query time to read the first part alone, so it has to piece the answer together.
      std::this_thread::sleep_for(20ms);
      if (!second.empty()) (void)!write(master_, second.data(), second.size());
    });
  }
  int master_ = -1, tty_ = -1;
  std::thread emulator_;
  std::string questions_;
};

TEST_F(Pty, AsksForTheBackgroundAndReadsTheAnswer) {
  answer("\x1b]11;rgb:ffff/ffff/ffff\x1b\\", "\x1b[?62;22c");
  EXPECT_EQ(detail::queryDarkBackground(tty_, tty_, 5s), std::optional<bool>(false));
  // Joining makes sure questions_ is written before it is read here.
  emulator_.join();
  EXPECT_EQ(questions_, "\x1b]11;?\x1b\\\x1b[c");
}

TEST_F(Pty, BelTerminatedDarkAnswerInOnePiece) {
  answer("\x1b]11;rgb:1c1c/1c1c/1c1c\x07\x1b[?1;2c");
  EXPECT_EQ(detail::queryDarkBackground(tty_, tty_, 5s), std::optional<bool>(true));
}

TEST_F(Pty, TerminalWithoutColourAnswerEndsTheWaitAtOnce) {
  answer("\x1b[?1;2c");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(detail::queryDarkBackground(tty_, tty_, 5s), std::nullopt);
  // Far below the 5s timeout, so the device attributes answer must have ended the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST_F(Pty, SilentTerminalTimesOut) {
  answer("");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(detail::queryDarkBackground(tty_, tty_, 200ms), std::nullopt);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 150ms);
  EXPECT_LT(took, 2s);
}

// Points standard output at a regular file for the test's duration.
struct StdoutToFile {
  StdoutToFile() {
    std::fflush(stdout);
    saved = dup(STDOUT_FILENO);
    char path[] = "/tmp/nexil-ui-stdout-XXXXXX";
    int fd = mkstemp(path);
    // The unlinked file lives until its last descriptor closes, so nothing is left behind.
    unlink(path);
    dup2(fd, STDOUT_FILENO);
    close(fd);
  }
  ~StdoutToFile() {
    // Buffered text must go to the file before the old output returns.
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
  }
  int saved;
};

TEST(Terminal, NoTerminalOnStandardOutput) {
  StdoutToFile redirect;
  EXPECT_EQ(Width(), 100);
  EXPECT_FALSE(isTerminal(stdout));
  EXPECT_TRUE(HasDarkBackground());  // cannot be asked: dark
}

TEST_F(Pty, WidthReadsTheTerminalOnStandardOutput) {
  std::fflush(stdout);
  int saved = dup(STDOUT_FILENO);
  ASSERT_GE(dup2(tty_, STDOUT_FILENO), 0);
  struct winsize ws {};
  ws.ws_row = 30;
  ws.ws_col = 57;
  ioctl(tty_, TIOCSWINSZ, &ws);
  int wide = Width();
  ws.ws_col = 0;
  ioctl(tty_, TIOCSWINSZ, &ws);
  int zero = Width();
  // Restored before the expectations, so their failure messages reach the real output.
  dup2(saved, STDOUT_FILENO);
  close(saved);
  EXPECT_EQ(wide, 57);
  EXPECT_EQ(zero, 100);
}

TEST(Terminal, CharacterDevicesCountAsTerminals) {
  std::FILE* null = std::fopen("/dev/null", "w");
  ASSERT_NE(null, nullptr);
  // The file mode alone decides, so /dev/null passes although it answers no questions.
  EXPECT_TRUE(isTerminal(null));
  std::fclose(null);
  EXPECT_FALSE(isTerminal(nullptr));
}

}  // namespace
}  // namespace nexil::ui
