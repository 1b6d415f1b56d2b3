/*
 * Gives the checks their basic tools for files, child processes, text and JSON. Most of them
 * report failure as false or an empty value, so a check can go on to its next question. runEnv and
 * stdout both go through runChild, which turns the ways a child can end into one result code.
 * readJSON makes all numbers doubles, and firstString later prints such values without an
 * exponent.
 */
#include "nexil/doctor/helpers.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <unordered_set>

#include "base/path.h"
#include "base/proc.h"
#include "base/read_file.h"
#include "nexil/doctor/env.h"
#include "nexil/gofmt/gofmt.h"

namespace nexil::doctor {

namespace {

// Integers become doubles as a generic decoder makes them; a value out of
// a double's range fails the decode.
bool toDoubles(nlohmann::json& v) {
  // Above 2^53 the conversion rounds, so 9007199254740993 becomes 9007199254740992.
  switch (v.type()) {
    case nlohmann::json::value_t::number_integer:
      v = static_cast<double>(v.get<std::int64_t>());
      return true;
    case nlohmann::json::value_t::number_unsigned:
      v = static_cast<double>(v.get<std::uint64_t>());
      return true;
    case nlohmann::json::value_t::number_float:
      return std::isfinite(v.get<double>());
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::object:
      // Elements are changed in place, so a failure leaves the value half converted. readJSON then
      // drops it without touching the caller's target.
      for (auto& item : v)
        if (!toDoubles(item)) return false;
      return true;
    default:
      return true;
  }
}

// Copies a value into the ordered type for printing. The source keeps its object members sorted by
// key, so they come out in that order and not in the order of the file.
nlohmann::ordered_json ordered(const nlohmann::json& v) {
  if (v.is_object()) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const auto& [key, item] : v.items()) out[key] = ordered(item);
    return out;
  }
  if (v.is_array()) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& item : v) out.push_back(ordered(item));
    return out;
  }
  if (v.is_number_float()) return v.get<double>();
  // This test has to come before the one for integers, which is also true for unsigned values and
  // would send the largest ones through a signed type.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>();
  return nullptr;
}

// The name an environment entry sets; a leading "=" belongs to the name,
// as in the entries some shells keep for drive letters.
std::string_view entryName(std::string_view entry) {
  // The search starts at the second character, so an entry =C:=value gives the name =C: and not an
  // empty one.
  size_t eq = entry.find('=', entry.empty() ? 0 : 1);
  return eq == std::string_view::npos ? entry : entry.substr(0, eq);
}

// The process environment with `extra` after it, each name kept once at
// the place of its last entry, so an extra entry replaces the inherited
// one.
std::vector<std::string> withExtra(const std::vector<std::string>& extra) {
  // The set below holds views into these strings, so the vector must not change while the set is
  // in use.
  std::vector<std::string> all = base::proc::Environment();
  all.insert(all.end(), extra.begin(), extra.end());
  std::vector<std::string> kept;
  std::unordered_set<std::string_view> seen;
  // Going backwards lets the last entry of a name win. From A=1, B=2, A=3 the loop keeps A=3 and
  // B=2, and the reversal at the end gives B=2, A=3.
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    if (seen.insert(entryName(*it)).second) kept.push_back(*it);
  }
  return {kept.rbegin(), kept.rend()};
}

