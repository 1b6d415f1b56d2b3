// ipc-probe and mpv-wait through the built accelerator, against real Unix
// sockets in the sandbox's runtime directory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "tests/testkit/testkit.h"
#include "tests/testkit/unix_socket.h"

namespace {

namespace fs = std::filesystem;

TEST(IpcProbe, TheGreatestInstanceElseTheFirstProcessElseNone) {
  testkit::Sandbox box;
  const fs::path shells = box.runtime / "quickshell/by-shell/nexil";
  auto probe = [&](std::map<std::string, std::optional<std::string>> env = {}) {
    testkit::RunOptions o;
    o.env = env;
    return box.run("nexil-accel", {"ipc-probe", "ignored"}, o);
  };
  auto r = probe();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "No active nexil IPC socket found\n");

  // by-pid when no instance of the shell has a socket.
  fs::create_directories(shells / "zzz-empty");
  testkit::UnixListener pid(box.runtime / "quickshell/by-pid/4242/ipc.sock");
  r = probe();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, (box.runtime / "quickshell/by-pid/4242/ipc.sock").string() + "\n");

  // The greatest name is probed even when it is stale and another lives.
  testkit::UnixListener alive(shells / "aaa/ipc.sock");
  testkit::UnixListener stale(shells / "bbb/ipc.sock");
  r = probe();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, (shells / "bbb/ipc.sock").string() + "\n");
  stale.abandon();
  r = probe();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Socket connect failed: Connection refused (os error 111)\n");
  fs::remove(shells / "bbb/ipc.sock");
  r = probe();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, (shells / "aaa/ipc.sock").string() + "\n");

  // Without XDG_RUNTIME_DIR: /run/user/<uid> (its base moved for the test);
  // a found path too long for a socket address fails to connect.
  const fs::path base = box.root / "run-user";
  testkit::UnixListener own(base / std::to_string(::getuid()) / "quickshell/by-pid/1/ipc.sock");
  r = probe({{"XDG_RUNTIME_DIR", std::nullopt}, {"NEXIL_TEST_RUN_USER_BASE", base.string() + "/"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, (base / std::to_string(::getuid()) / "quickshell/by-pid/1/ipc.sock").string() + "\n");
  const fs::path deep = box.root / std::string(100, 'd');
  fs::create_directories(deep / "quickshell/by-pid/7");
  testkit::write_file(deep / "quickshell/by-pid/7/ipc.sock", "");
  r = probe({{"XDG_RUNTIME_DIR", deep.string()}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Socket connect failed: File name too long (os error 36)\n");
}

TEST(MpvWait, SocketRejectFileAndDeadline) {
  testkit::Sandbox box;
  const fs::path sock = box.runtime / "mpv.sock", reject = box.root / "reject";
  auto wait = [&](std::vector<std::string> args, std::map<std::string, std::optional<std::string>> env = {}) {
    args.insert(args.begin(), "mpv-wait");
    testkit::RunOptions o;
    o.env = env;
    return box.run("nexil-accel", args, o);
  };
  for (const auto& args : std::vector<std::vector<std::string>>{{sock.string()}, {"a", "b", "1", "d"}}) {
    auto r = wait(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "usage: nexil-accel mpv-wait <socket> <reject-file> [seconds]\n");
  }
  // A leftover reject file never ends the wait; 0 seconds returns at once.
  testkit::write_file(reject, "old");
  auto r = wait({sock.string(), reject.string(), "0"});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(fs::exists(reject));

  // The seconds: a fixed clock and a sleep log count the polls without
  // waiting for them.
  const fs::path log = box.root / "sleeps";
  auto polls = [&](const std::string& seconds) {
    fs::remove(log);
    std::vector<std::string> args = {sock.string(), reject.string()};
    if (seconds != "absent") args.push_back(seconds);
    auto res = wait(args, {{"NEXIL_TEST_CLOCK", "1000"}, {"NEXIL_TEST_SLEEP_LOG", log.string()}});
    EXPECT_EQ(res.status, 1) << seconds;
    return testkit::split_lines(testkit::read_file(log)).size();
  };
  EXPECT_EQ(polls("absent"), 900u);
  EXPECT_EQ(polls("+30"), 150u);
  for (const char* s : {"30s", "-5", "", "+", "99999999999999999999"}) EXPECT_EQ(polls(s), 900u) << s;

  // A reject file made while the wait runs: a leftover is put there first,
  // and the new one is made once the wait has removed it (a writer that
  // raced the wait's start would have its file removed as a leftover).
  auto during = [&](std::function<void()> make) {
    testkit::write_file(reject, "leftover");
    return std::thread([&, make] {
      for (int i = 0; i < 1500 && fs::exists(fs::symlink_status(reject)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      make();
    });
  };

  // The socket answers.
  {
    testkit::UnixListener mpv(sock);
    r = wait({sock.string(), reject.string(), "5"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The reject file wins over a live socket: its bytes pass unchanged.
    std::thread writer = during([&] { testkit::write_file(reject, "Wrong title\nShow"); });
    fs::path other = box.runtime / "none.sock";
    r = wait({other.string(), reject.string(), "10"});
    writer.join();
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "Wrong title\nShow");
    EXPECT_FALSE(fs::exists(reject));
  }
  // An unreadable reject file (a directory): 2, nothing printed, left.
  std::thread maker = during([&] { fs::create_directories(reject); });
  r = wait({sock.string(), reject.string(), "10"});
  maker.join();
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(fs::is_directory(reject));
  fs::remove(reject);

  // A wait the clock cannot hold the end of has none: a reject file ends it.
  {
    std::thread writer = during([&] { testkit::write_file(reject, "late"); });
    r = wait({sock.string(), reject.string(), "18446744073709551615"});
    writer.join();
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "late");
  }

  // A socket path no address can hold never connects.
  const std::string long_path = (box.runtime / std::string(120, 's')).string();
  r = wait({long_path, reject.string(), "1"});
  EXPECT_EQ(r.status, 1);
}

}  // namespace
