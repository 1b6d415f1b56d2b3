/*
 * Judges the runtime the shell would start on and which wanted add-ons it lacks. qtABI goes from
 * one gate to the next: the active generation must verify, then a linked runtime is started once
 * as a trial, and the system's qs is compared only where there is no link. pendingAddons joins the
 * payload's pin record, the user's settings and the checksum files inside the active generation,
 * and changes nothing itself. Repairs are handed to the step as closures that refer to the
 * checker, so the checker has to outlive the lines that hold them.
 */
#include "nexil/doctor/runtime.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <string_view>

#include "base/read_file.h"
#include "nexil/doctor/checks.h"
#include "nexil/doctor/helpers.h"
#include "nexil/doctor/providers.h"
#include "nexil/doctor/qt_abi.h"
#include "nexil/doctor/repair.h"
#include "nexil/prebuilt/addon.h"
#include "nexil/prebuilt/command.h"
#include "nexil/text/text.h"

namespace nexil::doctor {

namespace {

using json = nlohmann::json;

constexpr std::string_view kWebEngine = "velmo-webengine";

std::string runtimeLink(const checker& c) { return joinPath(c.e.DataHome, "nexil/runtime/current"); }

// The link's own target text, as stored; empty when it is no link.
std::string storedTarget(const std::string& path) {
  // readlink adds no terminating zero and returns the byte count, so the buffer is cut to that
  // count; with trailing zeros left in, the target would equal no pinned version.
  std::string target(4096, '\0');
  ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
  if (n < 0) return {};
  target.resize(static_cast<size_t>(n));
  return target;
}

// A file that cannot be read gives the same empty string as a blank one. pendingAddons compares
// the result with sums it has already found non-empty, so a missing checksum file counts as a
// mismatch.
std::string trimmedFile(const std::string& path) {
  auto content = base::read_file(path, {.follow_link = true});
  return content ? std::string(text::trimUnicodeSpace(*content)) : std::string();
}

// A member name as the pin record's reader matches it: letter case aside,
// the long s and the Kelvin sign standing for the letters they fold to.
std::string folded(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    // The long s takes two bytes and the Kelvin sign three. The loop's own increment skips one, so
    // the branches add the other one or two.
    if (name.substr(i).starts_with("\xC5\xBF")) {
      out += 's';
      i += 1;
    } else if (name.substr(i).starts_with("\xE2\x84\xAA")) {
      out += 'k';
      i += 2;
    } else {
      char ch = name[i];
      out += ch >= 'A' && ch <= 'Z' ? char(ch - 'A' + 'a') : ch;
    }
  }
  return out;
}

// The member of `object` a field of that name takes: the exact name where
// it is there, else the last that matches it without regard to case.
const json* member(const json& object, std::string_view field) {
  if (auto it = object.find(std::string(field)); it != object.end()) return &*it;
  const json* found = nullptr;
  // Only the key is folded, so the field has to be passed in lower case. The object keeps its keys
  // in byte order, so the last match is the last in that order, not in the file: of "DEST" and
  // "Dest" the second wins.
  for (auto it = object.begin(); it != object.end(); ++it)
    if (folded(it.key()) == field) found = &it.value();
  return found;
}

struct part {
  std::string dest, with, when, title, version, sha256;
};

// False when a field holds anything but text (null leaves it empty), as
// the pin record then does not decode.
bool decodePart(const json& value, part& out) {
  if (value.is_null()) return true;
  if (!value.is_object()) return false;
  const std::array<std::pair<std::string_view, std::string*>, 6> fields = {{{"dest", &out.dest},
                                                                             {"with", &out.with},
                                                                             {"when", &out.when},
                                                                             {"title", &out.title},
                                                                             {"version", &out.version},
                                                                             {"sha256", &out.sha256}}};
  // Members outside this table, such as a numeric size, are not looked at and cannot make a part
  // fail.
  for (auto [name, target] : fields) {
    const json* v = member(value, name);
    if (!v || v->is_null()) continue;
    if (!v->is_string()) return false;
    *target = v->get<std::string>();
  }
  return true;
}

bool decodeParts(const json& record, std::map<std::string, part>& parts) {
  if (!record.is_object()) return record.is_null();
  const json* all = member(record, "parts");
  if (!all || all->is_null()) return true;
  if (!all->is_object()) return false;
  // One part that does not decode fails the whole record. The map may already hold earlier parts
  // by then, so a caller has to drop it on false, as pendingAddons does.
  for (auto it = all->begin(); it != all->end(); ++it) {
    part p;
    if (!decodePart(it.value(), p)) return false;
    parts[it.key()] = std::move(p);
  }
  return true;
}

}  // namespace

