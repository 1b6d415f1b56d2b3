/*
 * Exercises the device listing, the probe and the record reader against FIFOs and plain files in a
 * sandbox. Nodes points NEXIL_TEST_INPUT_DIR at its own directory and puts the answer files beside
 * each node, so it has to exist before anything is listed or probed. The tests that depend on that
 * directory skip themselves when the hooks are not built in, while the record test reads a FIFO
 * directly and runs in every build.
 */
#include "accel/session/daemons/input.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "base/hooks.h"
#include "tests/testkit/testkit.h"

namespace accel::daemons {
namespace {

namespace fs = std::filesystem;

// Builds one record: 16 zero bytes where the kernel puts the time, then the type at 16, the code
// at 18 and the value at 20, in host byte order.
std::string record(std::uint16_t type, std::uint16_t code, std::int32_t value) {
  std::string r(24, '\0');
  std::memcpy(r.data() + 16, &type, 2);
  std::memcpy(r.data() + 18, &code, 2);
  std::memcpy(r.data() + 20, &value, 4);
  return r;
}

struct Nodes {
  testkit::Sandbox box;
  testkit::ScopedEnv env;
  // Built from box.root, so box must stay declared above it.
  fs::path dir = box.root / "input";
  Nodes() {
    fs::create_directories(dir);
    env.set("NEXIL_TEST_INPUT_DIR", dir.c_str());
  }
  // Writes no .leds file, so a probe with LEDs is refused until the test adds one.
  fs::path node(const std::string& name, const std::string& device_name, const std::string& keys) const {
    const fs::path p = dir / name;
    EXPECT_EQ(::mkfifo(p.c_str(), 0600), 0);
    testkit::write_file(p.string() + ".name", device_name);
    testkit::write_file(p.string() + ".keys", keys);
    return p;
  }
};

TEST(InputDevices, ListsEventNodesInByteOrder) {
  if (!base::kTestHooks) GTEST_SKIP() << "built without NEXIL_TEST_HOOKS: no stand-in device directory";
  Nodes n;
  // "event10" sorts before "event3" because the byte '1' is below '3'. "even" and "mouse0" lack
  // the prefix, while "eventX" shows that no digit is needed.
  for (const char* name : {"event3", "event10", "mouse0", "eventX", "even"}) testkit::write_file(n.dir / name, "");
  EXPECT_EQ(list_event_devices(), (std::vector<std::string>{(n.dir / "event10").string(), (n.dir / "event3").string(),
                                                             (n.dir / "eventX").string()}));
}

TEST(InputDevices, ProbeRefusesVirtualDevicesAndFailedRequests) {
  if (!base::kTestHooks) GTEST_SKIP() << "built without NEXIL_TEST_HOOKS: no stand-in device directory";
  Nodes n;
  const fs::path kb = n.node("event0", "AT Translated Set 2 keyboard", "58 69 125");
  // The file lists LED numbers: 1 is Caps Lock, so Num Lock (0) stays clear.
  testkit::write_file(kb.string() + ".leds", "1");
  auto dev = probe_device(kb.string(), true);
  ASSERT_TRUE(dev);
  EXPECT_EQ(dev->name, "AT Translated Set 2 keyboard");
  EXPECT_TRUE(has_bit(dev->keys, kKeyCapsLock));
  EXPECT_TRUE(has_bit(dev->keys, kKeyLeftMeta));
  EXPECT_FALSE(has_bit(dev->keys, kKeyRightMeta));
  EXPECT_TRUE(has_bit(dev->leds, kLedCaps));
  auto lit = led_state(dev->fd, kb.string());
  ASSERT_TRUE(lit);
  EXPECT_TRUE(has_bit(*lit, kLedCaps));
  EXPECT_FALSE(has_bit(*lit, kLedNum));
  ::close(dev->fd);
  // Without LEDs the keyboard probe fails; the pointer probe needs none.
  EXPECT_EQ(probe_device(n.node("event1", "Mouse", "272").string(), true).error(), ProbeFailure::Refused);
  auto mouse = probe_device((n.dir / "event1").string(), false);
  ASSERT_TRUE(mouse);
  ::close(mouse->fd);
  for (const char* name : {"ydotoold virtual device", "Virtual core keyboard", "YDOTOOL"}) {
    // The first letter keeps the node names apart (event-y, event-V, event-Y), as mkfifo fails on
    // a name that exists.
    const fs::path p = n.node(std::string("event-") + name[0], name, "58 125");
    // Present though empty, so that the name is the reason for the refusal and not a missing
    // answer.
    testkit::write_file(p.string() + ".leds", "");
    EXPECT_EQ(probe_device(p.string(), true).error(), ProbeFailure::Refused) << name;
  }
  EXPECT_EQ(probe_device((n.dir / "missing").string(), false).error(), ProbeFailure::Open);
}

TEST(InputDevices, ReadsWholeRecords) {
  testkit::Sandbox box;
  const fs::path fifo = box.root / "node";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // O_RDWR opens a FIFO without waiting for a reader. It also keeps a writer alive, so an emptied
  // FIFO gives EAGAIN and not end of file.
  const int w = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  const int r = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(w, 0);
  ASSERT_GE(r, 0);
  struct Case {
    std::string bytes;
    std::size_t records;
  } cases[] = {
      {record(kEvKey, 125, 1) + std::string(6, 'x'), 1},
      {record(kEvKey, 125, 1) + record(kEvKey, 125, 0), 2},
      {std::string(10, 'x'), 0},
  };
  // The cases share one FIFO, so each turn must drain it: 30 bytes are read as 24 and 6, which
  // makes one record.
  for (const auto& c : cases) {
    ASSERT_EQ(::write(w, c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
    std::vector<InputEvent> got;
    const ReadTurn turn = read_events(r, [&](const InputEvent& ev) { got.push_back(ev); });
    EXPECT_EQ(got.size(), c.records);
    if (!got.empty()) {
      EXPECT_EQ(got[0].type, kEvKey);
      EXPECT_EQ(got[0].code, 125);
      EXPECT_EQ(got[0].value, 1);
    }
    // The turn ends with the short read, or with EAGAIN once emptied.
    EXPECT_TRUE(turn.last >= 0 ? turn.last < 24 : turn.error == EAGAIN);
  }
  ::close(w);
  ::close(r);
}

}  // namespace
}  // namespace accel::daemons
