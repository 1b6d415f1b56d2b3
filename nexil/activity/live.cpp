/*
 * Builds the text of a notification and sends that same note again as a command runs. `update` and
 * `finish` compose a body with `clock` and `cut` and pass it to `show`, which escapes and sends
 * it. `noteID` carries the id from one send to the next, and a null `bus` turns later calls into
 * no-ops. The caller sets `bus` and `title` first and calls `finish` last.
 */
#include "nexil/activity/live.h"

#include "base/utf8.h"

namespace nexil::activity {

namespace {

// The first `n` code points (an ill-formed byte counting as one).
std::size_t code_points(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) {
    char32_t c;
    std::size_t k = base::utf8::decode_at(s, i, c);
    // Moving on by at least one byte keeps the loop from standing still when nothing decodes at
    // `i`.
    i += k ? k : 1;
  }
  return n;
}

std::string first_code_points(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < s.size(); ++k) {
    char32_t c;
    std::size_t step = base::utf8::decode_at(s, i, c);
    i += step ? step : 1;
  }
  return std::string(s.substr(0, i));
}

std::string cut(std::string_view s, std::size_t max) {
  if (code_points(s) <= max) return std::string(s);
  // The ellipsis counts as one code point, so 60 letters with a `max` of 48 become 47 and the
  // ellipsis. `max` must be at least 1.
  return first_code_points(s, max - 1) + "…";
}

std::string escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out.push_back(c);
  }
  return out;
}

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

std::string Title(std::string_view commandLine) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < commandLine.size()) {
    while (i < commandLine.size() && space(commandLine[i])) ++i;
    std::size_t j = i;
    while (j < commandLine.size() && !space(commandLine[j])) ++j;
    if (j > i) words.emplace_back(commandLine.substr(i, j - i));
    i = j;
  }
  if (words.empty()) return "command";
  std::size_t slash = words[0].rfind('/');
  // Nothing follows a trailing slash, so `build/` stays whole while `/usr/bin/make` becomes
  // `make`.
  if (slash != std::string::npos && slash + 1 < words[0].size()) words[0] = words[0].substr(slash + 1);
  std::string joined;
  for (const auto& w : words) joined += (joined.empty() ? "" : " ") + w;
  return cut(joined, 48);
}

std::string clock(std::chrono::steady_clock::duration elapsed) {
  long long s = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
  if (s < 0) s = 0;
  char buf[48];
  if (s < 3600) std::snprintf(buf, sizeof buf, "%lld:%02lld", s / 60, s % 60);
  else std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", s / 3600, (s / 60) % 60, s % 60);
  return buf;
}

void live::update(std::chrono::steady_clock::duration elapsed, int percent, std::string_view line) {
  if (!bus || userClosed || elapsed < std::chrono::seconds(1)) return;
  std::string body = percent >= 0 ? std::to_string(percent) + "% · " + clock(elapsed) : clock(elapsed);
  if (!line.empty()) body += "\n" + cut(line, 90);
  const auto now = std::chrono::steady_clock::now();
  if (body == lastBody) return;
  // A new percentage goes out at once; with the same one, a changed body waits until a second has
  // passed since the last send.
  if (percent == lastPercent && now - lastShown < std::chrono::seconds(1)) return;
  content c{"utilities-terminal", body, {"cancel", "Stop"}, {{"urgency", std::uint8_t{0}}, {"transient", true}}, 0};
  if (percent >= 0) c.hints["value"] = std::int32_t{percent};
  show(c);
  lastBody = body;
  lastPercent = percent;
  lastShown = now;
}

void live::finish(std::chrono::steady_clock::duration elapsed, int status, bool stopped, std::string_view line) {
  if (!bus) return;
  content c;
  c.timeout = -1;
  c.hints = {{"urgency", std::uint8_t{1}}};
  const std::string t = clock(elapsed);
  // Tested first, so a command ended by the Stop button (status 143) isn't reported as killed by
  // signal 15.
  if (stopped) {
    c.body = "Stopped after " + t;
    c.icon = "utilities-terminal";
  } else if (status >= 129 && status <= 159) {
    c.body = "Killed by signal " + std::to_string(status - 128) + " after " + t;
    c.icon = "dialog-error";
  } else if (status != 0) {
    c.body = "Failed with exit " + std::to_string(status) + " after " + t;
    c.icon = "dialog-error";
  } else {
    c.body = "Done in " + t;
    c.icon = "utilities-terminal";
  }
  if (status != 0 && !stopped && !line.empty()) c.body += "\n" + cut(line, 90);
  // Without this, `show` would refuse the outcome once the user had closed the running note.
  userClosed = false;
  show(c);
  if (bus) bus.reset();
}

void live::show(const content& c) {
  if (userClosed || !bus) return;
  // Escaping comes after `cut`, so an entity such as `&lt;` is never cut in half and counts as one
  // character. A `noteID` of 0 asks for a new note, another value replaces that note.
  auto id = bus->Notify("nexil", c.icon, title, escape(c.body), noteID, c.actions, c.hints, c.timeout);
  if (!id) {
    bus.reset();
    return;
  }
  noteID = *id;
}

}  // namespace nexil::activity
