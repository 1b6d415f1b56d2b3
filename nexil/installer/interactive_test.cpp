#include "nexil/installer/interactive.h"

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/testkit/testkit.h"

namespace nexil::installer {
namespace {

// Puts `in` and `out` on descriptors 0 and 1 for one scope.
class Std {
 public:
  Std(int in, int out) : in_(dup(0)), out_(dup(1)) {
    dup2(in, 0);
    dup2(out, 1);
  }
  ~Std() {
    dup2(in_, 0);
    dup2(out_, 1);
    close(in_);
    close(out_);
  }

 private:
  int in_, out_;
};

TEST(Interactive, TerminalTermAndWords) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  using Words = std::vector<std::string>;
  struct Case {
    const char* name;
    bool outToFile;
    const char* term;
    Words words;
    bool want;
  };
  const Case cases[] = {
      {"terminal", false, "xterm-256color", {"--no-fonts"}, true},
      {"no TERM", false, nullptr, {}, true},
      {"dumb terminal", false, "dumb", {}, false},
      {"output to a file", true, "xterm-256color", {}, false},
      {"-y", false, "xterm", {"--foo", "-y"}, false},
      {"--yes", false, "xterm", {"--yes"}, false},
      {"-h", false, "xterm", {"-h"}, false},
      {"--help", false, "xterm", {"--help"}, false},
  };
  for (const auto& c : cases) {
    testkit::ScopedEnv env;
    env.set("TERM", c.term);
    bool got;
    {
      Std std(slave, c.outToFile ? fileno(file) : slave);
      got = Interactive(c.words);
    }
    EXPECT_EQ(got, c.want) << c.name;
  }
  std::fclose(file);
  close(master);
  close(slave);
}

}  // namespace
}  // namespace nexil::installer