RunResult runChild(std::chrono::milliseconds limit, std::optional<std::vector<std::string>> env,
                   const std::string& program, const std::vector<std::string>& args, bool combined) {
  RunResult result;
  std::string path = program;
  // A name with a slash is used as a path without a search. One that is not found gives 127, the
  // code a shell uses, and no child is started.
  if (program.find('/') == std::string::npos) {
    auto found = base::proc::LookPath(program, base::proc::PathVar());
    if (!found) {
      result.code = 127;
      return result;
    }
    path = *found;
  }
  base::proc::Spec spec;
  spec.path = path;
  spec.argv.reserve(args.size() + 1);
  // The child sees the name as the caller gave it, even when the search has found a full path.
  spec.argv.push_back(program);
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.env = std::move(env);
  spec.in = base::proc::Input::Null;
  spec.out = base::proc::Output::Capture;
  spec.err = combined ? base::proc::Output::ToOut : base::proc::Output::Capture;
  spec.timeout = limit;
  spec.session = true;
  // The clock starts before the child does, so the whole run counts. With a limit of zero the
  // elapsed time is not compared, as every run would then seem late.
  const auto started = std::chrono::steady_clock::now();
  base::proc::Result run = base::proc::Run(spec);
  // The limit counts even for a child that ended in time while something
  // it started kept the output open until the limit: the caller must not
  // read a cut-off output as a complete answer.
  const bool passed =
      run.timed_out || (limit.count() > 0 && std::chrono::steady_clock::now() - started >= limit);
  // The output is handed over before the code is chosen, so a caller also gets what a timed-out
  // child had written.
  result.out = std::move(run.out);
  if (!run.started) {
    result.code = 127;
  } else if (passed) {
    // This comes before the exit code so that a clean exit cannot hide that the limit was reached.
    result.code = 124;
  } else if (run.exited) {
    result.code = run.code;
  } else {
    // An end other than a normal exit has no code to pass on, so it is marked with -1.
    result.code = -1;
  }
  return result;
}

}  // namespace

// Creates a directory and its missing parents, outermost first, by calling itself on the parent.
// An error names the directory that failed, which may be one of the parents.
std::expected<void, Error> makeDirs(const std::string& dir) {
  if (dir.empty() || dir == "/" || dir == ".") return {};
  auto failed = [&](int e) { return std::unexpected(Error{"mkdir " + dir + ": " + base::proc::ErrnoText(e)}); };
  struct stat st {};
  // stat follows links, so a link to a directory is accepted as the directory.
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return failed(ENOTDIR);
  }
  if (auto parent = makeDirs(base::dir_name(dir)); !parent) return parent;
  // Another process may create the directory after the stat above, so finding it there now is no
  // failure.
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return failed(errno);
  return {};
}

// Adds a slash only when dir does not end in one: both /a and /a/ joined with b give /a/b. An
// empty dir gives the name alone.
std::string joinPath(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (out.empty()) return std::string(name);
  if (out.back() != '/') out += '/';
  out += name;
  return out;
}

