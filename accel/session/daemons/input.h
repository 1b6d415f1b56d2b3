// The kernel's input devices as both session daemons read them: the
// event nodes, one probe (name, key map, LED map), the LED state and the
// 24-byte event records. Test builds read a stand-in device directory
// (NEXIL_TEST_INPUT_DIR) of FIFOs with the answers to the requests in
// files beside them, so no test needs a real or virtual input device.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace accel::daemons {

inline constexpr std::uint16_t kEvKey = 1;
inline constexpr std::uint16_t kEvLed = 17;
inline constexpr std::uint16_t kLedNum = 0;
inline constexpr std::uint16_t kLedCaps = 1;
inline constexpr std::uint16_t kKeyCapsLock = 58;
inline constexpr std::uint16_t kKeyNumLock = 69;
inline constexpr std::uint16_t kKeyLeftMeta = 125;
inline constexpr std::uint16_t kKeyRightMeta = 126;
inline constexpr std::uint16_t kBtnLeft = 272;
inline constexpr std::uint16_t kBtnBack = 278;

struct InputEvent {
  std::uint16_t type = 0;
  std::uint16_t code = 0;
  std::int32_t value = 0;
};

using KeyMap = std::array<std::uint8_t, 96>;
using LedBits = std::array<std::uint8_t, 8>;

template <std::size_t N>
bool has_bit(const std::array<std::uint8_t, N>& map, unsigned n) {
  return n / 8 < N && (map[n / 8] >> (n % 8) & 1) != 0;
}

// The event nodes: every event* entry of the device directory, in byte order.
std::vector<std::string> list_event_devices();

struct ProbedDevice {
  int fd = -1;  // open, non-blocking, close-on-exec; the caller owns it
  std::string name;
  KeyMap keys{};
  LedBits leds{};
};

enum class ProbeFailure {
  Open,     // the node would not open (tried again at the next scan)
  Refused,  // a request failed, or a virtual device (ydotool's or any named "virtual")
};

// Opens and probes one node; on a failure the descriptor is closed.
std::expected<ProbedDevice, ProbeFailure> probe_device(const std::string& path, bool with_leds);

// EVIOCGLED: the lit LEDs, none when the request fails.
std::optional<LedBits> led_state(int fd, const std::string& path);

// How a device's turn of reading ended.
struct ReadTurn {
  long last = 0;  // bytes of the last read, or -1 when it failed
  int error = 0;  // errno of the failed read
};

// Reads records until a read returns fewer than 24 bytes or fails,
// handing each whole record to `on_event`.
ReadTurn read_events(int fd, const std::function<void(const InputEvent&)>& on_event);

}  // namespace accel::daemons
