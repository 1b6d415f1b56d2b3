/*
 * Turns sysfs and procfs trees into two small JSON documents, one for USB devices and one for
 * camera use. For USB, each device directory is read into interface triples, from which kind_of
 * picks a kind word or drops the device, while the vendor and product texts are cleaned and merged
 * into one name. For cameras, the video nodes are collected first and then matched against the
 * open descriptors of running processes. Nothing is kept between calls apart from the regexes,
 * each compiled on first use. An unreadable attribute counts as empty text, so only the camera
 * scan can report an error.
 */
#include "accel/telemetry/devices/devices.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "accel/runtime/pyrt/re.h"
#include "accel/runtime/unitext/numbers.h"
#include "accel/runtime/unitext/text.h"
#include "base/output.h"
#include "base/path.h"
#include "base/read_file.h"
#include "base/utf8.h"

namespace accel::devices {

namespace {

using jsonvalue::Value;

constexpr auto kLossy = base::utf8::Replace::MaximalSubpart;
constexpr std::size_t kAttributeCap = 1 << 20;

// Takes the comma, dot or space before a company word along with it. The closing \b makes "Acme,
// Inc." lose only ", Inc", as no word boundary follows the last dot; clean_vendor trims that dot.
const pyrt::Regex& vendor_noise() {
  static const pyrt::Regex re = pyrt::re(
      R"((?i)[,.]?\s*(co\.?|ltd\.?|inc\.?|corp(oration)?\.?|llc|gmbh|technology|technologies|electronics?|semiconductor|international|computer|limited)\b)");
  return re;
}
const pyrt::Regex& pad() {
  static const pyrt::Regex re = pyrt::re(R"((?i)pad|controller|joystick|dualsense|dualshock|xbox|8bitdo|joy-?con)");
  return re;
}
// Product texts that tell nothing about the device; display_name prefers the vendor to them.
const pyrt::Regex& junk() {
  static const pyrt::Regex re = pyrt::re(R"((?i)demo|^uac\d*\b|^usb(\s*(device|audio|composite device))?$|^[0-9a-f]{4}$)");
  return re;
}
// Words too general to stand alone; display_name puts the vendor in front of such a product.
const pyrt::Regex& generic() {
  static const pyrt::Regex re = pyrt::re(R"((?i)^(usb|gaming|wireless|2\.4g|generic|hid)\b|receiver|device|composite)");
  return re;
}
const pyrt::Regex& wearable() {
  static const pyrt::Regex re = pyrt::re(R"((?i)head(set|phone)|buds|earphone|airpods)");
  return re;
}

bool found(const pyrt::Regex& re, const std::string& text) { return re.search(text).has_value(); }

bool any_is(const std::vector<std::string>& list, std::string_view v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

std::string trim_chars(std::string_view s, std::string_view chars) {
  const auto b = s.find_first_not_of(chars);
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(chars) - b + 1));
}

std::string clean_vendor(const std::string& manufacturer) {
  std::string v = manufacturer;
  // One cut can expose another match: "Acme coinc" becomes "Acme co", then "Acme".
  for (int round = 0; round < 3; ++round) {
    v = pyrt::sub(vendor_noise(), "", v).value_or(v);
    v = trim_chars(v, " ,-.");
  }
  // A maker built from noise words alone, such as "Technology", keeps its full text.
  return v.empty() ? manufacturer : v;
}

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// "ZR-20X": a bare model code rather than words.
bool model_code(const std::string& p) {
  if (p.size() < 4 || p.size() > 14) return false;
  bool digit = false, letter = false;
  for (char c : p) {
    if (ascii_digit(c)) digit = true;
    else if (ascii_alpha(c)) letter = true;
    else if (c != '-') return false;
  }
  // Both are required, so "2024" and "Stick" are not codes.
  return digit && letter;
}

std::string collapse_space(std::string_view text) {
  std::string out;
  for (auto word : unitext::words(text)) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

std::string display_name(const std::string& v, const std::string& p) {
  if (p.empty() || found(junk(), p)) return v.empty() ? p : v;
  if (v.empty()) return p;
  // "Acme" with "USB Receiver" gives "Acme USB Receiver", while a product that already holds the
  // vendor in any case is left alone, so the vendor is not doubled.
  if (found(generic(), p) || model_code(p))
    return unitext::lower(p).find(unitext::lower(v)) != std::string::npos ? p : v + " " + p;
  return p;
}

// Paths equal by their components: repeated slashes and "." elements
// make no difference.
std::string components(std::string_view path) {
  std::string out = path.starts_with('/') ? "/" : "";
  std::size_t i = 0;
  bool first = true;
  // The bound includes the end so that the last part is handled too; "/dev//video0/." gives
  // "/dev/video0". A ".." element is kept as it is, not resolved.
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    if (!part.empty() && part != ".") {
      if (!first) out += '/';
      out += part;
      first = false;
    }
    i = j + 1;
  }
  return out;
}

// Owns the directory stream, null when opening failed. Copying is barred because two owners would
// close the same stream twice.
struct Dir {
  DIR* d;
  explicit Dir(const std::string& path) : d(::opendir(path.c_str())) {}
  ~Dir() {
    if (d) ::closedir(d);
  }
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
};

// True for empty text as well, so callers rule that out first.
bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), ascii_digit); }

