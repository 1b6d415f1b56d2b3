// The styled, prefixed logger on standard error: "ERROR nexil install:
// message key=value", level info and up, no time stamp.
#pragma once

#include <concepts>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "nexil/ui/color.h"
#include "nexil/ui/theme.h"

namespace nexil::ui {

enum class Level { Debug, Info, Warn, Error, Fatal };

// One key=value pair of a log line.
struct Field {
  std::string key;
  std::string value;
  Field(std::string_view k, std::string_view v) : key(k), value(v) {}
  Field(std::string_view k, const char* v) : key(k), value(v ? v : "") {}
  Field(std::string_view k, const std::string& v) : key(k), value(v) {}
  template <typename T>
    requires(std::integral<T> || std::floating_point<T>)
  Field(std::string_view k, T v) : key(k), value(fmt::format("{}", v)) {}
};

class Logger {
 public:
  Logger(std::string prefix, Theme theme, std::FILE* out = stderr);

  void Debug(std::string_view msg, std::initializer_list<Field> kv = {}) const { log(Level::Debug, msg, kv); }
  void Info(std::string_view msg, std::initializer_list<Field> kv = {}) const { log(Level::Info, msg, kv); }
  void Warn(std::string_view msg, std::initializer_list<Field> kv = {}) const { log(Level::Warn, msg, kv); }
  void Error(std::string_view msg, std::initializer_list<Field> kv = {}) const { log(Level::Error, msg, kv); }
  // Logs at fatal level; the caller decides how to end.
  void Fatal(std::string_view msg, std::initializer_list<Field> kv = {}) const { log(Level::Fatal, msg, kv); }

  void log(Level level, std::string_view msg, std::initializer_list<Field> kv) const;
  // The line log() writes (with its newline), for a given profile; empty
  // for a level below info.
  std::string Format(Level level, std::string_view msg, std::initializer_list<Field> kv, Profile p) const;

 private:
  std::string prefix_;
  Theme theme_;
  std::FILE* out_;
};

// A logger with the given prefix ("nexil <command>") in the current theme.
Logger Log(std::string_view prefix);

}  // namespace nexil::ui