std::string ownRuntime(const checker& c) {
  std::string link = runtimeLink(c);
  return isSymlink(link) ? link : std::string();
}

std::vector<pendingAddon> pendingAddons(const checker& c) {
  std::vector<pendingAddon> out;
  // Unset and "1" both leave add-ons on; another value, such as "0", ends here with nothing
  // pending.
  if (std::string v = c.e.get("NEXIL_PREBUILT"); !v.empty() && v != "1") return out;
  std::string root = c.e.payloadRoot();
  if (root.empty()) return out;
  json record;
  std::map<std::string, part> parts;
  if (!readJSON(joinPath(root, "sdata/prebuilt.json"), record) || !decodeParts(record, parts)) return out;
  json settings;
  if (!readJSON(joinPath(c.e.ConfDir, "config.json"), settings)) settings = json::object();

  std::string dir = runtimeLink(c);
  // The link's text is compared with the pinned version as it stands, so a link to "1.2.3" matches
  // and an absolute path to the same directory does not.
  std::string active = storedTarget(dir);
  for (const auto& [name, p] : parts) {
    // A base part names no other part and no setting, so it drops out here; it takes part only
    // through the add-ons that name it.
    if (p.with.empty() || p.when.empty() || p.sha256.empty()) continue;
    auto wanted = dig(settings, p.when);
    if (!wanted || !wanted->is_boolean() || !wanted->get<bool>()) continue;
    if (p.dest != "runtime") continue;
    part base;
    if (auto it = parts.find(p.with); it != parts.end()) base = it->second;
    bool baseActive = !base.version.empty() && !base.sha256.empty() && active == base.version &&
                      trimmedFile(joinPath(dir, ".sha256")) == base.sha256;
    // An add-on's own sum is compared only on the pinned base. On another runtime velmo-extra
    // therefore counts as in place, while the web engine is still judged by its files and can be
    // reported as pending but not repairable.
    bool inPlace = (name != kWebEngine || prebuilt::FilesPresent(name, dir)) &&
                   (!baseActive || trimmedFile(joinPath(dir, "." + name + ".sha256")) == p.sha256);
    if (inPlace) continue;
    out.push_back({.name = name, .title = p.title.empty() ? name : p.title, .version = base.version,
                   .repairable = baseActive});
  }
  // The map already walks the names in byte order.
  return out;
}

void qtABI(checker& c, step& s) {
  // This comes before anything in the generation is run, so a runtime that fails verification is
  // not started even for its version.
  if (auto verified = prebuilt::VerifyActive(c.e.DataHome); !verified) {
    s.fail("Runtime integrity: " + verified.error().text);
    s.hint("Restore a verified snapshot before repairing the inactive generation with nexil update");
    return;
  }

  if (std::string link = ownRuntime(c); !link.empty()) {
    // The target is read now and copied into the repair, which so concerns the generation that was
    // tried even if the link has moved by the time it runs.
    std::string version = storedTarget(link);
    RunResult started =
        runEnv(std::chrono::seconds(20), {"QT_QPA_PLATFORM=offscreen"}, joinPath(link, "bin/qs"), {"--version"});
    if (started.code != 0) {
      s.mend("velmo " + version + " does not start here",
             "velmo " + version + " does not start here, so the shell runs on Quickshell; nexil update tries velmo again",
             [&c, link, version] { return retireFailedRuntime(c, link, version); });
      return;
    }
    s.pass("velmo " + version + " runs on its own Qt");
    for (const pendingAddon& addon : pendingAddons(c)) {
      // Installing into a runtime other than the pinned base is not offered; the user gets a
      // warning with the version needed and no repair.
      if (!addon.repairable) {
        s.warn(addon.title + " unavailable in active runtime; requires matching runtime " + addon.version);
      } else if (addon.name == kWebEngine) {
        s.mend("Missing: " + addon.title, "Got " + addon.title, [&c] { return InstallWebEngine(c.e, c.out); });
      } else {
        providerMend(c, s, "Missing: " + addon.title, "Got " + addon.title, provider::runtimeAddons);
      }
    }
    return;
  }

  if (lookPath("qs").empty()) return;
  if (std::string mismatch = ABIMismatch(); !mismatch.empty()) {
    s.fail("Quickshell was built for another Qt version: " + mismatch);
    s.warn("Quickshell uses Qt internals and asks to be rebuilt after every Qt update. Until then it can crash.");
    s.hint("Fix: nexil doctor --fix-abi");
    return;
  }
  s.pass("Quickshell/Qt ABI compatible");
}

}  // namespace nexil::doctor
