#include "accel/session/daemons/input.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>

#include "accel/runtime/unitext/text.h"
#include "base/hooks.h"
#include "base/read_file.h"
#include "base/utf8.h"

namespace accel::daemons {

namespace {

// The stand-in device directory of test builds; none in real use.
const char* test_dir() {
  if constexpr (!base::kTestHooks) return nullptr;
  const char* d = std::getenv("NEXIL_TEST_INPUT_DIR");
  return d != nullptr && *d != '\0' ? d : nullptr;
}

std::string device_dir() {
  const char* t = test_dir();
  return t ? t : "/dev/input";
}

// A request of the stand-in: the file beside the node, or none.
std::optional<std::string> stand_in(const std::string& path, const char* what) {
  base::ReadOptions read;
  read.regular_only = true;
  read.follow_link = true;
  read.max_bytes = 1 << 16;
  auto text = base::read_file(path + what, read);
  if (!text) return std::nullopt;
  return std::move(*text);
}

template <std::size_t N>
void set_codes(std::array<std::uint8_t, N>& map, const std::string& words) {
  std::istringstream in(words);
  unsigned code = 0;
  while (in >> code) {
    if (code / 8 < N) map[code / 8] |= static_cast<std::uint8_t>(1u << (code % 8));
  }
}

bool read_name(int fd, const std::string& path, std::string& name) {
  char buf[256] = {};
  if (test_dir()) {
    auto text = stand_in(path, ".name");
    if (!text) return false;
    std::memcpy(buf, text->data(), std::min(text->size(), sizeof buf));
  } else if (::ioctl(fd, EVIOCGNAME(sizeof buf), buf) < 0) {
    return false;
  }
  const std::size_t n = static_cast<std::size_t>(std::find(buf, buf + sizeof buf, '\0') - buf);
  name = base::utf8::lossy(std::string_view(buf, n), base::utf8::Replace::MaximalSubpart);
  return true;
}

bool read_keys(int fd, const std::string& path, KeyMap& keys) {
  keys.fill(0);
  if (test_dir()) {
    auto text = stand_in(path, ".keys");
    if (!text) return false;
    set_codes(keys, *text);
    return true;
  }
  return ::ioctl(fd, EVIOCGBIT(EV_KEY, keys.size()), keys.data()) >= 0;
}

bool read_led_map(int fd, const std::string& path, LedBits& leds) {
  leds.fill(0);
  if (test_dir()) {
    // The stand-in's LED file says which LEDs are lit; a device with one
    // has both lock LEDs.
    if (!stand_in(path, ".leds")) return false;
    set_codes(leds, "0 1");
    return true;
  }
  return ::ioctl(fd, EVIOCGBIT(EV_LED, leds.size()), leds.data()) >= 0;
}

}  // namespace

std::vector<std::string> list_event_devices() {
  std::vector<std::string> out;
  const std::string dir = device_dir();
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
  if (!d) return out;
  while (const dirent* e = ::readdir(d.get())) {
    std::string_view name = e->d_name;
    if (name.size() >= 5 && name.starts_with("event") && base::utf8::valid(name)) {
      out.push_back(dir + "/" + std::string(name));
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::expected<ProbedDevice, ProbeFailure> probe_device(const std::string& path, bool with_leds) {
  ProbedDevice dev;
  dev.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (dev.fd < 0) return std::unexpected(ProbeFailure::Open);
  bool ok = read_name(dev.fd, path, dev.name) && read_keys(dev.fd, path, dev.keys) &&
            (!with_leds || read_led_map(dev.fd, path, dev.leds));
  if (ok) {
    const std::string low = unitext::lower(dev.name);
    ok = low.find("ydotool") == std::string::npos && low.find("virtual") == std::string::npos;
  }
  if (!ok) {
    ::close(dev.fd);
    return std::unexpected(ProbeFailure::Refused);
  }
  return dev;
}

std::optional<LedBits> led_state(int fd, const std::string& path) {
  LedBits bits{};
  if (test_dir()) {
    auto text = stand_in(path, ".leds");
    if (!text) return std::nullopt;
    set_codes(bits, *text);
    return bits;
  }
  if (::ioctl(fd, EVIOCGLED(bits.size()), bits.data()) < 0) return std::nullopt;
  return bits;
}

ReadTurn read_events(int fd, const std::function<void(const InputEvent&)>& on_event) {
  static_assert(sizeof(input_event) == 24, "the records are the 64-bit kernel's");
  while (true) {
    unsigned char buf[384] = {};
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) return {-1, errno};
    for (ssize_t at = 0; at + 24 <= n; at += 24) {
      InputEvent ev;
      std::memcpy(&ev.type, buf + at + 16, 2);
      std::memcpy(&ev.code, buf + at + 18, 2);
      std::memcpy(&ev.value, buf + at + 20, 4);
      on_event(ev);
    }
    if (n < 24) return {static_cast<long>(n), 0};
  }
}

}  // namespace accel::daemons
