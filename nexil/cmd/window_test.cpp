/*
 * Tests how a window's environment is put together, how a process start time is read, and how a
 * lock file keeps two launches of one window apart. The start time ties the last two together: a
 * reservation stores a pid with it, so a reused pid is not mistaken for the process that reserved.
 * The lock tests use real files, this process's own pid and a real zombie child, and the order of
 * their steps matters because they share one lock file.
 */
#include "nexil/cmd/window.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/proc.h"
#include "tests/testkit/testkit.h"

namespace nexil::cmd {
namespace {

namespace fs = std::filesystem;

TEST(WindowEnv, DropsTheOwnersServiceAndSettingsVariablesAndAddsTheCallers) {
  std::vector<std::string> owner = {
      "HOME=/home/u",         "NOTIFY_SOCKET=/run/n", "INVOCATION_ID=abc",      "JOURNAL_STREAM=8:9",
      "MANAGERPID=1",         "SYSTEMD_EXEC_PID=2",   "WATCHDOG_PID=3",         "WATCHDOG_USEC=4",
      "QS_SETTINGS_PAGE=old", "QS_SETTINGSX=kept",    "WAYLAND_DISPLAY=wayland-1", "INVOCATION_IDS=kept"};
  std::vector<std::string> caller = {"PATH=/bin", "QS_SETTINGS_HUB_ITEM=item", "NOTIFY_SOCKET=/mine"};
  // The owner's environment is the base; from the caller only the QS_SETTINGS_ variable comes
  // through, not its PATH or NOTIFY_SOCKET. QS_SETTINGSX and INVOCATION_IDS stay because they
  // merely resemble dropped names.
  EXPECT_EQ(detail::windowEnv(owner, caller),
            (std::vector<std::string>{"HOME=/home/u", "QS_SETTINGSX=kept", "WAYLAND_DISPLAY=wayland-1",
                                      "INVOCATION_IDS=kept", "QS_SETTINGS_HUB_ITEM=item"}));
}

TEST(ProcStart, ReadsTheTwentySecondFieldAfterTheName) {
  // 20 fields after the name: state, then fields 4 to 22.
  std::string tail = " 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 777";
  struct Case {
    std::string stat;
    std::string start;  // empty: an error
    std::string error;
    int code = 0;
  };
  // In the tail, 1 to 18 fill fields 4 to 21, which makes 777 field 22. Only an exited process
  // carries ENOENT; malformed text leaves the code at 0, so a caller can tell the two apart.
  const Case cases[] = {
      {"42 (qs) S" + tail, "777", ""},
      // A name holding ") " and blanks: the last one ends it.
      {"42 (a) b (c) S" + tail + " 888 999", "777", ""},
      {"42 (qs) Z" + tail, "", "process has exited", ENOENT},
      {"42 (qs) X" + tail, "", "process has exited", ENOENT},
      {"42 (qs) S 1 2 3", "", "incomplete process stat"},
      {"42 qs S" + tail, "", "invalid process stat"},
  };
  for (const auto& c : cases) {
    auto r = detail::statStart(c.stat);
    if (c.start.empty()) {
      ASSERT_FALSE(r) << c.stat;
      EXPECT_EQ(r.error().text, c.error) << c.stat;
      EXPECT_EQ(r.error().code, c.code) << c.stat;
    } else {
      ASSERT_TRUE(r) << c.stat;
      EXPECT_EQ(*r, c.start) << c.stat;
    }
  }
  auto own = procStart(::getpid());
  ASSERT_TRUE(own);
  EXPECT_FALSE(own->empty());
}

// WNOWAIT waits for the child to exit but leaves it unreaped, so its pid stays taken and its state
// reads Z. The caller has to reap it with waitpid.
pid_t zombie() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  siginfo_t info{};
  waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
  return pid;
}

// The 24 hexadecimal digits that sha256sum gives for the text.
std::string sha256Prefix(const std::string& text) {
  base::proc::Spec spec;
  spec.path = "/usr/bin/sha256sum";
  spec.argv = {"sha256sum"};
  // Fed through standard input because the text holds a NUL, which would cut off a command-line
  // argument.
  spec.in = base::proc::Input::Text;
  spec.in_text = text;
  auto r = base::proc::Run(spec);
  EXPECT_TRUE(r.exited && r.code == 0) << "coreutils sha256sum is needed: " << r.error;
  return r.out.substr(0, 24);
}

TEST(WindowLock, ReservationsAndWhatTheyBlock) {
  testkit::Sandbox box;
  const std::string runtime = box.runtime.string();
  auto lock = windowLock(runtime, "/shell/settings.qml", "wayland-1");
  ASSERT_TRUE(lock) << lock.error().text;
  // Listed before another display is locked, so the one entry is the wayland-1 lock, and files[0]
  // means that file for the rest of the test.
  auto files = std::vector<fs::path>(fs::directory_iterator(box.runtime / "nexil"), fs::directory_iterator());
  ASSERT_EQ(files.size(), 1u);
  // The name hashes the path, a NUL and the display: 19 + 1 + 9 = 29 bytes, with the length
  // spelled out so that the literal does not end at the NUL.
  EXPECT_EQ(files[0].filename().string(),
            "window-" + sha256Prefix(std::string("/shell/settings.qml\0wayland-1", 29)) + ".lock");
  EXPECT_EQ(fs::status(box.runtime / "nexil").permissions(), fs::perms(0700));
  EXPECT_EQ(fs::status(files[0]).permissions(), fs::perms(0600));

  // Held elsewhere is EWOULDBLOCK; another display is another lock.
  auto again = windowLock(runtime, "/shell/settings.qml", "wayland-1");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, EWOULDBLOCK);
  EXPECT_TRUE(windowLock(runtime, "/shell/settings.qml", "wayland-2"));

