/*
 * Turns a message and its fields into one styled line and writes it to the logger's file. The
 * level methods all go through log, which finds the profile of the file, has Format build the
 * line, then writes and flushes it. Format itself writes nothing, so its result can be checked for
 * any profile. An empty result means the level is too low, and log then writes nothing.
 */
#include "nexil/ui/log.h"

#include "base/output.h"
#include "nexil/ui/style.h"

namespace nexil::ui {

namespace {

bool needsQuotes(std::string_view s) {
  if (s.empty()) return true;
  // Unsigned, so that bytes from 0x80 up do not turn negative and pass for control characters;
  // UTF-8 text stays unquoted.
  for (unsigned char c : s) {
    if (c <= ' ' || c == '=' || c == '"' || c == 0x7f) return true;
  }
  return false;
}

// A logfmt value: as it is when it has no blank, '=', quote or control
// character; otherwise quoted with backslash escapes.
std::string logfmtValue(std::string_view s) {
  if (!needsQuotes(s)) return std::string(s);
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < ' ' || c == 0x7f) {
          // For example, byte 0x1b becomes the four characters \x1b.
          out += fmt::format("\\x{:02x}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

Logger::Logger(std::string prefix, Theme theme, std::FILE* out)
    : prefix_(std::move(prefix)), theme_(theme), out_(out) {}

std::string Logger::Format(Level level, std::string_view msg, std::initializer_list<Field> kv, Profile p) const {
  if (level < Level::Info) return "";
  // One blank on each side of the level name; with the separator added below, two blanks precede
  // the prefix.
  const Style badge = Style{}.Bold().Padding(0, 1);
  std::string line;
  switch (level) {
    case Level::Debug:
      line = badge.Render("DEBUG", p);
      break;
    case Level::Info:
      line = badge.Foreground(theme_.Accent).Render("INFO", p);
      break;
    case Level::Warn:
      line = badge.Foreground(theme_.Warning).Render("WARN", p);
      break;
    case Level::Error:
      line = badge.Foreground(theme_.OnError).Background(theme_.Error).Render("ERROR", p);
      break;
    case Level::Fatal:
      line = badge.Foreground(theme_.OnError).Background(theme_.Error).Render("FATAL", p);
      break;
  }
  // An empty prefix or message is left out together with its leading blank.
  if (!prefix_.empty()) line += " " + Style{}.Foreground(theme_.Muted).Render(prefix_ + ":", p);
  if (!msg.empty()) line += " " + Style{}.Foreground(theme_.Text).Render(msg, p);
  const Style faint = Style{}.Foreground(theme_.Faint);
  const Style muted = Style{}.Foreground(theme_.Muted);
  for (const Field& f : kv) {
    line += " " + faint.Render(logfmtValue(f.key), p) + faint.Render("=", p) + muted.Render(logfmtValue(f.value), p);
  }
  line += '\n';
  return line;
}

void Logger::log(Level level, std::string_view msg, std::initializer_list<Field> kv) const {
  // A null file turns output off; the check comes before the profile is looked up.
  if (out_ == nullptr) return;
  std::string line = Format(level, msg, kv, ProfileFor(out_));
  if (line.empty()) return;
  // One write per line keeps lines whole when several threads log.
  (void)base::write_to(out_, line);
  std::fflush(out_);
}

// The theme is fixed when the logger is made, as the logger keeps its own Theme.
Logger Log(std::string_view prefix) { return Logger(std::string(prefix), Current(), stderr); }

}  // namespace nexil::ui