bool isFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isDir(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Directories are excluded because their execute bit means permission to enter, and access would
// report it as well.
bool isExec(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

bool isSymlink(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// lstat looks at the link itself, so a dangling link exists here although isFile and isDir both
// deny it.
bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool isSocket(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

bool nonEmpty(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

// Resolves every link in the path, and gives an empty string when that fails. realpath below
// returns its input instead, so the choice between them decides what a caller sees for a missing
// file.
std::string readlinkF(const std::string& path) {
  if (path.empty()) return {};
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return {};
  return buf;
}

// Two files that cannot be read are not the same; both reads have to succeed.
bool sameContent(const std::string& a, const std::string& b) {
  auto left = base::read_file(a, {.follow_link = true});
  if (!left) return false;
  auto right = base::read_file(b, {.follow_link = true});
  return right && *left == *right;
}

std::string lookPath(std::string_view name, std::string* error) {
  if (auto found = base::proc::LookPath(name, base::proc::PathVar())) return *found;
  if (error) {
    std::string why = "executable file not found in $PATH";
    // A name with a slash was never searched on PATH, so the message gives the reason for that one
    // file instead.
    if (name.find('/') != std::string_view::npos) {
      struct stat st {};
      std::string p(name);
      if (stat(p.c_str(), &st) != 0) why = "stat " + p + ": " + base::proc::ErrnoText(errno);
      else if (S_ISDIR(st.st_mode)) why = "is a directory";
      else why = "permission denied";
    }
    *error = "exec: \"" + std::string(name) + "\": " + why;
  }
  return {};
}

std::vector<std::string> lines(std::string_view text) {
  // One line and its end must fit in the scan's buffer.
  constexpr size_t kBuffer = 1 << 20;
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t len = (nl == std::string_view::npos ? text.size() : nl) - start;
    // A line of 1048576 bytes or more ends the reading. The lines before it are kept and
    // everything from it on is dropped.
    if (len >= kBuffer) break;
    std::string_view line = text.substr(start, len);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.emplace_back(line);
    if (nl == std::string_view::npos) break;
    // A newline at the end of the text starts no further line: "a\n\nb\n" gives a, an empty line
    // and b.
    start = nl + 1;
  }
  return out;
}

RunResult runEnv(std::chrono::milliseconds limit, const std::vector<std::string>& extra, const std::string& program,
                 const std::vector<std::string>& args) {
  std::optional<std::vector<std::string>> env;
  // The merged environment is built only when there is something to add. The child's standard
  // error goes into the same output, unlike in stdout below.
  if (!extra.empty()) env = withExtra(extra);
  return runChild(limit, std::move(env), program, args, true);
}

RunResult stdout(std::chrono::milliseconds limit, const std::string& program, const std::vector<std::string>& args) {
  return runChild(limit, std::nullopt, program, args, false);
}

std::string realpath(const std::string& path) {
  if (path.empty()) return {};
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return path;
  return buf;
}

bool readJSON(const std::string& path, nlohmann::json& target) {
  auto bytes = base::read_file(path, {.follow_link = true});
  if (!bytes) return false;
  nlohmann::json v = gofmt::Decode<nlohmann::json>(*bytes);
  // A file that holds just null is accepted and sets the target to null, while arrays and plain
  // values are refused. On failure the target keeps its old value.
  if (v.is_discarded() || !(v.is_object() || v.is_null()) || !toDoubles(v)) return false;
  target = std::move(v);
  return true;
}

std::string shortestDecimal(double value) {
  // The shortest digits that read back, laid out without an exponent: a
  // fixed-form conversion would pick the digits nearest the exact value
  // instead (1e23 as 99999999999999991611392).
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  if (ec != std::errc{}) return {};
  std::string_view sci(buf, end - buf);
  std::string out;
  if (sci.starts_with('-')) {
    out += '-';
    sci.remove_prefix(1);
  }
  size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  int exponent = 0;
  std::string_view exp = sci.substr(e + 1);
  // from_chars does not accept a leading plus, which to_chars writes for exponents that are not
  // negative.
  if (exp.starts_with('+')) exp.remove_prefix(1);
  std::from_chars(exp.data(), exp.data() + exp.size(), exponent);
  // The value must be finite. For 1234.5 the digits are 12345 and the exponent 3, so point is 4
  // and the dot goes after 1234. For 0.05 the digit is 5 and point is -1, which gives one zero
  // after "0." and then the 5. For 1e23 point is 24, so 23 zeros follow the single digit.
  const int point = exponent + 1;  // digits before the decimal point
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<size_t>(point) - digits.size(), '0');
  } else {
    out += digits.substr(0, point);
    out += '.';
    out += digits.substr(point);
  }
  return out;
}

// Returns the first key that holds something as text. Missing members, null, false and empty
// strings are passed over, but zero counts as a value and comes back as 0.
std::string firstString(const nlohmann::json& object, std::initializer_list<std::string_view> keys) {
  if (!object.is_object()) return {};
  for (std::string_view key : keys) {
    auto it = object.find(std::string(key));
    if (it == object.end() || it->is_null()) continue;
    if (it->is_string()) {
      const auto& s = it->get_ref<const std::string&>();
      if (s.empty()) continue;
      return s;
    }
    if (it->is_boolean()) {
      if (!it->get<bool>()) continue;
      return "true";
    }
    if (it->is_number_float()) return shortestDecimal(it->get<double>());
    // Arrays, objects and numbers still stored as integers are returned as JSON text.
    return gofmt::Marshal(ordered(*it));
  }
  return {};
}

std::string tempRoot() {
  const char* t = std::getenv("TMPDIR");
  // A TMPDIR that is set but empty is treated like an unset one, since joining a name to it would
  // give a relative path.
  return t && *t ? t : "/tmp";
}

}  // namespace nexil::doctor