  auto reservation = [&] { return testkit::read_file(files[0]); };
  auto pending = [&] { return windowPending(*lock); };

  // Two answers are nested here: the result itself says whether the reservation could be read, and
  // the value inside says whether a live process holds it. A new lock has no reservation, so it
  // reads as false.
  ASSERT_TRUE(pending());
  EXPECT_FALSE(*pending());

  ASSERT_TRUE(reserveWindow(*lock, ::getpid()));
  EXPECT_EQ(reservation(), std::to_string(::getpid()) + " " + *procStart(::getpid()) + "\n");
  ASSERT_TRUE(pending());
  EXPECT_TRUE(*pending());

  pid_t dead = zombie();
  struct Case {
    std::string content;
    std::optional<bool> pending;  // nullopt: an error
    std::string error;
  };
  // Blank content, a different start time and an exited process all mean that nothing is pending,
  // while text that does not parse is an error. A leading plus sign and a missing newline are
  // accepted.
  const Case cases[] = {
      {"", false, ""},
      {" \n\t", false, ""},
      // The same pid started at another time is another process.
      {std::to_string(::getpid()) + " 1\n", false, ""},
      {"+" + std::to_string(::getpid()) + " " + *procStart(::getpid()), true, ""},
      {std::to_string(dead) + " 5\n", false, ""},
      {"0 5\n", std::nullopt, "invalid reserved PID"},
      {"-3 5\n", std::nullopt, "invalid reserved PID"},
      {"x 5\n", std::nullopt, "invalid reserved PID"},
      {"99999999999999999999 5\n", std::nullopt, "invalid reserved PID"},
      {"12\n", std::nullopt, "invalid window reservation"},
      {"12 5 6\n", std::nullopt, "invalid window reservation"},
  };
  for (const auto& c : cases) {
    testkit::write_file(files[0], c.content, fs::perms(0600));
    auto r = pending();
    if (c.pending) {
      ASSERT_TRUE(r) << c.content << r.error().text;
      EXPECT_EQ(*r, *c.pending) << c.content;
    } else {
      ASSERT_FALSE(r) << c.content;
      EXPECT_EQ(r.error().text, c.error) << c.content;
      // A damaged reservation is reported, never rewritten.
      EXPECT_EQ(reservation(), c.content);
    }
  }
  // Reaped only after the table has run; earlier, the kernel could have given the pid to another
  // process.
  waitpid(dead, nullptr, 0);

  // A longer reservation is replaced whole.
  testkit::write_file(files[0], std::string(200, 'x'), fs::perms(0600));
  ASSERT_TRUE(reserveWindow(*lock, ::getpid()));
  EXPECT_EQ(reservation(), std::to_string(::getpid()) + " " + *procStart(::getpid()) + "\n");
}

TEST(WindowLock, ReleasedWhenItGoesAndNotInheritedByAReplacement) {
  testkit::Sandbox box;
  {
    auto lock = windowLock(box.runtime.string(), "/shell/welcome.qml", "wayland-1");
    ASSERT_TRUE(lock);
    // Without close-on-exec, a program started by exec would keep the descriptor open, and the
    // lock could outlive its owner here.
    EXPECT_NE(fcntl(lock->fd(), F_GETFD) & FD_CLOEXEC, 0);
  }
  // Same path and display as in the block above, so this succeeds only if leaving the block
  // released the lock.
  EXPECT_TRUE(windowLock(box.runtime.string(), "/shell/welcome.qml", "wayland-1"));
}

}  // namespace
}  // namespace nexil::cmd
