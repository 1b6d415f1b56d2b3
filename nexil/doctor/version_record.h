// Writing the installed-version record `version.json`: the values the
// setup script's install gives it, the merge into the record already
// there, and its change-checked publication with dated backups. The
// update context and the doctor's version check share the helpers.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "nexil/doctor/env.h"
#include "nexil/doctor/error.h"
#include "nexil/gofmt/gofmt.h"
#include "base/writer.h"

namespace nexil::doctor {

// A JSON value as a record keeps it: numbers as their written text, so a
// rewrite leaves the digits of keys it does not set alone. Object members
// are held in byte order of their keys, the order they are written in.
struct RecordValue {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  // A string's decoded text, or a number as written.
  std::string text;
  std::vector<RecordValue> items;
  std::map<std::string, RecordValue> members;

  static RecordValue String(std::string s) {
    RecordValue v;
    v.kind = Kind::String;
    v.text = std::move(s);
    return v;
  }
};

using VersionObject = std::map<std::string, RecordValue>;

// The content, whether it existed, or why it could not be read.
struct VersionRead {
  std::string content;
  bool missing = false;
};

// The path's content; missing (and no error) when nothing is there, also
// through a missing directory or a dangling link.
std::expected<VersionRead, Error> readOptionalVersion(const std::string& path);
// The same, refusing a path that is itself a link or another entry that is
// not a regular file.
std::expected<VersionRead, Error> regularVersionDestination(const std::string& path);

// The top-level object of content that is one JSON document, as Go's
// decoder reads it (the last of repeated keys wins, ill-formed UTF-8 and
// lone surrogates become U+FFFD); nothing for anything else.
std::optional<VersionObject> versionObject(std::string_view content);
// A JSON text read as versionObject reads it, any value at the top.
struct RecordParse {
  std::optional<RecordValue> value;
  // Without a value: the byte the reading failed on (the text's length
  // when it ended too early).
  std::size_t offset = 0;
};
// `firstOnly`: the first value is the document and whatever follows it is
// never looked at, as json.Decoder reads a stream; otherwise only white
// space may follow it.
RecordParse parseRecordValue(std::string_view content, bool firstOnly = false);
// That object only when `version` and `commit` are non-blank strings.
std::optional<VersionObject> versionRecord(std::string_view content);
// A valid record whose install mode is "repo-link".
bool linkedRecord(std::string_view content);
bool sameVersionIdentity(std::string_view a, std::string_view b);

// The file's bytes: keys in byte order, two spaces a level, `<`, `>`, `&`,
// U+2028 and U+2029 escaped, numbers as written, a final line feed.
std::string encodeVersionObject(const VersionObject& object);
// The same layout with `indentation` for each level and `<`, `>` and `&`
// escaped or kept.
std::string encodeRecordObject(const VersionObject& object, std::string_view indentation, gofmt::HTML html);
// The object as the version view holds it: numbers as doubles.
nlohmann::json toViewJSON(const VersionObject& object);

using VersionFields = std::map<std::string, std::string>;

VersionFields installVersionFields(const Env& env, const std::string& version, const std::string& commit,
                                   const std::string& source);
std::expected<std::string, Error> installationRecord(std::string_view existing, const VersionFields& fields);

using VerifyStep = std::function<std::expected<void, Error>()>;

std::expected<void, Error> publishVersionReplacement(const std::string& path, const VersionRead& previous,
                                                     const std::string& replacement, bool backup,
                                                     const VerifyStep& verify);
// With a backup unless the previous content is a linked record.
std::expected<void, Error> publishVersionRecord(const std::string& path, const VersionRead& previous,
                                                const std::string& replacement, const VerifyStep& verify);

// The record of a runtime that is the checkout itself, rebuilt over the
// previous content.
std::expected<std::string, Error> linkedVersion(const Env& env, std::string_view previous);

// Writes the installed record at `destination`; `plainCopy` also writes
// `<ConfDir>/version`, first.
std::expected<void, Error> WriteInstallVersion(const Env& env, const std::string& destination,
                                               const std::string& version, const std::string& commit,
                                               const std::string& source, bool plainCopy);

// `nexil cli version-record` with the words after it; the exit status.
int InstallVersionCommand(std::span<const std::string> args, base::proc::Writer& out, base::proc::Writer& err);

}  // namespace nexil::doctor
