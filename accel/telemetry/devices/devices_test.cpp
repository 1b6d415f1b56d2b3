// USB and camera snapshots over fixture trees: classification, vendor and
// name cleaning, hubs and interfaces, the camera scan and its errors.
#include "accel/telemetry/devices/devices.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <csignal>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace accel::devices {
namespace {

namespace fs = std::filesystem;

// A fake sysfs device tree in a sandbox. box must stay declared before dir, whose initialiser uses
// box.root.
struct Usb {
  testkit::Sandbox box;
  fs::path dir = box.root / "devices";
  Usb() { fs::create_directories(dir); }
  struct Dev {
    // Defaults let a test name just the fields it cares about. Designated initialisers have to
    // follow this declaration order.
    std::string entry, vendor = "046d", product_id = "c52b", manufacturer, product, device_class = "00";
    std::vector<std::string> ifaces;  // "030102" and so on
  };
  void add(const Dev& d) {
    fs::path p = dir / d.entry;
    // Each value gets a trailing newline as in sysfs, so the tests also cover the stripping in
    // read(). An empty vendor therefore makes a file that exists but reads as "".
    auto put = [&](const fs::path& at, const char* name, const std::string& v) {
      testkit::write_file(at / name, v + "\n");
    };
    fs::create_directories(p);
    put(p, "idVendor", d.vendor);
    put(p, "idProduct", d.product_id);
    // Left unwritten when empty, which covers the missing-file path of read().
    if (!d.manufacturer.empty()) put(p, "manufacturer", d.manufacturer);
    if (!d.product.empty()) put(p, "product", d.product);
    put(p, "bDeviceClass", d.device_class);
    for (std::size_t i = 0; i < d.ifaces.size(); ++i) {
      // Follows the sysfs pattern: the second interface of "1-2" becomes "1-2:1.1".
      fs::path in = p / (d.entry + ":1." + std::to_string(i));
      fs::create_directories(in);
      put(in, "bInterfaceClass", d.ifaces[i].substr(0, 2));
      put(in, "bInterfaceSubClass", d.ifaces[i].substr(2, 2));
      // Takes whatever is left, so the five-character "01010" writes a one-digit protocol and
      // yields a triple that is too short to count.
      put(in, "bInterfaceProtocol", d.ifaces[i].substr(4));
    }
  }
  std::string snapshot() { return jsonvalue::compact(usb_snapshot(dir.string())); }
};

TEST(Devices, KindOfTable) {
  struct Case {
    std::vector<std::string> classes, triples;
    std::string product;
    const char* kind;  // nullptr: left out
  };
  // Several rows pin the order of tests in kind_of rather than a single code: swapping the two
  // boot interfaces swaps the answer, and storage hides an audio device but not a keyboard.
  const std::vector<Case> cases = {
      {{"03", "03"}, {"030101", "030102"}, "", "keyboard"},
      {{"03", "03"}, {"030102", "030101"}, "", "mouse"},
      {{"ff"}, {"ff47d0"}, "Anything", "controller"},
      {{"03"}, {"030000"}, "USB Gamepad", "controller"},
      {{"03"}, {"030000"}, "USB Receiver", "input"},
      {{"08", "01"}, {"080650", "010100"}, "", nullptr},
      {{"03", "08"}, {"030101", "080650"}, "", "keyboard"},
      {{"01"}, {"010100"}, "Apple AIRPODS Pro", "headset"},
      {{"01"}, {"010100"}, "USB Audio Device", "audio"},
      {{"0e"}, {"0e0100"}, "", "webcam"},
      {{"06"}, {}, "", "phone"},
      {{"ff"}, {"ff4201"}, "", "phone"},
      {{"e0", "02"}, {"e00101", "020200"}, "", "phone"},
      {{"e0"}, {"e00101"}, "", "bluetooth"},
      {{"07"}, {}, "", "printer"},
      {{"0b"}, {}, "", "smartcard"},
      {{"0a"}, {}, "", "serial"},
      {{"ef"}, {}, "", "device"},
  };
  for (const auto& c : cases) {
    auto kind = kind_of(c.classes, c.triples, c.product);
    if (c.kind == nullptr) EXPECT_FALSE(kind) << c.product;
    else EXPECT_EQ(kind.value_or("(none)"), c.kind) << c.triples.size() << " " << c.product;
  }
}

TEST(Devices, UsbSnapshotNamesAndFilters) {
  Usb u;
  // Hub interfaces only, so it is missing from the expected list.
  u.add({.entry = "1-1", .manufacturer = "Hub Co", .product = "Hub", .ifaces = {"090000", "090001"}});
  // One hub interface among others does not hide the device, and the generic product gets the
  // cleaned vendor in front.
  u.add({.entry = "1-2", .manufacturer = "Acme, Inc.", .product = "USB Receiver", .ifaces = {"090000", "030102"}});
  // The product already names the vendor, so nothing is added.
  u.add({.entry = "1-3", .manufacturer = "Acme", .product = "Acme USB Receiver", .ifaces = {"030101"}});
  u.add({.entry = "1-4", .manufacturer = "Acme Electronics Co., Ltd.", .product = "ZR-20X", .ifaces = {"030101"}});
  u.add({.entry = "1-5", .product = "2.4G Receiver", .ifaces = {"030102"}});
  // A junk product gives way to the vendor; the next entry has no vendor, so there the junk text
  // is all that remains.
  u.add({.entry = "1-6", .manufacturer = "Acme", .product = "USB Device", .ifaces = {"030102"}});
  u.add({.entry = "1-7", .product = "USB Device", .ifaces = {"030102"}});
  // The vendor is a noise word alone, and the product is specific enough to stand without it. The
  // tab and double space each collapse to one space.
  u.add({.entry = "1-8", .manufacturer = "Technology", .product = "Web\tCam  HD", .ifaces = {"0e0100"}});
  u.add({.entry = "1-9", .vendor = "", .product = "Ghost", .ifaces = {"030102"}});
  u.add({.entry = "2-1", .manufacturer = "Acme", .product = "Stick", .ifaces = {"080650"}});
  u.add({.entry = "usb1", .product = "Root hub", .device_class = "09"});
  // The short first triple is dropped; the second one's class "03" and the word "Controller"
  // decide the kind.
  u.add({.entry = "2-2", .manufacturer = "Sony", .product = "Wireless Controller", .device_class = "00",
         .ifaces = {"01010", "030000"}});
  // Has no interfaces, so the device class is used, lowered to "ef", which has no kind of its own
  // and ends as "device".
  u.add({.entry = "2-3", .manufacturer = "Logitech", .product = "Unifying", .device_class = "EF"});
  // A colon in a top-level name marks an interface, so this directory must not appear.
  fs::create_directories(u.dir / "1-3:1.0-stray");
  EXPECT_EQ(u.snapshot(),
            R"({"devices":[)"
            R"({"id":"1-2/046d:c52b","kind":"mouse","name":"Acme USB Receiver"},)"
            R"({"id":"1-3/046d:c52b","kind":"keyboard","name":"Acme USB Receiver"},)"
            R"({"id":"1-4/046d:c52b","kind":"keyboard","name":"Acme ZR-20X"},)"
            R"({"id":"1-5/046d:c52b","kind":"mouse","name":"2.4G Receiver"},)"
            R"({"id":"1-6/046d:c52b","kind":"mouse","name":"Acme"},)"
            R"({"id":"1-7/046d:c52b","kind":"mouse","name":"USB Device"},)"
            R"({"id":"1-8/046d:c52b","kind":"webcam","name":"Web Cam HD"},)"
            R"({"id":"2-2/046d:c52b","kind":"controller","name":"Sony Wireless Controller"},)"
            R"({"id":"2-3/046d:c52b","kind":"device","name":"Unifying"}]})");
  // A directory that does not exist gives an empty list, not an error.
  EXPECT_EQ(jsonvalue::compact(usb_snapshot((u.box.root / "none").string())), R"({"devices":[]})");
}

TEST(Devices, VendorNoiseMatchesPython) {
  // The vendor cleaning as Python's re would do it, on manufacturers whose
  // noise words sit at word boundaries, in and out of case.
  const std::vector<std::string> makers = {"Acme, Inc.", "Technology", "ACME CORPORATION", "Foo Co.Ltd",
                                           "Bar Semiconductor Co., Ltd.", "Baz GmbH", "Incognito Inc",
                                           "Zed International Computer Limited", "Éclair Electronic"};
  std::string input;
  for (auto& m : makers) input += m + "\n";
  // Runs the same pattern with the same three rounds in Python and compares results, so a change
  // to vendor_noise or clean_vendor has to be repeated here. The [:-1] drops the empty piece after
  // the last newline.
  const auto expected = testkit::split_lines(testkit::python(R"(
import re, sys
NOISE = re.compile(r"(?i)[,.]?\s*(co\.?|ltd\.?|inc\.?|corp(oration)?\.?|llc|gmbh|technology|technologies|electronics?|semiconductor|international|computer|limited)\b")
for line in sys.stdin.read().split("\n")[:-1]:
    v = line
    for _ in range(3):
        v = NOISE.sub("", v).strip(" ,-.")
    print(v or line)
)", input));
  // Results are paired with makers by index, so a lost or extra line has to stop the test here.
  ASSERT_EQ(expected.size(), makers.size());
  for (std::size_t i = 0; i < makers.size(); ++i) {
    Usb u;
    // "Receiver" is a generic product, which makes display_name show the cleaned vendor in front
    // of it.
    u.add({.entry = "1-1", .manufacturer = makers[i], .product = "Receiver", .ifaces = {"030102"}});
    std::string want = expected[i] + " Receiver";
    EXPECT_EQ(u.snapshot(), R"({"devices":[{"id":"1-1/046d:c52b","kind":"mouse","name":")" + want + R"("}]})")
        << makers[i];
  }
}

// A child that holds `path` open under the process name `name`.
struct Holder {
  pid_t pid = -1;
  Holder(const fs::path& path, const std::string& name) {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    // A separate process is needed because the scan reports names per process. The file is opened
    // in the child only, so the test process itself never holds it.
    pid = ::fork();
    if (pid == 0) {
      int fd = ::open(path.c_str(), O_RDONLY);
      (void)fd;
      ::prctl(PR_SET_NAME, name.c_str());
      // Sent only after the file is open and the name is set; the parent waits for this byte,
      // otherwise a scan could run before either is visible in /proc.
      char c = 1;
      (void)!::write(ready[1], &c, 1);
      ::pause();
      ::_exit(0);
    }
    char c;
    (void)!::read(ready[0], &c, 1);
    ::close(ready[0]);
    ::close(ready[1]);
  }
  ~Holder() {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
};

TEST(Devices, CameraSnapshot) {
  testkit::Sandbox box;
  fs::path dev = box.root / "dev";
  fs::create_directories(dev);
  // Three near misses: no number, a trailing letter, and a letter before the digit. None may count
  // as a camera.
  testkit::write_file(dev / "video", "");
  testkit::write_file(dev / "video0x", "");
  testkit::write_file(dev / "videox1", "");
  // Succeeds although the process directory is missing, because it is not opened without a camera.
  auto none = camera_snapshot(dev.string(), (box.root / "no-proc").string());
  ASSERT_TRUE(none);
  EXPECT_EQ(jsonvalue::compact(*none), R"({"apps":[],"hasCamera":false})");

  testkit::write_file(dev / "video12", "");
  testkit::write_file(dev / "video0", "");
  // The same call now fails, since a camera exists and the processes have to be read.
  EXPECT_EQ(camera_snapshot(dev.string(), (box.root / "no-proc").string()).error(), ENOENT);
  {
    // Two holders share a name and must merge into one entry, two are the excluded daemons, and
    // the last holds a file that is no camera.
    Holder a(dev / "video0", "obs"), b(dev / "video12", "obs"), c(dev / "video0", "pipewire"),
        d(dev / "video12", "wireplumber"), e(dev / "video0x", "other");
    // The real /proc is scanned, but the sandbox paths keep the machine's other processes from
    // matching. The extra slashes check that paths are compared by component.
    auto doc = camera_snapshot(dev.string() + "//", "/proc");
    ASSERT_TRUE(doc);
    EXPECT_EQ(jsonvalue::compact(*doc), R"({"apps":["obs"],"hasCamera":true})");
  }
  EXPECT_EQ(camera_snapshot((box.root / "missing").string(), "/proc").error(), ENOENT);
}

TEST(Devices, Commands) {
  testkit::Sandbox box;
  auto usb = box.run("nexil-accel", {"usb-snapshot", "extra"});
  EXPECT_EQ(usb.status, 0);
  // The devices depend on the machine running the test, so only the outer shape is checked. The
  // stray "extra" argument is ignored.
  EXPECT_TRUE(usb.out.starts_with(R"({"devices":[)") && usb.out.ends_with("]}\n")) << usb.out;
  auto cam = box.run("nexil-accel", {"camera-snapshot"});
  EXPECT_EQ(cam.status, 0) << cam.err;
  EXPECT_TRUE(cam.out.starts_with(R"({"apps":[)") && cam.out.ends_with("}\n")) << cam.out;
}

}  // namespace
}  // namespace accel::devices
