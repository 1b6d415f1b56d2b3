// Read-only snapshots for the shell's device widgets: the USB devices a
// person would recognise, with a cleaned-up name and a guessed kind, and
// whether a camera exists and which programs hold one open.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "accel/runtime/jsonvalue/json.h"

namespace accel::devices {

// A sysfs attribute: the file lossily decoded and trimmed; "" unreadable.
std::string read(const std::string& dir, const std::string& name);

// Entry names (lossily decoded) in byte order; nothing for a directory
// that cannot be opened.
std::vector<std::string> sorted_names(const std::string& dir);

// The kind word for the class codes, interface triples and product text;
// none leaves the device out.
std::optional<std::string> kind_of(const std::vector<std::string>& classes, const std::vector<std::string>& triples,
                                   const std::string& product);

// {"devices":[{"id","kind","name"},...]} in sysfs order; never fails.
jsonvalue::Value usb_snapshot(const std::string& devices_dir = "/sys/bus/usb/devices");

// {"apps":[...],"hasCamera":bool}, or the errno of a directory that
// cannot be opened (the process directory only with a camera).
std::expected<jsonvalue::Value, int> camera_snapshot(const std::string& dev, const std::string& proc);

int usb_snapshot_cli(std::span<const std::string> args);
int camera_snapshot_cli(std::span<const std::string> args);

}  // namespace accel::devices