std::optional<std::string> link_target(const std::string& path) {
  std::string buf(4096, '\0');
  ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
  if (n < 0) return std::nullopt;
  // readlink writes no terminator; the returned count alone marks the end of the target.
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

void print(const Value& v) { base::out(jsonvalue::compact(v) + "\n"); }

}  // namespace

std::string read(const std::string& dir, const std::string& name) {
  base::ReadOptions opts;
  opts.follow_link = true;
  opts.max_bytes = kAttributeCap;
  auto bytes = base::read_file(base::join_path(dir, name), opts);
  if (!bytes) return {};
  // Stripping removes the newline that ends an attribute; the comparisons with codes and the
  // length test on triples rely on that.
  return std::string(unitext::strip(base::utf8::lossy(*bytes, kLossy)));
}

std::vector<std::string> sorted_names(const std::string& dir) {
  std::vector<std::string> names;
  Dir d(dir);
  if (!d.d) return names;
  while (dirent* e = ::readdir(d.d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    names.push_back(base::utf8::lossy(name, kLossy));
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::string> kind_of(const std::vector<std::string>& classes, const std::vector<std::string>& triples,
                                   const std::string& product) {
  // Interface order decides here: "030101" before "030102" is a keyboard, the reverse a mouse. The
  // middle pair, the subclass, is not looked at.
  for (const auto& t : triples) {
    if (!t.starts_with("03")) continue;
    if (t.ends_with("02")) return "mouse";
    if (t.ends_with("01")) return "keyboard";
  }
  for (const auto& t : triples)
    if (t.starts_with("ff5d") || t.starts_with("ff47") || t.starts_with("ff58")) return "controller";
  auto has = [&](std::string_view c) { return any_is(classes, c); };
  if (has("03") && found(pad(), product)) return "controller";
  // Storage is left out only after the tests above, so a keyboard that also offers a storage
  // interface is still listed.
  if (has("08")) return std::nullopt;
  // Tested before audio, so a camera with a microphone is a webcam.
  if (has("0e")) return "webcam";
  if (has("01")) return found(wearable(), product) ? "headset" : "audio";
  if (has("06")) return "phone";
  for (const auto& t : triples)
    if (t.starts_with("ff42")) return "phone";
  // Must come before the plain "e0" and the serial tests, which would otherwise claim these
  // combinations.
  if (has("e0") && (has("0a") || has("02"))) return "phone";
  if (has("e0")) return "bluetooth";
  if (has("07")) return "printer";
  if (has("0b")) return "smartcard";
  if (has("02") || has("0a")) return "serial";
  if (has("03")) return "input";
  return "device";
}

Value usb_snapshot(const std::string& devices_dir) {
  Value::Array list;
  for (const auto& name : sorted_names(devices_dir)) {
    // Names with a colon are interfaces, such as "1-2:1.0", and "usb1" is a root hub; neither is a
    // device of its own.
    if (name.find(':') != std::string::npos || name.starts_with("usb")) continue;
    const std::string dir = base::join_path(devices_dir, name);
    const std::string vendor_id = read(dir, "idVendor");
    if (vendor_id.empty()) continue;
    const std::string product_id = read(dir, "idProduct");
    std::vector<std::string> triples, classes;
    for (const auto& entry : sorted_names(dir)) {
      // The colon matters: a hub "1-1" also holds child devices such as "1-1.4", whose interfaces
      // are not its own.
      if (!entry.starts_with(name + ":")) continue;
      const std::string iface = base::join_path(dir, entry);
      std::string t = unitext::lower(read(iface, "bInterfaceClass") + read(iface, "bInterfaceSubClass") +
                                     read(iface, "bInterfaceProtocol"));
      // Three two-digit codes make six characters; a missing or short attribute drops the whole
      // interface.
      if (unitext::length(t) == 6) triples.push_back(std::move(t));
    }
    for (const auto& t : triples) classes.emplace_back(unitext::prefix(t, 2));
    // The device's own class counts only when no interface gave a full triple.
    if (triples.empty()) classes.push_back(unitext::lower(read(dir, "bDeviceClass")));
    const std::string manufacturer = read(dir, "manufacturer");
    const std::string product = read(dir, "product");
    // Only a device made up wholly of hub interfaces is skipped; one that is a hub and a mouse
    // stays.
    if (any_is(classes, "09") && std::all_of(classes.begin(), classes.end(), [](auto& c) { return c == "09"; }))
      continue;
    auto kind = kind_of(classes, triples, product);
    if (!kind) continue;
    Value::Object record;
    // The port name comes first, so two identical devices on different ports get different ids.
    record["id"] = name + "/" + vendor_id + ":" + product_id;
    record["kind"] = *kind;
    record["name"] = collapse_space(display_name(clean_vendor(manufacturer), product));
    list.emplace_back(std::move(record));
  }
  Value::Object doc;
  doc["devices"] = std::move(list);
  return doc;
}

std::expected<Value, int> camera_snapshot(const std::string& dev, const std::string& proc) {
  std::vector<std::string> cameras;
  {
    Dir d(dev);
    // errno is read straight after the failed opendir, before another call can change it.
    if (!d.d) return std::unexpected(errno);
    while (dirent* e = ::readdir(d.d)) {
      std::string_view name = e->d_name;
      // The length test turns away a bare "video", whose empty rest would pass all_digits.
      if (!base::utf8::valid(name) || name.size() <= 5 || !name.starts_with("video") || !all_digits(name.substr(5)))
        continue;
      cameras.push_back(components(base::join_path(dev, name)));
    }
  }
  // The binary search below needs this order.
  std::sort(cameras.begin(), cameras.end());
  Value::Object doc;
  doc["hasCamera"] = !cameras.empty();
  std::set<std::string> apps;
  if (!cameras.empty()) {
    Dir p(proc);
    if (!p.d) return std::unexpected(errno);
    while (dirent* e = ::readdir(p.d)) {
      std::string_view name = e->d_name;
      if (name.empty() || !all_digits(name)) continue;
      const std::string pdir = base::join_path(proc, name);
      const std::string fd_dir = base::join_path(pdir, "fd");
      Dir fds(fd_dir);
      // A process that has exited or whose descriptors may not be read is passed over rather than
      // failing the scan.
      if (!fds.d) continue;
      bool holds = false;
      while (dirent* f = ::readdir(fds.d)) {
        std::string_view fd = f->d_name;
        if (fd == "." || fd == "..") continue;
        auto target = link_target(base::join_path(fd_dir, fd));
        // Both sides go through components, so a device directory given as "/dev//" still matches
        // the kernel's "/dev/video0".
        if (target && std::binary_search(cameras.begin(), cameras.end(), components(*target))) {
          holds = true;
          break;
        }
      }
      if (!holds) continue;
      std::string comm = read(pdir, "comm");
      // The set merges processes of the same name and gives the list its order. The two media
      // daemons are left out even when they hold a camera.
      if (!comm.empty() && comm != "pipewire" && comm != "wireplumber") apps.insert(std::move(comm));
    }
  }
  Value::Array list;
  for (const auto& a : apps) list.emplace_back(a);
  doc["apps"] = std::move(list);
  return doc;
}

int usb_snapshot_cli(std::span<const std::string>) {
  print(usb_snapshot());
  return 0;
}

int camera_snapshot_cli(std::span<const std::string>) {
  auto doc = camera_snapshot("/dev", "/proc");
  if (!doc) {
    base::err(std::string("camera-snapshot: ") + std::strerror(doc.error()) + " (os error " +
              std::to_string(doc.error()) + ")\n");
    return 1;
  }
  print(*doc);
  return 0;
}

}  // namespace accel::devices
