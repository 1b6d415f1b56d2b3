#include "nexil/installer/forms.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "tests/testkit/testkit.h"

namespace nexil::installer {
namespace {

TEST(InstallerForms, WidthKeysAndAccessibleMode) {
  struct Case {
    int columns;
    const char* accessible;
    int width;
    bool isAccessible;
  } cases[] = {
      {100, "", 88, false}, {92, "1", 88, true}, {91, "", 87, false}, {50, "0", 46, true},
      {5, "", 1, false},    {4, "yes", 0, true}, {1, "", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.columns);
    tui::Form form;
    styleForm(form, c.columns, c.accessible);
    EXPECT_EQ(form.Width, c.width);
    EXPECT_EQ(form.Accessible, c.isAccessible);
    ASSERT_TRUE(form.Theme);
    EXPECT_EQ(form.Keys.Confirm.Next.HelpKey, "tab/enter");
    EXPECT_EQ(form.Keys.Select.Next.HelpKey, "tab/enter");
  }
}

// Puts `in` on descriptor 0 and a temporary file on 1 for one call.
std::string withStdio(const std::string& typed, const std::function<void()>& body) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  if (write(fds[1], typed.data(), typed.size()) != static_cast<ssize_t>(typed.size())) throw std::runtime_error("write");
  close(fds[1]);
  std::FILE* out = std::tmpfile();
  std::fflush(stdout);
  int savedIn = dup(0), savedOut = dup(1);
  dup2(fds[0], 0);
  dup2(fileno(out), 1);
  body();
  std::fflush(stdout);
  dup2(savedIn, 0);
  dup2(savedOut, 1);
  close(savedIn);
  close(savedOut);
  close(fds[0]);
  std::rewind(out);
  std::string got;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, out)) > 0) got.append(buf, n);
  std::fclose(out);
  return got;
}

TEST(SnapshotConfirm, AnAbortedFormIsNoAndNoTerminalIsAnError) {
  testkit::ScopedEnv env;
  env.set("ACCESSIBLE", "1");
  struct Case {
    bool yes;
    std::string typed;
    bool answer;
  } cases[] = {
      {true, "\n", true}, {false, "\n", false}, {false, "y\n", true}, {true, "no\n", false},
      {true, "", false},  // input ended: aborted, which is "no"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    std::expected<bool, tui::FormError> r;
    std::string out = withStdio(c.typed, [&] { r = snapshotConfirm("Continue with rollback?", "Restore 1.2.0", c.yes); });
    ASSERT_TRUE(r.has_value()) << r.error().text;
    EXPECT_EQ(*r, c.answer);
    EXPECT_NE(out.find("Continue with rollback?\nRestore 1.2.0\n"), std::string::npos) << out;
  }

  // Drawn, on a pipe: the terminal cannot be taken over.
  env.set("ACCESSIBLE", nullptr);
  std::expected<bool, tui::FormError> r;
  withStdio("y\n", [&] { r = snapshotConfirm("Create a new snapshot?", "", true); });
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(r.error().aborted);
  EXPECT_FALSE(r.error().text.empty());
}

}  // namespace
}  // namespace nexil::installer
