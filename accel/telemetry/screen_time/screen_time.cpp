/*
 * Parses the named day files and folds them into one History, which is printed once after the last
 * file. run_cli reads in argument order and hands each text to add_day, which checks the day's
 * total before it touches the history, so a rejected day leaves no trace. Counts pass through
 * whole and add, which drop malformed values and cap the sums. File order decides an application's
 * name and originalId, since the first counted day that lists it sets both.
 */
#include "accel/telemetry/screen_time/screen_time.h"

#include <cerrno>
#include <cstring>
#include <limits>

#include "accel/runtime/jsonvalue/json.h"
#include "base/output.h"
#include "base/read_file.h"

namespace accel::screen_time {

namespace {

using jsonvalue::Number;
using jsonvalue::Value;

// A day file is a few kilobytes; this only bounds a mistaken argument.
constexpr std::size_t kDayFileCap = 64 << 20;

// A JSON number written without fraction or exponent, not negative, that
// fits 64 bits.
const std::uint64_t* whole(const Value* v) {
  // The result points into the parsed document, so it must not outlive it. The written form
  // decides, not the value: 12.0 is refused.
  if (v == nullptr || v->kind() != Value::Kind::Number || v->number().form != Number::Form::Unsigned) return nullptr;
  return &v->number().u;
}

void add(std::uint64_t& into, std::uint64_t v) {
  // Compares with the room left before adding, because an unsigned sum would wrap. With into at
  // the maximum and v at 2 the room is 0, so into stays put.
  into = v > std::numeric_limits<std::uint64_t>::max() - into ? std::numeric_limits<std::uint64_t>::max() : into + v;
}

void add_hours(Hours& into, const Value* hourly) {
  // An array of the wrong length is dropped whole, as its elements cannot be matched to hours; in
  // a full one a bad element loses only its own hour.
  if (hourly == nullptr || !hourly->is_array() || hourly->items().size() != 24) return;
  for (std::size_t i = 0; i < 24; ++i)
    if (auto v = whole(&hourly->items()[i])) add(into[i], *v);
}

void write_hours(const Hours& hours, std::string& out) {
  out += '[';
  for (std::size_t i = 0; i < hours.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(hours[i]);
  }
  out += ']';
}

}  // namespace

bool add_day(History& history, std::string_view text) {
  auto doc = jsonvalue::parse(text);
  if (!doc || !doc->is_object()) return false;
  auto total = whole(doc->get("totalSeconds"));
  // A zero total rejects the whole day, even if its apps carry seconds.
  if (total == nullptr || *total == 0) return false;
  add(history.totalSeconds, *total);
  add_hours(history.hourly, doc->get("hourly"));
  const Value* apps = doc->get("apps");
  if (apps == nullptr || !apps->is_object()) return true;
  for (const auto& [key, entry] : apps->members()) {
    if (!entry.is_object()) continue;
    auto [it, fresh] = history.apps.try_emplace(key);
    App& app = it->second;
    if (fresh) {
      const Value* name = entry.get("name");
      // Falls back to the key when the name is missing, empty or not a string. This runs only for
      // a new key, so a better name in a later day does not replace it.
      app.name = name && name->is_string() && !name->str().empty() ? name->str() : key;
      const Value* id = entry.get("originalId");
      app.originalId = id && id->is_string() ? id->str() : "";
    }
    if (auto seconds = whole(entry.get("seconds"))) add(app.seconds, *seconds);
    add_hours(app.hourly, entry.get("hourly"));
  }
  return true;
}

std::string to_json(const History& h) {
  std::string out = "{\"totalSeconds\":" + std::to_string(h.totalSeconds) + ",\"hourly\":";
  write_hours(h.hourly, out);
  out += ",\"apps\":{";
  bool first = true;
  for (const auto& [key, app] : h.apps) {
    if (!first) out += ',';
    first = false;
    jsonvalue::write_string(key, out);
    out += ":{\"name\":";
    jsonvalue::write_string(app.name, out);
    out += ",\"originalId\":";
    jsonvalue::write_string(app.originalId, out);
    out += ",\"seconds\":" + std::to_string(app.seconds) + ",\"hourly\":";
    write_hours(app.hourly, out);
    out += '}';
  }
  out += "}}";
  return out;
}

int run_cli(std::span<const std::string> args) {
  History history;
  for (const auto& path : args) {
    base::ReadOptions opts;
    opts.follow_link = true;
    opts.max_bytes = kDayFileCap;
    auto bytes = base::read_file(path, opts);
    if (!bytes) {
      // A missing file is a day without a record and is skipped; another read error ends the run
      // before anything is printed.
      if (bytes.error().step == base::ReadError::Step::Open && bytes.error().code == ENOENT) continue;
      const int code = bytes.error().code;
      base::err("screen-time-history: " + path + ": " + std::strerror(code) + " (os error " + std::to_string(code) +
                ")\n");
      return 1;
    }
    add_day(history, *bytes);
  }
  base::out(to_json(history) + "\n");
  return 0;
}

}  // namespace accel::screen_time
